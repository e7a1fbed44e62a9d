/*
 * Writes bytes at explicit offsets and keeps an unnamed file that grows by appends. append goes
 * through write_sent_to_disk, which starts the disk write block by block, and read_back copies the
 * contents into memory again. Both rely on size_, which is where the next append begins and where
 * reading stops.
 */
#include "core/staged_file.hpp"

#include "core/fatal.hpp"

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

// pwrite may take fewer bytes than asked, so the span and the offset advance together until
// nothing is left. A count of zero ends in an error, as retrying could loop forever.
std::optional<std::string> write_all_at(int fd, std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), SSIZE_MAX);
    const ssize_t count = ::pwrite(fd, bytes.data(), chunk, off_t(offset));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_error_text(errno);
    }
    if (count == 0) {
      return "failed to write whole buffer";
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
    offset += static_cast<std::uint64_t>(count);
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> write_sent_to_disk(int fd, std::uint64_t offset,
                                              std::span<const std::uint8_t> bytes) {
  // 10 MiB goes out as blocks of 4, 4 and 2 MiB.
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

StagedFile::~StagedFile() {
  ::close(fd_);
}

std::optional<std::string> StagedFile::append(std::span<const std::uint8_t> bytes) {
  if (auto error = write_sent_to_disk(fd_, size_, bytes)) {
    return error;
  }
  // Moved on only after a full write, so a failed append leaves size_ alone and the next one
  // overwrites its partial bytes.
  size_ += bytes.size();
  return std::nullopt;
}

std::optional<std::string> StagedFile::read_back(std::vector<std::uint8_t>& bytes) const {
  const std::size_t start = bytes.size();
  bytes.resize(start + static_cast<std::size_t>(size_));
  for (std::uint64_t at = 0; at < size_;) {
    const ssize_t count = ::pread(fd_, bytes.data() + start + at,
                                  std::min<std::uint64_t>(size_ - at, SSIZE_MAX), off_t(at));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file ended before size_. Either way the vector is cut back to what the caller
    // passed in.
    if (count <= 0) {
      bytes.resize(start);
      return count < 0 ? os_error_text(errno) : "failed to fill whole buffer";
    }
    at += static_cast<std::uint64_t>(count);
  }
  return std::nullopt;
}

// The name alone is not enough: if the folder was renamed and another made at its path, the inode
// differs. An empty name stands for the current directory.
bool StagedFile::made_in(const std::string& folder) const {
  struct stat info {};
  return folder == folder_ && stat(folder.empty() ? "." : folder.c_str(), &info) == 0 &&
         info.st_dev == folder_device_ && info.st_ino == folder_inode_;
}

} // namespace folvane
