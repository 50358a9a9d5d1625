/*
 * Builds a notice's text from its table entry, and stops the build when the table and the enum
 * disagree.
 */
#include "driver/notices.h"

namespace prefacer {

namespace {

constexpr int kNoticeCount = sizeof(kNoticeTexts) / sizeof(kNoticeTexts[0]);

constexpr bool entries_in_order() {
  for (int i = 0; i < kNoticeCount; ++i)
    if (kNoticeTexts[i].id != static_cast<Notice>(i)) return false;
  return true;
}

}  // namespace

// notice_entry uses the enum's value as the index, so a missing or misplaced entry would give
// another notice's text or read past the table.
static_assert(kNoticeCount == static_cast<int>(Notice::kCount), "one entry per notice");
static_assert(entries_in_order(), "the entries in the order of Notice");

std::string notice_text(Notice id, std::string_view path) {
  const NoticeText& entry = notice_entry(id);
  std::string message(entry.text);
  if (entry.with_path) message.append("\r\nFile: ").append(path);
  return message;
}

}  // namespace prefacer
