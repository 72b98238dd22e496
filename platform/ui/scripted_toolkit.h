// The toolkit of tests: boxes are answered from a queue and recorded, help pages are recorded instead
// of opened, and text is measured by a fixed rule. Like a real toolkit it runs every box on its GUI
// thread, so a caller on another thread needs the GUI thread to pump, as it would with Qt.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/ui/ui_toolkit.h"

namespace airhop::ui {

class ScriptedToolkit final : public UiToolkit, private HelpOpener {
 public:
  explicit ScriptedToolkit(GuiThread& gui);

  // What one box showed. For a troubleshooting box `request.on_troubleshooting` is left empty.
  struct Shown {
    bool troubleshooting = false;
    MessageBoxRequest box;                  // a message box
    TroubleshootingBoxRequest layout;       // a troubleshooting box
    int answer = 0;
  };

  // The next box ends with `button`; without a queued answer a box ends with IDOK.
  void QueueAnswer(int button);
  // The next troubleshooting box has its Troubleshooting button pressed `presses` times before it ends.
  void QueueTroubleshootingPresses(int presses);
  void SetMetrics(const SystemMetrics& metrics);
  // MeasureText: `char_width` pixels per character (code point), `line_height` per line.
  void SetTextMeasure(int char_width, int line_height);

  std::vector<Shown> shown() const;
  std::vector<std::filesystem::path> opened_pages() const;
  std::vector<WindowId> brought_to_front() const;

  // UiToolkit
  GuiThread& gui() override { return gui_; }
  int ShowMessageBox(const MessageBoxRequest& request) override;
  int ShowTroubleshootingBox(const TroubleshootingBoxRequest& request) override;
  HelpOpener& help() override { return *this; }
  Size MeasureText(const FontSpec& font, std::string_view line) override;
  SystemMetrics Metrics() override;
  void BringToFront(WindowId window) override;

 private:
  bool Open(const std::filesystem::path& page) override;
  int TakeAnswer();

  GuiThread& gui_;
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::deque<int> presses_;
  std::vector<Shown> shown_;
  std::vector<std::filesystem::path> opened_;
  std::vector<WindowId> fronted_;
  SystemMetrics metrics_{Rect{0, 0, 1024, 738}, 3, 19};
  int char_width_ = 6;
  int line_height_ = 13;
};

}  // namespace airhop::ui
