#include "declare/declaration.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#if defined(__linux__)
#include <sched.h>

#include <thread>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "declare/pattern.h"
#include "source/prepared_memory.h"

namespace prefacer {

namespace {

constexpr std::size_t kNowhere = std::string_view::npos;

// The most of the block's room made ready at once.
constexpr std::size_t kBlockStep = std::size_t{1} << 20;

// What a byte can be in a header, as the header pattern has it: white
// space (tab, LF, FF, CR, space; not VT), a byte of a name (ASCII letters,
// digits, underscore), a type letter, or the full stop before one.
enum ByteClass : unsigned char {
  kSpace = 1,
  kNameByte = 2,
  kTypeLetter = 4,
  kFullStop = 8
};

struct ClassTable {
  unsigned char of[256] = {};
  constexpr ClassTable() {
    for (int c = 0; c < 256; ++c) {
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') of[c] |= kSpace;
      if (letter || (c >= '0' && c <= '9') || c == '_') of[c] |= kNameByte;
      if (c == '.') of[c] |= kFullStop;
    }
    // The type letters, from the pattern's class after its full stop.
    const char* p = kHeaderPattern;
    while (p[0] && !(p[0] == '.' && p[1] == '[')) ++p;
    for (p += p[0] ? 2 : 0; p[0] && p[0] != ']'; ++p) of[static_cast<unsigned char>(p[0])] |= kTypeLetter;
  }
};
constexpr ClassTable kClasses;

unsigned char class_of(char byte) { return kClasses.of[static_cast<unsigned char>(byte)]; }

// The bytes that may follow the keyword in a header: the full stop of a
// type suffix, or white space.
bool may_follow_keyword(char byte) { return class_of(byte) & (kFullStop | kSpace); }

// Whether the header pattern can match at `place`, where keyword_at holds,
// as far as the parameter list's "(": a type suffix or none, white space,
// a name and the "(" (a name's bytes are neither white space nor "(", so
// no other split of these bytes can match). A place that fails this is no
// header, and the engine is not asked there; one that passes is still the
// engine's to decide.
bool may_start_header(std::string_view text, std::size_t place) {
  std::size_t at = place + 9;
  if (text[at] == '.') {
    if (at + 1 >= text.size() || !(class_of(text[at + 1]) & kTypeLetter)) return false;
    at += 2;
  }
  if (at >= text.size() || !(class_of(text[at]) & kSpace)) return false;
  while (at < text.size() && (class_of(text[at]) & kSpace)) ++at;
  const std::size_t name = at;
  while (at < text.size() && (class_of(text[at]) & kNameByte)) ++at;
  return at > name && at < text.size() && text[at] == '(';
}

// The keyword, "rocedure" after a P or p, at `place`, and a byte that may
// follow it; ten bytes of the text stand from `place` on.
bool keyword_at(const char* place) {
  return (place[0] | 0x20) == 'p' && std::memcmp(place + 1, "rocedure", 8) == 0 && may_follow_keyword(place[9]);
}

// The next place at or after `from`, and before `to`, where a header can
// start: P or p, "rocedure", then a full stop or white space. Sixteen places
// at a time with SSE2, by the first and the ninth byte; kNowhere when none
// is left.
std::size_t next_keyword(std::string_view text, std::size_t from, std::size_t to) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t at = from;
#if defined(__SSE2__)
  // While 25 bytes stand from `at` on; in the last step before `to`, only
  // the places before it count.
  for (const std::size_t end = n >= 25 ? std::min(to, n - 24) : 0; at < end; at += 16) {
    const __m128i first = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)), _mm_set1_epi8(0x20));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + 8));
    auto marks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('p')), _mm_cmpeq_epi8(last, _mm_set1_epi8('e')))));
    for (; marks != 0; marks &= marks - 1) {
      const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(marks));
      if (place >= to) return kNowhere;
      if (keyword_at(s + place)) return place;
    }
  }
#endif
  for (const std::size_t end = n >= 9 ? std::min(to, n - 9) : 0; at < end; ++at) {
    if (keyword_at(s + at)) return at;
  }
  return kNowhere;
}

// One part of the walk: the places with the keyword from `from` up to
// `to`, walked as the walk of the whole text goes on from `from`. Its last
// header may end past `to`.
struct PartWalk {
  std::size_t from = 0;
  std::size_t to = 0;
  BlockPart block;
  std::size_t first = kNowhere;    // where its first header starts
  std::size_t stopped = kNowhere;  // where a search ended the walk with an error
  std::size_t resume = 0;          // where the walk goes on after the part
  bool done = false;               // false when the walk could not be made
};

