// Build-time resolver of the command access rules.
//
// Merges the capability definition with the permission manifests and writes a
// C++ source defining folvane::acl::compiled_rules(), so that the running
// program does nothing but table lookups. Any inconsistency in the input fails
// the build.
//
// usage: resolve_acl <capability.json> <output.cpp> <manifest.json>...

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json = nlohmann::json;

struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ScopeLists {
  std::vector<json> allow;
  std::vector<json> deny;
};

// A named permission: commands it allows or denies (full names), a scope for
// its plug-in, and other permissions it includes.
struct Permission {
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  ScopeLists scope;
  std::vector<std::string> includes;
};

struct Manifest {
  std::string identifier;
  std::string plugin;
  std::string text;
  std::map<std::string, Permission> permissions;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// What one capability's permissions add up to.
struct Grant {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::map<std::string, ScopeLists> global_scopes; // by plug-in name
};

template <typename T> void push_unique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) {
    list.push_back(value);
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw InputError("cannot read " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json parse_object(const std::string& text, const std::string& where) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::parse_error& error) {
    throw InputError(where + ": " + error.what());
  }
  if (!value.is_object()) {
    throw InputError(where + ": expected an object");
  }
  return value;
}

// Unknown keys are typos: refuse them rather than silently grant less.
void check_keys(const json& object, std::initializer_list<std::string_view> known,
                const std::string& where) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      throw InputError(where + ": unknown key \"" + key + "\"");
    }
  }
}

std::string required_string(const json& object, const std::string& key, const std::string& where) {
  if (!object.contains(key) || !object[key].is_string() || object[key].get<std::string>().empty()) {
    throw InputError(where + ": \"" + key + "\" must be a non-empty text");
  }
  return object[key].get<std::string>();
}

std::vector<std::string> string_list(const json& object, const std::string& key,
                                     const std::string& where) {
  std::vector<std::string> list;
  if (!object.contains(key)) {
    return list;
  }
  if (!object[key].is_array()) {
    throw InputError(where + ": \"" + key + "\" must be a list");
  }
  for (const auto& item : object[key]) {
    if (!item.is_string() || item.get<std::string>().empty()) {
      throw InputError(where + ": \"" + key + "\" must hold non-empty texts");
    }
    list.push_back(item.get<std::string>());
  }
  return list;
}

bool is_command_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::vector<json> scope_objects(const json& scope, const std::string& key,
                                const std::string& where) {
  std::vector<json> objects;
  if (!scope.contains(key)) {
    return objects;
  }
  if (!scope[key].is_array()) {
    throw InputError(where + ": scope \"" + key + "\" must be a list");
  }
  for (const auto& object : scope[key]) {
    const bool all_texts =
        object.is_object() &&
        std::all_of(object.begin(), object.end(), [](const json& v) { return v.is_string(); });
    if (!all_texts || object.empty()) {
      throw InputError(where + ": scope \"" + key + "\" must hold objects of texts");
    }
    push_unique(objects, object);
  }
  return objects;
}

void add_permission(Manifest& manifest, const std::string& name, Permission permission) {
  if (!manifest.permissions.emplace(name, std::move(permission)).second) {
    throw InputError(manifest.identifier + ": permission \"" + name + "\" defined twice");
  }
}

// Every command gets its "allow-" and "deny-" permission.
void add_command_permissions(Manifest& manifest, const json& object, const std::string& where) {
  const auto commands = string_list(object, "commands", where);
  if (!commands.empty() && manifest.plugin.empty()) {
    throw InputError(where + ": commands need a \"plugin\"");
  }
  for (const auto& command : commands) {
    if (!is_command_name(command)) {
      throw InputError(where + ": bad command name \"" + command + "\"");
    }
    const std::string full = "plugin:" + manifest.plugin + "|" + command;
    Permission allow;
    allow.allow_commands = {full};
    add_permission(manifest, "allow-" + hyphenated(command), std::move(allow));
    Permission deny;
    deny.deny_commands = {full};
    add_permission(manifest, "deny-" + hyphenated(command), std::move(deny));
  }
}

void add_defined_permissions(Manifest& manifest, const json& object, const std::string& where) {
  if (!object.contains("permissions")) {
    return;
  }
  if (!object["permissions"].is_array()) {
    throw InputError(where + ": \"permissions\" must be a list");
  }
  for (const auto& definition : object["permissions"]) {
    const std::string name = required_string(definition, "identifier", where);
    const std::string place = where + ": " + name;
    check_keys(definition, {"identifier", "description", "scope", "permissions"}, place);
    if (definition.contains("scope") == definition.contains("permissions")) {
      throw InputError(place + ": needs either \"scope\" or \"permissions\"");
    }
    Permission permission;
    if (definition.contains("scope")) {
      if (manifest.plugin.empty()) {
        throw InputError(place + ": a scope needs the manifest's \"plugin\"");
      }
      check_keys(definition["scope"], {"allow", "deny"}, place);
      permission.scope = {scope_objects(definition["scope"], "allow", place),
                          scope_objects(definition["scope"], "deny", place)};
    } else {
      permission.includes = string_list(definition, "permissions", place);
    }
    add_permission(manifest, name, std::move(permission));
  }
}

