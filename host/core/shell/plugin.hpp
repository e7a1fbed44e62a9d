// A plug-in adds commands named "plugin:<name>|<command>" and may add a
// script to every page.
#pragma once

#include "core/gate/acl.hpp"
#include "core/shell/ipc.hpp"
#include "core/shell/responder.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace folvane::platform {
class Backend;
}

namespace folvane::shell {

struct Call {
  std::string command;
  ipc::Payload payload;
  ipc::Caller caller;
  // The scope the gate granted the call's plug-in (the opener's addresses).
  acl::Scope global_scope;
};

class Plugin {
public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;
  virtual std::string init_script() const { return {}; }
  // Called once the platform exists, before any call arrives.
  virtual void attach(platform::Backend& backend) = 0;
  // False when the plug-in has no such command.
  virtual bool handle(std::string_view command, const Call& call, const Responder& respond) = 0;
};

} // namespace folvane::shell
