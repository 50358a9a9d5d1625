/* The Wine tests' launcher: starts a program with an exact raw command line.
 *
 *   launch.exe PROGRAM HEXLINE
 *
 * HEXLINE is the command line, byte for byte, in hexadecimal (so that no
 * shell or Wine quoting can touch it). The launcher hands it unchanged to
 * CreateProcessA(PROGRAM, line, ...), waits for the process to end, prints
 * "exit status N" on standard output and ends with that status itself.
 * Statuses 120 to 125 without that line are its own failures.
 *
 *   launch.exe --pipe NAME PROGRAM HEXLINE
 *     first creates the named pipe NAME (\\.\pipe\...) and holds it, never
 *     connected and never written, until the program has ended
 *   launch.exe --runs N PROGRAM HEXLINE
 *     starts N processes at once with that line, waits for them all and
 *     prints a status line for each; ends with the first non-zero status
 *   launch.exe --dismiss TITLE ...
 *     while it waits, presses OK on every visible top-level window named
 *     TITLE that belongs to one of its processes (a WM_COMMAND IDOK posted
 *     to it, which needs no keyboard focus), and prints "box THREAD" once
 *     for each such window, THREAD being the window's thread in the four
 *     hex digits of Wine's traces
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The processes started and the boxes pressed so far, for the window walk. */
struct dismissal {
  const char *title;
  const DWORD *process_ids;
  int runs;
  HWND pressed[256];
  int pressed_count;
};

static BOOL CALLBACK press_ok(HWND window, LPARAM context) {
  struct dismissal *d = (struct dismissal *)context;
  char title[64];
  DWORD process_id = 0, thread_id;
  if (!IsWindowVisible(window)) return TRUE;
  if (GetWindowTextA(window, title, sizeof title) <= 0 || strcmp(title, d->title) != 0)
    return TRUE;
  thread_id = GetWindowThreadProcessId(window, &process_id);
  int ours = 0;
  for (int run = 0; run < d->runs; ++run) ours |= d->process_ids[run] == process_id;
  if (!ours) return TRUE;
  int known = 0;
  for (int i = 0; i < d->pressed_count; ++i) known |= d->pressed[i] == window;
  if (!known && d->pressed_count < (int)(sizeof d->pressed / sizeof d->pressed[0])) {
    d->pressed[d->pressed_count++] = window;
    printf("box %04lx\n", (unsigned long)thread_id);
    fflush(stdout);
  }
  /* Posted again on each walk until the box is gone: harmless once it is. */
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int main(int argc, char **argv) {
  const char *pipe_name = NULL, *dismiss_title = NULL;
  int runs = 1;
  while (argc > 3 && (strcmp(argv[1], "--pipe") == 0 || strcmp(argv[1], "--runs") == 0 ||
                      strcmp(argv[1], "--dismiss") == 0)) {
    if (strcmp(argv[1], "--pipe") == 0) pipe_name = argv[2];
    else if (strcmp(argv[1], "--dismiss") == 0) dismiss_title = argv[2];
    else runs = atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc != 3 || runs < 1 || runs > MAXIMUM_WAIT_OBJECTS) {
    fprintf(stderr, "usage: launch.exe [--pipe NAME] [--runs N] [--dismiss TITLE] PROGRAM HEXLINE\n");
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

  HANDLE pipe = INVALID_HANDLE_VALUE;
  if (pipe_name) {
    pipe = CreateNamedPipeA(pipe_name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                            4096, 4096, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
      fprintf(stderr, "launch: CreateNamedPipeA failed, error %lu\n",
              (unsigned long)GetLastError());
      return 123;
    }
  }

  HANDLE processes[MAXIMUM_WAIT_OBJECTS];
  DWORD process_ids[MAXIMUM_WAIT_OBJECTS];
  for (int run = 0; run < runs; ++run) {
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
    processes[run] = process.hProcess;
    process_ids[run] = process.dwProcessId;
  }
  struct dismissal dismissal = {dismiss_title, process_ids, runs, {0}, 0};
  for (;;) {
    DWORD waited = WaitForMultipleObjects((DWORD)runs, processes, TRUE, dismiss_title ? 50 : INFINITE);
    if (waited < WAIT_OBJECT_0 + (DWORD)runs) break;
    if (waited != WAIT_TIMEOUT) {
      fprintf(stderr, "launch: wait failed\n");
      return 124;
    }
    EnumWindows(press_ok, (LPARAM)&dismissal);
  }
  int result = 0;
  for (int run = 0; run < runs; ++run) {
    DWORD status = 0;
    if (!GetExitCodeProcess(processes[run], &status)) return 125;
    CloseHandle(processes[run]);
    printf("exit status %lu\n", (unsigned long)status);
    if (result == 0) result = (int)status;
  }
  fflush(stdout);
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  return result;
}