Manifest load_manifest(const std::filesystem::path& path) {
  Manifest manifest;
  manifest.text = read_text(path);
  const json object = parse_object(manifest.text, path.string());
  const std::string where = path.filename().string();
  check_keys(object, {"identifier", "plugin", "description", "commands", "permissions", "default"},
             where);
  manifest.identifier = required_string(object, "identifier", where);
  if (object.contains("plugin")) {
    manifest.plugin = required_string(object, "plugin", where);
  }
  add_command_permissions(manifest, object, where);
  add_defined_permissions(manifest, object, where);
  if (!object.contains("default") || !object["default"].is_object()) {
    throw InputError(where + ": a \"default\" set is required");
  }
  check_keys(object["default"], {"description", "permissions"}, where + ": default");
  Permission default_set;
  default_set.includes = string_list(object["default"], "permissions", where);
  add_permission(manifest, "default", std::move(default_set));
  return manifest;
}

std::map<std::string, Manifest> load_manifests(const std::vector<std::filesystem::path>& paths) {
  std::map<std::string, Manifest> manifests;
  std::set<std::string> plugins;
  for (const auto& path : paths) {
    Manifest manifest = load_manifest(path);
    if (!manifest.plugin.empty() && !plugins.insert(manifest.plugin).second) {
      throw InputError(path.string() + ": plug-in \"" + manifest.plugin + "\" used twice");
    }
    const std::string identifier = manifest.identifier;
    if (!manifests.emplace(identifier, std::move(manifest)).second) {
      throw InputError(path.string() + ": manifest \"" + identifier + "\" defined twice");
    }
  }
  return manifests;
}

Capability load_capability(const std::filesystem::path& path) {
  const json object = parse_object(read_text(path), path.string());
  const std::string where = path.filename().string();
  check_keys(object,
             {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"},
             where);
  Capability capability;
  capability.identifier = required_string(object, "identifier", where);
  capability.windows = string_list(object, "windows", where);
  capability.webviews = string_list(object, "webviews", where);
  capability.permissions = string_list(object, "permissions", where);
  if (object.contains("local")) {
    if (!object["local"].is_boolean()) {
      throw InputError(where + ": \"local\" must be true or false");
    }
    capability.local = object["local"].get<bool>();
  }
  if (object.contains("remote")) {
    check_keys(object["remote"], {"urls"}, where + ": remote");
    capability.remote_urls = string_list(object["remote"], "urls", where + ": remote");
    if (capability.remote_urls.empty()) {
      throw InputError(where + ": \"remote\" needs address patterns");
    }
  }
  if (capability.windows.empty() && capability.webviews.empty()) {
    throw InputError(where + ": names no window or web view");
  }
  if (!capability.local && capability.remote_urls.empty()) {
    throw InputError(where + ": applies to no origin");
  }
  if (capability.permissions.empty()) {
    throw InputError(where + ": grants no permission");
  }
  return capability;
}

// Walks permission references ("allow-open" inside a manifest, "core:path:default" across).
class Resolver {
public:
  explicit Resolver(const std::map<std::string, Manifest>& manifests) : manifests_(manifests) {}

  Grant resolve(const Capability& capability) {
    Grant grant;
    std::set<std::string> expanded;
    std::vector<std::string> trail;
    for (const auto& reference : capability.permissions) {
      if (reference.find(':') == std::string::npos) {
        throw InputError(capability.identifier + ": \"" + reference +
                         "\" must name its manifest (the program has none of its own)");
      }
      expand(reference, "", grant, expanded, trail);
    }
    return grant;
  }

private:
  void expand(const std::string& reference, const std::string& within, Grant& grant,
              std::set<std::string>& expanded, std::vector<std::string>& trail) {
    const auto colon = reference.rfind(':');
    const std::string manifest_id =
        colon == std::string::npos ? within : reference.substr(0, colon);
    const std::string name = colon == std::string::npos ? reference : reference.substr(colon + 1);
    const std::string key = manifest_id + ":" + name;
    if (std::find(trail.begin(), trail.end(), key) != trail.end()) {
      throw InputError("permission cycle through \"" + key + "\"");
    }
    if (!expanded.insert(key).second) {
      return;
    }
    const auto manifest = manifests_.find(manifest_id);
    if (manifest == manifests_.end()) {
      throw InputError("\"" + reference + "\" names no known manifest");
    }
    const auto permission = manifest->second.permissions.find(name);
    if (permission == manifest->second.permissions.end()) {
      throw InputError("\"" + key + "\" is not defined");
    }
    const Permission& found = permission->second;
    for (const auto& command : found.allow_commands) {
      push_unique(grant.allowed, command);
    }
    for (const auto& command : found.deny_commands) {
      push_unique(grant.denied, command);
    }
    if (!found.scope.allow.empty() || !found.scope.deny.empty()) {
      ScopeLists& scope = grant.global_scopes[manifest->second.plugin];
      for (const auto& object : found.scope.allow) {
        push_unique(scope.allow, object);
      }
      for (const auto& object : found.scope.deny) {
        push_unique(scope.deny, object);
      }
    }
    trail.push_back(key);
    for (const auto& included : found.includes) {
      expand(included, manifest_id, grant, expanded, trail);
    }
    trail.pop_back();
  }

  const std::map<std::string, Manifest>& manifests_;
};

// A C++ string literal; octal escapes cannot run into the following character.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7)), '\0'};
      out += octal;
    }
  }
  return out + "\"";
}

