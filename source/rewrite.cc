#include "source/rewrite.h"

#include <optional>

#include "source/open_file.h"

namespace prefacer {

namespace {

// Best effort: nothing more can be done when this fails too.
void put_back(Platform& platform, FileHandle handle, std::string_view original) {
  if (!platform.set_position(handle, 0, Origin::kStart)) return;
  if (!original.empty() &&
      platform.write(handle, original.data(), original.size()) !=
          static_cast<std::int64_t>(original.size())) {
    return;
  }
  platform.set_end(handle, original.size());
}

}  // namespace

RewriteStatus rewrite_source(Platform& platform, const std::string& path,
                             std::string_view output, std::string_view original) {
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(platform, path);
  if (!file) return RewriteStatus::kNotOpened;
  // A full disk or a size limit shows here, before any old byte is lost.
  if (!platform.reserve(file->handle(), output.size())) {
    file->close();
    return RewriteStatus::kNotWritten;
  }
  const bool written = file->write_text(output) && file->flush() &&
                       platform.set_end(file->handle(), output.size());
  if (!written) {
    put_back(platform, file->handle(), original);
    file->close();
    return RewriteStatus::kNotWritten;
  }
  return file->close() ? RewriteStatus::kRewritten : RewriteStatus::kCloseFailed;
}

}  // namespace prefacer
