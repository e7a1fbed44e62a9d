// The bridge commands that keep the user's work outside the web process and
// give it back to the page reloaded after that process died:
//   snapshot_document {document}      a document opened (any JSON object)
//   snapshot_image {key, contents}    an image's bytes, once per image
//   snapshot_boxes {put, remove}      boxes changed (records with an `id`) and ids removed
//   recovery_take {}                  what the page just loaded should do, and why
//   recovery_image {key}              a kept image's bytes
//   recovery_done {}                  the reloaded page has settled
#pragma once

#include "core/ipc.hpp"
#include "core/recovery.hpp"
#include "core/snapshot_store.hpp"

#include <optional>
#include <string_view>

namespace folvane::recovery {

class Session {
public:
  // Decides what follows the death; the snapshot is dropped unless it is
  // to be restored. False when the page should not be reloaded.
  bool on_web_process_ended(bool over_memory_limit, Clock::time_point now = Clock::now());

  // The command's settled result, or nullopt when `command` is none of ours.
  std::optional<ipc::Result> handle(std::string_view command, const ipc::Payload& payload,
                                    Clock::time_point now = Clock::now());

  snapshot::Summary summary() const { return store_.summary(); }
  std::string snapshot_json() const { return store_.to_json(); }

private:
  enum class Pending { none, restore, start_empty };

  ipc::Result take();

  snapshot::Store store_;
  Policy policy_;
  Pending pending_ = Pending::none;
  bool over_memory_limit_ = false; // how the last web process ended
};

} // namespace folvane::recovery
