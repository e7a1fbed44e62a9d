#include "core/files/carried_attributes.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace folvane {
namespace {

// A file system without extended attributes has none to hand on.
bool no_attributes_here(int error_number) {
  return error_number == ENOTSUP || error_number == EOPNOTSUPP;
}

// The NUL-separated names of the file's extended attributes, nullopt on failure.
std::optional<std::string> attribute_names(int fd) {
  std::string names;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      return no_attributes_here(errno) ? std::optional<std::string>("") : std::nullopt;
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) { // else it grew meanwhile
      return std::nullopt;
    }
  }
}

// An attribute's value, nullopt when it cannot be read or is not there.
std::optional<std::string> attribute_value(int fd, const char* name) {
  std::string value;
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) {
      return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) {
      return std::nullopt;
    }
  }
}

// One attribute; one the new file already holds as it is (a security label
// given at creation) needs no permission to set.
bool carry_attribute(int from, int to, const char* name) {
  const auto value = attribute_value(from, name);
  if (!value) {
    return errno == ENODATA; // removed meanwhile
  }
  if (attribute_value(to, name) == value) {
    return true;
  }
  return fsetxattr(to, name, value->data(), value->size(), 0) == 0;
}

} // namespace

bool carry_attributes(int from, const struct stat& old, int to) {
  // Ownership first, as chown clears set-id bits; ACLs after the mode, which
  // they extend.
  if (fchown(to, old.st_uid, old.st_gid) != 0 || fchmod(to, old.st_mode & 07777) != 0) {
    return false;
  }
  const auto names = attribute_names(from);
  if (!names) {
    return false;
  }
  for (std::size_t at = 0; at < names->size();) {
    const std::string_view name(names->c_str() + at);
    if (!carry_attribute(from, to, name.data())) {
      return false;
    }
    at += name.size() + 1;
  }
  return true;
}

} // namespace folvane
