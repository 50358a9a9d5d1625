// Writes COUNT seeded source files for comparing builds of the tool on
// other architectures: headers and near-misses among plain text, every
// line ending (LF, CR LF, lone CR, NUL), high bytes, vertical tabs and raw
// bytes, and headers and CR LF pairs placed across the reader's block edge;
// one file in 500 of several MiB, whose block a 64-bit build builds in
// parts. The type suffixes, the block size and the parts' least size are
// the code's own. The same bytes
// on every machine: no library randomness.
//
//   generate_inputs DIR COUNT
//
// Writes DIR/0.src .. DIR/(COUNT-1).src.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "declare/declaration.h"
#include "source/open_file.h"

namespace {

// xorshift64*, as in the benchmark's generator.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>((next() >> 11) % n); }
  bool percent(unsigned p) { return below(100) < p; }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

constexpr std::size_t kBlock = prefacer::OpenFile::kCapacity;  // the reader's buffer

const char* const kKeywords[] = {"Procedure", "procedure", "PROCEDURE", "Procedur", "XProcedure",
                                 "EndProcedure"};
// No suffix, each of the header pattern's type letters, and near misses: a
// letter it lacks, a dot alone.
std::vector<std::string> suffixes() {
  const std::string_view pattern = prefacer::kHeaderPattern;
  const std::size_t from = pattern.find("\\.[") + 3;
  const std::string_view letters = pattern.substr(from, pattern.find(']', from) - from);
  std::vector<std::string> out = {"", ""};
  for (const char letter : letters) out.push_back(std::string(".") + letter);
  for (const char letter : std::string_view("LxXz")) {
    if (letters.find(letter) == std::string_view::npos) out.push_back(std::string(".") + letter);
  }
  out.push_back(".");
  return out;
}
const char* const kSpaces[] = {" ", " ", "\t", "  ", "\f", "\r", "\n", "\r\n", "\v", ""};
const char* const kEndings[] = {"\r\n", "\r\n", "\n", "\n", "\r"};
const char* const kParams[] = {"", "a.l, b.l", "name.s", "x", "a.l,\r\n  b.l", "a(1)", "p/q",
                               "s.s = \"(\"", "a.l\n, b.l"};

// A name: mostly word characters, now and then a byte that ends it.
std::string name(Random& random) {
  static const char kWord[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::string out;
  const std::size_t length = 1 + random.below(12);
  for (std::size_t i = 0; i < length; ++i) {
    if (random.percent(3)) {
      out.push_back(static_cast<char>(0x80 + random.below(128)));
    } else {
      out.push_back(kWord[random.below(sizeof kWord - 1)]);
    }
  }
  return out;
}

std::string header(Random& random) {
  std::string out = random.percent(80) ? (random.percent(50) ? "Procedure" : "procedure")
                                       : random.pick(kKeywords);
  static const std::vector<std::string> kSuffixes = suffixes();
  out += kSuffixes[random.below(kSuffixes.size())];
  out += random.pick(kSpaces);
  if (random.percent(30)) out += random.pick(kSpaces);
  out += name(random);
  out += random.percent(90) ? "(" : " (";
  out += random.pick(kParams);
  if (random.percent(92)) out += ")";
  return out;
}

// A NUL ends a line too.
std::string ending(Random& random) {
  return random.percent(15) ? std::string(1, '\0') : std::string(random.pick(kEndings));
}

// A line of plain text: letters, runs long enough for the wide scans, and
// now and then a high byte, a control byte or any byte at all.
std::string plain(Random& random) {
  std::string out;
  const std::size_t length = random.percent(10) ? random.below(300) : random.below(40);
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t kind = random.below(100);
    if (kind < 4) {
      out.push_back(static_cast<char>(0x80 + random.below(128)));
    } else if (kind < 6) {
      out.push_back(static_cast<char>(random.below(256)));
    } else if (kind < 7) {
      out.push_back('\v');
    } else {
      out.push_back(static_cast<char>('a' + random.below(26)));
    }
  }
  return out;
}

std::string source(Random& random, std::size_t index) {
  std::string out;
  if (index % 400 == 0) return out;  // an empty file now and then
  // Now and then a file large enough for its block to be built in parts
  // at once (in a 64-bit build), the others small.
  const bool large = index % 500 == 250;
  const std::size_t target = large                ? 2 * prefacer::kLeastPart + random.below(2 * prefacer::kLeastPart)
                             : random.percent(70) ? random.below(2 * kBlock)
                             : random.percent(80) ? kBlock + random.below(3 * kBlock)
                                                  : random.below(16 * kBlock);
  // Where a header or a CR LF pair is to straddle a block edge.
  const std::size_t edge = kBlock * (1 + random.below(3));
  bool placed = false;
  while (out.size() < target) {
    if (!placed && out.size() + 40 >= edge && out.size() < edge) {
      // Fill up to a few bytes short of the edge, then the straddling piece.
      const std::size_t back = random.below(24);
      const std::size_t fill = edge > out.size() + back ? edge - out.size() - back : 0;
      out.append(fill, 'y');
      out += random.percent(40) ? std::string("\r\n") : header(random);
      out += ending(random);
      placed = true;
      continue;
    }
    if (random.percent(25)) {
      if (random.percent(40)) out += plain(random);
      out += header(random);
    } else {
      out += plain(random);
    }
    out += ending(random);
  }
  // The last line without its ending, now and then.
  if (!out.empty() && random.percent(20)) out += plain(random) + header(random);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_inputs DIR COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    Random random(static_cast<std::uint64_t>(i));
    const std::string bytes = source(random, static_cast<std::size_t>(i));
    const std::string path = dir + "/" + std::to_string(i) + ".src";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
