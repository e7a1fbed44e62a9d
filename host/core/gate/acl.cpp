/*
 * Decides whether a caller may run a command and collects the scopes that go with the permission.
 * The entries filed under the command's exact name are narrowed to those matching the caller's
 * origin and window label. One matching denial refuses the call, and so does the lack of a
 * matching grant; otherwise the grants' scopes are merged.
 */
#include "core/gate/acl.hpp"

#include "core/gate/url_scope.hpp"

#include <algorithm>

namespace folvane::acl {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(
      patterns, [text](const std::string& pattern) { return wildcard_match(pattern, text); });
}

bool origin_matches(const Entry& entry, const ipc::Caller& caller) {
  if (caller.local_origin) {
    return entry.origin == Origin::local;
  }
  // A remote entry without URL patterns matches no caller.
  return entry.origin == Origin::remote && any_match(entry.remote_urls, caller.origin);
}

bool entry_applies(const Entry& entry, const ipc::Caller& caller) {
  // Each window holds exactly one web view, labelled like the window.
  return origin_matches(entry, caller) && (any_match(entry.windows, caller.window_label) ||
                                           any_match(entry.webviews, caller.window_label));
}

std::vector<const Entry*> applying_entries(const EntryMap& map, std::string_view command,
                                           const ipc::Caller& caller) {
  // The pointers lead into the map's own vectors, so the rules must stay unchanged while the
  // result is in use.
  std::vector<const Entry*> found;
  if (auto it = map.find(command); it != map.end()) {
    for (const auto& entry : it->second) {
      if (entry_applies(entry, caller)) {
        found.push_back(&entry);
      }
    }
  }
  return found;
}

// "plugin:opener|open_url" belongs to the plug-in "opener".
std::string_view plugin_name(std::string_view command) {
  // The command must already be known to start with the prefix, since it is cut off unchecked.
  // Without a '|', find gives npos and the whole remainder is the name.
  command.remove_prefix(plugin_prefix.size());
  return command.substr(0, command.find('|'));
}

void append(Scope& to, const Scope& from) {
  to.allow.insert(to.allow.end(), from.allow.begin(), from.allow.end());
  to.deny.insert(to.deny.end(), from.deny.begin(), from.deny.end());
}

Refused refused(std::string_view command) {
  return Refused{"Command " + std::string(command) + " not allowed by ACL"};
}

} // namespace

Verdict check(const Rules& rules, std::string_view command, const ipc::Caller& caller) {
  const bool plugin_command = command.starts_with(plugin_prefix);
  // Without a manifest of their own, the program's commands are open to its own pages.
  if (!plugin_command && !rules.has_app_manifest && caller.local_origin) {
    // Returned before either map is consulted, so the scopes are empty and denied entries play no
    // part here.
    return Allowed{};
  }
  // Denials are tested first, so they win over any number of grants.
  if (!applying_entries(rules.denied, command, caller).empty()) {
    return refused(command);
  }
  const auto entries = applying_entries(rules.allowed, command, caller);
  if (entries.empty()) {
    return refused(command);
  }
  Allowed allowed;
  // Scopes add up: two grants with one allow object each give two, and repeated objects are kept.
  for (const Entry* entry : entries) {
    append(allowed.command_scope, entry->command_scope);
  }
  if (plugin_command) {
    // A plug-in with no global entry leaves global_scope empty and the command still allowed.
    if (auto scope = rules.global_scopes.find(plugin_name(command));
        scope != rules.global_scopes.end()) {
      allowed.global_scope = scope->second;
    }
  }
  return allowed;
}

} // namespace folvane::acl
