/* Prints its own raw command line (GetCommandLineA) in hexadecimal. The
 * Wine suite starts it through launch.exe to check that a line reaches the
 * started program exactly as it was written. */
#include <windows.h>
#include <stdio.h>

int main(void) {
  const unsigned char *line = (const unsigned char *)GetCommandLineA();
  for (; *line; ++line) printf("%02x", *line);
  printf("\n");
  return 0;
}
