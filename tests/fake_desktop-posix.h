// Stand-ins for the desktop in the probe's and the dialog's tests: display
// servers in processes of their own, the environment a probe or notice runs
// in, and a bounded wait for the child that runs it.
#ifndef PREFACER_TESTS_FAKE_DESKTOP_POSIX_H_
#define PREFACER_TESTS_FAKE_DESKTOP_POSIX_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace prefacer {

// A stand-in display server in a process of its own: it listens on the
// sockets given, logs every read of each connection to `log`, and answers
// the Nth read with the Nth reply; after the last one it keeps the
// connection open and silent, as a hung server does, or hangs up.
class FakeDisplay {
 public:
  FakeDisplay() = default;
  FakeDisplay(const FakeDisplay&) = delete;
  FakeDisplay& operator=(const FakeDisplay&) = delete;
  ~FakeDisplay() { stop(); }

  // A socket file at `path`, or the abstract name `path` when `abstract`;
  // bound only, not `listening`, it refuses every connection.
  bool listen_unix(const std::string& path, bool abstract, bool listening = true) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                    path.size() + (abstract ? 0 : 1));
    return add(socket(AF_UNIX, SOCK_STREAM, 0), reinterpret_cast<sockaddr*>(&address), length,
               listening);
  }
  // 127.0.0.1 at `port`.
  bool listen_tcp(int port, bool listening = true) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return add(socket(AF_INET, SOCK_STREAM, 0), reinterpret_cast<sockaddr*>(&address),
               sizeof address, listening);
  }

  // One reply to the greeting, or none.
  void serve(const std::string& log, std::optional<std::string> reply) {
    serve(log, reply ? std::vector<std::string>{*reply} : std::vector<std::string>{});
  }
  // `piece`, when not 0: each reply goes in pieces of that many bytes, 20 ms
  // apart, as a long reply may come.
  void serve(const std::string& log, std::vector<std::string> replies, bool hang_up = false,
             std::size_t piece = 0) {
    server_ = fork();
    if (server_ != 0) return;
    std::vector<pollfd> waits;
    for (const int fd : listeners_) waits.push_back({fd, POLLIN, 0});
    const std::size_t listening = waits.size();
    std::vector<std::size_t> answered;  // for each client, the replies sent
    while (poll(waits.data(), waits.size(), -1) >= 0) {
      for (std::size_t i = 0; i < waits.size(); ++i) {
        if (!(waits[i].revents & (POLLIN | POLLHUP))) continue;
        if (i < listening) {
          const int client = accept(waits[i].fd, nullptr, nullptr);
          if (client >= 0) {
            waits.push_back({client, POLLIN, 0});
            answered.push_back(0);
          }
          continue;
        }
        char bytes[4096];
        const ssize_t got = read(waits[i].fd, bytes, sizeof bytes);
        if (got <= 0) {  // the client has gone
          close(waits[i].fd);
          waits[i].fd = -1;
          continue;
        }
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0 && write(out, bytes, static_cast<std::size_t>(got)) < 0) _exit(1);
        close(out);
        std::size_t& sent = answered[i - listening];
        if (sent < replies.size()) {
          // A client that has already gone (it had an answer elsewhere) is no fault.
          const std::string& reply = replies[sent++];
          const std::size_t step = piece ? piece : reply.size();
          for (std::size_t at = 0; at < reply.size(); at += step) {
            if (at > 0) usleep(20000);
            send(waits[i].fd, reply.data() + at, std::min(step, reply.size() - at), MSG_NOSIGNAL);
          }
        }
        if (sent == replies.size() && hang_up) {
          close(waits[i].fd);
          waits[i].fd = -1;
        }
      }
    }
    _exit(0);
  }

  void stop() {
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
      server_ = -1;
    }
    for (const int fd : listeners_) close(fd);
    listeners_.clear();
  }

 private:
  bool add(int fd, sockaddr* address, socklen_t length, bool listening) {
    if (fd < 0) return false;
    if (bind(fd, address, length) != 0 || (listening && listen(fd, 16) != 0)) {
      close(fd);
      return false;
    }
    listeners_.push_back(fd);
    return true;
  }

  std::vector<int> listeners_;
  pid_t server_ = -1;
};

inline const std::string kXSuccess("\x01\x00\x0b\x00\x00\x00\x00\x00", 8);
inline const std::string kWaylandDone("\x02\x00\x00\x00\x00\x00\x0c\x00\x01\x00\x00\x00", 12);

