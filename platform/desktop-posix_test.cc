#include "platform/desktop-posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
// sockets given, logs the first bytes of each connection to `log`, and
// answers with `reply` (none: it never writes).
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

  void serve(const std::string& log, std::optional<std::string> reply) {
    server_ = fork();
    if (server_ != 0) return;
    std::vector<pollfd> waits;
    for (const int fd : listeners_) waits.push_back({fd, POLLIN, 0});
    std::vector<int> kept;
    while (poll(waits.data(), waits.size(), -1) >= 0) {
      for (const pollfd& wait : waits) {
        if (!(wait.revents & POLLIN)) continue;
        const int client = accept(wait.fd, nullptr, nullptr);
        if (client < 0) continue;
        char hello[64];
        const ssize_t got = read(client, hello, sizeof hello);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (got > 0 && out >= 0 && write(out, hello, static_cast<std::size_t>(got)) < 0) _exit(1);
        close(out);
        // A client that has already gone (it had an answer elsewhere) is no fault.
        if (reply) send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
        kept.push_back(client);  // open and silent, as a hung server is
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
};

void apply(const DesktopEnv& env) {
  const std::pair<const char*, const std::optional<std::string>*> vars[] = {
      {"DISPLAY", &env.display},
      {"WAYLAND_DISPLAY", &env.wayland},
      {"XDG_RUNTIME_DIR", &env.runtime},
      {"PATH", &env.path},
      {"LC_ALL", &env.lc_all},
      {"LANG", &env.lang},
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

// probe_desktop() under `env`, in a child so that this process keeps its own.
Desktop probe_in_child(const DesktopEnv& env) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    apply(env);
    const Desktop desktop = probe_desktop();
    const char answer[2] = {desktop.wayland ? 'w' : '-', desktop.x ? 'x' : '-'};
    _exit(write(fds[1], answer, 2) == 2 ? 0 : 1);
  }
  close(fds[1]);
  char answer[2] = {'?', '?'};
  const bool got = read(fds[0], answer, 2) == 2;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  Desktop desktop;
  desktop.wayland = got && answer[0] == 'w';
  desktop.x = got && answer[1] == 'x';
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
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    apply(env);
    if (before) before();
    PosixPlatform platform(0, nullptr);
    platform.start_up();
    for (int i = 0; i < count; ++i) platform.notice("Prefacer!", text);
    _exit(0);
  }
  int status;
  waitpid(child, &status, 0);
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
  EXPECT_EQ(args("xmessage"), "-title|Prefacer!|-buttons|OK:0|-center|t\nu\xef\xbf\xbd|");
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
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    for (const int s : {SIGINT, SIGQUIT, SIGUSR2, SIGTERM}) signal(s, SIG_IGN);
  });
  EXPECT_EQ(get(path("signals")), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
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
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=t|");
}

}  // namespace
}  // namespace prefacer
