/*
 * Decides whether an address falls within a scope by gathering the scope's allow and deny patterns
 * and matching the whole address against each list. An empty allow list admits nothing, and a
 * matching deny pattern wins over any allow pattern.
 */
#include "core/gate/url_scope.hpp"

#include <algorithm>

namespace folvane::acl {

namespace {

std::vector<std::string> url_patterns(const std::vector<ScopeObject>& objects) {
  std::vector<std::string> patterns;
  for (const auto& object : objects) {
    if (auto url = object.find("url"); url != object.end()) {
      patterns.push_back(url->second);
    }
  }
  return patterns;
}

} // namespace

// Going back to the last "*" alone is enough, as a later "*" can absorb whatever an earlier one
// would have. With "a*c" and "abcc", the first "c" matches too early, so the "*" takes one more
// character and the last "c" ends both.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  constexpr auto none = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = none; // last "*" seen in the pattern
  std::size_t resume = 0;  // where the text goes on when that "*" swallows one more character
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != none) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, so what remains of the pattern may only be "*", each matching nothing.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool url_allowed(const std::vector<std::string>& patterns, std::string_view url) {
  return std::ranges::any_of(
      patterns, [url](const std::string& pattern) { return wildcard_match(pattern, url); });
}

bool url_in_scope(const Scope& scope, std::string_view url) {
  return url_allowed(url_patterns(scope.allow), url) && !url_allowed(url_patterns(scope.deny), url);
}

} // namespace folvane::acl
