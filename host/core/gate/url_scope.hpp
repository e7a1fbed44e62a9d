// Address patterns of the opener's scope, where "*" matches any run of characters.
#pragma once

#include "core/gate/acl.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace folvane::acl {

bool wildcard_match(std::string_view pattern, std::string_view text);

bool url_allowed(const std::vector<std::string>& patterns, std::string_view url);

// The "url" patterns of a scope: allowed when one allow pattern matches and no deny pattern does.
bool url_in_scope(const Scope& scope, std::string_view url);

} // namespace folvane::acl
