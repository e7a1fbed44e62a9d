// Fatal start-up errors: a report naming the thread and the source location
// on standard error, then exit status 101.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace folvane {

inline constexpr int fatal_exit_status = 101;

// Writes the report without ending the process.
void report_fatal(std::string_view message,
                  std::source_location where = std::source_location::current());

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Text of a system error number: "<description> (os error N)".
std::string os_error_text(int error_number);

} // namespace folvane
