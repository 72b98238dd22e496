#include "setup/installer/projecting_install_test_fixture.h"

#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "app/language/app_messages.h"
#include "app/language/language_table.h"
#include "setup/engine/install_paths.h"
#include "tests/support/window_probe.h"

namespace airhop::setup {

using namespace std::chrono_literals;
using airhop::testing::InstallFixture;

// Loads a fresh default table on each call, so every text costs a full table load.
std::string MainText(int number) {
  CLanguageTable table;
  table.LoadDefaultTable();
  return table.Text(number);
}

std::string MainCaption() { return MainText(78) + AppMessages::kVersionSuffix; }

void ProjectingInstallTest::SetUp() {
  if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
  if (const std::string why = airhop::testing::WindowProbe::OcrUnavailable(); !why.empty()) GTEST_SKIP() << why;
  pkexec_ = std::make_unique<airhop::testing::PkexecStandIn>();
  ASSERT_TRUE(pkexec_->ok()) << pkexec_->failure();
}

// An ASSERT_* in this helper only returns from the helper, so a test that calls Prepare should
// check for a fatal failure before going on.
void ProjectingInstallTest::Prepare(const airhop::testing::ProjectorLanOptions& lan, bool key_on_fat) {
  projectors_ = std::make_unique<airhop::testing::ProjectorLan>();
  ASSERT_EQ(projectors_->Build(lan), "");
  ASSERT_EQ(projectors_->lan().Enter("pc"), "");
  machine_ = std::make_unique<InstallFixture>();
  ASSERT_TRUE(machine_->ok()) << machine_->error();
  if (key_on_fat) ASSERT_TRUE(machine_->MountKeyImage()) << machine_->error();
  std::ofstream fast_start(machine_->KeyRoot() / "System/_FSTSTAT.dat", std::ios::binary);
  fast_start << airhop::testing::ProjectorLan::FastStartText();
}

void ProjectingInstallTest::SeeTheMainProgramStreamAskingNothing() {
  ASSERT_TRUE(projectors_->WaitFrames("PJ1", 2)) << ProgramErrors();
}

void ProjectingInstallTest::StopMainProgram() {
  for (const auto& child : machine_->AdoptedChildren(kMainProgram)) machine_->EndChild(child.pid);
}

// A missing log opens as a failed stream, which reads as an empty string rather than an error.
std::string ProjectingInstallTest::ProgramErrors() const {
  std::ifstream in(machine_->outside() / "stderr.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace airhop::setup
