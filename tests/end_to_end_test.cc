// The built binary on real files: the file's bytes, what it wrote to
// standard error and its exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "driver/notices.h"
#include "source/open_file.h"
#include "tests/scratch_dir.h"

// Runs the tool as a separate process and compares what it leaves behind with literal expected
// bytes. A test puts a source file in the scratch folder, calls run, then checks the returned
// Result and reads the file back. Expected messages are built from the tool's own notice table, so
// a reworded notice needs no change here, while the rewritten sources are spelled out byte by
// byte. The exit status expected is 0 even where a notice is printed, so stderr is what tells such
// runs apart.
extern char** environ;

namespace {

// The tool's read and write buffer.
constexpr std::size_t kBlock = prefacer::OpenFile::kCapacity;

// A status of -1 means the process was not started; an exit status is 0 to 255, and death by a
// signal gives 128 plus its number, so signal 6 reads as 134.
struct Result {
  int status = -1;
  std::string out, err;
};

class EndToEndTest : public ScratchDirTest {
 protected:
  // Runs the tool with these arguments, without a display, in the folder
  // `cwd` when one is given.
  Result run(const std::vector<std::string>& args, const std::string& cwd = "") {
    // argv and env hold bare pointers into other strings, so args and env_strings must outlive the
    // spawn; both lists end in a null pointer, as posix_spawn requires.
    std::vector<char*> argv{const_cast<char*>(PREFACER_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // rfind with position 0 is a prefix test. Both variables need their own check, since
      // WAYLAND_DISPLAY does not begin with DISPLAY.
      if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) env_strings.push_back(entry);
    }
    std::vector<char*> env;
    // The pointers are taken only once env_strings is complete: a push_back that reallocates moves
    // the strings, and pointers to short ones would dangle.
    for (std::string& entry : env_strings) env.push_back(entry.data());
    env.push_back(nullptr);
    const std::string out = path("stdout");
    const std::string err = path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, so both outputs are opened before the change
    // of folder. O_TRUNC keeps an earlier run's output out of this one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t child;
    Result result;
    // posix_spawn returns an error number rather than -1, so 0 is the only success.
    if (posix_spawn(&child, PREFACER_BINARY, &actions, nullptr, argv.data(), env.data()) == 0) {
      int status;
      waitpid(child, &status, 0);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after waitpid has returned, when the child has finished writing.
    result.out = get(out);
    result.err = get(err);
    return result;
  }
};

using prefacer::kTitle;
using prefacer::Notice;
using prefacer::notice_entry;
using prefacer::NoticeText;

// A notice as the Linux tool writes it on stderr: title, colon, space, the
// text with its CR LF as LF, LF.
std::string stderr_line(Notice id, const std::string& path = "") {
  const NoticeText& entry = notice_entry(id);
  std::string line = std::string(kTitle) + ": " + std::string(entry.text);
  // The path counts only for entries that ask for it, so callers may leave it out for the others.
  if (entry.with_path) line += "\nFile: " + path;
  return line + "\n";
}
std::string read_failure(const std::string& path) { return stderr_line(Notice::kUnreadableFile, path); }
std::string empty_source(const std::string& path) { return stderr_line(Notice::kEmptySource, path); }

TEST_F(EndToEndTest, NoArgument) {
  const Result r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, stderr_line(Notice::kMissingArgument));
}

TEST_F(EndToEndTest, RewritesTheFile) {
  // The second case mixes LF, a lone CR and a last line without an ending: all come out as CR LF,
  // and the lower-case header still gives a capitalised Declare with its suffix kept.
  struct {
    std::string before, after;
  } cases[] = {
      {"Procedure Foo(a)\r\nx = a\r\n", "\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\nx = a\r\n"},
      {"Procedure.l Add(a.l, b.l)\nReturn a + b\nEndProcedure\nprocedure.s Name()\rEndProcedure",
       "\r\nDeclare.l Add(a.l, b.l)\r\nDeclare.s Name()\r\n\r\nProcedure.l Add(a.l, b.l)\r\n"
       "Return a + b\r\nEndProcedure\r\nprocedure.s Name()\r\nEndProcedure\r\n"},
      // Output sizes on both sides of the tool's write buffer.
      {"Procedure A()\r\n" + std::string(kBlock - 1 - 17 - 15 - 2, 'x') + "\r\n",
       "\r\nDeclare A()\r\n\r\nProcedure A()\r\n" + std::string(kBlock - 1 - 17 - 15 - 2, 'x') + "\r\n"},
      {"Procedure A()\r\n" + std::string(kBlock - 17 - 15 - 2, 'x') + "\r\n",
       "\r\nDeclare A()\r\n\r\nProcedure A()\r\n" + std::string(kBlock - 17 - 15 - 2, 'x') + "\r\n"},
  };
  for (const auto& c : cases) {
    put(path("a.src"), c.before);
    const Result r = run({path("a.src")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "standard output is not used";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get(path("a.src")), c.after);
  }
  EXPECT_EQ(get(path("a.src")).size(), kBlock);
}

TEST_F(EndToEndTest, PathWithSpacesInOneOrTwoArguments) {
  const std::string file = path("my file.src");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{file}, std::vector<std::string>{dir_ + "/my", "file.src"}}) {
    // Written afresh for each form, because the run before has already put a declaration into it.
    put(file, "Procedure A()\n");
    const Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get(file), "\r\nDeclare A()\r\n\r\nProcedure A()\r\n");
  }
}

