#include "platform/display_probe-posix.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake_desktop-posix.h"
#include "tests/scratch_dir.h"

namespace prefacer {
namespace {

// probe_desktop(wait_ms) under `env`, in a child so that this process keeps
// its own.
Desktop probe_in_child(const DesktopEnv& env, long long wait_ms) {
  int fds[2];
  if (hung_here() || pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    apply(env);
    const Desktop desktop = probe_desktop(wait_ms);
    const std::string answer = std::string(desktop.wayland ? "w" : "-") + (desktop.x ? "x" : "-") + " " +
                               std::to_string(desktop.active_window);
    _exit(write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(fds[1]);
  Desktop desktop;
  if (wait_bounded(child, "the probe under DISPLAY=" + env.display.value_or("(unset)") +
                              " WAYLAND_DISPLAY=" + env.wayland.value_or("(unset)") +
                              " waiting " + std::to_string(wait_ms) + " ms")) {
    char answer[64] = {};
    const bool got = read(fds[0], answer, sizeof answer - 1) > 3;
    desktop.wayland = got && answer[0] == 'w';
    desktop.x = got && answer[1] == 'x';
    if (got) desktop.active_window = static_cast<std::uint32_t>(std::strtoul(answer + 3, nullptr, 10));
  }
  close(fds[0]);
  return desktop;
}

std::string seen(const Desktop& d) { return std::string(d.wayland ? "w" : "-") + (d.x ? "x" : "-"); }

// What the probe under `env` sees, with a wait that grows while it only
// misses some of what `want` names: a silent server is never seen whatever
// the wait, and a live stand-in on a loaded machine may need more than the
// first 25 ms. A display seen that should not be is never retried.
std::string probe_seen(const DesktopEnv& env, const std::string& want) {
  std::string got;
  for (long long wait_ms = 25; wait_ms <= 6400; wait_ms *= 4) {
    got = seen(probe_in_child(env, wait_ms));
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
  EXPECT_EQ(seen(probe_in_child(no_runtime, kUntilEachEnds)), "--");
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
// forwarding with nothing behind it) is a failed attempt at once: with no
// deadline, the probe ends only because the hang-up ended the attempt.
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
    EXPECT_EQ(seen(probe_in_child(env, kUntilEachEnds)), c.want)
        << c.replies.size() << " replies and an end of file (wayland " << c.wayland << ")";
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
    const Desktop desktop = probe_in_child(env, kUntilEachEnds);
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

}  // namespace
}  // namespace prefacer
