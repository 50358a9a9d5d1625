// The notices the tool shows: one table of their texts. The run picks a
// notice; the tests, the shell suites (tests/lib/notices.sh) and the checks
// of the README's and the man page's tables all read their texts from here.
#ifndef PREFACER_DRIVER_NOTICES_H_
#define PREFACER_DRIVER_NOTICES_H_

#include <string>
#include <string_view>

namespace prefacer {

// The title of every notice box.
inline constexpr std::string_view kTitle = "Prefacer!";

enum class Notice {
  kMissingArgument,
  kUnreadableFile,
  kEmptySource,
  kPatternFailure,
  kWriteFailure,
  kTooLarge,
  kCount,  // not a notice: how many there are
};

struct NoticeText {
  Notice id;
  std::string_view name;  // the suites' name for it
  bool with_path;         // the text is followed by "\r\nFile: " and the path
  std::string_view text;  // no '"' and no '\': the suites read this table as it is written
};

// One entry per Notice, in its order, each on one line of its own: the
// suites read the lines that start with "{Notice::".
// clang-format off
inline constexpr NoticeText kNoticeTexts[] = {
    {Notice::kMissingArgument, "missing_argument", false, "This tool requires an argument (the temporary source path) without this, the tool can't process any data"},
    {Notice::kUnreadableFile, "unreadable_file", true, "An error occured. The file could not be read."},
    {Notice::kEmptySource, "empty_source", true, "An error occured. No contents were loaded."},
    {Notice::kPatternFailure, "pattern_failure", false, "An error occured, the regular expressions failed to create."},
    {Notice::kWriteFailure, "write_failure", true, "An error occured. The file could not be written."},
    {Notice::kTooLarge, "too_large", true, "An error occured. The file is too large to be processed."},
};
// clang-format on

inline constexpr const NoticeText& notice_entry(Notice id) { return kNoticeTexts[static_cast<int>(id)]; }

// The notice's whole text; `path` follows the notices that carry one.
std::string notice_text(Notice id, std::string_view path = {});

}  // namespace prefacer

#endif  // PREFACER_DRIVER_NOTICES_H_
