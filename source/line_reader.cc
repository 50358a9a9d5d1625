#include "source/line_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace prefacer {

namespace {

// The top bit of each byte of `word` that is NUL, LF or CR, and no other
// bit: a byte b is zero exactly when ((b & 0x7f) + 0x7f) | b has no top bit.
std::uint64_t line_ends_in(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kLow = 0x7f7f7f7f7f7f7f7fULL;
  auto zeros = [](std::uint64_t v) { return ~(((v & kLow) + kLow) | v | kLow); };
  return zeros(word) | zeros(word ^ (kOnes * '\n')) | zeros(word ^ (kOnes * '\r'));
}

// The number of bytes in front of the first marked byte of a mark word
// from line_ends_in, in the order the bytes stand in memory.
std::size_t before_first_mark(std::uint64_t marks) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::size_t>(__builtin_clzll(marks)) / 8;
#else
  return static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
#endif
}

// Twice `capacity`, but never past `limit`.
std::size_t doubled(std::size_t capacity, std::size_t limit) {
  return capacity > limit / 2 ? limit : 2 * capacity;
}

// Appends `size` bytes to `text` unless that takes it past `limit` bytes.
// Room doubles, up to `most`, what the file's size said it can give. A text
// that outgrows that comes from a file that has grown since: its size is
// taken again, and room goes to what it can give now (room_for), or at
// least to twice the room. Room past half the limit is always the whole
// limit, so a copy never holds more than half the limit twice over: the
// peak stays near the limit whenever the file grows. Where memory is short,
// a little more than is needed. A string's own reserve takes at least twice
// its room, which may pass the limit, so the room is made in a new string,
// which takes what it is asked for.
bool append_within(std::string& text, const char* bytes, std::size_t size, std::size_t limit,
                   std::size_t& most, const OpenFile& file) {
  if (text.size() > limit || size > limit - text.size()) return false;
  const std::size_t needed = text.size() + size;
  if (needed > text.capacity()) {
    std::size_t room = doubled(text.capacity(), limit);
    if (needed <= most) {
      room = std::min(room, most);
    } else {
      const std::optional<std::uint64_t> now = file.size();
      if (now) room = std::max(room, room_for(*now, limit));
      most = room;
    }
    room = std::max(room, needed);
    if (room > limit / 2) room = limit;
    std::string grown;
    try {
      grown.reserve(room);
    } catch (const std::bad_alloc&) {
      // Short of memory: a little more than is needed, at the price of
      // more copies; a refusal of that ends the reading.
      const std::size_t less = needed + std::min(needed / 8, limit - needed);
      if (less >= room) throw;
      grown.reserve(less);
    }
    grown.append(text);
    text.swap(grown);
  }
  text.append(bytes, size);
  return true;
}

}  // namespace

std::size_t room_for(std::uint64_t size, std::size_t limit) {
  if (size >= limit / 4) return limit;
  const std::size_t most = static_cast<std::size_t>(2 * size + 2);
  return most > limit / 2 ? limit : most;
}

LineEndings::Kind read_line(OpenFile& file, std::string& out) {
  for (;;) {
    const int byte = file.take_byte();
    if (byte < 0) return LineEndings::kNone;
    if (byte == 0) return LineEndings::kNul;
    if (byte == '\n') return LineEndings::kLf;
    if (byte == '\r') {
      const int next = file.take_byte();
      if (next == '\n') return LineEndings::kCrLf;
      if (next >= 0) file.give_back_byte();
      return LineEndings::kCr;
    }
    out.push_back(static_cast<char>(byte));
  }
}

bool read_lines(OpenFile& file, std::string& text, LineEndings& endings, std::size_t limit,
                std::size_t most) {
  if (!file.has_buffer()) {
    // What read_line does, a byte at a time, each byte through the growth
    // rule: a string's own push_back would double its room past the limit.
    bool in_line = false;
    for (int byte = file.take_byte(); byte >= 0; byte = file.take_byte()) {
      LineEndings::Kind kind = LineEndings::kLf;
      if (byte == '\r') {
        const int next = file.take_byte();
        if (next >= 0 && next != '\n') file.give_back_byte();
        kind = next == '\n' ? LineEndings::kCrLf : LineEndings::kCr;
      } else if (byte == 0) {
        kind = LineEndings::kNul;
      } else if (byte != '\n') {
        const char plain = static_cast<char>(byte);
        if (!append_within(text, &plain, 1, limit, most, file)) return false;
        in_line = true;
        continue;
      }
      endings.add(kind);
      if (!append_within(text, "\r\n", 2, limit, most, file)) return false;
      in_line = false;
    }
    if (in_line) {
      endings.add(LineEndings::kNone);
      if (!append_within(text, "\r\n", 2, limit, most, file)) return false;
    }
    return true;
  }
  // One block of the file gives at most twice its bytes: a NUL, CR or LF
  // alone each become CR LF.
  char staged[2 * OpenFile::kCapacity];
  bool in_line = false;  // bytes of a line whose ending is still to come
  for (;;) {
    const std::string_view block = file.take_block();
    if (block.empty()) break;
    const char* p = block.data();
    const char* const end = p + block.size();
    char* out = staged;
    bool cr_at_end = false;
    while (p != end) {
      // Inside a line, eight bytes at a time: the plain ones up to a NUL, LF
      // or CR go over together, and that byte is then taken alone. Right
      // after an ending, bytes go one by one, which suits runs of endings.
#if defined(__SSE2__)
      // Sixteen at a time where the processor compares sixteen bytes at once.
      if (in_line && end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
        const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(ends));
        const std::size_t plain = marks ? static_cast<std::size_t>(__builtin_ctz(marks)) : 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        p += plain;
        out += plain;
        if (plain == 16) continue;
      }
#endif
      if (in_line && end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t marks = line_ends_in(word);
        const std::size_t plain = marks ? before_first_mark(marks) : 8;
        std::memcpy(out, p, 8);
        p += plain;
        out += plain;
        if (plain == 8) continue;
      }
      const char c = *p++;
      if (static_cast<unsigned char>(c) > '\r' || (c != '\0' && c != '\n' && c != '\r')) {
        *out++ = c;
        in_line = true;
        continue;
      }
      if (c == '\r') {
        if (p == end) {
          cr_at_end = true;
          break;
        }
        if (*p == '\n') {
          ++p;
          endings.add(LineEndings::kCrLf);
        } else {
          endings.add(LineEndings::kCr);
        }
      } else {
        endings.add(c == '\n' ? LineEndings::kLf : LineEndings::kNul);
      }
      *out++ = '\r';
      *out++ = '\n';
      in_line = false;
    }
    if (!append_within(text, staged, static_cast<std::size_t>(out - staged), limit, most, file)) return false;
    if (cr_at_end) {
      // The LF of a CR LF may open the next block; a CR that was the file's
      // last byte still ends its line.
      const int next = file.take_byte();
      if (next >= 0 && next != '\n') file.give_back_byte();
      endings.add(next == '\n' ? LineEndings::kCrLf : LineEndings::kCr);
      if (!append_within(text, "\r\n", 2, limit, most, file)) return false;
      in_line = false;
    }
  }
  if (in_line) {
    endings.add(LineEndings::kNone);
    if (!append_within(text, "\r\n", 2, limit, most, file)) return false;
  }
  return true;
}

}  // namespace prefacer
