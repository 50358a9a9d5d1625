#include "driver/info_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace prefacer {
namespace {

enum class Want {
  kRun,
  kVersion,
  kHelp
};

struct InfoCase {
  std::vector<const char*> args;  // after the program
  bool name_is_free;
  Want want;
};

// The text for `c`, and the names the existence check was asked about.
std::optional<std::string> text_for(const InfoCase& c, std::vector<std::string>& asked) {
  std::vector<const char*> argv{"prefacer"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.push_back(nullptr);
  return info_text(static_cast<int>(argv.size() - 1), argv.data(), [&](const char* name) {
    asked.push_back(name);
    return c.name_is_free;
  });
}

TEST(InfoRequestTest, OnlyAnExactOnlyArgumentWithNoFileOfThatName) {
  const InfoCase cases[] = {
      {{"--version"}, true, Want::kVersion},
      {{"--help"}, true, Want::kHelp},
      // A file of that name is processed as before.
      {{"--version"}, false, Want::kRun},
      {{"--help"}, false, Want::kRun},
      // Anything else is a path, as it always was.
      {{}, true, Want::kRun},
      {{"--version", "--help"}, true, Want::kRun},
      {{"--help", "x"}, true, Want::kRun},
      {{"a.src", "--version"}, true, Want::kRun},
      {{"-version"}, true, Want::kRun},
      {{"--Version"}, true, Want::kRun},
      {{"--version "}, true, Want::kRun},
      {{" --help"}, true, Want::kRun},
      {{"-h"}, true, Want::kRun},
      {{"-v"}, true, Want::kRun},
      {{"--version=1"}, true, Want::kRun},
      {{""}, true, Want::kRun},
  };
  for (const InfoCase& c : cases) {
    std::vector<std::string> asked;
    const std::optional<std::string> text = text_for(c, asked);
    const std::string shown = c.args.empty() ? "(none)" : c.args[0] + std::string(c.args.size() > 1 ? " ..." : "");
    switch (c.want) {
      case Want::kRun:
        EXPECT_FALSE(text.has_value()) << shown << " printed " << *text;
        break;
      case Want::kVersion:
        ASSERT_TRUE(text.has_value()) << shown;
        EXPECT_EQ(*text, "prefacer " PREFACER_VERSION "\n");
        break;
      case Want::kHelp:
        ASSERT_TRUE(text.has_value()) << shown;
        EXPECT_EQ(text->rfind("Usage: prefacer FILE\n", 0), 0u) << *text;
        EXPECT_NE(text->find("--version"), std::string::npos) << *text;
        EXPECT_EQ(text->back(), '\n');
        break;
    }
    // The name looked up is the argument itself, as the run would open it.
    const bool exact = c.args.size() == 1 && (c.args[0] == std::string("--version") || c.args[0] == std::string("--help"));
    if (exact) {
      EXPECT_EQ(asked, std::vector<std::string>{c.args[0]});
    }
  }
}

}  // namespace
}  // namespace prefacer
