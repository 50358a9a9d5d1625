// A file of the source tree as a test reads it, to hold the documents and
// the independent models against the code's facts.
#ifndef PREFACER_TESTS_TREE_FILE_H_
#define PREFACER_TESTS_TREE_FILE_H_

#include <fstream>
#include <sstream>
#include <string>

// The bytes of `name`, a path under the source tree ("" when it cannot be
// read); with `flat`, each run of white space as one space, so that a
// phrase is found wherever the lines of a paragraph break.
inline std::string tree_file(const std::string& name, bool flat = false) {
  std::ifstream in(std::string(PREFACER_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!flat) return bytes.str();
  std::string text;
  for (const char c : bytes.str()) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!blank || (!text.empty() && text.back() != ' ')) text.push_back(blank ? ' ' : c);
  }
  return text;
}

#endif  // PREFACER_TESTS_TREE_FILE_H_
