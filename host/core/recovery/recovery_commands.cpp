/*
 * Applies bridge calls to a kept snapshot of the page's work and hands that snapshot back after a
 * death. handle picks a function by command name: the free functions check the payload before they
 * touch the store, while the Session methods work on the restore state. on_web_process_ended or
 * resume_after_program_stop raises restore_pending_, take reports it as often as it is asked, and
 * settle lowers it. A kind noted by note_saving moves from saving_ to interrupted_save_ when the
 * web process ends and stays there until settle.
 */
#include "core/recovery/recovery_commands.hpp"

#include "core/command_names.hpp"
#include "core/gate/command_args.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace folvane::recovery {
namespace {

using nlohmann::json;

ipc::Result null_result() {
  return ipc::JsonResult{"null"};
}

// Names the argument first and the command second, so a box record without an id reads "invalid
// args `put` for command `...`: every record needs an id".
ipc::Result argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return ipc::error_text(text);
}

// A list argument, an empty list when left out; read as every command reads
// its arguments (no key twice, nothing after the object).
Expected<json> take_list(std::string_view command, const ipc::Payload& payload,
                         std::string_view key, std::string_view wanted) {
  // Two layers come back: the outer one fails when the arguments cannot be read, the inner one is
  // empty when the key was left out. Only the second becomes an empty list.
  auto value = args::take_optional_value(command, payload, key);
  if (!value) {
    return Error{value.error()};
  }
  if (!*value) {
    return json::array();
  }
  if (!(*value)->is_array()) {
    return Error{args::argument_error(command, key, wanted)};
  }
  return std::move(**value);
}

ipc::Result set_document(snapshot::Store& store, const ipc::Payload& payload) {
  constexpr std::string_view command = commands::snapshot_document.name;
  auto document = args::take_optional_value(command, payload, "document");
  if (!document) {
    return ipc::error_text(document.error());
  }
  // Unlike the lists of update_boxes, a document left out is an error. The check comes before the
  // store is touched, so a refused call keeps the previous document with its boxes and images.
  if (!*document || !(*document)->is_object()) {
    return argument_error(command, "document", "expected an object");
  }
  store.set_document((*document)->dump());
  return null_result();
}

// The image has no box yet when it arrives, and the next update_boxes drops images without one. So
// the update that follows has to carry the box that names this key.
ipc::Result put_image(snapshot::Store& store, const ipc::Payload& payload) {
  constexpr std::string_view command = commands::snapshot_image.name;
  auto key = args::take_string(command, payload, "key");
  if (!key) {
    return ipc::error_text(key.error());
  }
  auto contents = args::take_bytes(command, payload, "contents");
  if (!contents) {
    return ipc::error_text(contents.error());
  }
  const std::span<const std::uint8_t> bytes = contents->bytes();
  store.put_image(std::move(*key), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return null_result();
}

// Both lists are read and every record checked before the store changes, so one bad record refuses
// the whole call and no part of it is applied.
ipc::Result update_boxes(snapshot::Store& store, const ipc::Payload& payload) {
  constexpr std::string_view command = commands::snapshot_boxes.name;
  auto put = take_list(command, payload, "put", "expected a list of records");
  if (!put) {
    return ipc::error_text(put.error());
  }
  auto remove = take_list(command, payload, "remove", "expected a list of ids");
  if (!remove) {
    return ipc::error_text(remove.error());
  }
  std::vector<snapshot::Box> boxes;
  for (const json& record : *put) {
    if (!record.is_object() || !record.contains("id")) {
      return argument_error(command, "put", "every record needs an id");
    }
    // One branch is a temporary, so the conditional yields a new json value and the reference
    // keeps it alive for the rest of the loop body. A key that is missing or not a string ends up
    // as an empty image_key.
    const json& key = record.contains("imageKey") ? record["imageKey"] : json();
    boxes.push_back(
        {record["id"].dump(), record.dump(), key.is_string() ? key.get<std::string>() : ""});
  }
  std::vector<std::string> removed;
  for (const json& id : *remove) {
    // Ids are compared as JSON text, here and in the records above, so their type counts: 7
    // becomes 7 and "7" keeps its quotes, and removing one leaves the other in place.
    removed.push_back(id.dump());
  }
  store.update_boxes(std::move(boxes), removed);
  return null_result();
}

ipc::Result kept_image(const snapshot::Store& store, const ipc::Payload& payload) {
  auto key = args::take_string(commands::recovery_image.name, payload, "key");
  if (!key) {
    return ipc::error_text(key.error());
  }
  // The pointer leads into the store's own map, so it has to be used before the next command that
  // changes the store.
  const std::vector<std::uint8_t>* bytes = store.image(*key);
  if (bytes == nullptr) {
    return ipc::error_text("no image is kept under the key " + *key);
  }
  return ipc::BytesResult{*bytes};
}

} // namespace

