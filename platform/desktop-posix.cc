#include "platform/desktop-posix.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace prefacer {

namespace {

// How long the probe waits for every display named to answer.
constexpr int kProbeMilliseconds = 1000;

// The status zenity is told to give for Escape and for closing its window,
// which it would otherwise share with failing to open the display (1).
constexpr int kZenityClosed = 3;

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// In a new child: every signal at its default disposition and none
// blocked. The C library keeps a few signals for itself and refuses to
// reset them (its spawn leaves them ignored), so these calls go to the
// kernel. An all-zero action is SIG_DFL, no flags, an empty mask.
void reset_signals_for_exec() {
  for (int sig = 1; sig < _NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    const unsigned long action[8] = {};
    syscall(SYS_rt_sigaction, sig, action, nullptr, _NSIG / 8);
  }
  const unsigned long none[2] = {};
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, none, nullptr, _NSIG / 8);
}

// Starts the program directly, never through a shell, with `env` and
// standard streams on /dev/null, and waits for it: its exit status, or -1
// when it was killed (127 when it did not start).
int run_and_wait(const std::string& program, const std::vector<std::string>& args,
                 char* const* env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // vfork: no copy of a process that may hold a large text; the child
  // shares the memory until exec, so it makes only system calls.
  const pid_t child = vfork();
  if (child < 0) return -1;
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY), out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    if (in > 2) ::close(in);
    if (out > 2) ::close(out);
    reset_signals_for_exec();
    execve(program.c_str(), argv.data(), env);
    _exit(127);
  }
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One socket address a display may be at, and which kind of display it is.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool x = false;
};

void add_unix(std::vector<Endpoint>& out, std::string_view path, bool abstract, bool x) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  Endpoint endpoint;
  std::memcpy(&endpoint.address, &address, sizeof address);
  endpoint.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                           (abstract ? 0 : 1));
  endpoint.x = x;
  out.push_back(endpoint);
}

// Adds `address` (digits, IPv4 or IPv6) at `port` when it parses and its
// family is allowed.
bool add_tcp(std::vector<Endpoint>& out, const std::string& address, std::uint16_t port,
             bool v4, bool v6) {
  Endpoint endpoint;
  endpoint.x = true;
  sockaddr_in in4{};
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET, address.c_str(), &in4.sin_addr) == 1) {
    if (!v4) return true;
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    std::memcpy(&endpoint.address, &in4, sizeof in4);
    endpoint.length = sizeof in4;
  } else if (inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1) {
    if (!v6) return true;
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&endpoint.address, &in6, sizeof in6);
    endpoint.length = sizeof in6;
  } else {
    return false;
  }
  out.push_back(endpoint);
  return true;
}

// The hosts file's text, "" when it cannot be read. Plain reads, not
// streams, which would pull the whole locale machinery into the tool.
std::string read_hosts() {
  std::string text;
  const int fd = ::open("/etc/hosts", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return text;
  char block[4096];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) != 0 && text.size() < (1u << 20)) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// An X display, "[protocol/][host]:number[.screen]", or the path of its
// socket: the local sockets for no host, "unix" or a local protocol; TCP
// port 6000 + number on the host's addresses otherwise.
void add_x_display(std::vector<Endpoint>& out, std::string_view display) {
  if (display.front() == '/') {
    add_unix(out, display, false, true);
    const std::size_t colon = display.rfind(':');
    if (colon != std::string_view::npos) add_unix(out, display.substr(0, colon), false, true);
    return;
  }
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return;
  std::string_view rest = display.substr(colon + 1);
  const std::size_t digits = rest.find_first_not_of("0123456789");
  const std::string_view number = rest.substr(0, digits);
  if (number.empty() || number.size() > 5) return;
  if (digits != std::string_view::npos) {
    const std::string_view screen = rest.substr(digits);
    if (screen.size() < 2 || screen[0] != '.' ||
        screen.find_first_not_of("0123456789", 1) != std::string_view::npos) {
      return;
    }
  }
  std::string_view before = display.substr(0, colon);
  std::string protocol;
  const std::size_t slash = before.find('/');
  if (slash != std::string_view::npos) {
    protocol = lower_case(before.substr(0, slash));
    before.remove_prefix(slash + 1);
  }
  std::string host(before);
  const bool tcp = protocol == "tcp" || protocol == "inet" || protocol == "inet6";
  if (!tcp && (host.empty() || host == "unix" || protocol == "unix" || protocol == "local")) {
    const std::string path = "/tmp/.X11-unix/X" + std::string(number);
    add_unix(out, path, true, true);
    add_unix(out, path, false, true);
    return;
  }
  if (!tcp && !protocol.empty()) return;  // a protocol this probe does not speak
  const int tcp_port = 6000 + std::atoi(std::string(number).c_str());
  if (tcp_port > 65535) return;
  const auto port = static_cast<std::uint16_t>(tcp_port);
  const bool v4 = protocol != "inet6", v6 = protocol != "inet";
  if (host.empty()) host = "localhost";
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (add_tcp(out, host, port, v4, v6)) return;
  std::vector<std::string> addresses = hosts_addresses(read_hosts(), host);
  if (addresses.empty() && lower_case(host) == "localhost") addresses = {"127.0.0.1", "::1"};
  for (const std::string& address : addresses) add_tcp(out, address, port, v4, v6);
}

