// The pattern engine adapter: compiles a pattern with the tool's fixed byte
// classes, lists every match of it in a text, and replaces every match by a
// literal text. Bytes are characters; nothing is decoded.
#ifndef PREFACER_DECLARE_PATTERN_H_
#define PREFACER_DECLARE_PATTERN_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prefacer {

// A compiled pattern; released when it goes out of scope.
class Pattern {
 public:
  struct Release {
    void operator()(void* compiled) const;
  };
  struct ReleaseStudy {
    void operator()(void* study) const;
  };
  explicit Pattern(void* compiled, void* study = nullptr) : compiled_(compiled), study_(study) {}
  const void* compiled() const { return compiled_.get(); }
  // What studying the pattern gave the engine (the bytes a match can start
  // with), or null when it gave nothing.
  const void* study() const { return study_.get(); }

 private:
  std::unique_ptr<void, Release> compiled_;
  std::unique_ptr<void, ReleaseStudy> study_;
};

// None when the engine rejects the pattern or runs out of memory.
std::optional<Pattern> compile_pattern(const char* pattern_text);
// The same pattern compiled anchored (the engine's option): a search tries
// it only where its subject begins.
std::optional<Pattern> compile_anchored_pattern(const char* pattern_text);

// The engine takes a subject length as an int.
inline constexpr std::size_t kMaxSubject = 0x7fffffff;

using MatchList = std::vector<std::string>;

// Calls `each` with every whole match, left to right, each search starting
// where the last match ended; stops after an empty match. The views point
// into `subject`. The number of matches, or -1 when `subject` is longer
// than kMaxSubject.
int for_each_match(const Pattern& pattern, std::string_view subject,
                   const std::function<void(std::string_view)>& each);

// Fills `list` with every whole match, left to right, each search starting
// where the last match ended; stops after an empty match. With no match the
// list keeps what it held. The number of matches, or -1 when `subject` is
// longer than kMaxSubject.
int list_matches(const Pattern& pattern, std::string_view subject, MatchList& list);

enum class SearchResult {
  kMatch,
  kNoMatch,
  kError  // a limit reached: where a walk's search ends the walk
};

// One search of `subject` as a fresh subject, as each search of a walk is
// made (the interpreter behind the JIT code); `match` is the whole match.
// An error is told apart from no match. The subject must not exceed
// kMaxSubject.
SearchResult search_once(const Pattern& pattern, std::string_view subject, std::string_view& match);

// `subject` with every match replaced by `replacement` byte for byte; an
// empty match ends the replacing. The subject must not exceed kMaxSubject.
std::string replace_matches(const Pattern& pattern, std::string_view subject,
                            std::string_view replacement);
// The same text as replace_matches, appended to `out`.
void append_replaced(const Pattern& pattern, std::string_view subject,
                     std::string_view replacement, std::string& out);

// While one lives, every allocation of the engine is refused, so that a
// test can make a compile fail as it does when memory runs out.
class RefuseEngineMemory {
 public:
  RefuseEngineMemory();
  ~RefuseEngineMemory();
  RefuseEngineMemory(const RefuseEngineMemory&) = delete;
  RefuseEngineMemory& operator=(const RefuseEngineMemory&) = delete;

 private:
  void* (*saved_)(std::size_t) = nullptr;
};

// The character tables handed to the engine: \s is HT, LF, FF, CR and
// space (not VT); \w is ASCII letters, digits and underscore.
const unsigned char* character_tables();

}  // namespace prefacer

#endif  // PREFACER_DECLARE_PATTERN_H_
