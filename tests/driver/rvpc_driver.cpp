// A small stand-in for the main program's use of the engine library: loads KVP_RVPC.so with dlopen,
// binds the eighteen PCON_ functions and drives one session as the main program does. Events go to
// standard output, one line each; commands may come on standard input while it streams.
//
//   rvpc_driver [--engine PATH] --projector ADDR[,adapter=A][,display=N][,crypt=M][,key=DIGITS]
//               [,type=T][,cap=FILE] ... [--pause I] [--stop I] [--presentation I] [--play I]
//               [--param ID=VALUE] ... [--seconds S] [--poll-ms MS] [--quick] [--stdin]
// Commands: pause I | play I | stop I | present I | param ID VALUE | window MESSAGE WPARAM LPARAM |
//           stretch LEFT TOP RIGHT BOTTOM (a stretched picture, as the API hook reports one) |
//           status | quit
// Output: "init R", "add I R", "connect R", "status N", "error CODE", "audio ON", "window R",
//         "end status=N error=E", "released". Exit status 0 after a session that connected and
// ended without an engine error, 1 for a bad command line, 2 when a set-up call failed, 3 after an
// engine error.
#include "tests/driver/driver_session.h"

int main(int argc, char** argv) { return airhop::driver::RunSession(argc, argv, nullptr); }
