// The dialog toolkit of tests: every dialog is recorded and answered from a queue, on the GUI thread
// like a real one. An old-version dialog can also be left open until the program ends it
// (QueueOldVersionOpen), as the key's removal does.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "app/dialogs/dialog_toolkit.h"

namespace airhop::testing {

class RecordingLayered final : public LayeredSurface {
 public:
  struct Step {
    ui::Point position;
    int alpha = 0;
  };
  void SetPicture(int width, int height, std::vector<std::uint8_t> bgra) override;
  void Draw(ui::Point position, int alpha) override;
  void Show(bool show) override { visible_ = show; }
  bool IsVisible() const override { return visible_; }
  void RaiseTopmost() override { ++raises_; }

  int width = 0, height = 0;
  std::vector<std::uint8_t> picture;
  std::vector<Step> steps;
  int raises_ = 0;

 private:
  bool visible_ = false;
};

class ScriptedDialogToolkit final : public DialogToolkit {
 public:
  explicit ScriptedDialogToolkit(ui::GuiThread& gui) : gui_(gui) {}

  void QueueSelectNic(int index);
  void QueueRivalAudio(bool check);
  void QueueOldVersion(int result);
  // The next old-version dialog stays open until the program ends it.
  void QueueOldVersionOpen();
  void SetFullScreenSize(ui::Size size) { full_screen_ = size; }

  std::vector<SelectNicRequest> select_nic() const;
  std::vector<RivalAudioRequest> rival_audio() const;
  std::vector<OldVersionRequest> old_version() const;
  // What the program ended the showing (or last) old-version dialog with, if it did.
  std::optional<int> old_version_ended() const;
  // The layered windows made, in order (owned here, so tests can read them after the program let go).
  const std::vector<RecordingLayered*>& layered() const { return layered_; }

  ui::GuiThread& gui() override { return gui_; }
  int RunSelectNic(const SelectNicRequest& request) override;
  int RunRivalAudio(const RivalAudioRequest& request, bool* check) override;
  int RunOldVersion(const OldVersionRequest& request) override;
  std::unique_ptr<LayeredSurface> CreateLayered() override;
  ui::Size FullScreenSize() override { return full_screen_; }

 private:
  ui::GuiThread& gui_;
  mutable std::mutex mutex_;
  std::deque<int> nic_answers_;
  std::deque<bool> rival_answers_;
  std::deque<std::optional<int>> old_answers_;
  std::optional<int> old_ended_;
  std::vector<SelectNicRequest> nic_shown_;
  std::vector<RivalAudioRequest> rival_shown_;
  std::vector<OldVersionRequest> old_shown_;
  std::vector<std::unique_ptr<RecordingLayered>> owned_;
  std::vector<RecordingLayered*> layered_;
  ui::Size full_screen_{1024, 738};
};

}  // namespace airhop::testing
