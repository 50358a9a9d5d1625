// The reader on any bytes, through the fake platform: with the file buffer,
// without it, and with reads that come short at odd places.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fake_platform.h"
#include "source/source_text.h"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

// Every read hands out at most `limit` bytes, as a pipe or a slow disk may.
class ShortReads : public prefacer::FakePlatform {
 public:
  explicit ShortReads(std::size_t limit) : limit_(limit) {}
  std::int64_t read(prefacer::FileHandle file, char* buffer, std::size_t size) override {
    return FakePlatform::read(file, buffer, size < limit_ ? size : limit_);
  }

 private:
  std::size_t limit_;
};

// True when the bytes are lines that each end in CR LF, and nothing else.
bool all_crlf(const std::string& bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\0') return false;
    if (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
    if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
  }
  return true;
}

std::string load(prefacer::FakePlatform& fake, const std::string& bytes) {
  fake.add_file("f", bytes);
  prefacer::SourceText source = prefacer::load_source_text(fake, "f");
  require(source.status == prefacer::LoadStatus::kLoaded, "the file loads");
  require(fake.open_handles() == 0, "the file is closed again");
  require(fake.bytes_of("f") == bytes, "reading leaves the file alone");
  const std::string& text = source.text;
  require(text.size() >= bytes.size(), "the text is never shorter than the file");
  require(bytes.empty() == text.empty(), "the text is empty exactly when the file is");
  for (std::size_t i = 0; i < text.size(); ++i) {
    require(text[i] != '\0', "the text holds no NUL");
    if (text[i] == '\r') require(i + 1 < text.size() && text[i + 1] == '\n', "every CR stands before an LF");
    if (text[i] == '\n') require(i > 0 && text[i - 1] == '\r', "every LF stands after a CR");
  }
  if (all_crlf(bytes)) require(text == bytes, "a file of CR LF lines comes through unchanged");
  // The old bytes for putting back: the text with the endings the file had.
  std::string rebuilt;
  const std::int64_t length = source.endings.rebuild(text, [&rebuilt](std::string_view piece) {
    rebuilt.append(piece);
    return true;
  });
  require(rebuilt == bytes && length == static_cast<std::int64_t>(bytes.size()),
          "the endings give the file's bytes back");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  prefacer::FakePlatform buffered;
  const std::string text = load(buffered, bytes);

  prefacer::FakePlatform unbuffered;
  unbuffered.fail_call_named("allocate_buffer");
  require(load(unbuffered, bytes) == text, "the text is the same without a buffer");

  ShortReads short_reads(1 + size % 13);
  require(load(short_reads, bytes) == text, "the text is the same with short reads");
  return 0;
}
