// The entry point on POSIX systems.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "driver/info_request.h"
#include "driver/run.h"
#include "platform/platform-posix.h"

namespace {

// No directory entry of that name, not even a dangling link.
bool name_is_free(const char* name) {
  struct stat info;
  return lstat(name, &info) != 0 && errno == ENOENT;
}

// Best effort: a closed or full standard output changes nothing.
void write_stdout(std::string_view text) {
  signal(SIGPIPE, SIG_IGN);
  while (!text.empty()) {
    const ssize_t wrote = write(1, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto text = prefacer::info_text(argc, argv, name_is_free)) {
    write_stdout(*text);
    return 0;
  }
  prefacer::PosixPlatform platform(argc, argv);
  prefacer::run(platform);
  return 0;
}
