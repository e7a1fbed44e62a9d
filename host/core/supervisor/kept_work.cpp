/*
 * Moves pieces of work between processes as memfds over a socket and keeps the latest ones. On the
 * sending end sealed_memfd packs the bytes and send_record passes the descriptor along. On the
 * receiving end take_waiting drains the channel and gives each whole record to take, which updates
 * the held descriptors and flags. read_memfd turns a descriptor back into bytes.
 */
#include "core/supervisor/kept_work.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace folvane::supervisor {
namespace {

bool write_fully(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

} // namespace

FileDescriptor sealed_memfd(std::span<const std::span<const std::uint8_t>> parts) {
  FileDescriptor fd(memfd_create("folvane-kept-work", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) {
    return fd;
  }
  for (std::span<const std::uint8_t> part : parts) {
    if (!write_fully(fd.get(), part)) {
      return FileDescriptor();
    }
  }
  // Must follow the last write, because F_SEAL_WRITE refuses any later one. F_SEAL_SEAL then fixes
  // the set of seals itself.
  fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// The kernel gives the receiver its own duplicate of the descriptor, so fd stays open here and
// remains the caller's to close.
bool send_record(int channel, const RecordHeader& header, int fd) {
  iovec data{const_cast<RecordHeader*>(&header), sizeof header};
  // Aligned because the CMSG macros access this buffer as a cmsghdr, which a plain char array need
  // not suit.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  }
  for (;;) {
    // Without MSG_NOSIGNAL, a closed peer would raise SIGPIPE, which by default ends the process,
    // instead of giving an error.
    const ssize_t sent = sendmsg(channel, &message, MSG_NOSIGNAL);
    if (sent >= 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

std::vector<std::uint8_t> read_memfd(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size <= 0) {
    return {};
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // An error or an early end returns the bytes read so far, so the result can be shorter than
    // the size fstat gave.
    if (got <= 0) {
      bytes.resize(done);
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

Received KeptWork::take_waiting(int channel) {
  Received last = Received::nothing_waiting;
  for (;;) {
    RecordHeader header;
    iovec data{&header, sizeof header};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Close-on-exec: nothing the application later starts may hold the work.
    const ssize_t got = recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      // With the queue empty, last is record if this call received at least one. When closed is
      // returned, records received earlier in the same call have already been applied.
      return errno == EAGAIN || errno == EWOULDBLOCK ? last : Received::closed;
    }
    if (got == 0) {
      return Received::closed;
    }
    // Stays -1 when the record brought no descriptor, as with drop_image.
    int received = -1;
    if (cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights != nullptr && rights->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&received, CMSG_DATA(rights), sizeof received);
    }
    // Held from here on, so a record cut short lets its memfd go.
    FileDescriptor fd(received);
    if (static_cast<std::size_t>(got) == sizeof header) {
      take(header, std::move(fd));
    }
    last = Received::record;
  }
}

// A memfd this does not keep (a drop record carries none) closes on return.
void KeptWork::take(const RecordHeader& header, FileDescriptor fd) {
  switch (header.kind) {
  case RecordKind::image:
    if (fd) {
      // A repeated number replaces the descriptor held under it.
      image_fds_.insert_or_assign(header.image_id, std::move(fd));
    }
    break;
  case RecordKind::drop_image:
    image_fds_.erase(header.image_id);
    break;
  case RecordKind::state:
    // The flags change only together with the descriptor, so they describe the state being held. A
    // state record without a memfd changes nothing.
    if (fd) {
      state_fd_ = std::move(fd);
      holds_work_ = (header.flags & flag_holds_work) != 0;
      settled_ = (header.flags & flag_settled) != 0;
    }
    break;
  }
}

void KeptWork::close_all() {
  state_fd_ = FileDescriptor();
  image_fds_.clear();
  holds_work_ = false;
  // Back to the values of a new KeptWork: no work, and settled.
  settled_ = true;
}

} // namespace folvane::supervisor
