/*
 * Gathers the compiled-in settings, tables and page scripts into one Context; the assets, access
 * rules and icon are only pointed at, so those objects must outlive it.
 */
#include "core/shell/context.hpp"

#include "core/shell/page_scripts.hpp"

namespace folvane::shell {

Context generate_context(wire::CommandNames command_names) {
  Context context;
  context.window = config::main_window;
  context.package = {std::string(config::product_name), std::string(config::version),
                     std::string(config::package_name)};
  context.assets = &assets::compiled_table();
  context.access_rules = &acl::compiled_rules();
  context.window_icon = &default_window_icon();
  context.page_scripts = shell_page_scripts(config::global_script_api, command_names);
  return context;
}

} // namespace folvane::shell
