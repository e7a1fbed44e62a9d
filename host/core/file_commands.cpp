#include "core/file_commands.hpp"

#include "core/byte_buffer.hpp"
#include "core/command_args.hpp"
#include "core/fatal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace folvane {
namespace {

constexpr std::string_view nul_in_path_text = "file name contained an unexpected NUL byte";
constexpr std::string_view out_of_memory_text = "out of memory";
constexpr int max_link_hops = 40; // the kernel's own limit before ELOOP

class FileDescriptor {
public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  int release() { return std::exchange(fd_, -1); }

  // 0 or the error number: some file systems report a failed write only here.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

private:
  int fd_;
};

// A new file under a temporary name, removed again unless kept.
class TempFile {
public:
  TempFile(FileDescriptor file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept
      : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }

  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }
  int close() { return file_.close(); }
  // Once renamed into place the name belongs to the target.
  void keep() { path_.clear(); }

private:
  FileDescriptor file_;
  std::string path_;
};

ipc::Result os_error(int error_number) {
  return ipc::error_text(os_error_text(error_number));
}

ipc::Result null_result() {
  return ipc::JsonResult{"null"};
}

bool contains_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) {
      return fd;
    }
  }
}

ipc::Result read_opened_bytes(const ipc::OpenedFile& file) {
  std::vector<std::uint8_t> bytes;
  if (file.size_hint() > 0) {
    try {
      // One byte more, so that the read which finds the end needs no growth.
      const std::size_t room = static_cast<std::size_t>(file.size_hint()) + 1;
      reserve_large(bytes, room);
      bytes.resize(room);
    } catch (const std::length_error&) {
      return ipc::error_text(out_of_memory_text);
    }
  }
  // The size was a hint: the file may have changed since, and /proc files say 0.
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      bytes.resize(std::max<std::size_t>(bytes.size() * 2, used + 8192));
    }
    const ssize_t count = ::read(file.fd(), bytes.data() + used, bytes.size() - used);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_error(errno);
    }
    if (count == 0) {
      break;
    }
    used += static_cast<std::size_t>(count);
  }
  bytes.resize(used);
  return ipc::BytesResult{std::move(bytes)};
}

// read_file's first half: the file opened and a folder refused, so that a
// transport can let the page's engine read a regular file by name instead of
// copying it. Everything else (empty files, /proc files that say 0, pipes) is
// read here.
ipc::Result open_for_reading(const std::string& path) {
  if (contains_nul(path)) {
    return ipc::error_text(nul_in_path_text);
  }
  FileDescriptor file(open_retrying(path, O_RDONLY | O_CLOEXEC));
  if (!file) {
    return os_error(errno);
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) {
    return os_error(errno);
  }
  // A folder opens fine; reading it would fail with this same error.
  if (S_ISDIR(info.st_mode)) {
    return os_error(EISDIR);
  }
  const auto size_hint = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  ipc::OpenedFile opened(file.release(), size_hint);
  if (!S_ISREG(info.st_mode) || size_hint == 0) {
    return read_opened_bytes(opened);
  }
  return ipc::FileResult{std::move(opened)};
}

// An error text, or nullopt when every byte was written.
std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), SSIZE_MAX);
    const ssize_t count = ::write(fd, bytes.data(), chunk);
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
  }
  return std::nullopt;
}

ipc::Result write_and_close(FileDescriptor file, std::span<const std::uint8_t> bytes) {
  if (auto error = write_all(file.get(), bytes)) {
    return ipc::error_text(*error);
  }
  if (const int error = file.close()) {
    return os_error(error);
  }
  return null_result();
}

// The old way, for targets that cannot be replaced by a rename.
ipc::Result overwrite_in_place(FileDescriptor file, std::span<const std::uint8_t> bytes) {
  if (ftruncate(file.get(), 0) != 0) {
    return os_error(errno);
  }
  return write_and_close(std::move(file), bytes);
}

