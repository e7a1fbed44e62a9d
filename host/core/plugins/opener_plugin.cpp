/*
 * Hands addresses to the system through the backend: a URL sent by the page, or the folder that
 * holds a given path. Both commands take one text argument, test it, and end in the same step,
 * which turns the backend's optional error into a rejection or a null answer. The page script
 * offers these commands on window.folvane and sends link clicks through the URL command, so clicks
 * meet the same scope check as direct calls. A backend must be attached before either command
 * runs.
 */
#include "core/plugins/opener_plugin.hpp"

#include "core/gate/command_args.hpp"
#include "core/gate/url_scope.hpp"
#include "core/platform/backend.hpp"

#include <filesystem>

namespace folvane::plugins {
namespace {

class OpenerPlugin final : public shell::Plugin {
public:
  std::string_view name() const override { return "opener"; }
  std::string init_script() const override { return page_script; }
  void attach(platform::Backend& backend) override { backend_ = &backend; }

  bool handle(std::string_view command, const shell::Call& call,
              const shell::Responder& respond) override {
    if (command == "open_url") {
      open_url(call, respond);
      return true;
    }
    if (command == "reveal_item_in_dir") {
      reveal(call, respond);
      return true;
    }
    return false;
  }

private:
  void open_url(const shell::Call& call, const shell::Responder& respond) {
    auto taken = args::take_string("open_url", call.payload, "url");
    if (!taken) {
      respond.reject_text(taken.error());
      return;
    }
    const std::string& url = *taken;
    // The scope is tested before the backend sees the address, so one outside it is rejected
    // without being handed on.
    if (!acl::url_in_scope(call.global_scope, url)) {
      respond.reject_text(not_allowed_url_text(url));
      return;
    }
    finish(backend_->open_uri(url), respond);
  }

  void reveal(const shell::Call& call, const shell::Responder& respond) {
    auto taken = args::take_string("reveal_item_in_dir", call.payload, "path");
    if (!taken) {
      respond.reject_text(taken.error());
      return;
    }
    std::error_code error;
    // A relative path is resolved against the program's working directory. The error_code
    // overloads report file system failures without throwing, and such a failure is answered like
    // a missing path.
    std::filesystem::path path = std::filesystem::absolute(*taken, error);
    if (error || !std::filesystem::exists(path, error)) {
      respond.reject_text("path does not exist: " + path.string());
      return;
    }
    finish(backend_->open_uri(file_uri(path.parent_path().string())), respond);
  }

  // A filled optional is the failure text; an empty one means success, which the page receives as
  // null.
  static void finish(const std::optional<std::string>& error, const shell::Responder& respond) {
    if (error) {
      respond.reject_text(*error);
    } else {
      respond.resolve_json("null");
    }
  }

  // A primary-button click, without Meta or Alt and not cancelled by the
  // page, on a link opening a new browsing context (target "_blank", or any
  // link with Ctrl or Shift held) to a web, mail or telephone address.
  static constexpr const char* page_script = R"JS(
(() => {
  const invoke = (command, args) => window.__folvaneIpc.invoke(command, args);
  const opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  });
  if (window.folvane && !window.folvane.opener) window.folvane.opener = opener;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || !link.href) return;
    const newContext = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    const protocol = new URL(link.href, location.href).protocol;
    if (!newContext || !['http:', 'https:', 'mailto:', 'tel:'].includes(protocol)) return;
    event.preventDefault();
    opener.openUrl(link.href);
  });
})();
)JS";

  // Borrowed from the caller of attach and null until then.
  platform::Backend* backend_ = nullptr;
};

} // namespace

std::string not_allowed_url_text(std::string_view url) {
  return "Not allowed to open url " + std::string(url);
}

std::string file_uri(std::string_view absolute_path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Bytes are read as unsigned because isalnum is undefined for negative values other than EOF,
  // and because the shift below must give an index from 0 to 15.
  for (unsigned char c : absolute_path) {
    bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += char(c);
    } else {
      // The high four bits come first, then the low four: a space, 0x20, becomes "%20". Text is
      // escaped byte by byte, so a character of two UTF-8 bytes such as C3 A9 becomes "%C3%A9".
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::unique_ptr<shell::Plugin> make_opener_plugin() {
  return std::make_unique<OpenerPlugin>();
}

} // namespace folvane::plugins
