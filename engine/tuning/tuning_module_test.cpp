// The dialog module's two exports, called from a worker thread as the engine calls them while the
// test's main thread runs the Qt application: the dialog appears on the GUI thread, and it is gone
// (or calls nothing) when Destroy returns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "engine/tuning/tuning_calls.h"

extern "C" int RVPCTUNE_Create(const PconTuningCalls* calls);
extern "C" void RVPCTUNE_Destroy(void);

namespace {

QWidget* Dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "ControlDialog") return w;
  return nullptr;
}

// Pumps the GUI thread's events until `done` (bounded).
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
  }
  return false;
}

PconTuningCalls Calls() {
  PconTuningCalls c{};
  c.log = [](void*, const char*) {};
  return c;
}

TEST(TuningModule, MadeAndDestroyedOnTheGuiThreadForAWorker) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "engine_tuning_module_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  const PconTuningCalls calls = Calls();

  // A worker asks; the dialog comes up on this thread.
  std::atomic<int> created{-1};
  std::thread([&] { created = RVPCTUNE_Create(&calls); }).join();
  EXPECT_EQ(created.load(), 1);
  ASSERT_TRUE(PumpUntil([] { return Dialog() != nullptr && Dialog()->isVisible(); }));
  EXPECT_EQ(RVPCTUNE_Create(&calls), 0) << "one dialog at a time";

  // A worker destroys it while this thread runs its events: gone when Destroy returns.
  std::atomic<bool> destroyed{false};
  std::thread worker([&] {
    RVPCTUNE_Destroy();
    destroyed = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return destroyed.load(); }));
  worker.join();
  EXPECT_EQ(Dialog(), nullptr);

  // Asked and destroyed before the GUI thread got to it: it never appears.
  std::thread([&] {
    EXPECT_EQ(RVPCTUNE_Create(&calls), 1);
  }).join();
  std::atomic<bool> lateDone{false};
  std::thread late([&] {
    RVPCTUNE_Destroy();
    lateDone = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return lateDone.load(); }));
  late.join();
  EXPECT_EQ(Dialog(), nullptr);

  // Made on the GUI thread itself, destroyed there at once.
  EXPECT_EQ(RVPCTUNE_Create(&calls), 1);
  EXPECT_NE(Dialog(), nullptr);
  RVPCTUNE_Destroy();
  EXPECT_EQ(Dialog(), nullptr);
}

TEST(TuningModule, AHostWithoutQtGetsNoDialog) {
  const PconTuningCalls calls = Calls();
  EXPECT_EQ(RVPCTUNE_Create(&calls), 0);
  RVPCTUNE_Destroy();  // nothing to do
}

}  // namespace