// A Wayland display: a socket path, or a name in XDG_RUNTIME_DIR.
void add_wayland_display(std::vector<Endpoint>& out, std::string_view display) {
  if (display.front() == '/') {
    add_unix(out, display, false, false);
    return;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) add_unix(out, std::string(runtime) + "/" + std::string(display), false, false);
}

long long now_milliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The first message to each kind of display, one its server must answer.
std::string greeting(bool x) {
  if (x) {
    // Connection setup: little-endian, protocol 11.0, no authorization.
    return std::string("l\0\x0b\0\0\0\0\0\0\0\0\0", 12);
  }
  // wl_display.sync (object 1, opcode 0, 12 bytes) for a new callback, 2.
  const std::uint32_t words[] = {1, 12u << 16, 2};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

// An endpoint under way: its socket, and whether the greeting has gone.
struct Attempt {
  int fd;
  bool x;
  bool greeted;
};

// Sends the greeting on a connected socket; false when it cannot go whole.
bool greet(const Attempt& attempt) {
  const std::string hello = greeting(attempt.x);
  return send(attempt.fd, hello.data(), hello.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(hello.size());
}

}  // namespace

Desktop probe_desktop() {
  std::vector<Endpoint> endpoints;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) add_wayland_display(endpoints, wayland);
  const char* display = std::getenv("DISPLAY");
  if (display && *display) add_x_display(endpoints, display);

  std::vector<Attempt> attempts;
  for (const Endpoint& endpoint : endpoints) {
    const int fd = socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    Attempt attempt{fd, endpoint.x, false};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0) {
      attempt.greeted = greet(attempt);
      if (!attempt.greeted) {
        ::close(fd);
        continue;
      }
    } else if (errno != EINPROGRESS) {
      ::close(fd);
      continue;
    }
    attempts.push_back(attempt);
  }

  // Every attempt ends in an answer, a failure or the deadline.
  Desktop desktop;
  const long long deadline = now_milliseconds() + kProbeMilliseconds;
  while (!attempts.empty()) {
    const long long left = deadline - now_milliseconds();
    if (left <= 0) break;
    std::vector<pollfd> waits;
    for (const Attempt& attempt : attempts) {
      waits.push_back({attempt.fd, static_cast<short>(attempt.greeted ? POLLIN : POLLOUT), 0});
    }
    const int ready = poll(waits.data(), waits.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    std::vector<Attempt> going;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      Attempt attempt = attempts[i];
      bool done = false;
      if (waits[i].revents != 0 && !attempt.greeted) {
        int error = 0;
        socklen_t size = sizeof error;
        done = getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0 ||
               !greet(attempt);
        attempt.greeted = !done;
      } else if (waits[i].revents != 0) {
        // X answers Failed (0), Success (1) or Authenticate (2); Wayland
        // with any event.
        unsigned char first;
        const ssize_t got = recv(attempt.fd, &first, 1, 0);
        done = got != 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR));
        if (got == 1 && (!attempt.x || first <= 2)) (attempt.x ? desktop.x : desktop.wayland) = true;
      }
      if (done) {
        ::close(attempt.fd);
      } else {
        going.push_back(attempt);
      }
    }
    attempts.swap(going);
    // One answer is enough for each kind of display.
    going.clear();
    for (const Attempt& attempt : attempts) {
      if (attempt.x ? desktop.x : desktop.wayland) {
        ::close(attempt.fd);
      } else {
        going.push_back(attempt);
      }
    }
    attempts.swap(going);
  }
  for (const Attempt& attempt : attempts) ::close(attempt.fd);
  return desktop;
}

