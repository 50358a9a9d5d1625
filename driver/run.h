// The tool's one run: argument check, reading, declaration block, rewriting
// and exit. Each stage hands back a result; only the run shows notices.
#ifndef PREFACER_DRIVER_RUN_H_
#define PREFACER_DRIVER_RUN_H_

#include "platform/platform.h"

namespace prefacer {

// Makes the whole run on `platform` and ends with platform.exit(0).
void run(Platform& platform);

}  // namespace prefacer

#endif  // PREFACER_DRIVER_RUN_H_
