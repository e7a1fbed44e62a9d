// Start-up: assembles the shell with its plug-ins, the file commands and the
// generated context, and runs it until the last window has closed.
#pragma once

namespace folvane {

[[noreturn]] void run();

} // namespace folvane
