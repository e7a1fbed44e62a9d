// In the application process: every change of the work kept for recovery is
// sent on to the supervisor, and a restarted application takes back the work
// the supervisor kept from the one before it.
#pragma once

#include "core/recovery/recovery_commands.hpp"
#include "core/supervisor/kept_work.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace folvane::supervisor {

class WorkMirror {
public:
  explicit WorkMirror(int channel) : channel_(channel) {}

  // Reads the supervisor's pieces (inherited through fork) into `session`,
  // as a restore after a stop, then closes them here: the supervisor keeps
  // its own descriptors of the same pieces.
  void resume(KeptWork& inherited, int stops_in_a_row, recovery::Session& session);
  // Sends what changed since the last call: new images, then the state, then
  // the images no box uses any more.
  void sync(const recovery::Session& session);

private:
  int channel_;
  std::map<std::string, std::uint64_t> image_ids_;
  std::uint64_t next_image_id_ = 1;
  std::string last_state_;
  std::uint32_t last_flags_ = 0;
};

} // namespace folvane::supervisor
