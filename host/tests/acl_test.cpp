/*
 * Checks the gate that decides whether a page may call a command, and the address patterns that
 * limit what the opener may open. Small helpers build callers, check() weighs them against a set
 * of rules, and its verdict holds either Allowed with the scopes granted or Refused with a
 * message. Tests on compiled_rules() pin the program's own policy, so a changed grant has to be
 * changed here too. The Gate tests fill small Rules of their own and so do not depend on that
 * policy. The last tests go from single patterns to pattern lists and scopes with denials.
 */
#include "core/gate/acl.hpp"
#include "core/gate/url_scope.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace folvane::acl {
namespace {

// The local flag and the address are set independently, neither derived from the other, so whoever
// calls this must pass a pair that fits together.
ipc::Caller page(std::string label, bool local, std::string url) {
  ipc::Caller caller;
  caller.window_label = std::move(label);
  caller.local_origin = local;
  caller.origin = std::move(url);
  return caller;
}

ipc::Caller local_page(std::string label) {
  return page(std::move(label), true, "folvane://localhost");
}

// The default address serves where a remote page is to be refused whatever its address; tests of
// remote_urls pass their own.
ipc::Caller remote_page(std::string label, std::string url = "https://example.com") {
  return page(std::move(label), false, std::move(url));
}

bool is_allowed(const Verdict& verdict) {
  return std::holds_alternative<Allowed>(verdict);
}

// Commands repeat in the table of cases, so the trace needs the window and the origin as well to
// tell which row failed.
std::string describe(const ipc::Caller& caller) {
  return (caller.local_origin ? "local page in " : "remote page in ") + caller.window_label;
}

// Reads the compiled patterns instead of copying them, so the address test follows the real rules.
// at() throws if the opener scope or its "url" key is gone, which fails the test rather than
// yielding an empty list.
std::vector<std::string> opener_url_patterns() {
  std::vector<std::string> patterns;
  for (const auto& object : compiled_rules().global_scopes.at("opener").allow) {
    patterns.push_back(object.at("url"));
  }
  return patterns;
}

TEST(CompiledGate, DecidesCallsByCommandWindowAndOrigin) {
  struct Case {
    std::string command;
    ipc::Caller caller;
    bool allowed;
  };
  // Some rows guard the edges of matching: "main2" and the empty label show that a window label
  // must match as a whole, and "open " with its trailing space that command names are not trimmed.
  // A lone "plugin:" must be refused, not taken for a bare name, which a local page could call
  // without an entry.
  const Case cases[] = {
      // The program's own commands need no entry from its own pages, in any window.
      {"read_file", local_page("main"), true},
      {"write_file", local_page("main"), true},
      {"read_file", local_page("other"), true},
      {"read_file", remote_page("main"), false},
      {"write_file", remote_page("main"), false},
      // Unknown bare names pass the gate locally; the bridge then answers "not found".
      {"no_such_command", local_page("main"), true},
      // Dialogs: only the window "main", only its own pages.
      {"plugin:dialog|open", local_page("main"), true},
      {"plugin:dialog|save", local_page("main"), true},
      {"plugin:dialog|message", local_page("main"), true},
      {"plugin:dialog|open", local_page("other"), false},
      {"plugin:dialog|open", local_page("main2"), false},
      {"plugin:dialog|open", local_page(""), false},
      {"plugin:dialog|open", remote_page("main"), false},
      // Opener: links and reveal are granted, opening paths is not.
      {"plugin:opener|open_url", local_page("main"), true},
      {"plugin:opener|reveal_item_in_dir", local_page("main"), true},
      {"plugin:opener|open_path", local_page("main"), false},
      {"plugin:opener|open_path", local_page("other"), false},
      {"plugin:opener|open_path", remote_page("main"), false},
      // Window group: queries and the maximise toggle only.
      {"plugin:window|title", local_page("main"), true},
      {"plugin:window|inner_size", local_page("main"), true},
      {"plugin:window|is_maximized", local_page("main"), true},
      {"plugin:window|internal_toggle_maximize", local_page("main"), true},
      {"plugin:window|set_title", local_page("main"), false},
      {"plugin:window|set_size", local_page("main"), false},
      {"plugin:window|close", local_page("main"), false},
      {"plugin:window|start_dragging", local_page("main"), false},
      {"plugin:window|title", local_page("other"), false},
      // Web view and application groups: nothing that changes them.
      {"plugin:webview|webview_size", local_page("main"), true},
      {"plugin:webview|print", local_page("main"), false},
      {"plugin:app|version", local_page("main"), true},
      {"plugin:app|name", local_page("main"), true},
      {"plugin:app|app_hide", local_page("main"), false},
      {"plugin:app|set_app_theme", local_page("main"), false},
      {"plugin:app|default_window_icon", local_page("main"), false},
      // Names the rules do not know.
      {"plugin:nothing|here", local_page("main"), false},
      {"plugin:dialog|open ", local_page("main"), false},
      {"plugin:", local_page("main"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + describe(c.caller));
    // EXPECT, not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(is_allowed(check(compiled_rules(), c.command, c.caller)), c.allowed);
  }
}

TEST(CompiledGate, RefusalNamesTheCommand) {
  const auto title = check(compiled_rules(), "plugin:window|set_title", local_page("main"));
  // std::get throws on the wrong alternative, so the kind of verdict is asserted before the
  // message is read.
  ASSERT_TRUE(std::holds_alternative<Refused>(title));
  EXPECT_EQ(std::get<Refused>(title).message, "Command plugin:window|set_title not allowed by ACL");

  const auto read = check(compiled_rules(), "read_file", remote_page("main"));
  ASSERT_TRUE(std::holds_alternative<Refused>(read));
  EXPECT_EQ(std::get<Refused>(read).message, "Command read_file not allowed by ACL");
}

TEST(CompiledGate, OpenerReceivesItsUrlScopeAndOthersNone) {
  const auto opener = check(compiled_rules(), "plugin:opener|open_url", local_page("main"));
  ASSERT_TRUE(is_allowed(opener));
  const Allowed& granted = std::get<Allowed>(opener);
  const std::vector<ScopeObject> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  // Vectors are compared, so the order of the patterns counts as well as their text.
  EXPECT_EQ(granted.global_scope.allow, expected);
  EXPECT_TRUE(granted.global_scope.deny.empty());
  EXPECT_TRUE(granted.command_scope.allow.empty() && granted.command_scope.deny.empty());

  // The dialog plugin has no scope of its own; a pattern showing up here would mean that the
  // opener's scope leaked to another plugin.
  const auto dialog = check(compiled_rules(), "plugin:dialog|open", local_page("main"));
  ASSERT_TRUE(is_allowed(dialog));
  EXPECT_TRUE(std::get<Allowed>(dialog).global_scope.allow.empty());
}

TEST(CompiledRules, EveryGrantIsOneLocalEntryForMain) {
  const Rules& rules = compiled_rules();
  // Without an application manifest, bare command names pass for local pages. That read_file has
  // no entry either shows its permission comes from this rule and not from a grant.
  EXPECT_FALSE(rules.has_app_manifest);
  EXPECT_TRUE(rules.denied.empty());
  EXPECT_FALSE(rules.allowed.contains("read_file"));
  for (const auto& [command, entries] : rules.allowed) {
    SCOPED_TRACE(command);
    // Asserted because entries[0] is read next and an empty list would be out of bounds.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].origin, Origin::local);
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
    // A web view label is a second way for an entry to match, so a label here could widen the
    // grant beyond the window list.
    EXPECT_TRUE(entries[0].webviews.empty());
    EXPECT_TRUE(entries[0].command_scope.allow.empty() && entries[0].command_scope.deny.empty());
  }
}

TEST(CompiledRules, ManifestsAreCompiledInIntact) {
  const std::set<std::string> expected = {
      "core",           "core:app",  "core:event",   "core:image",  "core:menu", "core:path",
      "core:resources", "core:tray", "core:webview", "core:window", "dialog",    "opener"};
  std::set<std::string> found;
  for (const auto& manifest : compiled_rules().manifests) {
    // parse() throws on damaged or cut-off JSON, which fails the test; the identifier inside must
    // also agree with the one stored beside it.
    const auto parsed = nlohmann::json::parse(manifest.json);
    EXPECT_EQ(parsed.at("identifier"), manifest.identifier);
    found.emplace(manifest.identifier);
    if (manifest.identifier == "opener") {
      // Defined there, yet not granted.
      EXPECT_NE(parsed.dump().find("\"open_path\""), std::string::npos);
    }
  }
  EXPECT_EQ(found, expected);
}

// The origin stays at Entry's default, which the tests below need to be local.
Entry local_entry(std::vector<std::string> windows, Scope command_scope = {}) {
  Entry entry;
  entry.windows = std::move(windows);
  entry.command_scope = std::move(command_scope);
  return entry;
}

TEST(Gate, AppManifestMakesOwnCommandsNeedAnEntry) {
  Rules rules;
  rules.has_app_manifest = true;
  EXPECT_FALSE(is_allowed(check(rules, "read_file", local_page("main"))));
  // The same call that was just refused now passes, so the entry alone makes the difference; it
  // covers "main" and leaves "other" refused.
  rules.allowed["read_file"] = {local_entry({"main"})};
  EXPECT_TRUE(is_allowed(check(rules, "read_file", local_page("main"))));
  EXPECT_FALSE(is_allowed(check(rules, "read_file", local_page("other"))));
}

TEST(Gate, DenialOfTheCallerWinsOverAGrant) {
  Rules rules;
  // The grant covers all windows and the denial only "main": "main" matches both and is refused,
  // while "other" matches the grant alone and passes.
  rules.allowed["plugin:x|y"] = {local_entry({"*"})};
  rules.denied["plugin:x|y"] = {local_entry({"main"})};
  EXPECT_FALSE(is_allowed(check(rules, "plugin:x|y", local_page("main"))));
  EXPECT_TRUE(is_allowed(check(rules, "plugin:x|y", local_page("other"))));
}

TEST(Gate, MatchesWindowPatternsWebViewLabelsAndRemoteAddresses) {
  Rules rules;
  rules.allowed["plugin:x|glob"] = {local_entry({"editor-*"})};
  // This entry names no window. The caller has only its window label set, and must still match
  // through the web view list.
  Entry by_webview;
  by_webview.webviews = {"main"};
  rules.allowed["plugin:x|webview"] = {by_webview};
  // A remote entry needs window, origin and address to fit. The address under docs.example.com
  // passes, the one on example.com fails, and a local page in the same window is refused because
  // the entry is for remote pages.
  Entry remote = local_entry({"main"});
  remote.origin = Origin::remote;
  remote.remote_urls = {"https://docs.example.com/*"};
  rules.allowed["plugin:x|remote"] = {remote};
  EXPECT_TRUE(is_allowed(check(rules, "plugin:x|glob", local_page("editor-2"))));
  EXPECT_FALSE(is_allowed(check(rules, "plugin:x|glob", local_page("main"))));
  EXPECT_TRUE(is_allowed(check(rules, "plugin:x|webview", local_page("main"))));
  EXPECT_TRUE(is_allowed(
      check(rules, "plugin:x|remote", remote_page("main", "https://docs.example.com/a"))));
  EXPECT_FALSE(
      is_allowed(check(rules, "plugin:x|remote", remote_page("main", "https://example.com/"))));
  EXPECT_FALSE(is_allowed(check(rules, "plugin:x|remote", local_page("main"))));
}

TEST(Gate, MergesCommandScopesOfMatchingEntriesAndAddsThePluginScope) {
  const ScopeObject a = {{"path", "/a/*"}};
  const ScopeObject b = {{"path", "/b/*"}};
  const ScopeObject c = {{"path", "/c/*"}};
  Rules rules;
  // The caller "main" matches the first two entries, so their scopes merge into allow {a} and deny
  // {b}. The third entry is for "other": were it merged too, allow would be {a, c}.
  rules.allowed["plugin:fs|read"] = {local_entry({"main"}, Scope{{a}, {}}),
                                     local_entry({"*"}, Scope{{}, {b}}),
                                     local_entry({"other"}, Scope{{c}, {}})};
  // Scopes here are keyed by plugin name, the "fs" in "plugin:fs|read", and come back apart from
  // the command scope.
  rules.global_scopes["fs"] = Scope{{c}, {}};
  const auto verdict = check(rules, "plugin:fs|read", local_page("main"));
  ASSERT_TRUE(is_allowed(verdict));
  const Allowed& granted = std::get<Allowed>(verdict);
  EXPECT_EQ(granted.command_scope.allow, std::vector<ScopeObject>{a});
  EXPECT_EQ(granted.command_scope.deny, std::vector<ScopeObject>{b});
  EXPECT_EQ(granted.global_scope.allow, std::vector<ScopeObject>{c});
}

TEST(UrlScope, WildcardMatchesAnyRunAndNothingElse) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  // Two rows need the star to try again after a false start. For "*ab" on "abab", the first "ab"
  // leaves text over, so the star must take it and match the second. For "a*ab" on "aaab", the
  // star must take one "a". An empty pattern matches only empty text.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "x", false},
      {"a*b*c", "aXXbYc", true},
      {"a*b*c", "aXXbY", false},
      {"a*ab", "aaab", true},
      {"*ab", "abab", true},
      {"a**b", "ab", true},
      {"http://*", "http://", true},
      {"http://*", "https://x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches);
  }
}

TEST(UrlScope, OpenerPatternsAdmitWebMailAndPhoneOnly) {
  const auto patterns = opener_url_patterns();
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/path?q=1#top", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4930123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"xhttps://example.com/", false},
      {"https:example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_allowed(patterns, c.url), c.allowed);
  }
}

TEST(UrlScope, DenyPatternsOverrideAllowPatterns) {
  const Scope scope{.allow = {{{"url", "https://*"}}},
                    .deny = {{{"url", "https://bad.example/*"}}}};
  // The first address matches only the allow pattern. The second matches both lists and the denial
  // wins; the third matches neither. An empty scope allows nothing: having no patterns does not
  // mean having no limits.
  EXPECT_TRUE(url_in_scope(scope, "https://good.example/"));
  EXPECT_FALSE(url_in_scope(scope, "https://bad.example/x"));
  EXPECT_FALSE(url_in_scope(scope, "http://good.example/"));
  EXPECT_FALSE(url_in_scope(Scope{}, "https://good.example/"));
}

} // namespace
} // namespace folvane::acl
