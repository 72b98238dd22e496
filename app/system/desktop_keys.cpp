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

std::shared_ptr<platform::KeyInjector> CreateDesktopKeys(DesktopKeysReport report, KeyBackend x11, KeyBackend portal) {
  // Under Wayland $DISPLAY may name Xwayland, whose XTest reaches only X clients, not the window the
  // presenter shows: the keys go to the desktop's portal instead.
  if (platform::IsWaylandSession()) {
    return std::make_shared<ReportingKeys>(
        portal(), "Remote-control keys ignored: the desktop's remote-desktop portal did not let this program press keys",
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
