// A dialog program's window on X, tied to the window the notice is for:
// found among the window manager's clients by the program's process, made
// transient for that window and modal where the program did not do so.
#ifndef PREFACER_PLATFORM_DIALOG_WINDOW_POSIX_H_
#define PREFACER_PLATFORM_DIALOG_WINDOW_POSIX_H_

#include <sys/types.h>

#include <cstdint>

namespace prefacer {

// How long a notice watches for its dialog's window before it leaves it as
// the program made it.
constexpr long long kDialogWindowWaitMs = 60000;

enum class DialogWindow {
  kTied,       // found: transient for the parent and modal (set here or by the program)
  kNotFound,   // the program ended, or the wait passed, before its window stood
  kNoManager,  // no window manager keeps a client list: nothing to keep it above
  kNoServer,   // no X server answered, or it hung up or refused a request
};

// Watches DISPLAY's X server until a window whose _NET_WM_PID is `dialog`
// stands in the root's _NET_CLIENT_LIST, then sets its WM_TRANSIENT_FOR to
// `parent` and asks the window manager for _NET_WM_STATE_MODAL, each only
// where the window lacks it. Stops when `dialog` has ended (it is not
// reaped here) or after `wait_ms`.
DialogWindow tie_dialog_window(pid_t dialog, std::uint32_t parent, long long wait_ms);

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_DIALOG_WINDOW_POSIX_H_
