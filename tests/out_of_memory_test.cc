// Memory that runs out part way through a run: the allocator refuses every
// request above a limit, as a full address space would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "driver/run.h"
#include "platform/fake_platform.h"

namespace {
std::size_t refuse_above = static_cast<std::size_t>(-1);
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (size > refuse_above) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace prefacer {
namespace {

TEST(OutOfMemoryTest, TooLargeMessageAndTheFileUntouched) {
  const std::string path = "/tmp/big.src";
  std::string file;
  for (int i = 0; i < 20000; ++i) file += "Procedure P" + std::to_string(i) + "(a)\n";
  // Enough for the source text, not for the block in front of it.
  for (std::size_t limit : {file.size() / 2, file.size() * 2, file.size() * 3}) {
    FakePlatform fake;
    fake.command_line = "\"prefacer\" " + path;
    fake.add_file(path, file);
    refuse_above = limit;
    run(fake);
    refuse_above = static_cast<std::size_t>(-1);
    SCOPED_TRACE(limit);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].text,
              "An error occured. The file is too large to be processed.\r\nFile: " + path);
    EXPECT_EQ(fake.bytes_of(path), file);
    EXPECT_EQ(fake.exits, std::vector<int>{0});
    EXPECT_EQ(fake.open_handles(), 0u);
  }
}

TEST(OutOfMemoryTest, RoomEnoughRewrites) {
  const std::string path = "/tmp/big.src";
  FakePlatform fake;
  fake.command_line = "\"prefacer\" " + path;
  fake.add_file(path, "Procedure A()\r\n" + std::string(100000, 'x'));
  refuse_above = 1000000;
  run(fake);
  refuse_above = static_cast<std::size_t>(-1);
  EXPECT_TRUE(fake.notices.empty());
  EXPECT_EQ(fake.bytes_of(path), "\r\nDeclare A()\r\n\r\nProcedure A()\r\n" + std::string(100000, 'x') + "\r\n");
}

}  // namespace
}  // namespace prefacer
