// The installer's dialogs on Qt 6 Widgets: the old-version, welcome and licence dialogs and the
// progress dialog, placed as their dialog templates place them (dialog units turned into pixels of
// the dialog font), mirrored for right-to-left languages, Escape swallowed; message boxes through
// the suite's Qt toolkit.
#pragma once

#include <memory>

#include "setup/installer/installer_dialogs.h"

class QDialog;

namespace airhop::setup {

// Creates the QApplication (on this thread, which becomes the GUI thread) and the dialogs.
std::unique_ptr<InstallerDialogs> CreateQtInstallerDialogs(int argc, char** argv);

// Object names of the dialogs' parts, for tests and screenshots: "oldVersionDialog", "welcomeDialog",
// "licenceDialog", "progressDialog"; buttons "button1" (OK role) and "button2" (Cancel role); the
// licence text "licenceText"; the bar "progressBar"; texts "static1000", "static1001", "static50".

}  // namespace airhop::setup
