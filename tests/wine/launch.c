/* The Wine tests' launcher: starts a program with an exact raw command line.
 *
 *   launch.exe PROGRAM HEXLINE
 *
 * HEXLINE is the command line, byte for byte, in hexadecimal (so that no
 * shell or Wine quoting can touch it). The launcher hands it unchanged to
 * CreateProcessA(PROGRAM, line, ...), waits for the process to end, prints
 * "exit status N" on standard output and ends with that status itself.
 * Statuses 120 to 125 without that line are its own failures.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: launch.exe PROGRAM HEXLINE\n");
    return 120;
  }
  const char *hex = argv[2];
  size_t digits = strlen(hex);
  if (digits % 2 != 0) {
    fprintf(stderr, "launch: odd number of hex digits\n");
    return 121;
  }
  char *line = malloc(digits / 2 + 1);
  if (!line) return 122;
  for (size_t i = 0; i < digits / 2; ++i) {
    int high = hex_digit(hex[2 * i]), low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) {
      fprintf(stderr, "launch: bad hex line\n");
      return 121;
    }
    line[i] = (char)(high * 16 + low);
  }
  line[digits / 2] = '\0';

  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(argv[1], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                      &process)) {
    fprintf(stderr, "launch: CreateProcessA failed, error %lu\n",
            (unsigned long)GetLastError());
    return 123;
  }
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
    fprintf(stderr, "launch: wait failed\n");
    return 124;
  }
  DWORD status = 0;
  if (!GetExitCodeProcess(process.hProcess, &status)) return 125;
  CloseHandle(process.hProcess);
  printf("exit status %lu\n", (unsigned long)status);
  fflush(stdout);
  return (int)status;
}
