#include "source/open_file.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "source/source_text.h"

namespace prefacer {
namespace {

// The writes that reached the platform, as (size, happened before close).
std::vector<std::pair<std::size_t, bool>> writes_of(const FakePlatform& fake) {
  std::vector<std::pair<std::size_t, bool>> writes;
  bool closed = false;
  for (const FakeCall& call : fake.calls) {
    if (call.name == "close") closed = true;
    if (call.name == "write") writes.emplace_back(call.size, !closed);
  }
  return writes;
}

TEST(OpenFileTest, TextShorterThanTheBufferGoesAtTheClose) {
  FakePlatform fake;
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->write_text(std::string(4095, 'a')));
  EXPECT_TRUE(writes_of(fake).empty());
  EXPECT_TRUE(file->close());
  // The close's flush is recorded before the close itself.
  EXPECT_EQ(writes_of(fake), (std::vector<std::pair<std::size_t, bool>>{{4095, true}}));
  EXPECT_EQ(fake.bytes_of("f"), std::string(4095, 'a'));
}

TEST(OpenFileTest, TextOfABufferOrMoreGoesAtOnce) {
  for (std::size_t size : {4096, 4097, 100000}) {
    FakePlatform fake;
    std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write_text(std::string(size, 'b')));
    EXPECT_EQ(writes_of(fake), (std::vector<std::pair<std::size_t, bool>>{{size, true}}));
    EXPECT_TRUE(file->close());
    EXPECT_EQ(writes_of(fake).size(), 1u) << "the close wrote again";
    EXPECT_EQ(fake.bytes_of("f"), std::string(size, 'b'));
  }
}

TEST(OpenFileTest, WithoutBufferOneWriteAtOnce) {
  FakePlatform fake;
  fake.fail_call_named("allocate_buffer");
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->has_buffer());
  EXPECT_TRUE(file->write_text("xyz"));
  EXPECT_EQ(writes_of(fake), (std::vector<std::pair<std::size_t, bool>>{{3, true}}));
  EXPECT_TRUE(file->close());
  EXPECT_EQ(fake.bytes_of("f"), "xyz");
}

TEST(OpenFileTest, PiecesCollectInTheBuffer) {
  FakePlatform fake;
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->write_text(std::string(3000, 'a')));
  EXPECT_TRUE(file->write_text(std::string(2000, 'b')));  // flushes the 3000 first
  EXPECT_TRUE(file->write_text(std::string(10, 'c')));
  EXPECT_TRUE(file->close());
  EXPECT_EQ(writes_of(fake), (std::vector<std::pair<std::size_t, bool>>{{3000, true}, {2010, true}}));
  EXPECT_EQ(fake.bytes_of("f"), std::string(3000, 'a') + std::string(2000, 'b') + std::string(10, 'c'));
}

TEST(OpenFileTest, FailedOrShortWritesAreReported) {
  for (bool shorten : {false, true}) {
    FakePlatform fake;
    std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
    ASSERT_TRUE(file);
    const std::size_t next = fake.calls.size();
    if (shorten) {
      fake.shorten_call(next, 10);
    } else {
      fake.fail_call(next);
    }
    EXPECT_FALSE(file->write_text(std::string(5000, 'a')));
    EXPECT_TRUE(file->close());
  }
  FakePlatform fake;
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->write_text("abc"));
  fake.fail_call(fake.calls.size());
  EXPECT_FALSE(file->close()) << "a failed flush at the close";
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST(OpenFileTest, DestructionClosesTheFile) {
  FakePlatform fake;
  fake.add_file("f", "abc");
  {
    std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(fake.open_handles(), 1u);
    EXPECT_EQ(file->take_byte(), 'a');
  }
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST(OpenFileTest, TakeAndGiveBack) {
  FakePlatform fake;
  fake.add_file("f", "ab");
  std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->at_end());
  EXPECT_EQ(file->take_byte(), 'a');
  file->give_back_byte();
  EXPECT_EQ(file->take_byte(), 'a');
  EXPECT_EQ(file->take_byte(), 'b');
  EXPECT_TRUE(file->at_end());
  EXPECT_EQ(file->take_byte(), -1);
}

// read_lines gathers a block at a time; it must give what read_line and
// CR LF give in a loop, for endings at every place in and across blocks.
TEST(OpenFileTest, ReadLinesGivesWhatReadLineGives) {
  std::uint64_t state = 7;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  const char endings[] = {'\r', '\n', '\0'};
  const char plain[] = {'a', '\xff', '\t', '\x0b', '\x0e', '\x8d'};
  for (int round = 0; round < 60; ++round) {
    // Around one and two blocks, and now and then a short read inside;
    // endings dense in some rounds, lines of up to some 40 bytes in others.
    const std::size_t size = (round % 3 + 1) * 4096 - 3 + next() % 7;
    const unsigned spacing = round % 4 == 1 ? 20 : 2;
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
      bytes.push_back(next() % spacing == 0 ? endings[next() % 3] : plain[next() % 6]);
    }
    if (round % 4 == 0) bytes[4095] = '\r';
    std::string by_lines, by_line;
    LineEndings lines_endings, line_endings;
    {
      FakePlatform fake;
      fake.add_file("f", bytes);
      if (round % 5 == 0) fake.shorten_call(2, 100 + next() % 4000);
      std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
      ASSERT_TRUE(file);
      EXPECT_TRUE(file->read_lines(by_lines, lines_endings, kMaxSourceText));
      EXPECT_TRUE(file->at_end());
    }
    {
      FakePlatform fake;
      fake.add_file("f", bytes);
      std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
      ASSERT_TRUE(file);
      while (!file->at_end()) {
        line_endings.add(file->read_line(by_line));
        by_line.append("\r\n", 2);
      }
    }
    EXPECT_EQ(by_lines, by_line) << "round " << round;
    // Both record the endings that give the file's bytes back.
    for (const LineEndings* recorded : {&lines_endings, &line_endings}) {
      std::string rebuilt;
      recorded->rebuild(by_line, [&rebuilt](std::string_view piece) {
        rebuilt.append(piece);
        return true;
      });
      EXPECT_EQ(rebuilt, bytes) << "round " << round;
    }
  }
}

// The text's room grows by doubling but never past the limit, whether the
// lines fit it or not.
TEST(OpenFileTest, ReadLinesNeverGrowsPastTheLimit) {
  for (std::size_t limit : {std::size_t{100000}, std::size_t{262144}, std::size_t{300003}}) {
    for (std::size_t file_size : {limit / 2, limit - 3, limit, limit + 1, 3 * limit}) {
      std::string bytes;
      while (bytes.size() < file_size) bytes.append("Procedure A()\r\n");
      bytes.resize(file_size);
      FakePlatform fake;
      fake.add_file("f", bytes);
      std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
      ASSERT_TRUE(file);
      std::string text;
      LineEndings endings;
      const bool within = file->read_lines(text, endings, limit);
      // The last line gains CR LF, or its lone CR becomes one.
      const std::size_t whole = file_size + (bytes.back() == '\r' ? 1 : (bytes.back() == '\n' ? 0 : 2));
      EXPECT_EQ(within, whole <= limit) << limit << " " << file_size;
      EXPECT_LE(text.size(), limit);
      EXPECT_LE(text.capacity(), limit) << limit << " " << file_size;
      if (within) {
        EXPECT_EQ(text.size(), whole);
      }
    }
  }
}

}  // namespace
}  // namespace prefacer
