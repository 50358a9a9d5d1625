#include "driver/run.h"

#include "declare/pattern.h"

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "driver/notices.h"
#include "platform/fake_platform.h"
#include "source/open_file.h"

namespace prefacer {
namespace {

const std::string kPath = "C:\\tmp\\ide_temp.src";
const std::string kLine = "\"C:\\ide\\prefacer.exe\" " + kPath;

FakeNotice box(std::string text) { return FakeNotice{"Prefacer!", std::move(text)}; }

struct Outcome {
  std::vector<FakeNotice> notices;
  std::string file;  // the file's bytes afterwards, "<none>" when there is none
};

void expect_outcome(const FakePlatform& fake, const Outcome& expected) {
  EXPECT_EQ(fake.notices, expected.notices);
  EXPECT_EQ(fake.bytes_of(kPath), expected.file);
  EXPECT_EQ(fake.exits, std::vector<int>{0});
  EXPECT_EQ(fake.call_names().back(), "exit");
  EXPECT_EQ(fake.open_handles(), 0u);
}

// A fake started on kLine, with the file at kPath holding `bytes`.
FakePlatform with_file(std::string bytes) {
  FakePlatform fake;
  fake.command_line = kLine;
  fake.add_file(kPath, std::move(bytes));
  return fake;
}

bool opened_for_rewriting(const FakePlatform& fake) {
  for (const FakeCall& call : fake.calls)
    if (call.name == "open_for_rewriting") return true;
  return false;
}

TEST(RunTest, NoArgument) {
  for (const std::string line : {"\"C:\\ide\\prefacer.exe\"", "\"C:\\ide\\prefacer.exe\"   "}) {
    FakePlatform fake;
    fake.command_line = line;
    run(fake);
    expect_outcome(fake, {{box(notice_text(Notice::kMissingArgument))},
                          "<none>"});
    EXPECT_EQ(fake.call_names(),
              (std::vector<std::string>{"start_up", "raw_command_line", "notice", "exit"}));
  }
}

TEST(RunTest, MissingFileGivesTwoNoticesAndCreatesNothing) {
  FakePlatform fake;
  fake.command_line = kLine;
  run(fake);
  expect_outcome(fake, {{box(notice_text(Notice::kUnreadableFile, kPath)),
                         box(notice_text(Notice::kEmptySource, kPath))},
                        "<none>"});
}

TEST(RunTest, PathIsShownAsCutOut) {
  struct {
    std::string line, path;
  } cases[] = {
      {"\"p\" \"C:\\my dir\\a.src\"", "\"C:\\my dir\\a.src\""},
      {"\"p\" \"\"", "\"\""},  // an empty quoted token still counts
      {"\"p\" /tmp/x\t", "/tmp/x\t"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.command_line = c.line;
    run(fake);
    EXPECT_EQ(fake.notices,
              (std::vector<FakeNotice>{box(notice_text(Notice::kUnreadableFile, c.path)),
                                       box(notice_text(Notice::kEmptySource, c.path))}));
  }
}

TEST(RunTest, LineWithoutTokensReadsAnEmptyPath) {
  FakePlatform fake;
  fake.command_line = "   ";
  run(fake);
  EXPECT_EQ(fake.notices,
            (std::vector<FakeNotice>{box(notice_text(Notice::kUnreadableFile, "")),
                                     box(notice_text(Notice::kEmptySource, ""))}));
}

TEST(RunTest, UnreadableFile) {
  for (bool directory : {false, true}) {
    FakePlatform fake = with_file("Procedure A()\r\n");
    fake.files[kPath]->readable = directory;
    fake.files[kPath]->directory = directory;
    run(fake);
    expect_outcome(fake, {{box(notice_text(Notice::kUnreadableFile, kPath)),
                           box(notice_text(Notice::kEmptySource, kPath))},
                          "Procedure A()\r\n"});
    EXPECT_FALSE(opened_for_rewriting(fake));
  }
}

TEST(RunTest, EmptyFile) {
  FakePlatform fake = with_file("");
  run(fake);
  expect_outcome(fake, {{box(notice_text(Notice::kEmptySource, kPath))}, ""});
  EXPECT_FALSE(opened_for_rewriting(fake));
}

TEST(RunTest, NoHeaderLeavesTheFileAlone) {
  const std::string file = "x = 1\ny = 2\rz";
  FakePlatform fake = with_file(file);
  run(fake);
  expect_outcome(fake, {{}, file});
  EXPECT_FALSE(opened_for_rewriting(fake));
}

TEST(RunTest, HeadersAreDeclaredInFront) {
  FakePlatform fake = with_file("Procedure Foo(a)\nx = a\nEndProcedure");
  run(fake);
  expect_outcome(fake, {{}, "\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\nx = a\r\nEndProcedure\r\n"});
}

// The output goes out as the block and then the source text, each written
// from where it lies: the short block in one write, then the whole text in
// another, with room reserved for both at once.
TEST(RunTest, BlockAndTextAreWrittenWhereTheyLie) {
  const std::string body(2 * OpenFile::kCapacity + 808, 'x');  // more than a buffer
  FakePlatform fake = with_file("Procedure A()\n" + body + "\n");
  run(fake);
  const std::string block = "\r\nDeclare A()\r\n\r\n";
  const std::string text = "Procedure A()\r\n" + body + "\r\n";
  expect_outcome(fake, {{}, block + text});
  std::vector<std::pair<std::string, std::size_t>> sized;
  for (const FakeCall& call : fake.calls) {
    if (call.name == "reserve" || call.name == "write") sized.emplace_back(call.name, call.size);
  }
  EXPECT_EQ(sized, (std::vector<std::pair<std::string, std::size_t>>{
                       {"reserve", block.size() + text.size()}, {"write", block.size()}, {"write", text.size()}}));
}

TEST(RunTest, SecondRunAddsASecondBlock) {
  FakePlatform fake = with_file("Procedure Foo(a)\r\nx = 1\r\n");
  run(fake);
  const std::string once = fake.bytes_of(kPath);
  FakePlatform again;
  again.command_line = kLine;
  again.add_file(kPath, once);
  run(again);
  expect_outcome(again, {{}, "\r\nDeclare Foo(a)\r\n\r\n" + once});
}

TEST(RunTest, PatternFailure) {
  FakePlatform fake = with_file("Procedure A()\r\n");
  {
    const RefuseEngineMemory refusing;
    run(fake);
  }
  expect_outcome(fake, {{box(notice_text(Notice::kPatternFailure))},
                        "Procedure A()\r\n"});
  EXPECT_FALSE(opened_for_rewriting(fake));
}

// A failed read must not pass for the end of the file: nothing is written.
TEST(RunTest, FailedReadCountsAsUnreadable) {
  const std::string file = "Procedure A()\n" + std::string(2 * OpenFile::kCapacity + 1808, 'x');
  FakePlatform fake = with_file(file);
  fake.fail_call_named("read", 1);
  run(fake);
  expect_outcome(fake, {{box(notice_text(Notice::kUnreadableFile, kPath)),
                         box(notice_text(Notice::kEmptySource, kPath))},
                        file});
  EXPECT_FALSE(opened_for_rewriting(fake));
}

TEST(RunTest, ReadOnlyFileGivesTheWriteFailure) {
  FakePlatform fake = with_file("Procedure A()\n");
  fake.files[kPath]->writable = false;
  run(fake);
  expect_outcome(fake, {{box(notice_text(Notice::kWriteFailure, kPath))},
                        "Procedure A()\n"});
}

TEST(RunTest, FailedWritePutsTheOldBytesBack) {
  for (const std::string& file : {std::string("Procedure A()\nx\n"), std::string("Procedure A()\r\nx\r\n"),
                                  "Procedure A()\n" + std::string(OpenFile::kCapacity + 1904, 'x')}) {
    for (bool shorten : {false, true}) {
      FakePlatform fake = with_file(file);
      // The first write is the output's; make it fail or come short.
      fake.after_call = [&fake, shorten](std::size_t n, const FakeCall& call) {
        if (call.name == "write" && call.path == kPath) {
          if (shorten) {
            fake.shorten_call(n, 5);
          } else {
            fake.fail_call(n);
          }
          fake.after_call = nullptr;
        }
      };
      run(fake);
      expect_outcome(fake, {{box(notice_text(Notice::kWriteFailure, kPath))}, file});
    }
  }
}

// Another program changes the file after the reading's close, or while the
// rewrite opens it: its change is kept and the write failure shown.
TEST(RunTest, ChangeBetweenReadingAndRewritingIsKept) {
  const std::string file = "Procedure A()\n";
  const std::string other = "Procedure Z()\n";  // as long as the file
  struct Change {
    const char* name;
    std::function<void(FakePlatform&)> apply;
    std::string left;
    bool kept = true;  // the change stays, with the write-failure notice
  };
  const Change changes[] = {
      {"saved in place", [&](FakePlatform& p) { p.save(kPath, other); }, other},
      {"saved as a new file", [&](FakePlatform& p) { p.add_file(kPath, other); }, other},
      // The open for rewriting makes the file again, and it gets the output.
      {"removed", [](FakePlatform& p) { p.files.erase(kPath); }, "\r\nDeclare A()\r\n\r\nProcedure A()\r\n", false},
  };
  for (const char* when : {"close", "open_for_rewriting"}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + " at " + when);
      FakePlatform fake = with_file(file);
      fake.after_call = [&fake, &change, when](std::size_t, const FakeCall& call) {
        if (call.name == when) {
          change.apply(fake);
          fake.after_call = nullptr;
        }
      };
      run(fake);
      if (change.kept) {
        expect_outcome(fake, {{box(notice_text(Notice::kWriteFailure, kPath))}, change.left});
      } else {
        expect_outcome(fake, {{}, change.left});
      }
      EXPECT_TRUE(opened_for_rewriting(fake));
    }
  }
}

// A size the memory cannot hold is only a hint for the reading.
TEST(RunTest, ImpossibleSizeHintIsIgnored) {
  struct Boasting : FakePlatform {
    std::optional<std::uint64_t> size(FileHandle) override { return std::uint64_t{1} << 62; }
  };
  Boasting fake;
  fake.command_line = kLine;
  fake.add_file(kPath, "Procedure A()\n");
  run(fake);
  expect_outcome(fake, {{}, "\r\nDeclare A()\r\n\r\nProcedure A()\r\n"});
}

// A string that would pass what the library can hold throws length_error:
// the too-large notice, as for memory that runs out, and the file as it
// was, wherever the throw comes before the rewrite.
TEST(RunTest, StringPastItsLengthGivesTheTooLargeNotice) {
  for (const char* at : {"size", "read"}) {
    SCOPED_TRACE(at);
    FakePlatform fake = with_file("Procedure A()\n");
    fake.after_call = [at](std::size_t, const FakeCall& call) {
      if (call.name == at) throw std::length_error("basic_string::_M_create");
    };
    run(fake);
    fake.after_call = nullptr;
    expect_outcome(fake, {{box(notice_text(Notice::kTooLarge, kPath))}, "Procedure A()\n"});
    EXPECT_FALSE(opened_for_rewriting(fake));
  }
}

}  // namespace
}  // namespace prefacer
