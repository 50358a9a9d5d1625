// The facts that the documents and the independent models restate, held
// against the code's own: the header pattern with its type letters, the
// buffer's size, the notice texts and the soaks' kinds of call. A change to
// the code fails here, naming each place that still says the old, until
// that place follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "declare/declaration.h"
#include "driver/notices.h"
#include "source/open_file.h"
#include "tests/tree_file.h"

namespace prefacer {
namespace {

// The header pattern's type letters: "bcwlifqds" in "(\.[bcwlifqds])?".
std::string type_letters() {
  const std::string_view pattern = kHeaderPattern;
  const std::size_t from = pattern.find("\\.[");
  if (from == std::string_view::npos) return "";
  const std::size_t end = pattern.find(']', from);
  return std::string(pattern.substr(from + 3, end - from - 3));
}

// Each file of `places` holds its phrase, white space runs taken as one.
void expect_each_says(const std::vector<std::pair<std::string, std::string>>& places) {
  for (const auto& [file, phrase] : places) {
    const std::string text = tree_file(file, true);
    EXPECT_FALSE(text.empty()) << file << " cannot be read";
    EXPECT_NE(text.find(phrase), std::string::npos) << file << " does not say: " << phrase;
  }
}

TEST(RestatedFactsTest, TheDocumentsGiveTheCodesHeaderPattern) {
  const std::string pattern = kHeaderPattern, letters = type_letters();
  ASSERT_FALSE(letters.empty()) << "no \\.[...] of type letters in " << pattern;
  // In roff a backslash is \e and a caret \(ha.
  std::string roff;
  for (const char c : pattern) roff += c == '\\' ? "\\e" : c == '^' ? "\\(ha"
                                                                    : std::string(1, c);
  // ".BR b , .BR c , ... .BR d and .BR s ;"
  std::string listed;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    listed += ".BR " + std::string(1, letters[i]) +
              (i + 1 == letters.size() ? " ;" : i + 2 == letters.size() ? " and "
                                                                        : " , ");
  }
  expect_each_says({
      {"README.md", "`" + pattern + "`"},
      {"doc/prefacer.1", roff},
      {"doc/prefacer.1", "one type letter out of " + listed},
  });
}

// The models that stay apart from the code, so that they can catch it out,
// and the soak's generator, take the same type letters.
TEST(RestatedFactsTest, TheModelsTakeTheCodesTypeLetters) {
  const std::string letters = type_letters();
  ASSERT_FALSE(letters.empty());
  expect_each_says({
      {"tests/soak/soak.py", "(?:\\.[" + letters + "])?"},
      {"tests/soak/soak.py", "rng.choice(b\"" + letters + "\")"},
      {"bench/reference.pl", "(?:\\.[" + letters + "])?"},
      {"fuzz/transform_fuzzer.cc", "std::strchr(\"" + letters + "\""},
  });
}

// The documents give the buffer's size as a number ("a 4096-byte buffer",
// "4096-byte reads"); each such number is the code's. The code, the tests,
// the suites and the floor program take it from source/open_file.h.
TEST(RestatedFactsTest, TheBufferSizeIsTheCodes) {
  const std::regex sized("([0-9]+)-byte (buffer|blocks?|reads?)\\b");
  std::size_t found = 0;
  for (const char* file : {"README.md", "bench/README.md", "doc/prefacer.1"}) {
    const std::string text = tree_file(file, true);
    EXPECT_FALSE(text.empty()) << file << " cannot be read";
    for (std::sregex_iterator at(text.begin(), text.end(), sized), end; at != end; ++at, ++found) {
      EXPECT_EQ((*at)[1].str(), std::to_string(OpenFile::kCapacity))
          << file << " says \"" << at->str() << "\": the buffer is " << OpenFile::kCapacity
          << " bytes (OpenFile::kCapacity in source/open_file.h)";
    }
  }
  EXPECT_GT(found, 0u) << "no document gives the buffer's size: this test has nothing left to hold";
}

// The README gives the dialog programs' install line in more than one
// place; DialogChainTest holds one of them to the chain, and this the rest
// to that one.
TEST(RestatedFactsTest, TheReadmesDialogInstallLinesAreTheSame) {
  const std::string text = tree_file("README.md", true), start = "`apt-get install zenity`";
  std::vector<std::string> lines;
  for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    lines.push_back(text.substr(at, text.find(')', at) + 1 - at));
  }
  ASSERT_FALSE(lines.empty()) << "README.md has no " << start;
  for (const std::string& line : lines) {
    EXPECT_EQ(line, lines.front()) << "README.md gives the dialog programs' install line in two forms; "
                                      "the chain's is the one DialogChainTest asks for";
  }
}