Reload Session::on_web_process_ended(bool over_memory_limit, Clock::time_point now) {
  over_memory_limit_ = over_memory_limit;
  restore_pending_ = true;
  // With no save under way, an older interrupted_save_ is left as it is. If the first death cut
  // short "pdf" and a second comes before settle with saving_ empty, take still reports "pdf".
  if (!saving_.empty()) {
    interrupted_save_ = std::exchange(saving_, std::string());
  }
  Reload reload = policy_.on_web_process_ended(now);
  // Kept because take builds its answer later, when the reload decision has already gone back to
  // the caller.
  deaths_in_a_row_ = reload.deaths_in_a_row;
  return reload;
}

// Sets the same state as a web process death but does not consult policy_, so the count comes from
// the caller. With over_memory_limit_ false, take gives the cause as "crash".
void Session::resume_after_program_stop(snapshot::Store store, std::string interrupted_save,
                                        int stops_in_a_row) {
  store_ = std::move(store);
  restore_pending_ = true;
  over_memory_limit_ = false;
  deaths_in_a_row_ = stops_in_a_row;
  interrupted_save_ = std::move(interrupted_save);
}

void Session::tell_work_lost(int stops_in_a_row) {
  work_lost_after_ = stops_in_a_row;
}

// {"state": "none"}; {"state": "lost", "deathsInARow": N} until a page has
// told that the work was let go; or, after a death, the snapshot to restore
// with the cause ("crash" or "memory"), the deaths in a row and the kind of
// save the death cut short (null for none).
ipc::Result Session::take() const {
  // Lost work is reported ahead of a pending restore, and only settle sets the count back to zero.
  if (work_lost_after_ > 0) {
    return ipc::JsonResult{json{{"state", "lost"}, {"deathsInARow", work_lost_after_}}.dump()};
  }
  if (!restore_pending_) {
    return ipc::JsonResult{R"({"state":"none"})"};
  }
  json answer = {{"state", "restore"},
                 {"cause", over_memory_limit_ ? "memory" : "crash"},
                 {"deathsInARow", deaths_in_a_row_},
                 {"interruptedSave", interrupted_save_.empty() ? json() : json(interrupted_save_)}};
  // The store's text is already JSON, so it is spliced in rather than parsed again. The closing
  // brace comes off, then for an empty store `,"snapshot":{"document":null,"boxes":[]}` and a new
  // brace are added.
  std::string text = answer.dump();
  text.pop_back();
  return ipc::JsonResult{text + R"(,"snapshot":)" + store_.to_json() + "}"};
}

// A kind left out counts as null, and either one marks the save as ended. A refused kind leaves
// the one noted before in place.
ipc::Result Session::note_saving(const ipc::Payload& payload) {
  constexpr std::string_view command = commands::snapshot_saving.name;
  auto kind = args::take_optional_value(command, payload, "kind");
  if (!kind) {
    return ipc::error_text(kind.error());
  }
  const json value = *kind ? std::move(**kind) : json();
  if (!value.is_null() && !(value == "pdf" || value == "project")) {
    return argument_error(command, "kind", "expected \"pdf\", \"project\" or null");
  }
  saving_ = value.is_null() ? "" : value.get<std::string>();
  return null_result();
}

// The reloaded page has put the work back and told of the save cut short.
void Session::settle(Clock::time_point now) {
  policy_.on_page_settled(now);
  // saving_ is not reset here, so a save the reloaded page has already started still counts as
  // under way.
  restore_pending_ = false;
  interrupted_save_.clear();
  work_lost_after_ = 0;
}

std::optional<ipc::Result> Session::handle(std::string_view command, const ipc::Payload& payload,
                                           Clock::time_point now) {
  // An allocation that fails in any branch, such as the copy of a large image, becomes that
  // command's error result. Other exceptions pass on to the caller.
  try {
    if (command == commands::snapshot_document.name) {
      return set_document(store_, payload);
    }
    if (command == commands::snapshot_image.name) {
      return put_image(store_, payload);
    }
    if (command == commands::snapshot_boxes.name) {
      return update_boxes(store_, payload);
    }
    if (command == commands::recovery_take.name) {
      return take();
    }
    if (command == commands::recovery_image.name) {
      return kept_image(store_, payload);
    }
    if (command == commands::recovery_done.name) {
      settle(now);
      return null_result();
    }
    if (command == commands::snapshot_saving.name) {
      return note_saving(payload);
    }
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return ipc::error_text("out of memory");
  }
}

} // namespace folvane::recovery
