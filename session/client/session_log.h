// The session threads' diagnostics: the text log of the sessions and the two log channels of the
// search-and-connect traces and the projector manager.
#pragma once

namespace airhop {

void SessionLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace airhop
