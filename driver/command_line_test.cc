/*
 * Runs one table of raw lines through both command-line rules, each row as a named test of its
 * own. The two functions scan the line independently, so a row can pair a count of 0 with a path
 * that isn't empty, as the lone unquoted program does. A separate test covers a path of 100000
 * bytes.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

namespace prefacer {
namespace {

struct LineCase {
  const char* name;
  std::string line;
  int count;
  std::string path;
};

class CommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, CountAndPath) {
  const LineCase& c = GetParam();
  EXPECT_EQ(argument_count(c.line), c.count) << c.line;
  EXPECT_EQ(source_path(c.line), c.path) << c.line;
}

// In the row with p a"b c" the quote sits inside a word, so the count splits at the spaces into p,
// a"b and c", 3 less 1, while the path starts right behind that quote. The NUL row passes its
// length, 16, because a string built from the literal alone would stop at the NUL.
const LineCase kLines[] = {
    // The calling forms.
    {"QuotedProgramPlainPath", "\"C:\\ide\\prefacer.exe\" C:\\tmp\\a.src", 1, "C:\\tmp\\a.src"},
    {"QuotedProgramPathWithSpaces", "\"C:\\ide\\prefacer.exe\" C:\\my tmp\\a b.src", 3,
     "C:\\my tmp\\a b.src"},
    {"BothQuoted", "\"C:\\ide\\prefacer.exe\" \"C:\\my tmp\\a.src\"", 1, "\"C:\\my tmp\\a.src\""},
    {"PlainProgramQuotedPath", "prefacer.exe \"C:\\my tmp\\a.src\"", 1, "C:\\my tmp\\a.src\""},
    {"NoQuoteAnywhere", "  prefacer.exe   /tmp/a.src  ", 1, "prefacer.exe   /tmp/a.src"},
    {"NoQuoteThreeWords", "prefacer a b c", 3, "prefacer a b c"},
    {"OnlyProgramQuoted", "\"prefacer\"", 0, ""},
    {"OnlyProgramQuotedThenSpaces", "\"prefacer\"    ", 0, ""},
    {"OnlyProgramPlain", "prefacer", 0, "prefacer"},
    // Edge cases of the two rules.
    {"OneInnerSpace", "\"p\" /tmp/my file", 2, "/tmp/my file"},
    {"SpacesAroundPath", "\"p\"    /tmp/a.src   ", 1, "/tmp/a.src"},
    {"TabInsteadOfSpace", "\"p\"\t/tmp/a.src", 1, "\t/tmp/a.src"},
    {"TabAtEnd", "\"p\" /tmp/a.src\t", 1, "/tmp/a.src\t"},
    {"WordGluedToProgram", "\"p\"word", 1, "word"},
    {"TwoQuotes", "\"p\" \"\"", 1, "\"\""},
    {"UnclosedQuote", "\"p\" \"/tmp/a b", 1, "\"/tmp/a b"},
    {"WordEndingInQuote", "p word\"", 1, ""},
    {"QuoteInsideWordDoesNotOpen", "p a\"b c\"", 2, "b c\""},
    {"QuoteOnlyFirstByte", "\"", 0, "\""},
    {"LeadingQuoteNotSought", "\"/tmp/a", 0, "\"/tmp/a"},
    {"ClosingQuoteStartsNextToken", "\"p\"\"a\"\"b\"", 2, "\"a\"\"b\""},
    {"EmptyLine", "", -1, ""},
    {"SpacesOnly", "    ", -1, ""},
    {"NulEndsTheLine", std::string("\"p\" /tmp/a\0 more", 16), 1, "/tmp/a"},
    {"HighBytesAreOrdinary", "\"p\" /tmp/\xe9t\xe9.src", 1, "/tmp/\xe9t\xe9.src"},
};

INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, testing::ValuesIn(kLines),
                         [](const testing::TestParamInfo<LineCase>& param) {
                           // Googletest needs these names to be unique, not empty and free of
                           // spaces and punctuation, so a new row must be named that way.
                           return std::string(param.param.name);
                         });

TEST(CommandLineTest, LongLineIsTakenWhole) {
  const std::string path(100000, 'x');
  EXPECT_EQ(argument_count("\"p\" " + path), 1);
  EXPECT_EQ(source_path("\"p\" " + path), path);
}

}  // namespace
}  // namespace prefacer
