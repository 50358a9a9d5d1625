// Memory that runs out part way through a run: the allocator refuses every
// request above a limit, as a full address space would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <utility>

#include "driver/notices.h"
#include "driver/run.h"
#include "platform/fake_platform.h"
#include "source/source_text.h"

namespace {
std::size_t refuse_above = static_cast<std::size_t>(-1);
// Requests of at least this size that were granted.
std::size_t count_from = static_cast<std::size_t>(-1);
std::size_t counted = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (size > refuse_above) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) {
    if (size >= count_from) ++counted;
    return p;
  }
  throw std::bad_alloc();
}
// The same allocator for nothrow requests (newer GoogleTest makes some),
// which a sanitizer's runtime would otherwise take over.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace prefacer {
namespace {

const std::string kPath = "/tmp/big.src";

// The file of `lines` headers, each line ending in `ending`.
std::string headers(int lines, const char* ending) {
  std::string file;
  for (int i = 0; i < lines; ++i) file += "Procedure P" + std::to_string(i) + "(a)" + ending;
  return file;
}

// Runs the tool on `file` while every request above `limit` bytes is refused.
FakePlatform run_refusing_above(std::size_t limit, const std::string& file) {
  FakePlatform fake;
  fake.command_line = "\"prefacer\" " + kPath;
  // The fake file's room for the output is made first: only the tool's own
  // requests meet the refusal.
  std::string bytes = file;
  bytes.reserve(3 * file.size());
  fake.add_file(kPath, std::move(bytes));
  refuse_above = limit;
  run(fake);
  refuse_above = static_cast<std::size_t>(-1);
  return fake;
}

TEST(OutOfMemoryTest, TooLargeMessageAndTheFileUntouched) {
  const std::string file = headers(20000, "\n");
  // Less than the file; the file, less than its text with CR LF endings.
  for (std::size_t limit : {file.size() / 2, file.size()}) {
    SCOPED_TRACE(limit);
    const FakePlatform fake = run_refusing_above(limit, file);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].text, notice_text(Notice::kTooLarge, kPath));
    // Compared whole: a diff of texts this long would not fit the memory.
    EXPECT_TRUE(fake.bytes_of(kPath) == file);
    EXPECT_EQ(fake.exits, std::vector<int>{0});
    EXPECT_EQ(fake.open_handles(), 0u);
  }
}

// Room for the text and the block is all a run needs: the output is written
// from where they lie. Where the room for twice the file that the reading
// asks for first is refused, the text grows from room for the file, by a
// little where doubling is refused too; a CR LF file's text is the file.
TEST(OutOfMemoryTest, RoomForTheTextAndTheBlockIsEnough) {
  const std::string lf = headers(20000, "\n");
  const std::string crlf = headers(60000, "\r\n");
  const struct {
    std::string file;
    std::size_t limit;
  } cases[] = {
      {lf, lf.size() * 3},
      {lf, lf.size() * 2},
      {lf, lf.size() + lf.size() / 5},
      {crlf, crlf.size() + crlf.size() / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const FakePlatform fake = run_refusing_above(c.limit, c.file);
    EXPECT_TRUE(fake.notices.empty());
    std::string block;
    for (int i = 0; i < (c.file == lf ? 20000 : 60000); ++i) {
      block += "Declare P" + std::to_string(i) + "(a)\r\n";
    }
    std::string text = c.file;
    if (c.file == lf) text = headers(20000, "\r\n");
    EXPECT_TRUE(fake.bytes_of(kPath) == "\r\n" + block + "\r\n" + text) << "not the output";
  }
}

// Where room for twice a CR LF file is refused, room for the file itself is
// taken at once: the text is never copied on the way.
TEST(OutOfMemoryTest, RoomForTheFileWhereTwiceIsRefused) {
  const std::string file = headers(60000, "\r\n");
  FakePlatform fake;
  fake.add_file(kPath, file);
  refuse_above = file.size() + file.size() / 2;
  count_from = file.size() / 2;
  counted = 0;
  const SourceText source = load_source_text(fake, kPath);
  refuse_above = count_from = static_cast<std::size_t>(-1);
  EXPECT_EQ(source.status, LoadStatus::kLoaded);
  EXPECT_TRUE(source.text == file);
  EXPECT_EQ(counted, 1u);
}

TEST(OutOfMemoryTest, RoomEnoughRewrites) {
  FakePlatform fake;
  fake.command_line = "\"prefacer\" " + kPath;
  fake.add_file(kPath, "Procedure A()\r\n" + std::string(100000, 'x'));
  refuse_above = 1000000;
  run(fake);
  refuse_above = static_cast<std::size_t>(-1);
  EXPECT_TRUE(fake.notices.empty());
  EXPECT_EQ(fake.bytes_of(kPath), "\r\nDeclare A()\r\n\r\nProcedure A()\r\n" + std::string(100000, 'x') + "\r\n");
}

}  // namespace
}  // namespace prefacer
