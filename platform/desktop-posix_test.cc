#include "platform/desktop-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/platform-posix.h"
#include "tests/scratch_dir.h"

namespace prefacer {
namespace {

// The environment a notice runs in: the display variables, PATH and the
// locale variables; an empty value unsets the variable.
struct NoticeEnv {
  std::string display;
  std::string wayland;
  std::string path = "/nonexistent";
  std::string lc_all;
  std::string lang;
};

// Runs `notice` in a child with `env`; gives its stderr.
std::string notice_in_child(const std::string& dir, const NoticeEnv& env, std::string_view text) {
  const std::string err = dir + "/stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    const std::pair<const char*, const std::string*> vars[] = {
        {"DISPLAY", &env.display},
        {"WAYLAND_DISPLAY", &env.wayland},
        {"PATH", &env.path},
        {"LC_ALL", &env.lc_all},
        {"LANG", &env.lang},
    };
    for (const auto& [name, value] : vars) {
      if (value->empty()) {
        unsetenv(name);
      } else {
        setenv(name, value->c_str(), 1);
      }
    }
    unsetenv("LC_CTYPE");
    PosixPlatform(0, nullptr).notice("Prefacer!", text);
    _exit(0);
  }
  int status;
  waitpid(child, &status, 0);
  std::ifstream in(err, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A display that answers: a listening socket that WAYLAND_DISPLAY names.
class NoticeTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    socket_ = path("display");
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 8), 0);
    bin_ = path("bin");
    mkdir(bin_.c_str(), 0755);
  }
  void TearDown() override {
    close(listener_);
    ScratchDirTest::TearDown();
  }
  // A stub dialog program that logs its arguments and LC_ALL, then exits
  // with `status`.
  void stub(const std::string& name, int status) {
    const std::string script = bin_ + "/" + name;
    put(script, "#!/bin/sh\n/bin/sleep 0.1\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > " + dir_ +
                    "/" + name + ".args\nprintf '%s' \"${LC_ALL-unset}\" > " + dir_ + "/" + name +
                    ".locale\nexit " + std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
  }
  std::string args(const std::string& name) { return get(path(name + ".args")); }
  NoticeEnv desktop() {
    NoticeEnv env;
    env.wayland = socket_;
    env.path = bin_;
    env.lc_all = "C.UTF-8";
    return env;
  }

  std::string socket_, bin_;
  int listener_ = -1;
};

TEST_F(NoticeTest, NoticeGoesToStandardErrorAlone) {
  stub("zenity", 0);
  NoticeEnv none;
  none.path = bin_;
  EXPECT_EQ(notice_in_child(dir_, none, "An error.\r\nFile: a b"), "Prefacer!: An error.\r\nFile: a b\n");
  // A display with no dialog program: the line stands alone.
  NoticeEnv no_program = desktop();
  no_program.path = "/nonexistent";
  EXPECT_EQ(notice_in_child(dir_, no_program, "x"), "Prefacer!: x\n");
  EXPECT_EQ(args("zenity"), "<none>");
}

// Displays that are named but do not answer: no dialog program is started.
TEST_F(NoticeTest, NoDialogForADisplayThatDoesNotAnswer) {
  stub("zenity", 0);
  const std::string missing = path("no-socket");
  for (const auto& [display, wayland] : std::vector<std::pair<std::string, std::string>>{
           {":8917", ""},
           {"unix:8917.0", ""},
           {"", missing},
           {"", "gone-display"},
           {"no-colon", ""},
           {":x", ""},
           {"127.0.0.1:99999", ""},
           {":8917", missing},
       }) {
    NoticeEnv env = desktop();
    env.display = display;
    env.wayland = wayland;
    EXPECT_EQ(notice_in_child(dir_, env, "x"), "Prefacer!: x\n") << display << " " << wayland;
    EXPECT_EQ(args("zenity"), "<none>") << display << " " << wayland;
  }
}

