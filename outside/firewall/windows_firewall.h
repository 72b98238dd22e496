// The Windows Firewall as its COM callers see it (INetFwMgr's current profile and authorized
// applications, INetFwPolicy2's inbound blocking), on the same firewall model as the two libraries.
//
// The current profile is the private one, the profile a projector's network gets (the service's
// firewall operations change the same one). "Exceptions not allowed" is that profile's block-all
// switch; an authorized application is a program rule that covers it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "outside/firewall/firewall_model.h"

namespace airhop::outside {

inline constexpr unsigned kCurrentProfile = kProfilePrivate;

enum class AuthorizedApplication { kMissing, kDisabled, kEnabled };

class WindowsFirewall {
 public:
  // The current profile as it is now; nothing when the firewall cannot be read (the firewall
  // manager cannot be created).
  static std::optional<WindowsFirewall> CurrentProfile();

  bool FirewallEnabled() const { return firewall_enabled_; }
  bool ExceptionsNotAllowed() const { return exceptions_not_allowed_; }
  // The program's entry among the profile's authorized applications.
  AuthorizedApplication Application(std::string_view path) const;

  // Changes, each read and written under the model's lock; false when the model cannot be read or
  // written. Adding an entry that exists replaces its name and enables it.
  static bool AddAuthorizedApplication(std::string_view path, std::string_view name);
  static bool EnableAuthorizedApplication(std::string_view path);  // false also when not listed
  static bool RemoveAuthorizedApplication(std::string_view path);  // removing nothing succeeds
  // INetFwPolicy2::put_BlockAllInboundTraffic for one profile.
  static bool PutBlockAllInboundTraffic(unsigned profile, bool block);
  // Switches block-all off on the profiles that had it on and records them as cleared (the same
  // record the program-rule library's recovery uses); the profiles cleared, nothing on failure.
  static std::optional<unsigned> ClearBlockAllWhereSet();
  // Switches block-all back on for the profiles cleared before and forgets them; false on failure.
  static bool RestoreClearedBlocks();

 private:
  FirewallState state_;
  bool firewall_enabled_ = false;
  bool exceptions_not_allowed_ = false;
};

}  // namespace airhop::outside
