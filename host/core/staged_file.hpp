// A call's byte argument written into an unnamed file as its parts arrive, so
// that write_file's replacement is written while the rest of its bytes still
// cross from the page. The file has no name: closing it (a refused call, a
// missing part, an abandoned upload, the program's end) leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace folvane {

// Writes `bytes` at `offset` and starts each block's way to disk as soon as it
// is written, so that the disk works while the rest is copied and the fsync
// that follows waits for the last block or so rather than for the whole file.
// An error text, or nullopt when every byte was written.
std::optional<std::string> write_sent_to_disk(int fd, std::uint64_t offset,
                                              std::span<const std::uint8_t> bytes);

class StagedFile {
public:
  // `fd` is an unnamed file, open for reading and writing, made in `folder`.
  StagedFile(int fd, std::string folder, dev_t folder_device, ino_t folder_inode)
      : fd_(fd), folder_(std::move(folder)), folder_device_(folder_device),
        folder_inode_(folder_inode) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Appends `bytes`; an error text when they could not be written.
  std::optional<std::string> append(std::span<const std::uint8_t> bytes);

  // Appends what the file holds to `bytes`; an error text when it cannot be read.
  std::optional<std::string> read_back(std::vector<std::uint8_t>& bytes) const;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  // Whether the file was made in `folder`, the same folder by name and by
  // identity, so that it can be named there.
  bool made_in(const std::string& folder) const;

private:
  int fd_;
  std::string folder_;
  dev_t folder_device_;
  ino_t folder_inode_;
  std::uint64_t size_ = 0;
};

} // namespace folvane
