// The end-to-end installer tests' machine that projects: pkexec's stand-in, the projector LAN (the
// peer's PJ1 and PJ2, an Xvfb with a painter), this process moved onto the PC's network so that the
// supervisor, the service, the installer and the main program it starts all run there, and the
// machine to install on (install_fixture.h) with a key whose fast-start file names both projectors.
//
// Made in that order: the stand-in and the machine enter mount namespaces, which a process with
// threads cannot, and the machine goes last, ending every process this one started.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/app/projector_lan.h"
#include "tests/support/install_fixture.h"
#include "tests/support/pkexec_stand_in.h"

namespace airhop::setup {

class ProjectingInstallTest : public ::testing::Test {
 protected:
  // Skips without root or OCR; puts pkexec's stand-in in place.
  void SetUp() override;

  // The LAN, this process on the PC's network, the machine, the key: the build's FAT image when
  // `key_on_fat`, else the key's folder copied. Fatal failures say what did not come up.
  void Prepare(const airhop::testing::ProjectorLanOptions& lan = {}, bool key_on_fat = false);

  // The main program the installer started finds the firewall letting it through, as the install
  // leaves it, and streams to PJ1 with nobody touching anything: the firewall question (a modal box
  // that stops the search until answered) never comes.
  void SeeTheMainProgramStreamAskingNothing();

  // Ends the main program the installer started (this process adopted it).
  void StopMainProgram();

  // What the installer, its copy and the programs they started wrote to standard error so far.
  std::string ProgramErrors() const;

  airhop::testing::InstallFixture& machine() { return *machine_; }
  airhop::testing::ProjectorLan& projectors() { return *projectors_; }

 private:
  std::unique_ptr<airhop::testing::PkexecStandIn> pkexec_;
  std::unique_ptr<airhop::testing::InstallFixture> machine_;
  std::unique_ptr<airhop::testing::ProjectorLan> projectors_;
};

// The main program's texts, as its built-in table has them, and its windows' title.
std::string MainText(int number);
std::string MainCaption();

}  // namespace airhop::setup
