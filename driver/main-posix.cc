// The entry point on POSIX systems.
#include "driver/run.h"
#include "platform/platform-posix.h"

int main(int argc, char** argv) {
  prefacer::PosixPlatform platform(argc, argv);
  prefacer::run(platform);
  return 0;
}
