/*
 * Builds the tuning dialog's widgets and routes every user action into the engine's call table.
 * The constructor places one list per grid row, the boxes two to a row below them, and the buttons
 * in a row of their own, giving each widget its id as object name. Each widget signal passes that
 * id to OnList, OnCheck or OnButton. These pick the call by id and run it through the shared gate,
 * so nothing reaches the engine after Detach.
 */
#include "engine/tuning/control_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/rvpc/pcon.h"
#include "engine/support/encode_types.h"

namespace airhop {
namespace {

constexpr int kEncodeList = 2005;
// The seven choices of both thread-priority lists, in the order shown.
constexpr int kPriorities[] = {-15, -2, -1, 0, 1, 2, 15};

}  // namespace

void TuningCallGate::Detach() {
  // Taking the lock waits for any call already inside Run to finish, so once Detach returns no
  // further call is made.
  std::lock_guard<std::mutex> hold(lock_);
  detached_ = true;
}

CControlDialog::CControlDialog(std::shared_ptr<TuningCallGate> gate) : gate_(std::move(gate)) {
  setObjectName("ControlDialog");
  setWindowTitle("PictureControl");
  auto* outer = new QVBoxLayout(this);
  grid_ = new QGridLayout();
  outer->addLayout(grid_);

  // With first 0 and last -1 the range loop adds nothing, so the items are added by hand below.
  QComboBox* encode = AddList(kEncodeList, "圧縮方式", 0, -1, 1);
  const char* const kEncodeNames[] = {"(AUTO)", "JPEG", "LZO", "ZLIB", "RAW", "JPEGEx", "LZOEx", "Vok"};
  // Each item's data is its index minus one: "(AUTO)" carries -1, "JPEG" 0, and so on up to "Vok"
  // at 6.
  for (int i = 0; i < 8; ++i) encode->addItem(QString::fromUtf8(kEncodeNames[i]), i - 1);
  encode->setCurrentIndex(-1);
  AddList(2012, "Jpeg品質(%)", 0, 100, 10);
  AddList(2013, "送信間隔(ms)", 5, 295, 5);
  AddList(2019, "自然画判定値", 0, 100, 1);
  AddList(2026, "動画判定用履歴数", 0, 10, 1);
  AddList(2027, "動画判定対象矩形サイズ", 32, 512, 16);
  AddList(2028, "JPEG再送までの時間", 100, 2000, 100);
  AddList(2029, "全画面再送までの時間", 500, 10000, 500);
  AddList(2034, "矩形分割サイズ", 32, 512, 32);
  for (int id : {2035, 2036}) {
    QComboBox* list = AddList(id, id == 2035 ? "キャプチャスレッドプライオリティ" : "送信スレッドプライオリティ", 0, -1, 1);
    for (int p : kPriorities) list->addItem(QString::number(p), p);
    list->setCurrentIndex(-1);
  }

  AddCheck(2020, "スムーズな間引き");
  AddCheck(2021, "RAWに枠を表示");
  AddCheck(2022, "JPEGに枠を表示");
  AddCheck(2023, "LZOに枠を表示");
  AddCheck(2024, "ZLIBに枠を表示");
  AddCheck(2025, "MOVIEに枠を表示");
  AddCheck(2037, "Vokに枠を表示");
  AddCheck(2030, "JPEG再送ON");
  AddCheck(2031, "全画面再送ON");
  AddCheck(2032, "矩形比較ON");
  AddCheck(2033, "矩形分割ON");

  auto* buttons = new QHBoxLayout();
  const struct {
    int id;
    const char* label;
  } kButtons[] = {{2014, "Pause"}, {2015, "Stop"}, {2016, "Play"}, {2017, "Presen"}, {2018, "Chg.Reso."}};
  for (const auto& b : kButtons) {
    auto* button = new QPushButton(QString::fromUtf8(b.label), this);
    button->setObjectName(QString::number(b.id));
    // Without this, a focused button would become the dialog's default and Enter would press it.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, id = b.id] { OnButton(id); });
    buttons->addWidget(button);
  }
  outer->addLayout(buttons);
}

QComboBox* CControlDialog::AddList(int id, const char* label, int first, int last, int step) {
  auto* list = new QComboBox(this);
  list->setObjectName(QString::number(id));
  // For example, 5 to 295 by 5 gives 59 items, and 32 to 512 by 16 gives 31.
  for (int v = first; v <= last; v += step) list->addItem(QString::number(v), v);
  list->setCurrentIndex(-1);
  // The value is the item's text as a decimal integer; the encode list's is its item data.
  connect(list, &QComboBox::activated, this, [this, id, list](int index) {
    // activated fires only when a user chooses an item, not on setCurrentIndex, so building the
    // lists makes no calls.
    if (index < 0) return;
    // Reading the text works for the numeric lists, priorities included: "-15" parses to -15.
    OnList(id, id == kEncodeList ? list->itemData(index).toInt() : list->itemText(index).toInt());
  });
  grid_->addWidget(new QLabel(QString::fromUtf8(label), this), row_, 0);
  grid_->addWidget(list, row_, 1);
  ++row_;
  return list;
}

void CControlDialog::AddCheck(int id, const char* label) {
  auto* box = new QCheckBox(QString::fromUtf8(label), this);
  box->setObjectName(QString::number(id));
  connect(box, &QCheckBox::clicked, this, [this, id](bool checked) { OnCheck(id, checked); });
  // Two boxes a row.
  grid_->addWidget(box, row_, checks_ % 2);
  // Boxes fill column 0 and then column 1; the row advances after every second box.
  if (++checks_ % 2 == 0) ++row_;
}

void CControlDialog::OnList(int id, int value) {
  // The lambda takes id and value by reference, which holds because Run calls it before returning.
  gate_->Run([&](const PconTuningCalls& c) {
    switch (id) {
      // For example, "LZOEx" carries 5 and becomes kEncodeJpeg + 5, which the test's recording
      // shows as 1008.
      case kEncodeList:
        // "(AUTO)" gives the choice back to the engine (-1); the others name their encoder.
        c.setEncodeType(c.context, value < 0 ? kEncodeAuto : kEncodeJpeg + value);
        break;
      case 2012: c.setJpegQuality(c.context, value); break;
      case 2013: c.setSendInterval(c.context, value); break;
      case 2019: c.setParam(c.context, PCPARAM_NATURALIMAGE, value); break;
      case 2026: c.setParam(c.context, PCPARAM_MOVIEHISTORY, value); break;
      case 2027:
        c.setParam(c.context, PCPARAM_MOVIERECTW, value);
        // One size goes to both the width and the height.
        c.setParam(c.context, PCPARAM_MOVIERECTH, value);
        break;
      case 2028: c.setParam(c.context, PCPARAM_JPEGRESENDTIME, value); break;
      case 2029: c.setParam(c.context, PCPARAM_FULLSCREENTIME, value); break;
      case 2034: c.setParam(c.context, PCPARAM_DIVIDESIZE, value); break;
      case 2035: c.setParam(c.context, PCPARAM_CAPTUREPRIORITY, value); break;
      case 2036: c.setParam(c.context, PCPARAM_SENDPRIORITY, value); break;
      default: break;
    }
  });
}

void CControlDialog::OnCheck(int id, bool checked) {
  // Boxes reach the engine as 1 or 0.
  const int on = checked ? 1 : 0;
  gate_->Run([&](const PconTuningCalls& c) {
    switch (id) {
      case 2020: c.setHalfLines(c.context, on); break;
      case 2021: c.setParam(c.context, PCPARAM_SHOWFRAME + 3, on); break;  // raw
      case 2022: c.setParam(c.context, PCPARAM_SHOWFRAME + 0, on); break;  // JPEG
      case 2023: c.setParam(c.context, PCPARAM_SHOWFRAME + 1, on); break;  // LZO
      case 2024: c.setParam(c.context, PCPARAM_SHOWFRAME + 2, on); break;  // zlib
      case 2025: c.setParam(c.context, PCPARAM_SHOWFRAME + 4, on); break;  // movie
      case 2037: c.setParam(c.context, PCPARAM_SHOWFRAME + 5, on); break;  // Vok
      case 2030: c.setParam(c.context, PCPARAM_RESEND, on); break;
      case 2031: c.setParam(c.context, PCPARAM_FULLSCREENSEND, on); break;
      case 2032: c.setParam(c.context, PCPARAM_RECTCOMPARE, on); break;
      case 2033: c.setParam(c.context, PCPARAM_RECTDIVIDE, on); break;
      default: break;
    }
  });
}

void CControlDialog::OnButton(int id) {
  gate_->Run([&](const PconTuningCalls& c) {
    switch (id) {
      // Each of the four playback calls is passed 0.
      case 2014: c.pause(c.context, 0); break;
      case 2015: c.stop(c.context, 0); break;
      case 2016: c.play(c.context, 0); break;
      case 2017: c.presentation(c.context, 0); break;
      case 2018: c.changeResolution(c.context); break;
      default: break;
    }
  });
}

void CControlDialog::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the dialog and its widgets alive, so show() brings it back as it was.
  event->ignore();
  hide();
}

}  // namespace airhop
