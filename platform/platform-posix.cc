#include "platform/platform-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace prefacer {

namespace {

int fd_of(FileHandle file) { return static_cast<int>(file); }

// The first executable regular file called `name` in a directory of PATH.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::string();
    rest.remove_prefix(colon + 1);
  }
}

// Starts the program directly, never through a shell, and waits for it.
void run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child;
  const int started = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return;
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void show_dialog(std::string_view title, std::string_view text) {
  const std::string t(title), m(text);
  if (const std::string zenity = find_on_path("zenity"); !zenity.empty()) {
    run_and_wait(zenity, {"--info", "--no-markup", "--title=" + t, "--text=" + m});
  } else if (const std::string kdialog = find_on_path("kdialog"); !kdialog.empty()) {
    run_and_wait(kdialog, {"--title", t, "--msgbox", m});
  } else if (const std::string xmessage = find_on_path("xmessage"); !xmessage.empty()) {
    run_and_wait(xmessage, {"-title", t, "-buttons", "OK", "-center", m});
  }
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(2, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

void PosixPlatform::start_up() {
  // Past a file size limit, a write must fail rather than end the process.
  signal(SIGXFSZ, SIG_IGN);
}

std::string PosixPlatform::raw_command_line() {
  std::string line = "\"";
  if (argc_ > 0 && argv_[0]) line += argv_[0];
  line += '"';
  for (int i = 1; i < argc_; ++i) {
    line += ' ';
    line += argv_[i];
  }
  return line;
}

std::optional<FileHandle> PosixPlatform::open_for_reading(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

std::optional<FileHandle> PosixPlatform::open_for_rewriting(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  return fd;
}

std::optional<std::uint64_t> PosixPlatform::size(FileHandle file) {
  struct stat info;
  if (fstat(fd_of(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::int64_t PosixPlatform::read(FileHandle file, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(fd_of(file), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t PosixPlatform::write(FileHandle file, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd_of(file), bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
    done += static_cast<std::size_t>(wrote);
  }
  return static_cast<std::int64_t>(done);
}

bool PosixPlatform::set_position(FileHandle file, std::int64_t offset, Origin origin) {
  return lseek(fd_of(file), static_cast<off_t>(offset),
               origin == Origin::kStart ? SEEK_SET : SEEK_CUR) >= 0;
}

bool PosixPlatform::reserve(FileHandle file, std::uint64_t size) {
  struct stat info;
  if (fstat(fd_of(file), &info) != 0) return false;
  if (size == 0) return true;
  // Real blocks, not a sparse hole, so that a full disk shows here.
  if (posix_fallocate(fd_of(file), 0, static_cast<off_t>(size)) == 0) return true;
  // Part of the room may have been taken: give the file its old length back.
  ftruncate(fd_of(file), info.st_size);
  return false;
}

bool PosixPlatform::set_end(FileHandle file, std::uint64_t size) {
  int result;
  do result = ftruncate(fd_of(file), static_cast<off_t>(size));
  while (result != 0 && errno == EINTR);
  return result == 0;
}

bool PosixPlatform::close(FileHandle file) {
  // Linux releases the descriptor even when close reports EINTR.
  return ::close(fd_of(file)) == 0;
}

void PosixPlatform::notice(std::string_view title, std::string_view text) {
  std::string line(title);
  line.append(": ").append(text).append("\n");
  write_stderr(line);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display && *display) || (wayland && *wayland)) show_dialog(title, text);
}

void PosixPlatform::exit(int status) { std::exit(status); }

}  // namespace prefacer
