#include "declare/pattern.h"

#include <pcre.h>

#include <array>

namespace prefacer {

namespace {

// The engine's table layout: lower case, flipped case, ten class bitmaps of
// 32 bytes each, then one type byte per character.
constexpr int kLowerCase = 0;
constexpr int kFlipCase = 256;
constexpr int kClassBits = 512;
constexpr int kTypes = kClassBits + 10 * 32;
constexpr int kTablesLength = kTypes + 256;

// Class bitmaps, in the engine's order.
enum ClassBitmap {
  kSpace,
  kXdigit,
  kDigit,
  kUpper,
  kLower,
  kWord,
  kGraph,
  kPrint,
  kPunct,
  kCntrl
};
// Type bits.
constexpr unsigned char kTypeSpace = 0x01, kTypeLetter = 0x02, kTypeDigit = 0x04,
                        kTypeXdigit = 0x08, kTypeWord = 0x10, kTypeMeta = 0x80;

bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_space(int c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

std::array<unsigned char, kTablesLength> make_tables() {
  std::array<unsigned char, kTablesLength> t{};
  const std::string_view meta = "\\*+?{^.$|()[";
  for (int c = 0; c < 256; ++c) {
    const bool upper = is_upper(c), lower = is_lower(c), digit = is_digit(c);
    const bool alpha = upper || lower;
    const bool xdigit = digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    const bool word = alpha || digit || c == '_';
    const bool graph = c > 32 && c < 127;
    const bool print = c >= 32 && c < 127;
    const bool punct = graph && !alpha && !digit;
    const bool cntrl = c < 32 || c == 127;
    t[kLowerCase + c] = static_cast<unsigned char>(upper ? c + 32 : c);
    t[kFlipCase + c] = static_cast<unsigned char>(upper ? c + 32 : (lower ? c - 32 : c));
    const bool in_class[10] = {is_space(c), xdigit, digit, upper, lower, word, graph, print, punct, cntrl};
    for (int k = 0; k < 10; ++k) {
      if (in_class[k]) t[kClassBits + k * 32 + c / 8] |= static_cast<unsigned char>(1u << (c % 8));
    }
    unsigned char type = 0;
    if (is_space(c)) type |= kTypeSpace;
    if (alpha) type |= kTypeLetter;
    if (digit) type |= kTypeDigit;
    if (xdigit) type |= kTypeXdigit;
    if (word) type |= kTypeWord;
    // As the engine's own table maker does it, NUL counts as a meta byte too.
    if (c == 0 || meta.find(static_cast<char>(c)) != std::string_view::npos) type |= kTypeMeta;
    t[kTypes + c] = type;
  }
  return t;
}

const pcre* engine_form(const Pattern& pattern) {
  return static_cast<const pcre*>(pattern.compiled());
}

const pcre_extra* study_of(const Pattern& pattern) {
  return static_cast<const pcre_extra*>(pattern.study());
}

// One search of the remaining subject; fills the whole match's offsets.
// A search that the JIT code cannot finish (its stack ran out, or any other
// error) is run again by the interpreter from the same place, so that only
// the interpreter's own verdict ends a walk.
bool search(const pcre* compiled, const pcre_extra* study, std::string_view rest,
            int (&vector)[3]) {
  const int length = static_cast<int>(rest.size());
  int result = pcre_exec(compiled, study, rest.data(), length, 0, PCRE_NO_UTF8_CHECK, vector, 3);
  if (result < 0 && result != PCRE_ERROR_NOMATCH && study &&
      (study->flags & PCRE_EXTRA_EXECUTABLE_JIT)) {
    pcre_extra interpreter = *study;
    interpreter.flags &= ~static_cast<unsigned long>(PCRE_EXTRA_EXECUTABLE_JIT);
    result = pcre_exec(compiled, &interpreter, rest.data(), length, 0, PCRE_NO_UTF8_CHECK,
                       vector, 3);
  }
  return result >= 0;
}

}  // namespace

void Pattern::Release::operator()(void* compiled) const { pcre_free(compiled); }
void Pattern::ReleaseStudy::operator()(void* study) const {
  pcre_free_study(static_cast<pcre_extra*>(study));
}

const unsigned char* character_tables() {
  static const std::array<unsigned char, kTablesLength> tables = make_tables();
  return tables.data();
}

std::optional<Pattern> compile_pattern(const char* pattern_text) {
  if (!pattern_text) return std::nullopt;
  const char* error = nullptr;
  int error_offset = 0;
  pcre* compiled = pcre_compile(pattern_text, 0, &error, &error_offset, character_tables());
  if (!compiled) return std::nullopt;
  // Studying finds the bytes a match can start with, so that a search skips
  // the others at once, and compiles the pattern to machine code where the
  // engine can; it changes no result and no match limit. Null when there is
  // nothing to learn, or no memory for it: the search works without.
  pcre_extra* study = pcre_study(compiled, PCRE_STUDY_JIT_COMPILE, &error);
  return Pattern(compiled, study);
}

int for_each_match(const Pattern& pattern, std::string_view subject,
                   const std::function<void(std::string_view)>& each) {
  if (subject.size() > kMaxSubject) return -1;
  const pcre* compiled = engine_form(pattern);
  if (!compiled || !subject.data()) return 0;
  int count = 0;
  int vector[3];
  for (std::size_t at = 0; search(compiled, study_of(pattern), subject.substr(at), vector);) {
    ++count;
    each(subject.substr(at + static_cast<std::size_t>(vector[0]),
                        static_cast<std::size_t>(vector[1] - vector[0])));
    if (vector[1] == vector[0]) break;
    at += static_cast<std::size_t>(vector[1]);
  }
  return count;
}

int list_matches(const Pattern& pattern, std::string_view subject, MatchList& list) {
  std::size_t count = 0;
  return for_each_match(pattern, subject, [&](std::string_view match) {
    list.resize(++count);
    list.back().assign(match.data(), match.size());
  });
}

void append_replaced(const Pattern& pattern, std::string_view subject,
                     std::string_view replacement, std::string& out) {
  const pcre* compiled = engine_form(pattern);
  if (!compiled || !subject.data() || subject.size() > kMaxSubject) return;
  std::size_t at = 0;
  int vector[3];
  while (search(compiled, study_of(pattern), subject.substr(at), vector) &&
         vector[1] != vector[0]) {
    out.append(subject.data() + at, static_cast<std::size_t>(vector[0]));
    out.append(replacement);
    at += static_cast<std::size_t>(vector[1]);
  }
  out.append(subject.substr(at));
}

std::string replace_matches(const Pattern& pattern, std::string_view subject,
                            std::string_view replacement) {
  std::string result;
  append_replaced(pattern, subject, replacement, result);
  return result;
}

}  // namespace prefacer
