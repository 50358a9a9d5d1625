// A notice's error dialog on POSIX desktops: the chain of dialog programs
// with each one's arguments and the statuses that mean it was seen, how
// one is started and waited for, its environment, and the text it is given.
#ifndef PREFACER_PLATFORM_DIALOG_POSIX_H_
#define PREFACER_PLATFORM_DIALOG_POSIX_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/display_probe-posix.h"

namespace prefacer {

// One program of the chain: its name on PATH, its arguments, and the exit
// statuses that mean the user saw the notice (OK, or a close).
struct DialogProgram {
  std::string name;
  std::vector<std::string> args;
  std::vector<int> shown;
};

// zenity, kdialog, then xmessage, in the order they are tried, each with
// the title and `text` as dialog_text() makes it, and kept above the
// active window (or WINDOWID's) where the program can be told one.
std::vector<DialogProgram> dialog_chain(const Desktop& desktop, std::string_view title,
                                        std::string_view text);

// Each program of the chain found on PATH in turn, started with `vfork` and
// `execve` (no shell) and waited for, until one's status says it was seen;
// any other status (a refused text, no display, a crash) hands the notice
// to the next. Its environment is this one under a UTF-8 locale, with the
// display variables of those displays that did not answer left out.
void show_dialog(const Desktop& desktop, std::string_view title, std::string_view text);

// `text` with each CR LF as LF.
std::string posix_lines(std::string_view text);

// The text a dialog program is given: valid UTF-8, and each control byte
// other than LF and tab as U+FFFD, so that every program shows clean lines.
std::string dialog_text(std::string_view text);

// `bytes` with each byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, as a dialog program takes only valid UTF-8 text.
std::string valid_utf8(std::string_view bytes);

// The first executable regular file called `name` in an absolute directory
// of PATH (the system's default path when PATH is unset), or "".
std::string find_on_path(std::string_view name);

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_DIALOG_POSIX_H_