// A display on a host given by name is not looked up: it is taken as there.
TEST_F(NoticeTest, DisplayOnANamedHostIsTried) {
  stub("zenity", 0);
  NoticeEnv env = desktop();
  env.wayland = "";
  env.display = "build-host.invalid:0";
  notice_in_child(dir_, env, "t");
  EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=t|");
}

// The dialog program gets title and text as arguments of their own, never
// through a shell, and the notice waits for it.
TEST_F(NoticeTest, ErrorDialogGetsTitleAndTextAsArguments) {
  for (const char* name : {"zenity", "kdialog", "xmessage"}) stub(name, 0);
  const std::string text = "An error.\r\nFile: $(touch " + dir_ + "/owned) ; \"q\" 'x'";
  notice_in_child(dir_, desktop(), text);
  EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=" + text + "|");
  EXPECT_FALSE(std::ifstream(path("owned")).good()) << "the text went through a shell";
  EXPECT_EQ(args("kdialog"), "<none>");
  unlink((bin_ + "/zenity").c_str());
  notice_in_child(dir_, desktop(), "t");
  EXPECT_EQ(args("kdialog"), "--title|Prefacer!|--error|t|");
  unlink((bin_ + "/kdialog").c_str());
  notice_in_child(dir_, desktop(), "t");
  EXPECT_EQ(args("xmessage"), "-title|Prefacer!|-buttons|OK:0|-center|t|");
}

// A status for the user's OK or close ends the chain; any other hands the
// notice to the next program.
TEST_F(NoticeTest, AFailedDialogProgramHandsOnToTheNext) {
  struct Case {
    int zenity, kdialog;
    const char* called;  // z, k, x: the programs that ran
  } const cases[] = {
      {0, 0, "z"},
      {1, 0, "z"},
      {255, 0, "zk"},
      {5, 1, "zk"},
      {255, 254, "zkx"},
      {127, 2, "zkx"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"zenity", "kdialog", "xmessage"}) unlink(path(std::string(name) + ".args").c_str());
    stub("zenity", c.zenity);
    stub("kdialog", c.kdialog);
    stub("xmessage", 1);
    EXPECT_EQ(notice_in_child(dir_, desktop(), "t"), "Prefacer!: t\n");
    std::string called;
    if (args("zenity") != "<none>") called += 'z';
    if (args("kdialog") != "<none>") called += 'k';
    if (args("xmessage") != "<none>") called += 'x';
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

// The dialog gets valid UTF-8 under a UTF-8 locale; stderr keeps the bytes.
TEST_F(NoticeTest, DialogTextIsValidUtf8UnderAUtf8Locale) {
  stub("zenity", 0);
  NoticeEnv latin1 = desktop();
  EXPECT_EQ(notice_in_child(dir_, latin1, "File: /tmp/nonexist\xe9.src"),
            "Prefacer!: File: /tmp/nonexist\xe9.src\n");
  EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=File: /tmp/nonexist\xef\xbf\xbd.src|");
  EXPECT_EQ(get(path("zenity.locale")), "C.UTF-8");
  struct Case {
    const char* lc_all;
    const char* lang;
    const char* seen;  // LC_ALL as the dialog program sees it
  } const cases[] = {
      {"C", "", "C.UTF-8"},
      {"", "", "C.UTF-8"},
      {"POSIX", "en_US.UTF-8", "C.UTF-8"},
      {"", "de_DE.ISO-8859-1", "C.UTF-8"},
      {"", "en_US.utf8", "unset"},
      {"fr_FR.UTF-8", "", "fr_FR.UTF-8"},
  };
  for (const Case& c : cases) {
    NoticeEnv env = desktop();
    env.lc_all = c.lc_all;
    env.lang = c.lang;
    notice_in_child(dir_, env, "File: caf\xc3\xa9.src");
    EXPECT_EQ(args("zenity"), "--error|--no-markup|--title=Prefacer!|--text=File: caf\xc3\xa9.src|");
    EXPECT_EQ(get(path("zenity.locale")), c.seen) << c.lc_all << " " << c.lang;
  }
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
