/*
 * Takes in a file's bytes on one thread while a second thread writes them out. Parts queue in
 * waiting_, and the writer takes them from the front, removing each only once it is wholly
 * written. So, after a failure, the first written_ bytes of the file followed by the queue are the
 * complete content, which is what take_back rebuilds. The mutex guards the queue, flags and count,
 * and changed_ wakes both the writer and whoever waits for it.
 */
#include "core/files/staged_file.hpp"

#include "core/base/fatal.hpp"
#include "core/files/write_all.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace folvane {
namespace {

// Bytes written in blocks of this size start going to disk while the next is written.
constexpr std::size_t writeback_block_size = std::size_t{4} << 20;

} // namespace

std::optional<std::string> write_sent_to_disk(int fd, std::uint64_t offset,
                                              std::span<const std::uint8_t> bytes) {
  // Ten MiB go out as blocks of 4, 4 and 2 MiB; empty input writes nothing and succeeds.
  for (std::size_t at = 0; at < bytes.size(); at += writeback_block_size) {
    const auto block = bytes.subspan(at, std::min(writeback_block_size, bytes.size() - at));
    if (auto error = write_all_at(fd, offset + at, block)) {
      return error;
    }
    // Only a hint: where it fails, the fsync does all of the work.
    sync_file_range(fd, off64_t(offset + at), off64_t(block.size()), SYNC_FILE_RANGE_WRITE);
  }
  return std::nullopt;
}

// The thread starts in the last initializer, and writer_ is declared last, so every member it uses
// already exists.
StagedFile::StagedFile(FileDescriptor file, std::string folder, dev_t folder_device,
                       ino_t folder_inode)
    : file_(std::move(file)), folder_(std::move(folder)), folder_device_(folder_device),
      folder_inode_(folder_inode), writer_([this] { write_parts(); }) {}

StagedFile::~StagedFile() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, so the writer cannot miss the wake-up between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void StagedFile::write_parts() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // After a failure the writer sleeps until destruction, leaving the failed part at the front
    // for take_back.
    changed_.wait(lock, [this] { return stopping_ || (!waiting_.empty() && !failure_); });
    if (stopping_) {
      return;
    }
    in_hand_ = true;
    // The reference stays valid while unlocked: push_back on a deque moves no elements, and only
    // this thread pops.
    const std::vector<std::uint8_t>& part = waiting_.front();
    const std::uint64_t offset = written_;
    lock.unlock();
    auto error = write_sent_to_disk(file_.get(), offset, part);
    lock.lock();
    in_hand_ = false;
    if (error) {
      failure_ = std::move(error);
    } else {
      written_ += part.size();
      waiting_.pop_front();
    }
    changed_.notify_all();
  }
}

void StagedFile::append(std::vector<std::uint8_t> part) {
  size_ += part.size();
  {
    const std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(part));
  }
  changed_.notify_all();
}

bool StagedFile::wait_written() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || (waiting_.empty() && !in_hand_); });
  return !failure_;
}

std::optional<std::string> StagedFile::take_back(std::vector<std::uint8_t>& bytes) {
  const std::lock_guard lock(mutex_);
  const std::size_t start = bytes.size();
  // With parts of 3 and 5 bytes where the second failed, written_ is 3: three bytes are read back
  // and five come from the queue, whatever the failed write left in the file.
  bytes.resize(start + static_cast<std::size_t>(written_));
  for (std::uint64_t at = 0; at < written_;) {
    const ssize_t count = ::pread(file_.get(), bytes.data() + start + at,
                                  std::min<std::uint64_t>(written_ - at, SSIZE_MAX), off_t(at));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      bytes.resize(start);
      return count < 0 ? os_error_text(errno) : "failed to fill whole buffer";
    }
    at += static_cast<std::uint64_t>(count);
  }
  for (const auto& part : waiting_) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return std::nullopt;
}

bool StagedFile::made_in(const std::string& folder) const {
  struct stat info {};
  // The device and inode comparison catches another folder that has since taken the same name.
  return folder == folder_ && stat(folder.empty() ? "." : folder.c_str(), &info) == 0 &&
         info.st_dev == folder_device_ && info.st_ino == folder_inode_;
}

} // namespace folvane
