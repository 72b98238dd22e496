/*
 * Tests the message boxes built from a language table, using a scripted toolkit that records each
 * box instead of showing it. The fixture loads the built-in table and a default state that yields
 * the error code "KC0004", which is why most expected texts end that way. Each test either keeps
 * that table or loads a file through LoadFile. It then calls ShowMessage, MakeErrorCode or
 * GetHelpPage and compares what the toolkit recorded: plain boxes in `box`, troubleshooting boxes
 * in `layout`, plus opened help pages and raised owners.
 */
#include "app/language/app_messages.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/scripted_gui_thread.h"
#include "platform/ui/scripted_toolkit.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using namespace ui;

class AppMessagesTest : public ::testing::Test {
 protected:
  // The state callback returns `state_` by value on every call, so tests that assign `state_`
  // after construction still change the code and help page that `messages_` picks.
  AppMessagesTest() : toolkit_(gui_), messages_(table_, toolkit_, [this] { return state_; }, "/opt/airhop") {
    table_.LoadDefaultTable();
    // With mode 2, stage 1, sub stage 3 and error 4, MakeErrorCode yields "KC0004", as its first
    // test case shows.
    state_ = AppMessageState{.search_mode = 2, .stage = 1, .sub_stage = 3, .manager_error = 4};
  }

  void LoadFile(const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // LoadLanguageIni reads the file back.
    std::ofstream(dir_.path() / CLanguageTable::kFileName, std::ios::binary) << text;
    ASSERT_TRUE(table_.LoadLanguageIni(dir_.path()));
  }

  airhop::testing::TempSysRoot dir_;
  ScriptedGuiThread gui_;
  ScriptedToolkit toolkit_;
  CLanguageTable table_;
  AppMessageState state_;
  // Members are built in declaration order, so `toolkit_` and `table_` exist before `messages_`
  // takes references to them.
  AppMessages messages_;
};

const std::string k32 = "No projector was found.";
const std::string k52 = "Cannot connect because the projector is being used.";
const std::string k87 = "Press the Troubleshooting button and check the solution.";

struct ShowCase {
  const char* name;
  WindowId owner;
  int id;
  std::uint32_t type;
  bool with_number;
  std::string text;
  std::uint32_t shown_type;       // message boxes only
  const char* page;               // null: a plain message box
};

