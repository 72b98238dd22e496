#include "app/system/desktop_keys.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/screen/wayland_session.h"

namespace airhop {

namespace {

// Presses through `backend` when there is one; the first key that is not pressed is reported.
class ReportingKeys : public platform::KeyInjector {
 public:
  ReportingKeys(std::shared_ptr<platform::KeyInjector> backend, std::string why, DesktopKeysReport report)
      : backend_(std::move(backend)), why_(std::move(why)), report_(std::move(report)) {}

  bool PressAndRelease(platform::InjectedKey key) override {
    if (backend_ && backend_->PressAndRelease(key)) return true;
    std::call_once(reported_, [this] {
      if (report_) report_(why_);
    });
    return false;
  }

 private:
  const std::shared_ptr<platform::KeyInjector> backend_;
  const std::string why_;
  const DesktopKeysReport report_;
  std::once_flag reported_;
};

}  // namespace

std::shared_ptr<platform::KeyInjector> CreateDesktopKeys(DesktopKeysReport report,
                                                         std::function<std::shared_ptr<platform::KeyInjector>()> x11) {
  // Under Wayland $DISPLAY may name Xwayland, whose XTest reaches only X clients, not the window the
  // presenter shows: pressing there would send the key to the wrong window or to none.
  if (platform::IsWaylandSession()) {
    return std::make_shared<ReportingKeys>(
        nullptr, "Remote-control keys ignored: a Wayland desktop takes no synthetic key presses from this program",
        std::move(report));
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    return std::make_shared<ReportingKeys>(nullptr, "Remote-control keys ignored: no X display ($DISPLAY unset)",
                                           std::move(report));
  }
  return std::make_shared<ReportingKeys>(
      x11(), std::string("Remote-control keys ignored: X display ") + display + " takes no XTest key presses",
      std::move(report));
}

}  // namespace airhop
