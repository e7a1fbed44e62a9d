// The road of the user's work from the application process to its supervisor,
// and what the supervisor keeps of it.
//
// Every piece travels as a sealed memfd passed over a SOCK_SEQPACKET
// socketpair (SCM_RIGHTS), with a fixed-size header naming it. Why this road:
// - Image bytes can be hundreds of MB. A memfd is written once by the
//   application and then only held by the supervisor: no copy crosses a pipe,
//   the supervisor needs no buffer of its own, and its memory does not grow
//   with the work. A pipe of records would copy every byte twice and make the
//   supervisor rebuild the snapshot.
// - Sealed, a kept piece can no longer change: a fault in the application
//   after it sent a piece cannot damage what the supervisor keeps.
// - The supervisor stays tiny: it never reads the pieces, it only swaps the
//   state piece, adds and closes image pieces by number, and keeps two flags
//   from the header. A restarted application inherits the supervisor's
//   descriptors through fork and reads the pieces itself.
// - A piece is replaced whole (the state after each change, a few KB of box
//   records), so a stop in the middle of a change leaves the previous whole
//   state, never a torn one.
#pragma once

#include "core/base/file_descriptor.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace folvane::supervisor {

enum class RecordKind : std::uint32_t {
  image = 1,      // a memfd: key size (8 bytes), key, then the image's bytes
  drop_image = 2, // no memfd: the image numbered `image_id` is no longer used
  state = 3,      // a memfd: the state's JSON text
};

// Flags of a state record.
constexpr std::uint32_t flag_holds_work = 1; // a document or a box is kept
constexpr std::uint32_t flag_settled = 2;    // no restore is under way

struct RecordHeader {
  RecordKind kind = RecordKind::state;
  std::uint32_t flags = 0;
  std::uint64_t image_id = 0;
};

// A sealed memfd holding `parts` one after another; none on failure.
FileDescriptor sealed_memfd(std::span<const std::span<const std::uint8_t>> parts);
// Sends one record with its memfd (-1 for none). False when the supervisor is gone.
bool send_record(int channel, const RecordHeader& header, int fd);
// The whole contents of a memfd, read without moving its offset (which the
// supervisor shares).
std::vector<std::uint8_t> read_memfd(int fd);

enum class Received { record, nothing_waiting, closed };

// What the supervisor holds: the last state and the images it uses.
class KeptWork {
public:
  // Takes every record waiting on `channel`; `closed` once the application's end is gone.
  Received take_waiting(int channel);
  void take(const RecordHeader& header, FileDescriptor fd);

  bool holds_work() const { return holds_work_; }
  bool settled() const { return settled_; }
  const FileDescriptor& state_fd() const { return state_fd_; }
  const std::map<std::uint64_t, FileDescriptor>& image_fds() const { return image_fds_; }
  // Lets every piece go (in a restarted application, once it has read them).
  void close_all();

private:
  FileDescriptor state_fd_;
  std::map<std::uint64_t, FileDescriptor> image_fds_;
  bool holds_work_ = false;
  bool settled_ = true;
};

} // namespace folvane::supervisor
