/*
 * Sends the user's work to the supervisor piece by piece and rebuilds it after a restart. sync
 * sends an image only when its key has no number yet and the state only when its text or flags
 * differ from the last ones sent. resume runs the other way: it reads the inherited pieces, fills
 * the same key-to-number map and hands the session a rebuilt store. It has to come before the
 * first sync, since numbering would otherwise start at 1 again and could reuse a number the
 * supervisor already holds.
 */
#include "core/supervisor/work_mirror.hpp"

#include "core/recovery/snapshot_store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace folvane::supervisor {
namespace {

using nlohmann::json;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// {"save": kind or null, "snapshot": {...}}: what a restarted application restores.
std::string state_text(const recovery::Session& session) {
  const std::string save = session.save_at_risk();
  return std::string(R"({"save":)") + (save.empty() ? "null" : json(save).dump()) +
         R"(,"snapshot":)" + session.snapshot_json() + "}";
}

// The two flags are independent: a restored document whose restore is still pending gives
// flag_holds_work alone, and an empty session with nothing pending gives flag_settled alone.
std::uint32_t state_flags(const recovery::Session& session) {
  const snapshot::Summary summary = session.summary();
  std::uint32_t flags = 0;
  if (summary.has_document || summary.boxes > 0) {
    flags |= flag_holds_work;
  }
  if (!session.restore_pending()) {
    flags |= flag_settled;
  }
  return flags;
}

void send_piece(int channel, const RecordHeader& header,
                std::span<const std::span<const std::uint8_t>> parts) {
  const FileDescriptor piece = sealed_memfd(parts);
  if (piece) {
    send_record(channel, header, piece.get());
  }
}

snapshot::Store store_from(const json& snapshot,
                           std::map<std::string, std::vector<std::uint8_t>> images) {
  snapshot::Store store;
  // operator[] on a const json is undefined for a missing key, hence the contains test first.
  const json& document = snapshot.contains("document") ? snapshot["document"] : json();
  if (document.is_object()) {
    store.set_document(document.dump());
  }
  for (auto& [key, bytes] : images) {
    store.put_image(key, std::move(bytes));
  }
  std::vector<snapshot::Box> boxes;
  if (snapshot.contains("boxes") && snapshot["boxes"].is_array()) {
    for (const json& record : snapshot["boxes"]) {
      if (!record.is_object() || !record.contains("id")) {
        continue;
      }
      const json key = record.value("imageKey", json());
      // The id is kept as JSON text, so the string id "a" keeps its quotes and the number 7
      // becomes 7. A missing or non-string imageKey becomes an empty key.
      boxes.push_back(
          {record["id"].dump(), record.dump(), key.is_string() ? key.get<std::string>() : ""});
    }
  }
  store.update_boxes(std::move(boxes), {});
  return store;
}

} // namespace

void WorkMirror::resume(KeptWork& inherited, int stops_in_a_row, recovery::Session& session) {
  std::map<std::string, std::vector<std::uint8_t>> images;
  for (const auto& [id, fd] : inherited.image_fds()) {
    std::vector<std::uint8_t> piece = read_memfd(fd.get());
    std::uint64_t key_size = 0;
    if (piece.size() < sizeof key_size) {
      continue;
    }
    std::memcpy(&key_size, piece.data(), sizeof key_size);
    // Subtracting from the piece's size, which is at least 8 here, cannot wrap, while adding 8 to
    // a huge key_size could. A 20-byte piece may name a key of at most 12 bytes.
    if (key_size > piece.size() - sizeof key_size) {
      continue;
    }
    const auto key_start = piece.begin() + sizeof key_size;
    std::string key(key_start, key_start + static_cast<std::ptrdiff_t>(key_size));
    image_ids_[key] = id;
    // New numbers continue above the highest inherited one: after 2 and 5 the next image gets 6.
    next_image_id_ = std::max(next_image_id_, id + 1);
    piece.erase(piece.begin(), key_start + static_cast<std::ptrdiff_t>(key_size));
    images.emplace(std::move(key), std::move(piece));
  }
  const std::vector<std::uint8_t> state_bytes =
      inherited.state_fd() ? read_memfd(inherited.state_fd().get()) : std::vector<std::uint8_t>{};
  inherited.close_all();
  // With exceptions off, empty or broken text parses to a discarded value, which is not an object,
  // so the session is left untouched.
  const json state = json::parse(state_bytes.begin(), state_bytes.end(), nullptr, false);
  if (!state.is_object() || !state.contains("snapshot")) {
    return;
  }
  const json& save = state.value("save", json());
  session.resume_after_program_stop(store_from(state["snapshot"], std::move(images)),
                                    save.is_string() ? save.get<std::string>() : "",
                                    stops_in_a_row);
}

void WorkMirror::sync(const recovery::Session& session) {
  if (channel_ < 0) {
    return;
  }
  const std::vector<std::string> keys = session.image_keys();
  for (const std::string& key : keys) {
    if (image_ids_.contains(key)) {
      continue;
    }
    const std::uint64_t id = next_image_id_++;
    const std::uint64_t key_size = key.size();
    const std::array<std::span<const std::uint8_t>, 3> parts = {
        std::span(reinterpret_cast<const std::uint8_t*>(&key_size), sizeof key_size), bytes_of(key),
        std::span(*session.image(key))};
    // Images go out before the state that names them and are dropped after it, so an application
    // killed partway leaves no state naming an image that was not yet sent or is already dropped.
    send_piece(channel_, {RecordKind::image, 0, id}, parts);
    image_ids_[key] = id;
  }
  std::string state = state_text(session);
  const std::uint32_t flags = state_flags(session);
  // Flags are compared too, because a restore can settle without changing the text. The text is
  // never empty, so the first call sends a state even for an empty session.
  if (state != last_state_ || flags != last_flags_) {
    const std::array<std::span<const std::uint8_t>, 1> parts = {bytes_of(state)};
    send_piece(channel_, {RecordKind::state, flags, 0}, parts);
    last_state_ = std::move(state);
    last_flags_ = flags;
  }
  std::erase_if(image_ids_, [&](const auto& entry) {
    if (std::find(keys.begin(), keys.end(), entry.first) != keys.end()) {
      return false;
    }
    send_record(channel_, {RecordKind::drop_image, 0, entry.second}, -1);
    return true;
  });
}

} // namespace folvane::supervisor
