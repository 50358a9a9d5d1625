// Whole runs that rewrite a file, with each platform call of a clean run
// made to fail in turn (and each read and write made to come short). The
// file must end up holding its old bytes or the output text, nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/notices.h"
#include "driver/run.h"
#include "platform/fake_platform.h"
#include "source/open_file.h"

namespace prefacer {

// Readable notices in failure messages.
inline void PrintTo(const FakeNotice& notice, std::ostream* out) {
  *out << '"' << notice.title << ": " << notice.text << '"';
}

namespace {

const std::string kPath = "/tmp/ide_temp.src";
constexpr std::size_t kBlock = OpenFile::kCapacity;

struct Fixture {
  std::string name;
  std::string file;    // the file's bytes before the run
  std::string output;  // what a clean run leaves in it
  bool unbuffered = false;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  {
    const std::string file = "Procedure.l Add(a.l, b.l)\r\n  Return a + b\r\nEndProcedure\r\n";
    all.push_back({"crlf", file, "\r\nDeclare.l Add(a.l, b.l)\r\n\r\n" + file});
  }
  all.push_back({"lf and lone cr", "Procedure A(x)\nx = 1\rprocedure B()\ny",
                 "\r\nDeclare A(x)\r\nDeclare B()\r\n\r\nProcedure A(x)\r\nx = 1\r\nprocedure B()\r\ny\r\n"});
  {
    // The CR is the last byte of the first block, its LF the first of the next.
    const std::string x(kBlock - 15, 'x'), y(3000, 'y');
    Fixture f{"cr lf across the refill", "Procedure A()\n" + x + "\r\n" + y + "\n",
              "\r\nDeclare A()\r\n\r\nProcedure A()\r\n" + x + "\r\n" + y + "\r\n"};
    EXPECT_EQ(f.file.substr(kBlock - 1, 2), "\r\n");
    all.push_back(f);
  }
  for (std::size_t output_size : {kBlock - 1, kBlock}) {
    // 4 bytes of frame and the 13-byte block "Declare A()" CR LF.
    const std::string file = "Procedure A()\r\n" + std::string(output_size - 17 - 15 - 2, 'x') + "\r\n";
    Fixture f{"output " + std::to_string(output_size), file, "\r\nDeclare A()\r\n\r\n" + file};
    EXPECT_EQ(f.output.size(), output_size);
    all.push_back(f);
  }
  all.push_back({"unbuffered", "Procedure A()\rx\r\n\nprocedure.s B(t)\n",
                 "\r\nDeclare A()\r\nDeclare.s B(t)\r\n\r\nProcedure A()\r\nx\r\n\r\nprocedure.s B(t)\r\n", true});
  return all;
}

std::unique_ptr<FakePlatform> prepared(const Fixture& f) {
  auto fake = std::make_unique<FakePlatform>();
  fake->command_line = "\"C:\\ide\\prefacer.exe\" " + kPath;
  fake->add_file(kPath, f.file);
  if (f.unbuffered) {
    // Both file buffers, the reading's and the rewriting's, are refused.
    fake->fail_call_named("allocate_buffer", 0);
    fake->fail_call_named("allocate_buffer", 1);
  }
  return fake;
}

// A notice as the fake shows it, its text from the notice table.
FakeNotice box(Notice notice) { return FakeNotice{std::string(kTitle), notice_text(notice, kPath)}; }

struct Outcome {
  std::vector<FakeNotice> notices;
  std::string file;
};

enum class Fault {
  kFails,
  kShort
};

// The number of the clean run's open for rewriting: calls before it can
// only leave the file as it was.
std::size_t rewrite_start_of(const FakePlatform& clean) {
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    if (clean.calls[i].name == "open_for_rewriting") return i;
  }
  return clean.calls.size();
}

// What the run must end with when call `n` of the clean run `clean` fails
// or comes short; false when nothing is known for that call. A new platform
// call gets its name in one of the lists below: before the rewrite's open
// or after it, by what the run must do when it fails.
bool expected_outcome(const FakePlatform& clean, std::size_t n, Fault fault, const Fixture& f,
                      Outcome& out) {
  const Outcome untouched_clean{{}, f.output};
  const Outcome unreadable{
      {box(Notice::kUnreadableFile), box(Notice::kEmptySource)},
      f.file};
  const Outcome not_written{{box(Notice::kWriteFailure)}, f.file};
  const Outcome close_failed{{box(Notice::kWriteFailure)}, f.output};

  const std::size_t rewrite_start = rewrite_start_of(clean);
  const std::string& name = clean.calls[n].name;
  // Calls whose failure the run can only pass over.
  if (name == "start_up" || name == "raw_command_line" || name == "exit" || name == "size" ||
      name == "allocate_buffer" || name == "release_interrupts" || name == "notice") {
    out = untouched_clean;
    return true;
  }
  // No state from the reading is no rewrite; no state under the rewrite
  // handle, no compare.
  if (name == "file_state") {
    out = not_written;
    return true;
  }
  if (n < rewrite_start) {
    if (name == "open_for_reading" || (name == "read" && fault == Fault::kFails) ||
        name == "set_position") {
      out = unreadable;  // a byte given back that cannot be read again counts as a failed read
      return true;
    }
    if ((name == "read" && fault == Fault::kShort) || name == "close") {
      out = untouched_clean;  // a short read is read again; the whole file was read before the close
      return true;
    }
    return false;
  }
  if (name == "open_for_rewriting" || name == "hold_interrupts" || name == "reserve" || name == "write" ||
      name == "set_end" || name == "set_position" || name == "write_at") {
    out = not_written;
    return true;
  }
  if (name == "close") {
    out = close_failed;
    return true;
  }
  return false;
}

// What every run must end with, whatever failed: status 0 as the last
// call, and no handle left open.
void expect_ended(const FakePlatform& fake) {
  EXPECT_EQ(fake.exits, std::vector<int>{0});
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back().name, "exit");
  EXPECT_EQ(fake.open_handles(), 0u);
}

