#include "platform/platform-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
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
  // Quotes in the program's own path would move where the source path starts.
  char quoted[] = "/tmp/q\"d/prefacer";
  char* three[] = {quoted, file, nullptr};
  EXPECT_EQ(PosixPlatform(2, three).raw_command_line(), "\"/tmp/qd/prefacer\" file.src");
  EXPECT_EQ(PosixPlatform(1, three).raw_command_line(), "\"/tmp/qd/prefacer\"");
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

// Only a regular file is a source; the open never waits for a writer.
TEST_F(PosixPlatformTest, OpenForReadingRefusesWhatIsNoRegularFile) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path("socket").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  for (const std::string& special : {path("fifo"), path("socket"), std::string("/dev/null"),
                                     std::string("/dev/zero")}) {
    EXPECT_FALSE(platform_.open_for_reading(special)) << special;
    EXPECT_FALSE(platform_.open_for_rewriting(special)) << special;
  }
  close(listener);
  // A symbolic link to a regular file is that file, and reads block again.
  put(path("f"), "abc");
  ASSERT_EQ(symlink(path("f").c_str(), path("link").c_str()), 0);
  std::optional<FileHandle> file = platform_.open_for_reading(path("link"));
  ASSERT_TRUE(file);
  EXPECT_EQ(fcntl(static_cast<int>(*file), F_GETFL) & O_NONBLOCK, 0);
  char buffer[8];
  EXPECT_EQ(platform_.read(*file, buffer, sizeof buffer), 3);
  EXPECT_TRUE(platform_.close(*file));
}

// Readers share a file; a rewrite has it alone; nobody waits.
TEST_F(PosixPlatformTest, OpensTakeLocksWithoutWaiting) {
  put(path("f"), "abc");
  std::optional<FileHandle> reader = platform_.open_for_reading(path("f"));
  ASSERT_TRUE(reader);
  std::optional<FileHandle> second = platform_.open_for_reading(path("f"));
  EXPECT_TRUE(second) << "readers share the file";
  EXPECT_FALSE(platform_.open_for_rewriting(path("f"))) << "a reader holds the file";
  EXPECT_TRUE(platform_.close(*reader));
  if (second) {
    EXPECT_TRUE(platform_.close(*second));
  }
  std::optional<FileHandle> writer = platform_.open_for_rewriting(path("f"));
  ASSERT_TRUE(writer) << "the readers are gone";
  EXPECT_EQ(fcntl(static_cast<int>(*writer), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_FALSE(platform_.open_for_reading(path("f"))) << "a rewrite holds the file";
  EXPECT_FALSE(platform_.open_for_rewriting(path("f"))) << "a rewrite holds the file";
  EXPECT_TRUE(platform_.close(*writer));
  EXPECT_EQ(get(path("f")), "abc");
  // A lock another process holds counts the same.
  const int held = open(path("f").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_FALSE(platform_.open_for_reading(path("f")));
  close(held);
  reader = platform_.open_for_reading(path("f"));
  EXPECT_TRUE(reader);
  if (reader) {
    platform_.close(*reader);
  }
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

// The state is the file's own, whichever handle asks: device, inode, size
// and change time as stat gives them.
TEST_F(PosixPlatformTest, FileStateIsTheFilesOwnUnderEveryHandle) {
  const auto state_now = [this](bool rewriting) {
    const std::optional<FileHandle> file =
        rewriting ? platform_.open_for_rewriting(path("f")) : platform_.open_for_reading(path("f"));
    EXPECT_TRUE(file);
    if (!file) return std::optional<FileState>();
    const std::optional<FileState> state = platform_.file_state(*file);
    platform_.close(*file);
    return state;
  };
  put(path("f"), "abcdef");
  const std::optional<FileState> read = state_now(false);
  ASSERT_TRUE(read);
  struct stat info;
  ASSERT_EQ(stat(path("f").c_str(), &info), 0);
  EXPECT_EQ(read->volume, static_cast<std::uint64_t>(info.st_dev));
  EXPECT_EQ(read->index, static_cast<std::uint64_t>(info.st_ino));
  EXPECT_EQ(read->size, 6u);
  EXPECT_EQ(read->changed_seconds, info.st_ctim.tv_sec);
  EXPECT_EQ(read->changed_fraction, info.st_ctim.tv_nsec);
  EXPECT_EQ(state_now(true), read) << "opening for rewriting changes nothing";

  put(path("f"), "abcdefg");
  EXPECT_NE(state_now(true), read) << "saved in place, longer";
  const std::optional<FileState> longer = state_now(false);
  put(path("g"), "abcdefg");
  ASSERT_EQ(rename(path("g").c_str(), path("f").c_str()), 0);
  const std::optional<FileState> renamed = state_now(true);
  ASSERT_TRUE(longer && renamed);
  EXPECT_NE(renamed->index, longer->index) << "another file put in its place";
  EXPECT_FALSE(platform_.file_state(-1));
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

}  // namespace
}  // namespace prefacer
