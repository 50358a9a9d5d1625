/*
 * Runs PosixPlatform against real files, FIFOs, locks, leases, signals and resource limits, and
 * checks both what its calls return and what they leave on disk. A test opens a file through the
 * platform, acts on the handle and closes it, so that the bytes can then be read back by path.
 * Work that could end or permanently alter the test process, such as taking a signal's default
 * action or lowering a file size limit, is done in a forked child that reports by exit status or
 * pipe. Locks and descriptors outlive a single call, so handles have to be closed in the order the
 * tests show.
 */
#include "platform/platform-posix.h"

#include <dirent.h>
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

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/scratch_dir.h"

namespace prefacer {
namespace {

// Googletest builds a new fixture for each test, so platform_ starts with its whole lease budget
// and with no mask saved by an earlier test.
class PosixPlatformTest : public ScratchDirTest {
 protected:
  // A null argv is allowed with a count of 0: raw_command_line looks at argv_[0] only after
  // checking the count, and the file calls do not use it.
  PosixPlatform platform_{0, nullptr};
};

// Arguments are joined with one space and not quoted, so "/tmp/my" plus "file.src" and the single
// "/tmp/my file.src" give the same line. The caller cannot tell the two apart.
TEST_F(PosixPlatformTest, RawCommandLineQuotesTheProgramOnly) {
  char program[] = "/usr/bin/prefacer", my[] = "/tmp/my", file[] = "file.src",
       whole[] = "/tmp/my file.src";
  char* two[] = {program, my, file, nullptr};
  char* one[] = {program, whole, nullptr};
  EXPECT_EQ(PosixPlatform(3, two).raw_command_line(), "\"/usr/bin/prefacer\" /tmp/my file.src");
  EXPECT_EQ(PosixPlatform(2, one).raw_command_line(), "\"/usr/bin/prefacer\" /tmp/my file.src");
  // The count decides where the line ends: with argc 1 the second entry of the array is left out,
  // and no space follows the closing quote.
  EXPECT_EQ(PosixPlatform(1, one).raw_command_line(), "\"/usr/bin/prefacer\"");
  // Quotes in the program's own path would move where the source path starts.
  char quoted[] = "/tmp/q\"d/prefacer";
  char* three[] = {quoted, file, nullptr};
  EXPECT_EQ(PosixPlatform(2, three).raw_command_line(), "\"/tmp/qd/prefacer\" file.src");
  EXPECT_EQ(PosixPlatform(1, three).raw_command_line(), "\"/tmp/qd/prefacer\"");
}

TEST_F(PosixPlatformTest, OpenForReadingRefusesMissingFilesAndDirectories) {
  EXPECT_FALSE(platform_.open_for_reading(path("missing")));
  // A directory can be opened with O_RDONLY; it is the S_ISREG check after the open that turns it
  // away.
  EXPECT_FALSE(platform_.open_for_reading(dir_));
  EXPECT_FALSE(platform_.open_for_reading(""));
  // A name of 5000 characters is past the system's limits, so open itself fails.
  EXPECT_FALSE(platform_.open_for_reading(std::string(5000, 'a')));
  put(path("f"), "abc");
  std::optional<FileHandle> file = platform_.open_for_reading(path("f"));
  ASSERT_TRUE(file);
  char buffer[8];
  EXPECT_EQ(platform_.read(*file, buffer, sizeof buffer), 3);
  // At the end of the file read gives 0, which keeps it distinct from the -1 of a failure.
  EXPECT_EQ(platform_.read(*file, buffer, sizeof buffer), 0);
  EXPECT_EQ(platform_.size(*file), std::optional<std::uint64_t>(3));
  EXPECT_EQ(platform_.write(*file, "x", 1), -1) << "opened read only";
  EXPECT_TRUE(platform_.close(*file));
}

// Only a regular file is a source; the open never waits for a writer.
TEST_F(PosixPlatformTest, OpenForReadingRefusesWhatIsNoRegularFile) {
  // With O_NONBLOCK a read open of a FIFO succeeds at once although there is no writer; without it
  // this test would hang.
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
    // The refusals must leave an errno other than ENOENT, since open_for_rewriting takes ENOENT as
    // leave to try again with O_CREAT | O_EXCL.
    EXPECT_FALSE(platform_.open_for_rewriting(special, nullptr)) << special;
  }
  close(listener);
  // A symbolic link to a regular file is that file, and reads block again.
  put(path("f"), "abc");
  ASSERT_EQ(symlink(path("f").c_str(), path("link").c_str()), 0);
  std::optional<FileHandle> file = platform_.open_for_reading(path("link"));
  ASSERT_TRUE(file);
  // open_regular sets O_NONBLOCK just for the open and clears it with F_SETFL before handing the
  // file over.
  EXPECT_EQ(fcntl(static_cast<int>(*file), F_GETFL) & O_NONBLOCK, 0);
  char buffer[8];
  EXPECT_EQ(platform_.read(*file, buffer, sizeof buffer), 3);
  EXPECT_TRUE(platform_.close(*file));
}

// Readers share a file; a rewrite has it alone; nobody waits. A handle
// that should have been refused is closed at once, and the test's own lock
// does not wait either, so a wrong lock fails here by name, never hangs.
TEST_F(PosixPlatformTest, OpensTakeLocksWithoutWaiting) {
  // The handle is closed even when the check is about to fail, because a lock left on it would
  // make the later expectations fail too.
  const auto refused = [this](std::optional<FileHandle> file) {
    if (file) platform_.close(*file);
    return !file;
  };
  put(path("f"), "abc");
  std::optional<FileHandle> reader = platform_.open_for_reading(path("f"));
  ASSERT_TRUE(reader);
  // flock locks belong to the open file description, not to the process, so two opens in this one
  // process share or conflict just as two programs would.
  std::optional<FileHandle> second = platform_.open_for_reading(path("f"));
  EXPECT_TRUE(second) << "readers share the file";
  EXPECT_TRUE(refused(platform_.open_for_rewriting(path("f"), nullptr))) << "a reader holds the file";
  EXPECT_TRUE(platform_.close(*reader));
  // A failed EXPECT_TRUE above does not end the test, so second may be empty here.
  if (second) {
    EXPECT_TRUE(platform_.close(*second));
  }
  std::optional<FileHandle> writer = platform_.open_for_rewriting(path("f"), nullptr);
  ASSERT_TRUE(writer) << "the readers are gone";
  EXPECT_EQ(fcntl(static_cast<int>(*writer), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(refused(platform_.open_for_reading(path("f")))) << "a rewrite holds the file";
  EXPECT_TRUE(refused(platform_.open_for_rewriting(path("f"), nullptr))) << "a rewrite holds the file";
  // Another process's exclusive lock is refused while the rewrite holds the file.
  const int other = open(path("f").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  // The probe asks for a shared lock because only an exclusive one conflicts with it; a rewrite
  // that wrongly took LOCK_SH would let it through.
  EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0) << "the rewrite holds no exclusive lock";
  close(other);
  EXPECT_TRUE(platform_.close(*writer));
  EXPECT_EQ(get(path("f")), "abc");
  // A lock another process holds counts the same.
  const int held = open(path("f").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0) << "a handle of the platform still holds a lock";
  EXPECT_TRUE(refused(platform_.open_for_reading(path("f"))));
  close(held);
  reader = platform_.open_for_reading(path("f"));
  EXPECT_TRUE(reader);
  if (reader) {
    platform_.close(*reader);
  }
}

// The descriptors of this process, by number.
std::vector<std::string> open_descriptors() {
  std::vector<std::string> names;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return names;
  // opendir needs a descriptor of its own, which shows up in the listing. It is left out so that
  // two listings differ just by what the code between them opened.
  const std::string own = std::to_string(dirfd(folder));
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.' && entry->d_name != own) names.push_back(entry->d_name);
  }
  closedir(folder);
  // The order is that of strings, "10" before "9". That does for comparing, as the expected list
  // is sorted the same way.
  std::sort(names.begin(), names.end());
  return names;
}

// Another process holds a write lease on the file and gives it up when the
// kernel asks (SIGIO): the read open waits for that, and then holds one
// descriptor, the file's; the one it found the file through is closed.
TEST_F(PosixPlatformTest, OpenThatWaitedOutALeaseLeavesOneDescriptor) {
  put(path("f"), "abc");
  // The pipe holds the parent back until the child has its lease: a write lease is refused while
  // the file is open elsewhere, so the platform must not open it sooner.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    // SIGIO would end the child by default. Blocked before the lease is taken, it stays pending
    // until sigtimedwait collects it, even if it comes early.
    sigprocmask(SIG_BLOCK, &io, nullptr);
    const int fd = open(path("f").c_str(), O_RDWR);
    const bool leased = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (write(ready[1], leased ? "y" : "n", 1) != 1 || !leased) _exit(1);
    // The bound of 20 seconds is longer than the 5000 ms the platform waits, and it keeps the
    // child from staying behind when no open asks for the lease.
    const timespec bound{20, 0};
    const bool asked = sigtimedwait(&io, nullptr, &bound) == SIGIO;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(asked ? 0 : 2);
  }
  // With the parent's write end closed, the read below gets end of file instead of blocking if the
  // child dies without answering.
  close(ready[1]);
  char leased = 0;
  ASSERT_EQ(read(ready[0], &leased, 1), 1);
  close(ready[0]);
  if (leased != 'y') {
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "no write lease on this file system";
  }
  // Taken after both pipe ends are closed, so the opened file should be the one difference.
  const std::vector<std::string> before = open_descriptors();
  // The first open, with O_NONBLOCK, fails with EWOULDBLOCK and starts the lease break.
  // open_past_lease then finds the file with O_PATH and opens it again through /proc, this time
  // waiting.
  const std::optional<FileHandle> file = platform_.open_for_reading(path("f"));
  const std::vector<std::string> after = open_descriptors();
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lease was never broken (status " << status << ")";
  ASSERT_TRUE(file) << "the open did not wait the lease out";
  std::vector<std::string> expected = before;
  expected.push_back(std::to_string(*file));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected) << "a descriptor besides the file's was left open";
  platform_.close(*file);
}

