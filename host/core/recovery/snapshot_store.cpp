/*
 * Holds one document, its boxes in order and its images by key, as JSON text and raw bytes that it
 * does not parse. set_document starts afresh, put_image adds bytes, and update_boxes changes boxes
 * and then prunes images by the keys still in use. to_json joins the stored texts, so whatever is
 * passed in must already be valid JSON.
 */
#include "core/recovery/snapshot_store.hpp"

#include <algorithm>
#include <set>

namespace folvane::snapshot {

void Store::set_document(std::string document_json) {
  clear();
  document_json_ = std::move(document_json);
}

void Store::put_image(std::string key, std::vector<std::uint8_t> bytes) {
  images_[std::move(key)] = std::move(bytes);
}

void Store::update_boxes(std::vector<Box> put, const std::vector<std::string>& removed_ids) {
  // Removal comes before the puts. With A, B, C kept, removing A while putting B and A leaves B,
  // C, A: B is replaced in place and A is no longer found, so it goes last.
  std::erase_if(boxes_, [&](const Box& box) {
    return std::find(removed_ids.begin(), removed_ids.end(), box.id) != removed_ids.end();
  });
  for (Box& box : put) {
    // The search runs again for each record, so when an id comes twice in one call the later
    // record replaces the earlier one.
    auto kept = std::find_if(boxes_.begin(), boxes_.end(),
                             [&](const Box& other) { return other.id == box.id; });
    if (kept != boxes_.end()) {
      *kept = std::move(box);
    } else {
      boxes_.push_back(std::move(box));
    }
  }
  drop_unused_images();
}

// Runs after every update, even one with empty lists, so an image whose box has not arrived by
// then is dropped.
void Store::drop_unused_images() {
  std::set<std::string> used;
  for (const Box& box : boxes_) {
    used.insert(box.image_key);
  }
  std::erase_if(images_, [&](const auto& entry) { return !used.contains(entry.first); });
}

void Store::clear() {
  document_json_.reset();
  boxes_.clear();
  images_.clear();
}

std::string Store::to_json() const {
  std::string text = "{\"document\":";
  text += document_json_.value_or("null");
  text += ",\"boxes\":[";
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    if (i > 0) {
      text += ',';
    }
    text += boxes_[i].json;
  }
  text += "]}";
  return text;
}

// Null for an unknown key. The pointer stays valid while the entry exists, since a map does not
// move its elements when others are added; set_document, clear and the pruning in update_boxes can
// end it.
const std::vector<std::uint8_t>* Store::image(const std::string& key) const {
  auto found = images_.find(key);
  return found == images_.end() ? nullptr : &found->second;
}

std::vector<std::string> Store::image_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, bytes] : images_) {
    keys.push_back(key);
  }
  return keys;
}

Summary Store::summary() const {
  // The last field starts at zero and is summed below; it counts image bytes only, not the JSON
  // text.
  Summary summary{document_json_.has_value(), boxes_.size(), images_.size(), 0};
  for (const auto& [key, bytes] : images_) {
    summary.image_bytes += bytes.size();
  }
  return summary;
}

} // namespace folvane::snapshot