// Puts each header of a part straight from the source text into the part's
// stretch of the block, with no copy of it kept on the way.
class PartBuilder {
 public:
  PartBuilder(const Pattern& keyword, std::string_view source_text, PartWalk& walk)
      : keyword_(keyword), source_text_(source_text), from_(walk.from), to_(walk.to), out_(walk.block) {}

  void add(std::string_view text) {
    std::string& block = out_.text;
    if (!room_) {
      // A declaration line and its CR LF are as long as its header, so the
      // part's stretch never outgrows the text from its start on: room for
      // that much at once spares the copies of a growing block. Untouched
      // room costs no memory.
      try {
        block.reserve(source_text_.size() - from_);
      } catch (const std::bad_alloc&) {
        // Only a hint: the block grows as it is built.
      }
      room_ = block.data();
    }
    // A header's line breaks are CR LF, two bytes each in the text, where
    // the file may have had one; copying many of them could double the
    // file again. Such a header's keyword alone is replaced, and the rest
    // stays where it lies.
    const auto breaks = std::memchr(text.data(), '\r', text.size())
                            ? static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'))
                            : std::size_t{0};
    // The keyword pattern matches at the header's start or not at all. A
    // walk would then search the rest as a fresh subject, where it can match
    // only if that starts with P or p: a header's rest starts with a full
    // stop or white space, so that search is made only where it could match.
    std::string_view keyword_match;
    const bool replaced =
        search_once(keyword_, text, keyword_match) == SearchResult::kMatch && !keyword_match.empty();
    const std::size_t before = replaced ? static_cast<std::size_t>(keyword_match.data() - text.data()) : 0;
    const std::string_view rest = replaced ? text.substr(before + keyword_match.size()) : text;
    const bool rest_may_match = replaced && !rest.empty() && (rest[0] == 'P' || rest[0] == 'p');
    const bool spliced = replaced && breaks > text.size() - 2 * breaks && before == 0 && !rest_may_match;
    // The room is made ready ahead of the bytes, as far as the headers'
    // rate in the part so far says it will reach, but never more than
    // doubling it nor more than a step at a time. A declaration line is
    // never longer than its header and CR LF; a spliced one takes
    // "Declare" and CR LF.
    const std::size_t needed = block.size() + (spliced ? kDeclare.size() : text.size()) + 2;
    if (needed > prepared_ && block.data() == room_) {
      const auto seen = static_cast<std::uint64_t>(text.data() + text.size() - (source_text_.data() + from_));
      const auto expected = static_cast<std::size_t>(std::uint64_t{needed} * (to_ - from_) / seen);
      const std::size_t ready = std::min({expected, needed + std::min(needed, kBlockStep), block.capacity()});
      if (ready > prepared_) {
        prepare_memory(&block[0] + prepared_, ready - prepared_);
        prepared_ = ready;
      }
    }
    if (!replaced) {
      block.append(text);
    } else if (spliced) {
      block.append(kDeclare);
      const std::size_t from = static_cast<std::size_t>(rest.data() - source_text_.data());
      out_.splices.push_back({static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(from),
                              static_cast<std::uint32_t>(rest.size())});
    } else {
      // Calls of append cost more than a header's few bytes: none for what
      // is empty, and the CR LF a byte at a time.
      if (before > 0) block.append(text.substr(0, before));
      block.append(kDeclare);
      if (rest_may_match) {
        append_replaced(keyword_, rest, kDeclare, block);
      } else {
        block.append(rest);
      }
    }
    block.push_back('\r');
    block.push_back('\n');
  }

 private:
  const Pattern& keyword_;
  const std::string_view source_text_;
  const std::size_t from_, to_;
  BlockPart& out_;
  const char* room_ = nullptr;
  std::size_t prepared_ = 0;
};

// A header starts only where the keyword does, and the pattern has no
// look-behind: so the walk of the whole text finds, after each match, the
// first of the next places with the keyword where the anchored pattern
// matches, and a search that stops with an error ends the walk there.
void walk_part(const Pattern& header, const Pattern& keyword, std::string_view text, PartWalk& walk) {
  PartBuilder builder(keyword, text, walk);
  std::size_t at = walk.from;
  for (;;) {
    const std::size_t start = next_keyword(text, at, walk.to);
    if (start == kNowhere) break;
    if (!may_start_header(text, start)) {
      at = start + 1;
      continue;
    }
    std::string_view found;
    const SearchResult result = search_once(header, text.substr(start), found);
    if (result == SearchResult::kError) {
      walk.stopped = start;
      break;
    }
    if (result == SearchResult::kMatch && !found.empty()) {
      if (walk.first == kNowhere) walk.first = start;
      builder.add(found);
      at = start + found.size();
    } else {
      at = start + 1;
    }
  }
  walk.resume = std::max(at, walk.to);
  walk.done = true;
}

