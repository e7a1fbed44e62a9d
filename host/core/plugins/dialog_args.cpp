/*
 * Turns the payload of the dialog commands into checked values, or into the argument error that is
 * sent back. For the file dialogs it walks the `options` object field by field and hands the same
 * object on, so later readers can rely on the types of the known fields. For messages it builds
 * the finished request, button labels included. A payload with several mistakes gets one error,
 * the first in the order of the checks, and unknown option fields pass through unreported.
 */
#include "core/plugins/dialog_args.hpp"

#include "core/gate/command_args.hpp"

#include <optional>

namespace folvane::plugins {
namespace {

using nlohmann::json;

// Errors inside `options` name the field in what was wanted, as in
// "expected a boolean for `multiple`".
class OptionsCheck {
public:
  // Keeps a view, not a copy, so the command's text must outlive the checker.
  explicit OptionsCheck(std::string_view command) : command_(command) {}

  std::optional<Error> wrong_type(const json& found, std::string_view wanted,
                                  std::string_view field) const {
    return reason("invalid type: " + args::describe(found) + ", expected " + std::string(wanted) +
                  " for `" + std::string(field) + "`");
  }
  std::optional<Error> missing(std::string_view field) const {
    return reason("missing field `" + std::string(field) + "`");
  }
  // Both helpers above wrap this error in a filled optional, which the checks below pass up
  // unchanged; an empty optional means the value passed.
  Error reason(const std::string& text) const {
    return {args::argument_error(command_, "options", text)};
  }

private:
  std::string_view command_;
};

// A field that may be left out (absent or null) must otherwise have its type.
std::optional<Error> check_optional(const OptionsCheck& check, const json& object,
                                    const char* field, json::value_t type, const char* wanted) {
  const auto found = object.find(field);
  // Null counts as left out. Otherwise the JSON type must match exactly: the text "true" is not
  // accepted as a boolean.
  if (found == object.end() || found->is_null() || found->type() == type) {
    return std::nullopt;
  }
  return check.wrong_type(*found, wanted, field);
}

// `at` is the filter's place within the options and each error extends it: a number sent as the
// second extension of the first filter is reported for `filters[0].extensions[1]`.
std::optional<Error> check_filter(const OptionsCheck& check, const json& filter,
                                  const std::string& at) {
  if (!filter.is_object()) {
    return check.wrong_type(filter, "a map", at);
  }
  const auto name = filter.find("name");
  // Unlike the top-level fields, both members of a filter are required. A null name is present, so
  // it is reported as a wrong type, not as a missing field.
  if (name == filter.end()) {
    return check.missing(at + ".name");
  }
  if (!name->is_string()) {
    return check.wrong_type(*name, "a string", at + ".name");
  }
  const auto extensions = filter.find("extensions");
  if (extensions == filter.end()) {
    return check.missing(at + ".extensions");
  }
  if (!extensions->is_array()) {
    return check.wrong_type(*extensions, "a sequence", at + ".extensions");
  }
  // An empty list passes, so code that uses the filters must not count on a first extension.
  for (std::size_t i = 0; i < extensions->size(); ++i) {
    if (!(*extensions)[i].is_string()) {
      return check.wrong_type((*extensions)[i], "a string",
                              at + ".extensions[" + std::to_string(i) + "]");
    }
  }
  return std::nullopt;
}

std::optional<Error> check_options(const OptionsCheck& check, const json& options) {
  if (!options.is_object()) {
    return check.reason("invalid type: " + args::describe(options) + ", expected a map");
  }
  // The order of this table decides which error is reported when several fields are wrong. For
  // `filters` it settles just that the value is an array; the elements are checked below.
  for (const auto& [field, type, wanted] :
       {std::tuple{"title", json::value_t::string, "a string"},
        std::tuple{"defaultPath", json::value_t::string, "a string"},
        std::tuple{"multiple", json::value_t::boolean, "a boolean"},
        std::tuple{"directory", json::value_t::boolean, "a boolean"},
        std::tuple{"filters", json::value_t::array, "a sequence"}}) {
    if (auto error = check_optional(check, options, field, type, wanted)) {
      return error;
    }
  }
  const auto filters = options.find("filters");
  if (filters == options.end() || filters->is_null()) {
    return std::nullopt;
  }
  // The table has already turned away a `filters` that is neither null nor an array, so indexing
  // by position is valid here.
  for (std::size_t i = 0; i < filters->size(); ++i) {
    if (auto error = check_filter(check, (*filters)[i], "filters[" + std::to_string(i) + "]")) {
      return error;
    }
  }
  return std::nullopt;
}

// An optional text argument of "message", empty when left out.
Expected<std::string> optional_text(const ipc::Payload& payload, std::string_view key) {
  // The result holds an optional: a failed take stays an error, while a left-out argument becomes
  // empty text and can no longer be told from one sent empty.
  auto text = args::take_optional_string("message", payload, key);
  if (!text) {
    return Error{text.error()};
  }
  return text->value_or(std::string());
}

} // namespace

Expected<json> take_file_dialog_options(std::string_view command, const ipc::Payload& payload) {
  auto options = args::take_optional_value(command, payload, "options");
  if (!options) {
    return Error{options.error()};
  }
  const OptionsCheck check(command);
  // Leaving out `options` altogether is an error, although each top-level field in it may be left
  // out; the page script sends an empty object by default.
  if (!*options) {
    return Error{args::argument_error(
        command, "options", "command " + std::string(command) + " missing required key options")};
  }
  if (auto error = check_options(check, **options)) {
    return *error;
  }
  // The first star opens the Expected, the second the optional inside it. The checks only read the
  // object, so it can be moved out whole.
  return std::move(**options);
}

Expected<platform::MessageDialogRequest> take_message_request(const ipc::Payload& payload) {
  platform::MessageDialogRequest request;
  auto message = args::take_string("message", payload, "message");
  if (!message) {
    return Error{message.error()};
  }
  request.message = std::move(*message);
  auto title = optional_text(payload, "title");
  auto kind = optional_text(payload, "kind");
  auto ok = optional_text(payload, "okLabel");
  auto cancel = optional_text(payload, "cancelLabel");
  // All four texts are taken before one is tested, so the order of this list, title first, decides
  // which error is reported.
  for (auto* taken : {&title, &kind, &ok, &cancel}) {
    if (!*taken) {
      return Error{taken->error()};
    }
  }
  // An empty kind is accepted and goes into the request as it is.
  if (!kind->empty() && *kind != "info" && *kind != "warning" && *kind != "error") {
    return Error{args::argument_error("message", "kind",
                                      "invalid value: " + args::describe(json(*kind)) +
                                          R"(, expected one of "info", "warning", "error")")};
  }
  request.title = std::move(*title);
  request.kind = std::move(*kind);
  // An empty label counts as left out. With cancelLabel "No" and no okLabel the buttons are "Ok"
  // at 0 and "No" at 1; the order matters because the dialog reports the pressed button by its
  // index.
  request.buttons = {ok->empty() ? "Ok" : *ok};
  if (!cancel->empty()) {
    request.buttons.push_back(*cancel);
  }
  return request;
}

} // namespace folvane::plugins
