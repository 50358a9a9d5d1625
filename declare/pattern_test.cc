#include "declare/pattern.h"

#if PREFACER_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#else
#include <pcre.h>
#endif

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace prefacer {
namespace {

Pattern compiled(const char* text) {
  std::optional<Pattern> pattern = compile_pattern(text);
  EXPECT_TRUE(pattern) << text;
  return std::move(*pattern);
}

struct WalkCase {
  const char* pattern;
  std::string subject;
  MatchList matches;
  std::string replaced;  // with "X"
};

TEST(PatternTest, MatchWalk) {
  const WalkCase cases[] = {
      {"z", "abc", {}, "abc"},
      {"^a", "aab", {"a", "a"}, "XXb"},  // each search starts on a fresh subject
      {"b*", "bba", {"bb", ""}, "Xa"},   // the empty match ends the walk
      {"x*", "abc", {""}, "abc"},
      {"[0-9]+", "a1b22c333", {"1", "22", "333"}, "aXbXcX"},
      {"(a)(b)", "abab", {"ab", "ab"}, "XX"},  // no room for the groups still matches
  };
  for (const WalkCase& c : cases) {
    const Pattern pattern = compiled(c.pattern);
    MatchList list;
    EXPECT_EQ(list_matches(pattern, c.subject, list), static_cast<int>(c.matches.size())) << c.pattern;
    EXPECT_EQ(list, c.matches) << c.pattern;
    EXPECT_EQ(replace_matches(pattern, c.subject, "X"), c.replaced) << c.pattern;

    // The same walk handing out views into the subject, and the same
    // replacing appended behind what the text already held.
    MatchList seen;
    EXPECT_EQ(for_each_match(pattern, c.subject, [&](std::string_view match) {
                EXPECT_TRUE(match.data() >= c.subject.data() &&
                            match.data() + match.size() <= c.subject.data() + c.subject.size());
                seen.emplace_back(match);
              }),
              static_cast<int>(c.matches.size()))
        << c.pattern;
    EXPECT_EQ(seen, c.matches) << c.pattern;
    std::string out = "kept:";
    append_replaced(pattern, c.subject, "X", out);
    EXPECT_EQ(out, "kept:" + c.replaced) << c.pattern;
  }
}

TEST(PatternTest, ListKeepsOrCutsWhatItHeld) {
  const Pattern pattern = compiled("a");
  MatchList list = {"old1", "old2", "old3"};
  EXPECT_EQ(list_matches(pattern, "xyz", list), 0);
  EXPECT_EQ(list, (MatchList{"old1", "old2", "old3"}));
  EXPECT_EQ(list_matches(pattern, "xa", list), 1);
  EXPECT_EQ(list, (MatchList{"a"}));
}

TEST(PatternTest, ReplacementIsLiteral) {
  const Pattern pattern = compiled("(b)");
  EXPECT_EQ(replace_matches(pattern, "abc", "\\1$1\\"), "a\\1$1\\c");
  EXPECT_EQ(replace_matches(pattern, "abcb", ""), "ac");
}

TEST(PatternTest, BadPatternGivesNone) {
  EXPECT_FALSE(compile_pattern("(unclosed"));
  EXPECT_FALSE(compile_pattern(nullptr));
}

TEST(PatternTest, WhiteSpaceIsExactlyHtLfFfCrSpace) {
  const Pattern space = compiled("\\s");
  const Pattern in_class = compiled("[\\s]");
  const Pattern not_space = compiled("[^\\S]");
  for (int c = 0; c < 256; ++c) {
    const std::string subject(1, static_cast<char>(c));
    const bool expected = c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
    MatchList list;
    EXPECT_EQ(list_matches(space, subject, list), expected ? 1 : 0) << c;
    EXPECT_EQ(list_matches(in_class, subject, list), expected ? 1 : 0) << c;
    EXPECT_EQ(list_matches(not_space, subject, list), expected ? 1 : 0) << c;
  }
}

TEST(PatternTest, WordBytesAreAsciiOnly) {
  const Pattern word = compiled("\\w");
  for (int c = 0; c < 256; ++c) {
    const bool expected = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '_';
    MatchList list;
    EXPECT_EQ(list_matches(word, std::string(1, static_cast<char>(c)), list), expected ? 1 : 0) << c;
  }
  MatchList list;
  EXPECT_EQ(list_matches(compiled("\\w+"), std::string("ab\xe9") + "cd", list), 2);
  EXPECT_EQ(list, (MatchList{"ab", "cd"}));
}

TEST(PatternTest, CaseSensitiveAndNoMultiLine) {
  MatchList list;
  EXPECT_EQ(list_matches(compiled("abc"), "ABC", list), 0);
  EXPECT_EQ(list_matches(compiled("^b"), "a\r\nb", list), 0);
  EXPECT_EQ(list_matches(compiled("[^x]+"), "a\r\nb", list), 1);
  EXPECT_EQ(list.front(), "a\r\nb");
}

// The tables differ from the engine's own C-locale tables only where the
// byte classes demand it: VT is not white space.
TEST(PatternTest, TablesDifferFromTheEnginesOnlyInVt) {
#if PREFACER_PCRE2
  const unsigned char* engine = pcre2_maketables(nullptr);
#else
  const unsigned char* engine = pcre_maketables();
#endif
  ASSERT_NE(engine, nullptr);
  const unsigned char* ours = character_tables();
  std::vector<int> differing;
  for (int i = 0; i < 1088; ++i)
    if (engine[i] != ours[i]) differing.push_back(i);
  // The space bitmap's byte holding bit 11, and the type byte of VT.
  EXPECT_EQ(differing, (std::vector<int>{512 + 1, 832 + 11}));
#if PREFACER_PCRE2
  pcre2_maketables_free(nullptr, engine);
#else
  pcre_free(const_cast<unsigned char*>(engine));
#endif
}

// A search that the JIT code gives up on (here its stack runs out on a
// long alternation) is run again by the interpreter, which finds the match.
TEST(PatternTest, JitFailureFallsBackToTheInterpreter) {
  const Pattern pattern = compiled("(?:a|ab)*c");
  const std::string long_match = std::string(3000, 'a') + "c";
#if PREFACER_PCRE2
  const auto* code = static_cast<const pcre2_code*>(pattern.compiled());
  std::uint32_t jit_size = 0;
  pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jit_size);
  if (jit_size == 0) GTEST_SKIP() << "the engine has no JIT here";
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(long_match.data()), long_match.size(), 0,
                        PCRE2_NO_UTF_CHECK, data, nullptr),
            PCRE2_ERROR_JIT_STACKLIMIT);
  pcre2_match_data_free(data);
