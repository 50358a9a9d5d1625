// The POSIX tool's two informational arguments: an only argument of exactly
// --version or --help asks for the version or a short usage, unless a file
// of that name exists, which is then processed like any other.
#ifndef PREFACER_DRIVER_INFO_REQUEST_H_
#define PREFACER_DRIVER_INFO_REQUEST_H_

#include <functional>
#include <optional>
#include <string>

namespace prefacer {

// The text for standard output when the command line asks for one, else
// none and the run goes on as usual. `name_is_free` tells whether no file
// of the given name exists.
std::optional<std::string> info_text(int argc, const char* const* argv,
                                     const std::function<bool(const char*)>& name_is_free);

}  // namespace prefacer

#endif  // PREFACER_DRIVER_INFO_REQUEST_H_
