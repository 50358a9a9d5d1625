// The kernel32 file calls of the Windows platform, by one name each in
// `win32::`. The released exe binds them to kernel32 itself; a test build
// (PREFACER_WIN32_FAULTS) routes them through win32_calls.cc, which counts
// each call by kind and makes the one that PREFACER_WIN32_FAULT names fail
// with a real Win32 error, or move fewer bytes.
#ifndef PREFACER_PLATFORM_WIN32_CALLS_H_
#define PREFACER_PLATFORM_WIN32_CALLS_H_

#include <windows.h>

namespace prefacer {
namespace win32 {

#ifdef PREFACER_WIN32_FAULTS
HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file);
DWORD WINAPI GetFileType(HANDLE file);
BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
DWORD WINAPI SetFilePointer(HANDLE file, LONG low, PLONG high, DWORD method);
BOOL WINAPI SetEndOfFile(HANDLE file);
BOOL WINAPI CloseHandle(HANDLE file);
#else
using ::CloseHandle;
using ::CreateFileA;
using ::GetFileInformationByHandle;
using ::GetFileSizeEx;
using ::GetFileType;
using ::ReadFile;
using ::SetEndOfFile;
using ::SetFilePointer;
using ::WriteFile;
#endif

}  // namespace win32
}  // namespace prefacer

#endif  // PREFACER_PLATFORM_WIN32_CALLS_H_
