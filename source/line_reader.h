// The line reader: splits an open file into the source text, every line
// followed by CR LF, and records each line's own ending in LineEndings.
// Whole blocks of the file's buffer are scanned 16 bytes at a time with
// SSE2, or 8 without it; a file without a buffer goes byte by byte.
#ifndef PREFACER_SOURCE_LINE_READER_H_
#define PREFACER_SOURCE_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "source/line_endings.h"
#include "source/open_file.h"

namespace prefacer {

// Appends the next line to `out` without its ending, which it consumes and
// gives: CR LF, a lone CR, a lone LF, a NUL or the end of the file.
LineEndings::Kind read_line(OpenFile& file, std::string& out);

// The room for the text of a file of `size` bytes: all that it can give
// (2 * size + 2: a NUL, CR or LF alone becomes CR LF, and a last line may
// gain one), or the whole `limit` once that passes half the limit.
std::size_t room_for(std::uint64_t size, std::size_t limit);

// Appends every line left in the file to `text`, each followed by CR LF,
// and each line's ending as the file had it to `endings`: what read_line
// gives in a loop until at_end, gathered a block at a time. Stops and gives
// false as soon as `text` would pass `limit` bytes. Room for `text` doubles
// up to `most`, what the file's size said it can give; past that the file
// has grown, and room follows its size taken again (room_for). Room past
// half the limit is the whole limit, so no copy is made of a text of more
// than half the limit. Never past `limit`.
bool read_lines(OpenFile& file, std::string& text, LineEndings& endings, std::size_t limit,
                std::size_t most = static_cast<std::size_t>(-1));

}  // namespace prefacer

#endif  // PREFACER_SOURCE_LINE_READER_H_
