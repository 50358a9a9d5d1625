#include "source/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/fake_platform.h"
#include "source/source_text.h"

namespace prefacer {
namespace {

constexpr std::size_t kBlock = OpenFile::kCapacity;

// read_lines gathers a block at a time; it must give what read_line and
// CR LF give in a loop, for endings at every place in and across blocks.
TEST(LineReaderTest, ReadLinesGivesWhatReadLineGives) {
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
    const std::size_t size = (round % 3 + 1) * kBlock - 3 + next() % 7;
    const unsigned spacing = round % 4 == 1 ? 20 : 2;
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
      bytes.push_back(next() % spacing == 0 ? endings[next() % 3] : plain[next() % 6]);
    }
    if (round % 4 == 0) bytes[kBlock - 1] = '\r';
    std::string by_lines, by_line;
    LineEndings lines_endings, line_endings;
    {
      FakePlatform fake;
      fake.add_file("f", bytes);
      if (round % 5 == 0) fake.shorten_call(2, 100 + next() % (kBlock - 96));
      std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
      ASSERT_TRUE(file);
      EXPECT_TRUE(read_lines(*file, by_lines, lines_endings, kMaxSourceText));
      EXPECT_TRUE(file->at_end());
    }
    {
      FakePlatform fake;
      fake.add_file("f", bytes);
      std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
      ASSERT_TRUE(file);
      while (!file->at_end()) {
        line_endings.add(read_line(*file, by_line));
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

// The 64-byte splitter against the portable one, for blocks that start at
// every offset around a 64-byte stretch and end anywhere near one, with
// endings dense or sparse, CR LF pairs across stretches, and a CR last.
TEST(LineReaderTest, SplitBlockGivesWhatThePortableSplitGives) {
  std::uint64_t state = 11;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  const char* const pieces[] = {"\r\n", "\r", "\n", std::string_view("\0", 1).data(), "a", "bc", "\xff", "\r\r\n", "\n\r"};
  const std::size_t lengths[] = {2, 1, 1, 1, 1, 2, 1, 3, 2};
  for (int round = 0; round < 16; ++round) {
    // Sparse endings in some rounds, nothing but endings in others.
    const unsigned plain_share = round % 3 == 0 ? 0 : (round % 3 == 1 ? 4 : 30);
    std::string bytes;
    while (bytes.size() < 400) {
      const unsigned k = next() % (9 + plain_share);
      const unsigned piece = k < 9 ? k : 4 + k % 3;
      bytes.append(pieces[piece], lengths[piece]);
    }
    // Runs of empty lines: LFs alone, NULs alone, the two mixed, and long
    // runs of one or the other broken now and then by a CR or a plain byte.
    if (round >= 12) {
      bytes.clear();
      char run = '\n';
      while (bytes.size() < 400) {
        const unsigned k = next() % 100;
        if (round == 12 || round == 13) {
          bytes += round == 12 ? '\n' : '\0';
        } else if (round == 14) {
          bytes += k % 2 ? '\n' : '\0';
        } else {
          if (k < 3) run = run == '\n' ? '\0' : '\n';
          bytes += k == 3 ? '\r' : (k == 4 ? 'a' : run);
        }
      }
    }
    for (std::size_t from = 0; from < 130; ++from) {
      for (const std::size_t length : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{127},
                                       std::size_t{128}, std::size_t{129}, std::size_t{200} + next() % 70}) {
        const std::string_view block = std::string_view(bytes).substr(from, length);
        std::string wide(2 * block.size(), '?'), portable(2 * block.size(), '?');
        LineEndings wide_endings, portable_endings;
        bool wide_in_line = round % 2 == 0, portable_in_line = round % 2 == 0;
        bool wide_cr = false, portable_cr = false;
        wide.resize(static_cast<std::size_t>(split_block(block, wide.data(), wide_endings, wide_in_line, wide_cr) - wide.data()));
        portable.resize(static_cast<std::size_t>(split_block_portable(block, portable.data(), portable_endings, portable_in_line, portable_cr) - portable.data()));
        SCOPED_TRACE("round " + std::to_string(round) + " from " + std::to_string(from) + " length " + std::to_string(length));
        ASSERT_EQ(wide, portable);
        EXPECT_EQ(wide_cr, portable_cr);
        EXPECT_EQ(wide_in_line, portable_in_line);
        // The same endings: each rebuilds the block's bytes from the text.
        const std::string_view whole = wide_cr ? block.substr(0, block.size() - 1) : block;
        for (const LineEndings* recorded : {&wide_endings, &portable_endings}) {
          std::string rebuilt;
          recorded->rebuild(wide, [&rebuilt](std::string_view piece) {
            rebuilt.append(piece);
            return true;
          });
          EXPECT_EQ(rebuilt, whole.substr(0, rebuilt.size()));
          EXPECT_EQ(wide_endings.packed_size(), portable_endings.packed_size());
        }
      }
    }
  }
}

// The text's room grows by doubling but never past the limit, whether the
// lines fit it or not, with the file's buffer or without it.
TEST(LineReaderTest, ReadLinesNeverGrowsPastTheLimit) {
  for (std::size_t limit : {std::size_t{100000}, std::size_t{262144}, std::size_t{300003}}) {
    for (std::size_t file_size : {limit / 2, limit - 3, limit, limit + 1, 3 * limit}) {
      for (bool buffered : {true, false}) {
        if (!buffered && limit != 100000) continue;  // a call a byte: one limit is enough
        std::string bytes;
        while (bytes.size() < file_size) bytes.append("Procedure A()\r\n");
        bytes.resize(file_size);
        FakePlatform fake;
        fake.add_file("f", bytes);
        if (!buffered) fake.fail_call_named("allocate_buffer");
        std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
        ASSERT_TRUE(file);
        std::string text;
        LineEndings endings;
        const bool within = read_lines(*file, text, endings, limit);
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
}

std::string repeated(std::string_view piece, int times) {
  std::string whole;
  while (times-- > 0) whole.append(piece);
  return whole;
}

// A file large enough that the text's room is made ready on a thread of
// its own while it is read, with the room the caller gives: the text is
// every line with CR LF, whatever the file's size said (a file that gives
// more than its size, or less, as one that grew or shrank while read).
TEST(LineReaderTest, ReadLinesOfALargeFileGivesEveryLine) {
  constexpr std::size_t kSize = std::size_t{24} << 20;
  const std::string lf_lines = repeated("Procedure A(b)\n", static_cast<int>(kSize / 15));
  const std::string crlf_lines = repeated("\tx = 1 ; y\r\n", static_cast<int>(kSize / 13));
  struct Case {
    const std::string* bytes;
    std::size_t told;  // the size the file's room is made for
  } cases[] = {{&crlf_lines, crlf_lines.size()}, {&lf_lines, lf_lines.size()}, {&lf_lines, lf_lines.size() / 6 * 5}, {&crlf_lines, 2 * crlf_lines.size()}};
  for (const Case& c : cases) {
    const std::string& bytes = *c.bytes;
    std::string expected;
    expected.reserve(2 * bytes.size());
    for (const char byte : bytes) {
      if (byte == '\n' && (expected.empty() || expected.back() != '\r')) expected.push_back('\r');
      expected.push_back(byte);
    }
    FakePlatform fake;
    fake.add_file("f", bytes);
    std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
    ASSERT_TRUE(file);
    const std::size_t most = room_for(c.told, kMaxSourceText);
    std::string text;
    text.reserve(most);
    LineEndings endings;
    EXPECT_TRUE(read_lines(*file, text, endings, kMaxSourceText, most));
    EXPECT_TRUE(text == expected) << bytes.size() << " told " << c.told << ": " << text.size() << " bytes, "
                                  << expected.size() << " expected";
  }
}

// The room the text has at each read, from a first room of `reserved`.
struct Growth {
  bool within = false;
  std::string text;
  std::vector<std::size_t> rooms;  // each room once, in order
};

Growth grow(FakePlatform& fake, std::size_t reserved, std::size_t limit, std::size_t most) {
  Growth growth;
  growth.text.reserve(reserved);
  growth.rooms.push_back(growth.text.capacity());
  fake.after_call = [&growth](std::size_t, const FakeCall& call) {
    if (call.name == "read" && growth.text.capacity() != growth.rooms.back()) {
      growth.rooms.push_back(growth.text.capacity());
    }
  };
  std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
  LineEndings endings;
  growth.within = read_lines(*file, growth.text, endings, limit, most);
  if (growth.text.capacity() != growth.rooms.back()) growth.rooms.push_back(growth.text.capacity());
  return growth;
}

// Room doubles, but stops at what the file can give (`most`) while the text
// fits that, and never jumps: each room at most twice the one before it.
TEST(LineReaderTest, ReadLinesGrowsUpToWhatTheFileCanGive) {
  const std::size_t limit = 1 << 22;
  struct {
    const char* name;
    std::string file;
    std::size_t reserved, most;
  } const cases[] = {
      // Room for a CR LF file, which an LF file outgrows: one step to most.
      {"LfFileFromItsSize", std::string(300000, '\n'), 300002, 600002},
      {"NulFileFromItsSize", std::string(300000, '\0'), 300002, 600002},
      // From nothing, doubling, until the next doubling would pass most.
      {"LfFileFromNothing", std::string(300000, '\n'), 0, 600002},
      // Whole lines in each block: a CR at a block's end would make two
      // steps between reads, which the rooms seen at each read cannot tell.
      {"CrLfFileFromNothing", repeated("xx\r\n", 75000), 0, 600002},
      // No size known: the limit is all that bounds it.
      {"UnknownSize", std::string(300000, '\n'), 0, static_cast<std::size_t>(-1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.add_file("f", c.file);
    const Growth growth = grow(fake, c.reserved, limit, c.most);
    EXPECT_TRUE(growth.within);
    ASSERT_LE(growth.text.size(), c.most);
    EXPECT_LE(growth.text.capacity(), std::min(c.most, limit));
    EXPECT_GE(growth.text.capacity(), growth.text.size());
    for (std::size_t i = 1; i < growth.rooms.size(); ++i) {
      EXPECT_LE(growth.rooms[i], std::max<std::size_t>(2 * growth.rooms[i - 1], 2 * kBlock + 2)) << i;
    }
  }
  // From the file's size, an LF file needs one step, straight to most.
  FakePlatform fake;
  fake.add_file("f", std::string(300000, '\n'));
  EXPECT_EQ(grow(fake, 300002, limit, 600002).rooms.size(), 2u);
}

// The room for a file's text: all it can give, and the whole limit once
// that passes half the limit.
TEST(LineReaderTest, RoomForIsWhatTheFileCanGiveOrTheLimit) {
  const std::size_t limit = 1000;
  const struct {
    std::uint64_t size;
    std::size_t room;
  } cases[] = {{0, 2}, {100, 202}, {248, 498}, {249, 500}, {250, limit}, {400, limit}, {limit, limit}, {std::uint64_t{1} << 40, limit}};
  for (const auto& c : cases) EXPECT_EQ(room_for(c.size, limit), c.room) << c.size;
}

// A file that grows while it is read outgrows what its size promised: its
// size is taken again and room goes to what the file can give now, or to
// twice the room where that is more; never past the limit, where the
// reading stops. Either way the text is copied only a few times, and never
// once it holds more than half the limit: room past that is the limit, so
// the peak stays near the limit at any speed of growth.
TEST(LineReaderTest, ReadLinesOfAGrowingFileFollowItsSize) {
  const struct {
    const char* name;
    std::size_t per_read;
    char fill;
  } speeds[] = {{"Slow", kBlock, '\n'}, {"Fast", 1 << 18, '\0'}};
  for (const auto& speed : speeds) {
    for (const std::size_t limit : {std::size_t{1} << 22, std::size_t{4000003}}) {
      SCOPED_TRACE(std::string(speed.name) + " " + std::to_string(limit));
      FakePlatform fake;
      fake.add_file("f", std::string(kBlock, '\n'));
      const std::size_t most = 2 * kBlock + 2;
      std::string text;
      text.reserve(most);
      std::vector<std::size_t> rooms{text.capacity()};
      std::vector<std::size_t> bounds{most};  // what each room may be at most
      std::size_t seen = kBlock;              // the file's size when last taken
      fake.after_call = [&](std::size_t, const FakeCall& call) {
        if (call.name == "size") seen = fake.files["f"]->bytes.size();
        if (call.name != "read") return;
        fake.files["f"]->bytes.append(speed.per_read, speed.fill);
        if (text.capacity() == rooms.back()) return;
        std::size_t bound = std::max(2 * rooms.back(), room_for(seen, limit));
        if (bound > limit / 2) bound = limit;
        bounds.push_back(bound);
        rooms.push_back(text.capacity());
      };
      std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
      LineEndings endings;
      EXPECT_FALSE(read_lines(*file, text, endings, limit, most));
      EXPECT_LE(text.capacity(), limit);
      EXPECT_EQ(rooms.back(), limit);
      for (std::size_t i = 1; i < rooms.size(); ++i) EXPECT_LE(rooms[i], bounds[i]) << i;
      for (std::size_t i = 0; i + 1 < rooms.size(); ++i) EXPECT_LE(rooms[i], limit / 2) << i;
      // Each copy at least doubles, or follows a file that has grown more.
      EXPECT_LE(rooms.size(), speed.fill == '\0' ? 4u : 11u);
    }
  }
}

}  // namespace
}  // namespace prefacer
