#include "platform/screen/default_screen.h"

#include <memory>
#include <mutex>

#include "platform/screen/x11_screen.h"

namespace airhop::platform {

namespace {
std::mutex gLock;
ScreenSource* gSet = nullptr;
std::unique_ptr<X11Screen> gX11;
}  // namespace

ScreenSource* DefaultScreenSource() {
  std::lock_guard<std::mutex> hold(gLock);
  if (gSet) return gSet;
  if (!gX11) gX11 = X11Screen::Open();
  return gX11.get();
}

void SetDefaultScreenSource(ScreenSource* source) {
  std::lock_guard<std::mutex> hold(gLock);
  gSet = source;
}

}  // namespace airhop::platform
