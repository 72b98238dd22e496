/*
 * Exercises CServiceControl against a fake service manager that records each start and stop in a
 * log and can be told how a service behaves. Most tests build the Base, Middle, Top chain with
 * AddChain. They then check the call's result, the order of the log and the final states.
 */
#include "service/daemon/service_control.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/services/fake_service_manager.h"

namespace airhop::service {
namespace {

using platform::FakeServiceManager;
using platform::ServiceConfig;
using platform::ServiceState;
using Behaviour = FakeServiceManager::Behaviour;

// Builds a config for the fake; the type defaults to an own-process service, so only AHNdisprot,
// added as a kernel driver, differs.
ServiceConfig Config(const std::string& name, std::vector<std::string> depend_on = {},
                     std::uint32_t type = platform::kServiceWin32OwnProcess) {
  ServiceConfig c;
  c.name = name;
  c.depend_on = std::move(depend_on);
  c.type = type;
  return c;
}

// Base <- Middle <- Top, plus a driver.
void AddChain(FakeServiceManager& m, Behaviour top = Behaviour::kReady) {
  m.Add(Config("Base"), Behaviour::kReady, 2);
  m.Add(Config("Middle", {"Base"}), Behaviour::kReady, 1);
  // Only Top's behaviour varies between cases; Base and Middle always use kReady.
  m.Add(Config("Top", {"Middle"}), top);
  m.Add(Config("AHNdisprot", {}, platform::kServiceKernelDriver));
}

TEST(CServiceControlTest, DependentsStartAfterAndStopBeforeTheService) {
  FakeServiceManager m;
  AddChain(m);
  // A zero poll interval makes the settle loop query again at once; the 5000 ms bound only matters
  // if a service never settles.
  CServiceControl control(m, 0, 5000);
  // The lower-case name still reaches Base, and the log shows the three starts in dependency
  // order.
  EXPECT_EQ(control.StartService("base", true), 1);
  EXPECT_EQ(m.log(), (std::vector<std::string>{"start Base", "start Middle", "start Top"}));
  EXPECT_EQ(m.StateOf("Top"), ServiceState::kRunning);

  EXPECT_EQ(control.StopService("Middle", false), 0);  // Top still depends on it
  // The refused stop of Middle left no log entry; stopping Base with dependents now stops Top,
  // then Middle, then Base itself.
  EXPECT_EQ(control.StopService("Base", true), 1);
  EXPECT_EQ(m.log(), (std::vector<std::string>{"start Base", "start Middle", "start Top", "stop Top", "stop Middle",
                                               "stop Base"}));
  EXPECT_EQ(m.StateOf("Base"), ServiceState::kStopped);
}

TEST(CServiceControlTest, ResultsOfStartsAndStops) {
  struct Case {
    const char* what;
    Behaviour top;
    bool start;          // start (or stop) Top
    bool running_first;  // Top runs before the call
    int expected;
  };
  // Already-running and already-stopped services count as success, while a start that stays
  // pending, one that ends stopped and one the manager refuses all give 0.
  const Case cases[] = {
      {"a start that gets ready", Behaviour::kReady, true, false, 1},
      {"a service that runs already", Behaviour::kReady, true, true, 1},
      {"a stop of a stopped service", Behaviour::kReady, false, false, 1},
      {"a stop of a running one", Behaviour::kReady, false, true, 1},
      {"a start that never gets ready", Behaviour::kNeverReady, true, false, 0},
      {"a start that ends stopped", Behaviour::kFailsToStart, true, false, 0},
      {"a start the manager refuses", Behaviour::kRefusesStart, true, false, 0},
  };
  for (const Case& c : cases) {
    FakeServiceManager m;
    AddChain(m, c.top);
    // The whole chain is set running, not just Top.
    if (c.running_first) {
      for (const char* name : {"Base", "Middle", "Top"}) m.SetState(name, ServiceState::kRunning);
    }
    CServiceControl control(m, 0, 50);  // the wait bound ends the never-ready case
    EXPECT_EQ(c.start ? control.StartService("Top", true) : control.StopService("Top", true), c.expected) << c.what;
  }
  FakeServiceManager m;
  AddChain(m);
  CServiceControl control(m, 0, 50);
  // An unknown name fails the initial query, so both calls return 0.
  EXPECT_EQ(control.StartService("Unknown", true), 0);
  EXPECT_EQ(control.StopService("Unknown", true), 0);
}

TEST(CServiceControlTest, AFailingDependentFailsTheCallButTheOthersStillStart) {
  FakeServiceManager m;
  m.Add(Config("Base"));
  // Base gets two dependents, one of which ends stopped when started.
  m.Add(Config("Broken", {"Base"}), Behaviour::kFailsToStart);
  m.Add(Config("Fine", {"Base"}));
  CServiceControl control(m, 0, 1000);
  // The broken dependent makes the result 0, yet Fine and Base still end running because every
  // start is tried regardless.
  EXPECT_EQ(control.StartService("Base", true), 0);
  EXPECT_EQ(m.StateOf("Fine"), ServiceState::kRunning);
  EXPECT_EQ(m.StateOf("Base"), ServiceState::kRunning);
}

TEST(CServiceControlTest, ActiveServicesAreFoundByTypeAndNameWithoutCase) {
  FakeServiceManager m;
  AddChain(m);
  // AHNdisprot is a running driver and Top is only start-pending; pending still counts as active.
  m.SetState("AHNdisprot", ServiceState::kRunning);
  m.SetState("Top", ServiceState::kStartPending);
  CServiceControl control(m, 0, 50);
  EXPECT_EQ(control.IsServiceActive("ahndisprot", platform::kServiceDriver), 1);
  // The same running driver is not found under the Win32 mask, so the type filter matters as well
  // as the name.
  EXPECT_EQ(control.IsServiceActive("AHNdisprot", platform::kServiceWin32), 0);
  EXPECT_EQ(control.IsServiceActive("TOP", platform::kServiceWin32), 1);
  // Base is stopped, so it is absent from the active list.
  EXPECT_EQ(control.IsServiceActive("Base", platform::kServiceWin32), 0);
}

TEST(CServiceControlTest, DependentsOutsideWhatMayBeChangedStopTheWholeCallBeforeAnythingChanges) {
  // Builds a predicate that accepts exactly the given names, compared with case.
  const auto only = [](std::vector<std::string> names) {
    return [names](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  };
  struct Case {
    const char* what;
    bool start;
    std::vector<std::string> allowed;
    int expected;
    std::vector<std::string> log;
  };
  // Leaving Top out of the allowed names makes both directions refuse with an empty log, showing
  // the check comes before every change.
  const Case cases[] = {
      {"start, a dependent not allowed", true, {"Base", "Middle"}, CServiceControl::kDependentNotAllowed, {}},
      {"stop, a dependent not allowed", false, {"Base", "Middle"}, CServiceControl::kDependentNotAllowed, {}},
      {"start, every dependent allowed", true, {"Base", "Middle", "Top"}, 1,
       {"start Base", "start Middle", "start Top"}},
      {"stop, every dependent allowed", false, {"Base", "Middle", "Top"}, 1, {"stop Top", "stop Middle", "stop Base"}},
  };
  for (const Case& c : cases) {
    FakeServiceManager m;
    AddChain(m);
    // Stop cases need the chain running, otherwise each stop would simply find its service
    // inactive.
    if (!c.start) {
      for (const char* name : {"Base", "Middle", "Top"}) m.SetState(name, ServiceState::kRunning);
    }
    CServiceControl control(m, 0, 5000);
    const auto may_change = only(c.allowed);
    EXPECT_EQ(c.start ? control.StartService("Base", true, may_change) : control.StopService("Base", true, may_change),
              c.expected)
        << c.what;
    EXPECT_EQ(m.log(), c.log) << c.what;
    // Without dependents only the service itself is acted on, whatever depends on it.
    if (c.expected == CServiceControl::kDependentNotAllowed && c.start) {
      // With dependents off the predicate is never consulted, even though it rejects Top, and only
      // Base is started.
      EXPECT_EQ(control.StartService("Base", false, may_change), 1) << c.what;
      EXPECT_EQ(m.log(), std::vector<std::string>{"start Base"}) << c.what;
    }
  }
}

}  // namespace
}  // namespace airhop::service
