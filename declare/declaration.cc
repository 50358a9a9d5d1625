#include "declare/declaration.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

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

// The next place at or after `from` where a header can start: P or p,
// "rocedure", then a full stop or white space. Sixteen places at a time
// with SSE2, by the first and the ninth byte; kNowhere when none is left.
std::size_t next_keyword(std::string_view text, std::size_t from) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t at = from;
#if defined(__SSE2__)
  for (; at + 25 <= n; at += 16) {
    const __m128i first = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)), _mm_set1_epi8(0x20));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + 8));
    auto marks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('p')), _mm_cmpeq_epi8(last, _mm_set1_epi8('e')))));
    for (; marks != 0; marks &= marks - 1) {
      const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(marks));
      if (keyword_at(s + place)) return place;
    }
  }
#endif
  for (; at + 10 <= n; ++at) {
    if (keyword_at(s + at)) return at;
  }
  return kNowhere;
}

}  // namespace

DeclarationBlock build_declaration_block(std::string_view source_text) {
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
  // A declaration line and its CR LF are as long as its header, so the
  // block never outgrows the source text: room for that much at once spares
  // the copies of a growing block. Untouched room costs no memory.
  try {
    result.block.reserve(source_text.size());
  } catch (const std::bad_alloc&) {
    // Only a hint: the block grows as it is built.
  }
  // The block's room is made ready ahead of its bytes, as far as the
  // headers' rate in the text so far says it will reach, but never more
  // than doubling it nor more than a step at a time.
  std::size_t prepared = 0;
  const char* const room = result.block.data();
  // Each header goes straight from the source text into the block, with no
  // copy of it kept on the way.
  const auto each_header = [&](std::string_view text) {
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
        search_once(*keyword, text, keyword_match) == SearchResult::kMatch && !keyword_match.empty();
    const std::size_t before = replaced ? static_cast<std::size_t>(keyword_match.data() - text.data()) : 0;
    const std::string_view rest = replaced ? text.substr(before + keyword_match.size()) : text;
    const bool rest_may_match = replaced && !rest.empty() && (rest[0] == 'P' || rest[0] == 'p');
    const bool spliced = replaced && breaks > text.size() - 2 * breaks && before == 0 && !rest_may_match;
    // A declaration line is never longer than its header and CR LF; a
    // spliced one takes "Declare" and CR LF.
    const std::size_t needed = result.block.size() + (spliced ? kDeclare.size() : text.size()) + 2;
    if (needed > prepared && result.block.data() == room) {
      const std::uint64_t seen = static_cast<std::uint64_t>(text.data() + text.size() - source_text.data());
      const auto expected = static_cast<std::size_t>(std::uint64_t{needed} * source_text.size() / seen);
      const std::size_t ready =
          std::min({expected, needed + std::min(needed, kBlockStep), result.block.capacity()});
      if (ready > prepared) {
        prepare_memory(&result.block[0] + prepared, ready - prepared);
        prepared = ready;
      }
    }
    if (!replaced) {
      result.block.append(text);
    } else if (spliced) {
      result.block.append(kDeclare);
      const std::size_t from = static_cast<std::size_t>(rest.data() - source_text.data());
      result.splices.push_back({static_cast<std::uint32_t>(result.block.size()), static_cast<std::uint32_t>(from),
                                static_cast<std::uint32_t>(rest.size())});
    } else {
      // Calls of append cost more than a header's few bytes: none for what
      // is empty, and the CR LF a byte at a time.
      if (before > 0) result.block.append(text.substr(0, before));
      result.block.append(kDeclare);
      if (rest_may_match) {
        append_replaced(*keyword, rest, kDeclare, result.block);
      } else {
        result.block.append(rest);
      }
    }
    result.block.push_back('\r');
    result.block.push_back('\n');
  };
  // A header starts only where the keyword does, and the pattern has no
  // look-behind: so the walk of the whole text finds, after each match, the
  // first of the next places with the keyword where the anchored pattern
  // matches, and a search that stops with an error ends the walk there.
  for (std::size_t at = 0;;) {
    const std::size_t start = next_keyword(source_text, at);
    if (start == kNowhere) break;
    if (!may_start_header(source_text, start)) {
      at = start + 1;
      continue;
    }
    std::string_view text;
    const SearchResult found = search_once(*header, source_text.substr(start), text);
    if (found == SearchResult::kError) break;
    if (found == SearchResult::kMatch && !text.empty()) {
      each_header(text);
      at = start + text.size();
    } else {
      at = start + 1;
    }
  }
  return result;
}

bool for_each_output_piece(const DeclarationBlock& declarations, std::string_view source_text,
                           const std::function<bool(std::string_view)>& take) {
  const std::string_view block = declarations.block;
  if (!take("\r\n")) return false;
  std::size_t at = 0;
  for (const BlockSplice& splice : declarations.splices) {
    if (!take(block.substr(at, splice.at - at)) || !take(source_text.substr(splice.from, splice.length))) {
      return false;
    }
    at = splice.at;
  }
  return take(block.substr(at)) && take("\r\n") && take(source_text);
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
