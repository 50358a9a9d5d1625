// The desktop side of a notice on POSIX systems: whether a display's server
// answers, and the error dialog of the first dialog program on PATH that
// shows it.
#ifndef PREFACER_PLATFORM_DESKTOP_POSIX_H_
#define PREFACER_PLATFORM_DESKTOP_POSIX_H_

#include <string>
#include <string_view>

namespace prefacer {

// True when WAYLAND_DISPLAY or DISPLAY names a display whose server answers.
bool desktop_reachable();

// The error dialog of zenity, kdialog or xmessage on PATH, each tried in
// turn until one shows it.
void show_dialog(std::string_view title, std::string_view text);

// `bytes` with each byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, as a dialog program takes only valid UTF-8 text.
std::string valid_utf8(std::string_view bytes);

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_DESKTOP_POSIX_H_
