/*
 * Runs the uninstall in two passes: the first confirms with the user, copies itself and the
 * language file into a root-owned folder and starts that copy with the uninstall switch; the copy
 * takes the product's four named mutexes and removes everything behind a progress dialog. A run
 * that is not root relaunches itself once through the elevator, marked so that a second refusal
 * ends it. The first pass releases its mutexes just before starting the copy.
 */
#include "setup/uninstaller/uninstaller_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/files/case_insensitive_path.h"
#include "platform/net/unique_fd.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/uninstall_all.h"

namespace airhop::setup {

namespace fs = std::filesystem;
using platform::net::UniqueFd;

namespace {

constexpr char kUninstallMutex[] = "Global\\TARVO_Airhop_UnInstall_Mutex";
constexpr char kInstMutex[] = "Global\\TARVO_Airhop_Inst_Mutex";
constexpr char kSettingMutex[] = "Global\\TARVO_Airhop_Setting_Mutex";
constexpr char kSiblingMutex[] = "Global\\TARVO_KVPRVConnection_Mutex";
// Twenty tries with mutex_retry_ms between them: at 500 ms, nineteen waits make about ten seconds
// for the first pass to let go.
constexpr int kCopyAttempts = 20;  // the copy's ten seconds at 500 ms

void Log(const std::string& line) { std::fprintf(stderr, "KVP_AHUi: %s\n", line.c_str()); }

// Copies the regular file `from` (opened without following a link) to `to` with `mode`, replacing
// what is there.
bool CopyFile(const fs::path& from, const fs::path& to, mode_t mode) {
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open of a FIFO from hanging; the fstat
  // check then turns away anything but a regular file.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const fs::path temporary = to.string() + ".new";
  ::unlink(temporary.c_str());
  // The temporary name is cleared first and created with O_EXCL, so the bytes never go through a
  // file or link left there.
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.valid()) return false;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (::write(out.get(), buffer, static_cast<std::size_t>(n)) != n) return false;
  }
  // The mode given to open is cut by the umask, so it is set again before the rename puts the file
  // in place of `to` in one step.
  if (::fchmod(out.get(), mode) != 0) return false;
  return ::rename(temporary.c_str(), to.c_str()) == 0;
}

}  // namespace

CWV_UnInstallerApp::CWV_UnInstallerApp(UninstallerEnvironment env) : env_(std::move(env)) {}

fs::path CWV_UnInstallerApp::CopyFolder() { return platform::SysRoot::Root() / "var/lib/airhop/uninstaller"; }

std::string CWV_UnInstallerApp::Caption() const { return table_.Text(78) + kVersionSuffix; }

int CWV_UnInstallerApp::Message(int number, std::uint32_t type, const std::string& caption, bool rtl) {
  ui::MessageBoxRequest request;
  request.caption = caption;
  request.text = table_.Text(number);
  request.type = type;
  if (rtl && table_.IsRightToLeft()) request.type |= ui::MB_RTLREADING | ui::MB_RIGHT;
  return env_.dialogs->ShowMessage(request);
}

int CWV_UnInstallerApp::AcquireMutexes() {
  const auto create = [](platform::NamedMutex* m, const char* name) {
    bool existed = false;
    // A true return from Create, or a mutex that already existed, counts as not taken, and the
    // handle is closed.
    if (m->Create(name, &existed) || existed) {
      m->Close();
      return false;
    }
    return true;
  };
  // Returns 0 when the uninstall or install mutex is taken elsewhere, -1 when the settings or
  // sibling one is, and 1 when all four are held; on 0 or -1 none stay held.
  if (!create(&mutexes_[0], kUninstallMutex) || !create(&mutexes_[1], kInstMutex)) {
    ReleaseMutexes();
    return 0;
  }
  if (!create(&mutexes_[2], kSettingMutex) || !create(&mutexes_[3], kSiblingMutex)) {
    ReleaseMutexes();
    return -1;
  }
  return 1;
}

void CWV_UnInstallerApp::ReleaseMutexes() {
  for (auto& m : mutexes_) m.Close();
}

