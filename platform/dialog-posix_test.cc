#include "platform/dialog-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform-posix.h"
#include "tests/fake_desktop-posix.h"
#include "tests/scratch_dir.h"
#include "tests/tree_file.h"

namespace prefacer {
namespace {

// The chain's programs are named, in its order, with each one's arguments
// and the statuses that end it, wherever the tree describes them; a new
// program or argument fails here, naming the place, until that place says so.
TEST(DialogChainTest, EachPlaceThatDescribesTheChainFollowsIt) {
  const std::string text = "@TEXT@";
  const std::vector<DialogProgram> chain = dialog_chain(Desktop{}, "Prefacer!", text);
  ASSERT_FALSE(chain.empty());
  // The Debian package that brings a program, where it is not the name.
  const auto package = [](const std::string& name) { return name == "xmessage" ? std::string("x11-utils") : name; };
  std::string then, comma, bars, apt, roff_list;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string& name = chain[i].name;
    then += (i == 0 ? "" : ", then ") + name;
    comma += std::string(i == 0 ? "" : i + 1 == chain.size() ? " and "
                                                             : ", ") +
             name;
    bars += (i == 0 ? "" : " | ") + package(name);
    // ".BR zenity , .B kdialog and .B xmessage"
    roff_list += (i + 2 < chain.size() ? ".BR " + name + " , " : ".B " + name) + (i + 2 == chain.size() ? " and " : "");
    // "`apt-get install zenity` (or `kdialog`, or `x11-utils` for xmessage)"
    const std::string named = "`" + package(name) + "`" + (package(name) != name ? " for " + name : "");
    apt += i == 0 ? "`apt-get install " + package(name) + "`" : (i == 1 ? " (or " : ", or ") + named;
  }
  if (chain.size() > 1) apt += ")";
  const std::pair<const char*, std::string> phrases[] = {
      {"README.md", "a fixed order, " + then + ","},
      {"README.md", apt},
      {"HACKING.md", then},
      {"debian/control", "Suggests: " + bars + "\n"},
      {"debian/control", "the first of " + comma + " that is installed"},
      {"doc/prefacer.1", roff_list + " are looked for, in this order"},
  };
  for (const auto& [file, phrase] : phrases) {
    const std::string flat_phrase = phrase.back() == '\n' ? phrase.substr(0, phrase.size() - 1) + " " : phrase;
    EXPECT_NE(tree_file(file, true).find(flat_phrase), std::string::npos) << file << " does not say \"" << phrase << "\"";
  }
  // The man page's DIALOGS entries, one for each program in the chain's
  // order, and the stand-in's argument list in tests/dialog/run.
  const std::string man = tree_file("doc/prefacer.1", true), suite = tree_file("tests/dialog/run", true);
  std::size_t after = 0;
  for (const DialogProgram& program : chain) {
    std::string roff = program.name, shell;
    for (const std::string& arg : program.args) {
      std::string escaped;
      for (const char c : arg) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      if (arg.find(' ') != std::string::npos) escaped = "\\(aq" + escaped + "\\(aq";
      roff += " " + escaped;
      const std::size_t at = arg.find(text);
      shell += shell.empty() ? "" : " ";
      if (at != std::string::npos) {
        shell += "\"" + arg.substr(0, at) + "$3\"";
      } else if (arg.find_first_of(" *") != std::string::npos) {
        shell += "'" + arg + "'";
      } else {
        shell += arg;
      }
    }
    const std::string line = ".BI \"" + roff.substr(0, roff.size() - text.size()) + "\" text ";
    const std::size_t at = man.find(line, after);
    EXPECT_NE(at, std::string::npos) << "doc/prefacer.1 has no \"" << line << "\" after the one for the program before "
                                     << program.name;
    if (at != std::string::npos) {
      after = at + line.size();
      const std::string entry = man.substr(after, man.find(".TP", after) - after);
      std::string statuses = "status " + std::to_string(program.shown[0]);
      for (std::size_t i = 1; i < program.shown.size(); ++i) {
        EXPECT_NE(entry.find("or " + std::to_string(program.shown[i])), std::string::npos)
            << "doc/prefacer.1 does not say that " << program.name << "'s status " << program.shown[i] << " ends the chain";
      }
      EXPECT_NE(entry.find(statuses), std::string::npos)
          << "doc/prefacer.1 does not say that " << program.name << "'s " << statuses << " ends the chain";
    }
    const std::string call = program.name + ") args=(" + shell + ") ;;";
    EXPECT_NE(suite.find(call), std::string::npos) << "tests/dialog/run, call_line: no \"" << call << "\"";
  }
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
class FindOnPathTest : public ScratchDirTest {};

TEST_F(FindOnPathTest, SearchesAbsoluteEntriesOnly) {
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
// gives it `count` times, after start_up, its probe waiting `wait_ms`;
// `before` runs first in the child. Gives its stderr.
std::string notice_in_child(const std::string& dir, const DesktopEnv& env, std::string_view text,
                            int count = 1, void (*before)() = nullptr,
                            long long wait_ms = kUntilEachEnds) {
  const std::string err = dir + "/stderr";
  if (hung_here()) return "(not run: an earlier notice hung)";
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    apply(env);
    if (before) before();
    PosixPlatform platform(0, nullptr, wait_ms);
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
  // with `status`; a `slow` one first sleeps a tenth of a second, so that a
  // notice that did not wait for it finds no log.
  void stub(const std::string& name, int status, bool slow = false) {
    const std::string script = bin_ + "/" + name;
    put(script, std::string("#!/bin/sh\n") + (slow ? "/bin/sleep 0.1\n" : "") + "for a in \"$@\"; do printf '%s|' \"$a\"; done > " + dir_ + "/" +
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
    // A silent server is never seen, however long the wait.
    EXPECT_EQ(notice_in_child(dir_, env, "x", 1, nullptr, 25), "Prefacer!: x\n") << display << " " << wayland;
    EXPECT_EQ(args("zenity"), "<none>") << display << " " << wayland;
  }
}

// The dialog program gets title and text as arguments of their own, never
// through a shell, and the notice waits for it.
TEST_F(NoticeTest, ErrorDialogGetsTitleAndTextAsArguments) {
  for (const char* name : {"zenity", "kdialog", "xmessage"}) stub(name, 0, true);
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
    DesktopEnv env = desktop();
    env.display = c.display;
    env.wayland = c.wayland;
    setenv("ZENITY_ESC", "1", 1);  // the caller's own is replaced
    // A wait that grows while the live X display was missed, as a loaded
    // machine may make it; the silent one is never seen.
    for (long long wait_ms = 25; wait_ms <= 6400; wait_ms *= 4) {
      unlink(path("zenity.env").c_str());
      notice_in_child(dir_, env, "t", 1, nullptr, wait_ms);
      if (get(path("zenity.env")) == c.env) break;
    }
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
    PosixPlatform platform(0, nullptr, kUntilEachEnds);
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
