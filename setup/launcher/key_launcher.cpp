/*
 * Runs the key launcher. InitInstance takes both mutexes, retrying only for /update, and asks the
 * update throttle whether to run. It then records the temporary data folder for run-once deletion,
 * prepares the folder, unpacks the key's cabinet into it and starts the installer. Preparing and
 * unpacking report failure through `why` and through fault_, which decides whether SayFailure
 * shows the damaged-key box or the unusable-folder box. Both mutexes are closed before any box
 * appears and before the installer starts. File copies go through descriptors: ReadAll reads a
 * regular file up to a limit, and WriteBelow creates a fresh file inside an open folder.
 */
#include "setup/launcher/key_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/language/language_table.h"
#include "app/language/own_texts.h"
#include "platform/cabinet/cabinet.h"
#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/files/case_insensitive_path.h"
#include "platform/files/private_folder.h"
#include "platform/files/tree.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/setup_mutex.h"
#include "setup/launcher/update_throttle.h"

namespace airhop::setup {

namespace fs = std::filesystem;
using platform::net::UniqueFd;

namespace {

// The installer's mutex name; it is always taken first and released with the main program's.
constexpr char kInstMutex[] = "Global\\TARVO_Airhop_Inst_Mutex";
constexpr char kMainMutex[] = "Global\\TARVO_Airhop_Mutex";
// Upper bound for each of the three version files read from the key; a larger file counts as
// unreadable.
constexpr std::size_t kMaxVersionFileBytes = 4096;

// Reads exactly the size that fstat reports, so a non-regular file, one over `limit` or one that
// ends early (read returns 0) fails. An empty regular file succeeds with an empty `out`.
bool ReadAll(int fd, std::uint64_t limit, std::string* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) return false;
  out->assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < out->size()) {
    const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `bytes` as `name` in the open folder, replacing a file of that name (never through a link).
bool WriteBelow(int folder, const char* name, const std::string& bytes) {
  ::unlinkat(folder, name, 0);
  // O_EXCL with O_NOFOLLOW means a name that the unlink could not remove, such as a folder or a
  // surviving link, makes creation fail instead of writing through it. New files get mode 0600.
  UniqueFd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    // A failed write returns false and leaves the partly written file in place.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// log_ is built from env_.clock, so env_ must stay declared before log_ in the class or the clock
// would be read before it is set.
CKVP_AHSetApp::CKVP_AHSetApp(LauncherEnvironment env) : env_(std::move(env)), log_(env_.clock) {}

int CKVP_AHSetApp::AcquireMutexes() {
  // If the main mutex cannot be created, the installer's mutex is closed again, so a failed call
  // never leaves one mutex held.
  if (!CreateSetupMutex(&inst_mutex_, kInstMutex)) return 0;
  if (!CreateSetupMutex(&main_mutex_, kMainMutex)) {
    inst_mutex_.Close();
    return 0;
  }
  return 1;
}

fs::path CKVP_AHSetApp::TempDataFolder() {
  const fs::path temp = platform::SysRoot::UserTempDir();
  // With no user temporary folder the result is empty, and InitInstance then fails without a box.
  return temp.empty() ? fs::path() : temp / kDataTempName;
}

int CKVP_AHSetApp::RegisterTempDelete(const fs::path& folder) {
  platform::RegKey key;
  if (key.Create(platform::RegRoot::kCurrentUser, kRunOnceKeyPath, platform::kKeyAllAccess) != platform::kRegOk) return 0;
  const std::u16string text = platform::Utf8ToUtf16(folder.string());
  // The byte count includes the UTF-16 terminator: a 10-character path is stored as (10 + 1) * 2 =
  // 22 bytes.
  return key.SetValue(kRunOnceTempValue, platform::kRegSz, text.c_str(), (text.size() + 1) * 2) == platform::kRegOk ? 1 : 0;
}

bool CKVP_AHSetApp::PrepareFolder(const fs::path& folder, std::string* why) {
  struct stat st {};
  // lstat does not follow links, so a link to a folder fails S_ISDIR and is refused instead of
  // being used.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      *why = folder.string() + ": a link, no folder, or not the user's own";
      return false;
    }
    // An existing folder is emptied and then reset to 0700, so an old folder left at 0755 becomes
    // private again.
    if (!platform::ClearFolder(folder, why)) return false;
    if (::chmod(folder.c_str(), 0700) != 0) {
      *why = folder.string() + ": mode not settable";
      return false;
    }
  } else if (::mkdir(folder.c_str(), 0700) != 0) {
    *why = folder.string() + ": cannot be made";
    return false;
  }
  // The final open checks that the result really is a private folder; the descriptor itself is
  // dropped.
  return platform::OpenPrivateFolder(folder, why).valid();
}

bool CKVP_AHSetApp::Unpack(const fs::path& folder, std::string* why) {
  const fs::path own = env_.program.parent_path();
  platform::ResolveError error;
  // The cabinet is looked up in the launcher's own folder by a case-insensitive match, so a key
  // spelling it "Data.cab" is still found.
  platform::ResolvedPath source = platform::OpenBelow(own, kKeyCabinet, O_RDONLY, &error);
  std::string bytes;
  const platform::CabinetLimits limits;
  // Any failure from here is blamed on the key unless a later step sets kTemporaryFolder before it
  // returns.
  fault_ = Fault::kKey;
  if (!source.fd.valid() || !ReadAll(source.fd.get(), limits.max_cabinet_bytes, &bytes)) {
    *why = std::string(kKeyCabinet) + ": cannot be read from the key";
    return false;
  }
  UniqueFd target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The raw cabinet is copied into the folder before extraction. A failure here is the folder's
  // fault, because the bytes were already read.
  if (!target.valid() || !WriteBelow(target.get(), kKeyCabinet, bytes)) {
    fault_ = Fault::kTemporaryFolder;
    *why = std::string(kKeyCabinet) + ": copy failed";
    return false;
  }
  // The cabinet is parsed from the bytes in memory, not from the copy just written.
  const platform::Cabinet cabinet = platform::Cabinet::FromBytes(std::move(bytes));
  std::string manifest_text;
  platform::Manifest manifest;
  std::string manifest_error;
  if (!cabinet.ReadEntry(kMediaManifest, &manifest_text, platform::Manifest::kMaxFileBytes) ||
      !platform::Manifest::Parse(manifest_text, &manifest, &manifest_error)) {
    *why = std::string(kKeyCabinet) + ": no readable " + kMediaManifest + " " + manifest_error;
    return false;
  }
  // The manifest covers every other entry; itself it is covered by the cabinet's checksums.
  manifest.Add(kMediaManifest, {platform::Sha256Of(manifest_text), manifest_text.size(), 0644});
  platform::ExtractRecord record;
  const platform::CabinetResult extracted = cabinet.ExtractTo(folder, manifest, &record);
  if (!extracted.ok()) {
    *why = std::string(kKeyCabinet) + ": " + extracted.Describe();
    return false;
  }
  // The version files go where the installer reads them: the medium's data folder, whatever its
  // spelling in the cabinet.
  platform::ResolvedPath data = platform::OpenBelow(folder, kMediaDataFolder, O_RDONLY | O_DIRECTORY, &error);
  if (!data.fd.valid()) {
    std::vector<std::string> made;
    // The data folder is created only when the medium did not carry one.
    data.fd = platform::MakeFoldersBelow(target.get(), kMediaDataFolder, 0700, &made);
  }
  if (!data.fd.valid()) {
    fault_ = Fault::kTemporaryFolder;
    *why = std::string(kMediaDataFolder) + ": cannot be made";
    return false;
  }
  // All three files must be present. The first one that cannot be read stops the run as a key
  // fault, and the first one that cannot be written stops it as a folder fault.
  for (const char* name : {"AHAUVer", "AHVer", "AHSubVer"}) {
    platform::ResolvedPath file = platform::OpenBelow(own, name, O_RDONLY, &error);
    std::string content;
    if (!file.fd.valid() || !ReadAll(file.fd.get(), kMaxVersionFileBytes, &content)) {
      *why = std::string(name) + ": cannot be read from the key";
      return false;
    }
    if (!WriteBelow(data.fd.get(), name, content)) {
      fault_ = Fault::kTemporaryFolder;
      *why = std::string(name) + ": cannot be copied from the key";
      return false;
    }
  }
  return true;
}

int CKVP_AHSetApp::StartInstaller(const fs::path& folder) {
  platform::ResolveError error;
  // A medium without the installer is treated as a damaged key, not a folder problem.
  const platform::ResolvedPath installer = platform::OpenBelow(folder, kInstallerProgram, O_RDONLY, &error);
  if (!installer.fd.valid()) {
    WriteLog("the medium holds no installer");
    fault_ = Fault::kKey;
    return 0;
  }
  // "/autorun" always comes first, followed by the launcher's own arguments in their original
  // order.
  std::vector<std::string> arguments = {"/autorun"};
  arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
  // A missing open function counts the same as a failed start.
  if (!env_.open || !env_.open(installer.path, arguments, folder)) {
    WriteLog("the installer could not be started");
    fault_ = Fault::kTemporaryFolder;
    return 0;
  }
  return 1;
}

int CKVP_AHSetApp::InitInstance(const std::vector<std::string>& arguments) {
  arguments_ = arguments;
  std::string lowered;
  // Arguments are lower-cased and joined with spaces, so any argument containing "/update" in any
  // case selects update mode.
  for (const std::string& a : arguments) lowered += platform::AsciiLower(a) + " ";
  const bool update = lowered.find("/update") != std::string::npos;
  // Only an update waits for the mutexes: with the default 500 ms gap, 20 attempts span about 9.5
  // seconds of waiting.
  const int attempts = update ? 20 : 1;
  int acquired = 0;
  for (int i = 0; i < attempts && acquired == 0; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(env_.mutex_retry_ms));
    acquired = AcquireMutexes();
  }
  // The throttle runs (and writes its stamps) before the mutexes count, as the main program expects.
  if (!update && ChkRunUpdate(env_.clock, &log_) == 0) return kLauncherStayedAway;
  // Reached only after the throttle has run, so another instance holding a mutex still lets the
  // throttle write its stamps.
  if (acquired == 0) return kLauncherStayedAway;

