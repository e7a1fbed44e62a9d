/*
 * Cuts an address down to its origin and admits other addresses by that prefix.
 */
#include "core/own_pages.hpp"

namespace folvane {

std::string own_origin_of(std::string_view url) {
  const std::size_t host = url.find("://");
  if (host == std::string_view::npos) {
    return std::string(url);
  }
  return std::string(url.substr(0, url.find('/', host + 3)));
}

bool is_own_page(std::string_view uri, std::string_view own_origin) {
  return uri.starts_with(own_origin) &&
         (uri.size() == own_origin.size() || uri[own_origin.size()] == '/');
}

} // namespace folvane
