// The one owner of an open file descriptor: whatever holds an fd holds one of
// these, and nothing else closes it.
#pragma once

namespace folvane {

class FileDescriptor {
public:
  // Takes `fd` over; a negative one stands for none (a failed open).
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // 0 or the error number: some file systems report a failed write only here.
  [[nodiscard]] int close();

private:
  int fd_;
};

} // namespace folvane
