#include "core/files/file_commands.hpp"

#include "core/base/fatal.hpp"
#include "core/base/file_descriptor.hpp"
#include "core/command_names.hpp"
#include "core/files/carried_attributes.hpp"
#include "core/files/staged_file.hpp"
#include "core/files/write_all.hpp"
#include "core/gate/command_args.hpp"
#include "core/pdf/pdf_commands.hpp"
#include "core/shell/whole_file_read.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
constexpr std::string_view not_readable_kind_text =
    "not a regular file: a pipe, socket or device cannot be opened";
constexpr std::string_view not_writable_kind_text =
    "not a regular file: a pipe or socket cannot be saved to";
constexpr int max_link_hops = 40; // the kernel's own limit before ELOOP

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

// A pipe or socket holds no document and can keep a writer waiting for ever.
bool is_pipe_or_socket(mode_t mode) {
  return S_ISFIFO(mode) || S_ISSOCK(mode);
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

// Only a regular file within the limit is read. A folder keeps the system's
// own error, which reading it would give.
std::optional<ipc::Result> refuse_for_reading(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) {
    return os_error(EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    return ipc::error_text(not_readable_kind_text);
  }
  if (static_cast<std::uint64_t>(info.st_size) > max_file_size) {
    return too_large(static_cast<std::uint64_t>(info.st_size));
  }
  return std::nullopt;
}

// read_file's first half: the file opened and anything but a regular file
// refused, so that a transport can let the page's engine read a regular file
// by name instead of copying it. Files that say size 0 (empty files, /proc
// files) are read here.
ipc::Result open_for_reading(const std::string& path) {
  if (contains_nul(path)) {
    return ipc::error_text(nul_in_path_text);
  }
  // Looked at before opening: opening a pipe waits for a writer, and opening
  // a device can act on it.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return os_error(errno);
  }
  if (auto refused = refuse_for_reading(info)) {
    return std::move(*refused);
  }
  // Never waiting, should the name have become a pipe since; a /proc file
  // with nothing to say yet fails instead of waiting.
  FileDescriptor file(open_retrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    return os_error(errno);
  }
  if (fstat(file.get(), &info) != 0) {
    return os_error(errno);
  }
  if (auto refused = refuse_for_reading(info)) {
    return std::move(*refused);
  }
  const auto size_hint = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  ipc::OpenedFile opened(std::move(file), size_hint);
  if (size_hint == 0) {
    return read_opened_file(std::move(opened));
  }
  return ipc::FileResult{std::move(opened)};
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

// Zeros from `from` up to `size`, for a file system that reserves no room:
// 0 or the error number.
int append_zeros(int fd, off_t from, std::uint64_t size) {
  static constexpr std::uint8_t zeros[std::size_t{1} << 16] = {};
  for (auto at = static_cast<std::uint64_t>(from); at < size;) {
    const ssize_t count =
        ::pwrite(fd, zeros, std::min<std::uint64_t>(sizeof zeros, size - at), off_t(at));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return count < 0 ? errno : ENOSPC;
    }
    at += static_cast<std::uint64_t>(count);
  }
  return 0;
}

// Makes the file at least `size` bytes long with every block of it reserved,
// before any of its bytes changes. On failure the error number, with the file
// back at its old length and its bytes as they were.
int reserve_room(int fd, std::uint64_t size) {
  struct stat now {};
  if (fstat(fd, &now) != 0) {
    return errno;
  }
  if (size == 0) {
    return 0;
  }
  int error = 0;
  do {
    error = fallocate(fd, 0, 0, off_t(size)) == 0 ? 0 : errno;
  } while (error == EINTR);
  if (error == EOPNOTSUPP) {
    error = append_zeros(fd, now.st_size, size);
  }
  if (error == ESPIPE) {
    return 0; // a file without positions (/proc, /sys) stores no bytes to make room for
  }
  if (error != 0 && ftruncate(fd, now.st_size) != 0) {
    // The error answers the call; the file is at worst left longer.
  }
  return error;
}

// A block device takes no more than its size; more would fill it and fail midway.
int check_device_room(int fd, std::uint64_t size) {
  std::uint64_t device_size = 0;
  if (ioctl(fd, BLKGETSIZE64, &device_size) != 0) {
    return errno;
  }
  return size > device_size ? ENOSPC : 0;
}

