#include "core/base/file_descriptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace folvane {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // As in the destructor: a caller that cares closes first.
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  // Nobody is left to tell of a failure here; code that writes calls close()
  // itself and answers with its error.
  (void)close();
}

int FileDescriptor::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) {
    return 0;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

} // namespace folvane
