// Which addresses a window may load: its own page and nothing else, not even
// other addresses of the program's own origin.
#pragma once

#include <string>
#include <string_view>

namespace folvane {

// An address as the engine requests it: without its fragment, since moving
// within the page is no navigation away, and with the path "/" of an address
// that names only its server.
std::string page_address(std::string_view url);

// True for `page` itself (a reload of it included) and its fragments.
bool is_own_page(std::string_view uri, std::string_view page);

} // namespace folvane