#else
  const auto* study = static_cast<const pcre_extra*>(pattern.study());
  ASSERT_NE(study, nullptr);
  if (!(study->flags & PCRE_EXTRA_EXECUTABLE_JIT)) GTEST_SKIP() << "the engine has no JIT here";
  int vector[3];
  ASSERT_EQ(pcre_exec(static_cast<const pcre*>(pattern.compiled()), study, long_match.data(),
                      static_cast<int>(long_match.size()), 0, PCRE_NO_UTF8_CHECK, vector, 3),
            PCRE_ERROR_JIT_STACKLIMIT);
#endif

  // Before and after the failing search, the walk goes on from where it was.
  const std::string subject = "xcx" + long_match + "yc";
  MatchList list;
  EXPECT_EQ(list_matches(pattern, subject, list), 3);
  EXPECT_EQ(list, (MatchList{"c", long_match, "c"}));
  EXPECT_EQ(replace_matches(pattern, subject, "X"), "xXxXyX");
}

// An anchored pattern matches only where the subject begins; one search
// tells a match, none, and an engine error (here the match limit) apart.
TEST(PatternTest, AnchoredSearchOnce) {
  const std::optional<Pattern> anchored = compile_anchored_pattern("b+c");
  ASSERT_TRUE(anchored);
  EXPECT_FALSE(compile_anchored_pattern("(unclosed"));
  std::string_view match;
  EXPECT_EQ(search_once(*anchored, "bbcx", match), SearchResult::kMatch);
  EXPECT_EQ(match, "bbc");
  EXPECT_EQ(search_once(*anchored, "abbc", match), SearchResult::kNoMatch);
  EXPECT_EQ(search_once(compiled("b+c"), "abbc", match), SearchResult::kMatch);
  EXPECT_EQ(match, "bbc");
  // Nested repeats over a run with no end: far past the match limit.
  const Pattern runaway = compiled("(a+)+[bc]");
  const std::string as(40, 'a');
  EXPECT_EQ(search_once(runaway, as, match), SearchResult::kError);
  EXPECT_EQ(search_once(*compile_anchored_pattern("(a+)+[bc]"), as, match), SearchResult::kError);
  MatchList list;
  EXPECT_EQ(list_matches(runaway, as + "b", list), 1);
}

TEST(PatternTest, OverlongSubjectIsRefused) {
  const Pattern pattern = compiled("a");
  MatchList list;
  // Address space only: the pages are never touched, the length is refused.
  const std::size_t length = kMaxSubject + 1;
  void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  EXPECT_EQ(list_matches(pattern, std::string_view(static_cast<const char*>(pages), length), list), -1);
  EXPECT_TRUE(list.empty());
  munmap(pages, length);
}

}  // namespace
}  // namespace prefacer
