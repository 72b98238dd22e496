// The main program's message boxes: the caption, the error code and the help hint added to a message
// of the language table, and the troubleshooting box with its help page. The application object
// (CAHApp) forwards its ShowMessage, MakeErrorCode, GetHelpPage and OpenHelp here and answers the
// state they read; until it exists, tests fill that state themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/language/language_table.h"
#include "platform/ui/ui_toolkit.h"

namespace airhop {

// What the messages read of the session (the application object's members).
struct AppMessageState {
  int search_mode = 0;   // m_nSearchMode: 0 both kinds of entries, 1 manual start only, 2 fast start only
  int stage = 0;         // m_nStage: 0 preparing, 1 searching, 2 connecting, 3 connected
  int sub_stage = 0;     // the projector manager's sub-stage
  int manager_error = 0; // the projector manager's error number
  bool key_has_both_kinds = false;  // the key holds fast-start and manual-start entries
};

class AppMessages {
 public:
  static constexpr const char* kVersionSuffix = " Ver.1.26";
  static constexpr std::size_t kMaxBoxText = 1023;  // the troubleshooting box's text and caption
  static constexpr std::size_t kMaxHelpPage = 259;

  AppMessages(const CLanguageTable& table, ui::UiToolkit& toolkit, std::function<AppMessageState()> state,
              std::filesystem::path program_folder);

  // `CAHApp::ShowMessage`: shows message `id` and returns the button pressed. `owner` 0 is no owner.
  // `detail`, when given, is an English line shown under the text.
  int ShowMessage(ui::WindowId owner, int id, std::uint32_t type, bool with_number = false, int number = 0,
                  std::string_view detail = {});
  // A box with one of the suite's own texts (app/language/own_texts.h) under the usual caption.
  int ShowOwnText(ui::WindowId owner, const std::string& text, std::uint32_t type);
  // `CAHApp::MakeErrorCode`: mode letter, stage letter, the manager's error in four digits ("KC0004").
  std::string MakeErrorCode(int id) const;
  // `CAHApp::GetHelpPage`: the help page of a message ("html/hk_00040.htm"), or null.
  const char* GetHelpPage(int id) const;
  // `CAHApp::OpenHelp`: opens a help page of the program's folder with the desktop's URL handler.
  void OpenHelp(const std::string& page) const;

  // The caption of every box: message 78 and the version.
  std::string Caption() const;

 private:
  const CLanguageTable& table_;
  ui::UiToolkit& toolkit_;
  std::function<AppMessageState()> state_;
  std::filesystem::path folder_;
};

}  // namespace airhop
