// The Windows platform: the Win32 calls that the run and the file code make
// on the tool's home system.
#ifndef PREFACER_PLATFORM_PLATFORM_WIN32_H_
#define PREFACER_PLATFORM_PLATFORM_WIN32_H_

#include <memory>

#include "platform/platform.h"

namespace prefacer {

// The platform of this process, for the entry point.
std::unique_ptr<Platform> make_win32_platform();

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_PLATFORM_WIN32_H_
