#include "source/rewrite.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace prefacer {
namespace {

const std::string kOld = "Procedure A()\nx = 1\n";
const std::string kOutput = "\r\nDeclare A()\r\n\r\nProcedure A()\r\nx = 1\r\n";

TEST(RewriteTest, WritesTheOutputAndSetsTheEnd) {
  FakePlatform fake;
  fake.add_file("f", kOld);
  EXPECT_EQ(rewrite_source(fake, "f", kOutput, OldBytes{kOld}), RewriteStatus::kRewritten);
  EXPECT_EQ(fake.bytes_of("f"), kOutput);
  EXPECT_EQ(fake.call_names(),
            (std::vector<std::string>{"open_for_rewriting", "allocate_buffer", "reserve", "write",
                                      "set_end", "close"}));
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST(RewriteTest, LongerFileIsCutAtTheOutputsEnd) {
  FakePlatform fake;
  fake.add_file("f", std::string(500, 'z'));  // grew since it was read
  EXPECT_EQ(rewrite_source(fake, "f", kOutput, OldBytes{kOld}), RewriteStatus::kRewritten);
  EXPECT_EQ(fake.bytes_of("f"), kOutput);
}

TEST(RewriteTest, RemovedFileIsCreatedAgain) {
  FakePlatform fake;
  EXPECT_EQ(rewrite_source(fake, "f", kOutput, OldBytes{kOld}), RewriteStatus::kRewritten);
  EXPECT_EQ(fake.bytes_of("f"), kOutput);
}

TEST(RewriteTest, ReadOnlyFileIsNotOpened) {
  FakePlatform fake;
  fake.add_file("f", kOld);
  fake.files["f"]->writable = false;
  EXPECT_EQ(rewrite_source(fake, "f", kOutput, OldBytes{kOld}), RewriteStatus::kNotOpened);
  EXPECT_EQ(fake.bytes_of("f"), kOld);
}

// Every call after the open fails in turn, or comes short: the file holds
// its old bytes, or (a failed last close) the whole output.
TEST(RewriteTest, EveryFailureLeavesOldBytesOrTheOutput) {
  for (const std::string& output : {kOutput, kOutput + std::string(5000, 'q')}) {
    FakePlatform clean;
    clean.add_file("f", kOld);
    ASSERT_EQ(rewrite_source(clean, "f", output, OldBytes{kOld}), RewriteStatus::kRewritten);
    for (std::size_t n = 0; n < clean.calls.size(); ++n) {
      for (bool shorten : {false, true}) {
        const std::string& name = clean.calls[n].name;
        if (shorten && name != "write") continue;
        FakePlatform fake;
        fake.add_file("f", kOld);
        if (shorten) {
          fake.shorten_call(n, 3);
        } else {
          fake.fail_call(n);
        }
        const RewriteStatus status = rewrite_source(fake, "f", output, OldBytes{kOld});
        SCOPED_TRACE(name + (shorten ? " short" : " fails") + " at " + std::to_string(n));
        EXPECT_EQ(fake.open_handles(), 0u);
        if (name == "allocate_buffer") {
          EXPECT_EQ(status, RewriteStatus::kRewritten);
          EXPECT_EQ(fake.bytes_of("f"), output);
        } else if (name == "close") {
          EXPECT_EQ(status, RewriteStatus::kCloseFailed);
          EXPECT_EQ(fake.bytes_of("f"), output);
        } else {
          EXPECT_NE(status, RewriteStatus::kRewritten);
          EXPECT_EQ(fake.bytes_of("f"), kOld);
        }
      }
    }
  }
}

}  // namespace
}  // namespace prefacer
