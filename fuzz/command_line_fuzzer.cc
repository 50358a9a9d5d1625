// The command-line rules on any raw line: a count and a path, and the path
// is a suffix of the line with its outer spaces trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/command_line.h"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const int count = prefacer::argument_count(raw);
  const std::string path = prefacer::source_path(raw);

  // The system's line ends at its first NUL.
  const std::string_view line = std::string_view(raw).substr(0, raw.find('\0'));
  const bool only_spaces = line.find_first_not_of(' ') == std::string_view::npos;
  require(count >= -1, "the count is at least -1");
  require((count == -1) == only_spaces, "the count is -1 exactly when the line holds no token");

  require(path.empty() || (path.front() != ' ' && path.back() != ' '), "the path has no outer spaces");
  // The line is: anything, spaces, the path, spaces.
  const std::size_t kept = line.find_last_not_of(' ');
  const std::string_view trimmed = kept == std::string_view::npos ? std::string_view() : line.substr(0, kept + 1);
  require(trimmed.size() >= path.size() &&
              trimmed.compare(trimmed.size() - path.size(), path.size(), path) == 0,
          "the path ends the line, but for spaces");
  // Where there is a quote from the second byte on, the path lies wholly after the first one.
  const std::size_t quote = line.size() >= 2 ? line.find('"', 1) : std::string_view::npos;
  if (quote != std::string_view::npos) {
    require(path.size() <= trimmed.size() - quote - 1 || path.empty(), "the path starts after the first quote");
  }
  return 0;
}