TEST_F(AppMessagesTest, ShowMessageBuildsTextFlagsAndBox) {
  // The cases show the rules. A box without an owner gains MB_TOPMOST. Stop and warning icons and
  // message 53 carry the code, while 52 and 113 do not. 113 is prefixed by text 110 and a line
  // break. Messages with a help page get text 87 appended and use the troubleshooting box.
  const ShowCase cases[] = {
      {"plain, no owner: topmost", 0, 52, MB_ICONINFORMATION, false, k52, MB_ICONINFORMATION | MB_TOPMOST, nullptr},
      {"53 carries the code even as information", 0, 53, MB_ICONINFORMATION, false,
       "Cannot find information at the connection target. Insert the Airhop Connection USB Key Adapter into the "
       "projector you want to connect to.(KC0004)",
       MB_ICONINFORMATION | MB_TOPMOST, nullptr},
      {"stop icon carries the code", 0, 16, MB_ICONHAND | MB_TOPMOST, false,
       "Files are missing or invalid. Failed to start the application. Reinstall/remove the application.(KC0004)",
       MB_ICONHAND | MB_TOPMOST, nullptr},
      {"warning without help page: code, no button", 7, 50, MB_ICONWARNING, true,
       "Cannot connect because another PC is using the projector.(7)(KC0004)", MB_ICONWARNING, nullptr},
      {"wireless off prefix", 0, 113, MB_YESNO | MB_ICONQUESTION, false,
       "The wireless LAN is off.\r\nDo you want to turn on the wireless LAN?", MB_YESNO | MB_ICONQUESTION | MB_TOPMOST,
       nullptr},
      {"help page: troubleshooting box with code", 0, 32, MB_ICONWARNING, false, k32 + "\r\n" + k87 + "(KC0004)", 0,
       "html/hk_00040.htm"},
      {"help page without code", 0, 62, MB_ICONINFORMATION, false,
       "SSID switching failed. Check the projector's status and the status of the wireless adaptor in the PC.\r\n" + k87,
       0, "html/hk_00020.htm"},
      {"help page with owner", 9, 58, MB_ICONHAND, false, "Connection to the projector failed.\r\n" + k87 + "(KC0004)", 0,
       "html/hk_00050.htm"},
  };
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh toolkit and AppMessages for each case means shown(), opened_pages() and
    // brought_to_front() hold only this case's records.
    ScriptedToolkit toolkit(gui_);
    AppMessages messages(table_, toolkit, [this] { return state_; }, "/opt/airhop");
    // One scripted press of the troubleshooting button, so cases with a help page must open
    // exactly that page. ShowMessage still returns IDOK in those cases.
    toolkit.QueueTroubleshootingPresses(1);
    // The last argument, 7, appears as "(7)" only in the case that passes with_number as true.
    EXPECT_EQ(messages.ShowMessage(c.owner, c.id, c.type, c.with_number, 7), IDOK);
    const auto shown = toolkit.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].troubleshooting, c.page != nullptr);
    if (c.page == nullptr) {
      EXPECT_EQ(shown[0].box.caption, "Airhop Connection Ver.1.26");
      EXPECT_EQ(shown[0].box.text, c.text);
      EXPECT_EQ(shown[0].box.type, c.shown_type);
      EXPECT_EQ(shown[0].box.owner, c.owner);
      EXPECT_TRUE(toolkit.opened_pages().empty());
    } else {
      const TroubleshootingBoxRequest& box = shown[0].layout;
      EXPECT_EQ(box.caption, "Airhop Connection Ver.1.26");
      EXPECT_EQ(box.text, c.text);
      EXPECT_EQ(box.icon, IconOf(c.type));
      EXPECT_EQ(box.ok_text, "OK");
      EXPECT_EQ(box.troubleshooting_text, "Troubleshooting");
      EXPECT_EQ(box.font, FontSpec::System());  // English uses the stock font
      EXPECT_EQ(box.direction, ReadingDirection::kLeftToRight);
      EXPECT_EQ(box.owner, c.owner);
      EXPECT_EQ(toolkit.opened_pages(), std::vector<fs::path>{fs::path("/opt/airhop") / c.page});
      // An owner is brought to the front before its box.
      EXPECT_EQ(toolkit.brought_to_front(), c.owner ? std::vector<WindowId>{c.owner} : std::vector<WindowId>{});
    }
  }
}

TEST_F(AppMessagesTest, RightToLeftPutsTheCodeOnItsOwnLineAndReadsRightToLeft) {
  LoadFile("[SYSTEM]\nLanguage=Hebrew\nfont=DejaVu Sans\nsize=13\nRTL=TRUE\n[MESSAGE]\n"
           "16=חסרים קבצים.\n32=לא נמצא מקרן.\n78=Airhop Connection\n87=לחץ על פתרון בעיות.\n");
  messages_.ShowMessage(0, 16, MB_ICONHAND);
  messages_.ShowMessage(0, 32, MB_ICONWARNING);
  const auto shown = toolkit_.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].box.text, "חסרים קבצים.\r\n(KC0004)");
  EXPECT_EQ(shown[0].box.type, MB_ICONHAND | MB_TOPMOST | MB_RIGHT | MB_RTLREADING);
  EXPECT_EQ(shown[1].layout.text, "לא נמצא מקרן.\r\nלחץ על פתרון בעיות.\r\n(KC0004)");
  EXPECT_EQ(shown[1].layout.direction, ReadingDirection::kRightToLeft);
  EXPECT_EQ(shown[1].layout.font, table_.GetFont());  // Hebrew boxes use the table's font
  EXPECT_EQ(shown[1].layout.ok_text, "OK");           // missing in the file: English
}

