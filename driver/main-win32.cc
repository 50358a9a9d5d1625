// The Windows entry point: a GUI-subsystem program, so no console window
// opens. The command line is read through the platform (GetCommandLineA),
// not through WinMain's arguments; the run ends the process itself.
#include <windows.h>

#include <memory>

#include "driver/run.h"
#include "platform/platform-win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::unique_ptr<prefacer::Platform> platform =
      prefacer::make_win32_platform();
  prefacer::run(*platform);
  return 0;  // not reached: the run ends with ExitProcess(0)
}
