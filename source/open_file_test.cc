/*
 * Tests OpenFile against a fake platform that keeps files in memory, records the calls made to it
 * and can fail or shorten a chosen one. The writing tests compare the sizes and order of the
 * recorded writes as well as the final bytes, since buffering shows in the calls and not in the
 * file. The reading tests check which byte comes next after single bytes, blocks, bytes given back
 * and looks ahead, and what becomes of bytes read ahead when writing starts.
 */
#include "source/open_file.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace prefacer {
namespace {

constexpr std::size_t kBlock = OpenFile::kCapacity;

// The writes that reached the platform, as (size, happened before close).
std::vector<std::pair<std::size_t, bool>> writes_of(const FakePlatform& fake) {
  std::vector<std::pair<std::size_t, bool>> writes;
  bool closed = false;
  for (const FakeCall& call : fake.calls) {
    // The flag stays set from the first close on, so a write recorded later gets false and fails
    // the comparisons with true.
    if (call.name == "close") closed = true;
    if (call.name == "write") writes.emplace_back(call.size, !closed);
  }
  return writes;
}

// One byte less than the buffer is the longest text that stays in it, so no write shows until
// close flushes.
TEST(OpenFileTest, TextShorterThanTheBufferGoesAtTheClose) {
  FakePlatform fake;
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->write_text(std::string(kBlock - 1, 'a')));
  EXPECT_TRUE(writes_of(fake).empty());
  EXPECT_TRUE(file->close());
  // The close's flush is recorded before the close itself.
  EXPECT_EQ(writes_of(fake), (std::vector<std::pair<std::size_t, bool>>{{kBlock - 1, true}}));
  EXPECT_EQ(fake.bytes_of("f"), std::string(kBlock - 1, 'a'));
}

TEST(OpenFileTest, TextOfABufferOrMoreGoesAtOnce) {
  // A text of exactly kBlock bytes is not less than the free room either, so it skips the buffer
  // like the longer ones.
  for (std::size_t size : {kBlock, kBlock + 1, 25 * kBlock}) {
    FakePlatform fake;
    std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write_text(std::string(size, 'b')));
    EXPECT_EQ(writes_of(fake), (std::vector<std::pair<std::size_t, bool>>{{size, true}}));
    EXPECT_TRUE(file->close());
    // The text never entered the buffer, so the flush inside close finds nothing pending.
    EXPECT_EQ(writes_of(fake).size(), 1u) << "the close wrote again";
    EXPECT_EQ(fake.bytes_of("f"), std::string(size, 'b'));
  }
}

TEST(OpenFileTest, WithoutBufferOneWriteAtOnce) {
  FakePlatform fake;
  // Set before the open, because the constructor is what asks for the buffer.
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
  // Two pieces that each fit the buffer, but not together.
  const std::size_t a = 3 * kBlock / 4, b = kBlock / 2;
  // With 4096 bytes of buffer, a is 3072 and leaves room for 1024. The 2048 b's do not fit, so the
  // a's go out alone; the 10 c's then join the b's, and close writes 2058 bytes.
  EXPECT_TRUE(file->write_text(std::string(a, 'a')));
  EXPECT_TRUE(file->write_text(std::string(b, 'b')));  // flushes the a's first
  EXPECT_TRUE(file->write_text(std::string(10, 'c')));
  EXPECT_TRUE(file->close());
  EXPECT_EQ(writes_of(fake), (std::vector<std::pair<std::size_t, bool>>{{a, true}, {b + 10, true}}));
  EXPECT_EQ(fake.bytes_of("f"), std::string(a, 'a') + std::string(b, 'b') + std::string(10, 'c'));
}

// A piece that fits the room left joins the buffer; one that fills it
// exactly, or more, sends the buffer out first.
TEST(OpenFileTest, PiecesUpToTheRoomLeft) {
  // Each pair of cases sits on both sides of the limit: after 100 bytes 3996 are free, so 3995
  // more join them for one write of 4095, while 3996 make two writes.
  const struct {
    std::size_t first, second;
    std::vector<std::pair<std::size_t, bool>> writes;
  } cases[] = {
      {100, kBlock - 101, {{kBlock - 1, true}}},
      {100, kBlock - 100, {{100, true}, {kBlock - 100, true}}},
      {1, kBlock - 2, {{kBlock - 1, true}}},
      {1, kBlock - 1, {{1, true}, {kBlock - 1, true}}},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write_text(std::string(c.first, 'a')));
    EXPECT_TRUE(file->write_text(std::string(c.second, 'b')));
    EXPECT_TRUE(file->close());
    EXPECT_EQ(writes_of(fake), c.writes) << c.first << " + " << c.second;
    EXPECT_EQ(fake.bytes_of("f"), std::string(c.first, 'a') + std::string(c.second, 'b'));
  }
}

