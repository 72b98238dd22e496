// A process namespace of the test's own, for tests whose code under test finds, stops and starts
// programs by name among the user's processes (the wireless utilities' control, the process list).
//
// As root every process runs as the same user, so such code reaches programs of the same names that
// other tests run at the same time - a case of another test program, the same case in a second
// clone's run. Where the process may make namespaces (root, as in CI), Enter() runs the rest of the
// program in a PID namespace of its own with its own /proc: the processes it sees are the test's and
// those the test started, and a program the test left running ends with it. Where it may not, it
// says so on standard error and the test runs among the machine's processes as before.
//
// Each ctest case is a process of its own, so each case gets a namespace of its own.
#pragma once

namespace airhop::testing {

class PrivateProcesses {
 public:
  // Enters the namespace, once per process; call it before the process starts any thread:
  // airhop_test(... PRIVATE_PROCESSES) calls it before main. True when the process is in one.
  static bool Enter();
  // True once Enter() put the process in a namespace of its own.
  static bool isolated();
};

}  // namespace airhop::testing
