#include "core/shell/page_scripts.hpp"

#include "core/base/fatal.hpp"
#include "core/shell/wire.hpp"

#include <nlohmann/json.hpp>

namespace folvane::shell {
namespace {

// The command names as an object of the page's keys.
nlohmann::json page_command_names(wire::CommandNames names) {
  nlohmann::json object = nlohmann::json::object();
  for (const wire::CommandName& name : names) {
    object[std::string(name.page_key)] = name.name;
  }
  return object;
}

// The values the page scripts read from their `wire` parameter.
std::string wire_values(wire::CommandNames command_names) {
  return nlohmann::json{
      {"endpoint", wire::endpoint()},
      {"callHeader", wire::call_header},
      {"rawQuery", wire::raw_payload_query},
      {"bytesQuery", wire::body_argument_query_key},
      {"argsQuery", wire::arguments_query_key},
      {"partQuery", wire::part_query_key},
      {"sizeQuery", wire::size_query_key},
      {"handoffQuery", wire::handoff_query_key},
      {"handoffType", wire::handoff_content_type},
      {"pageObject", wire::page_object},
      {"receiveFile", wire::receive_file_function},
      {"fileReceived", wire::file_received_function},
      {"commands", page_command_names(command_names)},
  }
      .dump();
}

// A page-script file (one function expression taking the wire's values) as a
// script that runs it.
std::string compose_page_script(std::string_view function_source, const std::string& values) {
  // A file may end in a semicolon or a newline after its function expression.
  while (!function_source.empty() &&
         (function_source.back() == ';' || function_source.back() == '\n' ||
          function_source.back() == ' ')) {
    function_source.remove_suffix(1);
  }
  // Appended piece by piece: GCC 12 warns falsely on operator+ here.
  std::string script;
  script.append(1, '(').append(function_source).append("\n)(").append(values).append(");");
  return script;
}

std::string compiled_script(std::string_view key, const std::string& values) {
  auto source = assets::page_script_table().get(key);
  if (!source) {
    fatal("the page script " + std::string(key) + " is missing from the executable");
  }
  return compose_page_script(
      std::string_view(reinterpret_cast<const char*>(source->data()), source->size()), values);
}

} // namespace

std::vector<std::string> shell_page_scripts(bool global_script_api,
                                            wire::CommandNames command_names) {
  const std::string values = wire_values(command_names);
  std::vector<std::string> scripts{compiled_script("/bridge.js", values),
                                   compiled_script("/print.js", values),
                                   compiled_script("/drops.js", values)};
  if (global_script_api) {
    scripts.push_back(compiled_script("/global-api.js", values));
  }
  return scripts;
}

} // namespace folvane::shell
