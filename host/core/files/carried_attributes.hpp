// What a file carries besides its bytes, handed on to a file that replaces it.
#pragma once

#include <sys/stat.h>

namespace folvane {

// Gives the file open as `to` the owner and permission bits in `old` and the
// extended attributes (ACLs, security label, user attributes) of the file
// open as `from`. False when any of them cannot be given: a replacement
// would then lose what the file had.
[[nodiscard]] bool carry_attributes(int from, const struct stat& old, int to);

} // namespace folvane
