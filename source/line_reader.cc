#include "source/line_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#endif

#include "source/prepared_memory.h"

namespace prefacer {

namespace {

// How far ahead of the reading the text's memory is made ready.
constexpr std::size_t kPrepareStep = std::size_t{8} << 20;

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// The text's first bytes, as many as the file's size says are sure to come,
// made ready on a thread of its own while the file is read into them, so
// that getting fresh memory and reading overlap: a step at a time, never
// more than kPrepareStep ahead of the bytes written (memory made ready long
// before it is written costs the writing more). stop() waits for the step
// under way, and comes before the text's room can move.
class PreparedAhead {
 public:
  PreparedAhead(char* begin, std::size_t bytes) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    begin_ = reinterpret_cast<std::uintptr_t>(begin);
    from_ = (begin_ + page - 1) & ~(page - 1);
    to_ = (begin_ + bytes) & ~(page - 1);
    pthread_attr_t attributes;
    if (to_ <= from_ || pthread_attr_init(&attributes) != 0) return;
    // A small stack: the thread makes system calls and nothing else.
    pthread_attr_setstacksize(&attributes, kStack);
    started_ = pthread_create(&thread_, &attributes, &PreparedAhead::run, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  PreparedAhead(const PreparedAhead&) = delete;
  PreparedAhead& operator=(const PreparedAhead&) = delete;
  ~PreparedAhead() { stop(); }

  bool started() const { return started_; }
  // The bytes from `begin` on that are written now.
  void written(std::size_t bytes) { written_.store(bytes, std::memory_order_relaxed); }
  void stop() {
    if (!started_) return;
    stopping_.store(true, std::memory_order_relaxed);
    pthread_join(thread_, nullptr);
    started_ = false;
  }

 private:
  static constexpr std::size_t kStack = 64 * 1024;
  static constexpr std::uintptr_t kStep = std::uintptr_t{1} << 20;
  static void* run(void* self) {
    auto& ahead = *static_cast<PreparedAhead*>(self);
    for (std::uintptr_t at = ahead.from_; at < ahead.to_ && !ahead.stopping_.load(std::memory_order_relaxed);) {
      if (at - ahead.begin_ > ahead.written_.load(std::memory_order_relaxed) + kPrepareStep) {
        const timespec pause{0, 500 * 1000};
        nanosleep(&pause, nullptr);
        continue;
      }
      prepare_memory(reinterpret_cast<char*>(at), std::min(kStep, ahead.to_ - at));
      at += kStep;
    }
    return nullptr;
  }

  std::uintptr_t begin_ = 0, from_ = 0, to_ = 0;
  std::atomic<std::size_t> written_{0};
  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
  bool started_ = false;
};
#else
// Where the system cannot make memory ready, nothing to do.
class PreparedAhead {
 public:
  PreparedAhead(char*, std::size_t) {}
  bool started() const { return false; }
  void written(std::size_t) {}
  void stop() {}
};
#endif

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

char* split_block_portable(std::string_view block, char* out, LineEndings& endings, bool& was_in_line,
                           bool& cr_at_end) {
  const char* p = block.data();
  const char* const end = p + block.size();
  cr_at_end = false;
  // A local, which the bytes written cannot alias.
  bool in_line = was_in_line;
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
  was_in_line = in_line;
  return out;
}

#if defined(__SSE2__)
namespace {

// Bit i set where byte i of the 64 at `p` equals `c`.
std::uint64_t bytes_equal(const __m128i (&bytes)[4], char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const auto part = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[i], wanted)));
    bits |= std::uint64_t{part} << (16 * i);
  }
  return bits;
}

// The bits below bit n.
std::uint64_t below(std::size_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// Up to this many endings alone in 64 bytes are taken one by one.
constexpr int kFewAlone = 4;

void add_crlfs(LineEndings& endings, std::uint64_t pairs) {
  for (; pairs != 0; pairs &= pairs - 1) endings.add(LineEndings::kCrLf);
}

// 64 CR LFs for 64 endings alone, none of them a CR (`lf` marks the LFs,
// the others being NULs): a run of empty lines.
char* empty_lines(std::uint64_t lf, char* out, LineEndings& endings) {
  const __m128i crlfs = _mm_set1_epi16(0x0a0d);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), crlfs);
  if (lf == 0 || lf == ~std::uint64_t{0}) {
    endings.add_many(lf ? LineEndings::kLf : LineEndings::kNul, 64);
  } else {
    for (int i = 0; i < 64; ++i) endings.add(lf >> i & 1 ? LineEndings::kLf : LineEndings::kNul);
  }
  return out + 128;
}

