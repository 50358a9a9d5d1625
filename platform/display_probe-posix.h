// Whether the displays that WAYLAND_DISPLAY and DISPLAY name have a server
// that answers, and the X window the window manager names active: what a
// notice's dialog needs to know before it starts a dialog program.
#ifndef PREFACER_PLATFORM_DISPLAY_PROBE_POSIX_H_
#define PREFACER_PLATFORM_DISPLAY_PROBE_POSIX_H_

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

// How long a run's probe waits for every display named to answer.
constexpr long long kProbeWaitMs = 1000;

// Greets each display named (Wayland: a `wl_display.sync`; X: the
// connection setup), all at once, and waits `wait_ms` at most for the
// answers (a negative `wait_ms`: until each attempt has ended by itself);
// on an X display that accepts the connection, the same connection then
// asks for the root window's _NET_ACTIVE_WINDOW. An X display on a host is
// tried only when the host is an address, localhost or a name in
// /etc/hosts: nothing here waits on name services.
Desktop probe_desktop(long long wait_ms);

// A connection to the X server that DISPLAY names, reached as the probe
// reaches it, with its setup read within `wait_ms`: the socket
// (non-blocking, close-on-exec) and the root window of DISPLAY's screen;
// fd -1 when no server accepted it in time.
struct XConnection {
  int fd = -1;
  std::uint32_t root = 0;
};
XConnection connect_x(long long wait_ms);

// The addresses that `hosts`, text in the form of /etc/hosts, gives `name`.
std::vector<std::string> hosts_addresses(std::string_view hosts, std::string_view name);

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_DISPLAY_PROBE_POSIX_H_
