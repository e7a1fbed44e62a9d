// A call's byte argument written into an unnamed file as its parts arrive, so
// that write_file's replacement is written while the rest of its bytes still
// cross from the page. The file has no name: closing it (a refused call, a
// missing part, an abandoned upload, the program's end) leaves nothing behind.
#pragma once

#include "core/base/file_descriptor.hpp"
#include "core/shell/byte_sink.hpp"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace folvane {

// Writes `bytes` at `offset` and starts each block's way to disk as soon as it
// is written, so that the disk works while the rest is copied and the fsync
// that follows waits for the last block or so rather than for the whole file.
// An error text, or nullopt when every byte was written.
[[nodiscard]] std::optional<std::string> write_sent_to_disk(int fd, std::uint64_t offset,
                                                            std::span<const std::uint8_t> bytes);

// The parts are written by a thread of the file's own, so that the loop that
// receives them is free for the next one meanwhile.
class StagedFile final : public shell::ByteSink {
public:
  // `fd` is an unnamed file, open for reading and writing, made in `folder`.
  StagedFile(FileDescriptor file, std::string folder, dev_t folder_device, ino_t folder_inode);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Drops the parts not written yet, and the file with them.
  ~StagedFile() override;

  // Queues `part` to be written after the parts before it.
  void append(std::vector<std::uint8_t> part) override;

  // Waits until every queued part is written: true then, false when writing
  // failed (disk full), after which nothing more is written.
  [[nodiscard]] bool wait_written() override;

  // After a failure: appends the bytes the file was to hold, those written
  // read back and the rest as queued; an error text when they cannot be read.
  [[nodiscard]] std::optional<std::string> take_back(std::vector<std::uint8_t>& bytes) override;

  int fd() const { return file_.get(); }
  // The bytes queued so far.
  std::uint64_t size() const override { return size_; }

  // Whether the file was made in `folder`, the same folder by name and by
  // identity, so that it can be named there.
  bool made_in(const std::string& folder) const;

private:
  void write_parts();

  FileDescriptor file_;
  std::string folder_;
  dev_t folder_device_;
  ino_t folder_inode_;
  std::uint64_t size_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> waiting_; // the part in hand stays at the front
  bool in_hand_ = false;
  bool stopping_ = false;
  std::optional<std::string> failure_;
  std::uint64_t written_ = 0; // by the writer, under the lock
  std::thread writer_;
};

} // namespace folvane
