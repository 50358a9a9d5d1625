/*
 * Runs the platform interface on a map of paths to shared in-memory files. Every interface call
 * goes through record before it touches a file, and what record returns decides whether the call
 * fails. Opening a file creates a handle that shares the file object and keeps its own position,
 * and later calls find that handle by number. Reads and writes then ask allowed how many bytes may
 * move, which works only after record has logged the call. The test helpers that add, save or
 * inspect files bypass record, so they leave no trace in the call list.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace prefacer {

namespace {

// The change count stands in for a clock time, so two changes within one real second still give
// different states: after two saves changed_seconds is 2.
FileState state_of_file(const FakeFile& file) {
  FileState state;
  state.index = file.index;
  state.size = file.bytes.size();
  state.changed_seconds = static_cast<std::int64_t>(file.changes);
  return state;
}

}  // namespace

// Replacing a path installs a new object with a new index and no changes; handles already open on
// the old object keep reading the old bytes.
void FakePlatform::add_file(const std::string& path, std::string bytes) {
  auto file = std::make_shared<FakeFile>();
  file->bytes = std::move(bytes);
  file->index = next_index_++;
  files[path] = file;
}

// Changes the shared object itself, so open handles see the new bytes and the index stays the
// same. A path that is absent makes at() throw.
void FakePlatform::save(const std::string& path, std::string bytes) {
  FakeFile& file = *files.at(path);
  file.bytes = std::move(bytes);
  ++file.changes;
}

FileState FakePlatform::state_of(const std::string& path) const { return state_of_file(*files.at(path)); }

std::string FakePlatform::bytes_of(const std::string& path) const {
  const auto it = files.find(path);
  return it == files.end() ? "<none>" : it->second->bytes;
}

std::vector<std::string> FakePlatform::call_names() const {
  std::vector<std::string> names;
  for (const FakeCall& call : calls) names.push_back(call.name);
  return names;
}

// A new interface call needs its name here before it can be recorded, or record aborts.
const std::vector<std::string>& FakePlatform::call_kinds() {
  static const std::vector<std::string> kinds = {
      "start_up", "raw_command_line", "open_for_reading", "open_for_rewriting", "size",
      "file_state", "read", "write", "write_at", "set_position", "reserve", "set_end",
      "hold_interrupts", "release_interrupts", "close", "allocate_buffer", "notice", "exit"};
  return kinds;
}

bool FakePlatform::record(const std::string& name, const std::string& path, std::size_t size) {
  if (std::find(call_kinds().begin(), call_kinds().end(), name) == call_kinds().end()) {
    std::fprintf(stderr, "FakePlatform records \"%s\", which FakePlatform::call_kinds() does not list\n",
                 name.c_str());
    std::abort();
  }
  calls.push_back(FakeCall{name, path, size});
  const std::size_t number = calls.size() - 1;
  // The callback runs before the failure checks and before the caller acts, so it can change a
  // file or add a fault that affects this very call.
  if (after_call) after_call(number, calls.back());
  // Counts calls per name from 0: with "read" set to fail at occurrence 1, the first read sees 0
  // and passes, the second sees 1 and fails.
  const std::size_t occurrence = seen_[name]++;
  for (const auto& [failing, at] : failing_names_)
    if (failing == name && at == occurrence) return true;
  return std::find(failing_numbers_.begin(), failing_numbers_.end(), number) != failing_numbers_.end();
}

// Compares against the newest recorded call, so it must run after record. The limit can only lower
// the count: with a limit of 6, a request for 4 still moves 4.
std::size_t FakePlatform::allowed(std::size_t size) const {
  return calls.size() - 1 == short_ ? std::min(size, short_bytes_) : size;
}

FakePlatform::Handle* FakePlatform::find(FileHandle file) {
  const auto it = handles_.find(file);
  return it == handles_.end() ? nullptr : &it->second;
}

void FakePlatform::start_up() { record("start_up", "", 0); }

std::string FakePlatform::raw_command_line() {
  record("raw_command_line", "", 0);
  return command_line;
}

std::optional<FileHandle> FakePlatform::open_for_reading(const std::string& path) {
  if (record("open_for_reading", path, 0)) return std::nullopt;
  const auto it = files.find(path);
  if (it == files.end() || it->second->directory || !it->second->readable || it->second->dangling_link)
    return std::nullopt;
  // Handle numbers only rise and are not reused, so a closed handle's number is not found again.
  handles_[next_handle_] = Handle{path, it->second, 0, false};
  return next_handle_++;
}

// Existing bytes are kept, not truncated, and the position starts at 0. *created is cleared first,
// so it is false on every failed open.
std::optional<FileHandle> FakePlatform::open_for_rewriting(const std::string& path, bool* created) {
  if (created) *created = false;
  if (record("open_for_rewriting", path, 0)) return std::nullopt;
  auto it = files.find(path);
  if (it != files.end() && (it->second->directory || !it->second->writable || it->second->dangling_link))
    return std::nullopt;
  if (it == files.end()) {
    it = files.emplace(path, std::make_shared<FakeFile>()).first;
    it->second->index = next_index_++;
    if (created) *created = true;
  }
  handles_[next_handle_] = Handle{path, it->second, 0, true};
  return next_handle_++;
}

std::optional<std::uint64_t> FakePlatform::size(FileHandle file) {
  Handle* handle = find(file);
  // record stands first in the condition so that a call on an unknown handle is still logged, with
  // an empty path.
  if (record("size", handle ? handle->path : "", 0) || !handle) return std::nullopt;
  return handle->file->bytes.size();
}

std::optional<FileState> FakePlatform::file_state(FileHandle file) {
  Handle* handle = find(file);
  if (record("file_state", handle ? handle->path : "", 0) || !handle) return std::nullopt;
  return state_of_file(*handle->file);
}

std::int64_t FakePlatform::read(FileHandle file, char* buffer, std::size_t size) {
  Handle* handle = find(file);
  if (record("read", handle ? handle->path : "", size) || !handle) return -1;
  const std::string& bytes = handle->file->bytes;
  // Also keeps the subtraction below from wrapping when the position lies past the end.
  if (handle->position >= bytes.size()) return 0;
  const std::size_t n = allowed(std::min<std::size_t>(size, bytes.size() - handle->position));
  std::memcpy(buffer, bytes.data() + handle->position, n);
  handle->position += n;
  return static_cast<std::int64_t>(n);
}

std::int64_t FakePlatform::write(FileHandle file, const char* bytes, std::size_t size) {
  Handle* handle = find(file);
  if (record("write", handle ? handle->path : "", size) || !handle || !handle->writable) return -1;
  const std::size_t n = allowed(size);
  std::string& data = handle->file->bytes;
  // Fills any gap with zeros, and replace would throw if the position were past the end. Writing 2
  // bytes at position 5 of a 3-byte file first grows it to 7.
  if (data.size() < handle->position + n) data.resize(handle->position + n, '\0');
  data.replace(handle->position, n, bytes, n);
  ++handle->file->changes;
  handle->position += n;
  return static_cast<std::int64_t>(n);
}

// Leaves the handle's position where it was, unlike write.
std::int64_t FakePlatform::write_at(FileHandle file, const char* bytes, std::size_t size,
                                    std::uint64_t offset) {
  Handle* handle = find(file);
  if (record("write_at", handle ? handle->path : "", size) || !handle || !handle->writable) return -1;
  const std::size_t n = allowed(size);
  std::string& data = handle->file->bytes;
  if (data.size() < offset + n) data.resize(offset + n, '\0');
  data.replace(offset, n, bytes, n);
  ++handle->file->changes;
  return static_cast<std::int64_t>(n);
}

bool FakePlatform::set_position(FileHandle file, std::int64_t offset, Origin origin) {
  Handle* handle = find(file);
  if (record("set_position", handle ? handle->path : "", 0) || !handle) return false;
  const std::int64_t base = origin == Origin::kStart ? 0 : static_cast<std::int64_t>(handle->position);
  // A target before the start is refused and the position stays: from 4, an offset of -6 gives -2.
  // Past the end is allowed.
  if (base + offset < 0) return false;
  handle->position = static_cast<std::uint64_t>(base + offset);
  return true;
}

bool FakePlatform::reserve(FileHandle file, std::uint64_t size) {
  Handle* handle = find(file);
  if (record("reserve", handle ? handle->path : "", size) || !handle || !handle->writable) return false;
  std::string& data = handle->file->bytes;
  // Only grows the file; when it is already large enough, neither its bytes nor its change count
  // move.
  if (data.size() < size) {
    data.resize(size, '\0');
    ++handle->file->changes;
  }
  return true;
}

bool FakePlatform::set_end(FileHandle file, std::uint64_t size) {
  Handle* handle = find(file);
  if (record("set_end", handle ? handle->path : "", size) || !handle || !handle->writable) return false;
  // Cuts or extends with zeros, and counts as a change even at the same size. Handle positions are
  // not adjusted.
  handle->file->bytes.resize(size, '\0');
  ++handle->file->changes;
  return true;
}

bool FakePlatform::hold_interrupts() { return !record("hold_interrupts", "", 0); }

void FakePlatform::release_interrupts() { record("release_interrupts", "", 0); }

bool FakePlatform::close(FileHandle file) {
  Handle* handle = find(file);
  const bool fails = record("close", handle ? handle->path : "", 0);
  if (!handle) return false;
  // The handle goes even when the close is set to fail, so a failed close does not count as an
  // open handle.
  handles_.erase(file);
  return !fails;
}

std::unique_ptr<char[]> FakePlatform::allocate_buffer(std::size_t size) {
  if (record("allocate_buffer", "", size)) return nullptr;
  return Platform::allocate_buffer(size);
}

void FakePlatform::notice(std::string_view title, std::string_view text) {
  record("notice", "", 0);
  notices.push_back(FakeNotice{std::string(title), std::string(text)});
}

// Returns to the caller instead of ending the process, so code after an exit call still runs in a
// test.
void FakePlatform::exit(int status) {
  record("exit", "", 0);
  exits.push_back(status);
}

}  // namespace prefacer
