#include "driver/notices.h"

#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace prefacer {
namespace {

// The texts as the tool has always shown them, byte for byte; every notice
// in the table has its row here.
TEST(NoticesTest, TextsWithAndWithoutPath) {
  const struct {
    Notice id;
    std::string want;
  } cases[] = {
      {Notice::kMissingArgument, "This tool requires an argument (the temporary source path) without this, the tool can't process any data"},
      {Notice::kUnreadableFile, "An error occured. The file could not be read.\r\nFile: C:\\tmp\\a b.src"},
      {Notice::kEmptySource, "An error occured. No contents were loaded.\r\nFile: C:\\tmp\\a b.src"},
      {Notice::kPatternFailure, "An error occured, the regular expressions failed to create."},
      {Notice::kWriteFailure, "An error occured. The file could not be written.\r\nFile: C:\\tmp\\a b.src"},
      {Notice::kTooLarge, "An error occured. The file is too large to be processed.\r\nFile: C:\\tmp\\a b.src"},
  };
  for (const NoticeText& entry : kNoticeTexts) {
    const auto* c = std::find_if(std::begin(cases), std::end(cases), [&entry](const auto& row) { return row.id == entry.id; });
    ASSERT_NE(c, std::end(cases)) << "no expected text for " << entry.name;
    EXPECT_EQ(notice_text(c->id, "C:\\tmp\\a b.src"), c->want) << entry.name;
  }
  // An empty path still gets its "File: " line.
  EXPECT_EQ(notice_text(Notice::kEmptySource), "An error occured. No contents were loaded.\r\nFile: ");
  EXPECT_EQ(notice_text(Notice::kMissingArgument, "ignored"), cases[0].want);
}

TEST(NoticesTest, NamesAreDistinctAndTextsReadableByTheSuites) {
  for (const NoticeText& a : kNoticeTexts) {
    EXPECT_EQ(a.text.find_first_of("\"\\\r\n"), std::string_view::npos) << a.name;
    EXPECT_FALSE(a.name.empty());
    EXPECT_EQ(a.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << a.name;
    for (const NoticeText& b : kNoticeTexts) {
      if (&a != &b) {
        EXPECT_NE(a.name, b.name);
      }
    }
  }
}

// The shell suites read the table with tests/lib/notices.sh: it must give
// back every entry as the code has it, and nothing else.
TEST(NoticesTest, TheSuitesReaderGivesTheSameTable) {
  const std::string root = PREFACER_SOURCE_DIR;
  std::string want = "title\t\t" + std::string(kTitle) + "\n";
  for (const NoticeText& entry : kNoticeTexts) {
    want.append(entry.name).append("\t").append(entry.with_path ? "1" : "0");
    want.append("\t").append(entry.text).append("\n");
  }
  FILE* pipe = popen(("bash '" + root + "/tests/lib/notices.sh'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string got;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) got.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace prefacer
