/*
 * Compares an only argument with the two exact spellings and hands back the matching fixed text,
 * or none, which lets the run go on.
 */
#include "driver/info_request.h"

#include <cstring>

namespace prefacer {

namespace {

// The literals are joined at compile time, so PREFACER_VERSION must itself expand to a string
// literal.
constexpr char kVersionText[] = "prefacer " PREFACER_VERSION "\n";

constexpr char kHelpText[] =
    "Usage: prefacer FILE\n"
    "Puts a Declare line for each procedure header of FILE in front of its\n"
    "text and writes FILE back, every line ending as CR LF. An IDE runs it on\n"
    "its temporary copy of a source before compiling. Problems are notices on\n"
    "standard error, and dialogs on a desktop; the exit status is always 0.\n"
    "\n"
    "  prefacer --version   prints the version\n"
    "  prefacer --help      prints this text\n"
    "\n"
    "A file named --version or --help in the current folder is processed\n"
    "instead. See prefacer(1).\n";

}  // namespace

std::optional<std::string> info_text(int argc, const char* const* argv,
                                     const std::function<bool(const char*)>& name_is_free) {
  // argc counts the program too, so 2 means one argument; strcmp below must not get a null
  // pointer.
  if (argc != 2 || argv[1] == nullptr) return std::nullopt;
  const char* text = nullptr;
  if (std::strcmp(argv[1], "--version") == 0) {
    text = kVersionText;
  } else if (std::strcmp(argv[1], "--help") == 0) {
    text = kHelpText;
  } else {
    return std::nullopt;
  }
  // Asked last, so an ordinary path never causes a lookup here.
  if (!name_is_free(argv[1])) return std::nullopt;
  return std::string(text);
}

}  // namespace prefacer
