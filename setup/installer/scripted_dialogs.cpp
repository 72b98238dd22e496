/*
 * Each Show* method records a line, and the dialog's look, under one mutex, appends the line to
 * the log file when one is named, then takes the next queued answer or falls back to Cancel.
 * Answers come from the comma list given at construction and from QueueAnswer. The accessors
 * return copies taken under the same lock, so they can be read while another thread is showing
 * dialogs.
 */
#include "setup/installer/scripted_dialogs.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace airhop::setup {

namespace {

// The fixed id handed to at_end as the progress dialog's window; no window is created for it here.
constexpr ui::WindowId kProgressWindow = 0x133;

// An unknown word counts as Cancel, so a misspelt answer ends the dialog as if it were cancelled.
int AnswerOf(const std::string& word) {
  if (word == "ok") return ui::IDOK;
  if (word == "cancel") return ui::IDCANCEL;
  if (word == "yes") return ui::IDYES;
  if (word == "no") return ui::IDNO;
  return ui::IDCANCEL;
}

}  // namespace

ScriptedInstallerDialogs::ScriptedInstallerDialogs(const std::string& answers, std::filesystem::path log)
    : log_(std::move(log)) {
  std::stringstream in(answers);
  // Empty words are skipped: "ok,,yes" queues two answers, OK then Yes.
  for (std::string word; std::getline(in, word, ',');) {
    if (!word.empty()) answers_.push_back(AnswerOf(word));
  }
}

void ScriptedInstallerDialogs::QueueAnswer(int answer) {
  std::lock_guard<std::mutex> hold(lock_);
  answers_.push_back(answer);
}

int ScriptedInstallerDialogs::Next(int fallback) {
  std::lock_guard<std::mutex> hold(lock_);
  if (answers_.empty()) return fallback;
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedInstallerDialogs::Show(const std::string& line, const DialogLook* look) {
  std::lock_guard<std::mutex> hold(lock_);
  shown_.push_back(line);
  if (look != nullptr) looks_.push_back(*look);
  // The file is reopened in append mode for each line and closed again, so every line is on disk
  // before the next dialog.
  if (!log_.empty()) std::ofstream(log_, std::ios::app) << line << "\n";
}

std::vector<std::string> ScriptedInstallerDialogs::shown() const {
  std::lock_guard<std::mutex> hold(lock_);
  return shown_;
}

std::vector<ui::MessageBoxRequest> ScriptedInstallerDialogs::messages() const {
  std::lock_guard<std::mutex> hold(lock_);
  return messages_;
}

std::vector<DialogLook> ScriptedInstallerDialogs::looks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return looks_;
}

int ScriptedInstallerDialogs::ShowOldVersion(const OldVersionDialog& dialog) {
  Show("old-version", &dialog.look);
  return Next(ui::IDCANCEL);
}

int ScriptedInstallerDialogs::ShowWelcome(const WelcomeDialog& dialog) {
  Show("welcome", &dialog.look);
  return Next(ui::IDCANCEL);
}

int ScriptedInstallerDialogs::ShowLicence(const LicenceDialog& dialog) {
  Show("licence " + dialog.licence.substr(0, dialog.licence.find('\n')), &dialog.look);
  return Next(ui::IDCANCEL);
}

// Runs `work` on its own thread and joins it before recording, so the line lists every report in
// order. With reports 0, 2, 20, 78 and 97 it reads "progress 0 2 20 78 97 100". The answer queue
// is not consulted.
int ScriptedInstallerDialogs::RunProgress(const ProgressDialog& dialog, const std::function<void(const Report&)>& work,
                                          const std::function<void(ui::WindowId)>& at_end) {
  std::vector<int> values;
  std::mutex values_lock;
  std::thread worker([&] {
    work([&](int percent) {
      std::lock_guard<std::mutex> hold(values_lock);
      values.push_back(percent);
    });
  });
  worker.join();
  values.push_back(100);  // the worker's own final report
  std::string line = "progress";
  for (int v : values) line += " " + std::to_string(v);
  Show(line, &dialog.look);
  if (at_end) at_end(kProgressWindow);
  return ui::IDOK;
}

int ScriptedInstallerDialogs::ShowMessage(const ui::MessageBoxRequest& request) {
  char type[16];
  std::snprintf(type, sizeof type, "%x", request.type);
  {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(request);
  }
  Show(std::string("message ") + type + " " + request.text, nullptr);
  // An unanswered Yes/No box gets No and any other box gets Cancel; the type is masked first, so
  // icon and default-button bits do not change the choice.
  return Next((request.type & ui::MB_TYPEMASK) == ui::MB_YESNO ? ui::IDNO : ui::IDCANCEL);
}

}  // namespace airhop::setup
