// The Windows platform. Each operation is one Win32 call, with exactly
// these arguments:
//   command line   GetCommandLineA
//   open           CreateFileA (read: GENERIC_READ, FILE_SHARE_READ,
//                  OPEN_EXISTING; rewrite: GENERIC_READ | GENERIC_WRITE,
//                  FILE_SHARE_READ, OPEN_ALWAYS, new when the error after it is
//                  not ERROR_ALREADY_EXISTS; FILE_ATTRIBUTE_NORMAL),
//                  then GetFileType: a handle that is no disk file is closed
//   read / write   ReadFile / WriteFile (write_at: with an OVERLAPPED offset)
//   position       SetFilePointer (the high part carries 64-bit offsets)
//   size           GetFileSizeEx
//   file state     GetFileInformationByHandle
//   reserve / end  SetFilePointer and SetEndOfFile
//   close          CloseHandle
//   notice         MessageBoxA, owned by the foreground window only when that
//                  window belongs to this process; type 0 (one OK button)
//   start-up       InitCommonControls, then CoInitialize(NULL)
//   exit           ExitProcess
// The file calls go through win32_calls.h, so that a test build can fail any.
#include "platform/platform-win32.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "platform/win32_calls.h"

namespace prefacer {
namespace {

HANDLE to_handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// An opened file, kept only when it is a file on disk (not NUL, a console
// or a pipe).
std::optional<FileHandle> disk_file(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return std::nullopt;
  if (win32::GetFileType(handle) != FILE_TYPE_DISK) {
    win32::CloseHandle(handle);
    return std::nullopt;
  }
  return reinterpret_cast<FileHandle>(handle);
}

// SetFilePointer with a 64-bit offset; the new position, or none.
std::optional<std::int64_t> move_pointer(HANDLE handle, std::int64_t offset,
                                         DWORD method) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LONG high = distance.HighPart;
  SetLastError(NO_ERROR);
  const DWORD low = win32::SetFilePointer(handle, static_cast<LONG>(distance.LowPart),
                                          &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    return std::nullopt;
  }
  LARGE_INTEGER result;
  result.LowPart = low;
  result.HighPart = high;
  return result.QuadPart;
}

std::optional<std::uint64_t> file_size(HANDLE handle) {
  LARGE_INTEGER size;
  if (!win32::GetFileSizeEx(handle, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Sets the end of the file at `size` and leaves the position where it was.
bool end_at(HANDLE handle, std::uint64_t size) {
  const std::optional<std::int64_t> here = move_pointer(handle, 0, FILE_CURRENT);
  if (!here) return false;
  bool done = false;
  if (move_pointer(handle, static_cast<std::int64_t>(size), FILE_BEGIN)) {
    done = win32::SetEndOfFile(handle) != FALSE;
  }
  const bool back = move_pointer(handle, *here, FILE_BEGIN).has_value();
  return done && back;
}

// WriteFile until all of `size` bytes are written: at the file position, or
// from `*offset` on (an OVERLAPPED offset on a handle opened for synchronous
// use). The count written; -1 when nothing was.
std::int64_t write_all(HANDLE handle, const char* bytes, std::size_t size,
                       const std::uint64_t* offset) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    OVERLAPPED at = {};
    if (offset != nullptr) {
      const std::uint64_t where = *offset + done;
      at.Offset = static_cast<DWORD>(where);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
    }
    DWORD written = 0;
    if (!win32::WriteFile(handle, bytes + done, chunk, &written, offset != nullptr ? &at : nullptr)) {
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (written == 0) break;  // no progress: comes short
    done += written;
  }
  return static_cast<std::int64_t>(done);
}

class Win32Platform final : public Platform {
 public:
  void start_up() override {
    InitCommonControls();
    CoInitialize(nullptr);  // its result is not looked at
  }

  std::string raw_command_line() override {
    const char* line = GetCommandLineA();
    return line != nullptr ? std::string(line) : std::string();
  }

  std::optional<FileHandle> open_for_reading(const std::string& path) override {
    return disk_file(win32::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  std::optional<FileHandle> open_for_rewriting(const std::string& path, bool* created) override {
    const HANDLE handle = win32::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_ALWAYS tells a file that was there by ERROR_ALREADY_EXISTS.
    const bool made = handle != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
    const std::optional<FileHandle> file = disk_file(handle);
    if (created != nullptr) *created = file.has_value() && made;
    return file;
  }

  std::optional<std::uint64_t> size(FileHandle file) override {
    return file_size(to_handle(file));
  }

  std::optional<FileState> file_state(FileHandle file) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!win32::GetFileInformationByHandle(to_handle(file), &info)) return std::nullopt;
    const auto wide = [](DWORD high, DWORD low) {
      return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    FileState state;
    state.volume = info.dwVolumeSerialNumber;
    state.index = wide(info.nFileIndexHigh, info.nFileIndexLow);
    state.size = wide(info.nFileSizeHigh, info.nFileSizeLow);
    const std::uint64_t written =
        wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    state.changed_seconds = static_cast<std::int64_t>(written / 10000000);
    state.changed_fraction = static_cast<std::int64_t>(written % 10000000);
    return state;
  }

  std::int64_t read(FileHandle file, char* buffer, std::size_t size) override {
    const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!win32::ReadFile(to_handle(file), buffer, wanted, &got, nullptr)) return -1;
    return static_cast<std::int64_t>(got);
  }

  std::int64_t write(FileHandle file, const char* bytes,
                     std::size_t size) override {
    return write_all(to_handle(file), bytes, size, nullptr);
  }

  std::int64_t write_at(FileHandle file, const char* bytes, std::size_t size,
                        std::uint64_t offset) override {
    return write_all(to_handle(file), bytes, size, &offset);
  }

  bool set_position(FileHandle file, std::int64_t offset,
                    Origin origin) override {
    const DWORD method = origin == Origin::kStart ? FILE_BEGIN : FILE_CURRENT;
    return move_pointer(to_handle(file), offset, method).has_value();
  }

  bool reserve(FileHandle file, std::uint64_t size) override {
    const HANDLE handle = to_handle(file);
    const std::optional<std::uint64_t> old = file_size(handle);
    if (!old) return false;
    if (size <= *old) return true;  // the room is there already
    if (end_at(handle, size)) return true;
    end_at(handle, *old);  // a full disk: the file keeps its old length
    return false;
  }

  bool set_end(FileHandle file, std::uint64_t size) override {
    return end_at(to_handle(file), size);
  }

  // A GUI-subsystem process gets no console control events, and nothing
  // holds back TerminateProcess: there is nothing to hold.
  bool hold_interrupts() override { return true; }
  void release_interrupts() override {}

  bool close(FileHandle file) override {
    return win32::CloseHandle(to_handle(file)) != FALSE;
  }

  void notice(std::string_view title, std::string_view text) override {
    const std::string title_z(title);
    const std::string text_z(text);
    HWND owner = GetForegroundWindow();
    DWORD process = 0;
    GetWindowThreadProcessId(owner, &process);
    if (owner == nullptr || process != GetCurrentProcessId()) owner = nullptr;
    MessageBoxA(owner, text_z.c_str(), title_z.c_str(), 0);
  }

  void exit(int status) override { ExitProcess(static_cast<UINT>(status)); }
};

}  // namespace

std::unique_ptr<Platform> make_win32_platform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace prefacer