// The rewrite makes a file only where nothing is: not through a dangling
// link, and it says when it made one.
TEST_F(PosixPlatformTest, OpenForRewritingMakesAFileOnlyWhereNothingIs) {
  // Starts as true, so that the check below proves the call sets it to false for a file that was
  // there.
  bool created = true;
  put(path("f"), "abc");
  std::optional<FileHandle> file = platform_.open_for_rewriting(path("f"), &created);
  ASSERT_TRUE(file);
  EXPECT_FALSE(created);
  platform_.close(*file);
  file = platform_.open_for_rewriting(path("new"), &created);
  ASSERT_TRUE(file);
  EXPECT_TRUE(created);
  platform_.close(*file);
  ASSERT_EQ(symlink(path("gone").c_str(), path("link").c_str()), 0);
  created = true;
  // The plain open follows the link and reports ENOENT; the second, with O_EXCL, does not follow
  // it and fails because the link itself exists.
  file = platform_.open_for_rewriting(path("link"), &created);
  EXPECT_FALSE(file) << "opened through a dangling link";
  EXPECT_FALSE(created);
  if (file) platform_.close(*file);
  struct stat info;
  EXPECT_NE(lstat(path("gone").c_str(), &info), 0) << "the link's target was made";
}

TEST_F(PosixPlatformTest, WriteAtWritesThereAndLeavesThePosition) {
  put(path("f"), "abcdef");
  std::optional<FileHandle> file = platform_.open_for_rewriting(path("f"), nullptr);
  ASSERT_TRUE(file);
  // Traced: "XY" at 3 makes "abcXYf"; the position is still 0, so "Z" makes "ZbcXYf"; "!" at 8
  // leaves bytes 6 and 7 as zeros, 9 bytes in all.
  EXPECT_EQ(platform_.write_at(*file, "XY", 2, 3), 2);
  EXPECT_EQ(platform_.write(*file, "Z", 1), 1);
  EXPECT_EQ(platform_.write_at(*file, "!", 1, 8), 1);
  EXPECT_TRUE(platform_.close(*file));
  EXPECT_EQ(get(path("f")), std::string("ZbcXYf\0\0!", 9));
  EXPECT_EQ(platform_.write_at(-1, "x", 1, 0), -1);
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT sent while held wait for the
// release, then take their default action.
TEST_F(PosixPlatformTest, HeldInterruptsActAtTheRelease) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A child for each signal, since the expected outcome is that the signal ends it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      // SIGQUIT's default action dumps core; a limit of 0 keeps a core file from being written.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      // An ignored signal stays ignored across fork and exec, as under nohup. The default is set
      // back so that the release has something to show.
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      sigaction(signal, &standard, nullptr);
      if (!platform_.hold_interrupts()) _exit(2);
      kill(getpid(), signal);
      // Reaching this write proves the signal was held. Had it acted at once, the parent would
      // read end of file and compare an empty string with "held".
      const bool alive = write(ready[1], "held", 4) == 4;
      // A pending signal that is unblocked here is delivered before sigprocmask returns, so the
      // _exit below is not reached.
      platform_.release_interrupts();
      _exit(alive ? 3 : 4);  // only when the signal did nothing
    }
    close(ready[1]);
    char said[8] = {};
    const ssize_t got = read(ready[0], said, sizeof said);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(std::string(said, got > 0 ? static_cast<std::size_t>(got) : 0), "held") << strsignal(signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << strsignal(signal) << ": status " << status << ", not ended by the signal at the release";
  }
}

