/*
 * Runs the two PDF commands from payload to settled result. Each takes its arguments in a fixed
 * order and stops at the first failure, whose text becomes the error result. The PDF work itself
 * is left to the repair and readback functions, which get a view of the bytes, so the taken
 * contents and the payload must live until they return.
 */
#include "core/pdf/pdf_commands.hpp"

#include "core/command_names.hpp"
#include "core/gate/command_args.hpp"
#include "core/pdf/pdf_readback.hpp"
#include "core/pdf/pdf_repair.hpp"

#include <nlohmann/json.hpp>

#include <new>

namespace folvane {
namespace {

using nlohmann::json;

ipc::Result repair_pdf_command(const ipc::Payload& payload) {
  auto contents = args::take_bytes(commands::repair_pdf.name, payload, "contents");
  if (!contents) {
    return ipc::error_text(contents.error());
  }
  auto repaired = repair_pdf(contents->bytes());
  if (!repaired) {
    return ipc::error_text(repaired.error());
  }
  return ipc::BytesResult{std::move(*repaired)};
}

// The sign is read only for signed integers, so a large unsigned value is never squeezed into a
// long long. A number such as 3.0 is held as floating point and refused.
bool is_index(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0);
}

Expected<json> take_required(const ipc::Payload& payload, std::string_view key) {
  auto value = args::take_optional_value(commands::check_pdf.name, payload, key);
  if (!value) {
    return Error{value.error()};
  }
  if (!*value) {
    return Error{args::argument_error(commands::check_pdf.name, key,
                                      std::string("command ")
                                          .append(commands::check_pdf.name)
                                          .append(" missing required key ")
                                          .append(key))};
  }
  // The first star opens the Expected, the second the optional; both were checked above.
  return std::move(**value);
}

Error invalid(std::string_view key, const json& value, std::string_view wanted) {
  return Error{args::argument_error(commands::check_pdf.name, key,
                                    "invalid type: " + args::describe(value) + ", expected " +
                                        std::string(wanted))};
}

Expected<ReadbackExpectation> take_expectation(const ipc::Payload& payload) {
  auto count = take_required(payload, "pageCount");
  if (!count) {
    return Error{count.error()};
  }
  if (!is_index(*count)) {
    return invalid("pageCount", *count, "a page count");
  }
  auto boxed = take_required(payload, "boxedPages");
  if (!boxed) {
    return Error{boxed.error()};
  }
  // The conversion relies on the is_index check above, which has ruled out negative numbers and
  // other types.
  ReadbackExpectation expected{count->get<std::size_t>(), {}};
  if (!boxed->is_array()) {
    return invalid("boxedPages", *boxed, "a list of page indices");
  }
  for (const json& index : *boxed) {
    if (!is_index(index)) {
      return invalid("boxedPages", index, "a page index");
    }
    // Indices are not held against pageCount here; the readback does that. With three pages, index
    // 3 passes this loop and is reported there as page 4 having lost its boxes.
    expected.pages_with_boxes.push_back(index.get<std::size_t>());
  }
  return expected;
}

ipc::Result check_pdf_command(const ipc::Payload& payload) {
  auto contents = args::take_bytes(commands::check_pdf.name, payload, "contents");
  if (!contents) {
    return ipc::error_text(contents.error());
  }
  auto expected = take_expectation(payload);
  if (!expected) {
    return ipc::error_text(expected.error());
  }
  // A returned text means failure, so an empty optional leads on to the JSON null.
  if (auto problem = readback_problem(contents->bytes(), *expected)) {
    return ipc::error_text(*problem);
  }
  return ipc::JsonResult{"null"};
}

} // namespace

std::optional<ipc::Result> handle_pdf_command(std::string_view command,
                                              const ipc::Payload& payload) {
  try {
    if (command == commands::repair_pdf.name) {
      return repair_pdf_command(payload);
    }
    if (command == commands::check_pdf.name) {
      return check_pdf_command(payload);
    }
    // Not an error: it tells the caller that the command belongs elsewhere.
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return ipc::error_text("out of memory");
  }
}

} // namespace folvane
