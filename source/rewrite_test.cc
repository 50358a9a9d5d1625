#include "source/rewrite.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/fake_platform.h"
#include "source/open_file.h"

namespace prefacer {
namespace {

constexpr std::size_t kBlock = OpenFile::kCapacity;

const std::string kOld = "Procedure A()\nx = 1\n";
const std::string kOutput = "\r\nDeclare A()\r\n\r\nProcedure A()\r\nx = 1\r\n";

// The output as these pieces, in order.
OutputPieces pieces_of(std::vector<std::string_view> pieces) {
  return [pieces](const std::function<bool(std::string_view)>& take) {
    for (const std::string_view piece : pieces) {
      if (!take(piece)) return false;
    }
    return true;
  };
}

TEST(RewriteTest, WritesTheOutputAndSetsTheEnd) {
  FakePlatform fake;
  fake.add_file("f", kOld);
  EXPECT_EQ(rewrite_source(fake, "f", pieces_of({kOutput}), OldBytes{kOld, nullptr, fake.state_of("f")}), RewriteStatus::kRewritten);
  EXPECT_EQ(fake.bytes_of("f"), kOutput);
  EXPECT_EQ(fake.call_names(),
            (std::vector<std::string>{"open_for_rewriting", "allocate_buffer", "file_state", "hold_interrupts",
                                      "reserve", "write", "set_end", "close", "release_interrupts"}));
  EXPECT_EQ(fake.open_handles(), 0u);
}

// The pieces follow one another in the file; room is reserved for all of
// them, the short ones gather in the buffer and a long one is written at
// once from its own bytes.
TEST(RewriteTest, PiecesAreWrittenInOrder) {
  const std::string text = "Procedure A()\r\n" + std::string(2 * kBlock + 808, 'x') + "\r\n";
  const std::vector<std::string_view> pieces = {"\r\n", "Declare A()\r\n", "", "\r\n", text};
  FakePlatform fake;
  fake.add_file("f", kOld);
  EXPECT_EQ(rewrite_source(fake, "f", pieces_of(pieces), OldBytes{kOld, nullptr, fake.state_of("f")}),
            RewriteStatus::kRewritten);
  EXPECT_EQ(fake.bytes_of("f"), "\r\nDeclare A()\r\n\r\n" + text);
  std::vector<std::pair<std::string, std::size_t>> sized;
  for (const FakeCall& call : fake.calls) {
    if (call.name == "reserve" || call.name == "write" || call.name == "set_end") {
      sized.emplace_back(call.name, call.size);
    }
  }
  const std::size_t whole = 17 + text.size();
  EXPECT_EQ(sized, (std::vector<std::pair<std::string, std::size_t>>{
                       {"reserve", whole}, {"write", 17}, {"write", text.size()}, {"set_end", whole}}));
}

// An output no longer than the buffer goes out in one write, pieces or not;
// a longer one as its pieces.
TEST(RewriteTest, OutputThatFitsTheBufferIsOneWrite) {
  for (const std::size_t size : {std::size_t{18}, std::size_t{38}, kBlock - 1, kBlock, kBlock + 1}) {
    const std::string text(size - 17, 't');
    FakePlatform fake;
    fake.add_file("f", kOld);
    EXPECT_EQ(rewrite_source(fake, "f", pieces_of({"\r\n", "Declare A()\r\n", "\r\n", text}),
                             OldBytes{kOld, nullptr, fake.state_of("f")}),
              RewriteStatus::kRewritten);
    EXPECT_EQ(fake.bytes_of("f"), "\r\nDeclare A()\r\n\r\n" + text) << size;
    std::vector<std::size_t> writes;
    for (const FakeCall& call : fake.calls)
      if (call.name == "write") writes.push_back(call.size);
    const std::vector<std::size_t> one{size}, pieces{17, size - 17};
    EXPECT_EQ(writes, size <= kBlock ? one : pieces) << size;
  }
}

TEST(RewriteTest, LongerFileIsCutAtTheOutputsEnd) {
  FakePlatform fake;
  fake.add_file("f", std::string(500, 'z'));
  EXPECT_EQ(rewrite_source(fake, "f", pieces_of({kOutput}), OldBytes{kOld, nullptr, fake.state_of("f")}),
            RewriteStatus::kRewritten);
  EXPECT_EQ(fake.bytes_of("f"), kOutput);
}

// Another program changed the file after it was read: its bytes stay, and
// nothing is reserved or written.
TEST(RewriteTest, FileChangedSinceItWasReadIsLeftAsItIs) {
  const std::string same_size(kOld.size(), 'n');
  struct Change {
    const char* name;
    std::function<void(FakePlatform&)> apply;
    std::string left;  // the file's bytes afterwards
  };
  const Change changes[] = {
      {"saved in place, same size", [&](FakePlatform& p) { p.save("f", same_size); }, same_size},
      {"saved in place, longer", [](FakePlatform& p) { p.save("f", kOld + "y = 2\n"); }, kOld + "y = 2\n"},
      {"replaced by a new file", [&](FakePlatform& p) { p.add_file("f", same_size); }, same_size},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    FakePlatform fake;
    fake.add_file("f", kOld);
    const OldBytes old{kOld, nullptr, fake.state_of("f")};
    change.apply(fake);
    EXPECT_EQ(rewrite_source(fake, "f", pieces_of({kOutput}), old), RewriteStatus::kNotWritten);
    EXPECT_EQ(fake.bytes_of("f"), change.left);
    EXPECT_EQ(fake.call_names(),
              (std::vector<std::string>{"open_for_rewriting", "allocate_buffer", "file_state", "close"}));
    EXPECT_EQ(fake.open_handles(), 0u);
  }
}

// A file removed since it was read is made again and holds the output; a
// dangling link put at the path is left alone: nothing is made through it.
TEST(RewriteTest, RemovedFileIsMadeAgainButNotThroughALink) {
  FakePlatform fake;
  fake.add_file("f", kOld);
  const OldBytes old{kOld, nullptr, fake.state_of("f")};
  fake.files.erase("f");
  EXPECT_EQ(rewrite_source(fake, "f", pieces_of({kOutput}), old), RewriteStatus::kRewritten);
  EXPECT_EQ(fake.bytes_of("f"), kOutput);
  EXPECT_EQ(fake.call_names(), (std::vector<std::string>{"open_for_rewriting", "allocate_buffer", "hold_interrupts",
                                                         "reserve", "write", "set_end", "close", "release_interrupts"}));
  fake.files["f"]->dangling_link = true;
  fake.files["f"]->bytes.clear();
  EXPECT_EQ(rewrite_source(fake, "f", pieces_of({kOutput}), old), RewriteStatus::kNotOpened);
  EXPECT_EQ(fake.bytes_of("f"), "");
  EXPECT_EQ(fake.open_handles(), 0u);
}

// A write that fails, then a put-back write that fails too: the end is
// still cut to the old length, and the old bytes go back at their offsets,
// with no position to move first.
TEST(RewriteTest, FailedPutBackStillCutsTheEnd) {
  const std::string long_output = kOutput + std::string(2 * kBlock + 808, 'q');
  FakePlatform fake;
  fake.add_file("f", kOld);
  fake.fail_call_named("write", 0);
  fake.fail_call_named("write_at", 0);
  EXPECT_EQ(rewrite_source(fake, "f", pieces_of({long_output}), OldBytes{kOld, nullptr, fake.state_of("f")}),
            RewriteStatus::kNotWritten);
  EXPECT_EQ(fake.bytes_of("f").size(), kOld.size()) << "the reserved room is left at the end";
  std::vector<std::string> after_write;
  for (const FakeCall& call : fake.calls) {
    if (!after_write.empty() || call.name == "write") after_write.push_back(call.name);
  }
  EXPECT_EQ(after_write, (std::vector<std::string>{"write", "write_at", "set_end", "close", "release_interrupts"}));
}

// Without the state the file was read in, nothing tells a save in between:
// the file is not even opened.
TEST(RewriteTest, NoStateFromTheReadingIsNoRewrite) {
  FakePlatform fake;
  fake.add_file("f", kOld);
  EXPECT_EQ(rewrite_source(fake, "f", pieces_of({kOutput}), OldBytes{kOld, nullptr, std::nullopt}), RewriteStatus::kNotWritten);
  EXPECT_EQ(fake.bytes_of("f"), kOld);
  EXPECT_TRUE(fake.calls.empty());
}

TEST(RewriteTest, ReadOnlyFileIsNotOpened) {
  FakePlatform fake;
  fake.add_file("f", kOld);
  fake.files["f"]->writable = false;
  EXPECT_EQ(rewrite_source(fake, "f", pieces_of({kOutput}), OldBytes{kOld, nullptr, fake.state_of("f")}),
            RewriteStatus::kNotOpened);
  EXPECT_EQ(fake.bytes_of("f"), kOld);
}

// Every call after the open fails in turn, or comes short: the file holds
// its old bytes, or (a failed last close) the whole output.
TEST(RewriteTest, EveryFailureLeavesOldBytesOrTheOutput) {
  const std::string long_output = kOutput + std::string(kBlock + 904, 'q');
  const std::string_view tail = std::string_view(long_output).substr(17);
  const std::vector<std::string_view> outputs[] = {
      {kOutput}, {long_output}, {"\r\n", "Declare A()\r\n", "\r\n", tail}};
  for (const std::vector<std::string_view>& pieces : outputs) {
    std::string output;
    for (const std::string_view piece : pieces) output.append(piece);
    FakePlatform clean;
    clean.add_file("f", kOld);
    ASSERT_EQ(rewrite_source(clean, "f", pieces_of(pieces), OldBytes{kOld, nullptr, clean.state_of("f")}),
              RewriteStatus::kRewritten);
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
        const RewriteStatus status = rewrite_source(fake, "f", pieces_of(pieces), OldBytes{kOld, nullptr, fake.state_of("f")});
        SCOPED_TRACE(name + (shorten ? " short" : " fails") + " at " + std::to_string(n));
        EXPECT_EQ(fake.open_handles(), 0u);
        if (name == "allocate_buffer" || name == "release_interrupts") {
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