// Long texts as adjacent literals, one per line of the text.
std::string multiline_literal(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    out += "\n    " + literal(line);
    text.remove_prefix(line.size());
  }
  return out.empty() ? "\"\"" : out;
}

std::string string_list_source(const std::vector<std::string>& list) {
  std::string out = "{";
  for (const auto& item : list) {
    out += (out.size() > 1 ? ", " : "") + literal(item);
  }
  return out + "}";
}

std::string scope_objects_source(const std::vector<json>& objects) {
  std::string out = "{";
  for (const auto& object : objects) {
    out += "\n          ScopeObject{";
    for (const auto& [key, value] : object.items()) {
      out.append("{").append(literal(key)).append(", ");
      out.append(literal(value.get<std::string>())).append("}, ");
    }
    out += "},";
  }
  return out + "}";
}

std::vector<std::string> entry_sources(const Capability& capability) {
  const std::string places = ".windows = " + string_list_source(capability.windows) +
                             ", .webviews = " + string_list_source(capability.webviews) +
                             ", .command_scope = {}}";
  std::vector<std::string> entries;
  if (capability.local) {
    entries.push_back("Entry{.origin = Origin::local, .remote_urls = {}, " + places);
  }
  if (!capability.remote_urls.empty()) {
    entries.push_back("Entry{.origin = Origin::remote, .remote_urls = " +
                      string_list_source(capability.remote_urls) + ", " + places);
  }
  return entries;
}

std::string entry_map_source(const std::vector<std::string>& commands,
                             const std::vector<std::string>& entries) {
  const std::set<std::string> sorted(commands.begin(), commands.end());
  std::string out = "{";
  for (const auto& command : sorted) {
    out += "\n        {" + literal(command) + ", {";
    for (const auto& entry : entries) {
      out += entry + ", ";
    }
    out += "}},";
  }
  return out + "}";
}

std::string generate(const Capability& capability, const Grant& grant,
                     const std::map<std::string, Manifest>& manifests) {
  const auto entries = entry_sources(capability);
  std::string out = "// Generated by resolve_acl from host/capabilities. Do not edit.\n"
                    "#include \"core/gate/acl.hpp\"\n\n"
                    "namespace folvane::acl {\n\n"
                    "namespace {\n\n";
  int index = 0;
  for (const auto& [identifier, manifest] : manifests) {
    out += "// Manifest \"" + identifier + "\".\n";
    out += "constexpr std::string_view manifest_" + std::to_string(index++) + " =" +
           multiline_literal(manifest.text) + ";\n\n";
  }
  out += "} // namespace\n\n"
         "const Rules& compiled_rules() {\n"
         "  static const Rules rules{\n"
         "      .allowed = " +
         entry_map_source(grant.allowed, entries) +
         ",\n"
         "      .denied = " +
         entry_map_source(grant.denied, entries) +
         ",\n"
         "      .global_scopes = {";
  for (const auto& [plugin, scope] : grant.global_scopes) {
    out += "\n        {" + literal(plugin) +
           ", Scope{.allow = " + scope_objects_source(scope.allow) +
           ", .deny = " + scope_objects_source(scope.deny) + "}},";
  }
  out += "},\n"
         "      .has_app_manifest = false,\n"
         "      .manifests = {";
  index = 0;
  for (const auto& [identifier, manifest] : manifests) {
    out += "\n        {" + literal(identifier) + ", manifest_" + std::to_string(index++) + "},";
  }
  out += "},\n"
         "  };\n"
         "  return rules;\n"
         "}\n\n"
         "} // namespace folvane::acl\n";
  return out;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    throw InputError("cannot write " + path.string());
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: resolve_acl <capability.json> <output.cpp> <manifest.json>...\n";
    return 2;
  }
  try {
    const Capability capability = load_capability(argv[1]);
    const auto manifests =
        load_manifests(std::vector<std::filesystem::path>(argv + 3, argv + argc));
    const Grant grant = Resolver(manifests).resolve(capability);
    write_text(argv[2], generate(capability, grant, manifests));
    std::cout << "resolve_acl: " << grant.allowed.size() << " commands allowed, "
              << grant.denied.size() << " denied, " << grant.global_scopes.size()
              << " global scopes, " << manifests.size() << " manifests\n";
  } catch (const std::exception& error) {
    std::cerr << "resolve_acl: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