TEST(OpenFileTest, FailedOrShortWritesAreReported) {
  for (bool shorten : {false, true}) {
    FakePlatform fake;
    std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
    ASSERT_TRUE(file);
    // The count of calls so far is the index of the next one, which is the write of the long text,
    // as nothing is pending to be flushed before it.
    const std::size_t next = fake.calls.size();
    if (shorten) {
      fake.shorten_call(next, 10);
    } else {
      fake.fail_call(next);
    }
    EXPECT_FALSE(file->write_text(std::string(kBlock + 904, 'a')));  // past the buffer
    // The failed text went straight to the platform and left nothing in the buffer, so close has
    // no write to repeat and succeeds.
    EXPECT_TRUE(file->close());
  }
  FakePlatform fake;
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->write_text("abc"));
  // The three bytes are only buffered so far, so the next call is the write made by the flush in
  // close.
  fake.fail_call(fake.calls.size());
  EXPECT_FALSE(file->close()) << "a failed flush at the close";
  // A failed flush must not keep the handle from being closed.
  EXPECT_EQ(fake.open_handles(), 0u);
}

// Bytes read ahead into the buffer are stepped back over: writing starts
// right after the last byte taken, and no byte taken before is handed out
// again.
TEST(OpenFileTest, WritingStartsAfterTheBytesTaken) {
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered);
    FakePlatform fake;
    fake.add_file("f", "abcdef");
    if (!buffered) fake.fail_call_named("allocate_buffer");
    std::optional<OpenFile> file = OpenFile::open_for_rewriting(fake, "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->take_byte(), 'a');
    EXPECT_EQ(file->take_byte(), 'b');
    // With a buffer all six bytes were read ahead, so the file steps back 4, from 6 to 2; without
    // one it already stands at 2.
    EXPECT_TRUE(file->write_text("XY"));
    EXPECT_EQ(file->take_byte(), -1) << "read after the writing began";
    EXPECT_TRUE(file->close());
    // The last two old bytes stay, because OpenFile overwrites in place and does not cut the file.
    EXPECT_EQ(fake.bytes_of("f"), "abXYef");
  }
}

// A block is every byte not yet taken; after it the next refill.
TEST(OpenFileTest, BlocksHandOutWhatIsLeft) {
  FakePlatform fake;
  // Two bytes more than the buffer holds, so the second block needs a refill and is shorter than
  // the first.
  const std::string bytes = std::string(kBlock, 'a') + "bc";
  fake.add_file("f", bytes);
  std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->take_byte(), 'a');
  EXPECT_EQ(file->take_block(), std::string(kBlock - 1, 'a'));
  EXPECT_EQ(file->take_block(), "bc");
  // Taking a block leaves its bytes in the buffer, so its last byte can still be given back: one
  // unread of two filled points at index 1, the 'c'.
  file->give_back_byte();
  EXPECT_EQ(file->take_byte(), 'c');
  EXPECT_EQ(file->take_block(), "");
  EXPECT_TRUE(file->at_end());
}

TEST(OpenFileTest, DestructionClosesTheFile) {
  FakePlatform fake;
  fake.add_file("f", "abc");
  {
    std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(fake.open_handles(), 1u);
    // The read leaves the file in use with bytes read ahead; the end of the scope must close it
    // without an explicit close.
    EXPECT_EQ(file->take_byte(), 'a');
  }
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST(OpenFileTest, TakeAndGiveBack) {
  FakePlatform fake;
  fake.add_file("f", "ab");
  std::optional<OpenFile> file = OpenFile::open_for_reading(fake, "f");
  ASSERT_TRUE(file);
  // The look ahead does the first refill and gives its byte back, so the 'a' must still come next.
  EXPECT_FALSE(file->at_end());
  EXPECT_EQ(file->take_byte(), 'a');
  file->give_back_byte();
  EXPECT_EQ(file->take_byte(), 'a');
  EXPECT_EQ(file->take_byte(), 'b');
  EXPECT_TRUE(file->at_end());
  // Reaching the end is not remembered: this asks the platform again and gets no bytes again.
  EXPECT_EQ(file->take_byte(), -1);
}

}  // namespace
}  // namespace prefacer