inline std::string le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  return bytes;
}
inline std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// A whole Success reply to the X setup: vendor "abc", one pixmap format, and
// two screens, root 0x100 with one depth of one visual, then root 0x200.
inline std::string x_setup() {
  std::string body = zeros(8) + le32(0x1fffff) + zeros(4);                   // release, id base, id mask, motion
  body += std::string("\x03\x00\xff\xff\x02\x01", 6) + zeros(6) + zeros(4);  // vendor length 3, 2 screens, 1 format
  body += std::string("abc\0", 4) + zeros(8);                                // vendor, the format
  body += le32(0x100) + zeros(35) + std::string("\x01", 1);                  // screen 0: one depth
  body += std::string("\x18\x00\x01\x00", 4) + zeros(4) + zeros(24);         // depth 24, one visual
  body += le32(0x200) + zeros(36);                                           // screen 1: no depth
  return std::string("\x01\x00\x0b\x00\x00\x00", 6) + static_cast<char>(body.size() / 4) + '\0' + body;
}
// InternAtom's reply, and GetProperty's with a WINDOW value.
inline std::string x_atom(std::uint32_t atom) { return std::string("\x01\x00\x01\x00", 4) + le32(0) + le32(atom) + zeros(20); }
inline std::string x_window(std::uint32_t window) {
  return std::string("\x01\x20\x02\x00", 4) + le32(1) + le32(33) + le32(0) + le32(1) + zeros(12) + le32(window);
}
// What the probe asks, as the protocol spells it.
inline const std::string kXGreeting("l\0\x0b\0\0\0\0\0\0\0\0\0", 12);
inline const std::string kInternActiveWindow = std::string("\x10\x01\x07\x00\x12\x00\x00\x00", 8) + "_NET_ACTIVE_WINDOW" + zeros(2);
inline std::string get_property(std::uint32_t root, std::uint32_t atom) {
  return std::string("\x14\x00\x06\x00", 4) + le32(root) + le32(atom) + le32(33) + le32(0) + le32(1);
}

// Takes for `display` the first display number from `from` whose abstract
// X socket and TCP port are both free, so that no other test can have them.
inline int claim_display_number(FakeDisplay& display, int from, bool listening = true) {
  for (int n = from; n < from + 2000; ++n) {
    if (display.listen_unix("/tmp/.X11-unix/X" + std::to_string(n), true, listening) &&
        display.listen_tcp(6000 + n, listening)) {
      return n;
    }
    display.stop();
  }
  return -1;
}

// The environment a probe or notice runs in; nullopt unsets the variable.
struct DesktopEnv {
  std::optional<std::string> display;
  std::optional<std::string> wayland;
  std::optional<std::string> runtime;
  std::optional<std::string> path = std::string("/nonexistent");
  std::optional<std::string> lc_all;
  std::optional<std::string> lang;
  std::optional<std::string> windowid;
  std::optional<std::string> xauthority = std::string("/nonexistent");
  std::optional<std::string> home;
};

inline void apply(const DesktopEnv& env) {
  const std::pair<const char*, const std::optional<std::string>*> vars[] = {
      {"DISPLAY", &env.display},
      {"WAYLAND_DISPLAY", &env.wayland},
      {"XDG_RUNTIME_DIR", &env.runtime},
      {"PATH", &env.path},
      {"LC_ALL", &env.lc_all},
      {"LANG", &env.lang},
      {"WINDOWID", &env.windowid},
      {"XAUTHORITY", &env.xauthority},
      {"HOME", &env.home},
  };
  for (const auto& [name, value] : vars) {
    if (*value) {
      setenv(name, (*value)->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  unsetenv("LC_CTYPE");
}

// The test in which a child hung: no more children are started in it, so
// that it fails once, at the bound, rather than once for each case.
inline const ::testing::TestInfo* hung_in = nullptr;
inline bool hung_here() { return hung_in && hung_in == ::testing::UnitTest::GetInstance()->current_test_info(); }

// The probe's wait for no deadline: it ends only once each attempt has
// ended by itself (an answer, a refusal, a hang-up); one that waits on a
// silent server instead runs into wait_bounded's bound, which names it.
constexpr long long kUntilEachEnds = -1;

// Waits for `child` (a process group leader) at most `seconds`; past that it
// kills the group and fails the test, naming `what`, so that a probe or a
// notice that hangs ends the test binary run alone as well as under ctest.
inline bool wait_bounded(pid_t child, const std::string& what, int* status = nullptr, int seconds = 30) {
  int ignored;
  if (!status) status = &ignored;
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (true) {
    const pid_t got = waitpid(child, status, WNOHANG);
    if (got == child || (got < 0 && errno != EINTR)) return got == child;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= seconds) break;
    usleep(10000);
  }
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  hung_in = ::testing::UnitTest::GetInstance()->current_test_info();
  ADD_FAILURE() << what << " did not end within " << seconds << " s: killed";
  return false;
}

}  // namespace prefacer

#endif  // PREFACER_TESTS_FAKE_DESKTOP_POSIX_H_
