#include "platform/dialog-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/dialog_window-posix.h"

extern char** environ;

namespace prefacer {

namespace {

// The status zenity is told to give for Escape and for closing its window,
// which it would otherwise share with failing to open the display (1).
constexpr int kZenityClosed = 3;

// In a new child: every signal at its default disposition and none
// blocked. The C library keeps a few signals for itself and refuses to
// reset them (its spawn leaves them ignored), so these calls go to the
// kernel. An all-zero action is SIG_DFL, no flags, an empty mask.
void reset_signals_for_exec() {
  for (int sig = 1; sig < _NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    const unsigned long action[8] = {};
    syscall(SYS_rt_sigaction, sig, action, nullptr, _NSIG / 8);
  }
  const unsigned long none[2] = {};
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, none, nullptr, _NSIG / 8);
}

// Closes every descriptor from `first` up, with plain system calls (this
// runs in a vfork child): close_range, or one close each where the kernel
// lacks it.
void close_from(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0u, 0) == 0) return;
#endif
  rlimit limit;
  rlim_t last = 1 << 16;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < last) last = limit.rlim_cur;
  for (rlim_t fd = static_cast<rlim_t>(first); fd < last; ++fd) ::close(static_cast<int>(fd));
}

// Starts the program directly, never through a shell, with `env` and
// standard streams on /dev/null, ties its window to `parent` (when not 0),
// and waits for it: its exit status, or -1 when it was killed (127 when it
// did not start).
int run_and_wait(const std::string& program, const std::vector<std::string>& args,
                 char* const* env, std::uint32_t parent) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // vfork: no copy of a process that may hold a large text; the child
  // shares the memory until exec, so it makes only system calls.
  const pid_t child = vfork();
  if (child < 0) return -1;
  if (child == 0) {
    // Descriptors 0, 1 and 2 on /dev/null and no other: those the caller
    // left open without close-on-exec are closed too.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    close_from(3);
    reset_signals_for_exec();
    execve(program.c_str(), argv.data(), env);
    _exit(127);
  }
  if (parent != 0) tie_dialog_window(child, parent, kDialogWindowWaitMs);
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The value the C library takes for LC_CTYPE: LC_ALL, LC_CTYPE, then LANG.
bool utf8_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// The environment for a dialog program: this one under a UTF-8 locale,
// without the display variables of displays that did not answer, and with
// zenity's status for Escape and window close set apart.
std::vector<std::string> dialog_environment(const Desktop& desktop) {
  std::vector<std::string> env;
  const bool keep_locale = utf8_locale();
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if ((!keep_locale && name == "LC_ALL") || (!desktop.wayland && name == "WAYLAND_DISPLAY") ||
        (!desktop.x && name == "DISPLAY") || name == "ZENITY_OK" || name == "ZENITY_ESC") {
      continue;
    }
    env.emplace_back(entry);
  }
  if (!keep_locale) env.emplace_back("LC_ALL=C.UTF-8");
  env.emplace_back("ZENITY_OK=0");
  env.emplace_back("ZENITY_ESC=" + std::to_string(kZenityClosed));
  return env;
}

// The window a dialog is kept above: the active one, else the terminal's
// that WINDOWID names (a decimal X window id); 0 for none, and none off X.
std::uint32_t parent_window(const Desktop& desktop) {
  if (!desktop.x) return 0;
  if (desktop.active_window != 0) return desktop.active_window;
  const char* id = std::getenv("WINDOWID");
  if (!id || !*id || std::strlen(id) > 10 || std::strspn(id, "0123456789") != std::strlen(id)) return 0;
  const unsigned long long value = std::strtoull(id, nullptr, 10);
  return value <= 0xffffffffu ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace

std::vector<DialogProgram> dialog_chain(const Desktop& desktop, std::string_view title,
                                        std::string_view text) {
  const std::string t(title), m = dialog_text(text);
  std::vector<DialogProgram> chain = {
      {"zenity", {"--error", "--no-markup", "--title=" + t, "--text=" + m}, {0, kZenityClosed}},
      {"kdialog", {"--title", t, "--error", m}, {0, 1}},
      // UTF-8 text drawn as such, and Return as OK.
      {"xmessage",
       {"-title", t, "-buttons", "OK:0", "-default", "OK", "-xrm", "*international: true", "-center", m},
       {0}},
  };
  // Kept above the window the user was in, modal to it.
  if (const std::uint32_t parent = parent_window(desktop)) {
    const std::string id = std::to_string(parent);
    chain[0].args.insert(chain[0].args.begin() + 2, {"--modal", "--attach=" + id});
    chain[1].args.insert(chain[1].args.begin(), {"--attach", id});
  }
  return chain;
}

void show_dialog(const Desktop& desktop, std::string_view title, std::string_view text) {
  const std::vector<std::string> strings = dialog_environment(desktop);
  std::vector<char*> env;
  for (const std::string& entry : strings) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  const std::uint32_t parent = parent_window(desktop);
  for (const DialogProgram& dialog : dialog_chain(desktop, title, text)) {
    const std::string program = find_on_path(dialog.name);
    if (program.empty()) continue;
    const int status = run_and_wait(program, dialog.args, env.data(), parent);
    for (const int shown : dialog.shown) {
      if (status == shown) return;
    }
  }
}

std::string posix_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string dialog_text(std::string_view text) {
  const std::string valid = valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
      out.append("\xef\xbf\xbd");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    // The length of a well-formed sequence from `lead`, and the range its
    // second byte must fall in (no overlong forms, surrogates or values
    // past U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    }
    bool whole = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      whole = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
    }
    if (whole) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xef\xbf\xbd");  // U+FFFD for this byte alone
      ++i;
    }
  }
  return out;
}

std::string find_on_path(std::string_view name) {
  std::string path;
  if (const char* value = std::getenv("PATH")) {
    path = value;
  } else {
    path.resize(confstr(_CS_PATH, nullptr, 0));
    if (!path.empty()) confstr(_CS_PATH, path.data(), path.size());
    path.resize(std::strlen(path.c_str()));
  }
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry names a folder that moves with the caller.
    if (!dir.empty() && dir.front() == '/') {
      const std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat info;
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::string();
    rest.remove_prefix(colon + 1);
  }
}
}  // namespace prefacer
