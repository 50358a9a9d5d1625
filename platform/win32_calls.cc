// The test build's kernel32 file calls: each is counted by kind, logged, and
// failed when PREFACER_WIN32_FAULT names it. That variable holds one or more
// KIND:N:WHAT, separated by commas: the Nth call of KIND (CreateFileA,
// GetFileType, GetFileSizeEx, GetFileInformationByHandle, ReadFile,
// WriteFile, SetFilePointer, SetEndOfFile, CloseHandle) fails with WHAT:
//   ERROR_NAME        the call fails with that error and does nothing (a
//                     CloseHandle closes the handle, then reports it)
//   short:B           a read or write moves at most B bytes and succeeds
//   short:B:ERROR_X   it moves at most B bytes, then fails with ERROR_X
//   hold              the call waits, before it is made, while the file
//                     PREFACER_WIN32_HOLD exists (made at that moment)
// PREFACER_WIN32_LOG names a file that gets a line "KIND N DETAIL" for each
// call and "fault KIND N WHAT" for each fault met.
#include "platform/win32_calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace prefacer {
namespace win32 {
namespace {

enum Kind {
  kCreateFileA,
  kGetFileType,
  kGetFileSizeEx,
  kGetFileInformationByHandle,
  kReadFile,
  kWriteFile,
  kSetFilePointer,
  kSetEndOfFile,
  kCloseHandle,
  kKinds
};
const char* const kKindNames[kKinds] = {"CreateFileA", "GetFileType", "GetFileSizeEx",
                                        "GetFileInformationByHandle", "ReadFile", "WriteFile",
                                        "SetFilePointer", "SetEndOfFile", "CloseHandle"};

struct ErrorName {
  const char* name;
  DWORD code;
};
const ErrorName kErrors[] = {
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
    {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION},
    {"ERROR_HANDLE_EOF", ERROR_HANDLE_EOF},
    {"ERROR_DISK_FULL", ERROR_DISK_FULL},
    {"ERROR_IO_DEVICE", ERROR_IO_DEVICE},
    {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
    {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
    {"ERROR_NEGATIVE_SEEK", ERROR_NEGATIVE_SEEK},
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
};

struct Fault {
  int kind = kKinds;
  unsigned long n = 0;
  std::string what;        // as written, for the log
  DWORD error = NO_ERROR;  // NO_ERROR: the call succeeds (a short transfer)
  bool limited = false;    // short: at most `bytes` moved
  DWORD bytes = 0;
  bool hold = false;
};

DWORD error_named(const std::string& name) {
  for (const ErrorName& e : kErrors) {
    if (name == e.name) return e.code;
  }
  return ERROR_INVALID_FUNCTION;  // an unknown name still fails the call
}

std::string variable(const char* name) {
  char value[1024];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

struct State {
  unsigned long counts[kKinds] = {};
  std::vector<Fault> faults;
  HANDLE log = INVALID_HANDLE_VALUE;
  std::string hold_path;

  State() {
    const std::string plan = variable("PREFACER_WIN32_FAULT");
    std::size_t start = 0;
    while (start < plan.size()) {
      std::size_t end = plan.find(',', start);
      if (end == std::string::npos) end = plan.size();
      parse(plan.substr(start, end - start));
      start = end + 1;
    }
    hold_path = variable("PREFACER_WIN32_HOLD");
    const std::string log_path = variable("PREFACER_WIN32_LOG");
    if (!log_path.empty()) {
      log = ::CreateFileA(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }

  void parse(const std::string& item) {
    const std::size_t first = item.find(':');
    const std::size_t second = first == std::string::npos ? first : item.find(':', first + 1);
    if (second == std::string::npos) return;
    Fault fault;
    for (int k = 0; k < kKinds; ++k) {
      if (item.compare(0, first, kKindNames[k]) == 0 && std::strlen(kKindNames[k]) == first) fault.kind = k;
    }
    fault.n = std::strtoul(item.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
    fault.what = item.substr(second + 1);
    if (fault.what == "hold") {
      fault.hold = true;
    } else if (fault.what.compare(0, 6, "short:") == 0) {
      fault.limited = true;
      const std::string rest = fault.what.substr(6);
      const std::size_t colon = rest.find(':');
      fault.bytes = std::strtoul(rest.substr(0, colon).c_str(), nullptr, 10);
      if (colon != std::string::npos) fault.error = error_named(rest.substr(colon + 1));
    } else {
      fault.error = error_named(fault.what);
    }
    if (fault.kind != kKinds) faults.push_back(fault);
  }

  void write_log(const std::string& line) {
    if (log == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

  void wait_while_held() {
    if (hold_path.empty()) return;
    const HANDLE marker = ::CreateFileA(hold_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
    // Ten minutes at most, so that a test that never lets go cannot hang the exe.
    for (int i = 0; i < 60000 && GetFileAttributesA(hold_path.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(10);
    }
  }

  // Counts a call; the fault it meets, or null. A hold is served here.
  const Fault* meet(Kind kind, const std::string& detail) {
    const unsigned long n = ++counts[kind];
    write_log(std::string(kKindNames[kind]) + " " + std::to_string(n) + " " + detail + "\n");
    for (const Fault& fault : faults) {
      if (fault.kind != kind || fault.n != n) continue;
      write_log("fault " + std::string(kKindNames[kind]) + " " + std::to_string(n) + " " + fault.what + "\n");
      if (fault.hold) {
        wait_while_held();
        return nullptr;
      }
      return &fault;
    }
    return nullptr;
  }
};

State& state() {
  static State the_state;
  return the_state;
}

// Fails the call with the fault's error; `result` is what the call returns then.
template <typename T>
T failed(const Fault& fault, T result) {
  SetLastError(fault.error);
  return result;
}

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
  if (const Fault* fault = state().meet(kCreateFileA, access & GENERIC_WRITE ? "rewrite" : "read")) {
    return failed(*fault, INVALID_HANDLE_VALUE);
  }
  return ::CreateFileA(path, access, share, security, disposition, flags, template_file);
}

DWORD WINAPI GetFileType(HANDLE file) {
  if (const Fault* fault = state().meet(kGetFileType, "-")) {
    return failed(*fault, static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  }
  return ::GetFileType(file);
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  if (const Fault* fault = state().meet(kGetFileSizeEx, "-")) return failed(*fault, FALSE);
  return ::GetFileSizeEx(file, size);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (const Fault* fault = state().meet(kGetFileInformationByHandle, "-")) return failed(*fault, FALSE);
  return ::GetFileInformationByHandle(file, info);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  const Fault* fault = state().meet(kReadFile, std::to_string(size));
  if (fault == nullptr) return ::ReadFile(file, buffer, size, done, overlapped);
  if (done != nullptr) *done = 0;
  if (!fault->limited) return failed(*fault, FALSE);
  const BOOL read = ::ReadFile(file, buffer, size < fault->bytes ? size : fault->bytes, done, overlapped);
  return read && fault->error != NO_ERROR ? failed(*fault, FALSE) : read;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  const Fault* fault = state().meet(kWriteFile, std::to_string(size));
  if (fault == nullptr) return ::WriteFile(file, bytes, size, done, overlapped);
  if (done != nullptr) *done = 0;
  if (!fault->limited) return failed(*fault, FALSE);
  const BOOL written = ::WriteFile(file, bytes, size < fault->bytes ? size : fault->bytes, done, overlapped);
  return written && fault->error != NO_ERROR ? failed(*fault, FALSE) : written;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG low, PLONG high, DWORD method) {
  const char* const methods[] = {"begin", "current", "end"};
  if (const Fault* fault = state().meet(kSetFilePointer, method < 3 ? methods[method] : "-")) {
    return failed(*fault, INVALID_SET_FILE_POINTER);
  }
  return ::SetFilePointer(file, low, high, method);
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
  if (const Fault* fault = state().meet(kSetEndOfFile, "-")) return failed(*fault, FALSE);
  return ::SetEndOfFile(file);
}

BOOL WINAPI CloseHandle(HANDLE file) {
  const Fault* fault = state().meet(kCloseHandle, "-");
  const BOOL closed = ::CloseHandle(file);
  return fault != nullptr && closed ? failed(*fault, FALSE) : closed;
}

}  // namespace win32
}  // namespace prefacer