// Each kind of call that `fails` names in its list `list` ("NAME = {" up to
// "};") has the errors that `picker` chooses from for it, in ERRORS or in a
// table of its own.
void expect_errors_for_each_kind(const std::string& fails, const std::string& list, const std::string& picker) {
  const std::string code = tree_file(fails), script = tree_file(picker);
  const std::size_t names = code.find(list + " = {");
  ASSERT_NE(names, std::string::npos) << fails << " has no " << list;
  const std::string kinds_text = code.substr(names, code.find("};", names) - names);
  const std::size_t errors = script.find("\nERRORS = {\n");
  ASSERT_NE(errors, std::string::npos) << picker << " has no ERRORS";
  const std::string table = script.substr(errors, script.find("\n}", errors) - errors);
  std::size_t kinds = 0;
  for (std::size_t at = kinds_text.find('"'); at != std::string::npos;
       at = kinds_text.find('"', kinds_text.find('"', at + 1) + 1)) {
    const std::string kind = kinds_text.substr(at + 1, kinds_text.find('"', at + 1) - at - 1);
    ++kinds;
    // Its own table where the errors depend on more than the kind, as
    // FCNTL_ERRORS by fcntl's command.
    std::string own = kind;
    for (char& c : own) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    EXPECT_TRUE(table.find("\n    \"" + kind + "\": [") != std::string::npos ||
                script.find("\n" + own + "_ERRORS = {") != std::string::npos)
        << picker << ": no errors in ERRORS (or " << own << "_ERRORS) for \"" << kind
        << "\", a kind of call " << fails << " fails";
  }
  EXPECT_GT(kinds, 0u) << "no kinds read from " << list << " in " << fails;
}

// The soak fails the POSIX layer's calls through the interposer, and the
// Wine soak the Windows layer's through the counted kernel32 wrappers.
TEST(RestatedFactsTest, TheSoaksHaveErrorsForEachKindOfCallTheyFail) {
  expect_errors_for_each_kind("tests/lib/fault_interposer.c", "kind_names[kKinds]", "tests/soak/soak.py");
  expect_errors_for_each_kind("platform/win32_calls.cc", "kKindNames[kKinds]", "tests/wine/fault_runs.py");
}

// A notice's text stands in its table alone: the code and the tests take it
// from there (notice_text, tests/lib/notices.sh), and only the test of the
// table's exact bytes spells it out. The documents' tables are the man and
// release suites' to check.
TEST(RestatedFactsTest, NoticeTextsStandOnlyInTheirTable) {
  const std::filesystem::path root = PREFACER_SOURCE_DIR;
  for (const char* folder : {"driver", "source", "declare", "platform", "tests", "fuzz", "bench", "scripts"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string name = std::filesystem::relative(entry.path(), root).generic_string();
      if (!entry.is_regular_file() || name == "driver/notices.h" || name == "driver/notices_test.cc" ||
          name.rfind("fuzz/corpus", 0) == 0) {
        continue;
      }
      const std::string text = tree_file(name);
      for (const NoticeText& notice : kNoticeTexts) {
        EXPECT_EQ(text.find(notice.text), std::string::npos)
            << name << " copies the text of the notice " << notice.name
            << ": take it from notice_text() or tests/lib/notices.sh";
      }
    }
  }
}

}  // namespace
}  // namespace prefacer
