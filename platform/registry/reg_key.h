// The registry store: one open key, in place of an HKEY.
//
// HKEY_LOCAL_MACHINE is the folder var/lib/airhop/registry/HKLM below the system root; HKEY_CURRENT_USER
// is the same store in the user's configuration folder, airhop/registry/HKCU (SysRoot::UserConfigDir),
// made private to the user. Every key is a folder and its values are the file ".values" inside it
// (see value_file.h). Key and value names
// compare without case and keep the case they were created with.
//
// Writers of a key take an exclusive flock on the key's folder, read the current values, write the
// whole set to a temporary file, flush it and rename it over ".values". Two processes writing the same
// key therefore never lose each other's values, and a writer that dies before the rename leaves the
// previous file untouched (its temporary file is removed by the next writer). Readers need no lock:
// a rename is atomic.
//
// Keys are opened with access rights, checked against the folder's permissions: reading needs read
// and search permission, writing needs write and search permission. New keys inherit the mode and
// group of the key above them, except where the caller asks for the product keys' rights.
//
// Users may write keys, so every walk opens folders with O_NOFOLLOW, the value file is read with a
// size cap and parsed with bounds checks, and a damaged file is reported as kRegBadDb naming the file
// (RegLastErrorText) while its readable values stay readable and writable.
//
// One RegKey is used by one thread at a time; separate RegKey objects may be used concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/wiped_buffer.h"
#include "platform/registry/reg_types.h"
#include "platform/registry/value_file.h"

namespace airhop::platform {

enum class KeySecurity {
  kInherit,     // mode and group of the key above
  kProductKey,  // full control to root, read and write to the group "airhop" (or the creator's group)
};

class RegKey {
 public:
  // How long a writer waits for another writer of the same key before it reports kRegIoFailed.
  static constexpr unsigned kLockWaitMs = 10000;
  // Longest key name (one path component), as in Windows.
  static constexpr std::size_t kMaxKeyNameBytes = 255;

  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // RegOpenKeyEx: path components are separated by backslashes; an empty path is the root.
  RegResult Open(RegRoot root, std::string_view path, std::uint32_t access);
  // RegCreateKeyEx: opens the key, creating it and any missing key above it. `security` applies to
  // the last key when it is created here; `created` tells whether it was.
  RegResult Create(RegRoot root, std::string_view path, std::uint32_t access,
                   KeySecurity security = KeySecurity::kInherit, bool* created = nullptr);
  // Opens a sub-key of this key with the same rules.
  RegResult OpenSubKey(std::string_view path, std::uint32_t access, RegKey* out) const;

  // RegSetKeySecurity for the two rights the suite gives: applies them to this key and its value
  // file. Needs ownership of the key (or root).
  RegResult ApplySecurity(KeySecurity security);
  // Whether only root can change the key: its folder and value file are root's and writable by
  // nobody else. Privileged code reads what steers it (what to run, stop or delete) only from such
  // keys; the folder stays open, so what was checked is what is read.
  bool IsRootOnly() const;

  // RegQueryValueEx. `type` and `data` may be null; with both null this only tests the value.
  RegResult QueryValue(std::string_view name, std::uint32_t* type, std::vector<std::uint8_t>* data) const;
  // A REG_SZ value that holds a secret (a configured key), read so that no copy of it is left in
  // freed memory: the file's bytes and the text stay in wiped buffers, nothing of the value is parsed
  // into ordinary strings. Only the quoted text form is read (as SetValue writes printable text);
  // another form gives kRegBadDb.
  RegResult QuerySecretText(std::string_view name, WipedBuffer* text) const;
  // RegSetValueEx. Needs write access.
  RegResult SetValue(std::string_view name, std::uint32_t type, const void* data, std::size_t size);
  // RegDeleteValue: kRegFileNotFound when there is no such value. Needs write access.
  RegResult DeleteValue(std::string_view name);

  // RegEnumKeyEx: sub-key names in case-insensitive order; kRegNoMoreItems past the end.
  RegResult EnumKey(std::uint32_t index, std::string* name) const;
  // RegEnumValue: values in the order they were first written.
  RegResult EnumValue(std::uint32_t index, std::string* name, std::uint32_t* type,
                      std::vector<std::uint8_t>* data) const;

  // RegDeleteKey: deletes a direct sub-key that has no sub-keys (kRegKeyHasChildren otherwise).
  RegResult DeleteSubKey(std::string_view name);
  // RegDeleteTree: deletes a sub-key (a path below this key) with everything below it.
  RegResult DeleteTree(std::string_view path);

  void Close();
  bool is_open() const { return fd_ >= 0; }
  std::uint32_t access() const { return access_; }
  // The key's folder, for messages.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  RegResult ReadValues(ValueFile* file) const;
  template <typename Change>
  RegResult Mutate(Change change);

  int fd_ = -1;
  std::uint32_t access_ = 0;
  std::filesystem::path folder_;
};

// The folder of a root key.
std::filesystem::path RegRootFolder(RegRoot root);

// The message of the last kRegBadDb (or other store failure) in this thread, naming the file.
const std::string& RegLastErrorText();

// A test seam: when set, called by a writer after its temporary file is complete and before the
// rename. Tests end the process there to show that nothing written before is lost.
extern void (*g_reg_before_rename_for_test)();

}  // namespace airhop::platform