// True when more than kFewAlone bits of `bits` are set.
bool many(std::uint64_t bits) {
  for (int n = 0; n < kFewAlone && bits != 0; ++n) bits &= bits - 1;
  return bits != 0;
}

}  // namespace

// 64 bytes at a time: CR LF pairs stay as they are, so a stretch holding
// only plain bytes and CR LF pairs goes over at once; a NUL, LF or CR
// alone becomes CR LF. A CR that is the 64th byte waits for the next
// stretch, where its LF may be. A stretch of nothing but LFs and NULs (a
// run of empty lines) becomes 64 CR LFs at once; one with many endings
// alone among other bytes, and the last bytes of a block, go the portable
// way.
char* split_block(std::string_view block, char* out, LineEndings& endings, bool& in_line,
                  bool& cr_at_end) {
  const char* p = block.data();
  const char* const end = p + block.size();
  char* const first = out;
  while (end - p >= 64) {
    __m128i bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // Most stretches hold no ending at all: one test for all 64 bytes.
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes[i], _mm_setzero_si128()),
                                                        _mm_cmpeq_epi8(bytes[i], _mm_set1_epi8('\n'))),
                                           _mm_cmpeq_epi8(bytes[i], _mm_set1_epi8('\r'))));
    }
    if (_mm_movemask_epi8(any) == 0) {
      for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), bytes[i]);
      p += 64;
      out += 64;
      continue;
    }
    const std::uint64_t cr = bytes_equal(bytes, '\r'), lf = bytes_equal(bytes, '\n');
    const std::uint64_t ends = cr | lf | bytes_equal(bytes, '\0');
    const std::uint64_t pairs = cr & (lf >> 1);  // the CR of each CR LF
    std::uint64_t alone = ends & ~(pairs | (pairs << 1));
    if (alone == 0) {
      for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), bytes[i]);
      add_crlfs(endings, pairs);
      p += 64;
      out += 64;
      continue;
    }
    if (cr == 0 && ends == ~std::uint64_t{0}) {
      out = empty_lines(lf, out, endings);
      p += 64;
      continue;
    }
    const std::size_t stop = cr >> 63 ? 63 : 64;
    alone &= below(stop);
    if (many(alone)) {
      // Many endings alone among other bytes: byte by byte suits them
      // better, for these bytes.
      bool open = out != first ? out[-1] != '\n' : in_line;
      bool last_cr = false;
      out = split_block_portable(std::string_view(p, stop), out, endings, open, last_cr);
      p += stop;
      if (last_cr) {
        // The last of these bytes was a CR: the byte after it tells its kind.
        endings.add(*p == '\n' ? LineEndings::kCrLf : LineEndings::kCr);
        p += *p == '\n';
        *out++ = '\r';
        *out++ = '\n';
      }
      continue;
    }
    // With 80 bytes left, plain bytes go 16 at a time, a few past them read
    // and written over again later.
    const bool roomy = end - p >= 80;
    for (std::size_t at = 0;;) {
      const std::size_t next = alone ? static_cast<std::size_t>(__builtin_ctzll(alone)) : stop;
      if (roomy) {
        for (std::size_t k = at; k < next; k += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (k - at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
        }
      } else {
        std::memcpy(out, p + at, next - at);
      }
      out += next - at;
      add_crlfs(endings, pairs & below(next) & ~below(at));
      if (next == stop) break;
      alone &= alone - 1;
      const char c = p[next];
      endings.add(c == '\r' ? LineEndings::kCr : (c == '\n' ? LineEndings::kLf : LineEndings::kNul));
      *out++ = '\r';
      *out++ = '\n';
      at = next + 1;
    }
    p += stop;
  }
  if (out != first) in_line = out[-1] != '\n';
  return split_block_portable(std::string_view(p, static_cast<std::size_t>(end - p)), out, endings, in_line,
                              cr_at_end);
}
#else
char* split_block(std::string_view block, char* out, LineEndings& endings, bool& in_line,
                  bool& cr_at_end) {
  return split_block_portable(block, out, endings, in_line, cr_at_end);
}
#endif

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
  // alone each become CR LF. The lines go straight into the text's room
  // where it has that much; a block that might not fit, or take the text
  // past the limit, is staged and goes through the growth rule.
  char staged[2 * OpenFile::kCapacity];
  bool in_line = false;  // bytes of a line whose ending is still to come
  // The text holds `used` bytes; past them, up to its size, is room
  // already made for the next block, so that each byte is cleared once.
  std::size_t used = text.size();
  // The text gets at least a byte for each byte of the file, whose size
  // `most` tells (room_for); so much of its room is made ready ahead of
  // the reading, a step at a time, while the text keeps that room.
  const std::size_t sure = most <= limit / 2 && most >= 2 ? (most - 2) / 2 : (most == limit ? limit / 4 - 1 : 0);
  const char* const prepared_for = text.data();
  std::size_t prepared = used;
  // Bytes of the file taken so far; they gave the text from `started` on.
  std::uint64_t taken = 0;
  const std::size_t started = used;
  // Where more than two steps are sure to come, that much is made ready on
  // a thread of its own; what passes it, here as below.
  const std::size_t ahead_to = std::min(sure, text.capacity());
  const bool far = ahead_to > used + 2 * kPrepareStep;
  PreparedAhead ahead(far ? &text[0] + used : nullptr, far ? ahead_to - used : 0);
  if (ahead.started()) prepared = ahead_to;
  for (;;) {
    const std::string_view block = file.take_block();
    if (block.empty()) break;
    bool cr_at_end = false;
    const std::size_t at_most = 2 * block.size();
    // The text to come, at the rate the file has given text so far (a file
    // of empty lines gives two bytes a byte); never less than `sure`.
    std::size_t expected = sure;
    if (taken > 0 && taken < sure && used > started) {
      const std::uint64_t more = (sure - taken) * static_cast<std::uint64_t>(used - started) / taken;
      expected = static_cast<std::size_t>(std::min<std::uint64_t>(used + more, text.capacity()));
      expected = std::max(expected, sure);
    }
    taken += block.size();
    if (used + at_most > prepared && prepared < expected && text.data() == prepared_for) {
      const std::size_t ready = std::min({expected, text.capacity(), std::max(prepared, used) + kPrepareStep});
      if (ready > prepared) prepare_memory(&text[0] + prepared, ready - prepared);
      prepared = std::max(ready, used + at_most);
    }
    if (used <= limit && at_most <= limit - used && at_most <= text.capacity() - used) {
      if (text.size() < used + at_most) text.resize(used + at_most);
      char* const into = &text[used];
      used += static_cast<std::size_t>(split_block(block, into, endings, in_line, cr_at_end) - into);
      ahead.written(used - started);
    } else {
      ahead.stop();
      const char* const out = split_block(block, staged, endings, in_line, cr_at_end);
      text.resize(used);
      if (!append_within(text, staged, static_cast<std::size_t>(out - staged), limit, most, file)) return false;
      used = text.size();
    }
    if (cr_at_end) {
      // The LF of a CR LF may open the next block; a CR that was the file's
      // last byte still ends its line.
      const int next = file.take_byte();
      if (next >= 0 && next != '\n') file.give_back_byte();
      endings.add(next == '\n' ? LineEndings::kCrLf : LineEndings::kCr);
      if (text.capacity() - used < 2) ahead.stop();
      text.resize(used);
      if (!append_within(text, "\r\n", 2, limit, most, file)) return false;
      used = text.size();
      in_line = false;
    }
  }
  ahead.stop();
  text.resize(used);
  if (in_line) {
    endings.add(LineEndings::kNone);
    if (!append_within(text, "\r\n", 2, limit, most, file)) return false;
  }
  return true;
}

}  // namespace prefacer
