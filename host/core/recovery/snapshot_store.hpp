// The user's work as of the last change, kept in the native process's memory
// only, so that it outlives the web process: which document is open and every
// box on it. Boxes are replaced one by one and image bytes arrive once per
// image under a key, so moving a box costs one small record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace folvane::snapshot {

struct Box {
  std::string id;        // the JSON text of the box's id
  std::string json;      // the whole record, as the page sent it
  std::string image_key; // empty for text boxes
};

struct Summary {
  bool has_document = false;
  std::size_t boxes = 0;
  std::size_t images = 0;
  std::size_t image_bytes = 0;
};

class Store {
public:
  // A new document: the boxes and images of the previous one go.
  void set_document(std::string document_json);
  void put_image(std::string key, std::vector<std::uint8_t> bytes);
  // A box already kept is replaced where it stands (the document's order is
  // the stacking and export order); a new one goes last, and so does one
  // removed and put in the same call (a box moved to another page). Images
  // no box refers to any more are let go.
  void update_boxes(std::vector<Box> put, const std::vector<std::string>& removed_ids);
  void clear();

  // {"document": …, "boxes": [ … ]}, the document null when none is open.
  std::string to_json() const;
  const std::vector<std::uint8_t>* image(const std::string& key) const;
  std::vector<std::string> image_keys() const;
  Summary summary() const;

private:
  void drop_unused_images();

  std::optional<std::string> document_json_;
  std::vector<Box> boxes_;
  std::map<std::string, std::vector<std::uint8_t>> images_;
};

} // namespace folvane::snapshot
