/*
 * Every location hangs off the system root: the installation and Windows folders come from
 * SysRoot, and the rest are fixed relative paths below SysRoot::Root(), so changing the root moves
 * all of them.
 */
#include "setup/engine/install_paths.h"

#include "platform/core/sysroot.h"

namespace airhop::setup {

namespace fs = std::filesystem;
using platform::SysRoot;

fs::path InstallPaths::InstallDir() { return SysRoot::InstallDir(); }
fs::path InstallPaths::StagingDir() { return SysRoot::Root() / "var/lib/airhop/staging"; }
fs::path InstallPaths::RecordFile() { return SysRoot::Root() / "var/lib/airhop/install.record"; }
fs::path InstallPaths::ApplicationsDir() { return SysRoot::Root() / "usr/share/applications"; }
fs::path InstallPaths::WindowsDir() { return SysRoot::WindowsDir(); }
fs::path InstallPaths::SystemdUnit() { return SysRoot::Root() / "etc/systemd/system/airhop-scm.service"; }
fs::path InstallPaths::FirewallModelDir() { return SysRoot::Root() / "var/lib/airhop/firewall"; }

}  // namespace airhop::setup
