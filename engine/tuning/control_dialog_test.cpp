// The tuning dialog on Qt's offscreen platform: each control and choice against the call it makes
// on a recording call table.
#include "engine/tuning/control_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <cstdlib>
#include <string>
#include <vector>

namespace airhop {
namespace {

// Every call the recording table receives, as text and in order; it is cleared before each check.
std::vector<std::string> gCalls;

void Record(const std::string& call) { gCalls.push_back(call); }

// Each entry records its name and arguments. log records nothing, so only tuning calls appear.
PconTuningCalls RecordingCalls() {
  PconTuningCalls c{};
  c.setParam = [](void*, int id, int v) { Record("param " + std::to_string(id) + " " + std::to_string(v)); };
  c.setEncodeType = [](void*, int t) { Record("encode " + std::to_string(t)); };
  c.setJpegQuality = [](void*, int q) { Record("quality " + std::to_string(q)); };
  c.setSendInterval = [](void*, int ms) { Record("interval " + std::to_string(ms)); };
  c.setHalfLines = [](void*, int on) { Record("halflines " + std::to_string(on)); };
  c.pause = [](void*, int i) { Record("pause " + std::to_string(i)); };
  c.stop = [](void*, int i) { Record("stop " + std::to_string(i)); };
  c.play = [](void*, int i) { Record("play " + std::to_string(i)); };
  c.presentation = [](void*, int i) { Record("presentation " + std::to_string(i)); };
  c.changeResolution = [](void*) { Record("resolution"); };
  c.log = [](void*, const char*) {};
  return c;
}

class ControlDialogTest : public ::testing::Test {
 protected:
  // The offscreen platform lets the widgets be built and shown with no display.
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps argc by reference and uses argv's strings, so both are static to outlive
    // it.
    static int argc = 1;
    static char name[] = "engine_tuning_test";
    static char* argv[] = {name, nullptr};
    // One application serves the whole suite and is never deleted, since Qt allows only one.
    app_ = new QApplication(argc, argv);
  }
  void SetUp() override {
    gCalls.clear();
    // Each test gets a fresh gate and dialog, so one test's Detach cannot silence the next.
    gate_ = std::make_shared<TuningCallGate>(RecordingCalls());
    dialog_ = std::make_unique<CControlDialog>(gate_);
    dialog_->show();
  }
  template <typename W>
  W* Find(int id) {
    // Widgets are found by object name, which is the id the dialog gave them.
    W* w = dialog_->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  // Chooses the item with this text, as a user would.
  void Choose(int id, const char* text) {
    QComboBox* list = Find<QComboBox>(id);
    ASSERT_NE(list, nullptr);
    const int index = list->findText(QString::fromUtf8(text));
    // The text must be one of the list's items; an index of -1 would select nothing.
    ASSERT_GE(index, 0) << id << " has no " << text;
    // setCurrentIndex alone does not emit activated, so the test emits it by hand, as a user's
    // choice would.
    list->setCurrentIndex(index);
    emit list->activated(index);
  }

  static QApplication* app_;
  std::shared_ptr<TuningCallGate> gate_;
  std::unique_ptr<CControlDialog> dialog_;
};
QApplication* ControlDialogTest::app_ = nullptr;

struct ListCase {
  int id;
  const char* choice;
  std::vector<std::string> calls;
};

TEST_F(ControlDialogTest, EachListChoiceMakesItsCall) {
  // The expected calls follow the dialog's mapping. "LZOEx" has item data 5, so 1003 + 5 = 1008.
  // "(AUTO)" has -1 and hands the choice back to the engine. Size 48 goes to two parameters, the
  // width and the height.
  const std::vector<ListCase> cases = {
      {2005, "JPEG", {"encode 1003"}},       {2005, "LZOEx", {"encode 1008"}},
      {2005, "Vok", {"encode 1009"}},        {2005, "(AUTO)", {"encode -1"}},
      {2012, "70", {"quality 70"}},          {2013, "295", {"interval 295"}},
      {2019, "42", {"param 1102 42"}},       {2026, "10", {"param 1300 10"}},
      {2027, "48", {"param 1301 48", "param 1302 48"}},
      {2028, "1500", {"param 1307 1500"}},   {2029, "10000", {"param 1306 10000"}},
      {2034, "512", {"param 1308 512"}},     {2035, "15", {"param 1202 15"}},
      {2036, "-15", {"param 1203 -15"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.choice);
    gCalls.clear();
    Choose(c.id, c.choice);
    // Each choice is compared on its own, since the record is cleared before it.
    EXPECT_EQ(gCalls, c.calls);
  }
}

TEST_F(ControlDialogTest, ListsHoldTheirValuesAndStartWithNoSelection) {
  // The counts follow the ranges: 0 to 100 by 10 is 11 items, 5 to 295 by 5 is 59, and 500 to
  // 10000 by 500 is 20. Each priority list holds its seven fixed values.
  const struct {
    int id, count;
    const char *first, *last;
  } kLists[] = {{2005, 8, "(AUTO)", "Vok"}, {2012, 11, "0", "100"},   {2013, 59, "5", "295"},
                {2019, 101, "0", "100"},    {2026, 11, "0", "10"},    {2027, 31, "32", "512"},
                {2028, 20, "100", "2000"},  {2029, 20, "500", "10000"}, {2034, 16, "32", "512"},
                {2035, 7, "-15", "15"},     {2036, 7, "-15", "15"}};
  for (const auto& l : kLists) {
    QComboBox* list = Find<QComboBox>(l.id);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), l.count) << l.id;
    EXPECT_EQ(list->itemText(0).toStdString(), l.first) << l.id;
    EXPECT_EQ(list->itemText(list->count() - 1).toStdString(), l.last) << l.id;
    // An index of -1 means no item is selected.
    EXPECT_EQ(list->currentIndex(), -1) << l.id;
  }
}

TEST_F(ControlDialogTest, EachBoxAndButtonMakesItsCall) {
  const struct {
    int id;
    std::vector<std::string> calls;  // checked, then unchecked
  } kBoxes[] = {{2020, {"halflines 1", "halflines 0"}},
                {2021, {"param 2003 1", "param 2003 0"}},
                {2022, {"param 2000 1", "param 2000 0"}},
                {2023, {"param 2001 1", "param 2001 0"}},
                {2024, {"param 2002 1", "param 2002 0"}},
                {2025, {"param 2004 1", "param 2004 0"}},
                {2037, {"param 2005 1", "param 2005 0"}},
                {2030, {"param 1304 1", "param 1304 0"}},
                {2031, {"param 1305 1", "param 1305 0"}},
                {2032, {"param 1303 1", "param 1303 0"}},
                {2033, {"param 1309 1", "param 1309 0"}}};
  // Boxes start unchecked because the dialog reads nothing back from the engine.
  for (const auto& b : kBoxes) {
    QCheckBox* box = Find<QCheckBox>(b.id);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked()) << b.id;
    gCalls.clear();
    // Two clicks give checked and then unchecked, so each box must make its call with 1 and then
    // with 0.
    box->click();
    box->click();
    EXPECT_EQ(gCalls, b.calls) << b.id;
  }
  const struct {
    int id;
    const char* label;
    const char* call;
  } kButtons[] = {{2014, "Pause", "pause 0"},
                  {2015, "Stop", "stop 0"},
                  {2016, "Play", "play 0"},
                  {2017, "Presen", "presentation 0"},
                  {2018, "Chg.Reso.", "resolution"}};
  for (const auto& b : kButtons) {
    QPushButton* button = Find<QPushButton>(b.id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), b.label);
    gCalls.clear();
    // A button makes exactly one call, and the four playback calls pass 0.
    button->click();
    EXPECT_EQ(gCalls, std::vector<std::string>{b.call}) << b.id;
  }
}

TEST_F(ControlDialogTest, ClosingHidesAndADetachedDialogCallsNothing) {
  EXPECT_TRUE(dialog_->isVisible());
  // close() goes to closeEvent, which hides the dialog instead of destroying it.
  dialog_->close();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_NE(dialog_->findChild<QComboBox*>("2005"), nullptr);  // hidden, not destroyed
  dialog_->show();
  // After Detach, a list choice and a button click still fire their signals, but the gate lets no
  // call through.
  gate_->Detach();
  Choose(2012, "50");
  Find<QPushButton>(2018)->click();
  EXPECT_TRUE(gCalls.empty());
}

}  // namespace
}  // namespace airhop
