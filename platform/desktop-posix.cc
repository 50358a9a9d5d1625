#include "platform/desktop-posix.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace prefacer {

namespace {

// The first executable regular file called `name` in a directory of PATH.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::string();
    rest.remove_prefix(colon + 1);
  }
}

// Starts the program directly, never through a shell, with `env`, and
// waits for it: its exit status, or -1 when it did not start or was killed.
int run_and_wait(const std::string& program, const std::vector<std::string>& args,
                 char* const* env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with the signals at their defaults, SIGPIPE included.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child;
  const int started = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when a stream socket at `address` takes a connection.
bool accepts(const sockaddr* address, socklen_t length, int family) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool connected = connect(fd, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = poll(&wait, 1, 1000) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

bool unix_socket_accepts(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return accepts(reinterpret_cast<const sockaddr*>(&address), length, AF_UNIX);
}

// An X display, "[host]:number[.screen]", whose server takes a connection:
// the local socket for no host or "unix", else TCP port 6000 + number.
bool x_display_reachable(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string host(display.substr(0, colon));
  std::string_view rest = display.substr(colon + 1);
  std::string number;
  while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
    number.push_back(rest.front());
    rest.remove_prefix(1);
  }
  if (number.empty() || number.size() > 5) return false;
  if (host.empty() || host == "unix") {
    const std::string socket_path = "/tmp/.X11-unix/X" + number;
    return unix_socket_accepts(socket_path, true) || unix_socket_accepts(socket_path, false);
  }
  // Only an address in digits (or localhost) is probed: looking a name up
  // would need the C library's name services, which a static build lacks.
  // A display on a named host is taken as there.
  const int tcp_port = 6000 + std::stoi(number);
  if (tcp_port > 65535) return false;
  const std::uint16_t port = htons(static_cast<std::uint16_t>(tcp_port));
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = port;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = port;
  std::string address = host == "localhost" ? "127.0.0.1" : host;
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    return accepts(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, AF_INET);
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    return accepts(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, AF_INET6);
  }
  return true;
}

// A Wayland display: a socket path, or a name in XDG_RUNTIME_DIR.
bool wayland_display_reachable(const std::string& display) {
  if (display.front() == '/') return unix_socket_accepts(display, false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && unix_socket_accepts(std::string(runtime) + "/" + display, false);
}

// The value the C library takes for LC_CTYPE: LC_ALL, LC_CTYPE, then LANG.
bool utf8_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// The environment for a dialog program: this one, under a UTF-8 locale.
std::vector<char*> dialog_environment() {
  static char utf8[] = "LC_ALL=C.UTF-8";
  std::vector<char*> env;
  const bool keep = utf8_locale();
  for (char** e = environ; *e; ++e) {
    if (!keep && std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
    env.push_back(*e);
  }
  if (!keep) env.push_back(utf8);
  env.push_back(nullptr);
  return env;
}

}  // namespace

bool desktop_reachable() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland && wayland_display_reachable(wayland)) return true;
  const char* display = std::getenv("DISPLAY");
  return display && *display && x_display_reachable(display);
}

// Each dialog program in turn until one shows the notice: an exit status
// for the user's OK or close ends the chain, any other (a refused text, no
// display, a crash) hands the notice to the next one.
void show_dialog(std::string_view title, std::string_view text) {
  const std::string t(title), m = valid_utf8(text);
  const std::vector<char*> env = dialog_environment();
  struct Dialog {
    const char* name;
    std::vector<std::string> args;
    int last_shown;  // statuses 0 to this one mean the user saw it
  };
  const Dialog dialogs[] = {
      {"zenity", {"--error", "--no-markup", "--title=" + t, "--text=" + m}, 1},
      {"kdialog", {"--title", t, "--error", m}, 1},
      {"xmessage", {"-title", t, "-buttons", "OK:0", "-center", m}, 0},
  };
  for (const Dialog& dialog : dialogs) {
    const std::string program = find_on_path(dialog.name);
    if (program.empty()) continue;
    const int status = run_and_wait(program, dialog.args, env.data());
    if (status >= 0 && status <= dialog.last_shown) return;
  }
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    // The length of a well-formed sequence from `lead`, and the range its
    // second byte must fall in (no overlong forms, surrogates or values
    // past U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    }
    bool whole = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      whole = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
    }
    if (whole) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xef\xbf\xbd");  // U+FFFD for this byte alone
      ++i;
    }
  }
  return out;
}

}  // namespace prefacer