// The processors this process may run on.
std::size_t processors() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  return 1;
}

#if defined(__linux__)
// The threads that walk the parts after the first; all are waited for
// before the parts they fill can go.
class Walkers {
 public:
  Walkers() = default;
  Walkers(const Walkers&) = delete;
  Walkers& operator=(const Walkers&) = delete;
  ~Walkers() {
    for (std::thread& thread : threads_) thread.join();
  }
  // False when no thread could be started: the part is then walked later,
  // on the calling thread.
  bool start(const Pattern& header, const Pattern& keyword, std::string_view text, PartWalk& walk) {
    try {
      threads_.emplace_back([&header, &keyword, text, &walk] {
        try {
          walk_part(header, keyword, text, walk);
        } catch (...) {
          // Short of memory: the part stays undone, and is walked again on
          // the calling thread, where a failure ends the run as it would
          // with no thread.
        }
      });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

 private:
  std::vector<std::thread> threads_;
};
#endif

}  // namespace

DeclarationBlock build_declaration_block(std::string_view source_text) {
  // A 32-bit process keeps its address space for the text: one part.
  std::size_t parts = 1;
  if (sizeof(void*) >= 8 && source_text.size() >= 2 * kLeastPart) {
    parts = std::min({source_text.size() / kLeastPart, processors(), kMostParts});
  }
  return build_declaration_block(source_text, parts);
}

DeclarationBlock build_declaration_block(std::string_view source_text, std::size_t parts) {
  DeclarationBlock result;
  if (source_text.size() > kMaxSubject) {
    result.status = BlockStatus::kTooLarge;
    return result;
  }
  const std::optional<Pattern> header = compile_anchored_pattern(kHeaderPattern);
  const std::optional<Pattern> keyword = compile_pattern(kKeywordPattern);
  if (!header || !keyword) {
    result.status = BlockStatus::kPatternFailure;
    return result;
  }
  const std::size_t size = source_text.size();
  parts = std::max<std::size_t>(1, std::min(parts, size));
  std::vector<PartWalk> walks(parts);
  for (std::size_t k = 0; k < parts; ++k) {
    walks[k].from = static_cast<std::size_t>(std::uint64_t{size} * k / parts);
    walks[k].to = static_cast<std::size_t>(std::uint64_t{size} * (k + 1) / parts);
  }
  {
#if defined(__linux__)
    Walkers walkers;
    // At most kMostParts at once; parts past them are walked below.
    for (std::size_t k = 1; k < std::min(parts, kMostParts); ++k) {
      if (!walkers.start(*header, *keyword, source_text, walks[k])) break;
    }
#endif
    walk_part(*header, *keyword, source_text, walks[0]);
  }
  // Each part was walked as if the walk came to its start fresh. Where the
  // walk of the whole text comes to it later, inside a header that began in
  // a part before, the part's headers hold only if none starts, and no
  // search ended it, before that place (no header can start inside another
  // one, nor can the header pattern's search fail, but the walk does not
  // count on it); else the part is walked again from there. A part no
  // thread walked is walked here.
  std::size_t at = 0;
  for (PartWalk& walk : walks) {
    if (!walk.done || walk.first < at || walk.stopped < at) {
      PartWalk again;
      again.from = std::max(at, walk.from);
      again.to = walk.to;
      walk_part(*header, *keyword, source_text, again);
      walk = std::move(again);
    }
    if (!walk.block.text.empty()) result.parts.push_back(std::move(walk.block));
    if (walk.stopped != kNowhere) break;
    at = std::max(at, walk.resume);
  }
  return result;
}

bool for_each_output_piece(const DeclarationBlock& declarations, std::string_view source_text,
                           const std::function<bool(std::string_view)>& take) {
  if (!take("\r\n")) return false;
  for (const BlockPart& part : declarations.parts) {
    const std::string_view block = part.text;
    std::size_t at = 0;
    for (const BlockSplice& splice : part.splices) {
      if (!take(block.substr(at, splice.at - at)) || !take(source_text.substr(splice.from, splice.length))) {
        return false;
      }
      at = splice.at;
    }
    if (!take(block.substr(at))) return false;
  }
  return take("\r\n") && take(source_text);
}

std::string block_text(const DeclarationBlock& declarations, std::string_view source_text) {
  std::string whole;
  for_each_output_piece(declarations, source_text, [&whole](std::string_view piece) {
    whole.append(piece);
    return true;
  });
  // Without the frame and the source text.
  return whole.substr(2, whole.size() - 4 - source_text.size());
}

}  // namespace prefacer
