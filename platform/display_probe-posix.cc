#include "platform/display_probe-posix.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/x_protocol-posix.h"

namespace prefacer {

namespace {

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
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

// A small file's bytes (the first MiB), "" when it cannot be read. Plain
// reads, not streams, which would pull the whole locale machinery into the
// tool.
std::string read_small_file(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

std::string read_hosts() { return read_small_file("/etc/hosts"); }

// The MIT-MAGIC-COOKIE-1 that the authority file (XAUTHORITY, else
// ~/.Xauthority) holds for local display `number`, "" for none. Each entry:
// family, address, number, name and data, each but the first a 16-bit
// big-endian length and its bytes; this machine's are family 256 with its
// host name as the address, or 65535, any address.
std::string x_cookie(std::string_view number) {
  std::string path;
  if (const char* file = std::getenv("XAUTHORITY"); file && *file) {
    path = file;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    path = std::string(home) + "/.Xauthority";
  } else {
    return "";
  }
  utsname names;
  const std::string host = uname(&names) == 0 ? names.nodename : "";
  const std::string entries = read_small_file(path.c_str());
  std::size_t at = 0;
  const auto field = [&](std::string_view& out) {
    if (at + 2 > entries.size()) return false;
    const std::size_t size = static_cast<std::size_t>(static_cast<unsigned char>(entries[at])) << 8 |
                             static_cast<unsigned char>(entries[at + 1]);
    if (at + 2 + size > entries.size()) return false;
    out = std::string_view(entries).substr(at + 2, size);
    at += 2 + size;
    return true;
  };
  while (at + 2 <= entries.size()) {
    const unsigned family = static_cast<unsigned>(static_cast<unsigned char>(entries[at])) << 8 |
                            static_cast<unsigned char>(entries[at + 1]);
    at += 2;
    std::string_view address, display, name, data;
    if (!field(address) || !field(display) || !field(name) || !field(data)) return "";
    if ((family == 65535 || (family == 256 && address == host)) && display == number &&
        name == "MIT-MAGIC-COOKIE-1") {
      return std::string(data);
    }
  }
  return "";
}

// An X display, "[protocol/][host]:number[.screen]", or the path of its
// socket: the local sockets for no host, "unix" or a local protocol; TCP
// port 6000 + number on the host's addresses otherwise. Gives the display's
// number when its local sockets were added ("" otherwise).
std::string add_x_display(std::vector<Endpoint>& out, std::string_view display) {
  if (display.front() == '/') {
    add_unix(out, display, false, true);
    const std::size_t colon = display.rfind(':');
    if (colon != std::string_view::npos) add_unix(out, display.substr(0, colon), false, true);
    return "";
  }
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return "";
  std::string_view rest = display.substr(colon + 1);
  const std::size_t digits = rest.find_first_not_of("0123456789");
  std::string_view number = rest.substr(0, digits);
  if (number.empty()) return "";
  // The number's value, as X clients take it: ":0120" is display 120.
  const std::size_t nonzero = number.find_first_not_of('0');
  number.remove_prefix(nonzero == std::string_view::npos ? number.size() - 1 : nonzero);
  if (number.size() > 5) return "";
  if (digits != std::string_view::npos) {
    const std::string_view screen = rest.substr(digits);
    if (screen.size() < 2 || screen[0] != '.' ||
        screen.find_first_not_of("0123456789", 1) != std::string_view::npos) {
      return "";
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
    return std::string(number);
  }
  if (!tcp && !protocol.empty()) return "";  // a protocol this probe does not speak
  const int tcp_port = 6000 + std::atoi(std::string(number).c_str());
  if (tcp_port > 65535) return "";
  const auto port = static_cast<std::uint16_t>(tcp_port);
  const bool v4 = protocol != "inet6", v6 = protocol != "inet";
  if (host.empty()) host = "localhost";
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (add_tcp(out, host, port, v4, v6)) return "";
  std::vector<std::string> addresses = hosts_addresses(read_hosts(), host);
  if (addresses.empty() && lower_case(host) == "localhost") addresses = {"127.0.0.1", "::1"};
  for (const std::string& address : addresses) add_tcp(out, address, port, v4, v6);
  return "";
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
std::string greeting(bool x, const std::string& cookie = "") {
  if (x) {
    // Connection setup: little-endian, protocol 11.0, and the cookie's
    // authorization when there is one (name and data each padded to 4).
    if (cookie.empty()) return std::string("l\0\x0b\0\0\0\0\0\0\0\0\0", 12);
    const std::string name = "MIT-MAGIC-COOKIE-1";
    std::string hello("l\0\x0b\0\0\0", 6);
    for (const std::size_t size : {name.size(), cookie.size()}) {
      hello.push_back(static_cast<char>(size & 0xff));
      hello.push_back(static_cast<char>(size >> 8 & 0xff));
    }
    hello.append(2, '\0');
    for (const std::string* part : {&name, &cookie}) {
      hello += *part;
      hello.append((4 - part->size() % 4) % 4, '\0');
    }
    return hello;
  }
  // wl_display.sync (object 1, opcode 0, 12 bytes) for a new callback, 2.
  const std::uint32_t words[] = {1, 12u << 16, 2};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

// The root window of `screen` in a whole Success reply to the connection
// setup: after the fixed part, the vendor (padded to 4), the pixmap formats
// (8 bytes each), then each screen (40 bytes) with its depths (8 bytes and
// 24 for each visual). 0 when the reply holds no such screen.
std::uint32_t root_window(std::string_view setup, int screen) {
  if (setup.size() < 40) return 0;
  const std::size_t screens = static_cast<unsigned char>(setup[28]);
  const std::size_t formats = static_cast<unsigned char>(setup[29]);
  std::size_t at = 40 + (card16(setup, 24) + 3) / 4 * 4 + 8 * formats;
  for (std::size_t i = 0; i < screens; ++i) {
    if (at + 40 > setup.size()) return 0;
    if (i == static_cast<std::size_t>(screen)) return card32(setup, at);
    const std::size_t depths = static_cast<unsigned char>(setup[at + 39]);
    at += 40;
    for (std::size_t d = 0; d < depths; ++d) {
      if (at + 8 > setup.size()) return 0;
      at += 8 + 24 * std::size_t{card16(setup, at + 2)};
    }
  }
  return 0;
}

// Where an attempt stands: connecting; greeted, awaiting the first answer;
// then, on X, reading the rest of the setup, and the replies to the two
// requests for the active window.
enum class Stage {
  kConnecting,
  kGreeted,
  kSetup,
  kAtom,
  kProperty
};

// An endpoint under way: its socket, its stage, and the bytes of the
// answer being read.
struct Attempt {
  int fd;
  bool x;
  std::string hello;  // the greeting
  Stage stage;
  std::string answer;
  std::uint32_t root = 0;  // the screen's root window, once the setup is read
};

bool send_all(const Attempt& attempt, const std::string& bytes) {
  return send(attempt.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads what has come on `attempt` and moves it on; false once it is over:
// answered, refused, or closed by its server (an end of file, as an SSH
// forwarding with no server behind it gives, is a failure at once).
bool take_answer(Attempt& attempt, Desktop& desktop, int screen) {
  char block[4096];
  const ssize_t got = recv(attempt.fd, block, sizeof block, 0);
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  if (got == 0) return false;
  if (!attempt.x) {
    desktop.wayland = true;  // Wayland answers with any event
    return false;
  }
  attempt.answer.append(block, static_cast<std::size_t>(got));
  const std::string_view in = attempt.answer;
  constexpr std::size_t kMost = 1 << 19;  // past any setup or reply asked for here
  if (in.size() > kMost) return false;
  switch (attempt.stage) {
    case Stage::kConnecting:
      return false;
    case Stage::kGreeted:
      // X answers Failed (0), Success (1) or Authenticate (2); only a
      // Success goes on to ask for the active window.
      if (static_cast<unsigned char>(in[0]) > 2) return false;
      desktop.x = true;
      if (in[0] != 1) return false;
      attempt.stage = Stage::kSetup;
      [[fallthrough]];
    case Stage::kSetup: {
      if (in.size() < 8) return true;
      const std::size_t size = 8 + 4 * std::size_t{card16(in, 6)};
      if (in.size() < size) return true;
      attempt.root = root_window(in.substr(0, size), screen);
      attempt.answer.clear();
      attempt.stage = Stage::kAtom;
      return attempt.root != 0 && send_all(attempt, intern_atom_request("_NET_ACTIVE_WINDOW"));
    }
    case Stage::kAtom: {
      if (in.size() < 32) return true;
      const std::uint32_t atom = in[0] == 1 ? card32(in, 8) : 0;
      attempt.answer.clear();
      attempt.stage = Stage::kProperty;
      return atom != 0 && send_all(attempt, get_property_request(attempt.root, atom, 33 /* WINDOW */, 1));
    }
    case Stage::kProperty: {
      if (in.size() < 32) return true;
      if (in[0] != 1) return false;
      const std::size_t size = 32 + 4 * std::size_t{card32(in, 4)};
      if (in.size() < size) return true;
      if (in[1] == 32 && card32(in, 16) >= 1 && size >= 36) desktop.active_window = card32(in, 32);
      return false;
    }
  }
  return false;
}

// An X display's screen number, ".N" after the number (0 without one).
int x_screen(std::string_view display) {
  if (display.front() == '/') return 0;
  const std::size_t colon = display.rfind(':');
  const std::size_t dot = display.find('.', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || dot == std::string_view::npos) return 0;
  const std::string_view digits = display.substr(dot + 1);
  return digits.size() > 4 ? 1 << 16 : std::atoi(std::string(digits).c_str());
}

}  // namespace

Desktop probe_desktop(long long wait_ms) {
  std::vector<Endpoint> endpoints;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) add_wayland_display(endpoints, wayland);
  const char* display = std::getenv("DISPLAY");
  const std::string local = display && *display ? add_x_display(endpoints, display) : "";
  const int screen = display && *display ? x_screen(display) : 0;
  // A cookie only for a display on this machine's own sockets, never TCP.
  const std::string cookie = local.empty() ? "" : x_cookie(local);

  std::vector<Attempt> attempts;
  for (const Endpoint& endpoint : endpoints) {
    const int fd = socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    Attempt attempt{fd, endpoint.x, greeting(endpoint.x, cookie), Stage::kConnecting, {}};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0) {
      if (!send_all(attempt, attempt.hello)) {
        ::close(fd);
        continue;
      }
      attempt.stage = Stage::kGreeted;
    } else if (errno != EINPROGRESS) {
      ::close(fd);
      continue;
    }
    attempts.push_back(attempt);
  }

  // Every attempt ends in an answer, a failure or the deadline.
  Desktop desktop;
  bool x_asked = false;  // an X server has been asked for its active window
  const long long deadline = now_milliseconds() + wait_ms;
  while (!attempts.empty()) {
    const long long left = wait_ms < 0 ? -1 : deadline - now_milliseconds();
    if (wait_ms >= 0 && left <= 0) break;
    std::vector<pollfd> waits;
    for (const Attempt& attempt : attempts) {
      waits.push_back({attempt.fd, static_cast<short>(attempt.stage == Stage::kConnecting ? POLLOUT : POLLIN), 0});
    }
    const int ready = poll(waits.data(), waits.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    std::vector<Attempt> going;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      Attempt& attempt = attempts[i];
      bool on = true;
      if (waits[i].revents != 0 && attempt.stage == Stage::kConnecting) {
        int error = 0;
        socklen_t size = sizeof error;
        on = getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 &&
             send_all(attempt, attempt.hello);
        attempt.stage = Stage::kGreeted;
      } else if (waits[i].revents != 0) {
        on = take_answer(attempt, desktop, screen);
        if (!on && attempt.x && attempt.stage != Stage::kGreeted) x_asked = true;
      }
      if (on) {
        going.push_back(std::move(attempt));
      } else {
        ::close(attempt.fd);
      }
    }
    attempts.swap(going);
    // One answer is enough for each kind of display, and one reply on the
    // active window.
    going.clear();
    for (Attempt& attempt : attempts) {
      const bool answered = attempt.x ? x_asked || (desktop.x && attempt.stage <= Stage::kGreeted)
                                      : desktop.wayland;
      if (answered) {
        ::close(attempt.fd);
      } else {
        going.push_back(std::move(attempt));
      }
    }
    attempts.swap(going);
  }
  for (const Attempt& attempt : attempts) ::close(attempt.fd);
  return desktop;
}

XConnection connect_x(long long wait_ms) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return {};
  std::vector<Endpoint> endpoints;
  const std::string local = add_x_display(endpoints, display);
  const std::string hello = greeting(true, local.empty() ? "" : x_cookie(local));
  const long long deadline = now_milliseconds() + wait_ms;
  // Waits for `events` on `fd` until the deadline.
  const auto ready = [&](int fd, short events) {
    while (true) {
      const long long left = deadline - now_milliseconds();
      if (left <= 0) return false;
      pollfd wait{fd, events, 0};
      const int got = poll(&wait, 1, static_cast<int>(left));
      if (got > 0) return true;
      if (got < 0 && errno != EINTR) return false;
    }
  };
  for (const Endpoint& endpoint : endpoints) {
    const int fd = socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    bool on = connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0 ||
              (errno == EINPROGRESS && ready(fd, POLLOUT) &&
               getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0);
    on = on && send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size());
    std::string setup;
    while (on && (setup.size() < 8 || setup.size() < 8 + 4 * std::size_t{card16(setup, 6)})) {
      char block[4096];
      const ssize_t got = ready(fd, POLLIN) ? recv(fd, block, sizeof block, 0) : 0;
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      on = got > 0 && setup.size() < (1u << 19);
      if (on) setup.append(block, static_cast<std::size_t>(got));
    }
    const std::uint32_t root = on && setup[0] == 1 ? root_window(setup, x_screen(display)) : 0;
    if (root != 0) return {fd, root};
    ::close(fd);
    if (now_milliseconds() >= deadline) break;
  }
  return {};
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
