#include "source/source_text.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "source/open_file.h"

namespace prefacer {
namespace {

using namespace std::string_literals;

constexpr std::size_t kBlock = OpenFile::kCapacity;

struct ReadCase {
  const char* name;
  std::string file;
  std::string text;
};

const ReadCase kReads[] = {
    {"Empty", "", ""},
    {"OnlyCrLf", "\r\n", "\r\n"},
    {"LfEndings", "a\nb\n", "a\r\nb\r\n"},
    {"LoneCrEndings", "a\rb\r", "a\r\nb\r\n"},
    {"Mixed", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd\r\n"},
    {"LfCr", "a\n\rb", "a\r\n\r\nb\r\n"},
    {"CrCrLf", "a\r\r\nb", "a\r\n\r\nb\r\n"},
    {"Nul", "a\0b"s, "a\r\nb\r\n"},
    {"CrNul", "a\r\0b"s, "a\r\n\r\nb\r\n"},
    {"OneNul", "\0"s, "\r\n"},
    {"LastLineWithoutEnding", "a\r\nlast", "a\r\nlast\r\n"},
    {"CrIsLastByte", "a\r", "a\r\n"},
    {"HighBytes", "\x80\xff\xe9\r\n", "\x80\xff\xe9\r\n"},
    {"AllCrLfUnchanged", "x\r\n\r\ny = 1\r\n", "x\r\n\r\ny = 1\r\n"},
};

class ReadTest : public testing::TestWithParam<std::tuple<ReadCase, bool>> {};

// Every case with the file buffer and without it (the buffer refused).
TEST_P(ReadTest, LineEndingsBecomeCrLf) {
  const auto& [c, buffered] = GetParam();
  FakePlatform fake;
  fake.add_file("f", c.file);
  if (!buffered) fake.fail_call_named("allocate_buffer");
  const SourceText source = load_source_text(fake, "f");
  EXPECT_EQ(source.status, LoadStatus::kLoaded);
  EXPECT_EQ(source.text, c.text);
  // The endings give the file's own bytes back from the text.
  std::string rebuilt;
  const std::int64_t length = source.endings.rebuild(source.text, [&rebuilt](std::string_view piece) {
    rebuilt.append(piece);
    return true;
  });
  EXPECT_EQ(length, static_cast<std::int64_t>(c.file.size()));
  EXPECT_EQ(rebuilt, c.file);
  EXPECT_EQ(fake.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadTest, testing::Combine(testing::ValuesIn(kReads), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<ReadCase, bool>>& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "Buffered" : "Unbuffered");
                         });

TEST(ReadTest, LongLineComesThroughWhole) {
  FakePlatform fake;
  const std::string line(2 * kBlock + 1808, 'q');
  fake.add_file("f", line + "\n" + line);
  EXPECT_EQ(load_source_text(fake, "f").text, line + "\r\n" + line + "\r\n");
}

// Line endings that straddle the refill.
TEST(ReadTest, EndingsAcrossTheRefill) {
  const std::string head(kBlock - 1, 'a');
  struct {
    std::string file, text;
  } cases[] = {
      {head + "\r\nb", head + "\r\nb\r\n"},  // CR last of the block, LF first of the next
      {head + "\rx", head + "\r\nx\r\n"},    // the x after the CR is given back
      {head + "\r", head + "\r\n"},          // CR as the very last byte, block full
      {head + "b\r", head + "b\r\n"},        // CR alone in the second block
      {head + "b", head + "b\r\n"},          // exactly one full block
      {head + "b\r\n", head + "b\r\n"},      // CR LF entirely in the second block
  };
  for (const auto& c : cases) {
    for (bool buffered : {true, false}) {
      FakePlatform fake;
      fake.add_file("f", c.file);
      if (!buffered) fake.fail_call_named("allocate_buffer");
      EXPECT_EQ(load_source_text(fake, "f").text, c.text) << c.file.size() << " " << buffered;
    }
  }
}

TEST(ReadTest, ReadsInBlocksOfTheBuffer) {
  FakePlatform fake;
  fake.add_file("f", std::string(2 * kBlock + 807, 'z') + "\n");
  load_source_text(fake, "f");
  std::vector<std::size_t> reads;
  for (const FakeCall& call : fake.calls)
    if (call.name == "read") reads.push_back(call.size);
  // Three full refills and the one that finds the end.
  EXPECT_EQ(reads, (std::vector<std::size_t>{kBlock, kBlock, kBlock, kBlock}));
}

TEST(ReadTest, ShortReadsAreNotTheEnd) {
  FakePlatform fake;
  const std::string file = "Procedure A()\nx\r\n" + std::string(kBlock + 904, 'y');
  fake.add_file("f", file);
  fake.shorten_call(4, 7);  // the first read (after open, allocate, state and size) gives 7 bytes
  const SourceText source = load_source_text(fake, "f");
  ASSERT_EQ(fake.calls[4].name, "read");
  EXPECT_EQ(source.status, LoadStatus::kLoaded);
  EXPECT_EQ(source.text, "Procedure A()\r\nx\r\n" + std::string(kBlock + 904, 'y') + "\r\n");
}

TEST(ReadTest, MissingFileIsNotOpened) {
  FakePlatform fake;
  const SourceText source = load_source_text(fake, "missing");
  EXPECT_EQ(source.status, LoadStatus::kNotOpened);
  EXPECT_TRUE(source.text.empty());
  EXPECT_EQ(fake.call_names(), (std::vector<std::string>{"open_for_reading"}));
}

// A read that fails must never pass for the end of the file.
TEST(ReadTest, FailedReadDropsTheText) {
  for (std::size_t which : {0, 1, 2}) {
    for (bool buffered : {true, false}) {
      FakePlatform fake;
      fake.add_file("f", "Procedure A()\n" + std::string(2 * kBlock + 808, 'y'));
      if (!buffered) fake.fail_call_named("allocate_buffer");
      // Unbuffered, the reads are single bytes: fail one well inside the file.
      fake.fail_call_named("read", buffered ? which : which * (kBlock * 3 / 4) + 5);
      const SourceText source = load_source_text(fake, "f");
      EXPECT_EQ(source.status, LoadStatus::kReadFailed) << which << buffered;
      EXPECT_TRUE(source.text.empty());
      EXPECT_EQ(fake.open_handles(), 0u);
    }
  }
}

TEST(ReadTest, FailedGiveBackWithoutBufferIsAFailedRead) {
  FakePlatform fake;
  fake.add_file("f", "a\rb");
  fake.fail_call_named("allocate_buffer");
  fake.fail_call_named("set_position");
  EXPECT_EQ(load_source_text(fake, "f").status, LoadStatus::kReadFailed);
}

// The text, with its CR LF endings, may be as long as the limit, not longer.
TEST(ReadTest, TextPastTheLimitStopsTheReading) {
  struct Case {
    std::string file;
    std::size_t limit;
    LoadStatus status;
  } const cases[] = {
      {"ab\ncd\n", 8, LoadStatus::kLoaded},
      {"ab\ncd\n", 7, LoadStatus::kTooLarge},
      {"ab\ncd", 8, LoadStatus::kLoaded},
      {"ab\ncd", 7, LoadStatus::kTooLarge},
      {"\0\0\0"s, 6, LoadStatus::kLoaded},
      {"\0\0\0"s, 5, LoadStatus::kTooLarge},
      {"a\r", 3, LoadStatus::kLoaded},
      {"a\r", 2, LoadStatus::kTooLarge},
      {std::string(2 * kBlock + 808, '\n'), 2 * (2 * kBlock + 808), LoadStatus::kLoaded},
      {std::string(2 * kBlock + 808, '\n'), 2 * (2 * kBlock + 808) - 1, LoadStatus::kTooLarge},
      {"", 0, LoadStatus::kLoaded},
  };
  for (const Case& c : cases) {
    for (bool buffered : {true, false}) {
      FakePlatform fake;
      fake.add_file("f", c.file);
      if (!buffered) fake.fail_call_named("allocate_buffer");
      const SourceText source = load_source_text(fake, "f", c.limit);
      EXPECT_EQ(source.status, c.status) << c.file.size() << " " << c.limit << " " << buffered;
      EXPECT_LE(source.text.size(), c.limit);
      if (c.status == LoadStatus::kTooLarge) {
        EXPECT_TRUE(source.text.empty());
      }
      EXPECT_EQ(fake.open_handles(), 0u);
      EXPECT_EQ(fake.bytes_of("f"), c.file) << "reading never writes";
    }
  }
}

// A file that grows as fast as it is read: reading stops right at the limit.
TEST(ReadTest, FileThatNeverEndsStopsAtTheLimit) {
  FakePlatform fake;
  fake.add_file("f", std::string(kBlock, '\n'));
  fake.after_call = [&fake](std::size_t, const FakeCall& call) {
    if (call.name == "read") fake.files["f"]->bytes.append(kBlock, 'x');
  };
  const std::size_t limit = 1 << 20;
  const SourceText source = load_source_text(fake, "f", limit);
  EXPECT_EQ(source.status, LoadStatus::kTooLarge);
  std::size_t reads = 0;
  for (const FakeCall& call : fake.calls) reads += call.name == "read";
  EXPECT_LE(reads, limit / kBlock + 2);
  EXPECT_EQ(fake.open_handles(), 0u);
}

// The state is taken under the read handle at the open and again after
// the last read, before the close, so it is the state of the bytes the
// text holds.
TEST(ReadTest, StateIsTakenAfterReadingUnderTheReadHandle) {
  FakePlatform fake;
  fake.add_file("f", "Procedure A()\nx\n");
  const SourceText source = load_source_text(fake, "f");
  ASSERT_EQ(source.status, LoadStatus::kLoaded);
  ASSERT_TRUE(source.state.has_value());
  EXPECT_EQ(*source.state, fake.state_of("f"));
  EXPECT_EQ(fake.call_names(), (std::vector<std::string>{"open_for_reading", "allocate_buffer", "file_state", "size",
                                                         "read", "read", "file_state", "close"}));
  EXPECT_EQ(fake.calls[6].path, "f");

  // A file saved after the read has another state.
  fake.save("f", "Procedure B()\nx\n");
  EXPECT_NE(*source.state, fake.state_of("f"));
}

// Another program writes the file in place while it is read, its length
// kept or not: the text is loaded, but no state comes with it, so no
// rewrite takes it.
TEST(ReadTest, FileWrittenWhileReadGivesNoState) {
  for (const bool same_size : {true, false}) {
    FakePlatform fake;
    const std::string file = "Procedure A()\n" + std::string(3 * kBlock, 'x') + "\n";
    fake.add_file("f", file);
    bool saved = false;
    fake.after_call = [&fake, &saved, same_size, file](std::size_t, const FakeCall& call) {
      if (call.name != "read" || saved) return;
      saved = true;
      fake.save("f", same_size ? "Procedure B()" + file.substr(13) : file + "y\n");
    };
    const SourceText source = load_source_text(fake, "f");
    EXPECT_TRUE(saved);
    EXPECT_EQ(source.status, LoadStatus::kLoaded) << same_size;
    EXPECT_FALSE(source.state.has_value()) << same_size;
  }
}

// A state that cannot be told leaves the text loaded but gives no state,
// which no rewrite takes.
TEST(ReadTest, StateNotToldGivesNone) {
  FakePlatform fake;
  fake.add_file("f", "a\n");
  fake.fail_call_named("file_state");
  const SourceText source = load_source_text(fake, "f");
  EXPECT_EQ(source.status, LoadStatus::kLoaded);
  EXPECT_EQ(source.text, "a\r\n");
  EXPECT_FALSE(source.state.has_value());
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST(ReadTest, UnknownSizeStillReadsEverything) {
  FakePlatform fake;
  fake.add_file("f", "a\nb");
  fake.fail_call_named("size");
  EXPECT_EQ(load_source_text(fake, "f").text, "a\r\nb\r\n");
}

// The text's room is what the file can give, 2n + 2 for n bytes, never the
// whole limit for a small file that cannot come near it, and never past
// the limit.
TEST(ReadTest, RoomFollowsTheFilesSize) {
  const std::size_t limit = 1 << 20;
  const struct {
    std::size_t size;
    char fill;
    std::size_t room;
  } cases[] = {
      {1000, '\n', 2002},
      {limit / 5, 'x', 2 * (limit / 5) + 2},
      {limit / 5, '\n', 2 * (limit / 5) + 2},
      // Past a quarter of the limit, 2n + 2 passes half of it: the whole
      // limit, so that a file which grows while it is read is never copied.
      {limit / 3, 'x', limit},
      {limit / 3, '\n', limit},
      {limit / 2, 'x', limit},  // 2n + 2 passes the limit
      {limit - 2, 'x', limit},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.add_file("f", std::string(c.size, c.fill));
    const SourceText source = load_source_text(fake, "f", limit);
    EXPECT_EQ(source.status, LoadStatus::kLoaded) << c.size;
    EXPECT_GE(source.text.capacity(), source.text.size()) << c.size;
    EXPECT_LE(source.text.capacity(), c.room) << c.size;
  }
}

}  // namespace
}  // namespace prefacer
