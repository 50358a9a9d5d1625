#include "source/line_endings.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace prefacer {
namespace {

using Kind = LineEndings::Kind;

// The source text of `lines` and the file they came from, ended as `kinds` say.
struct Sample {
  std::string text, file;
  LineEndings endings;
};

Sample make(const std::vector<std::string>& lines, const std::vector<Kind>& kinds) {
  static const char* const bytes[] = {"\r\n", "\r", "\n", "\0", ""};
  static const std::size_t lengths[] = {2, 1, 1, 1, 0};
  Sample s;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    s.text += lines[i] + "\r\n";
    s.file += lines[i] + std::string(bytes[kinds[i]], lengths[kinds[i]]);
    s.endings.add(kinds[i]);
  }
  return s;
}

std::string rebuilt(const Sample& s, std::int64_t* length = nullptr) {
  std::string out;
  const std::int64_t n = s.endings.rebuild(s.text, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (length) *length = n;
  return out;
}

TEST(LineEndingsTest, GivesTheFileBack) {
  std::vector<std::string> many(100, "x = 1");
  std::vector<Kind> mixed;
  for (int i = 0; i < 100; ++i) mixed.push_back(static_cast<Kind>(i / 7 % 4));  // runs across 32
  const std::vector<Sample> samples = {
      make({}, {}),
      make({"a", "b"}, {Kind::kLf, Kind::kNone}),
      make({"", "", ""}, {Kind::kNul, Kind::kCr, Kind::kCrLf}),
      make(many, std::vector<Kind>(100, Kind::kCrLf)),
      make(many, std::vector<Kind>(100, Kind::kLf)),
      make(many, mixed),
      make({std::string(200000, 'L'), "short"}, {Kind::kLf, Kind::kCr}),  // longer than a piece
  };
  for (const Sample& s : samples) {
    std::int64_t length = 0;
    EXPECT_EQ(rebuilt(s, &length), s.file);
    EXPECT_EQ(length, static_cast<std::int64_t>(s.file.size()));
  }
}

// Kinds that change at every ending, or every second or third one, in
// every mix: each still gives the file back, at most three quarters of a
// byte an ending.
TEST(LineEndingsTest, AlternatingKindsGiveTheFileBackInLittleRoom) {
  const std::vector<std::vector<int>> patterns = {
      {1},                  // a new kind at every ending
      {2},                  // pairs
      {1, 2},               // a single, then a pair: singles sent alone
      {1, 1, 2},            // two singles before each pair
      {1, 1, 1, 1, 3, 40},  // singles in bytes, then runs, one past 32
  };
  for (const std::vector<int>& pattern : patterns) {
    std::vector<std::string> lines;
    std::vector<Kind> kinds;
    int kind = 0;
    for (int i = 0; kinds.size() < 3000; ++i) {
      kind = (kind + 1 + i % 3) % 4;  // never the kind just before
      for (int n = 0; n < pattern[i % pattern.size()]; ++n) {
        lines.push_back(kinds.size() % 5 == 0 ? "" : "x");
        kinds.push_back(static_cast<Kind>(kind));
      }
    }
    lines.push_back("last");
    kinds.push_back(Kind::kNone);
    const Sample s = make(lines, kinds);
    std::int64_t length = 0;
    EXPECT_EQ(rebuilt(s, &length), s.file) << "pattern of " << pattern.size();
    EXPECT_EQ(length, static_cast<std::int64_t>(s.file.size()));
    EXPECT_LE(s.endings.packed_size() * 4, kinds.size() * 3) << "pattern of " << pattern.size();
  }
  // A record cut anywhere gives back what was added so far.
  for (std::size_t n = 0; n <= 7; ++n) {
    std::vector<Kind> kinds;
    for (std::size_t i = 0; i < n; ++i) kinds.push_back(static_cast<Kind>(i % 4));
    const Sample s = make(std::vector<std::string>(n, "y"), kinds);
    EXPECT_EQ(rebuilt(s), s.file) << n << " endings";
  }
}

// add_many gives the same record as add in a loop: the same bytes back
// and the same packed size, across runs of 32 and singles still waiting.
TEST(LineEndingsTest, AddManyIsAddInALoop) {
  const std::vector<std::vector<std::pair<Kind, int>>> sequences = {
      {{Kind::kLf, 0}, {Kind::kLf, 1}, {Kind::kLf, 31}, {Kind::kLf, 1}, {Kind::kLf, 2}},
      {{Kind::kNul, 100}, {Kind::kCrLf, 64}, {Kind::kNul, 33}},
      {{Kind::kCr, 1}, {Kind::kLf, 1}, {Kind::kCrLf, 5}, {Kind::kCrLf, 40}, {Kind::kCr, 1}},
      {{Kind::kCrLf, 20}, {Kind::kCrLf, 20}, {Kind::kCrLf, 24}, {Kind::kLf, 1}},
  };
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    std::vector<Kind> kinds;
    LineEndings many;
    for (const auto& [kind, count] : sequences[i]) {
      kinds.insert(kinds.end(), static_cast<std::size_t>(count), kind);
      many.add_many(kind, count);
    }
    Sample s = make(std::vector<std::string>(kinds.size(), "z"), kinds);
    const std::size_t packed = s.endings.packed_size();
    const std::string file = s.file;
    s.endings = many;
    EXPECT_EQ(rebuilt(s), file) << "sequence " << i;
    EXPECT_EQ(s.endings.packed_size(), packed) << "sequence " << i;
  }
}

TEST(LineEndingsTest, TextThatDoesNotFitIsRefused) {
  Sample s = make({"a", "b"}, {Kind::kLf, Kind::kLf});
  std::int64_t length = 0;
  s.text = "a\r\n";  // a line short
  rebuilt(s, &length);
  EXPECT_EQ(length, -1);
  s.text = "a\r\nb\r\nc\r\n";  // a line over
  rebuilt(s, &length);
  EXPECT_EQ(length, -1);
}

TEST(LineEndingsTest, StopsAtARefusedPiece) {
  const Sample s = make({std::string(100000, 'a'), "b"}, {Kind::kLf, Kind::kLf});
  int pieces = 0;
  EXPECT_EQ(s.endings.rebuild(s.text, [&pieces](std::string_view) { return ++pieces < 1; }), -1);
  EXPECT_EQ(pieces, 1);
}

}  // namespace
}  // namespace prefacer
