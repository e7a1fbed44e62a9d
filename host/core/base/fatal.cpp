/*
 * Reports fatal errors on standard error with the failing thread's name and the caller's source
 * location; fatal() then ends the process, while report_fatal() returns.
 */
#include "core/base/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace folvane {
namespace {

// On Linux the main thread's id equals the process id, which tells it apart without a name having
// been set.
std::string current_thread_name() {
  if (gettid() == getpid()) {
    return "main";
  }
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  return name;
}

} // namespace

void report_fatal(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "thread '%s' failed at %s:%u:%u:\n%.*s\n", current_thread_name().c_str(),
               where.file_name(), unsigned(where.line()), unsigned(where.column()),
               int(message.size()), message.data());
  std::fflush(stderr);
}

void fatal(std::string_view message, std::source_location where) {
  report_fatal(message, where);
  std::exit(fatal_exit_status);
}

std::string os_error_text(int error_number) {
  // The English description whatever the locale: GTK sets the user's locale,
  // and the page expects the texts it knows.
  const char* text = strerrordesc_np(error_number);
  // Error 2 gives "No such file or directory (os error 2)"; a number without a description gives
  // "Unknown error N" before the same suffix.
  std::string description =
      text != nullptr ? text : "Unknown error " + std::to_string(error_number);
  return description + " (os error " + std::to_string(error_number) + ")";
}

} // namespace folvane
