// The desktop side of a notice on POSIX systems: whether a display's server
// answers, and the error dialog of the first dialog program on PATH that
// shows it.
#ifndef PREFACER_PLATFORM_DESKTOP_POSIX_H_
#define PREFACER_PLATFORM_DESKTOP_POSIX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace prefacer {

// Which of the displays that WAYLAND_DISPLAY and DISPLAY name answered, and
// the X window the window manager names active there (0: none).
struct Desktop {
  bool wayland = false;
  bool x = false;
  std::uint32_t active_window = 0;
  bool reachable() const { return wayland || x; }
};

// Greets each display named (Wayland: a `wl_display.sync`; X: the
// connection setup), all at once, and waits about a second at most for the
// answers; on an X display that accepts the connection, the same connection
// then asks for the root window's _NET_ACTIVE_WINDOW. An X display on a host
// is tried only when the host is an address, localhost or a name in
// /etc/hosts: nothing here waits on name services.
Desktop probe_desktop();

// The error dialog of zenity, kdialog or xmessage on PATH, each tried in
// turn until one shows it, with the display variables of those displays
// that did not answer left out of its environment, and kept above the
// active window (or WINDOWID's) where the program can be told one. Waits
// until it is dismissed.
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

// The addresses that `hosts`, text in the form of /etc/hosts, gives `name`.
std::vector<std::string> hosts_addresses(std::string_view hosts, std::string_view name);

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_DESKTOP_POSIX_H_
