/*
 * Puts each page call through the access gate, then offers it to the plug-ins or to the program's
 * own handler, never to both. Whatever none of them takes is answered with the not-found text, so
 * an allowed but unknown command still gets an answer.
 */
#include "core/shell/bridge.hpp"

namespace folvane::shell {

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// Rules and plug-ins are kept by reference, so both must outlive the bridge.
Bridge::Bridge(const acl::Rules& rules, const std::vector<std::unique_ptr<Plugin>>& plugins,
               InvokeHandler handler)
    : rules_(rules), plugins_(plugins), handler_(std::move(handler)) {}

std::optional<std::string> Bridge::refusal(std::string_view command,
                                           const ipc::Caller& caller) const {
  acl::Verdict verdict = acl::check(rules_, command, caller);
  if (const auto* refused = std::get_if<acl::Refused>(&verdict)) {
    return refused->message;
  }
  return std::nullopt;
}

void Bridge::dispatch(Call call, const Responder& respond) const {
  acl::Verdict verdict = acl::check(rules_, call.command, call.caller);
  if (const auto* refused = std::get_if<acl::Refused>(&verdict)) {
    respond.reject_text(refused->message);
    return;
  }
  call.global_scope = std::get<acl::Allowed>(verdict).global_scope;

  constexpr std::string_view plugin_prefix = "plugin:";
  std::string_view name = call.command;
  if (name.starts_with(plugin_prefix)) {
    std::string_view rest = name.substr(plugin_prefix.size());
    // Splits at the first bar: "plugin:a|b|c" asks plug-in "a" for "b|c". Without a bar the
    // command is not found.
    std::size_t bar = rest.find('|');
    if (bar != std::string_view::npos) {
      for (const auto& plugin : plugins_) {
        if (plugin->name() == rest.substr(0, bar) &&
            plugin->handle(rest.substr(bar + 1), call, respond)) {
          return;
        }
      }
    }
  } else if (handler_ && handler_(call, respond)) {
    return;
  }
  respond.reject_text(not_found_text(call.command));
}

} // namespace folvane::shell