void expect_sound(const FakePlatform& fake, const Fixture& f, const Outcome& expected) {
  const std::string bytes = fake.bytes_of(kPath);
  EXPECT_TRUE(bytes == f.file || bytes == f.output) << "the file holds neither its old bytes nor the output";
  EXPECT_EQ(bytes, expected.file);
  EXPECT_EQ(fake.notices, expected.notices);
  expect_ended(fake);
}

// The notices of a run, for a message.
std::string listed(const std::vector<FakeNotice>& notices) {
  std::string list;
  for (const FakeNotice& notice : notices) list += "\n  \"" + notice.text + "\"";
  return notices.empty() ? " none" : list;
}

// Every kind of call the fake records has its outcome, on one side of the
// open for rewriting at least, whether or not a clean run makes it: a call
// made only on a failure path is named here too.
TEST(FaultInjectionTest, EveryKindOfCallHasAnExpectedOutcome) {
  const Fixture f = fixtures().front();
  for (const std::string& kind : FakePlatform::call_kinds()) {
    FakePlatform calls;
    for (const char* name : {kind.c_str(), "open_for_rewriting", kind.c_str()}) calls.calls.push_back(FakeCall{name, kPath, 1});
    Outcome out;
    const bool before = expected_outcome(calls, 0, Fault::kFails, f, out);
    const bool after = expected_outcome(calls, 2, Fault::kFails, f, out);
    EXPECT_TRUE(before || after) << "no expected outcome for a failed \"" << kind
                                 << "\" on either side of the open for rewriting: add \"" << kind
                                 << "\" to a list of expected_outcome() in tests/fault_injection_test.cc, on the side "
                                    "where the run makes it";
  }
}

TEST(FaultInjectionTest, CleanRunsRewriteTheFile) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    auto fake = prepared(f);
    run(*fake);
    expect_sound(*fake, f, Outcome{{}, f.output});
  }
}

