#include "driver/run.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

#include "declare/declaration.h"
#include "declare/pattern.h"
#include "driver/command_line.h"
#include "source/rewrite.h"
#include "source/source_text.h"

namespace prefacer {

static_assert(kMaxSourceText == kMaxSubject, "a source text must fit one pattern subject");

namespace {

std::string with_path(std::string_view text, std::string_view path) {
  std::string message(text);
  message.append("\r\nFile: ").append(path);
  return message;
}

// Reading, the declaration block and rewriting; shows what went wrong.
void process(Platform& platform, const std::string& path) {
  // No longer than a string can hold: in a 32-bit build that is less.
  const std::size_t limit = std::min(kMaxSourceText, std::string().max_size());
  const SourceText source = load_source_text(platform, path, limit);
  if (source.status == LoadStatus::kTooLarge) {
    platform.notice(kTitle, too_large_message(path));
    return;
  }
  if (source.status != LoadStatus::kLoaded) platform.notice(kTitle, unreadable_file_message(path));
  if (source.text.empty()) {
    platform.notice(kTitle, empty_source_message(path));
    return;
  }

  const DeclarationBlock declarations = build_declaration_block(source.text);
  if (declarations.status == BlockStatus::kPatternFailure) {
    platform.notice(kTitle, kPatternFailureMessage);
    return;
  }
  if (declarations.status == BlockStatus::kTooLarge) {
    platform.notice(kTitle, too_large_message(path));
    return;
  }
  if (declarations.block.empty()) return;

  // The output is written from the block and the source text where they
  // lie; the text with the endings gives the old bytes.
  const OldBytes old{source.text, &source.endings, source.state};
  const auto output = [&declarations, &source](const std::function<bool(std::string_view)>& take) {
    return for_each_output_piece(declarations, source.text, take);
  };
  if (rewrite_source(platform, path, output, old) != RewriteStatus::kRewritten) {
    platform.notice(kTitle, write_failure_message(path));
  }
}

}  // namespace

std::string unreadable_file_message(std::string_view path) {
  return with_path("An error occured. The file could not be read.", path);
}
std::string empty_source_message(std::string_view path) {
  return with_path("An error occured. No contents were loaded.", path);
}
std::string write_failure_message(std::string_view path) {
  return with_path("An error occured. The file could not be written.", path);
}
std::string too_large_message(std::string_view path) {
  return with_path("An error occured. The file is too large to be processed.", path);
}

void run(Platform& platform) {
  platform.start_up();
  std::string path;
  try {
    const std::string raw_line = platform.raw_command_line();
    if (argument_count(raw_line) == 0) {
      platform.notice(kTitle, kMissingArgumentMessage);
    } else {
      path = source_path(raw_line);
      process(platform, path);
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out before the file was opened for writing: it is untouched.
    platform.notice(kTitle, too_large_message(path));
  } catch (const std::length_error&) {
    platform.notice(kTitle, too_large_message(path));
  }
  platform.exit(0);
}

}  // namespace prefacer
