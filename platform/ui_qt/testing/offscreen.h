// Qt for tests: the application on the offscreen platform (no display, no windows on anybody's
// screen), and a way to act on a modal box once it is up.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "platform/ui_qt/qt_gui_thread.h"

namespace airhop::ui::testing {

inline void EnsureOffscreenApplication() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EnsureQtApplication();
}

// Runs `act` on the GUI thread with the active modal widget as soon as one is shown (polled by a Qt
// timer, so it runs inside the modal box's own loop). After 60 s without one it gives up and does
// nothing, so the waiting test fails instead of hanging forever.
inline void WhenModalShown(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act), deadline] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr && std::chrono::steady_clock::now() < deadline) return;
    timer->stop();
    timer->deleteLater();
    if (modal) act(modal);
  });
  timer->start(5);
}

}  // namespace airhop::ui::testing