  const fs::path folder = TempDataFolder();
  if (folder.empty()) {
    WriteLog("no private temporary folder");
    return kLauncherFailed;
  }
  // The result is not checked. The run-once entry is written before the folder is prepared, so it
  // exists even if a later step fails.
  RegisterTempDelete(folder);
  std::string why;
  // PrepareFolder leaves fault_ alone, so its failures are reported as folder faults; Unpack sets
  // its own fault on entry.
  fault_ = Fault::kTemporaryFolder;
  if (!PrepareFolder(folder, &why) || !Unpack(folder, &why)) {
    WriteLog(why);
    inst_mutex_.Close();
    main_mutex_.Close();
    // The comma operator shows the box first and then yields the failure code.
    return SayFailure(folder, why), kLauncherFailed;
  }
  // Both mutexes are released before the start, so the installer can take them itself.
  inst_mutex_.Close();
  main_mutex_.Close();
  if (StartInstaller(folder)) return kLauncherStarted;
  // StartInstaller has already set fault_; no reason text is passed, so the box holds only the
  // fixed text and, for a folder fault, the folder.
  return SayFailure(folder, {}), kLauncherFailed;
}

void CKVP_AHSetApp::SayFailure(const fs::path& folder, const std::string& why) const {
  // Without a message function, a failure produces only the log line and the exit code.
  if (!env_.show_message) return;
  // The key's language files are what failed: the box takes the built-in texts.
  CLanguageTable table;
  table.LoadDefaultTable();
  ui::MessageBoxRequest request;
  request.caption = table.Text(78) + kVersionSuffix;
  request.type = ui::MB_ICONERROR;
  if (fault_ == Fault::kKey) {
    request.text = std::string(own_text::kKeyDamaged) + (why.empty() ? "" : "\n\n" + why);
  } else {
    // The folder box always names the folder; any reason follows on its own line.
    request.text = std::string(own_text::kTemporaryFolderUnusable) + "\n\n" + folder.string() +
                   (why.empty() ? "" : "\n" + why);
  }
  env_.show_message(request);
}

}  // namespace airhop::setup
