// An in-memory platform for tests: files are byte strings, every call is
// recorded in order, and any single call can be made to fail or come short.
#ifndef PREFACER_PLATFORM_FAKE_PLATFORM_H_
#define PREFACER_PLATFORM_FAKE_PLATFORM_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace prefacer {

struct FakeFile {
  std::string bytes;
  bool directory = false;
  bool readable = true;
  bool writable = true;
  // A dangling symbolic link: no file to open, nothing to be made there.
  bool dangling_link = false;
  // Its identity and its count of changes: what file_state gives.
  std::uint64_t index = 0;
  std::uint64_t changes = 0;
};

struct FakeCall {
  std::string name;      // the interface's name for it: "read", "write", ...
  std::string path;      // the file it concerns, when there is one
  std::size_t size = 0;  // bytes asked for, where that applies
};

struct FakeNotice {
  std::string title;
  std::string text;
  bool operator==(const FakeNotice& other) const {
    return title == other.title && text == other.text;
  }
};

class FakePlatform : public Platform {
 public:
  // Set up by the test.
  std::string command_line = "\"prefacer\"";
  std::map<std::string, std::shared_ptr<FakeFile>> files;
  // Called after each recorded call, with its number (from 0).
  std::function<void(std::size_t, const FakeCall&)> after_call;

  // Adds or replaces a plain file.
  void add_file(const std::string& path, std::string bytes);
  // The bytes of a file, or "<none>" when there is no such file.
  std::string bytes_of(const std::string& path) const;
  // Another program saves `bytes` into the existing file, in place.
  void save(const std::string& path, std::string bytes);
  // What file_state gives for the file at `path` now, without a call.
  FileState state_of(const std::string& path) const;

  // Call number `n` fails: an open gives none, read and write give -1,
  // the others give false, a buffer is refused.
  // Faults add up: each call named to fail fails.
  void fail_call(std::size_t n) { failing_numbers_.push_back(n); }
  // The `occurrence`-th call (from 0) named `name` fails.
  void fail_call_named(const std::string& name, std::size_t occurrence = 0) {
    failing_names_.emplace_back(name, occurrence);
  }
  // Call number `n`, a read or a write, moves only `bytes` bytes.
  void shorten_call(std::size_t n, std::size_t bytes) {
    short_ = n;
    short_bytes_ = bytes;
  }

  // What the run did.
  std::vector<FakeCall> calls;
  std::vector<FakeNotice> notices;
  std::vector<int> exits;
  std::size_t open_handles() const { return handles_.size(); }
  // The names of the calls, in order, for quick comparison.
  std::vector<std::string> call_names() const;
  // Every name a call can be recorded under, one for each call of the
  // interface; recording another stops the test binary, naming it.
  static const std::vector<std::string>& call_kinds();

  void start_up() override;
  std::string raw_command_line() override;
  std::optional<FileHandle> open_for_reading(const std::string& path) override;
  // A missing path is made anew (*created), unless a link is there.
  std::optional<FileHandle> open_for_rewriting(const std::string& path, bool* created) override;
  std::optional<std::uint64_t> size(FileHandle file) override;
  std::optional<FileState> file_state(FileHandle file) override;
  std::int64_t read(FileHandle file, char* buffer, std::size_t size) override;
  std::int64_t write(FileHandle file, const char* bytes, std::size_t size) override;
  std::int64_t write_at(FileHandle file, const char* bytes, std::size_t size, std::uint64_t offset) override;
  bool set_position(FileHandle file, std::int64_t offset, Origin origin) override;
  bool reserve(FileHandle file, std::uint64_t size) override;
  bool set_end(FileHandle file, std::uint64_t size) override;
  // The fake holds nothing back; the calls show where the hold is.
  bool hold_interrupts() override;
  void release_interrupts() override;
  bool close(FileHandle file) override;
  std::unique_ptr<char[]> allocate_buffer(std::size_t size) override;
  void notice(std::string_view title, std::string_view text) override;
  void exit(int status) override;

 private:
  struct Handle {
    std::string path;
    std::shared_ptr<FakeFile> file;  // stays valid if the path is removed
    std::uint64_t position = 0;
    bool writable = false;
  };
  // Records the call; true when it is the one to fail.
  bool record(const std::string& name, const std::string& path, std::size_t size);
  // The byte count a read or write may move: all of `size` unless shortened.
  std::size_t allowed(std::size_t size) const;
  Handle* find(FileHandle file);

  std::vector<std::size_t> failing_numbers_;
  std::vector<std::pair<std::string, std::size_t>> failing_names_;
  std::size_t short_ = static_cast<std::size_t>(-1);
  std::size_t short_bytes_ = 0;
  std::map<std::string, std::size_t> seen_;
  std::map<FileHandle, Handle> handles_;
  FileHandle next_handle_ = 100;
  std::uint64_t next_index_ = 1;
};

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_FAKE_PLATFORM_H_
