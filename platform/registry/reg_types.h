// Value types, access rights and result codes of the registry, as the suite's Windows callers know
// them. Results are the Windows error numbers, so that callers compare them as they always have.
#pragma once

#include <cstdint>

namespace airhop::platform {

using RegResult = long;

constexpr RegResult kRegOk = 0;                  // ERROR_SUCCESS
constexpr RegResult kRegFileNotFound = 2;        // ERROR_FILE_NOT_FOUND: no such key or value
constexpr RegResult kRegAccessDenied = 5;        // ERROR_ACCESS_DENIED
constexpr RegResult kRegInvalidHandle = 6;       // ERROR_INVALID_HANDLE: the key is not open
constexpr RegResult kRegOutOfMemory = 14;        // ERROR_OUTOFMEMORY
constexpr RegResult kRegInvalidParameter = 87;   // ERROR_INVALID_PARAMETER: a bad key or value name
constexpr RegResult kRegMoreData = 234;          // ERROR_MORE_DATA: the value does not fit
constexpr RegResult kRegNoMoreItems = 259;       // ERROR_NO_MORE_ITEMS: enumeration ended
constexpr RegResult kRegBadDb = 1009;            // ERROR_BADDB: a store file that cannot be parsed
constexpr RegResult kRegIoFailed = 1016;         // ERROR_REGISTRY_IO_FAILED
constexpr RegResult kRegKeyDeleted = 1018;       // ERROR_KEY_DELETED: the open key was deleted
constexpr RegResult kRegKeyHasChildren = 1020;   // ERROR_KEY_HAS_CHILDREN

// Value types (REG_*).
enum RegType : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Access rights a key is opened with (KEY_READ, KEY_WRITE, KEY_ALL_ACCESS). Reading needs read and
// search permission on the key's folder, writing needs write and search permission.
enum RegAccess : std::uint32_t {
  kKeyRead = 1,
  kKeyWrite = 2,
  kKeyReadWrite = kKeyRead | kKeyWrite,
  kKeyAllAccess = kKeyReadWrite | 4,
};

// The predefined roots: HKEY_LOCAL_MACHINE, the machine's store, and HKEY_CURRENT_USER, the calling
// user's own store in the user's configuration folder. Keys that Windows creates volatile in
// HKEY_LOCAL_MACHINE (REG_OPTION_VOLATILE: gone at the next restart) live in a store of their own
// below run/airhop/, which does not outlive the system's run: kVolatileMachine, the same paths.
enum class RegRoot { kLocalMachine, kCurrentUser, kVolatileMachine };

}  // namespace airhop::platform
