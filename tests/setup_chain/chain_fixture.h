// The key's way onto a PC through the real programs of the built medium, for the chain's tests: a
// fresh machine (install_fixture.h) with pkexec's stand-in, programs run there as the desktop user or
// as an administrator, and a wait for everything the key's chain started (launcher, installer and its
// copies, elevator, uninstaller).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/install_fixture.h"
#include "tests/support/pkexec_stand_in.h"

namespace airhop::setup::chain_testing {

inline constexpr uid_t kUser = airhop::testing::kInstallTestUser;
inline constexpr char kDialogs[] = "chain-dialogs.log";

std::string Read(const std::filesystem::path& file);

// The key's chain ends when no installer, elevator or uninstaller process of it is left: each is
// reaped here once it ends, and what it started is then this process's child already.
bool WaitForTheChain(int timeout_s);

// The installed version in the product's key, 0 when none is; and a way to make it older.
std::uint32_t InstalledVersion();
void SetInstalledVersion(std::uint32_t version);

struct Launch {
  int exit_code = -1;
  bool chain_ended = false;
  std::string dialogs;
  std::string errors;
};

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const std::filesystem::path& root() const { return fixture_->root(); }
  std::vector<std::vector<std::string>> ElevatorCalls() const {
    return airhop::testing::PkexecStandIn::Calls(root());
  }
  std::filesystem::path SetupCopy() const;

  // The launcher from the key's folder as the desktop user, with the dialogs' answers; waits for it
  // and for everything it started, except the main program.
  Launch RunLauncher(const std::vector<std::string>& arguments, const std::string& answers,
                     const std::vector<std::string>& environment = {}) {
    return Run(fixture_->KeyAppFolder() / "KVP_AHSet.exe", arguments, answers, kUser, environment);
  }

  // `program` as the user `as` (root when 0), in the test's root, with `environment` ("NAME=value")
  // in place of the chain's own variables of those names; its exit code, the dialogs shown by it and
  // by what it started, and their standard error.
  Launch Run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::string& answers, uid_t as, const std::vector<std::string>& environment = {}) {
    return Finish(Start(program, arguments, answers, as, environment));
  }
  // Run in two steps, for a program the test deals with while it runs: its pid (-1 when it could not
  // be started), then its end and the chain's.
  pid_t Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::string& answers, uid_t as, const std::vector<std::string>& environment = {});
  Launch Finish(pid_t pid);

  // `program` as root, as an administrator starts it from a terminal, with the dialogs' answers;
  // waits for it and for the copy it hands the work to.
  Launch RunAsAdministrator(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::string& answers) {
    return Run(program, arguments, answers, 0);
  }

  // What every system has before the suite comes: the folders of programs, menu entries, unit files,
  // the driver store, and the registry's keys of services, classes and uninstall entries.
  void MakeTheSystemsOwnFolders();

  // The main program the installer started as the desktop user, ended as the user would close it,
  // so that the next run does not find its mutex.
  void EndMainProgram();

  // False: the programs run as the desktop user get the groups of a session that began before the
  // installation (no group "airhop" even once the installer added the user to it).
  bool login_groups_ = true;

  // The machine as a test wants it, set before SetUp runs.
  airhop::testing::MachineOptions machine_;
  std::unique_ptr<airhop::testing::PkexecStandIn> pkexec_;
  std::unique_ptr<airhop::testing::InstallFixture> fixture_;
};

}  // namespace airhop::setup::chain_testing
