/*
 * Turns failures into text: a fatal one is printed to stderr with its thread and source position,
 * a system error number becomes a string for the caller.
 */
#include "core/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace folvane {
namespace {

std::string current_thread_name() {
  // On Linux only the main thread's id equals the process id.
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
  // The precision bounds the message, as a string_view need not end in NUL.
  std::fprintf(stderr, "thread '%s' failed at %s:%u:%u:\n%.*s\n", current_thread_name().c_str(),
               where.file_name(), unsigned(where.line()), unsigned(where.column()),
               int(message.size()), message.data());
  std::fflush(stderr);
}

void fatal(std::string_view message, std::source_location where) {
  report_fatal(message, where);
  // Static destructors and atexit handlers still run, but the callers' locals are not destroyed.
  std::exit(fatal_exit_status);
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  // For example, 2 gives "No such file or directory (os error 2)" in the C locale.
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace folvane
