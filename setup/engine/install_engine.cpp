/*
 * Installs the product from a verified medium and removes an installed version, keeping a record
 * of every item a run makes. Check validates the medium, the language files, the installation
 * folder and any old record before any change; Run calls it when it has not passed, then
 * dispatches on the mode. Install adds each item to made_ as soon as it exists, so a failure
 * anywhere goes through Fail to Undo, which reverses exactly made_. UninstallOld removes by the
 * old record; in mode 2 KeptByRemoval turns what it leaves in place into inherited_, which Install
 * merges into the new record before storing it.
 */
#include "setup/engine/install_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/settings/product_keys.h"
#include "platform/core/sysroot.h"
#include "platform/files/tree.h"
#include "platform/net/unique_fd.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/menu_entries.h"
#include "setup/engine/registry_entries.h"
#include "setup/engine/removal.h"
#include "setup/engine/uninstall_all.h"

namespace airhop::setup {

namespace fs = std::filesystem;
using Kind = InstallRecord::Kind;

namespace {

// What the removal of an old installation before a new one leaves in place although that
// installation made it: the group and its member, the audio driver (installed again only for a newer
// one), its folders that are still there, and the shared keys it was the first to make.
InstallRecord KeptByRemoval(const InstallRecord& old) {
  InstallRecord kept;
  for (const auto& item : old.items()) {
    struct stat st {};
    // lstat does not follow links, so a folder counts only while it is still a real directory
    // after the removal.
    const bool folder = item.kind == Kind::kFolder && ::lstat(item.what.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (folder || item.kind == Kind::kGroup || item.kind == Kind::kMember || item.kind == Kind::kAudioDriver ||
        (item.kind == Kind::kKey && IsSharedPlace(item))) {
      kept.Add(item.kind, item.what);
    }
  }
  return kept;
}

// Whether `folder` holds a symbolic link anywhere below it (or is one). Nothing below the
// installation folder may steer a removal or a write elsewhere.
bool HoldsALink(const fs::path& folder, std::string* where) {
  std::error_code ec;
  // The folder itself is tested without following it; the error code keeps a failure from
  // throwing.
  if (fs::is_symlink(folder, ec)) {
    *where = folder.string();
    return true;
  }
  // A folder that does not exist yet holds no link, as on a first installation.
  if (!fs::exists(fs::symlink_status(folder, ec))) return false;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) {
      *where = it->path().string();
      return true;
    }
  }
  // An error while walking also reports true, so Check fails rather than pass a folder it could
  // not see completely.
  if (ec) {
    *where = folder.string() + ": " + ec.message();
    return true;
  }
  return false;
}

bool IsRegularFile(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes `bytes` as `folder`/`name` (0644), replacing a file there; the file is recorded.
bool PutFile(const fs::path& folder, const std::string& name, const std::string& bytes, InstallRecord* made) {
  const fs::path target = folder / name;
  // For "language.ini" the temporary is ".language.ini.new" in the same folder, so the rename
  // below stays on one file system.
  const fs::path temporary = folder / ("." + name + ".new");
  ::unlink(temporary.c_str());
  platform::net::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    // A zero or failed write drops the partial temporary; the old target stays untouched.
    if (n <= 0) {
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // fchmod sets 0644 regardless of the umask applied at open; the rename then replaces the target
  // in one step.
  if (::fchmod(fd.get(), 0644) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The check keeps a file written twice in one run from being recorded twice.
  if (!made->Contains(Kind::kFile, target.string())) made->Add(Kind::kFile, target.string());
  return true;
}

bool ReadSmall(const fs::path& file, std::string* out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the type and size are then checked on the
  // opened descriptor itself.
  platform::net::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // The limit is 16 << 20 bytes, 16 MiB.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) return false;
  out->assign(static_cast<std::size_t>(st.st_size), '\0');
  // The whole file must come back in one read; a short read fails.
  return ::read(fd.get(), out->data(), out->size()) == st.st_size;
}

}  // namespace

CInstallEngine::CInstallEngine(InstallSystem& system, InstallInputs inputs, ProgressSink progress)
    : system_(system), in_(std::move(inputs)), progress_(std::move(progress)) {
  // A no-op sink spares every later progress call a check.
  if (!progress_) progress_ = [](int) {};
}

std::string CInstallEngine::Check(int mode) {
  // Cleared first, so a failed check makes the next Run check again.
  checked_ = false;
  // Mode 1 only removes, so the medium and language checks are skipped for it.
  if (mode == 0 || mode == 2) {
    const fs::path cabinet_file = in_.data_folder / kProgramCabinet;
    platform::CabinetResult read = platform::Cabinet::Read(cabinet_file, &cabinet_);
    if (!read.ok()) return kProgramCabinet + std::string(": ") + read.Describe();
    std::string error;
    if (!platform::Manifest::ReadFile(in_.data_folder / (std::string(kProgramCabinet) + kManifestSuffix), &manifest_,
                                      &error)) {
      return error;
    }
    const platform::CabinetResult verified = cabinet_.Verify(manifest_);
    if (!verified.ok()) return kProgramCabinet + std::string(": ") + verified.Describe();
    if (!IsRegularFile(in_.language_file)) return in_.language_file.string() + ": missing";
    struct stat st {};
    if (::lstat(in_.help_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return in_.help_folder.string() + ": missing";
  }
  std::string where;
  if (HoldsALink(InstallPaths::InstallDir(), &where)) return "a link in the installation folder: " + where;
  has_old_ = false;
  const fs::path record = InstallPaths::RecordFile();
  struct stat st {};
  // No record means no installation or one older than the record; a record that exists but fails
  // to load stops everything.
  if (::lstat(record.c_str(), &st) == 0) {
    if (!InstallRecord::Load(record, &old_)) return record.string() + ": not root's alone, or damaged";
    has_old_ = true;
  }
  checked_ = true;
  return {};
}

int CInstallEngine::Run(int mode) {
  if (!checked_) {
    if (std::string why = Check(mode); !why.empty()) return Fail(why);
  }
  switch (mode) {
    case 0:
      return Install(false, 1);
    case 1:
      return UninstallOld(false);
    case 2: {
      // Compared before the removal; a newer medium driver gives audio mode 2 (remove, then
      // install), otherwise 0 keeps the installed driver.
      const bool newer_audio = in_.installed_audio_version < in_.media_audio_version;
      // Copied before UninstallOld clears has_old_, so KeptByRemoval still sees the old items.
      const InstallRecord old = has_old_ ? old_ : InstallRecord{};
      if (UninstallOld(true) != 0) return -1;
      inherited_ = KeptByRemoval(old);
      return Install(true, newer_audio ? 2 : 0);
    }
    // An unknown mode changes nothing and reports success once the checks pass.
    default:
      return 0;
  }
}

int CInstallEngine::UninstallOld(bool before_install) {
  // Progress values: the first for the removal before an install, the second for a removal alone.
  const auto progress = [&](int before, int alone) { progress_(before_install ? before : alone); };
  // Before an install the steps report 0, 1, 42, 46 and 50, leaving 50 to 100 to Install; alone
  // they report 0, 3, 85, 93 and 100.
  progress(0, 0);
  const fs::path folder = InstallPaths::InstallDir();
  // The service is unregistered and awaited before anything is deleted, so its files are no longer
  // in use.
  system_.RunServiceProgram(folder, "/unregserver");
  system_.WaitServiceState(kServiceProgram);
  system_.AcquireVirethMutex();
  system_.RemoveFirewallException(folder);
  system_.UninstallNdisProtocol();
  progress(1, 3);
  InstallRecord nothing;
  const InstallRecord& old = has_old_ ? old_ : nothing;
  // The installation folder by name (the record's, or the fixed list for an installation older than
  // the record): regular files only, matched without case; then the menu entries.
  const std::vector<std::string> names = InstalledFileNames(has_old_ ? &old_ : nullptr);
  const auto remove_files = [&] {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) DeleteInstalledFiles(folder, names);
    RemoveMenuEntryFiles();
  };
  remove_files();
  progress(42, 85);
  RemoveProductKeys(old);
  progress(46, 93);
  RemoveUninstallEntry(old);
  remove_files();  // what was still in use the first time
  // The record goes only after the files and keys it names, so an interrupted removal can follow
  // it again.
  if (has_old_) ::unlink(InstallPaths::RecordFile().c_str());
  has_old_ = false;
  progress(50, 100);
  return 0;
}

int CInstallEngine::Install(bool after, int audio_mode) {
  // Starts empty so Undo reverses only what this run makes.
  made_.Clear();
  RecordMissingSharedPlaces(&made_);
  Progress(0, 50, after);
  const fs::path folder = InstallPaths::InstallDir();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (!platform::SysRoot::EnsureDir(folder, 0755)) return Fail(folder.string() + ": cannot be made");
    // Only a folder this run created is recorded, so Undo never removes a folder that was already
    // there.
    made_.Add(Kind::kFolder, folder.string());
  } else if (!S_ISDIR(st.st_mode)) {
    return Fail(folder.string() + ": not a folder");
  }
  if (!in_.desktop_user.empty()) {
    bool created = false, added = false;
    if (!system_.EnsureGroupMember(in_.desktop_user, &created, &added)) {
      return Fail("the desktop users' group could not be made or joined");
    }
    if (created) made_.Add(Kind::kGroup, "airhop");
    if (added) made_.Add(Kind::kMember, "airhop " + in_.desktop_user);
    bool model_made = false;
    // Set before the call because a partial write is possible on failure; Undo removes the
    // exception whenever this is set.
    firewall_opened_ = true;  // what the call may have written before it failed goes with the undo too
    if (!system_.EnsureFirewallModel(&model_made)) {
      return Fail("the firewall model's folder or the main program's exception could not be written");
    }
    if (model_made) made_.Add(Kind::kFolder, InstallPaths::FirewallModelDir().string());
  }

  // The medium's cabinet, the user's language file and the help pages.
  std::string language;
  if (!PutFile(folder, kProgramCabinet, cabinet_.bytes(), &made_)) return Fail(kProgramCabinet + std::string(": copy failed"));
  if (!ReadSmall(in_.language_file, &language) || !PutFile(folder, "language.ini", language, &made_)) {
    return Fail("language.ini: copy failed");
  }
  std::vector<std::string> copied;
  std::string why;
  const bool help_copied = platform::CopyTree(in_.help_folder, folder / kHelpFolder, &why,
                                              {.mode_mask = 0644, .folder_mode = 0755}, &copied);
  // The help folder and every file copied so far are recorded before the failure check, so Undo
  // also removes a partial copy.
  if (!made_.Contains(Kind::kFolder, (folder / kHelpFolder).string())) made_.Add(Kind::kFolder, (folder / kHelpFolder).string());
  for (const std::string& file : copied) made_.Add(Kind::kFile, (folder / kHelpFolder / file).string());
  if (!help_copied) return Fail("help pages: " + why);
  Progress(2, 51, after);

  system_.RunServiceProgram(folder, "/unregserver");
  system_.WaitServiceState(kServiceProgram);
  system_.AcquireVirethMutex();

  platform::ExtractRecord extracted;
  const platform::CabinetResult result = cabinet_.ExtractTo(folder, manifest_, &extracted);
  // Extracted items are likewise recorded before the result is checked.
  for (const std::string& f : extracted.folders) made_.Add(Kind::kFolder, (folder / f).string());
  for (const std::string& f : extracted.files) {
    if (!made_.Contains(Kind::kFile, (folder / f).string())) made_.Add(Kind::kFile, (folder / f).string());
  }
  if (!result.ok()) return Fail(kProgramCabinet + std::string(": ") + result.Describe());
  Progress(20, 60, after);

  if (in_.windows_version < 600) {
    system_.InstallNdisProtocol(folder);
    made_.Add(Kind::kNdisProtocol, "KVP_AH_Ndisprot");
  }
  if (!system_.EnsureSupervisor(folder)) {
    system_.RemoveSupervisor();
    // Remembered for supervisor_down(); Fail still undoes the run.
    supervisor_down_ = true;
    return Fail("the service supervisor did not start");
  }
  system_.RunServiceProgram(folder, "/service");
  // Recorded once registered, so Undo unregisters it from here on.
  made_.Add(Kind::kService, kServiceProgram);
  // The service is started once, stopped after a 1000 ms pause, and started again only after its
  // parameters are written.
  system_.Pause(1000);
  system_.StopService();
  // The service reads its parameters when it starts: the desktop's user, display and sound.
  if (!WriteServiceParameters(in_.desktop_user, in_.display, in_.sound_server)) {
    return Fail("the service's parameters could not be written");
  }
  system_.StartService();
  system_.EnsureComServer();
  Progress(78, 89, after);

  if (CreateMenuEntries(folder, in_.display_name + kVersionSuffix, in_.settings_name, in_.help_name, &made_) == 0) {
    return Fail("the menu entries could not be written");
  }
  if (!SetRegistryAccess(&made_)) return Fail("the product keys could not be made");
  Progress(97, 98, after);

  if (WriteProductKey(folder, &made_) != 0) return Fail("the product's installation values could not be written");
  if (WriteUninstallKey(folder, in_.display_name, in_.media_sub_version, &made_) != 0) {
    return Fail("the uninstall entry could not be written");
  }

  // Mode 2 removes the older driver before installing the medium's; mode 1 installs without
  // removing; mode 0 leaves the driver alone.
  if (audio_mode == 2) {
    system_.UninstallAudioDriver(folder);
    progress_(95);
  }
  if (audio_mode != 0) {
    system_.InstallAudioDriver(folder);
    made_.Add(Kind::kAudioDriver, "*TRPVADAHSimple");
    audio_installed_ = true;
  }
  // What the old installation made and its removal kept stays this installation's, for the uninstaller.
  for (const auto& item : inherited_.items()) {
    // Merged last, skipping items this run already recorded, so the stored record lists each item
    // once.
    if (!made_.Contains(item.kind, item.what)) made_.Add(item.kind, item.what);
  }
  // The record is stored last; if that fails, Undo reverses the whole run.
  if (!made_.Store(InstallPaths::RecordFile())) return Fail("the install record could not be written");
  progress_(100);
  return 0;
}

int CInstallEngine::Fail(std::string why) {
  failure_ = std::move(why);
  std::fprintf(stderr, "KVP_AHSe: installation failed: %s\n", failure_.c_str());
  // Undo runs before the -1 return, so the caller sees a failure only after this run's changes are
  // gone.
  Undo();
  return -1;
}

void CInstallEngine::Undo() {
  // An empty record means this run made nothing, and even the firewall step is skipped.
  if (made_.items().empty()) return;
  const fs::path folder = InstallPaths::InstallDir();
  if (firewall_opened_) system_.RemoveFirewallException(folder);
  firewall_opened_ = false;
  // The service is unregistered before the recorded files go, as in UninstallOld.
  if (made_.Contains(Kind::kService, kServiceProgram)) {
    system_.RunServiceProgram(folder, "/unregserver");
    system_.WaitServiceState(kServiceProgram);
  }
  if (made_.Contains(Kind::kAudioDriver, "*TRPVADAHSimple")) system_.UninstallAudioDriver(folder);
  if (made_.Contains(Kind::kNdisProtocol, "KVP_AH_Ndisprot")) system_.UninstallNdisProtocol();
  RemoveRecordedFiles(made_);
  RemoveProductKeys(made_);
  RemoveUninstallEntry(made_);
  RemoveEmptyRecordedPlaces(made_);
  for (const auto& item : made_.items()) {
    if (item.kind == Kind::kMember) {
      // A member item reads "airhop <user>", so the user is everything after the first space; the
      // second argument says whether this run also made the group.
      const std::string user = item.what.substr(item.what.find(' ') + 1);
      system_.RemoveGroupMember(user, made_.Contains(Kind::kGroup, "airhop"));
    }
  }
  ::unlink(InstallPaths::RecordFile().c_str());
  // Cleared so a second Undo or Fail finds nothing to reverse.
  made_.Clear();
}

}  // namespace airhop::setup
