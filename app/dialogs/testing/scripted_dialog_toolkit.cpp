/*
 * Stands in for the dialog toolkit in tests. Each Run call records its request and takes its
 * answer from a per-dialog queue that the Queue methods filled beforehand. Both steps happen
 * inside gui_.Invoke, so they run on the GUI thread as a real dialog would. One mutex guards the
 * queues and the records, because tests queue answers and read results from their own thread.
 * Layered surfaces are recordings owned by the toolkit, and the program only gets forwarding
 * handles, so a test can still inspect a surface after the program has destroyed its handle.
 */
#include "app/dialogs/testing/scripted_dialog_toolkit.h"

#include "platform/ui/ui_types.h"

namespace airhop::testing {

namespace {

// Hands the program a surface whose recording the toolkit keeps reading.
class SurfaceHandle final : public LayeredSurface {
 public:
  // Points into the toolkit's owned_ list, so the recording lives as long as the toolkit, not as
  // long as this handle.
  explicit SurfaceHandle(RecordingLayered* target) : target_(target) {}
  void SetPicture(int width, int height, std::vector<std::uint8_t> bgra) override {
    target_->SetPicture(width, height, std::move(bgra));
  }
  void Draw(ui::Point position, int alpha) override { target_->Draw(position, alpha); }
  void Show(bool show) override { target_->Show(show); }
  bool IsVisible() const override { return target_->IsVisible(); }
  void RaiseTopmost() override { target_->RaiseTopmost(); }

 private:
  RecordingLayered* target_;
};

}  // namespace

void RecordingLayered::SetPicture(int w, int h, std::vector<std::uint8_t> bgra) {
  width = w;
  height = h;
  picture = std::move(bgra);
}

// Each Draw appends a step, so a test sees the whole sequence of positions and alphas, while
// SetPicture keeps only the latest picture.
void RecordingLayered::Draw(ui::Point position, int alpha) { steps.push_back(Step{position, alpha}); }

void ScriptedDialogToolkit::QueueSelectNic(int index) {
  std::lock_guard hold(mutex_);
  nic_answers_.push_back(index);
}
void ScriptedDialogToolkit::QueueRivalAudio(bool check) {
  std::lock_guard hold(mutex_);
  rival_answers_.push_back(check);
}
void ScriptedDialogToolkit::QueueOldVersion(int result) {
  std::lock_guard hold(mutex_);
  old_answers_.push_back(result);
}
void ScriptedDialogToolkit::QueueOldVersionOpen() {
  std::lock_guard hold(mutex_);
  // An empty entry tells RunOldVersion to keep the dialog open instead of answering it.
  old_answers_.push_back(std::nullopt);
}

std::vector<SelectNicRequest> ScriptedDialogToolkit::select_nic() const {
  std::lock_guard hold(mutex_);
  // Returns a copy taken under the lock, so the caller can read it while dialogs keep being
  // recorded.
  return nic_shown_;
}
std::vector<RivalAudioRequest> ScriptedDialogToolkit::rival_audio() const {
  std::lock_guard hold(mutex_);
  return rival_shown_;
}
std::optional<int> ScriptedDialogToolkit::old_version_ended() const {
  std::lock_guard hold(mutex_);
  return old_ended_;
}

std::vector<OldVersionRequest> ScriptedDialogToolkit::old_version() const {
  std::lock_guard hold(mutex_);
  return old_shown_;
}

int ScriptedDialogToolkit::RunSelectNic(const SelectNicRequest& request) {
  // With no queued answer the dialog returns the request's initial row; e.g. initial 2 gives 2.
  int answer = request.initial;
  gui_.Invoke([&] {
    std::lock_guard hold(mutex_);
    nic_shown_.push_back(request);
    if (!nic_answers_.empty()) {
      answer = nic_answers_.front();
      nic_answers_.pop_front();
    }
  });
  return answer;
}

int ScriptedDialogToolkit::RunRivalAudio(const RivalAudioRequest& request, bool* check) {
  // With nothing queued, the box counts as unticked; the result is IDOK either way.
  bool ticked = false;
  gui_.Invoke([&] {
    std::lock_guard hold(mutex_);
    rival_shown_.push_back(request);
    if (!rival_answers_.empty()) {
      ticked = rival_answers_.front();
      rival_answers_.pop_front();
    }
  });
  if (check) *check = ticked;
  return ui::IDOK;
}

int ScriptedDialogToolkit::RunOldVersion(const OldVersionRequest& request) {
  int result = ui::IDCANCEL;
  gui_.Invoke([&] {
    // This is the default when the queue is empty: the dialog ends as Cancel at once.
    std::optional<int> answer = ui::IDCANCEL;
    {
      std::lock_guard hold(mutex_);
      OldVersionRequest recorded = request;
      // The callback is cleared in the recorded copy, so the record holds only the dialog's data.
      recorded.on_shown = nullptr;
      old_shown_.push_back(std::move(recorded));
      // Clears the previous dialog's ending, so old_version_ended reports only this one.
      old_ended_.reset();
      if (!old_answers_.empty()) {
        answer = old_answers_.front();
        old_answers_.pop_front();
      }
    }
    // The lock was released before on_shown runs, because the end callback locks mutex_ itself and
    // may be called from inside on_shown. `ended` is shared, so the callback still writes valid
    // memory if it is called after this call returns.
    auto ended = std::make_shared<std::optional<int>>();
    if (request.on_shown) {
      request.on_shown([this, ended](int r) {
        *ended = r;
        std::lock_guard hold(mutex_);
        old_ended_ = r;
      });
    }
    // A queued answer returns at once even though on_shown already received its end callback; a
    // later call of that callback still sets old_ended_.
    if (answer) {
      result = *answer;
      return;
    }
    // After QueueOldVersionOpen, the GUI thread keeps pumping until the program calls the end
    // callback, whose value becomes the result.
    gui_.PumpUntil([&] { return ended->has_value(); });
    result = ended->value_or(ui::IDCANCEL);
  });
  return result;
}

std::unique_ptr<LayeredSurface> ScriptedDialogToolkit::CreateLayered() {
  std::lock_guard hold(mutex_);
  // Kept in both owned_, which owns it, and layered_, the raw pointers that tests read in creation
  // order.
  owned_.push_back(std::make_unique<RecordingLayered>());
  layered_.push_back(owned_.back().get());
  return std::make_unique<SurfaceHandle>(owned_.back().get());
}

}  // namespace airhop::testing
