/*
 * Stands in for a toolkit in tests: each box runs on the GUI thread through Invoke, takes the next
 * scripted answer or press count and appends a record, while help pages and fronted windows are
 * only recorded. Every queue and record is guarded by mutex_, and the getters return copies, so a
 * test may read them while a worker shows boxes.
 */
#include "platform/ui/scripted_toolkit.h"

namespace airhop::ui {

ScriptedToolkit::ScriptedToolkit(GuiThread& gui) : gui_(gui) {}

void ScriptedToolkit::QueueAnswer(int button) {
  std::lock_guard lock(mutex_);
  answers_.push_back(button);
}

void ScriptedToolkit::QueueTroubleshootingPresses(int presses) {
  std::lock_guard lock(mutex_);
  presses_.push_back(presses);
}

void ScriptedToolkit::SetMetrics(const SystemMetrics& metrics) {
  std::lock_guard lock(mutex_);
  metrics_ = metrics;
}

void ScriptedToolkit::SetTextMeasure(int char_width, int line_height) {
  std::lock_guard lock(mutex_);
  char_width_ = char_width;
  line_height_ = line_height;
}

std::vector<ScriptedToolkit::Shown> ScriptedToolkit::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::filesystem::path> ScriptedToolkit::opened_pages() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<WindowId> ScriptedToolkit::brought_to_front() const {
  std::lock_guard lock(mutex_);
  return fronted_;
}

// Each queued answer is used once, oldest first.
int ScriptedToolkit::TakeAnswer() {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return IDOK;
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

int ScriptedToolkit::ShowMessageBox(const MessageBoxRequest& request) {
  int answer = 0;
  // Invoke waits for the task, so capturing `answer` and `request` by reference holds; when the
  // GUI thread has shut down the task never ran and 0 is returned.
  const bool ran = gui_.Invoke([&] {
    answer = TakeAnswer();
    // Locked only after TakeAnswer returns, since it takes mutex_ itself and std::mutex is not
    // recursive.
    std::lock_guard lock(mutex_);
    shown_.push_back(Shown{.troubleshooting = false, .box = request, .answer = answer});
  });
  return ran ? answer : 0;
}

int ScriptedToolkit::ShowTroubleshootingBox(const TroubleshootingBoxRequest& request) {
  int answer = 0;
  const bool ran = gui_.Invoke([&] {
    int presses = 0;
    {
      // The lock is released before the presses run, because a callback may call help().Open,
      // which takes mutex_ again.
      std::lock_guard lock(mutex_);
      if (!presses_.empty()) {
        presses = presses_.front();
        presses_.pop_front();
      }
    }
    for (int i = 0; i < presses; ++i) {
      if (request.on_troubleshooting) request.on_troubleshooting();
    }
    // Every way out of this box (OK, the second button, Escape) ends it with IDOK.
    answer = IDOK;
    Shown shown{.troubleshooting = true, .layout = request, .answer = answer};
    shown.layout.on_troubleshooting = nullptr;
    std::lock_guard lock(mutex_);
    shown_.push_back(std::move(shown));
  });
  return ran ? answer : 0;
}

Size ScriptedToolkit::MeasureText(const FontSpec&, std::string_view line) {
  int code_points = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "aé" is three bytes but
  // two code points, 12 pixels wide at the default 6 per character.
  for (unsigned char c : line) code_points += (c & 0xC0) != 0x80;
  std::lock_guard lock(mutex_);
  return Size{code_points * char_width_, line_height_};
}

SystemMetrics ScriptedToolkit::Metrics() {
  std::lock_guard lock(mutex_);
  return metrics_;
}

void ScriptedToolkit::BringToFront(WindowId window) {
  std::lock_guard lock(mutex_);
  fronted_.push_back(window);
}

bool ScriptedToolkit::Open(const std::filesystem::path& page) {
  std::lock_guard lock(mutex_);
  opened_.push_back(page);
  return true;
}

}  // namespace airhop::ui
