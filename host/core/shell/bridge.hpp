// Routes every call from a page: the access gate first, then the plug-in
// named in the command or the program's own handler.
#pragma once

#include "core/gate/acl.hpp"
#include "core/shell/plugin.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace folvane::shell {

// The program's own commands; false when the name is not one of them.
using InvokeHandler = std::function<bool(const Call&, const Responder&)>;

std::string not_found_text(std::string_view command);

class Bridge {
public:
  Bridge(const acl::Rules& rules, const std::vector<std::unique_ptr<Plugin>>& plugins,
         InvokeHandler handler);

  void dispatch(Call call, const Responder& respond) const;

  // The gate's refusal text for `command` from `caller`, or nothing.
  [[nodiscard]] std::optional<std::string> refusal(std::string_view command,
                                                   const ipc::Caller& caller) const;

private:
  const acl::Rules& rules_;
  const std::vector<std::unique_ptr<Plugin>>& plugins_;
  InvokeHandler handler_;
};

} // namespace folvane::shell
