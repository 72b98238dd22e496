// The engine's side of the tuning dialog: loads the dialog's module (KVP_RVPCTUNE.so) from the
// engine's own folder the first time the dialog is asked for, and never unloads it (the toolkit it
// brings cannot be unloaded safely). The engine library itself links no toolkit.
#pragma once

#include <filesystem>

#include "engine/tuning/tuning_calls.h"

namespace airhop {

class CControlDialogModule {
 public:
  CControlDialogModule() = default;
  ~CControlDialogModule() { Destroy(); }
  CControlDialogModule(const CControlDialogModule&) = delete;
  CControlDialogModule& operator=(const CControlDialogModule&) = delete;

  // Shows the dialog with `calls` (kept here until Destroy); false when the module is missing or the
  // host has no Qt application.
  bool Show(const std::filesystem::path& folder, const PconTuningCalls& calls);
  // The dialog is gone, or calls nothing more, when this returns. Nothing when none was shown.
  void Destroy();
  bool IsShown() const { return shown_; }

 private:
  PconTuningCalls calls_{};
  bool shown_ = false;
};

}  // namespace airhop
