/*
 * Default file buffer: nothrow new turns refusal into null; bytes start uninitialised.
 */
#include "platform/platform.h"

#include <new>

namespace prefacer {

std::unique_ptr<char[]> Platform::allocate_buffer(std::size_t size) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

}  // namespace prefacer
