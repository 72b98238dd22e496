/*
 * Builds a language-table message with its caption, optional number, detail, help hint and error
 * code. It shows the result as a plain message box, or as a troubleshooting box laid out by
 * LayOutTroubleshootingBox when the message has a help page. The session state is read through
 * state_ on each call, so codes and pages follow the current search mode and stage.
 */
#include "app/language/app_messages.h"

#include <cstdio>

#include "app/language/troubleshooting_layout.h"

namespace airhop {

AppMessages::AppMessages(const CLanguageTable& table, ui::UiToolkit& toolkit, std::function<AppMessageState()> state,
                         std::filesystem::path program_folder)
    : table_(table), toolkit_(toolkit), state_(std::move(state)), folder_(std::move(program_folder)) {}

std::string AppMessages::Caption() const { return table_.Text(78) + kVersionSuffix; }

std::string AppMessages::MakeErrorCode(int id) const {
  const AppMessageState s = state_();
  const char* mode = "X";
  // The mode letter is X for search mode 0 or for message 32 when the key holds both kinds;
  // otherwise K for mode 2, M for 1, and X for any other.
  if (s.search_mode == 0 || (id == 32 && s.key_has_both_kinds)) {
    mode = "X";
  } else if (s.search_mode == 2) {
    mode = "K";
  } else if (s.search_mode == 1) {
    mode = "M";
  }
  const char* stage = "A";
  // With stage 1, sub-stage 3, mode 2 and manager error 4 this gives KC0004; stage 0 gives A, as
  // in KA0004.
  switch (s.stage) {
    case 1: stage = s.sub_stage == 2 ? "B" : s.sub_stage == 3 ? "C" : "D"; break;
    case 2: stage = s.sub_stage == 3 ? "E" : "F"; break;
    case 3: stage = "G"; break;
    default: break;
  }
  char code[32];
  std::snprintf(code, sizeof code, "%s%s%04d", mode, stage, s.manager_error);
  return code;
}

const char* AppMessages::GetHelpPage(int id) const {
  // Manual start (mode 1) picks hm_ pages, and messages 62 and 79 then have none; any other mode
  // picks hk_ pages.
  const bool manual = state_().search_mode == 1;
  switch (id) {
    case 32: return manual ? "html/hm_00040.htm" : "html/hk_00040.htm";
    case 49: return manual ? "html/hm_00010.htm" : "html/hk_00010.htm";
    case 58: return manual ? "html/hm_00050.htm" : "html/hk_00050.htm";
    case 60: return manual ? "html/hm_00030.htm" : "html/hk_00030.htm";
    case 62: return manual ? nullptr : "html/hk_00020.htm";
    case 79: return manual ? nullptr : "html/hk_00060.htm";
    default: return nullptr;
  }
}

void AppMessages::OpenHelp(const std::string& page) const { toolkit_.help().Open(folder_ / page); }

int AppMessages::ShowOwnText(ui::WindowId owner, const std::string& text, std::uint32_t type) {
  if (owner == 0) type |= ui::MB_TOPMOST;
  return toolkit_.ShowMessageBox({.owner = owner, .text = text, .caption = Caption(), .type = type});
}

int AppMessages::ShowMessage(ui::WindowId owner, int id, std::uint32_t type, bool with_number, int number,
                             std::string_view detail) {
  const std::string caption = Caption();
  std::string text = table_.Text(id);
  // Messages 111 to 113 get message 110 as a first line.
  if (id >= 111 && id <= 113) text = table_.Text(110) + "\r\n" + text;
  // The program's own formats take the translated text only as an argument.
  if (with_number) text += "(" + std::to_string(number) + ")";
  if (!detail.empty()) text += "\r\n\r\n" + std::string(detail);
  const char* page = GetHelpPage(id);
  if (page) text += "\r\n" + table_.Text(87);
  const std::uint32_t icon = type & ui::MB_ICONMASK;
  // The code is added for stop and exclamation icons and always for message 53; right-to-left text
  // puts it on its own line.
  if (icon == ui::MB_ICONHAND || icon == ui::MB_ICONEXCLAMATION || id == 53) {
    const std::string code = MakeErrorCode(id);
    text += table_.IsRightToLeft() ? "\r\n(" + code + ")" : "(" + code + ")";
  }
  if (table_.IsRightToLeft()) type |= ui::MB_RIGHT | ui::MB_RTLREADING;

  if (page == nullptr) {
    if (owner == 0) type |= ui::MB_TOPMOST;
    return toolkit_.ShowMessageBox({.owner = owner, .text = text, .caption = caption, .type = type});
  }
  if (owner != 0) toolkit_.BringToFront(owner);

  // The troubleshooting box.
  ui::TroubleshootingBoxRequest box;
  box.owner = owner;
  // Caption, text and page are cut to their limits in UTF-16 units.
  box.caption = CutToUtf16Units(caption, kMaxBoxText);
  box.text = CutToUtf16Units(text, kMaxBoxText);
  const std::string help_page = CutToUtf16Units(page, kMaxHelpPage);
  box.ok_text = table_.Text(10);
  box.troubleshooting_text = table_.Text(82);
  box.icon = ui::IconOf(type);
  box.font = table_.UsesStockFont() ? ui::FontSpec::System() : table_.GetFont();
  box.direction = table_.Direction();
  // Lines are measured with the font the box draws with, so the computed rectangles fit the shown
  // text.
  const TroubleshootingLayout layout = LayOutTroubleshootingBox(
      box.text, box.icon != ui::BoxIcon::kNone, toolkit_.Metrics(),
      [&](std::string_view line) { return toolkit_.MeasureText(box.font, line); });
  box.box = layout.box;
  box.text_rect = layout.text_rect;
  box.ok_rect = layout.ok_rect;
  box.troubleshooting_rect = layout.troubleshooting_rect;
  box.icon_position = layout.icon_position;
  // The page is captured by value for the box's lifetime; pressing the button opens it and leaves
  // the box up.
  box.on_troubleshooting = [this, help_page] {
    if (!help_page.empty()) OpenHelp(help_page);
  };
  return toolkit_.ShowTroubleshootingBox(box);
}

}  // namespace airhop
