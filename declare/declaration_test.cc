#include "declare/declaration.h"

#include <sys/mman.h>

#include "declare/pattern.h"

#include <gtest/gtest.h>

namespace prefacer {
namespace {

std::string crlf(int n) {
  std::string breaks;
  for (int i = 0; i < n; ++i) breaks += "\r\n";
  return breaks;
}

struct BlockCase {
  const char* name;
  std::string source;  // the last line's CR LF is added by the test
  std::string lines;   // the declaration lines, each with its CR LF
};

// Rows that expect no lines pin down where the pattern stops matching. Nothing in it asks for a
// word boundary before the keyword, so "XProcedure" can start a header at its second letter. In
// HeaderInsideRejectedHeader the outer header fails at the "(" of "B(", and the search goes on to
// find the inner one. In TwoMostlyLineBreaks each header has 13 line breaks against 12 other
// bytes, just enough for its rest to be left in the source.
const BlockCase kBlocks[] = {
    {"Plain", "Procedure Foo(a, b)", "Declare Foo(a, b)\r\n"},
    {"TypeSuffix", "Procedure.l Add(a.l, b.l)", "Declare.l Add(a.l, b.l)\r\n"},
    {"LowerCaseKeyword", "procedure.s Name()", "Declare.s Name()\r\n"},
    {"TwoBlanks", "Procedure  Foo(a)", "Declare  Foo(a)\r\n"},
    {"Tab", "Procedure\tFoo(a)", "Declare\tFoo(a)\r\n"},
    {"TrailingComment", "Procedure Foo(a) ; comment", "Declare Foo(a)\r\n"},
    {"AfterStatement", "x = 1 : Procedure Bar(a)", "Declare Bar(a)\r\n"},
    {"AllCaps", "PROCEDURE Foo(a)", ""},
    {"MixedCase", "ProCedure Foo(a)", ""},
    {"UpperSuffix", "Procedure.L Foo()", ""},
    {"TwoLetterSuffix", "Procedure.ll Foo()", ""},
    {"BareDot", "Procedure. Foo()", ""},
    {"BlankBeforeParen", "Procedure Foo (a)", ""},
    {"DollarInName", "Procedure Foo$(a)", ""},
    {"AccentInName", "Procedure F\xe9o(a)", ""},
    {"DefaultValue", "Procedure Foo(a = 1)", "Declare Foo(a = 1)\r\n"},
    {"DefaultCall", "Procedure Foo(a = Max(1, 2))", ""},
    {"Division", "Procedure Foo(a = 10/2)", ""},
    {"Procedures", "Procedures Foo(1)", ""},
    {"Procedure2", "Procedure2 Foo(a)", ""},
    {"VerticalTab", "Procedure\vFoo()", ""},
    {"FormFeed", "Procedure\fFoo()", "Declare\fFoo()\r\n"},
    {"InComment", "; Procedure Foo(a)", "Declare Foo(a)\r\n"},
    {"InProse", "; the procedure Init() must run first", "Declare Init()\r\n"},
    {"ParametersOverTwoLines", "Procedure Foo(a, \r\n b)", "Declare Foo(a, \r\n b)\r\n"},
    {"NameOnNextLine", "Procedure\r\nFoo()", "Declare\r\nFoo()\r\n"},
    {"WordEndingInKeyword", "XProcedure\r\n\r\nMain()", "Declare\r\n\r\nMain()\r\n"},
    {"WordEndingInKeywordThenHeader", "XProcedure\r\n\r\nProcedure B()", "Declare B()\r\n"},
    {"WordEndingInKeywordThenComment", "XProcedure ; end\r\nMain()", ""},
    {"WordEndingInKeywordThenIf", "XProcedure\r\nIf Foo(1)", ""},
    {"AlreadyDeclared", "Declare Foo(a)", ""},
    {"SameHeaderTwice", "Procedure Foo()\r\nXProcedure\r\n; Procedure Foo()",
     "Declare Foo()\r\nDeclare Foo()\r\n"},
    {"HeaderInsideRejectedHeader", "Procedure A(s = \"Procedure B(x)\" + F())", "Declare B(x)\r\n"},
    {"HighBytesInParameters", "Procedure A(\xe9\x80)", "Declare A(\xe9\x80)\r\n"},
    {"InOrder", "Procedure.q B()\r\nx\r\nprocedure A(a)\r\nProcedure.d C(c.d)",
     "Declare.q B()\r\nDeclare A(a)\r\nDeclare.d C(c.d)\r\n"},
    // More line breaks than other bytes: the rest of the header stays in
    // the source text, between copied lines.
    {"MostlyLineBreaks", "Procedure A()\r\nprocedure.s" + crlf(8) + "B(" + crlf(8) + ")\r\nProcedure C()",
     "Declare A()\r\nDeclare.s" + crlf(8) + "B(" + crlf(8) + ")\r\nDeclare C()\r\n"},
    {"TwoMostlyLineBreaks", "Procedure" + crlf(13) + "A()" + crlf(4) + "procedure" + crlf(13) + "B()",
     "Declare" + crlf(13) + "A()\r\nDeclare" + crlf(13) + "B()\r\n"},
};

// The parameterized cases run under the suite name Sources/BlockTest; the plain TEST cases named
// BlockTest do not use this fixture.
class BlockTest : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockTest, DeclarationLines) {
  const BlockCase& c = GetParam();
  const DeclarationBlock result = build_declaration_block(c.source + "\r\n");
  EXPECT_EQ(result.status, BlockStatus::kBuilt);
  // The text given to the build was a temporary and is gone by now. The result holds offsets
  // rather than views, so an equal text built again serves to fill in the splices.
  EXPECT_EQ(block_text(result, c.source + "\r\n"), c.lines);
}

// A header of more line breaks than other bytes costs its "Declare" and CR
// LF in the block; the rest is not copied. Other headers are.
TEST(BlockTest, HeadersOfMostlyLineBreaksAreNotCopied) {
  const std::string breaks = crlf(1000);
  const std::string source = "Procedure A(" + breaks + ")\r\nProcedure B(b)\r\nprocedure C(" + breaks + ")\r\n";
  const DeclarationBlock result = build_declaration_block(source);
  EXPECT_EQ(block_text(result, source),
            "Declare A(" + breaks + ")\r\nDeclare B(b)\r\nDeclare C(" + breaks + ")\r\n");
  ASSERT_EQ(result.parts.size(), 1u);
  const BlockPart& part = result.parts[0];
  EXPECT_EQ(part.text, "Declare\r\nDeclare B(b)\r\nDeclare\r\n");
  ASSERT_EQ(part.splices.size(), 2u);
  EXPECT_EQ(std::string_view(source).substr(part.splices[0].from, part.splices[0].length), " A(" + breaks + ")");
}

INSTANTIATE_TEST_SUITE_P(Sources, BlockTest, testing::ValuesIn(kBlocks),
                         [](const testing::TestParamInfo<BlockCase>& param) {
                           // GoogleTest takes only letters, digits and underscores here, and no
                           // name twice, so the rows' names must keep to that.
                           return std::string(param.param.name);
                         });

std::string output_of(const DeclarationBlock& declarations, std::string_view source) {
  std::string whole;
  for_each_output_piece(declarations, source, [&whole](std::string_view piece) {
    whole.append(piece);
    return true;
  });
  return whole;
}

TEST(OutputTest, BlockInFrontOfTheSource) {
  const std::string source = "Procedure Foo(a)\r\nx = 1\r\n";
  const std::string once = output_of(build_declaration_block(source), source);
  // "Declare Foo(a)" is not a header itself, so the second run below adds one line again and not
  // two.
  EXPECT_EQ(once, "\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\nx = 1\r\n");
  // A second run finds the header again and puts a second block in front.
  EXPECT_EQ(output_of(build_declaration_block(once), once), "\r\nDeclare Foo(a)\r\n\r\n" + once);
}

// The block and the source text are handed on from where they lie, splices
// included: no piece is a copy, and a refused piece ends the walk.
TEST(OutputTest, PiecesAreTheTextsThemselves) {
  const std::string source = "Procedure A(" + crlf(20) + ")\r\nProcedure B()\r\n";
  const DeclarationBlock declarations = build_declaration_block(source);
  ASSERT_EQ(declarations.parts.size(), 1u);
  ASSERT_EQ(declarations.parts[0].splices.size(), 1u);
  std::vector<std::string_view> pieces;
  EXPECT_TRUE(for_each_output_piece(declarations, source, [&pieces](std::string_view piece) {
    pieces.push_back(piece);
    return true;
  }));
  const std::string_view block = declarations.parts[0].text, text = source;
  const std::vector<std::string_view> want = {"\r\n", block.substr(0, 7), text.substr(9, 44), block.substr(7),
                                              "\r\n", text};
  ASSERT_EQ(pieces.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(pieces[i], want[i]) << i;
    if (i != 0 && i != 4) {
      EXPECT_EQ(pieces[i].data(), want[i].data()) << i << " is a copy";
    }
  }
  int taken = 0;
  EXPECT_FALSE(for_each_output_piece(declarations, source, [&taken](std::string_view) { return ++taken < 3; }));
  EXPECT_EQ(taken, 3);
}

TEST(BlockFailureTest, TooLongForTheEngine) {
  const std::size_t length = 0x80000000u;
  void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const DeclarationBlock result =
      build_declaration_block(std::string_view(static_cast<const char*>(pages), length));
  EXPECT_EQ(result.status, BlockStatus::kTooLarge);
  EXPECT_TRUE(result.empty());
  munmap(pages, length);
}

// The same numbers on every machine, from a seed.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed) {}
  unsigned operator()() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state_ >> 33);
  }

 private:
  std::uint64_t state_;
};

