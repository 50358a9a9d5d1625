#include "declare/pattern.h"

#if PREFACER_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#else
#include <pcre.h>
#endif

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>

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

#if !PREFACER_PCRE2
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
#endif

// The built-in limits of the engine's interpreter: each search gives up
// after this many steps, or this deep a nesting, and that ends the walk.
constexpr std::uint32_t kMatchLimit = 10000000;
constexpr std::uint32_t kDepthLimit = 10000000;
// The JIT code's stack: the size of the one each engine lends when given
// none, so that the JIT code gives up, and the interpreter takes over, on
// the same searches.
constexpr int kJitStackSize = 32 * 1024;

#if PREFACER_PCRE2

// The match vector of one pair that every search fills, which is all a
// walk asks for: made once for each thread that searches and kept while it
// runs, since a search reads its offsets out at once.
pcre2_match_data* match_data() {
  struct Owned {
    pcre2_match_data* data = nullptr;
    ~Owned() { pcre2_match_data_free(data); }
  };
  static thread_local Owned owned;
  if (!owned.data) owned.data = pcre2_match_data_create(1, nullptr);
  // Out of memory, as a string that cannot grow is: the run tells it.
  if (!owned.data) throw std::bad_alloc();
  return owned.data;
}

// The JIT code's own stack, one for each thread that searches, made at its
// first search and kept while it runs; without one (no memory) the engine
// lends one of the same size.
pcre2_jit_stack* jit_stack(void*) {
  struct Owned {
    pcre2_jit_stack* stack = nullptr;
    bool tried = false;
    ~Owned() { pcre2_jit_stack_free(stack); }
  };
  static thread_local Owned owned;
  if (!owned.tried) {
    owned.tried = true;
    owned.stack = pcre2_jit_stack_create(kJitStackSize, kJitStackSize, nullptr);
  }
  return owned.stack;
}

class Search {
 public:
  explicit Search(const Pattern& pattern)
      : compiled_(static_cast<const pcre2_code*>(pattern.compiled())),
        context_(static_cast<pcre2_match_context*>(const_cast<void*>(pattern.study()))),
        data_(match_data()) {}

  // One search of `rest` as a fresh subject. A search that the JIT code
  // cannot finish is run again by the interpreter from the same place, so
  // that only the interpreter's own verdict ends a walk.
  bool next(std::string_view rest, std::size_t& start, std::size_t& end) {
    return once(rest, start, end) == SearchResult::kMatch;
  }
  SearchResult once(std::string_view rest, std::size_t& start, std::size_t& end) {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(rest.data());
    // The JIT code straight, with the context's stack: the same search,
    // limits and results, without pcre2_match's checks of its input.
    int result = pcre2_jit_match(compiled_, subject, rest.size(), 0, PCRE2_NO_UTF_CHECK, data_, context_);
    if (result == PCRE2_ERROR_JIT_BADOPTION) {
      result = pcre2_match(compiled_, subject, rest.size(), 0, PCRE2_NO_UTF_CHECK, data_, context_);
    }
    if (result < 0 && result != PCRE2_ERROR_NOMATCH) {
      result = pcre2_match(compiled_, subject, rest.size(), 0, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
                           data_, context_);
    }
    if (result < 0) return result == PCRE2_ERROR_NOMATCH ? SearchResult::kNoMatch : SearchResult::kError;
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data_);
    start = vector[0];
    end = vector[1];
    return SearchResult::kMatch;
  }

 private:
  const pcre2_code* compiled_;
  pcre2_match_context* context_;
  pcre2_match_data* data_;
};

#else

// The JIT code's own stack, one for each thread that searches, made at its
// first search that runs JIT code and kept while it runs: as large as the
// one the engine would lend it.
pcre_jit_stack* jit_stack() {
  struct Owned {
    pcre_jit_stack* stack = nullptr;
    ~Owned() {
      if (stack) pcre_jit_stack_free(stack);
    }
  };
  static thread_local Owned owned;
  if (!owned.stack) owned.stack = pcre_jit_stack_alloc(kJitStackSize, kJitStackSize);
  return owned.stack;
}

