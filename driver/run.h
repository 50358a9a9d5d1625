// The tool's one run: argument check, reading, declaration block, rewriting
// and exit. Each stage hands back a result; only the run shows notices.
#ifndef PREFACER_DRIVER_RUN_H_
#define PREFACER_DRIVER_RUN_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace prefacer {

inline constexpr std::string_view kTitle = "Prefacer!";

// The texts of the notices; those with a path end in "File: " and the path.
inline constexpr std::string_view kMissingArgumentMessage =
    "This tool requires an argument (the temporary source path) without this, "
    "the tool can't process any data";
inline constexpr std::string_view kPatternFailureMessage =
    "An error occured, the regular expressions failed to create.";
std::string unreadable_file_message(std::string_view path);
std::string empty_source_message(std::string_view path);
std::string write_failure_message(std::string_view path);
std::string too_large_message(std::string_view path);

// Makes the whole run on `platform` and ends with platform.exit(0).
void run(Platform& platform);

}  // namespace prefacer

#endif  // PREFACER_DRIVER_RUN_H_
