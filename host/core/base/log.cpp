/*
 * Writes tagged lines to standard error, holding debug lines back until the level is lowered from
 * info.
 */
#include "core/base/log.hpp"

#include <atomic>
#include <cstdio>

namespace folvane::log {
namespace {

std::atomic<Level> current_level{Level::info};

void write(std::string_view tag, std::string_view message) {
  std::fprintf(stderr, "[folvane %.*s] %.*s\n", int(tag.size()), tag.data(), int(message.size()),
               message.data());
}

} // namespace

void set_level(Level level) {
  current_level = level;
}

void debug(std::string_view message) {
  // Relies on Level listing debug before info.
  if (current_level.load() <= Level::debug) {
    write("debug", message);
  }
}

} // namespace folvane::log
