#include "platform/dialog_window-posix.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display_probe-posix.h"
#include "platform/x_protocol-posix.h"

namespace prefacer {

namespace {

// Atoms the protocol fixes, and the masks and codes used here.
constexpr std::uint32_t kAtomAtom = 4, kCardinal = 6, kWindow = 33, kWmTransientFor = 68;
constexpr std::uint32_t kPropertyChangeMask = 0x400000;
constexpr std::uint32_t kSubstructureMasks = 0x180000;  // SubstructureNotify | SubstructureRedirect
constexpr int kPropertyNotify = 28, kClientMessage = 33;

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (const std::uint32_t value : values) put_card32(out, value);
  return out;
}

// The link to the server: requests counted by sequence number, replies
// matched to them, and whether the root's client list has changed since it
// was last read. Every wait ends when the dialog ends or at the deadline.
class Link {
 public:
  Link(XConnection connection, pid_t dialog, long long deadline)
      : fd_(connection.fd), root_(connection.root), dialog_(dialog), deadline_(deadline) {}
  ~Link() {
    if (fd_ >= 0) ::close(fd_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  std::uint32_t root() const { return root_; }
  bool broken() const { return broken_; }
  bool list_changed = false;
  std::uint32_t client_list = 0;  // the atom whose change sets list_changed

  // Sends a request; its sequence number.
  std::uint16_t send(const std::string& bytes) {
    std::size_t at = 0;
    while (!broken_ && at < bytes.size()) {
      const ssize_t put = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (put > 0) {
        at += static_cast<std::size_t>(put);
      } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
        wait(POLLOUT);
      } else {
        broken_ = true;
      }
    }
    return ++sequence_;
  }
  // The reply to request `sequence`; none for an error, a hang-up, the
  // dialog's end or the deadline (the last two leave the link unbroken).
  std::optional<std::string> reply(std::uint16_t sequence) {
    while (!broken_) {
      while (in_.size() >= 32) {
        const auto type = static_cast<unsigned char>(in_[0]);
        const std::size_t size = type == 1 ? 32 + 4 * std::size_t{card32(in_, 4)} : 32;
        if (in_.size() < size) break;
        const std::string packet = in_.substr(0, size);
        in_.erase(0, size);
        if ((type & 0x7f) == kPropertyNotify && card32(packet, 4) == root_ &&
            card32(packet, 8) == client_list) {
          list_changed = true;
        }
        if (type <= 1 && card16(packet, 2) == sequence) {
          if (type == 0) return std::nullopt;
          return packet;
        }
      }
      if (!read_more()) return std::nullopt;
    }
    return std::nullopt;
  }
  // Waits until the client list has changed; false at the dialog's end,
  // the deadline or a hang-up.
  bool await_list_change() {
    while (!list_changed) {
      // GetInputFocus, a request with a reply, takes in every event before it.
      if (!reply(send(x_request(43, 0, ""))) || broken_) return false;
      if (!list_changed && !read_more()) return false;
    }
    list_changed = false;
    return true;
  }
  // Whether the dialog has ended (left for its caller to reap).
  bool dialog_ended() const {
    siginfo_t info{};
    int got;
    while ((got = waitid(P_PID, static_cast<id_t>(dialog_), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 &&
           errno == EINTR) {
    }
    return got != 0 || info.si_pid == dialog_;
  }

 private:
  // Waits for `events` in short steps, so that the dialog's end is seen
  // soon; false once the dialog has ended or the deadline has passed.
  bool wait(short events) {
    while (true) {
      if (dialog_ended()) return false;
      const long long left = deadline_ - now_ms();
      if (left <= 0) return false;
      pollfd waiting{fd_, events, 0};
      const int got = poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 50)));
      if (got > 0) return true;
      if (got < 0 && errno != EINTR) {
        broken_ = true;
        return false;
      }
    }
  }
  bool read_more() {
    if (!wait(POLLIN)) return false;
    char block[4096];
    const ssize_t got = recv(fd_, block, sizeof block, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (got <= 0 || in_.size() > (1u << 20)) {
      broken_ = true;
      return false;
    }
    in_.append(block, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  std::uint32_t root_;
  pid_t dialog_;
  long long deadline_;
  std::uint16_t sequence_ = 0;
  std::string in_;
  bool broken_ = false;
};

// The 32-bit values of a GetProperty reply (none when the type differs).
std::vector<std::uint32_t> values(const std::string& reply) {
  std::vector<std::uint32_t> out;
  if (static_cast<unsigned char>(reply[1]) != 32) return out;
  const std::size_t count = card32(reply, 16);
  for (std::size_t i = 0; i < count && 32 + 4 * i + 4 <= reply.size(); ++i) out.push_back(card32(reply, 32 + 4 * i));
  return out;
}

}  // namespace

DialogWindow tie_dialog_window(pid_t dialog, std::uint32_t parent, long long wait_ms) {
  const long long deadline = now_ms() + wait_ms;
  // The server answered the probe within its wait; the connection gets no
  // longer, since the dialog's end is not watched while it is made.
  const XConnection connection = connect_x(std::min(wait_ms, kProbeWaitMs));
  if (connection.fd < 0) return DialogWindow::kNoServer;
  Link link(connection, dialog, deadline);
  const std::uint16_t asks[] = {link.send(intern_atom_request("_NET_CLIENT_LIST")), link.send(intern_atom_request("_NET_WM_PID")),
                                link.send(intern_atom_request("_NET_WM_STATE")),
                                link.send(intern_atom_request("_NET_WM_STATE_MODAL"))};
  std::uint32_t atoms[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::string> got = link.reply(asks[i]);
    if (!got) return link.broken() ? DialogWindow::kNoServer : DialogWindow::kNotFound;
    atoms[i] = card32(*got, 8);
  }
  const std::uint32_t client_list = atoms[0], pid_atom = atoms[1], state = atoms[2], modal = atoms[3];
  if (client_list == 0 || pid_atom == 0) return DialogWindow::kNoManager;
  // The root's property changes are selected before its list is first read,
  // so that no change after the read goes unseen.
  link.client_list = client_list;
  link.send(x_request(2, 0, words({link.root(), 0x800, kPropertyChangeMask})));

  std::set<std::uint32_t> looked_at;
  std::uint32_t window = 0;
  while (window == 0) {
    const std::optional<std::string> list = link.reply(link.send(get_property_request(link.root(), client_list, kWindow, 4096)));
    if (!list) return link.broken() ? DialogWindow::kNoServer : DialogWindow::kNotFound;
    for (const std::uint32_t client : values(*list)) {
      if (client == parent || looked_at.count(client)) continue;
      const std::optional<std::string> pid = link.reply(link.send(get_property_request(client, pid_atom, kCardinal, 1)));
      if (!pid) {
        if (link.broken()) return DialogWindow::kNoServer;
        if (link.dialog_ended()) return DialogWindow::kNotFound;
        continue;  // a window that went meanwhile
      }
      const std::vector<std::uint32_t> owner = values(*pid);
      if (owner.empty()) continue;  // a window that may name its process later
      looked_at.insert(client);
      if (owner[0] == static_cast<std::uint32_t>(dialog)) {
        window = client;
        break;
      }
    }
    if (window == 0 && !link.await_list_change()) {
      return link.broken() ? DialogWindow::kNoServer : DialogWindow::kNotFound;
    }
  }

  const std::optional<std::string> transient = link.reply(link.send(get_property_request(window, kWmTransientFor, kWindow, 1)));
  if (!transient) return link.broken() ? DialogWindow::kNoServer : DialogWindow::kNotFound;
  if (values(*transient).empty()) {
    // ChangeProperty, Replace: one WINDOW, 32 bits wide.
    link.send(x_request(18, 0, words({window, kWmTransientFor, kWindow}) + std::string("\x20\0\0\0", 4) + words({1, parent})));
  }
  if (state != 0 && modal != 0) {
    const std::optional<std::string> states = link.reply(link.send(get_property_request(window, state, kAtomAtom, 64)));
    if (!states) return link.broken() ? DialogWindow::kNoServer : DialogWindow::kNotFound;
    const std::vector<std::uint32_t> held = values(*states);
    if (std::find(held.begin(), held.end(), modal) == held.end()) {
      // The window manager's request to add a state: a ClientMessage to the
      // root, _NET_WM_STATE with 1 (add), the state, none, 1 (an application).
      std::string event;
      event.push_back(static_cast<char>(kClientMessage));
      event.push_back(32);
      put_card16(event, 0);
      event += words({window, state, 1, modal, 0, 1, 0});
      link.send(x_request(25, 0, words({link.root(), kSubstructureMasks}) + event));
    }
  }
  // A request with a reply after the others: each was taken, or its error came.
  if (!link.reply(link.send(x_request(43, 0, "")))) return link.broken() ? DialogWindow::kNoServer : DialogWindow::kNotFound;
  return DialogWindow::kTied;
}

}  // namespace prefacer
