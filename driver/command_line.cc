#include "driver/command_line.h"

namespace prefacer {

namespace {

// The line as the system hands it ends at its first NUL.
std::string_view up_to_nul(std::string_view line) {
  return line.substr(0, line.find('\0'));
}

}  // namespace

int argument_count(std::string_view raw_line) {
  const std::string_view line = up_to_nul(raw_line);
  const std::size_t end = line.size();
  std::size_t i = 0;
  long long tokens = 0;
  while (i < end) {
    while (i < end && line[i] == ' ') ++i;
    if (i < end && line[i] == '"') {
      // Quoted token: up to the next quote, which is stepped over too.
      const std::size_t close = line.find('"', i + 1);
      i = close == std::string_view::npos ? end : close + 1;
      ++tokens;
    } else if (i < end) {
      // Plain token: up to the next space, which is stepped over too.
      const std::size_t space = line.find(' ', i);
      i = space == std::string_view::npos ? end : space + 1;
      ++tokens;
    }
  }
  const long long count = tokens - 1;
  return count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
}

std::string source_path(std::string_view raw_line) {
  const std::string_view line = up_to_nul(raw_line);
  std::string_view rest = line;
  if (line.size() >= 2) {
    const std::size_t quote = line.find('"', 1);
    if (quote != std::string_view::npos) rest = line.substr(quote + 1);
  }
  const std::size_t first = rest.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = rest.find_last_not_of(' ');
  return std::string(rest.substr(first, last - first + 1));
}

}  // namespace prefacer
