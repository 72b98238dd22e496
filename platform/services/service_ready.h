// How a service tells the supervisor that it is ready: one byte on the pipe the supervisor gave it
// as the descriptor named by $AIRHOP_READY_FD. Outside the supervisor there is no such variable and
// nothing happens.
#pragma once

namespace airhop::platform {

// Writes the byte and closes the descriptor (once; the variable is removed). False when there was
// nothing to report to.
bool ReportServiceReady();

}  // namespace airhop::platform