// The block as the header pattern's own walk over the whole text gives it.
std::string walk_block(const Pattern& header, const Pattern& keyword, std::string_view text) {
  std::string block;
  for_each_match(header, text, [&](std::string_view match) {
    append_replaced(keyword, match, kDeclare, block);
    block += "\r\n";
  });
  return block;
}

// The block's search goes from one place with the keyword to the next;
// it must find what the header pattern's walk over the whole text finds,
// with keywords at every distance from each other and from the text's end.
TEST(BlockTest, SameHeadersAsTheWalkOfTheWholeText) {
  const std::optional<Pattern> header = compile_pattern(kHeaderPattern);
  const std::optional<Pattern> keyword = compile_pattern(kKeywordPattern);
  ASSERT_TRUE(header && keyword);
  const char* const pieces[] = {"Procedure", "procedure", "Procedure.l", "Procedure.L", "XProcedure", "Procedures",
                                "Procedur", "PProcedure", " ", "\t", "\v", "\f", "\r\n", "  ", "Foo", "a_1", "(",
                                ")", "/", "(a, b)", "()", "x = 1", "\xe9", "Procedure A()", "Procedure\x0b",
                                "Procedure.q", "Procedure.s", "Procedure.x", "Procedure.", ".", "_", "9"};
  Numbers next(3);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const unsigned count = 1 + next() % 24;
    for (unsigned i = 0; i < count; ++i) text += pieces[next() % (sizeof pieces / sizeof *pieces)];
    const std::string expected = walk_block(*header, *keyword, text);
    const DeclarationBlock result = build_declaration_block(text);
    ASSERT_EQ(result.status, BlockStatus::kBuilt);
    ASSERT_EQ(block_text(result, text), expected) << "text: " << text;
  }
}

