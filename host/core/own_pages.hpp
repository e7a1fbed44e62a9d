// Which addresses a window may load: the pages of the origin its first page
// came from, and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace folvane {

// "scheme://host" of an address (with its port, if it has one).
std::string own_origin_of(std::string_view url);

// True for `own_origin` itself and the addresses of its paths.
bool is_own_page(std::string_view uri, std::string_view own_origin);

} // namespace folvane