int CWV_UnInstallerApp::InitInstance(std::vector<std::string> arguments) {
  // Only the relaunch below appends the marker, so its presence means this process already went
  // through the elevator once.
  const bool elevated_once = !arguments.empty() && arguments.back() == kElevatedMarker;
  if (elevated_once) arguments.pop_back();
  std::string command;
  for (const std::string& a : arguments) command += (command.empty() ? "" : " ") + a;
  const bool uninstall_now = platform::AsciiLower(command) == platform::AsciiLower(kUninstallSwitch);

  if (!table_.LoadLanguageIni(env_.program.parent_path())) table_.LoadDefaultTable();

  // The manifest's "requireAdministrator": one relaunch through the elevator.
  if (env_.euid != 0) {
    if (elevated_once) return Message(17, ui::MB_ICONERROR, Caption()), kUninstallRefused;
    // The elevated command is /usr/bin/env with the desktop's variables first, then this program,
    // its arguments and the marker.
    std::vector<std::string> elevated = env_.desktop_environment;
    elevated.push_back(env_.program.string());
    elevated.insert(elevated.end(), arguments.begin(), arguments.end());
    elevated.push_back(kElevatedMarker);
    int error = 0;
    if (!env_.elevator->Start("/usr/bin/env", elevated, &error)) Log("the elevated uninstaller could not be started");
    return kUninstallDone;
  }

  int acquired = 0;
  for (int i = 0; i < (uninstall_now ? kCopyAttempts : 1); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(env_.mutex_retry_ms));
    acquired = AcquireMutexes();
    if (acquired != 0) break;
  }
  // 0 ends the run quietly; -1 tells the user with text 9.
  if (acquired == 0) return kUninstallCancelled;
  if (acquired < 0) return Message(9, ui::MB_ICONINFORMATION, Caption(), false), kUninstallRefused;
  if (env_.audio_in_use && env_.audio_in_use() != 0) {
    return Message(109, ui::MB_ICONERROR, table_.Text(78)), kUninstallRefused;
  }
  if (env_.windows_version < 500) return Message(8, ui::MB_ICONERROR, Caption()), kUninstallRefused;

  if (uninstall_now) {
    DialogLook look{Caption() + " " + table_.Text(18), table_.GetFont(), table_.GetBoldFont(), table_.IsRightToLeft()};
    env_.dialogs->RunProgress({look}, [&](const InstallerDialogs::Report& report) { UninstallAll(*env_.system, report); },
                              [](ui::WindowId) {});
    ReleaseMutexes();
    return kUninstallDone;
  }
  if (Message(21, ui::MB_OKCANCEL, Caption()) != ui::IDOK) return kUninstallCancelled;
  return HandOver();
}

int CWV_UnInstallerApp::HandOver() {
  const fs::path folder = CopyFolder();
  const fs::path copy = folder / kUninstallerProgram;
  if (platform::AsciiLower(env_.program.lexically_normal().string()) == platform::AsciiLower(copy.string())) {
    return kUninstallDone;  // already the copy: nothing to copy, nothing to start
  }
  struct stat st {};
  // The folder is used only if it is a real directory owned by root with no group or other write
  // bits.
  const bool made = platform::SysRoot::EnsureDir(folder, 0755) && ::lstat(folder.c_str(), &st) == 0 &&
                    S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
  if (!made || !CopyFile(env_.program, copy, 0755)) {
    Log("the uninstaller could not be copied to " + folder.string());
    return kUninstallRefused;
  }
  platform::ResolveError error;
  const platform::ResolvedPath language = platform::OpenBelow(env_.program.parent_path(), "language.ini", O_RDONLY, &error);
  // A missing or uncopied language file leaves the copy on its default table.
  if (language.fd.valid()) CopyFile(language.path, folder / "language.ini", 0644);
  // The copy must find the mutexes free: they go before it starts.
  ReleaseMutexes();
  if (!env_.open(copy, {kUninstallSwitch}, folder)) {
    Log("the uninstaller's copy could not be started");
    return kUninstallRefused;
  }
  return kUninstallDone;
}

}  // namespace airhop::setup