TEST_F(EndToEndTest, NoHeaderLeavesTheFileByteForByte) {
  // The LF and lone CR endings would turn into CR LF in a rewrite, so equal bytes show that none
  // took place.
  const std::string before = "x = 1\ny = 2\rDeclare A()\n";
  put(path("a.src"), before);
  const Result r = run({path("a.src")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(get(path("a.src")), before);
}

TEST_F(EndToEndTest, UnreadablePaths) {
  mkdir(path("dir").c_str(), 0755);
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  // The last name, 5000 characters, is longer than Linux allows for a file name. Each path draws
  // two notices, the read failure first.
  for (const std::string& p : {path("missing"), path("dir"), path("dangling"), dir_ + "/\"q\"",
                               dir_ + "/" + std::string(5000, 'n')}) {
    const Result r = run({p});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, read_failure(p) + empty_source(p));
  }
  EXPECT_EQ(get(path("nowhere")), "<none>") << "nothing is created";
}

TEST_F(EndToEndTest, EmptyArgumentAndEmptyFile) {
  // The rebuilt line ends in a space: no argument at all.
  Result r = run({""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, stderr_line(Notice::kMissingArgument));
  // A file that opens but holds nothing gives the empty-source notice alone, without the read
  // failure.
  put(path("empty.src"), "");
  r = run({path("empty.src")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, empty_source(path("empty.src")));
  EXPECT_EQ(get(path("empty.src")), "");
}

TEST_F(EndToEndTest, VersionAndHelpWhenNoFileHasTheirName) {
  // An empty working folder makes sure that no file is called --version or --help.
  mkdir(path("work").c_str(), 0755);
  Result r = run({"--version"}, path("work"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "prefacer " PREFACER_VERSION "\n");
  EXPECT_EQ(r.err, "");
  r = run({"--help"}, path("work"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: prefacer FILE\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(get(path("work/--version")), "<none>") << "nothing is created";
}

TEST_F(EndToEndTest, AFileNamedLikeAnOptionIsStillProcessed) {
  mkdir(path("work").c_str(), 0755);
  for (const std::string name : {"--version", "--help"}) {
    put(path("work/" + name), "Procedure A()\n");
    // The bare name is resolved against the child's folder, where the file exists and so wins over
    // the option.
    const Result r = run({name}, path("work"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(get(path("work/" + name)), "\r\nDeclare A()\r\n\r\nProcedure A()\r\n") << name;
  }
  // A folder or a dangling link of that name is no source, and says so as before.
  mkdir(path("other").c_str(), 0755);
  mkdir(path("other/--version").c_str(), 0755);
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("other/--help").c_str()), 0);
  for (const std::string name : {"--version", "--help"}) {
    const Result r = run({name}, path("other"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, read_failure(name) + empty_source(name));
  }
}

TEST_F(EndToEndTest, SecondRunAddsASecondBlock) {
  put(path("a.src"), "Procedure Foo(a)\r\nx = 1\r\n");
  run({path("a.src")});
  const std::string once = get(path("a.src"));
  run({path("a.src")});
  // The tool does not look for declarations it added before: the Procedure line matches again, and
  // a second block goes above the first.
  EXPECT_EQ(get(path("a.src")), "\r\nDeclare Foo(a)\r\n\r\n" + once);
}

}  // namespace
