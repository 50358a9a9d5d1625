#include "platform/desktop-posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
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
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform-posix.h"
#include "tests/scratch_dir.h"

namespace prefacer {
namespace {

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

const std::string kXSuccess("\x01\x00\x0b\x00\x00\x00\x00\x00", 8);
const std::string kWaylandDone("\x02\x00\x00\x00\x00\x00\x0c\x00\x01\x00\x00\x00", 12);

std::string le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  return bytes;
}
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// A whole Success reply to the X setup: vendor "abc", one pixmap format, and
// two screens, root 0x100 with one depth of one visual, then root 0x200.
std::string x_setup() {
  std::string body = zeros(8) + le32(0x1fffff) + zeros(4);                   // release, id base, id mask, motion
  body += std::string("\x03\x00\xff\xff\x02\x01", 6) + zeros(6) + zeros(4);  // vendor length 3, 2 screens, 1 format
  body += std::string("abc\0", 4) + zeros(8);                                // vendor, the format
  body += le32(0x100) + zeros(35) + std::string("\x01", 1);                  // screen 0: one depth
  body += std::string("\x18\x00\x01\x00", 4) + zeros(4) + zeros(24);         // depth 24, one visual
  body += le32(0x200) + zeros(36);                                           // screen 1: no depth
  return std::string("\x01\x00\x0b\x00\x00\x00", 6) + static_cast<char>(body.size() / 4) + '\0' + body;
}
// InternAtom's reply, and GetProperty's with a WINDOW value.
std::string x_atom(std::uint32_t atom) { return std::string("\x01\x00\x01\x00", 4) + le32(0) + le32(atom) + zeros(20); }
std::string x_window(std::uint32_t window) {
  return std::string("\x01\x20\x02\x00", 4) + le32(1) + le32(33) + le32(0) + le32(1) + zeros(12) + le32(window);
}
// What the probe asks, as the protocol spells it.
const std::string kXGreeting("l\0\x0b\0\0\0\0\0\0\0\0\0", 12);
const std::string kInternActiveWindow = std::string("\x10\x01\x07\x00\x12\x00\x00\x00", 8) + "_NET_ACTIVE_WINDOW" + zeros(2);
std::string get_property(std::uint32_t root, std::uint32_t atom) {
  return std::string("\x14\x00\x06\x00", 4) + le32(root) + le32(atom) + le32(33) + le32(0) + le32(1);
}

// Takes for `display` the first display number from `from` whose abstract
// X socket and TCP port are both free, so that no other test can have them.
int claim_display_number(FakeDisplay& display, int from, bool listening = true) {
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

void apply(const DesktopEnv& env) {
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
const ::testing::TestInfo* hung_in = nullptr;
bool hung_here() { return hung_in && hung_in == ::testing::UnitTest::GetInstance()->current_test_info(); }

// Waits for `child` (a process group leader) at most `seconds`; past that it
// kills the group and fails the test, naming `what`, so that a probe or a
// notice that hangs ends the test binary run alone as well as under ctest.
bool wait_bounded(pid_t child, const std::string& what, int* status = nullptr, int seconds = 30) {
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

// probe_desktop() under `env`, in a child so that this process keeps its
// own; `milliseconds`, when given, gets the time the probe took.
Desktop probe_in_child(const DesktopEnv& env, long long* milliseconds = nullptr) {
  int fds[2];
  if (hung_here() || pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    apply(env);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const Desktop desktop = probe_desktop();
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long took = (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000;
    const std::string answer = std::string(desktop.wayland ? "w" : "-") + (desktop.x ? "x" : "-") + " " +
                               std::to_string(desktop.active_window) + " " + std::to_string(took);
    _exit(write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(fds[1]);
  Desktop desktop;
  if (wait_bounded(child, "the probe under DISPLAY=" + env.display.value_or("(unset)") +
                              " WAYLAND_DISPLAY=" + env.wayland.value_or("(unset)"))) {
    char answer[64] = {};
    const bool got = read(fds[0], answer, sizeof answer - 1) > 3;
    desktop.wayland = got && answer[0] == 'w';
    desktop.x = got && answer[1] == 'x';
    if (got) {
      char* end = nullptr;
      desktop.active_window = static_cast<std::uint32_t>(std::strtoul(answer + 3, &end, 10));
      if (milliseconds) *milliseconds = std::strtoll(end, nullptr, 10);
    }
  }
  close(fds[0]);
  return desktop;
}

std::string seen(const Desktop& d) { return std::string(d.wayland ? "w" : "-") + (d.x ? "x" : "-"); }

// What the probe under `env` sees, tried again while it only misses some of
// what `want` names: on a loaded machine a live stand-in server may miss
// the probe's second. A display seen that should not be is never retried.
std::string probe_seen(const DesktopEnv& env, const std::string& want) {
  std::string got;
  for (int attempt = 0; attempt < 5; ++attempt) {
    got = seen(probe_in_child(env));
    const bool missed_only = got != want && (got[0] == '-' || got[0] == want[0]) && (got[1] == '-' || got[1] == want[1]);
    if (!missed_only) break;
  }
  return got;
}

class ProbeTest : public ScratchDirTest {};

// Each form of DISPLAY and WAYLAND_DISPLAY against servers that answer,
// servers that take the connection and say nothing, and sockets left behind.
TEST_F(ProbeTest, ADisplayCountsOnceItsServerAnswers) {
  FakeDisplay x;
  const int live = claim_display_number(x, 400);
  ASSERT_GE(live, 0);
  ASSERT_TRUE(x.listen_unix(path("xsock:0"), false));
  ASSERT_TRUE(x.listen_unix(path("xsock"), false));
  x.serve(path("x.log"), kXSuccess);
  FakeDisplay silent;
  const int hung = claim_display_number(silent, live + 1);
  ASSERT_GE(hung, 0);
  ASSERT_TRUE(silent.listen_unix(path("wayland-hung"), false));
  silent.serve(path("silent.log"), std::nullopt);
  FakeDisplay wayland;
  ASSERT_TRUE(wayland.listen_unix(path("wayland-live"), false));
  wayland.serve(path("wayland.log"), kWaylandDone);
  {
    FakeDisplay gone;  // a socket file whose server has ended
    ASSERT_TRUE(gone.listen_unix(path("wayland-gone"), false));
  }
  FakeDisplay refusing;  // bound, never listening: every connection refused
  const int none = claim_display_number(refusing, hung + 1, false);
  ASSERT_GE(none, 0);
  const std::string l = std::to_string(live), h = std::to_string(hung), n = std::to_string(none);

  struct Case {
    std::optional<std::string> display, wayland;
    const char* want;  // "w" when Wayland answered, "x" when X did
  } const cases[] = {
      {":" + l, std::nullopt, "-x"},
      {":" + l + ".0", std::nullopt, "-x"},
      {":0" + l, std::nullopt, "-x"},  // the number's value, as X clients take it
      {":00" + l + ".0", std::nullopt, "-x"},
      {"unix:000000" + l, std::nullopt, "-x"},
      {"unix:" + l, std::nullopt, "-x"},
      {"unix/:" + l, std::nullopt, "-x"},
      {"unix/unix:" + l + ".1", std::nullopt, "-x"},
      {"local/:" + l, std::nullopt, "-x"},
      {"unix/build-host:" + l, std::nullopt, "-x"},  // the unix protocol is local whatever the host
      {"host/unix:" + l, std::nullopt, "-x"},
      {"127.0.0.1:" + l, std::nullopt, "-x"},
      {"tcp/127.0.0.1:" + l, std::nullopt, "-x"},
      {"inet/127.0.0.1:" + l + ".0", std::nullopt, "-x"},
      {"localhost:" + l, std::nullopt, "-x"},
      {"tcp/localhost:" + l, std::nullopt, "-x"},
      {"tcp/:" + l, std::nullopt, "-x"},
      {"[127.0.0.1]:" + l, std::nullopt, "-x"},
      {path("xsock:0"), std::nullopt, "-x"},
      {path("xsock") + ":0", std::nullopt, "-x"},
      {"inet6/127.0.0.1:" + l, std::nullopt, "--"},
      {"decnet/build-host:" + l, std::nullopt, "--"},
      {"build-host.invalid:" + l, std::nullopt, "--"},
      {":" + l + "x", std::nullopt, "--"},
      {":" + l + ".", std::nullopt, "--"},
      {":", std::nullopt, "--"},
      {"no-colon", std::nullopt, "--"},
      {":" + h, std::nullopt, "--"},
      {"127.0.0.1:" + h, std::nullopt, "--"},
      {"tcp/localhost:" + h, std::nullopt, "--"},
      {":" + n, std::nullopt, "--"},
      {"127.0.0.1:" + n, std::nullopt, "--"},
      {"127.0.0.1:99999", std::nullopt, "--"},
      {path("nothing") + ":0", std::nullopt, "--"},
      {"", "", "--"},
      {std::nullopt, path("wayland-live"), "w-"},
      {std::nullopt, "wayland-live", "w-"},
      {std::nullopt, path("wayland-hung"), "--"},
      {std::nullopt, path("wayland-gone"), "--"},
      {std::nullopt, "wayland-none", "--"},
      {":" + l, path("wayland-gone"), "-x"},
      {":" + l, path("wayland-hung"), "-x"},
      {":" + h, path("wayland-live"), "w-"},
      {":" + l, path("wayland-live"), "wx"},
  };
  for (const Case& c : cases) {
    DesktopEnv env;
    env.display = c.display;
    env.wayland = c.wayland;
    env.runtime = dir_;
    EXPECT_EQ(probe_seen(env, c.want), c.want)
        << "DISPLAY=" << c.display.value_or("(unset)") << " WAYLAND_DISPLAY=" << c.wayland.value_or("(unset)");
  }
  // A relative Wayland name needs XDG_RUNTIME_DIR.
  DesktopEnv no_runtime;
  no_runtime.wayland = "wayland-live";
  EXPECT_EQ(seen(probe_in_child(no_runtime)), "--");
}

// Failed and Authenticate are answers of a live X server too; other bytes,
// or a server that hangs up, are not.
TEST_F(ProbeTest, AnyXSetupReplyCountsAndNothingElse) {
  const std::pair<std::string, const char*> replies[] = {
      {kXSuccess, "-x"},
      {std::string(1, '\0'), "-x"},
      {"\x02", "-x"},
      {"\x03", "--"},
      {"Z", "--"},
      {"", "--"},
  };
  int from = 700;
  for (const auto& [reply, want] : replies) {
    FakeDisplay x;
    const int number = claim_display_number(x, from, !reply.empty());  // empty: refused
    ASSERT_GE(number, 0);
    from = number + 1;
    if (!reply.empty()) x.serve(path("x.log"), reply);
    DesktopEnv env;
    env.display = "127.0.0.1:" + std::to_string(number);
    EXPECT_EQ(probe_seen(env, want), want) << "reply of " << reply.size() << " bytes";
  }
}

// A server that closes the connection after the greeting (an SSH X
// forwarding with nothing behind it) is a failed attempt at once. A probe
// that waits for its deadline instead takes at least that long (a second);
// a run is tried again while a loaded machine holds it up that long.
TEST_F(ProbeTest, AServerThatHangsUpIsAFailureAtOnce) {
  struct Case {
    std::vector<std::string> replies;  // before the server hangs up
    bool wayland;
    const char* want;
  } const cases[] = {
      {{}, false, "--"},
      {{}, true, "--"},
      {{x_setup().substr(0, 8)}, false, "-x"},  // a Success cut short: X answered
      {{x_setup(), x_atom(0x155)}, false, "-x"},
  };
  int from = 1300;
  for (const Case& c : cases) {
    FakeDisplay server;
    DesktopEnv env;
    if (c.wayland) {
      ASSERT_TRUE(server.listen_unix(path("wayland-eof"), false));
      env.wayland = path("wayland-eof");
    } else {
      const int number = claim_display_number(server, from);
      ASSERT_GE(number, 0);
      from = number + 1;
      env.display = ":" + std::to_string(number);
    }
    server.serve(path("eof.log"), c.replies, true);
    long long fastest = -1;
    for (int attempt = 0; attempt < 5 && (fastest < 0 || fastest >= 1000); ++attempt) {
      long long took = -1;
      EXPECT_EQ(seen(probe_in_child(env, &took)), c.want) << c.replies.size() << " replies";
      if (fastest < 0 || took < fastest) fastest = took;
    }
    EXPECT_LT(fastest, 1000) << "the probe waited for its deadline after " << c.replies.size()
                             << " replies and an end of file (wayland " << c.wayland << ")";
    unlink(path("wayland-eof").c_str());
  }
}

// On an X server that takes the connection, the same connection asks for
// the root window's _NET_ACTIVE_WINDOW (the screen's root, the atom only if
// it exists); what a window manager without it answers gives no window.
TEST_F(ProbeTest, TheActiveWindowIsAskedOnTheProbesConnection) {
  const std::string setup = x_setup();
  struct Case {
    std::vector<std::string> replies;
    std::string screen;
    std::uint32_t want;
    std::string asked;  // after the greeting
    std::size_t piece = 0;
  } const cases[] = {
      {{setup, x_atom(0x155), x_window(0x1234567)}, "", 0x1234567, kInternActiveWindow + get_property(0x100, 0x155), 50},
      {{setup, x_atom(0x155), x_window(0x1234567)}, "", 0x1234567, kInternActiveWindow + get_property(0x100, 0x155)},
      {{setup, x_atom(0x155), x_window(0x1234567)}, ".0", 0x1234567, kInternActiveWindow + get_property(0x100, 0x155)},
      {{setup, x_atom(0x2a1), x_window(0x7654321)}, ".1", 0x7654321, kInternActiveWindow + get_property(0x200, 0x2a1)},
      {{setup, x_atom(0x155), x_window(0x1234567)}, ".2", 0, ""},                                                                         // no such screen
      {{setup, x_atom(0)}, "", 0, kInternActiveWindow},                                                                                   // no window manager made the atom
      {{setup, std::string(1, '\0') + x_atom(0x155).substr(1)}, "", 0, kInternActiveWindow},                                              // an Error
      {{setup, x_atom(0x155), std::string("\x01\x00\x02\x00", 4) + zeros(28)}, "", 0, kInternActiveWindow + get_property(0x100, 0x155)},  // the property is not there
      {{setup, x_atom(0x155), x_window(0)}, "", 0, kInternActiveWindow + get_property(0x100, 0x155)},
  };
  int from = 1400;
  for (const Case& c : cases) {
    FakeDisplay x;
    const int number = claim_display_number(x, from);
    ASSERT_GE(number, 0);
    from = number + 1;
    unlink(path("x.log").c_str());
    x.serve(path("x.log"), c.replies, false, c.piece);
    DesktopEnv env;
    env.display = ":" + std::to_string(number) + c.screen;
    const Desktop desktop = probe_in_child(env);
    EXPECT_TRUE(desktop.x) << *env.display;
    EXPECT_EQ(desktop.active_window, c.want) << *env.display << " after " << c.replies.size() << " replies";
    EXPECT_EQ(get(path("x.log")), kXGreeting + c.asked) << *env.display << " after " << c.replies.size() << " replies";
  }
}

// One entry of an X authority file.
std::string xauth_entry(std::uint16_t family, const std::string& address, const std::string& number,
                        const std::string& name, const std::string& data) {
  std::string entry{static_cast<char>(family >> 8), static_cast<char>(family & 0xff)};
  for (const std::string* field : {&address, &number, &name, &data}) {
    entry.push_back(static_cast<char>(field->size() >> 8));
    entry.push_back(static_cast<char>(field->size() & 0xff));
    entry += *field;
  }
  return entry;
}

// On this machine's own X sockets the greeting carries the authority
// file's MIT-MAGIC-COOKIE-1 for the display (this host's entry or one for
// any address, the first that fits), so that a server that wants it
// answers Success; never on TCP.
TEST_F(ProbeTest, TheLocalCookieGoesOnlyToLocalSockets) {
  FakeDisplay x;
  const int number = claim_display_number(x, 1600);
  ASSERT_GE(number, 0);
  x.serve(path("x.log"), kXSuccess);
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  const std::string host = names.nodename, n = std::to_string(number), mit = "MIT-MAGIC-COOKIE-1";
  const std::string cookie = "0123456789abcdef";
  put(path("xauth"), xauth_entry(256, "other-host", n, mit, "AAAA") + xauth_entry(256, host, std::to_string(number + 1), mit, "BBBB") +
                         xauth_entry(65535, "", n, "XDM-AUTHORIZATION-1", "CCCC") + xauth_entry(256, host, n, mit, cookie) +
                         xauth_entry(65535, "", n, mit, "DDDD"));
  mkdir(path("home").c_str(), 0755);
  put(path("home/.Xauthority"), xauth_entry(65535, "", n, mit, "wild"));
  const auto with = [&](const std::string& data) {
    return std::string("l\0\x0b\0\0\0\x12\0", 8) + static_cast<char>(data.size()) + std::string(3, '\0') + mit +
           std::string(2, '\0') + data + std::string((4 - data.size() % 4) % 4, '\0');
  };
  struct Case {
    std::string display;
    std::optional<std::string> xauthority, home;
    std::string greeting;
  } const cases[] = {
      {":" + n, path("xauth"), std::nullopt, with(cookie)},
      {":0" + n + ".0", path("xauth"), std::nullopt, with(cookie)},
      {"unix:" + n, path("xauth"), std::nullopt, with(cookie)},
      {":" + n, std::nullopt, path("home"), with("wild")},
      {":" + n, std::string(""), path("home"), with("wild")},
      {":" + n, path("none"), path("home"), kXGreeting},
      {"127.0.0.1:" + n, path("xauth"), std::nullopt, kXGreeting},
      {"localhost:" + n, path("xauth"), std::nullopt, kXGreeting},
  };
  for (const Case& c : cases) {
    unlink(path("x.log").c_str());
    DesktopEnv env;
    env.display = c.display;
    env.xauthority = c.xauthority;
    env.home = c.home;
    EXPECT_EQ(probe_seen(env, "-x"), "-x") << c.display;
    EXPECT_EQ(get(path("x.log")), c.greeting) << c.display << " XAUTHORITY=" << c.xauthority.value_or("(unset)");
  }
}

// What each server is sent: the X connection setup (little-endian,
// protocol 11.0, no authorization) and Wayland's wl_display.sync.
TEST_F(ProbeTest, TheGreetingsAreTheProtocolsOwn) {
  FakeDisplay x;
  const int number = claim_display_number(x, 900);
  ASSERT_GE(number, 0);
  x.serve(path("x.log"), kXSuccess);
  FakeDisplay wayland;
  ASSERT_TRUE(wayland.listen_unix(path("wayland-0"), false));
  wayland.serve(path("wayland.log"), kWaylandDone);
  DesktopEnv env;
  env.display = "127.0.0.1:" + std::to_string(number);
  env.wayland = path("wayland-0");
  EXPECT_EQ(probe_seen(env, "wx"), "wx");
  EXPECT_EQ(get(path("x.log")), std::string("l\0\x0b\0\0\0\0\0\0\0\0\0", 12));
  const std::uint32_t sync[] = {1, 12u << 16, 2};
  EXPECT_EQ(get(path("wayland.log")), std::string(reinterpret_cast<const char*>(sync), sizeof sync));
}

TEST(HostsTest, NamesAreLookedUpInTheHostsText) {
  const std::string hosts =
      "127.0.0.1\tlocalhost\n"
      "::1 localhost ip6-localhost  # the loopback\n"
      "# 10.0.0.9 commented\n"
      "192.168.1.7 Build-Host build\n"
      "   \n"
      "10.1.1.1 other #build\n"
      "bare-address\n";
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"localhost", {"127.0.0.1", "::1"}},
      {"ip6-localhost", {"::1"}},
      {"build-host", {"192.168.1.7"}},
      {"BUILD", {"192.168.1.7"}},
      {"commented", {}},
      {"other", {"10.1.1.1"}},
      {"bare-address", {}},
      {"build-host.invalid", {}},
      {"", {}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(hosts_addresses(hosts, name), want) << name;
}

TEST(DialogTextTest, LinesAndBytesADialogShowsCleanly) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> lines[] = {
      {"An error.\r\nFile: x", "An error.\nFile: x"},
      {"a\r\n\r\nb\r\n", "a\n\nb\n"},
      {"a\rb\n\r", "a\rb\n\r"},  // a CR alone stays
      {"\r\r\n", "\r\n"},
      {"", ""},
  };
  for (const auto& [in, out] : lines) EXPECT_EQ(posix_lines(in), out) << in;
  const std::pair<std::string, std::string> texts[] = {
      {"An error.\nFile: a\tb", "An error.\nFile: a\tb"},
      {"File: a\rb", "File: a" + r + "b"},
      {"\x1b[31m\x7f", r + "[31m" + r},
      {"caf\xc3\xa9 \xe9", "caf\xc3\xa9 " + r},
  };
  for (const auto& [in, out] : texts) EXPECT_EQ(dialog_text(in), out) << in;
}

TEST(ValidUtf8Test, ReplacesEachByteOutsideAWellFormedSequence) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii\r\n", "plain ascii\r\n"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xe9", r},
      {std::string("a\xe9") + "b", "a" + r + "b"},
      {"\xc3", r},                          // cut short at the end
      {"\xe2\x82", r + r},                  // cut short: each byte on its own
      {"\xc0\xaf", r + r},                  // overlong
      {"\xe0\x80\xaf", r + r + r},          // overlong, three bytes
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xf5\x80", r + r},
      {"\x80\xbf", r + r},  // continuation bytes alone
      {"\xef\xbf\xbd", r},  // U+FFFD itself stays
      {std::string("\0a", 2), std::string("\0a", 2)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(valid_utf8(in), out) << in;
}

// Only absolute PATH entries count: an empty or relative one would find a
// program in whatever folder the caller stands in.
TEST_F(ProbeTest, FindOnPathSearchesAbsoluteEntriesOnly) {
  mkdir(path("bin").c_str(), 0755);
  for (const std::string& program : {path("zenity"), path("bin/zenity")}) {
    put(program, "#!/bin/sh\n");
    chmod(program.c_str(), 0755);
  }
  put(path("bin/plain"), "not executable");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const char* saved = std::getenv("PATH");
  const std::string kept = saved ? saved : "";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {":", ""},
      {".", ""},
      {"bin", ""},
      {"./bin:.:", ""},
      {"bin:" + path("bin"), path("bin/zenity")},
      {":" + path("bin") + ":", path("bin/zenity")},
      {"/nonexistent:" + dir_, path("zenity")},
  };
  for (const auto& [entries, want] : cases) {
    setenv("PATH", entries.c_str(), 1);
    EXPECT_EQ(find_on_path("zenity"), want) << "PATH=" << entries;
  }
  setenv("PATH", path("bin").c_str(), 1);
  EXPECT_EQ(find_on_path("plain"), "") << "not executable";
  // With PATH unset, the system's default path.
  unsetenv("PATH");
  const std::string sh = find_on_path("sh");
  EXPECT_TRUE(!sh.empty() && sh.front() == '/' && sh.size() >= 3 && sh.substr(sh.size() - 3) == "/sh")
      << sh;
  EXPECT_EQ(find_on_path("zenity").find(dir_), std::string::npos);
  setenv("PATH", kept.c_str(), 1);
  if (!saved) unsetenv("PATH");
  ASSERT_EQ(chdir(old), 0);
}

// The notice under `env` in a child, through one platform object that
// gives it `count` times, after start_up when `start` says so; `before`
// runs first in the child. Gives its stderr.
std::string notice_in_child(const std::string& dir, const DesktopEnv& env, std::string_view text,
                            int count = 1, void (*before)() = nullptr) {
  const std::string err = dir + "/stderr";
  if (hung_here()) return "(not run: an earlier notice hung)";
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    apply(env);
    if (before) before();
    PosixPlatform platform(0, nullptr);
    platform.start_up();
    for (int i = 0; i < count; ++i) platform.notice("Prefacer!", text);
    _exit(0);
  }
  wait_bounded(child, "the notice under DISPLAY=" + env.display.value_or("(unset)") +
                          " WAYLAND_DISPLAY=" + env.wayland.value_or("(unset)"));
  std::ifstream in(err, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A Wayland display that answers (WAYLAND_DISPLAY names it), and stand-in
// dialog programs in a folder of their own.
class NoticeTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    socket_ = path("display");
    ASSERT_TRUE(display_.listen_unix(socket_, false));
    display_.serve(path("display.log"), kWaylandDone);
    bin_ = path("bin");
    mkdir(bin_.c_str(), 0755);
  }
  void TearDown() override {
    display_.stop();
    ScratchDirTest::TearDown();
  }
  // A stand-in dialog program: logs its arguments to NAME.args, the
  // variables the chain sets to NAME.env, a line to `calls`, then exits
  // with `status`.
  void stub(const std::string& name, int status) {
    const std::string script = bin_ + "/" + name;
    put(script, "#!/bin/sh\n/bin/sleep 0.1\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > " + dir_ + "/" +
                    name + ".args\nprintf '%s|' \"${LC_ALL-unset}\" \"${DISPLAY-unset}\" " +
                    "\"${WAYLAND_DISPLAY-unset}\" \"${ZENITY_OK-unset}\" \"${ZENITY_ESC-unset}\" > " +
                    dir_ + "/" + name + ".env\necho " + name + " >> " + dir_ + "/calls\nexit " +
                    std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
  }
  std::string args(const std::string& name) { return get(path(name + ".args")); }
  std::string locale(const std::string& name) {
    const std::string env = get(path(name + ".env"));
    return env.substr(0, env.find('|'));
  }
  DesktopEnv desktop() {
    DesktopEnv env;
    env.wayland = socket_;
    env.path = bin_;
    env.lc_all = "C.UTF-8";
    return env;
  }

  FakeDisplay display_;
  std::string socket_, bin_;
};

TEST_F(NoticeTest, NoticeGoesToStandardErrorAsLines) {
  stub("zenity", 0);
  DesktopEnv none;
  none.path = bin_;
  EXPECT_EQ(notice_in_child(dir_, none, "An error.\r\nFile: a\rb"), "Prefacer!: An error.\nFile: a\rb\n");
  EXPECT_EQ(args("zenity"), "<none>");
  // A display with no dialog program: the line stands alone.
  DesktopEnv no_program = desktop();
  no_program.path = "/nonexistent";
  EXPECT_EQ(notice_in_child(dir_, no_program, "x"), "Prefacer!: x\n");
  EXPECT_EQ(args("zenity"), "<none>");
}

// Displays that are named but do not answer: no dialog program is started.
TEST_F(NoticeTest, NoDialogForADisplayThatDoesNotAnswer) {
  stub("zenity", 0);
  FakeDisplay hung;
  ASSERT_TRUE(hung.listen_unix(path("hung"), false));
  hung.serve(path("hung.log"), std::nullopt);
  for (const auto& [display, wayland] : std::vector<std::pair<std::string, std::string>>{
           {"", path("hung")},
           {"", path("no-socket")},
           {"build-host.invalid:0", ""},
           {"tcp/build-host.invalid:0", path("hung")},
       }) {
    DesktopEnv env = desktop();
    env.display = display;
    env.wayland = wayland;
    EXPECT_EQ(notice_in_child(dir_, env, "x"), "Prefacer!: x\n") << display << " " << wayland;
    EXPECT_EQ(args("zenity"), "<none>") << display << " " << wayland;
  }
}

// The dialog program gets title and text as arguments of their own, never
// through a shell, and the notice waits for it.
TEST_F(NoticeTest, ErrorDialogGetsTitleAndTextAsArguments) {
  for (const char* name : {"zenity", "kdialog", "xmessage"}) stub(name, 0);
  const std::string text = "An error.\r\nFile: $(touch " + dir_ + "/owned) ; \"q\" 'x'";
  const std::string lines = "An error.\nFile: $(touch " + dir_ + "/owned) ; \"q\" 'x'";
  notice_in_child(dir_, desktop(), text);
  EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=" + lines + "|");
  EXPECT_FALSE(std::ifstream(path("owned")).good()) << "the text went through a shell";
  EXPECT_EQ(args("kdialog"), "<none>");
  unlink((bin_ + "/zenity").c_str());
  notice_in_child(dir_, desktop(), "t\r\nu\r");
  EXPECT_EQ(args("kdialog"), "--title|Prefacer!|--error|t\nu\xef\xbf\xbd|");
  unlink((bin_ + "/kdialog").c_str());
  notice_in_child(dir_, desktop(), "t\r\nu\r");
  EXPECT_EQ(args("xmessage"),
            "-title|Prefacer!|-buttons|OK:0|-default|OK|-xrm|*international: true|-center|t\nu\xef\xbf\xbd|");
}

// A status for the user's OK or close ends the chain; any other (zenity's 1
// is its display failure) hands the notice to the next program.
TEST_F(NoticeTest, AFailedDialogProgramHandsOnToTheNext) {
  struct Case {
    int zenity, kdialog;
    const char* called;  // z, k, x: the programs that ran
  } const cases[] = {
      {0, 0, "z"},
      {3, 0, "z"},
      {1, 0, "zk"},
      {255, 0, "zk"},
      {5, 1, "zk"},
      {1, 255, "zkx"},
      {255, 254, "zkx"},
      {127, 2, "zkx"},
  };
  for (const Case& c : cases) {
    unlink(path("calls").c_str());
    stub("zenity", c.zenity);
    stub("kdialog", c.kdialog);
    stub("xmessage", 1);
    EXPECT_EQ(notice_in_child(dir_, desktop(), "t"), "Prefacer!: t\n");
    std::string called;
    std::istringstream lines(get(path("calls")));
    for (std::string line; std::getline(lines, line);) called += line.substr(0, 1);
    EXPECT_EQ(called, c.called) << c.zenity << " " << c.kdialog;
  }
  // One that cannot start at all counts as failed too.
  put(bin_ + "/zenity", "not a program");
  chmod((bin_ + "/zenity").c_str(), 0755);
  stub("kdialog", 0);
  unlink(path("kdialog.args").c_str());
  notice_in_child(dir_, desktop(), "t");
  EXPECT_EQ(args("kdialog"), "--title|Prefacer!|--error|t|");
}

// zenity is told the status for Escape and window close; a display that
// did not answer is left out of the dialog's environment, so that a toolkit
// does not hang on it.
TEST_F(NoticeTest, DialogEnvironmentNamesOnlyDisplaysThatAnswered) {
  stub("zenity", 0);
  FakeDisplay x;
  const int live = claim_display_number(x, 1100);
  ASSERT_GE(live, 0);
  x.serve(path("x.log"), kXSuccess);
  FakeDisplay refusing;
  const int none = claim_display_number(refusing, live + 1, false);
  ASSERT_GE(none, 0);
  FakeDisplay hung;
  ASSERT_TRUE(hung.listen_unix(path("hung"), false));
  hung.serve(path("hung.log"), std::nullopt);
  const std::string d = ":" + std::to_string(live);
  struct Case {
    std::string display, wayland, env;
  } const cases[] = {
      {d, socket_, "C.UTF-8|" + d + "|" + socket_ + "|0|3|"},
      {d, path("hung"), "C.UTF-8|" + d + "|unset|0|3|"},
      {d, path("none"), "C.UTF-8|" + d + "|unset|0|3|"},
      {":" + std::to_string(none), socket_, "C.UTF-8|unset|" + socket_ + "|0|3|"},
  };
  for (const Case& c : cases) {
    unlink(path("zenity.env").c_str());
    DesktopEnv env = desktop();
    env.display = c.display;
    env.wayland = c.wayland;
    setenv("ZENITY_ESC", "1", 1);  // the caller's own is replaced
    notice_in_child(dir_, env, "t");
    unsetenv("ZENITY_ESC");
    EXPECT_EQ(get(path("zenity.env")), c.env) << c.display << " " << c.wayland;
  }
}

// Two notices in one run: the displays are greeted once.
TEST_F(NoticeTest, TheProbeRunsOncePerRun) {
  stub("zenity", 0);
  notice_in_child(dir_, desktop(), "t", 3);
  EXPECT_EQ(get(path("calls")), "zenity\nzenity\nzenity\n");
  const std::uint32_t sync[] = {1, 12u << 16, 2};
  EXPECT_EQ(get(path("display.log")), std::string(reinterpret_cast<const char*>(sync), sizeof sync));
}

// A caller that ignores SIGCHLD: start_up sets it back, so the wait sees
// zenity's status and the chain ends there.
TEST_F(NoticeTest, AnIgnoredSigchldDoesNotLoseTheStatus) {
  for (const char* name : {"zenity", "kdialog", "xmessage"}) stub(name, 0);
  notice_in_child(dir_, desktop(), "t", 1, [] { signal(SIGCHLD, SIG_IGN); });
  EXPECT_EQ(get(path("calls")), "zenity\n");
}

// The dialog program starts with no signal blocked and none ignored,
// whatever the caller had, as seen from inside it.
TEST_F(NoticeTest, DialogStartsWithDefaultSignals) {
  put(bin_ + "/zenity", "#!/bin/sh\nexec /bin/grep -E '^Sig(Blk|Ign)' /proc/self/status > " + dir_ +
                            "/signals\n");
  chmod((bin_ + "/zenity").c_str(), 0755);
  notice_in_child(dir_, desktop(), "t", 1, [] {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int s : {SIGTERM, SIGINT, SIGUSR1, SIGHUP, SIGCHLD}) sigaddset(&blocked, s);
    // The real-time ones the C library leaves to programs, the last one too.
    for (const int s : {SIGRTMIN, SIGRTMIN + 3, SIGRTMAX}) sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    for (const int s : {SIGINT, SIGQUIT, SIGUSR2, SIGTERM, SIGRTMIN + 1, SIGRTMAX}) signal(s, SIG_IGN);
  });
  EXPECT_EQ(get(path("signals")), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// The dialog program holds descriptors 0, 1 and 2 and no other: not the
// /dev/null it was given them from, nor one the caller left inheritable.
TEST_F(NoticeTest, DialogHoldsOnlyTheThreeStandardDescriptors) {
  // ls lists the folder through one descriptor of its own, the lowest free.
  put(bin_ + "/zenity", "#!/bin/sh\nexec /bin/ls -l /proc/self/fd > " + dir_ + "/fds\n");
  chmod((bin_ + "/zenity").c_str(), 0755);
  notice_in_child(dir_, desktop(), "t", 1, [] {
    const int fd = open("/dev/null", O_RDONLY);  // no close-on-exec
    if (fd >= 0) dup2(fd, 9);
  });
  std::istringstream lines(get(path("fds")));
  std::string fds, line;
  while (std::getline(lines, line)) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::size_t name = line.rfind(' ', arrow - 1) + 1;
    fds += line.substr(name, arrow - name) + (line.find("/dev/null", arrow) != std::string::npos ? "=null " : " ");
  }
  EXPECT_EQ(fds, "0=null 1 2=null 3 ") << get(path("fds"));
}

// The dialog is kept above the window the user was in: the active window
// the probe read, else the terminal's WINDOWID; only on X, and only an id.
TEST_F(NoticeTest, DialogIsAttachedToTheActiveWindow) {
  stub("zenity", 1);  // a failure, so that kdialog shows its arguments too
  stub("kdialog", 0);
  FakeDisplay active, plain;
  const int with = claim_display_number(active, 1500);
  ASSERT_GE(with, 0);
  active.serve(path("active.log"), {x_setup(), x_atom(0x155), x_window(0x1234567)});
  const int without = claim_display_number(plain, with + 1);
  ASSERT_GE(without, 0);
  plain.serve(path("plain.log"), {x_setup(), x_atom(0)});
  const std::string a = ":" + std::to_string(with), p = ":" + std::to_string(without);
  struct Case {
    std::optional<std::string> display, windowid;
    const char* parent;  // "" for none
  } const cases[] = {
      {a, std::nullopt, "19088743"},
      {a, std::string("777"), "19088743"},
      {p, std::string("777"), "777"},
      {p, std::nullopt, ""},
      {p, std::string(""), ""},
      {p, std::string("0x309"), ""},
      {p, std::string("12a"), ""},
      {p, std::string("0"), ""},
      {p, std::string("99999999999"), ""},
      {std::nullopt, std::string("777"), ""},  // Wayland only
  };
  for (const Case& c : cases) {
    DesktopEnv env = desktop();
    env.display = c.display;
    env.windowid = c.windowid;
    notice_in_child(dir_, env, "t");
    const std::string parent = c.parent;
    const std::string what = env.display.value_or("(unset)") + " WINDOWID=" + c.windowid.value_or("(unset)");
    EXPECT_EQ(args("zenity"), "--error|--no-markup|" + (parent.empty() ? "" : "--modal|--attach=" + parent + "|") +
                                  "--title=Prefacer!|--text=t|")
        << what;
    EXPECT_EQ(args("kdialog"), (parent.empty() ? "" : "--attach|" + parent + "|") + "--title|Prefacer!|--error|t|")
        << what;
  }
}

// The dialog gets valid UTF-8 under a UTF-8 locale; stderr keeps the bytes.
TEST_F(NoticeTest, DialogTextIsValidUtf8UnderAUtf8Locale) {
  stub("zenity", 0);
  DesktopEnv latin1 = desktop();
  EXPECT_EQ(notice_in_child(dir_, latin1, "File: /tmp/nonexist\xe9.src"),
            "Prefacer!: File: /tmp/nonexist\xe9.src\n");
  EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=File: /tmp/nonexist\xef\xbf\xbd.src|");
  EXPECT_EQ(locale("zenity"), "C.UTF-8");
  struct Case {
    std::optional<std::string> lc_all, lang;
    const char* seen;  // LC_ALL as the dialog program sees it
  } const cases[] = {
      {"C", std::nullopt, "C.UTF-8"},
      {std::nullopt, std::nullopt, "C.UTF-8"},
      {"POSIX", "en_US.UTF-8", "C.UTF-8"},
      {std::nullopt, "de_DE.ISO-8859-1", "C.UTF-8"},
      {std::nullopt, "en_US.utf8", "unset"},
      {"", "de_DE.UTF-8", ""},  // an empty LC_ALL leaves the user's LANG in charge
      {"", "C", "C.UTF-8"},
      {"fr_FR.UTF-8", std::nullopt, "fr_FR.UTF-8"},
  };
  for (const Case& c : cases) {
    DesktopEnv env = desktop();
    env.lc_all = c.lc_all;
    env.lang = c.lang;
    notice_in_child(dir_, env, "File: caf\xc3\xa9.src");
    EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=File: caf\xc3\xa9.src|");
    EXPECT_EQ(locale("zenity"), c.seen) << c.lc_all.value_or("(unset)") << " " << c.lang.value_or("(unset)");
  }
}

// A standard error whose reader is gone neither ends the run nor keeps the
// dialog from showing.
TEST_F(NoticeTest, BrokenStandardErrorDoesNotEndTheRun) {
  stub("zenity", 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) _exit(3);
    close(pipe_fds[0]);
    dup2(pipe_fds[1], 2);
    setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    unsetenv("DISPLAY");
    setenv("PATH", bin_.c_str(), 1);
    PosixPlatform platform(0, nullptr);
    platform.start_up();
    platform.notice("Prefacer!", "t");
    _exit(0);
  }
  int status = 0;
  ASSERT_TRUE(wait_bounded(child, "the notice on a broken standard error", &status));
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=t|");
}

}  // namespace
}  // namespace prefacer