// For targets that must keep their identity (several names, a device, a
// /proc file) or whose folder forbids replacing them. The room for the new
// bytes is made sure of first, so that a full disk leaves the old bytes as
// they were; only a regular file has a length to reserve and cut.
ipc::Result overwrite_in_place(FileDescriptor file, const struct stat& old,
                               std::span<const std::uint8_t> bytes) {
  if (S_ISBLK(old.st_mode)) {
    if (const int error = check_device_room(file.get(), bytes.size())) {
      return os_error(error);
    }
  }
  if (!S_ISREG(old.st_mode)) {
    return write_and_close(std::move(file), bytes);
  }
  if (const int error = reserve_room(file.get(), bytes.size())) {
    return os_error(error);
  }
  if (auto error = write_all(file.get(), bytes)) {
    return ipc::error_text(*error);
  }
  if (ftruncate(file.get(), off_t(bytes.size())) != 0) {
    return os_error(errno);
  }
  if (const int error = file.close()) {
    return os_error(error);
  }
  return null_result();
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

// A name beside the target for a file that is not in place yet.
std::string temp_name_beside(const std::string& folder, const std::string& name) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  const auto end = std::to_chars(suffix, suffix + 16, random(), 16).ptr;
  // Short enough that the temporary name stays within NAME_MAX.
  return folder + "." + name.substr(0, 200) + ".tmp-" + std::string(suffix, end);
}