TEST(FaultInjectionTest, EveryCallFailsOrComesShortInTurn) {
  for (const Fixture& f : fixtures()) {
    auto clean = prepared(f);
    run(*clean);
    ASSERT_EQ(clean->bytes_of(kPath), f.output) << f.name;

    std::size_t runs = 0;
    for (std::size_t n = 0; n < clean->calls.size(); ++n) {
      const FakeCall& call = clean->calls[n];
      struct Injection {
        Fault fault;
        std::size_t bytes;  // for a short call
      };
      std::vector<Injection> injections{{Fault::kFails, 0}};
      // A read that moves no byte is the end of the file, so a short read moves one at least.
      if (call.name == "read" && call.size >= 2) {
        injections.push_back({Fault::kShort, 1});
        injections.push_back({Fault::kShort, call.size / 2});
      }
      if (call.name == "write") {
        for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, call.size - 1})
          if (bytes < call.size) injections.push_back({Fault::kShort, bytes});
      }
      for (const Injection& injection : injections) {
        SCOPED_TRACE(f.name + ": call " + std::to_string(n) + " (" + call.name + ") " +
                     (injection.fault == Fault::kFails ? "fails"
                                                       : "moves " + std::to_string(injection.bytes) + " of " +
                                                             std::to_string(call.size) + " bytes"));
        auto fake = prepared(f);
        if (injection.fault == Fault::kFails) {
          fake->fail_call(n);
        } else {
          fake->shorten_call(n, injection.bytes);
        }
        run(*fake);
        // The faulty run makes the clean run's calls up to the fault.
        ASSERT_GT(fake->calls.size(), n);
        EXPECT_EQ(fake->calls[n].name, call.name);
        Outcome expected;
        if (!expected_outcome(*clean, n, injection.fault, f, expected)) {
          // A call the table does not know yet: the run must still end
          // soundly, and the message says where its entry goes.
          const std::string bytes = fake->bytes_of(kPath);
          EXPECT_TRUE(bytes == f.file || bytes == f.output) << "the file holds neither its old bytes nor the output";
          expect_ended(*fake);
          ADD_FAILURE() << "no expected outcome for a failed \"" << call.name << "\", which comes "
                        << (n < rewrite_start_of(*clean) ? "before" : "after")
                        << " the open for rewriting: add \"" << call.name
                        << "\" to a list of expected_outcome() in tests/fault_injection_test.cc, on that side of "
                           "the open. This run left the file with "
                        << (bytes == f.output ? "the output" : bytes == f.file ? "its old bytes"
                                                                               : "other bytes")
                        << " and showed these notices:" << listed(fake->notices);
          continue;
        }
        expect_sound(*fake, f, expected);
        ++runs;
      }
    }
    EXPECT_GE(runs, clean->calls.size()) << f.name;
  }
}

// A call made only once something has failed, such as a write that puts
// the old bytes back, is never among the clean run's calls: so each call of
// a run with one failed call, from where it leaves the clean run's calls,
// fails too. Two failures may leave the file with
// other bytes, but never without the write failure's notice; and every run
// ends with status 0 and no handle open.
TEST(FaultInjectionTest, SecondFailureAfterTheFirst) {
  const FakeNotice write_failure = box(Notice::kWriteFailure);
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    auto clean = prepared(f);
    run(*clean);
    bool failure_path_reached = false;
    for (std::size_t n = 0; n < clean->calls.size(); ++n) {
      auto once = prepared(f);
      once->fail_call(n);
      run(*once);
      // A failure the run passes over (a refused buffer, no size) leads to
      // another clean path, not to a failure path.
      if (once->notices.empty()) continue;
      // From the first call that the clean run does not make there.
      std::size_t from = n + 1;
      while (from < once->calls.size() && from < clean->calls.size() &&
             once->calls[from].name == clean->calls[from].name && once->calls[from].size == clean->calls[from].size)
        ++from;
      for (std::size_t m = from; m < once->calls.size(); ++m) {
        const std::string& name = once->calls[m].name;
        failure_path_reached = true;
        SCOPED_TRACE("call " + std::to_string(n) + " (" + clean->calls[n].name + ") fails, then call " +
                     std::to_string(m) + " (" + name + ")");
        auto twice = prepared(f);
        twice->fail_call(n);
        twice->fail_call(m);
        run(*twice);
        expect_ended(*twice);
        const std::string bytes = twice->bytes_of(kPath);
        if (bytes != f.file && bytes != f.output) {
          EXPECT_NE(std::find(twice->notices.begin(), twice->notices.end(), write_failure), twice->notices.end())
              << "the file holds other bytes, and no notice says so";
        }
      }
    }
    EXPECT_TRUE(failure_path_reached) << "no run made a call that the clean run does not make";
  }
}

