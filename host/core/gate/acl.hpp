// Command access rules: which caller may run which bridge command.
#pragma once

#include "core/shell/ipc.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace folvane::acl {

enum class Origin { local, remote };

// One object of a scope list, e.g. {"url": "https://*"}.
using ScopeObject = std::map<std::string, std::string, std::less<>>;

struct Scope {
  std::vector<ScopeObject> allow;
  std::vector<ScopeObject> deny;
};

// One capability's grant (or denial) of a command.
struct Entry {
  Origin origin = Origin::local;
  std::vector<std::string> remote_urls; // caller origin patterns, remote origin only
  std::vector<std::string> windows;     // window label patterns
  std::vector<std::string> webviews;    // web-view label patterns
  Scope command_scope;
};

struct ManifestText {
  std::string_view identifier;
  std::string_view json;
};

using EntryMap = std::map<std::string, std::vector<Entry>, std::less<>>;

// The resolved rules, keyed by full command name ("plugin:dialog|open", "read_file").
struct Rules {
  EntryMap allowed;
  EntryMap denied;
  std::map<std::string, Scope, std::less<>> global_scopes; // by plug-in name
  bool has_app_manifest = false;       // true when the program's own commands need grants
  std::vector<ManifestText> manifests; // kept for reference; the gate never reads them
};

// The rules resolved at build time from host/capabilities.
const Rules& compiled_rules();

struct Allowed {
  Scope command_scope; // of every matching entry, merged
  Scope global_scope;  // of the command's plug-in
};

struct Refused {
  std::string message;
};

using Verdict = std::variant<Allowed, Refused>;

Verdict check(const Rules& rules, std::string_view command, const ipc::Caller& caller);

} // namespace folvane::acl