class Search {
 public:
  explicit Search(const Pattern& pattern)
      : compiled_(static_cast<const pcre*>(pattern.compiled())),
        study_(static_cast<const pcre_extra*>(pattern.study())),
        jit_(study_ && (study_->flags & PCRE_EXTRA_EXECUTABLE_JIT) ? jit_stack() : nullptr) {}

  // One search of `rest` as a fresh subject. A search that the JIT code
  // cannot finish (its stack ran out, or any other error) is run again by
  // the interpreter from the same place, so that only the interpreter's own
  // verdict ends a walk.
  bool next(std::string_view rest, std::size_t& start, std::size_t& end) {
    return once(rest, start, end) == SearchResult::kMatch;
  }
  SearchResult once(std::string_view rest, std::size_t& start, std::size_t& end) {
    const int length = static_cast<int>(rest.size());
    int vector[3];
    // The JIT code straight, where there is a stack for it: the same
    // search, limits and results, without pcre_exec's checks of its input.
    int result = jit_ ? pcre_jit_exec(compiled_, study_, rest.data(), length, 0, PCRE_NO_UTF8_CHECK, vector, 3, jit_)
                      : pcre_exec(compiled_, study_, rest.data(), length, 0, PCRE_NO_UTF8_CHECK, vector, 3);
    if (result < 0 && result != PCRE_ERROR_NOMATCH && study_ &&
        (study_->flags & PCRE_EXTRA_EXECUTABLE_JIT)) {
      pcre_extra interpreter = *study_;
      interpreter.flags &= ~static_cast<unsigned long>(PCRE_EXTRA_EXECUTABLE_JIT);
      result = pcre_exec(compiled_, &interpreter, rest.data(), length, 0, PCRE_NO_UTF8_CHECK,
                         vector, 3);
    }
    if (result < 0) return result == PCRE_ERROR_NOMATCH ? SearchResult::kNoMatch : SearchResult::kError;
    start = static_cast<std::size_t>(vector[0]);
    end = static_cast<std::size_t>(vector[1]);
    return SearchResult::kMatch;
  }

 private:
  const pcre* compiled_;
  const pcre_extra* study_;
  pcre_jit_stack* jit_;
};

#endif

}  // namespace

#if PREFACER_PCRE2

namespace {
bool refusing_memory = false;
void* engine_malloc(PCRE2_SIZE size, void*) { return refusing_memory ? nullptr : std::malloc(size); }
void engine_free(void* block, void*) { std::free(block); }
}  // namespace

RefuseEngineMemory::RefuseEngineMemory() { refusing_memory = true; }
RefuseEngineMemory::~RefuseEngineMemory() { refusing_memory = false; }

void Pattern::Release::operator()(void* compiled) const {
  pcre2_code_free(static_cast<pcre2_code*>(compiled));
}
void Pattern::ReleaseStudy::operator()(void* context) const {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(context));
}

// The engine's own C-locale tables with VT taken out of white space: out of
// the space bitmap, and its type byte made that of SOH, another control byte.
const unsigned char* character_tables() {
  static const unsigned char* const tables = [] {
    const unsigned char* made = pcre2_maketables(nullptr);
    if (!made) return made;
    auto* t = const_cast<unsigned char*>(made);
    t[kClassBits + kSpace * 32 + 11 / 8] &= static_cast<unsigned char>(~(1u << (11 % 8)));
    t[kTypes + 11] = t[kTypes + 1];
    return made;
  }();
  return tables;
}