std::variant<std::string, int> read_link(const std::string& path, std::size_t size_hint) {
  std::string target(std::max<std::size_t>(size_hint + 1, 256), '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      return errno;
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The path with its final symbolic links followed, so that a link is written
// through and stays a link. A path that is not there (yet) is returned as it is.
std::variant<std::string, int> follow_links(std::string path) {
  for (int hops = 0; hops <= max_link_hops; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return path;
    }
    auto target = read_link(path, static_cast<std::size_t>(info.st_size));
    if (const int* error = std::get_if<int>(&target)) {
      return *error;
    }
    std::string& next = std::get<std::string>(target);
    const auto slash = path.rfind('/');
    if (!next.starts_with('/') && slash != std::string::npos) {
      next.insert(0, path, 0, slash + 1);
    }
    path = std::move(next);
  }
  return ELOOP;
}

// "dir/" and "name" of "dir/name"; the folder is empty for a bare name.
std::pair<std::string, std::string> split_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {"", path};
  }
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::variant<TempFile, int> create_temp_beside(const std::string& folder, const std::string& name) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Short enough that the temporary name stays within NAME_MAX.
  const std::string stem = folder + "." + name.substr(0, 200) + ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    const auto end = std::to_chars(suffix, suffix + 16, random(), 16).ptr;
    std::string path = stem + std::string(suffix, end);
    // 0666 lets the kernel apply the umask as for any new file.
    const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return TempFile(FileDescriptor(fd), std::move(path));
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  return EEXIST;
}

// The replacement takes over the old file's owner where we may give it away,
// and its permission bits; ownership goes first as chown clears set-id bits.
bool copy_owner_and_mode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Not ours to give away: the new file stays ours.
  }
  return fchmod(fd, old.st_mode & 07777) == 0;
}

void sync_folder(const std::string& folder) {
  FileDescriptor dir(
      open_retrying(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) {
    fsync(dir.get());
  }
}

bool cannot_change_folder(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EBUSY;
}

// Writes into a new file beside the target, forces it to disk and renames it
// over the target, so that a failure midway (disk full) never leaves the
// user's file truncated.
ipc::Result write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (contains_nul(path)) {
    return ipc::error_text(nul_in_path_text);
  }
  auto followed = follow_links(path);
  if (const int* error = std::get_if<int>(&followed)) {
    return os_error(*error);
  }
  const std::string& target = std::get<std::string>(followed);
  const auto [folder, name] = split_folder(target);
  if (name.empty()) {
    // "dir/": nothing to rename; opening gives the system's own error.
    FileDescriptor file(open_retrying(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return file ? write_and_close(std::move(file), bytes) : os_error(errno);
  }

  // Opening the existing file for writing, without truncating it, gives the
  // same refusal (read-only file, folder) as a plain write would.
  FileDescriptor existing(open_retrying(target, O_WRONLY | O_CLOEXEC));
  if (!existing && errno != ENOENT) {
    return os_error(errno);
  }
  struct stat old {};
  if (existing && fstat(existing.get(), &old) != 0) {
    return os_error(errno);
  }
  if (existing && !S_ISREG(old.st_mode)) {
    // A device or a pipe is written to, never replaced.
    return write_and_close(std::move(existing), bytes);
  }

  auto created = create_temp_beside(folder, name);
  if (const int* error = std::get_if<int>(&created)) {
    if (existing && cannot_change_folder(*error)) {
      return overwrite_in_place(std::move(existing), bytes);
    }
    return os_error(*error);
  }
  TempFile& temp = std::get<TempFile>(created);
  if (existing && !copy_owner_and_mode(temp.fd(), old)) {
    return os_error(errno);
  }
  if (auto error = write_all(temp.fd(), bytes)) {
    return ipc::error_text(*error);
  }
  if (fsync(temp.fd()) != 0) {
    return os_error(errno);
  }
  if (const int error = temp.close()) {
    return os_error(error);
  }
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    const int error = errno;
    // A sticky folder or a mount point: the name cannot be replaced, the file can.
    if (existing && cannot_change_folder(error)) {
      return overwrite_in_place(std::move(existing), bytes);
    }
    return os_error(error);
  }
  temp.keep();
  sync_folder(folder);
  return null_result();
}

ipc::Result read_file_command(const ipc::Payload& payload) {
  auto path = args::take_string("read_file", payload, "path");
  if (!path) {
    return ipc::error_text(path.error());
  }
  return open_for_reading(*path);
}

ipc::Result write_file_command(const ipc::Payload& payload) {
  auto path = args::take_string("write_file", payload, "path");
  if (!path) {
    return ipc::error_text(path.error());
  }
  auto contents = args::take_bytes("write_file", payload, "contents");
  if (!contents) {
    return ipc::error_text(contents.error());
  }
  return write_whole_file(*path, *contents);
}

} // namespace

ipc::Result read_opened_file(ipc::OpenedFile file) {
  try {
    return read_opened_bytes(file);
  } catch (const std::bad_alloc&) {
    return ipc::error_text(out_of_memory_text);
  }
}

std::optional<ipc::Result> handle_file_command(std::string_view command,
                                               const ipc::Payload& payload) {
  try {
    if (command == "read_file") {
      return read_file_command(payload);
    }
    if (command == "write_file") {
      return write_file_command(payload);
    }
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return ipc::error_text(out_of_memory_text);
  }
}

} // namespace folvane