// A large text is walked in parts at once, each part from its own start;
// the block must be the walk of the whole text's, wherever a part's start
// falls: inside a header, at its keyword, at its end.
TEST(BlockTest, PartsGiveTheBlockOfTheWholeWalk) {
  const std::optional<Pattern> header = compile_pattern(kHeaderPattern);
  const std::optional<Pattern> keyword = compile_pattern(kKeywordPattern);
  ASSERT_TRUE(header && keyword);
  const char* const pieces[] = {"Procedure", "procedure", "Procedure.l", "XProcedure", "EndProcedure", " ",
                                "\r\n", "Foo", "(", ")", "/", "(a, b)", "()", "x = 1", "Procedure A()",
                                "Procedure.s", "Procedure B(", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "Procedure.q C("};
  Numbers next(7);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const unsigned count = 1 + next() % 40;
    for (unsigned i = 0; i < count; ++i) text += pieces[next() % (sizeof pieces / sizeof *pieces)];
    // A header of more line breaks than other bytes, spliced, now and then.
    if (next() % 4 == 0) text.insert(next() % (text.size() + 1), "procedure A(" + crlf(20) + ")");
    const std::string expected = walk_block(*header, *keyword, text);
    const std::string whole = output_of(build_declaration_block(text, 1), text);
    // Past kMostParts, parts are walked on the calling thread after the others.
    for (const std::size_t parts : {2u, 3u, 9u, 64u}) {
      const DeclarationBlock result = build_declaration_block(text, parts);
      ASSERT_EQ(result.status, BlockStatus::kBuilt);
      ASSERT_EQ(block_text(result, text), expected) << parts << " parts, text: " << text;
      ASSERT_EQ(output_of(result, text), whole) << parts << " parts, text: " << text;
      for (const BlockPart& part : result.parts) ASSERT_FALSE(part.text.empty());
    }
  }
}

