// The two rules that read the raw command line: how many arguments follow
// the program, and the source path cut out after the first double quote.
// Only the space and the double quote mean anything in the line.
#ifndef PREFACER_DRIVER_COMMAND_LINE_H_
#define PREFACER_DRIVER_COMMAND_LINE_H_

#include <string>
#include <string_view>

namespace prefacer {

// Tokens less one (the program); -1 for a line with no token at all.
int argument_count(std::string_view raw_line);

// The text after the first double quote found from the second byte on (the
// whole line when there is none), without the spaces at both of its ends.
std::string source_path(std::string_view raw_line);

}  // namespace prefacer

#endif  // PREFACER_DRIVER_COMMAND_LINE_H_
