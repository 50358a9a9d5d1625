#include "declare/declaration.h"

#include <pcre.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

namespace prefacer {
namespace {

struct BlockCase {
  const char* name;
  std::string source;  // the last line's CR LF is added by the test
  std::string lines;   // the declaration lines, each with its CR LF
};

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
};

class BlockTest : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockTest, DeclarationLines) {
  const BlockCase& c = GetParam();
  const DeclarationBlock result = build_declaration_block(c.source + "\r\n");
  EXPECT_EQ(result.status, BlockStatus::kBuilt);
  EXPECT_EQ(result.block, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Sources, BlockTest, testing::ValuesIn(kBlocks),
                         [](const testing::TestParamInfo<BlockCase>& param) {
                           return std::string(param.param.name);
                         });

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string whole;
  for (const std::string_view piece : pieces) whole.append(piece);
  return whole;
}

TEST(OutputTest, BlockInFrontOfTheSource) {
  const std::string source = "Procedure Foo(a)\r\nx = 1\r\n";
  const DeclarationBlock first = build_declaration_block(source);
  const std::string once = joined(output_pieces(first.block, source));
  EXPECT_EQ(once, "\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\nx = 1\r\n");
  // A second run finds the header again and puts a second block in front.
  const DeclarationBlock second = build_declaration_block(once);
  EXPECT_EQ(joined(output_pieces(second.block, once)), "\r\nDeclare Foo(a)\r\n\r\n" + once);
}

// The block and the source text are written from where they lie: the
// pieces are views of them, not copies.
TEST(OutputTest, PiecesAreTheTextsThemselves) {
  const std::string block = "Declare A()\r\n";
  const std::string source = "Procedure A()\r\n";
  const std::vector<std::string_view> pieces = output_pieces(block, source);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0], "\r\n");
  EXPECT_EQ(pieces[1].data(), block.data());
  EXPECT_EQ(pieces[1].size(), block.size());
  EXPECT_EQ(pieces[2], "\r\n");
  EXPECT_EQ(pieces[3].data(), source.data());
  EXPECT_EQ(pieces[3].size(), source.size());
}

TEST(BlockFailureTest, TooLongForTheEngine) {
  const std::size_t length = 0x80000000u;
  void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const DeclarationBlock result =
      build_declaration_block(std::string_view(static_cast<const char*>(pages), length));
  EXPECT_EQ(result.status, BlockStatus::kTooLarge);
  EXPECT_TRUE(result.block.empty());
  munmap(pages, length);
}

// The engine allocates through this hook; a refusal fails the compile.
void* refuse(std::size_t) { return nullptr; }

TEST(BlockFailureTest, PatternThatCannotCompile) {
  void* (*saved)(std::size_t) = pcre_malloc;
  pcre_malloc = refuse;
  const DeclarationBlock result = build_declaration_block("Procedure A()\r\n");
  pcre_malloc = saved;
  EXPECT_EQ(result.status, BlockStatus::kPatternFailure);
  EXPECT_TRUE(result.block.empty());
}

}  // namespace
}  // namespace prefacer