TEST_F(AppMessagesTest, MakeErrorCode) {
  struct Case {
    int mode, stage, sub_stage, error;
    bool both;
    int id;
    const char* code;
  };
  // In these cases mode 2 gives the first letter K, mode 1 gives M, and mode 0 gives X. For
  // example {1, 1, 0, 9999} gives "MD9999". The error is padded to four digits, so 42 becomes
  // "0042". With the fifth field true, message 32 switches K to X while 33 keeps K.
  const Case cases[] = {
      {2, 1, 3, 4, false, 58, "KC0004"}, {0, 0, 0, 0, false, 58, "XA0000"}, {2, 1, 2, 42, true, 32, "XB0042"},
      {2, 1, 2, 42, true, 33, "KB0042"}, {1, 1, 0, 9999, false, 58, "MD9999"}, {2, 2, 3, 53, false, 58, "KE0053"},
      {1, 2, 1, 72, false, 58, "MF0072"}, {2, 3, 0, 73, false, 58, "KG0073"}, {2, 4, 0, 1, false, 58, "KA0001"},
  };
  for (const Case& c : cases) {
    // Positional initialisation relies on the field order mode, stage, sub stage, error, and then
    // the flag.
    state_ = AppMessageState{c.mode, c.stage, c.sub_stage, c.error, c.both};
    EXPECT_EQ(messages_.MakeErrorCode(c.id), c.code);
  }
}

TEST_F(AppMessagesTest, GetHelpPage) {
  struct Case {
    int id;
    const char* manual;
    const char* other;
  };
  const Case cases[] = {
      {32, "html/hm_00040.htm", "html/hk_00040.htm"}, {49, "html/hm_00010.htm", "html/hk_00010.htm"},
      {58, "html/hm_00050.htm", "html/hk_00050.htm"}, {60, "html/hm_00030.htm", "html/hk_00030.htm"},
      {62, nullptr, "html/hk_00020.htm"},             {79, nullptr, "html/hk_00060.htm"},
      {33, nullptr, nullptr},                         {53, nullptr, nullptr},
  };
  auto str = [](const char* s) { return std::string(s ? s : "(none)"); };
  for (const Case& c : cases) {
    for (int mode : {0, 1, 2}) {
      state_.search_mode = mode;
      EXPECT_EQ(str(messages_.GetHelpPage(c.id)), str(mode == 1 ? c.manual : c.other)) << c.id << " mode " << mode;
    }
  }
}

// Whatever a translation holds is shown as written: no directive is expanded, nothing is read from
// arguments that do not exist.
TEST_F(AppMessagesTest, HostileTranslationsShowLiterally) {
  // The file has no SYSTEM section, so the table stays English. Only the backslash-n pair is
  // turned into a line break, and "(5)" comes from with_number and the number 5.
  LoadFile("[MESSAGE]\n78=<b>%s%n%p</b>\n32=%s%s%n%x%d <img src=x> &amp;\\n%99999999s\n87=%n\n");
  messages_.ShowMessage(0, 32, MB_ICONWARNING, true, 5);
  const auto shown = toolkit_.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].layout.caption, "<b>%s%n%p</b> Ver.1.26");
  EXPECT_EQ(shown[0].layout.text, "%s%s%n%x%d <img src=x> &amp;\n%99999999s(5)\r\n%n(KC0004)");
}

TEST_F(AppMessagesTest, LongTextsAreCutForTheBox) {
  // The table itself already cuts a value to 1023 units, and the expected result shows the
  // composed box text held to that same limit.
  LoadFile("[MESSAGE]\n32=" + std::string(1023, 'x') + "\n");
  messages_.ShowMessage(0, 32, MB_ICONWARNING);
  EXPECT_EQ(toolkit_.shown().at(0).layout.text, std::string(1023, 'x'));  // hint and code fall off the end
}

}  // namespace
}  // namespace airhop
