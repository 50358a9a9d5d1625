// A fresh folder under /tmp for a test's real files, removed afterwards,
// with whole-file reads and writes.
#ifndef PREFACER_TESTS_SCRATCH_DIR_H_
#define PREFACER_TESTS_SCRATCH_DIR_H_

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class ScratchDirTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/prefacer-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static void put(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // The file's bytes, or "<none>" when it cannot be read.
  static std::string get(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "<none>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

#endif  // PREFACER_TESTS_SCRATCH_DIR_H_