namespace {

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

// The environment for a dialog program: this one under a UTF-8 locale,
// without the display variables of displays that did not answer, and with
// zenity's status for Escape and window close set apart.
std::vector<std::string> dialog_environment(const Desktop& desktop) {
  std::vector<std::string> env;
  const bool keep_locale = utf8_locale();
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if ((!keep_locale && name == "LC_ALL") || (!desktop.wayland && name == "WAYLAND_DISPLAY") ||
        (!desktop.x && name == "DISPLAY") || name == "ZENITY_OK" || name == "ZENITY_ESC") {
      continue;
    }
    env.emplace_back(entry);
  }
  if (!keep_locale) env.emplace_back("LC_ALL=C.UTF-8");
  env.emplace_back("ZENITY_OK=0");
  env.emplace_back("ZENITY_ESC=" + std::to_string(kZenityClosed));
  return env;
}

}  // namespace

// Each dialog program in turn until one shows the notice: an exit status
// for the user's OK or close ends the chain, any other (a refused text, no
// display, a crash) hands the notice to the next one.
void show_dialog(const Desktop& desktop, std::string_view title, std::string_view text) {
  const std::string t(title), m = dialog_text(text);
  const std::vector<std::string> strings = dialog_environment(desktop);
  std::vector<char*> env;
  for (const std::string& entry : strings) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  struct Dialog {
    const char* name;
    std::vector<std::string> args;
    std::vector<int> shown;  // the statuses that mean the user saw it
  };
  const Dialog dialogs[] = {
      {"zenity", {"--error", "--no-markup", "--title=" + t, "--text=" + m}, {0, kZenityClosed}},
      {"kdialog", {"--title", t, "--error", m}, {0, 1}},
      {"xmessage", {"-title", t, "-buttons", "OK:0", "-center", m}, {0}},
  };
  for (const Dialog& dialog : dialogs) {
    const std::string program = find_on_path(dialog.name);
    if (program.empty()) continue;
    const int status = run_and_wait(program, dialog.args, env.data());
    for (const int shown : dialog.shown) {
      if (status == shown) return;
    }
  }
}

std::string posix_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string dialog_text(std::string_view text) {
  const std::string valid = valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
      out.append("\xef\xbf\xbd");
    } else {
      out.push_back(c);
    }
  }
  return out;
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

std::string find_on_path(std::string_view name) {
  std::string path;
  if (const char* value = std::getenv("PATH")) {
    path = value;
  } else {
    path.resize(confstr(_CS_PATH, nullptr, 0));
    if (!path.empty()) confstr(_CS_PATH, path.data(), path.size());
    path.resize(std::strlen(path.c_str()));
  }
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry names a folder that moves with the caller.
    if (!dir.empty() && dir.front() == '/') {
      const std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat info;
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::string();
    rest.remove_prefix(colon + 1);
  }
}

std::vector<std::string> hosts_addresses(std::string_view hosts, std::string_view name) {
  const std::string wanted = lower_case(name);
  std::vector<std::string> addresses;
  // Each line: an address, then its names, split by blanks and tabs; a
  // "#" starts a comment.
  while (!hosts.empty()) {
    std::string_view line = hosts.substr(0, hosts.find('\n'));
    hosts.remove_prefix(line.size() < hosts.size() ? line.size() + 1 : hosts.size());
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    while (true) {
      const std::size_t start = line.find_first_not_of(" \t\r\v\f");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t end = line.find_first_of(" \t\r\v\f");
      fields.push_back(line.substr(0, end));
      line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (lower_case(fields[i]) == wanted) {
        addresses.emplace_back(fields[0]);
        break;
      }
    }
  }
  return addresses;
}

}  // namespace prefacer
