/*
 * Keeps each service's configuration as a registry key below kServicesKey in the local-machine
 * root and turns registry results into Windows error numbers. Every entry point first checks names
 * with IsValidServiceName; ReadServiceKey and WriteServiceKey accept a key only when IsRootOnly
 * holds, and the value helpers insist on exact registry types, treating anything else as
 * kAccessDenied.
 */
#include "platform/services/service_keys.h"

#include <cstring>

#include "platform/registry/reg_key.h"

namespace airhop::platform {
namespace {

constexpr RegRoot kHklm = RegRoot::kLocalMachine;

// Valid names hold no backslash, so the name is always one child key.
std::string KeyPath(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }

bool ReadDword(const RegKey& key, std::string_view name, std::uint32_t* out) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  // Only a REG_DWORD of exactly four bytes counts; the bytes are copied in host order, as SetDword
  // writes them.
  if (key.QueryValue(name, &type, &data) != kRegOk || type != kRegDword || data.size() != 4) return false;
  std::memcpy(out, data.data(), 4);
  return true;
}

// A missing value is an empty list; one of another type is an error.
bool ReadList(const RegKey& key, std::string_view name, std::vector<std::string>* out) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const RegResult result = key.QueryValue(name, &type, &data);
  if (result == kRegFileNotFound) {
    out->clear();
    return true;
  }
  if (result != kRegOk || type != kRegMultiSz) return false;
  *out = Utf8FromRegMultiSz(data);
  return true;
}

RegResult SetDword(RegKey& key, std::string_view name, std::uint32_t value) {
  return key.SetValue(name, kRegDword, &value, sizeof value);
}

RegResult SetBytes(RegKey& key, std::string_view name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
  return key.SetValue(name, type, data.data(), data.size());
}

}  // namespace

bool IsValidServiceName(std::string_view name) {
  // Refusing ".", "..", both slashes and control characters keeps a name to one path component of
  // printable text, at most kMaxServiceName bytes.
  if (name.empty() || name.size() > kMaxServiceName || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::uint32_t ReadServiceKey(std::string_view name, ServiceConfig* config) {
  if (!IsValidServiceName(name)) return scm_error::kInvalidParameter;
  RegKey key;
  const RegResult opened = key.Open(kHklm, KeyPath(name), kKeyRead);
  if (opened == kRegFileNotFound) return scm_error::kServiceDoesNotExist;
  // A key that exists but is not root-only is refused as kAccessDenied.
  if (opened != kRegOk || !key.IsRootOnly()) return scm_error::kAccessDenied;
  // A key without a type is no service (yet): its Parameters may be written before it is created.
  if (key.QueryValue("Type", nullptr, nullptr) == kRegFileNotFound) return scm_error::kServiceDoesNotExist;
  ServiceConfig result;
  result.name = std::string(name);
  std::vector<std::uint8_t> display;
  std::uint32_t type = 0;
  // DisplayName is optional; a value of another type is ignored, not refused.
  if (key.QueryValue("DisplayName", &type, &display) == kRegOk && type == kRegSz) {
    result.display_name = Utf8FromRegSz(display);
  }
  // Type and Start must be DWORDs; the lists may be missing but not of another type. `config`
  // changes only on success.
  if (!ReadDword(key, "Type", &result.type) || !ReadDword(key, "Start", &result.start) ||
      !ReadList(key, "ImagePath", &result.command) || !ReadList(key, "DependOnService", &result.depend_on)) {
    return scm_error::kAccessDenied;
  }
  *config = std::move(result);
  return scm_error::kSuccess;
}

std::uint32_t WriteServiceKey(const ServiceConfig& config) {
  if (!IsValidServiceName(config.name)) return scm_error::kInvalidParameter;
  // Dependency names are checked too, since each names another key.
  for (const std::string& dependency : config.depend_on) {
    if (!IsValidServiceName(dependency)) return scm_error::kInvalidParameter;
  }
  RegKey key;
  if (key.Create(kHklm, KeyPath(config.name), kKeyAllAccess) != kRegOk || !key.IsRootOnly()) {
    return scm_error::kAccessDenied;
  }
  // Optional values are deleted first so an empty field leaves no value from an earlier write;
  // their results are ignored, as a value may not exist.
  for (const char* stale : {"DisplayName", "DependOnService", "ImagePath"}) key.DeleteValue(stale);
  // Writing stops at the first failure; empty optional fields are not written, so they read back
  // as missing: an empty list, or no display name.
  const bool ok = SetDword(key, "Type", config.type) == kRegOk && SetDword(key, "Start", config.start) == kRegOk &&
                  (config.display_name.empty() ||
                   SetBytes(key, "DisplayName", kRegSz, RegSzFromUtf8(config.display_name)) == kRegOk) &&
                  (config.command.empty() ||
                   SetBytes(key, "ImagePath", kRegMultiSz, RegMultiSzFromUtf8(config.command)) == kRegOk) &&
                  (config.depend_on.empty() ||
                   SetBytes(key, "DependOnService", kRegMultiSz, RegMultiSzFromUtf8(config.depend_on)) == kRegOk);
  return ok ? scm_error::kSuccess : scm_error::kAccessDenied;
}

std::uint32_t DeleteServiceKey(std::string_view name) {
  if (!IsValidServiceName(name)) return scm_error::kInvalidParameter;
  RegKey services;
  if (services.Open(kHklm, kServicesKey, kKeyAllAccess) != kRegOk) return scm_error::kServiceDoesNotExist;
  // DeleteTree also removes subkeys, such as Parameters written before the service was created.
  const RegResult result = services.DeleteTree(name);
  if (result == kRegFileNotFound) return scm_error::kServiceDoesNotExist;
  return result == kRegOk ? scm_error::kSuccess : scm_error::kAccessDenied;
}

std::vector<std::string> ListServiceKeys() {
  std::vector<std::string> names;
  RegKey services;
  if (services.Open(kHklm, kServicesKey, kKeyRead) != kRegOk) return names;
  std::string name;
  // Enumeration ends at the first index EnumKey fails on; subkeys with names IsValidServiceName
  // refuses are skipped.
  for (std::uint32_t i = 0; services.EnumKey(i, &name) == kRegOk; ++i) {
    if (IsValidServiceName(name)) names.push_back(name);
  }
  return names;
}

}  // namespace airhop::platform
