// The line reader: splits an open file into the source text, every line
// followed by CR LF, and records each line's own ending in LineEndings.
// Whole blocks of the file's buffer are split 64 bytes at a time with SSE2,
// or 8 without it; a file without a buffer goes byte by byte.
#ifndef PREFACER_SOURCE_LINE_READER_H_
#define PREFACER_SOURCE_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "source/line_endings.h"
#include "source/open_file.h"

namespace prefacer {

// Writes the lines of one block of the file to `out`, which has room for
// twice the block's bytes: each line's bytes, then CR LF for its ending,
// which goes to `endings`. A CR that is the block's last byte is left out
// (`cr_at_end`), since its LF may open the next block. `in_line` is true
// while a line's ending is still to come. Gives the end of what it wrote.
// split_block takes 64 bytes at a time with SSE2 and the rest, or all of
// it without SSE2, the portable way; both give the same bytes.
char* split_block(std::string_view block, char* out, LineEndings& endings, bool& in_line,
                  bool& cr_at_end);
char* split_block_portable(std::string_view block, char* out, LineEndings& endings, bool& in_line,
                           bool& cr_at_end);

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
