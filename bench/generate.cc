// Writes the benchmark's inputs into a folder: realistic source files of
// several sizes and the adversarial ones. The same bytes on every machine:
// the generator is seeded and uses no library randomness.
//
//   generate DIR [--quick]
//
// Prints one line per file written: its name and its size in bytes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// xorshift64*: small, fast, and the same everywhere.
class Random {
 public:
  // A zero state would stay zero through each shift and XOR and give nothing but zeros, so seed 0
  // becomes 1.
  explicit Random(std::uint64_t seed) : state_(seed ? seed : 1) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The multiplication scrambles only the returned value; state_ keeps the plain shifted bits
    // for the next draw.
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // 0 .. n-1
  std::size_t below(std::size_t n) { return static_cast<std::size_t>((next() >> 11) % n); }
  // Draws 0 to 99, so percent(0) is never true and percent(100) always is. Even those use up a
  // draw, and one draw more or less changes everything generated after it.
  bool percent(unsigned p) { return below(100) < p; }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) { return items[below(N)]; }

 private:
  std::uint64_t state_;
};

// Buffers output and counts what reached the file.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) std::fprintf(stderr, "generate: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    // A piece is appended whole before the size is tested, so the extra 4096 bytes take what runs
    // past kChunk without a reallocation.
    buffer_.reserve(kChunk + 4096);
  }
  // Closes the file when a caller skipped finish() because ok() was false. After an explicit
  // finish() file_ is null and this does nothing.
  ~Output() { finish(); }
  // A failed write shows up only once a drain has happened, so callers also need the result of
  // finish() for the bytes still buffered.
  bool ok() const { return file_ != nullptr && !failed_; }
  void put(std::string_view s) {
    buffer_.append(s.data(), s.size());
    if (buffer_.size() >= kChunk) drain();
  }
  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kChunk) drain();
  }
  // Counts buffered bytes too, so loops that run up to a target size see each piece at once and
  // not in steps of kChunk.
  std::uint64_t size() const { return written_ + buffer_.size(); }
  bool finish() {
    if (!file_) return false;
    drain();
    // Closing flushes what stdio still holds, so a write error can first appear here.
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (!failed_) std::printf("%s %llu\n", path_.c_str(), static_cast<unsigned long long>(written_));
    return !failed_;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  void drain() {
    if (!file_ || buffer_.empty()) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    // Advances even after a short write, so size() does not fall back and the loops that wait on
    // it still end; failed_ then keeps finish() from printing this count.
    written_ += buffer_.size();
    buffer_.clear();
  }
  std::string path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

// Each word must start with a lower-case ASCII letter, because identifier() capitalises by
// arithmetic on the first byte.
const char* const kWords[] = {
    "count", "index", "total", "name", "value", "result", "buffer", "window", "widget", "event",
    "file", "line", "text", "item", "list", "map", "node", "size", "width", "height",
    "x", "y", "dx", "dy", "angle", "speed", "color", "font", "image", "sprite"};
// Three of the twelve entries are empty, so a quarter of the picks have no type suffix. kSuffixes
// has no empty entry, as procedure() decides beforehand whether to add one.
const char* const kTypes[] = {".l", ".i", ".s", ".f", ".d", ".b", ".w", ".q", ".c", "", "", ""};
const char* const kSuffixes[] = {".l", ".i", ".s", ".f", ".d", ".b", ".w", ".q", ".c"};
const char* const kComments[] = {
    "; Draws the window again after a resize",
    "; TODO: check the procedure Init() runs first",
    "; --- window events",
    "; returns 0 when the file cannot be read / written",
    "; (c) the team, all rights kept",
    "; helpers",
    "; end of helpers"};

// Line endings in the proportions seen in files that passed through
// several editors: mostly CR LF, some LF, a few lone CR.
class Lines {
 public:
  // Keeps references, so both objects must outlive this one. The generator is shared with the code
  // that makes the text, so each line ending takes a draw from the same sequence.
  Lines(Output& out, Random& random) : out_(out), random_(random) {}
  void end() {
    // 0 to 79 gives CR LF, 80 to 94 LF and 95 to 99 a lone CR: 80, 15 and 5 per cent.
    std::size_t r = random_.below(100);
    if (r < 80) out_.put("\r\n");
    else if (r < 95) out_.put('\n');
    else out_.put('\r');
  }
  void line(std::string_view s) {
    out_.put(s);
    end();
  }

 private:
  Output& out_;
  Random& random_;
};

// Joins two words in capitals, with a digit one time in five: "count" and "index" become
// "countIndex", then perhaps "countIndex7", and last "CountIndex7". The result holds only letters
// and digits, which the header scan accepts as a name.
std::string identifier(Random& random) {
  std::string s = random.pick(kWords);
  std::string second = random.pick(kWords);
  second[0] = static_cast<char>(second[0] - 'a' + 'A');
  s += second;
  if (random.percent(20)) s += std::to_string(random.below(10));
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The style is drawn anew on each call, so neighbouring lines can differ: depth 2 is either two
// tabs or four spaces.
std::string indent(Random& random, int depth) {
  return random.percent(70) ? std::string(static_cast<std::size_t>(depth), '\t')
                            : std::string(static_cast<std::size_t>(depth) * 2, ' ');
}

std::string parameter(Random& random) {
  std::string p;
  if (random.percent(10)) p += "*";
  p += random.pick(kWords);
  p += random.pick(kTypes);
  // One draw settles the default value: 0 to 9 a number, 10 to 12 a string, 13 and 14 a constant,
  // and the other 85 per cent none.
  std::size_t r = random.below(100);
  if (r < 10) p += " = " + std::to_string(random.below(100));
  else if (r < 13) p += " = \"none\"";
  else if (r < 15) p += " = #Fallback";
  return p;
}

// One procedure: header (now and then one that the pattern rejects), a body
// of statements and comments, and its closing keyword.
void procedure(Lines& lines, Random& random) {
  // Both spellings count as the keyword: keyword_at() in declare/declaration.cc ignores the case
  // of the first letter and of no other.
  std::string header = random.percent(10) ? "procedure" : "Procedure";
  if (random.percent(60)) header += random.pick(kSuffixes);
  header += random.percent(95) ? " " : "  ";
  header += identifier(random);
  header += "(";
  std::size_t params = random.below(5);
  // Only lists of three or four parameters can be split, and only they use up the second draw.
  bool split = params > 2 && random.percent(10);
  for (std::size_t i = 0; i < params; ++i) {
    if (i) header += ", ";
    // The text so far, ending in a comma and a space, goes out as its own line and the rest starts
    // on a new one. With three parameters the break falls between the second and the third, which
    // gives headers that span a line ending.
    if (split && i == 2) {
      lines.line(header);
      header = "                ";
    }
    header += parameter(random);
  }
  std::size_t odd = random.below(100);
  if (odd < 3) header += ", limit = Max(1, 2)";   // a call in a default: no header
  else if (odd < 5) header += ", scale.f = 1/2";  // a division: no header
  header += ")";
  if (random.percent(15)) header += " ; " + std::string(random.pick(kWords));
  lines.line(header);

  int depth = 1;
  std::size_t body = 2 + random.below(14);
  for (std::size_t i = 0; i < body; ++i) {
    // Both words are drawn before the switch, for statements that use neither as well, such as the
    // blank line.
    std::string w = random.pick(kWords);
    std::string v = random.pick(kWords);
    // Draws 0 to 11, so the default branch stands for 11 alone and each kind of statement is
    // equally likely.
    switch (random.below(12)) {
      case 0: lines.line(indent(random, depth) + "Local " + w + random.pick(kTypes) + " = " + std::to_string(random.below(1000))); break;
      case 1: lines.line(indent(random, depth) + w + " = " + v + " + " + std::to_string(random.below(50))); break;
      case 2: lines.line(indent(random, depth) + "If " + w + " > " + v + " : " + w + " = " + v + " / 2 : EndIf"); break;
      case 3: lines.line(indent(random, depth) + "Print(\"" + w + ": \" + Str(" + v + "))"); break;
      case 4: lines.line(indent(random, depth) + random.pick(kComments)); break;
      case 5: lines.line(""); break;
      case 6:
        lines.line(indent(random, depth) + "For " + w + " = 0 To " + std::to_string(random.below(100)));
        lines.line(indent(random, depth + 1) + identifier(random) + "(" + w + ", " + v + ")");
        lines.line(indent(random, depth) + "Next");
        break;
      case 7:
        lines.line(indent(random, depth) + "Select " + w);
        lines.line(indent(random, depth + 1) + "Case 1 : " + v + " + 1");
        lines.line(indent(random, depth + 1) + "Default : " + v + " = 0");
        lines.line(indent(random, depth) + "EndSelect");
        break;
      case 8: lines.line(indent(random, depth) + "Return " + w); break;
      case 9: lines.line(indent(random, depth) + w + ".Point = Allocate(16)"); break;
      // The comment holds the keyword, a space, a name and "(", and the header scan does not look
      // at what stands before the keyword. may_start_header() therefore lets this place through to
      // the pattern.
      case 10: lines.line(indent(random, depth) + "Stop ; the procedure " + identifier(random) + "() stops here"); break;
      default: lines.line(indent(random, depth) + "SetText(" + std::to_string(random.below(20)) + ", " + w + ")"); break;
    }
  }
  // This ends in the keyword followed by a line ending, which counts as white space, as does the
  // blank line that may follow. A call written next, such as "CountIndex()", thus supplies the
  // name and parenthesis of a header.
  lines.line("EndProcedure");
  if (random.percent(80)) lines.line("");
}

// Top-level text between procedures.
void top_level(Lines& lines, Random& random) {
  switch (random.below(8)) {
    case 0: lines.line(random.pick(kComments)); break;
    case 1: lines.line(std::string("Global ") + random.pick(kWords) + random.pick(kTypes) + " = " + std::to_string(random.below(100))); break;
    case 2:
      lines.line("Type Point");
      lines.line("  x.l");
      lines.line("  y.l");
      lines.line("EndType");
      lines.line("");
      break;
    case 3: lines.line(std::string("Declare") + random.pick(kTypes) + " " + identifier(random) + "(a.l, b.s)"); break;
    case 4: lines.line("Include \"" + std::string(random.pick(kWords)) + ".inc\""); break;
    // The keyword inside a string: "call" passes as a name, but a quote follows it where "(" is
    // needed, so may_start_header() turns it down.
    case 5: lines.line(std::string("Local ") + random.pick(kWords) + ".s = \"a procedure call\""); break;
    case 6: lines.line(identifier(random) + "()"); break;  // after an EndProcedure it completes a header
    default: lines.line(""); break;
  }
}

// The target is a lower limit. The loop stops after the first whole item that reaches it, so the
// file usually ends a little larger and never in the middle of a procedure.
bool realistic(const std::string& path, std::uint64_t target, std::uint64_t seed) {
  Output out(path);
  Random random(seed);
  Lines lines(out, random);
  lines.line("; Generated source: procedures, comments and top-level code");
  lines.line("Strict");
  lines.line("");
  while (out.size() < target) {
    if (random.percent(70)) procedure(lines, random);
    else top_level(lines, random);
  }
  return out.ok() && out.finish();
}

// One line of statements with no line break at all, headers among them.
bool long_line(const std::string& path, std::uint64_t target) {
  // Writes to Output directly, since Lines would add line endings; no piece below may contain one.
  Output out(path);
  Random random(11);
  while (out.size() < target) {
    switch (random.below(4)) {
      case 0: out.put("Procedure" + std::string(random.pick(kTypes)) + " " + identifier(random) + "(" + parameter(random) + ") : "); break;
      case 1: out.put(std::string(random.pick(kWords)) + " = " + random.pick(kWords) + " + 1 : "); break;
      case 2: out.put("Return " + std::string(random.pick(kWords)) + " : EndProcedure : "); break;
      default: out.put("Print(\"" + std::string(random.pick(kWords)) + "\") : "); break;
    }
  }
  return out.ok() && out.finish();
}

// A parameter list that never closes, across many lines; headers before it,
// and after the byte that ends its run, so that losing them would show.
bool open_parameters(const std::string& path, std::uint64_t target) {
  Output out(path);
  Random random(13);
  Lines lines(out, random);
  for (int i = 0; i < 20; ++i) procedure(lines, random);
  out.put("Procedure.s Unfinished(");
  // Measured from the current position, so target is the length of the open list alone, without
  // the procedures before it.
  std::uint64_t end = out.size() + target;
  while (out.size() < end) {
    out.put(parameter(random));
    out.put(random.percent(5) ? ",\r\n  " : ", ");
  }
  lines.line("");
  lines.line("; the list above never closed; 10/2 ends its run");
  for (int i = 0; i < 20; ++i) procedure(lines, random);
  return out.ok() && out.finish();
}

// Lines that come close to a header, and keywords at the end of a line
// that a call on the next line turns into one.
bool near_misses(const std::string& path, std::uint64_t count) {
  // Most entries break one rule of a header: "Procedures x(" has a letter right after the keyword,
  // "Procedure Foo (a)" a space before the parenthesis. The literal with \x0b is in two parts
  // because the F of "Foo" would otherwise be read as another hex digit.
  static const char* const kMisses[] = {
      "Procedures x(",
      "Procedure Foo (a)",
      "Procedure2 Foo(a)",
      "PROCEDURE Foo(a)",
      "ProCedure Foo(a)",
      "Procedure.L Foo()",
      "Procedure.ll Foo()",
      "Procedure. Foo()",
      "Procedure Foo$(a)",
      "Procedure Foo(a = Max(1, 2))",
      "Procedure Foo(a = 10/2)",
      "Procedure\x0b"
      "Foo()",
      "ProcedureExit Foo(a)",
      "Declare Foo(a)",
      "XProcedure ; end",
      "Main()",
      "XProcedure",
      "  If Foo(1)",
      "EndProcedure",
      "",
      "  Init()",
  };
  Output out(path);
  Random random(17);
  Lines lines(out, random);
  // count is in lines, not bytes. Lines are picked independently, so a keyword at a line's end
  // meets a call on the next by chance: two such endings and two such calls among 21 entries make
  // 4 of 441 pairs, about 9000 in a million lines.
  for (std::uint64_t i = 0; i < count; ++i) lines.line(random.pick(kMisses));
  return out.ok() && out.finish();
}

bool filled(const std::string& path, std::uint64_t size, bool high) {
  Output out(path);
  Random random(19);
  for (std::uint64_t i = 0; i < size; ++i) {
    // The high bytes run from 128 to 255. The zero must go in as a char, as a string literal would
    // end at it and add nothing.
    out.put(high ? static_cast<char>(128 + random.below(128)) : '\0');
  }
  return out.ok() && out.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: generate DIR [--quick]\n");
    return 2;
  }
  std::string dir = argv[1];
  bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
  constexpr std::uint64_t kMB = 1 << 20;
  bool ok = true;
  // Only joins the names; the folder must exist already, because fopen does not create it.
  auto at = [&](const char* name) { return dir + "/" + name; };

  // &= does not short-circuit, so a file that fails does not stop the later ones from being
  // written; the exit status still reports it.
  ok &= realistic(at("realistic-20k"), 20 * 1024, 1);
  ok &= realistic(at("realistic-1m"), kMB, 2);
  if (!quick) {
    // print_targets() in bench/measure.cc looks up several of these names exactly, and a renamed
    // file would drop its targets from the report without an error. The same happens to the 10 MB,
    // 50 MB and 200 MB targets after a --quick run.
    ok &= realistic(at("realistic-10m"), 10 * kMB, 3);
    ok &= realistic(at("realistic-50m"), 50 * kMB, 4);
    // Ends slightly above 200 MB, which still fits the 201 MB upper limit that print_targets()
    // sets for its comparison with the floor.
    ok &= realistic(at("realistic-200m"), 200 * kMB, 5);
  }
  ok &= long_line(at("one-line"), (quick ? 1 : 20) * kMB);
  ok &= open_parameters(at("open-params"), quick ? kMB / 4 : 10 * kMB);
  ok &= near_misses(at("near-misses"), quick ? 10000 : 1000000);
  ok &= filled(at("nul-bytes"), quick ? kMB / 16 : 10 * kMB, false);
  ok &= filled(at("high-bytes"), quick ? kMB / 16 : 10 * kMB, true);
  return ok ? 0 : 1;
}
