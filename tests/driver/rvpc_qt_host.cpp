// The test driver inside a Qt application, as the main program runs with its GUI thread: the
// session (see rvpc_driver.cpp for its options and commands) runs on a worker thread, and commands
// that begin with "dialog" act on the engine's tuning dialog on the GUI thread:
//   dialog state           -> "dialog exists=E visible=V"
//   dialog select ID TEXT  -> chooses the item TEXT of list ID, as a user does -> "dialog select R"
//   dialog click ID        -> clicks box or button ID -> "dialog click R"
//   dialog close           -> closes it from its window menu -> "dialog close R"
//   dialog grab PATH       -> writes the dialog as a PNG -> "dialog grab R"
// After the session: "after dialog exists=E".
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <thread>

#include "tests/driver/driver_session.h"

namespace {

using airhop::driver::Say;

QWidget* Dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "ControlDialog") return w;
  return nullptr;
}

// Runs `what` on the GUI thread and waits for it.
template <typename What>
void OnGui(What what) {
  QMetaObject::invokeMethod(qApp, what, Qt::BlockingQueuedConnection);
}

bool DialogCommand(const std::string& command, std::stringstream& args) {
  if (command != "dialog") return false;
  std::string verb;
  args >> verb;
  if (verb == "state") {
    int exists = 0, visible = 0;
    OnGui([&] {
      QWidget* d = Dialog();
      exists = d ? 1 : 0;
      visible = d && d->isVisible() ? 1 : 0;
    });
    Say("dialog exists=%d visible=%d", exists, visible);
  } else if (verb == "select") {
    std::string id, text;
    args >> id;
    std::getline(args >> std::ws, text);
    int ok = 0;
    OnGui([&] {
      QWidget* d = Dialog();
      auto* list = d ? d->findChild<QComboBox*>(QString::fromStdString(id)) : nullptr;
      const int index = list ? list->findText(QString::fromStdString(text)) : -1;
      if (index < 0) return;
      list->setCurrentIndex(index);
      emit list->activated(index);
      ok = 1;
    });
    Say("dialog select %d", ok);
  } else if (verb == "click") {
    std::string id;
    args >> id;
    int ok = 0;
    OnGui([&] {
      QWidget* d = Dialog();
      if (!d) return;
      if (auto* b = d->findChild<QAbstractButton*>(QString::fromStdString(id))) {
        b->click();
        ok = 1;
      }
    });
    Say("dialog click %d", ok);
  } else if (verb == "close") {
    int ok = 0;
    OnGui([&] {
      if (QWidget* d = Dialog()) {
        d->close();  // the dialog only hides
        ok = 1;
      }
    });
    Say("dialog close %d", ok);
  } else if (verb == "grab") {
    std::string path;
    args >> path;
    int ok = 0;
    OnGui([&] {
      if (QWidget* d = Dialog()) ok = d->grab().save(QString::fromStdString(path), "PNG") ? 1 : 0;
    });
    Say("dialog grab %d", ok);
  } else {
    Say("dialog unknown %s", verb.c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int rc = 0;
  std::thread session([&] {
    rc = airhop::driver::RunSession(argc, argv, DialogCommand);
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  app.exec();
  session.join();
  Say("after dialog exists=%d", Dialog() ? 1 : 0);
  return rc;
}
