/*
 * Addresses are compared only after both are brought to the same form.
 */
#include "core/gate/own_pages.hpp"

#include <algorithm>

namespace folvane {

std::string page_address(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const std::size_t host = url.find("://");
  const std::size_t after_server =
      host == std::string_view::npos ? host : url.find_first_of("/?", host + 3);
  // Text without "://" comes back with only its fragment cut.
  if (host == std::string_view::npos ||
      (after_server != std::string_view::npos && url[after_server] == '/')) {
    return std::string(url);
  }
  const std::size_t end = std::min(after_server, url.size());
  return std::string(url.substr(0, end)) + "/" + std::string(url.substr(end));
}

bool is_own_page(std::string_view uri, std::string_view page) {
  return page_address(uri) == page_address(page);
}

} // namespace folvane
