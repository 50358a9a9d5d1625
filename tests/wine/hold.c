/* Holds a file as a run of the tool that rewrites it holds it, for the Wine
 * suite.
 *
 *   hold.exe PATH
 *
 * Opens PATH with the access and share mode of the tool's open for
 * rewriting (GENERIC_READ | GENERIC_WRITE, sharing reads only), prints
 * "held" and keeps the handle until its standard input ends. Prints
 * "refused ERROR" and ends with status 1 when the open fails.
 */
#include <windows.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hold.exe PATH\n");
    return 2;
  }
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("refused %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  char byte;
  DWORD got;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, NULL) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