TEST_F(PosixPlatformTest, OpenForRewritingKeepsTheBytesAndStartsAtTheFirst) {
  put(path("f"), "abcdef");
  std::optional<FileHandle> file = platform_.open_for_rewriting(path("f"), nullptr);
  ASSERT_TRUE(file);
  // The open does not truncate and the position starts at 0, so "XY" replaces "ab" and "cdef"
  // stays.
  EXPECT_EQ(platform_.write(*file, "XY", 2), 2);
  EXPECT_TRUE(platform_.close(*file));
  EXPECT_EQ(get(path("f")), "XYcdef");
  EXPECT_FALSE(platform_.open_for_rewriting(dir_, nullptr));
}

TEST_F(PosixPlatformTest, OpenForRewritingCreatesWithTheUmask) {
  const mode_t old = umask(022);
  std::optional<FileHandle> file = platform_.open_for_rewriting(path("new"), nullptr);
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test. The file is created with 0666, and 0666 without 022 is 0644.
  umask(old);
  ASSERT_TRUE(file);
  platform_.close(*file);
  struct stat info;
  ASSERT_EQ(stat(path("new").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Room past the end, the length unchanged (where the file system can).
TEST_F(PosixPlatformTest, ReserveAllocatesRealBlocks) {
  put(path("f"), "abc");
  std::optional<FileHandle> file = platform_.open_for_rewriting(path("f"), nullptr);
  ASSERT_TRUE(file);
  ASSERT_TRUE(platform_.reserve(*file, 1 << 20));
  struct stat info;
  ASSERT_EQ(fstat(static_cast<int>(*file), &info), 0);
  EXPECT_EQ(info.st_size, 3) << "the reservation moved the end";
  // st_blocks counts units of 512 bytes, so 1 << 20 bytes need at least 2048 of them; a sparse
  // file would show far fewer.
  EXPECT_GE(info.st_blocks * 512, 1 << 20) << "a sparse hole";
  EXPECT_TRUE(platform_.set_end(*file, 2));
  EXPECT_TRUE(platform_.close(*file));
  EXPECT_EQ(get(path("f")), "ab");
}

TEST_F(PosixPlatformTest, FailedReserveKeepsTheLength) {
  put(path("f"), std::string(1000, 'a'));
  // A lowered hard limit cannot in general be raised again and start_up changes signal handling,
  // so both are kept to a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform_.start_up();  // a write past the limit must fail, not kill
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::optional<FileHandle> file = platform_.open_for_rewriting(path("f"), nullptr);
    // 100000 is over the limit of 4096, so reserve fails with EFBIG before it allocates, and the
    // length stays 1000.
    const bool refused = file && !platform_.reserve(*file, 100000) &&
                         platform_.size(*file) == std::optional<std::uint64_t>(1000);
    // From 4000 just 96 of the 200 bytes fit below 4096. The next attempt inside write fails, and
    // write returns the 96 already done.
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
        rewriting ? platform_.open_for_rewriting(path("f"), nullptr) : platform_.open_for_reading(path("f"));
    // EXPECT_TRUE and a plain return, because the ASSERT macros return void and cannot be used in
    // a lambda that gives back a value.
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
  // The size goes from 6 to 7, so the states differ even if both saves fall within one tick of the
  // file system's clock.
  EXPECT_NE(state_now(true), read) << "saved in place, longer";
  const std::optional<FileState> longer = state_now(false);
  put(path("g"), "abcdefg");
  // Both files exist until the rename, so they cannot share an inode number; size and content are
  // the same, which leaves the index to tell them apart.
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
  // reserve calls fstat before it looks at the size, so a bad handle fails whatever size is asked
  // for.
  EXPECT_FALSE(platform_.reserve(-1, 10));
  EXPECT_FALSE(platform_.set_end(-1, 10));
  EXPECT_FALSE(platform_.size(-1));
  EXPECT_FALSE(platform_.close(-1));
}

}  // namespace
}  // namespace prefacer
