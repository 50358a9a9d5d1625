/* Another program that saves in place: opens PATH for writing, as an editor
 * does, and overwrites its first byte. Prints "refused ERROR" when the open
 * fails, else "wrote". The Wine soak runs it while the tool reads PATH. */
#include <windows.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("refused %lu\n", (unsigned long)GetLastError());
    return 0;
  }
  DWORD written = 0;
  WriteFile(file, "#", 1, &written, NULL);
  CloseHandle(file);
  printf("wrote\n");
  return 0;
}
