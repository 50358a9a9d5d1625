#include "driver/run.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

#include "declare/declaration.h"
#include "declare/pattern.h"
#include "driver/command_line.h"
#include "driver/notices.h"
#include "source/rewrite.h"
#include "source/source_text.h"

namespace prefacer {

static_assert(kMaxSourceText == kMaxSubject, "a source text must fit one pattern subject");

namespace {

void show(Platform& platform, Notice notice, std::string_view path = {}) {
  platform.notice(kTitle, notice_text(notice, path));
}

// Reading, the declaration block and rewriting; shows what went wrong.
void process(Platform& platform, const std::string& path) {
  // No longer than a string can hold: in a 32-bit build that is less.
  const std::size_t limit = std::min(kMaxSourceText, std::string().max_size());
  const SourceText source = load_source_text(platform, path, limit);
  if (source.status == LoadStatus::kTooLarge) {
    show(platform, Notice::kTooLarge, path);
    return;
  }
  if (source.status != LoadStatus::kLoaded) show(platform, Notice::kUnreadableFile, path);
  if (source.text.empty()) {
    show(platform, Notice::kEmptySource, path);
    return;
  }

  const DeclarationBlock declarations = build_declaration_block(source.text);
  if (declarations.status == BlockStatus::kPatternFailure) {
    show(platform, Notice::kPatternFailure);
    return;
  }
  if (declarations.status == BlockStatus::kTooLarge) {
    show(platform, Notice::kTooLarge, path);
    return;
  }
  if (declarations.empty()) return;

  // The output is written from the block and the source text where they
  // lie; the text with the endings gives the old bytes.
  const OldBytes old{source.text, &source.endings, source.state};
  const auto output = [&declarations, &source](const std::function<bool(std::string_view)>& take) {
    return for_each_output_piece(declarations, source.text, take);
  };
  if (rewrite_source(platform, path, output, old) != RewriteStatus::kRewritten) {
    show(platform, Notice::kWriteFailure, path);
  }
}

}  // namespace

void run(Platform& platform) {
  platform.start_up();
  std::string path;
  try {
    const std::string raw_line = platform.raw_command_line();
    if (argument_count(raw_line) == 0) {
      show(platform, Notice::kMissingArgument);
    } else {
      path = source_path(raw_line);
      process(platform, path);
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out before the file was opened for writing: it is untouched.
    show(platform, Notice::kTooLarge, path);
  } catch (const std::length_error&) {
    show(platform, Notice::kTooLarge, path);
  }
  platform.exit(0);
}

}  // namespace prefacer