// Between the reading's close and the rewrite, another program removes the
// file, or appends to it. An append is kept, with the write failure shown;
// a removed file is made again and holds the output, with no notice.
TEST(FaultInjectionTest, FileChangedBetweenReadingAndRewriting) {
  for (const bool removed : {true, false}) {
    for (const Fixture& f : fixtures()) {
      SCOPED_TRACE(f.name + (removed ? ": removed" : ": grown"));
      auto clean = prepared(f);
      run(*clean);
      std::size_t rewrite_start = 0;
      while (rewrite_start < clean->calls.size() && clean->calls[rewrite_start].name != "open_for_rewriting")
        ++rewrite_start;
      ASSERT_LT(rewrite_start, clean->calls.size());
      ASSERT_EQ(clean->calls[rewrite_start - 1].name, "close");

      auto fake = prepared(f);
      FakePlatform* p = fake.get();
      fake->after_call = [p, rewrite_start, removed](std::size_t n, const FakeCall&) {
        if (n != rewrite_start - 1) return;
        if (removed) {
          p->files.erase(kPath);
        } else {
          const std::string& bytes = p->files[kPath]->bytes;
          p->save(kPath, bytes + std::string(2 * bytes.size() + 10, 'z'));
        }
      };
      run(*fake);
      const std::string grown = f.file + std::string(2 * f.file.size() + 10, 'z');
      EXPECT_EQ(fake->bytes_of(kPath), removed ? f.output : grown);
      if (removed) {
        EXPECT_TRUE(fake->notices.empty());
      } else {
        EXPECT_EQ(fake->notices,
                  std::vector<FakeNotice>{box(Notice::kWriteFailure)});
      }
      EXPECT_EQ(fake->exits, std::vector<int>{0});
      EXPECT_EQ(fake->calls.back().name, "exit");
      EXPECT_EQ(fake->open_handles(), 0u);
    }
  }
}

// Another program writes the file while it is read, after any read of the
// run: the text read is not what the file holds, so there is no rewrite
// from it, and the write failure is shown; the other program's bytes stay.
TEST(FaultInjectionTest, FileWrittenWhileItIsRead) {
  for (const Fixture& f : fixtures()) {
    auto clean = prepared(f);
    run(*clean);
    std::size_t reads = 0;
    for (const FakeCall& call : clean->calls) reads += call.name == "read";
    for (std::size_t k = 0; k < reads; ++k) {
      SCOPED_TRACE(f.name + ": written after read " + std::to_string(k));
      auto fake = prepared(f);
      FakePlatform* p = fake.get();
      std::size_t seen = 0;
      const std::string other = "Procedure Z()" + f.file.substr(13);  // the same length
      fake->after_call = [p, k, &seen, &other](std::size_t, const FakeCall& call) {
        if (call.name == "read" && seen++ == k) p->save(kPath, other);
      };
      run(*fake);
      EXPECT_EQ(fake->bytes_of(kPath), other);
      EXPECT_EQ(fake->notices,
                std::vector<FakeNotice>{box(Notice::kWriteFailure)});
      expect_ended(*fake);
    }
  }
}

}  // namespace
}  // namespace prefacer
