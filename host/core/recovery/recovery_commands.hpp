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

#include <optional>
#include <string>
#include <string_view>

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

  snapshot::Summary summary() const { return store_.summary(); }
  std::string snapshot_json() const { return store_.to_json(); }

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
};

} // namespace folvane::recovery