std::variant<TempFile, int> create_temp_beside(const std::string& folder, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = temp_name_beside(folder, name);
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

void sync_folder(const std::string& folder) {
  FileDescriptor dir(
      open_retrying(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) {
    fsync(dir.get());
  }
}

// The folder lets the file be written but not a new name be made in it: a
// locked or sticky folder, a mount point, or one of /proc's.
bool cannot_change_folder(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EBUSY ||
         error_number == ENOENT;
}

// The target as found before writing: open for writing (not truncated) when
// it exists.
struct Target {
  std::string path;
  std::string folder;
  std::string name;
  FileDescriptor existing;
  struct stat old {};
};

// Fills the replacement (unless `prefilled`) and forces it to disk: nullopt
// once it is ready to take the target's place. A replacement that cannot take
// on what the old file carries besides its bytes (owner, mode, ACLs, security
// label, other extended attributes) would lose them: the old file is then
// written in place, and that is the answer.
std::optional<ipc::Result> prepare_replacement(int fd, Target& target,
                                               std::span<const std::uint8_t> bytes,
                                               bool prefilled = false) {
  if (target.existing && !carry_attributes(target.existing.get(), target.old, fd)) {
    return overwrite_in_place(std::move(target.existing), target.old, bytes);
  }
  if (!prefilled) {
    if (auto error = write_sent_to_disk(fd, 0, bytes)) {
      return ipc::error_text(*error);
    }
  }
  if (fsync(fd) != 0) {
    return os_error(errno);
  }
  return std::nullopt;
}

// Gives the unnamed file `fd` the name `path`: 0 or the error number.
int link_unnamed(int fd, const std::string& path) {
  // Needs a capability most users lack; the /proc road needs none.
  if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Errors that only say this file system (or a system without /proc) offers
// no unnamed files, or no way to name one.
bool no_unnamed_files(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}
bool cannot_name_unnamed(int error_number) {
  return error_number == ENOENT || error_number == EPERM || error_number == EOPNOTSUPP;
}

// Moves the complete replacement at `temp_path` over the target.
ipc::Result rename_over(Target& target, const std::string& temp_path,
                        std::span<const std::uint8_t> bytes) {
  if (::rename(temp_path.c_str(), target.path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_path.c_str());
    // A sticky folder or a mount point: the name cannot be replaced, the file can.
    if (target.existing && cannot_change_folder(error)) {
      return overwrite_in_place(std::move(target.existing), target.old, bytes);
    }
    return os_error(error);
  }
  sync_folder(target.folder);
  return null_result();
}

// The replacement is written into an unnamed file, which only gets a name
// once it is complete: a crash midway leaves nothing in the folder. A new
// file is named at once; an existing one is replaced through a temporary
// name, which lives only between the link and the rename. Nullopt when the
// file system offers no unnamed files. A replacement `staged` in the target's
// folder while the bytes arrived is used as it is.
std::optional<ipc::Result> replace_through_unnamed(Target& target,
                                                   std::span<const std::uint8_t> bytes,
                                                   const StagedFile* staged) {
  const bool prefilled = staged != nullptr && staged->made_in(target.folder);
  FileDescriptor temp(prefilled ? fcntl(staged->fd(), F_DUPFD_CLOEXEC, 0)
                                : open_retrying(target.folder.empty() ? "." : target.folder,
                                                O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!temp) {
    const int error = errno;
    if (no_unnamed_files(error)) {
      return std::nullopt;
    }
    if (target.existing && cannot_change_folder(error)) {
      return overwrite_in_place(std::move(target.existing), target.old, bytes);
    }
    return os_error(error);
  }
  if (auto answered = prepare_replacement(temp.get(), target, bytes, prefilled)) {
    return answered;
  }
  if (!target.existing) {
    const int error = link_unnamed(temp.get(), target.path);
    if (error == 0) {
      if (const int closing = temp.close()) {
        return os_error(closing);
      }
      sync_folder(target.folder);
      return null_result();
    }
    if (cannot_name_unnamed(error)) {
      return std::nullopt;
    }
    if (error != EEXIST) {
      return os_error(error);
    }
    // Made by someone else meanwhile: replaced like any existing file.
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp_path = temp_name_beside(target.folder, target.name);
    const int error = link_unnamed(temp.get(), temp_path);
    if (error == EEXIST) {
      continue;
    }
    if (error != 0) {
      return cannot_name_unnamed(error) ? std::nullopt : std::optional(os_error(error));
    }
    if (const int closing = temp.close()) {
      ::unlink(temp_path.c_str());
      return os_error(closing);
    }
    return rename_over(target, temp_path, bytes);
  }
  return os_error(EEXIST);
}

// Where unnamed files are not offered: a named temporary file beside the
// target, removed on every failure (not after a crash).
ipc::Result replace_through_named(Target& target, std::span<const std::uint8_t> bytes) {
  auto created = create_temp_beside(target.folder, target.name);
  if (const int* error = std::get_if<int>(&created)) {
    if (target.existing && cannot_change_folder(*error)) {
      return overwrite_in_place(std::move(target.existing), target.old, bytes);
    }
    return os_error(*error);
  }
  TempFile& temp = std::get<TempFile>(created);
  if (auto answered = prepare_replacement(temp.fd(), target, bytes)) {
    return std::move(*answered);
  }
  if (const int error = temp.close()) {
    return os_error(error);
  }
  const std::string temp_path = temp.path();
  temp.keep(); // from here on rename_over answers for the name
  return rename_over(target, temp_path, bytes);
}

// A regular file with one name is replaced as a whole, so that a failure
// midway (disk full) never leaves the user's file truncated. Anything else
// that exists is written in place: another name of the file must see the new
// bytes, and a device or /proc file cannot be replaced. Pipes and sockets are
// refused: they hold no document and can keep the window waiting.
ipc::Result write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                             TempFileKind temp_kind, const StagedFile* staged = nullptr) {
  if (contains_nul(path)) {
    return ipc::error_text(nul_in_path_text);
  }
  auto followed = follow_links(path);
  if (const int* error = std::get_if<int>(&followed)) {
    return os_error(*error);
  }
  Target target;
  target.path = std::move(std::get<std::string>(followed));
  std::tie(target.folder, target.name) = split_folder(target.path);
  if (stat(target.path.c_str(), &target.old) == 0 && is_pipe_or_socket(target.old.st_mode)) {
    return ipc::error_text(not_writable_kind_text);
  }
  if (target.name.empty()) {
    // "dir/": nothing to replace; opening gives the system's own error.
    FileDescriptor file(open_retrying(target.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return file ? write_and_close(std::move(file), bytes) : os_error(errno);
  }
  // Opening the existing file for writing, without truncating it, gives the
  // same refusal (read-only file, folder) as a plain write would. Never
  // waiting, should the name have become a pipe since.
  target.existing =
      FileDescriptor(open_retrying(target.path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!target.existing && errno != ENOENT) {
    return os_error(errno);
  }
  if (target.existing) {
    if (fstat(target.existing.get(), &target.old) != 0) {
      return os_error(errno);
    }
    if (is_pipe_or_socket(target.old.st_mode)) {
      return ipc::error_text(not_writable_kind_text);
    }
    if (!S_ISREG(target.old.st_mode) || target.old.st_nlink > 1) {
      return overwrite_in_place(std::move(target.existing), target.old, bytes);
    }
  }
  if (temp_kind == TempFileKind::unnamed) {
    if (auto done = replace_through_unnamed(target, bytes, staged)) {
      return std::move(*done);
    }
  }
  return replace_through_named(target, bytes);
}

// A file's bytes mapped for reading, unmapped with this.
class MappedFile {
public:
  MappedFile(int fd, std::uint64_t size) : size_(static_cast<std::size_t>(size)) {
    if (size_ > 0) {
      data_ = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    }
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != MAP_FAILED && data_ != nullptr) {
      munmap(data_, size_);
    }
  }

  explicit operator bool() const { return data_ != MAP_FAILED; }
  std::span<const std::uint8_t> bytes() const {
    return data_ == nullptr ? std::span<const std::uint8_t>()
                            : std::span(static_cast<const std::uint8_t*>(data_), size_);
  }

private:
  std::size_t size_;
  void* data_ = nullptr;
};

ipc::Result read_file_command(const ipc::Payload& payload) {
  auto path = args::take_string(commands::read_file.name, payload, "path");
  if (!path) {
    return ipc::error_text(path.error());
  }
  return open_for_reading(*path);
}

} // namespace

ipc::Result write_bytes(const std::string& path, std::span<const std::uint8_t> bytes,
                        TempFileKind temp_kind) {
  return write_whole_file(path, bytes, temp_kind);
}

namespace {

ipc::Result write_file_command(const ipc::Payload& payload) {
  auto path = args::take_string(commands::write_file.name, payload, "path");
  if (!path) {
    return ipc::error_text(path.error());
  }
  auto contents = args::take_bytes(commands::write_file.name, payload, "contents");
  if (!contents) {
    return ipc::error_text(contents.error());
  }
  // The sink stage_write opened for this upload; any other sink is not ours.
  const auto* staged = dynamic_cast<const StagedFile*>(payload.staged.get());
  if (contents->sent() && staged != nullptr) {
    // Where the staged file cannot simply be named (written in place, another
    // folder by now), its bytes are read from it.
    MappedFile staged_bytes(staged->fd(), staged->size());
    if (!staged_bytes) {
      return os_error(errno);
    }
    return write_whole_file(*path, staged_bytes.bytes(), TempFileKind::unnamed, staged);
  }
  return write_whole_file(*path, contents->bytes(), TempFileKind::unnamed);
}

} // namespace

std::unique_ptr<shell::ByteSink> stage_write(std::string_view arguments) {
  ipc::Payload payload;
  payload.json = arguments;
  auto path = args::take_string(commands::write_file.name, payload, "path");
  if (!path || contains_nul(*path)) {
    return nullptr;
  }
  auto followed = follow_links(std::move(*path));
  const std::string* target = std::get_if<std::string>(&followed);
  if (target == nullptr) {
    return nullptr;
  }
  // Only where the call would replace the file through an unnamed one.
  const auto [folder, name] = split_folder(*target);
  struct stat info {};
  if (name.empty() ||
      (stat(target->c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_nlink > 1))) {
    return nullptr;
  }
  FileDescriptor dir(
      open_retrying(folder.empty() ? "." : folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir || fstat(dir.get(), &info) != 0) {
    return nullptr;
  }
  FileDescriptor file;
  do {
    file = FileDescriptor(openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  } while (!file && errno == EINTR);
  if (!file) {
    return nullptr;
  }
  return std::make_unique<StagedFile>(std::move(file), folder, info.st_dev, info.st_ino);
}

std::optional<ipc::Result> handle_file_command(std::string_view command,
                                               const ipc::Payload& payload) {
  try {
    if (command == commands::read_file.name) {
      return read_file_command(payload);
    }
    if (command == commands::write_file.name) {
      return write_file_command(payload);
    }
    return handle_pdf_command(command, payload);
  } catch (const std::bad_alloc&) {
    return ipc::error_text(out_of_memory_text);
  }
}

} // namespace folvane
