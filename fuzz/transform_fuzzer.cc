// The whole run on any file, through the fake platform. The file afterwards
// is checked against the properties of the output text and against a plain
// hand-written header finder that shares no code with the tool.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "declare/declaration.h"
#include "driver/run.h"
#include "platform/fake_platform.h"

namespace {

const char kPath[] = "/tmp/fuzz.src";

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

// Lines end at CR LF, a lone CR, a lone LF, a NUL or the end; each gets CR LF.
std::string lines_in_crlf(const std::string& bytes) {
  std::string text;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = bytes.find_first_of(std::string("\r\n\0", 3), i);
    if (end == std::string::npos) {
      text.append(bytes, i, std::string::npos).append("\r\n");
      break;
    }
    text.append(bytes, i, end - i).append("\r\n");
    i = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  return text;
}

bool space(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The end of a header that starts at `at`, or 0 when none starts there.
std::size_t header_end(const std::string& s, std::size_t at) {
  std::size_t i = at;
  if (i >= s.size() || (s[i] != 'P' && s[i] != 'p')) return 0;
  if (s.compare(i + 1, 8, "rocedure") != 0) return 0;
  i += 9;
  if (i + 1 < s.size() && s[i] == '.' && std::strchr("bcwlifqds", s[i + 1]) && s[i + 1] != '\0') i += 2;
  const std::size_t blanks = i;
  while (i < s.size() && space(static_cast<unsigned char>(s[i]))) ++i;
  if (i == blanks) return 0;
  const std::size_t name = i;
  while (i < s.size() && word(static_cast<unsigned char>(s[i]))) ++i;
  if (i == name || i >= s.size() || s[i] != '(') return 0;
  for (++i; i < s.size(); ++i) {
    if (s[i] == ')') return i + 1;
    if (s[i] == '(' || s[i] == '/') return 0;
  }
  return 0;
}

// Every header, left to right, each search going on after the last match.
std::vector<std::string> headers(const std::string& s) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t end = header_end(s, i)) {
      found.push_back(s.substr(i, end - i));
      i = end;
    } else {
      ++i;
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  prefacer::FakePlatform fake;
  fake.command_line = std::string("\"prefacer\" ") + kPath;
  fake.add_file(kPath, bytes);
  prefacer::run(fake);

  require(fake.exits.size() == 1 && fake.exits[0] == 0, "one exit, with status 0");
  require(fake.calls.back().name == "exit", "the exit is the last call");
  require(fake.open_handles() == 0, "nothing is left open");
  const std::string after = fake.bytes_of(kPath);

  if (bytes.empty()) {
    require(after.empty() && fake.notices.size() == 1, "an empty file gives the empty-source notice alone");
    return 0;
  }
  require(fake.notices.empty(), "a file that reads and writes gives no notice");
  const std::string source = lines_in_crlf(bytes);
  // A large text's block is built in parts at once: any split into parts
  // gives the block of the walk of the whole text. Checked on one input in
  // 1024, picked by its bytes: starting threads under the sanitizers costs
  // some fifty whole runs.
  const std::size_t hash = std::hash<std::string>{}(bytes);
  if (hash % 1024 == 0) {
    const std::size_t parts = 2 + hash / 1024 % 7;
    require(prefacer::block_text(prefacer::build_declaration_block(source, parts), source) ==
                prefacer::block_text(prefacer::build_declaration_block(source, 1), source),
            "the block built in parts is the block of one walk");
  }
  const std::vector<std::string> expected = headers(source);
  if (expected.empty()) {
    require(after == bytes, "without a header the file is untouched");
    return 0;
  }

  // CR LF, the block, CR LF, the source text.
  require(after.size() >= source.size() + 4, "the output holds the frame and the source text");
  require(after.compare(0, 2, "\r\n") == 0, "the output begins with CR LF");
  require(after.compare(after.size() - source.size(), source.size(), source) == 0,
          "the output ends with the source text");
  const std::size_t block_end = after.size() - source.size() - 2;
  require(after.compare(block_end, 2, "\r\n") == 0, "CR LF stands between the block and the source text");
  const std::string block = after.substr(2, block_end - 2);

  // Each line: "Declare", then what follows the keyword of a header that
  // stands in the source text after the one before; a line ends at its ")".
  std::size_t at = 0, from = 0, lines = 0;
  while (at < block.size()) {
    require(block.compare(at, 7, "Declare") == 0, "each declaration line begins with Declare");
    const std::size_t close = block.find(')', at);
    require(close != std::string::npos && block.compare(close + 1, 2, "\r\n") == 0,
            "each declaration line ends with ) and CR LF");
    const std::string rest = block.substr(at + 7, close + 1 - at - 7);
    const std::size_t upper = source.find("Procedure" + rest, from);
    const std::size_t lower = source.find("procedure" + rest, from);
    const std::size_t header = upper < lower ? upper : lower;
    require(header != std::string::npos, "each line is a header of the source text, in order");
    require(header_end(source, header) == header + 9 + rest.size(), "the text it comes from is a header");
    from = header + 9 + rest.size();
    at = close + 3;
    ++lines;
  }
  require(lines == expected.size(), "one declaration line for each header");
  std::string want;
  for (const std::string& h : expected) want.append("Declare").append(h, 9, std::string::npos).append("\r\n");
  require(block == want, "the block is every header with its keyword replaced");
  return 0;
}
