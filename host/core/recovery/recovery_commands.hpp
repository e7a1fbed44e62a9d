// The bridge commands that keep the user's work outside the web process and
// give it back to the page reloaded after that process died:
//   snapshot_document {document}      a document opened (any JSON object)
//   snapshot_image {key, contents}    an image's bytes, once per image
//   snapshot_boxes {put, remove}      boxes changed (records with an `id`) and ids removed
//   recovery_take {}                  what the page just loaded should do, and why
//   recovery_image {key}              a kept image's bytes
//   recovery_done {}                  the reloaded page has settled
//   snapshot_saving {kind}            a save ("pdf" or "project") started, or ended (null)
#pragma once

#include "core/recovery/recovery.hpp"
#include "core/recovery/snapshot_store.hpp"
#include "core/shell/ipc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane::recovery {

class Session {
public:
  // Decides when the page is loaded again; the snapshot is kept for it
  // however often the page dies.
  Reload on_web_process_ended(bool over_memory_limit, Clock::time_point now = Clock::now());

  // The command's settled result, or nullopt when `command` is none of ours.
  [[nodiscard]] std::optional<ipc::Result> handle(std::string_view command,
                                                  const ipc::Payload& payload,
                                                  Clock::time_point now = Clock::now());

  // The program itself stopped and was started again with the work it kept:
  // the page restores it as after a stop of the web process, and reports the
  // save the stop cut short.
  void resume_after_program_stop(snapshot::Store store, std::string interrupted_save,
                                 int stops_in_a_row);
  // Started again without the work, which kept stopping the program: the
  // page is told so.
  void tell_work_lost(int stops_in_a_row);

  snapshot::Summary summary() const { return store_.summary(); }
  std::string snapshot_json() const { return store_.to_json(); }
  std::vector<std::string> image_keys() const { return store_.image_keys(); }
  const std::vector<std::uint8_t>* image(const std::string& key) const { return store_.image(key); }
  // The save a stop now would cut short: one under way, or one cut short
  // before and not reported yet.
  const std::string& save_at_risk() const { return saving_.empty() ? interrupted_save_ : saving_; }
  bool restore_pending() const { return restore_pending_; }

private:
  [[nodiscard]] ipc::Result take() const;
  [[nodiscard]] ipc::Result note_saving(const ipc::Payload& payload);
  void settle(Clock::time_point now);

  snapshot::Store store_;
  Policy policy_;
  bool restore_pending_ = false;   // from a death until the reloaded page has settled
  bool over_memory_limit_ = false; // how the last web process ended
  int deaths_in_a_row_ = 0;
  std::string saving_;           // the kind of save under way, empty for none
  std::string interrupted_save_; // the one a death cut short, until told after the restore
  int work_lost_after_ = 0;      // stops in a row that made the program let the work go
};

} // namespace folvane::recovery
