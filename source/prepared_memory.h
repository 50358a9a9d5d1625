// Fresh memory made ready for writing ahead of its bytes, where the system
// can (Linux 5.14 on), so that it does not come in a fault a page: the
// text's room as the file is read, and the declaration block's as it grows.
#ifndef PREFACER_SOURCE_PREPARED_MEMORY_H_
#define PREFACER_SOURCE_PREPARED_MEMORY_H_

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace prefacer {

// Makes the whole pages of [begin, begin + bytes) ready in one call. Only a
// hint: nothing changes elsewhere, and where the system cannot, nothing is done.
inline void prepare_memory(char* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)bytes;
#endif
}

}  // namespace prefacer

#endif  // PREFACER_SOURCE_PREPARED_MEMORY_H_