namespace {

std::optional<Pattern> compile_with(const char* pattern_text, std::uint32_t options) {
  if (!pattern_text || !character_tables()) return std::nullopt;
  // The C library's malloc and free, through a door a test can close.
  static pcre2_general_context* const general =
      pcre2_general_context_create(engine_malloc, engine_free, nullptr);
  if (!general) return std::nullopt;
  pcre2_compile_context* compile_context = pcre2_compile_context_create(general);
  if (!compile_context) return std::nullopt;
  pcre2_set_character_tables(compile_context, character_tables());
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_text),
                                       PCRE2_ZERO_TERMINATED, options, &error, &error_offset, compile_context);
  pcre2_compile_context_free(compile_context);
  if (!compiled) return std::nullopt;
  // Machine code where the engine can make it; it changes no result. Each
  // search is bound by the same limits as with the other engine.
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  pcre2_match_context* match_context = pcre2_match_context_create(general);
  if (!match_context) {
    pcre2_code_free(compiled);
    return std::nullopt;
  }
  pcre2_set_match_limit(match_context, kMatchLimit);
  pcre2_set_depth_limit(match_context, kDepthLimit);
  // Each thread's own stack for the JIT code (jit_stack).
  pcre2_jit_stack_assign(match_context, jit_stack, nullptr);
  return Pattern(compiled, match_context);
}

}  // namespace

std::optional<Pattern> compile_pattern(const char* pattern_text) { return compile_with(pattern_text, 0); }
std::optional<Pattern> compile_anchored_pattern(const char* pattern_text) {
  return compile_with(pattern_text, PCRE2_ANCHORED);
}

#else

namespace {
void* refuse(std::size_t) { return nullptr; }
}  // namespace

RefuseEngineMemory::RefuseEngineMemory() : saved_(pcre_malloc) { pcre_malloc = refuse; }
RefuseEngineMemory::~RefuseEngineMemory() { pcre_malloc = saved_; }

void Pattern::Release::operator()(void* compiled) const { pcre_free(compiled); }
void Pattern::ReleaseStudy::operator()(void* study) const {
  pcre_free_study(static_cast<pcre_extra*>(study));
}

const unsigned char* character_tables() {
  static const std::array<unsigned char, kTablesLength> tables = make_tables();
  return tables.data();
}

namespace {

std::optional<Pattern> compile_with(const char* pattern_text, int options) {
  if (!pattern_text) return std::nullopt;
  const char* error = nullptr;
  int error_offset = 0;
  pcre* compiled = pcre_compile(pattern_text, options, &error, &error_offset, character_tables());
  if (!compiled) return std::nullopt;
  // Studying finds the bytes a match can start with, so that a search skips
  // the others at once, and compiles the pattern to machine code where the
  // engine can; it changes no result. Null when there is nothing to learn,
  // or no memory for it: the search works without. The limits stay the
  // engine's built-in ones unless it was built with others.
  pcre_extra* study = pcre_study(compiled, PCRE_STUDY_JIT_COMPILE, &error);
  if (study) {
    study->flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    study->match_limit = kMatchLimit;
    study->match_limit_recursion = kDepthLimit;
  }
  return Pattern(compiled, study);
}

}  // namespace

std::optional<Pattern> compile_pattern(const char* pattern_text) { return compile_with(pattern_text, 0); }
std::optional<Pattern> compile_anchored_pattern(const char* pattern_text) {
  return compile_with(pattern_text, PCRE_ANCHORED);
}

#endif

int for_each_match(const Pattern& pattern, std::string_view subject,
                   const std::function<void(std::string_view)>& each) {
  if (subject.size() > kMaxSubject) return -1;
  if (!pattern.compiled() || !subject.data()) return 0;
  Search search(pattern);
  int count = 0;
  std::size_t start = 0, end = 0;
  for (std::size_t at = 0; search.next(subject.substr(at), start, end);) {
    ++count;
    each(subject.substr(at + start, end - start));
    if (end == start) break;
    at += end;
  }
  return count;
}

SearchResult search_once(const Pattern& pattern, std::string_view subject, std::string_view& match) {
  if (!pattern.compiled() || !subject.data() || subject.size() > kMaxSubject) return SearchResult::kNoMatch;
  Search search(pattern);
  std::size_t start = 0, end = 0;
  const SearchResult result = search.once(subject, start, end);
  if (result == SearchResult::kMatch) match = subject.substr(start, end - start);
  return result;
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
  if (!pattern.compiled() || !subject.data() || subject.size() > kMaxSubject) return;
  Search search(pattern);
  std::size_t at = 0, start = 0, end = 0;
  while (search.next(subject.substr(at), start, end) && end != start) {
    out.append(subject.data() + at, start);
    out.append(replacement);
    at += end;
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