// One header over many parts, spliced or copied, and a keyword at the
// start of each part.
TEST(BlockTest, HeaderOverManyParts) {
  const std::string long_header = "Procedure.l Long(" + std::string(1000, 'x') + ")";
  const std::string spliced = "procedure Lines(" + crlf(1000) + ")";
  struct Case {
    std::string source;
    std::string lines;
  } const cases[] = {
      {long_header + " : Procedure B()", "Declare.l Long(" + std::string(1000, 'x') + ")\r\nDeclare B()\r\n"},
      {"Procedure A()" + spliced + "Procedure B()",
       "Declare A()\r\nDeclare Lines(" + crlf(1000) + ")\r\nDeclare B()\r\n"},
      {"Procedure A(" + std::string(2000, 'x'), ""},
  };
  for (const Case& c : cases) {
    for (const std::size_t parts : {1u, 2u, 4u, 100u}) {
      EXPECT_EQ(block_text(build_declaration_block(c.source, parts), c.source), c.lines) << parts;
    }
  }
  // 64 parts of 16 bytes, each starting with a header.
  std::string headers, lines;
  for (int i = 0; i < 64; ++i) {
    headers += "Procedure F" + std::string(1, static_cast<char>('A' + i % 26)) + "(ab)";
    lines += "Declare F" + std::string(1, static_cast<char>('A' + i % 26)) + "(ab)\r\n";
  }
  ASSERT_EQ(headers.size(), 64u * 16u);
  for (const std::size_t parts : {1u, 3u, 64u, 128u}) {
    EXPECT_EQ(block_text(build_declaration_block(headers, parts), headers), lines) << parts;
  }
}

// An engine refusing memory fails the compile.
TEST(BlockFailureTest, PatternThatCannotCompile) {
  DeclarationBlock result;
  {
    const RefuseEngineMemory refusing;
    result = build_declaration_block("Procedure A()\r\n");
  }
  EXPECT_EQ(result.status, BlockStatus::kPatternFailure);
  EXPECT_TRUE(result.empty());
}

}  // namespace
}  // namespace prefacer
