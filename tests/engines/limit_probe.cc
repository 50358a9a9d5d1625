// For each file named, walks the header pattern over it as the tool does
// and finds, for each search, the least match limit under which the engine
// still gives what it gives under the tool's limit; prints, for the
// interpreter and for the JIT code, the first search's and the largest:
// "FILE interpreter FIRST MOST jit FIRST MOST".
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "declare/declaration.h"
#include "declare/pattern.h"

#if PREFACER_PCRE2
// pcre2.h has to see this width before it is included; 8 maps names such as pcre2_match to the
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#else
#include <pcre.h>
#endif

namespace {

constexpr std::uint32_t kToolLimit = 10000000;

struct Result {
  int status;
  std::size_t start, end;
  bool operator==(const Result& o) const {
    // Offsets count only for a match; two failures with the same status are equal whatever their
    // offsets hold.
    return status == o.status && (status < 0 || (start == o.start && end == o.end));
  }
};

#if PREFACER_PCRE2
pcre2_code* code = nullptr;
Result search(const std::string& text, std::size_t at, std::uint32_t limit, bool jit) {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, limit);
  // The depth limit stays at the tool's value, so that only the match limit varies between
  // searches.
  pcre2_set_depth_limit(context, kToolLimit);
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  // The subject starts at `at`, so the offsets found are relative to it and the pattern sees
  // nothing before it.
  const int status = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data() + at), text.size() - at,
                                 0, PCRE2_NO_UTF_CHECK | (jit ? 0 : PCRE2_NO_JIT), data, context);
  const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
  // Copied out before the match data is freed, because `v` points into it.
  const Result result{status, v[0], v[1]};
  pcre2_match_data_free(data);
  pcre2_match_context_free(context);
  return result;
}
bool compile() {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_character_tables(context, prefacer::character_tables());
  int error;
  PCRE2_SIZE offset;
  code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(prefacer::kHeaderPattern), PCRE2_ZERO_TERMINATED, 0,
                       &error, &offset, context);
  return code && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
}
#else
pcre* code = nullptr;
pcre_extra* study = nullptr;
Result search(const std::string& text, std::size_t at, std::uint32_t limit, bool jit) {
  // A copy, so that one search's limits and cleared JIT flag do not carry over to the next.
  pcre_extra extra = *study;
  extra.flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  if (!jit) extra.flags &= ~static_cast<unsigned long>(PCRE_EXTRA_EXECUTABLE_JIT);
  extra.match_limit = limit;
  extra.match_limit_recursion = kToolLimit;
  // The engine uses the last third of the vector as workspace, so three ints leave room for one
  // pair, the whole match.
  int v[3] = {0, 0, 0};
  const int status = pcre_exec(code, &extra, text.data() + at, static_cast<int>(text.size() - at), 0,
                               PCRE_NO_UTF8_CHECK, v, 3);
  return {status, static_cast<std::size_t>(v[0]), static_cast<std::size_t>(v[1])};
}
bool compile() {
  const char* error;
  int offset;
  code = pcre_compile(prefacer::kHeaderPattern, 0, &error, &offset, prefacer::character_tables());
  study = code ? pcre_study(code, PCRE_STUDY_JIT_COMPILE, &error) : nullptr;
  // A study can succeed without producing JIT code, so the flag is checked as well.
  return study && (study->flags & PCRE_EXTRA_EXECUTABLE_JIT);
}
#endif

// The least limit that gives `wanted`: doubling, then halving the gap.
std::uint32_t least_limit(const std::string& text, std::size_t at, const Result& wanted, bool jit) {
  // Relies on every limit above a sufficient one being sufficient too. If 5 is the least, 1, 2 and
  // 4 fail and 8 succeeds; then, between 4 and 8, 6 and 5 succeed, and 5 is returned.
  std::uint32_t high = 1;
  while (high < kToolLimit && !(search(text, at, high, jit) == wanted)) high *= 2;
  std::uint32_t low = high / 2;  // gives something else, or is 0
  // `low` stays insufficient and `high` sufficient, so a gap of 1 leaves `high` as the least.
  while (high - low > 1) {
    const std::uint32_t mid = low + (high - low) / 2;
    (search(text, at, mid, jit) == wanted ? high : low) = mid;
  }
  return high;
}

}  // namespace

int main(int argc, char** argv) {
  if (!compile()) {
    std::fprintf(stderr, "limit_probe: the pattern does not compile to JIT code here\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t first[2] = {0, 0}, most[2] = {0, 0};
    for (int jit = 0; jit < 2; ++jit) {
      // `<=` lets an empty file, or the end of the text after a last match, have its search too.
      for (std::size_t at = 0; at <= text.size();) {
        const Result wanted = search(text, at, kToolLimit, jit);
        const std::uint32_t least = least_limit(text, at, wanted, jit);
        if (at == 0) first[jit] = least;
        if (least > most[jit]) most[jit] = least;
        // An empty match at offset 0 would leave `at` unchanged and repeat for ever.
        if (wanted.status < 0 || wanted.end == wanted.start) break;
        // `end` counts from `at`: a match ending at 40 in a search from 100 moves on to 140.
        at += wanted.end;
      }
    }
    std::printf("%s interpreter %u %u jit %u %u\n", argv[i], first[0], most[0], first[1], most[1]);
  }
  return 0;
}
