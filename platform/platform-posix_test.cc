#include "platform/platform-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/scratch_dir.h"

namespace prefacer {
namespace {

class PosixPlatformTest : public ScratchDirTest {
 protected:
  PosixPlatform platform_{0, nullptr};
};

TEST_F(PosixPlatformTest, RawCommandLineQuotesTheProgramOnly) {
  char program[] = "/usr/bin/prefacer", my[] = "/tmp/my", file[] = "file.src",
       whole[] = "/tmp/my file.src";
  char* two[] = {program, my, file, nullptr};
  char* one[] = {program, whole, nullptr};
  EXPECT_EQ(PosixPlatform(3, two).raw_command_line(), "\"/usr/bin/prefacer\" /tmp/my file.src");
  EXPECT_EQ(PosixPlatform(2, one).raw_command_line(), "\"/usr/bin/prefacer\" /tmp/my file.src");
  EXPECT_EQ(PosixPlatform(1, one).raw_command_line(), "\"/usr/bin/prefacer\"");
}

TEST_F(PosixPlatformTest, OpenForReadingRefusesMissingFilesAndDirectories) {
  EXPECT_FALSE(platform_.open_for_reading(path("missing")));
  EXPECT_FALSE(platform_.open_for_reading(dir_));
  EXPECT_FALSE(platform_.open_for_reading(""));
  EXPECT_FALSE(platform_.open_for_reading(std::string(5000, 'a')));
  put(path("f"), "abc");
  std::optional<FileHandle> file = platform_.open_for_reading(path("f"));
  ASSERT_TRUE(file);
  char buffer[8];
  EXPECT_EQ(platform_.read(*file, buffer, sizeof buffer), 3);
  EXPECT_EQ(platform_.read(*file, buffer, sizeof buffer), 0);
  EXPECT_EQ(platform_.size(*file), std::optional<std::uint64_t>(3));
  EXPECT_EQ(platform_.write(*file, "x", 1), -1) << "opened read only";
  EXPECT_TRUE(platform_.close(*file));
}

TEST_F(PosixPlatformTest, OpenForRewritingKeepsTheBytesAndStartsAtTheFirst) {
  put(path("f"), "abcdef");
  std::optional<FileHandle> file = platform_.open_for_rewriting(path("f"));
  ASSERT_TRUE(file);
  EXPECT_EQ(platform_.write(*file, "XY", 2), 2);
  EXPECT_TRUE(platform_.close(*file));
  EXPECT_EQ(get(path("f")), "XYcdef");
  EXPECT_FALSE(platform_.open_for_rewriting(dir_));
}

TEST_F(PosixPlatformTest, OpenForRewritingCreatesWithTheUmask) {
  const mode_t old = umask(022);
  std::optional<FileHandle> file = platform_.open_for_rewriting(path("new"));
  umask(old);
  ASSERT_TRUE(file);
  platform_.close(*file);
  struct stat info;
  ASSERT_EQ(stat(path("new").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(PosixPlatformTest, ReserveAllocatesRealBlocks) {
  put(path("f"), "abc");
  std::optional<FileHandle> file = platform_.open_for_rewriting(path("f"));
  ASSERT_TRUE(file);
  ASSERT_TRUE(platform_.reserve(*file, 1 << 20));
  struct stat info;
  ASSERT_EQ(fstat(static_cast<int>(*file), &info), 0);
  EXPECT_EQ(info.st_size, 1 << 20);
  EXPECT_GE(info.st_blocks * 512, 1 << 20) << "a sparse hole";
  EXPECT_TRUE(platform_.set_end(*file, 2));
  EXPECT_TRUE(platform_.close(*file));
  EXPECT_EQ(get(path("f")), "ab");
}

TEST_F(PosixPlatformTest, FailedReserveKeepsTheLength) {
  put(path("f"), std::string(1000, 'a'));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform_.start_up();  // a write past the limit must fail, not kill
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::optional<FileHandle> file = platform_.open_for_rewriting(path("f"));
    const bool refused = file && !platform_.reserve(*file, 100000) &&
                         platform_.size(*file) == std::optional<std::uint64_t>(1000);
    const bool write_fails = file && platform_.set_position(*file, 4000, Origin::kStart) &&
                             platform_.write(*file, std::string(200, 'b').data(), 200) < 200;
    _exit(refused && write_fails ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The write came short at the limit, after the length had been kept.
  const std::string after = get(path("f"));
  EXPECT_EQ(after.size(), 4096u);
  EXPECT_EQ(after.substr(0, 1000), std::string(1000, 'a'));
}

TEST_F(PosixPlatformTest, BadHandlesFail) {
  char byte;
  EXPECT_EQ(platform_.read(-1, &byte, 1), -1);
  EXPECT_EQ(platform_.write(-1, "x", 1), -1);
  EXPECT_FALSE(platform_.set_position(-1, 0, Origin::kStart));
  EXPECT_FALSE(platform_.reserve(-1, 10));
  EXPECT_FALSE(platform_.set_end(-1, 10));
  EXPECT_FALSE(platform_.size(-1));
  EXPECT_FALSE(platform_.close(-1));
}

// Runs `notice` in a child with the given environment; gives its stderr.
std::string notice_in_child(const std::string& dir, const char* display, const std::string& path,
                            std::string_view text) {
  const std::string err = dir + "/stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    unsetenv("WAYLAND_DISPLAY");
    if (display) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    setenv("PATH", path.c_str(), 1);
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

TEST_F(PosixPlatformTest, NoticeGoesToStandardError) {
  EXPECT_EQ(notice_in_child(dir_, nullptr, "/nonexistent", "An error.\r\nFile: a b"),
            "Prefacer!: An error.\r\nFile: a b\n");
  // A display with no dialog program: the line stands alone.
  EXPECT_EQ(notice_in_child(dir_, ":99", "/nonexistent", "x"), "Prefacer!: x\n");
}

// The dialog program gets title and text as arguments of their own, never
// through a shell, and the notice waits for it.
TEST_F(PosixPlatformTest, NoticeStartsTheFirstDialogProgramDirectly) {
  const std::string bin = path("bin");
  mkdir(bin.c_str(), 0755);
  for (const char* name : {"zenity", "kdialog", "xmessage"}) {
    const std::string script = bin + "/" + name;
    put(script, std::string("#!/bin/sh\nsleep 0.2\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > ") +
                    dir_ + "/" + name + ".args\n");
    chmod(script.c_str(), 0755);
  }
  const std::string text = "An error.\r\nFile: $(touch " + dir_ + "/owned) ; \"q\" 'x'";
  notice_in_child(dir_, ":99", bin, text);
  EXPECT_EQ(get(path("zenity.args")), "--info|--no-markup|--title=Prefacer!|--text=" + text + "|");
  EXPECT_FALSE(std::ifstream(path("owned")).good()) << "the text went through a shell";
  EXPECT_FALSE(std::ifstream(path("kdialog.args")).good());
  unlink((bin + "/zenity").c_str());
  notice_in_child(dir_, ":99", bin, "t");
  EXPECT_EQ(get(path("kdialog.args")), "--title|Prefacer!|--msgbox|t|");
  unlink((bin + "/kdialog").c_str());
  notice_in_child(dir_, ":99", bin, "t");
  EXPECT_EQ(get(path("xmessage.args")), "-title|Prefacer!|-buttons|OK|-center|t|");
}

}  // namespace
}  // namespace prefacer
