#include "platform/dialog_window-posix.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake_desktop-posix.h"
#include "tests/scratch_dir.h"

namespace prefacer {
namespace {

// The atoms the model server knows by name; a name it lacks is 0.
const std::map<std::string, std::uint32_t> kAtoms = {
    {"_NET_CLIENT_LIST", 300}, {"_NET_WM_PID", 301}, {"_NET_WM_STATE", 302}, {"_NET_WM_STATE_MODAL", 303}};
constexpr std::uint32_t kRoot = 0x100, kParent = 0x400020, kDialogWindow = 0x800004, kOther = 0x600020;

std::uint32_t read32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// What the server holds: each window's properties as 32-bit values, and
// the client list's windows that stand only once the list has been read.
struct Model {
  bool manager = true;  // whether _NET_CLIENT_LIST exists
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> properties;
  std::vector<std::uint32_t> later;  // added to the list after its first read, with a PropertyNotify
  pid_t end_at_list = 0;             // a dialog the server ends once the list has been read
};

// A model X server on a socket file: the setup, then each request read by
// its length and answered as the model says; each request that changes
// something is logged as one line to `log`.
void serve_model(int listener, Model model, const std::string& log) {
  const int client = accept(listener, nullptr, nullptr);
  std::string in;
  char block[4096];
  const auto more = [&] {
    const ssize_t got = read(client, block, sizeof block);
    if (got <= 0) _exit(0);
    in.append(block, static_cast<std::size_t>(got));
  };
  while (in.size() < 12) more();
  in.erase(0, 12);
  const std::string setup = x_setup();
  send(client, setup.data(), setup.size(), MSG_NOSIGNAL);
  FILE* out = fopen(log.c_str(), "w");
  std::uint16_t sequence = 0;
  bool list_read = false;
  while (true) {
    while (in.size() < 4) more();
    const std::size_t size = 4 * (static_cast<unsigned char>(in[2]) | static_cast<unsigned char>(in[3]) << 8);
    while (in.size() < size) more();
    const std::string req = in.substr(0, size);
    in.erase(0, size);
    ++sequence;
    std::string reply = std::string("\x01\x00", 2) + std::string(2, '\0') + zeros(28);
    reply[2] = static_cast<char>(sequence & 0xff);
    reply[3] = static_cast<char>(sequence >> 8);
    std::string events;
    const int opcode = static_cast<unsigned char>(req[0]);
    if (opcode == 16) {  // InternAtom
      const std::size_t length = static_cast<unsigned char>(req[4]) | static_cast<unsigned char>(req[5]) << 8;
      const std::string name = req.substr(8, length);
      const auto atom = kAtoms.find(name);
      const bool known = atom != kAtoms.end() && (model.manager || name != "_NET_CLIENT_LIST");
      reply.replace(8, 4, le32(known ? atom->second : 0));
    } else if (opcode == 20) {  // GetProperty
      const auto key = std::make_pair(read32(req, 4), read32(req, 8));
      const auto found = model.properties.find(key);
      if (found != model.properties.end()) {
        reply[1] = 32;
        reply.replace(4, 4, le32(static_cast<std::uint32_t>(found->second.size())));
        reply.replace(8, 4, req.substr(12, 4));
        reply.replace(16, 4, le32(static_cast<std::uint32_t>(found->second.size())));
        for (const std::uint32_t value : found->second) reply += le32(value);
      }
      if (key == std::make_pair(kRoot, 300u) && !list_read) {
        list_read = true;
        if (model.end_at_list > 0) kill(model.end_at_list, SIGKILL);
        std::vector<std::uint32_t>& list = model.properties[key];
        list.insert(list.end(), model.later.begin(), model.later.end());
        if (!model.later.empty()) events = std::string("\x1c\0\0\0", 4) + le32(kRoot) + le32(300) + zeros(20);
      }
    } else if (opcode == 18) {  // ChangeProperty
      const std::vector<std::uint32_t> value{read32(req, 24)};
      model.properties[{read32(req, 4), read32(req, 8)}] = value;
      fprintf(out, "ChangeProperty %#x %u %#x\n", read32(req, 4), read32(req, 8), value[0]);
    } else if (opcode == 25) {  // SendEvent
      fprintf(out, "SendEvent to %#x mask %#x: event %d window %#x %u %u %u\n", read32(req, 4), read32(req, 8),
              static_cast<unsigned char>(req[12]), read32(req, 16), read32(req, 20), read32(req, 24),
              read32(req, 28));
    } else if (opcode == 2) {  // ChangeWindowAttributes
      fprintf(out, "select %#x on %#x\n", read32(req, 12), read32(req, 4));
    }
    fflush(out);
    if (opcode == 16 || opcode == 20 || opcode == 43) send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (!events.empty()) send(client, events.data(), events.size(), MSG_NOSIGNAL);
  }
}

class DialogWindowTest : public ScratchDirTest {
 protected:
  // tie_dialog_window in a child, beside a stand-in dialog (which stays
  // until killed) and the model server; the model is made from the
  // dialog's process id. Gives the result.
  template <typename MakeModel>
  int tie(MakeModel make_model) {
    const pid_t runner = fork();
    if (runner == 0) {
      setpgid(0, 0);
      const pid_t dialog = fork();
      if (dialog == 0) {
        pause();
        _exit(0);
      }
      const std::string socket_path = path("x");
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, socket_path.c_str());
      unlink(socket_path.c_str());
      unlink(path("log").c_str());
      const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) _exit(90);
      const pid_t server = fork();
      if (server == 0) serve_model(listener, make_model(dialog), path("log"));
      close(listener);
      setenv("DISPLAY", socket_path.c_str(), 1);
      const DialogWindow result = tie_dialog_window(dialog, kParent, 600000);
      kill(dialog, SIGKILL);
      kill(server, SIGKILL);
      _exit(static_cast<int>(result));
    }
    int status = 0;
    if (!wait_bounded(runner, "tie_dialog_window", &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string log() { return get(path("log")); }
};

constexpr int kTied = static_cast<int>(DialogWindow::kTied);
const std::string kSelect = "select 0x400000 on 0x100\n";

// A window that names the dialog's process, with neither hint: it is made
// transient for the parent, and the window manager is asked to make it modal.
TEST_F(DialogWindowTest, SetsTransientAndAsksForModalWhereTheWindowLacksThem) {
  EXPECT_EQ(tie([](pid_t dialog) {
              Model model;
              model.properties[{kRoot, 300}] = {kParent, kDialogWindow};
              model.properties[{kParent, 301}] = {1};
              model.properties[{kDialogWindow, 301}] = {static_cast<std::uint32_t>(dialog)};
              return model;
            }),
            kTied);
  EXPECT_EQ(log(), kSelect + "ChangeProperty 0x800004 68 0x400020\n" +
                       "SendEvent to 0x100 mask 0x180000: event 33 window 0x800004 302 1 303\n");
}

// A window the program already tied (as zenity 3 does with --attach and
// --modal) is left as it is, whatever it is transient for.
TEST_F(DialogWindowTest, LeavesAWindowTheProgramTiedItself) {
  EXPECT_EQ(tie([](pid_t dialog) {
              Model model;
              model.properties[{kRoot, 300}] = {kDialogWindow};
              model.properties[{kDialogWindow, 301}] = {static_cast<std::uint32_t>(dialog)};
              model.properties[{kDialogWindow, 68}] = {0x1234};
              model.properties[{kDialogWindow, 302}] = {999, 303};
              return model;
            }),
            kTied);
  EXPECT_EQ(log(), kSelect);
}

// The dialog's window comes after the first look at the list, beside
// another program's window and one that names no process: only the
// dialog's is touched, once the list's change is announced.
TEST_F(DialogWindowTest, WaitsForTheDialogsWindowAndTouchesNoOther) {
  EXPECT_EQ(tie([](pid_t dialog) {
              Model model;
              model.properties[{kRoot, 300}] = {kOther, 0x700001};
              model.properties[{kOther, 301}] = {static_cast<std::uint32_t>(dialog) + 1};
              model.later = {kDialogWindow};
              model.properties[{kDialogWindow, 301}] = {static_cast<std::uint32_t>(dialog)};
              model.properties[{kDialogWindow, 302}] = {303};
              return model;
            }),
            kTied);
  EXPECT_EQ(log(), kSelect + "ChangeProperty 0x800004 68 0x400020\n");
}

// No window manager (no client list): nothing is asked of any window; a
// dialog that ends before its window stands (here once the list was read)
// ends the watch, however long the wait it was given.
TEST_F(DialogWindowTest, StopsWithoutAManagerOrWhenTheDialogEnds) {
  EXPECT_EQ(tie([](pid_t dialog) {
              Model model;
              model.manager = false;
              model.properties[{kDialogWindow, 301}] = {static_cast<std::uint32_t>(dialog)};
              return model;
            }),
            static_cast<int>(DialogWindow::kNoManager));
  EXPECT_EQ(log(), "");
  EXPECT_EQ(tie([](pid_t dialog) {
              Model model;
              model.properties[{kRoot, 300}] = {kOther};
              model.properties[{kOther, 301}] = {1};
              model.end_at_list = dialog;
              return model;
            }),
            static_cast<int>(DialogWindow::kNotFound));
  EXPECT_EQ(log(), kSelect);
}

// A server that takes the connection and never answers it: the watch
// gives up after the probe's wait, however long the wait it was given, so
// that a dismissed dialog's run goes on.
TEST_F(DialogWindowTest, GivesUpOnASilentServer) {
  const std::string socket_path = path("silent");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const pid_t runner = fork();
  if (runner == 0) {
    setpgid(0, 0);
    setenv("DISPLAY", socket_path.c_str(), 1);
    _exit(static_cast<int>(tie_dialog_window(getpid(), kParent, 600000)));
  }
  int status = 0;
  if (wait_bounded(runner, "tie_dialog_window beside a silent server", &status)) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(DialogWindow::kNoServer)) << status;
  }
  close(listener);
}

// No server at DISPLAY: nothing to tie, at once.
TEST_F(DialogWindowTest, NoServer) {
  const char* old = std::getenv("DISPLAY");
  const std::string kept = old ? old : "";
  setenv("DISPLAY", path("none").c_str(), 1);
  EXPECT_EQ(tie_dialog_window(getpid(), kParent, 600000), DialogWindow::kNoServer);
  if (old) {
    setenv("DISPLAY", kept.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace prefacer
