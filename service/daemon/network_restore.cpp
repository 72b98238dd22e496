/*
 * Takes, replaces and restores the IPv4 addresses and routes of one interface through the platform
 * netlink calls, which return a nonzero error on failure. TakeAddresses snapshots addresses and
 * routes with a boot-clock time. ApplyFixedAddress clears the interface and sets one address.
 * RestoreAddresses clears it again and re-adds the snapshot, with lifetimes shortened by the time
 * since it was taken.
 */
#include "service/daemon/network_restore.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "platform/netlink/net_changes.h"

namespace airhop::service {
namespace {

// Fails when listing fails, or when a delete fails for any reason other than the address already
// being gone, for instance taken along with its primary.
bool RemoveAll(int index) {
  std::vector<platform::Ipv4AddressEntry> now;
  if (platform::ListIpv4Addresses(index, &now)) return false;
  // Secondaries first: deleting a primary takes the secondaries of its subnet along.
  for (auto a = now.rbegin(); a != now.rend(); ++a) {
    const std::error_code ec = platform::DeleteIpv4Address(index, a->local, a->prefix);
    if (ec && ec.value() != EADDRNOTAVAIL) return false;
  }
  return true;
}

// Example: a lifetime of 600 is 400 after 200 elapsed and 0 after 700; the forever value is never
// shortened.
std::uint32_t Remaining(std::uint32_t lifetime, std::uint64_t elapsed) {
  if (lifetime == platform::kForeverLifetime) return lifetime;
  return lifetime > elapsed ? static_cast<std::uint32_t>(lifetime - elapsed) : 0;
}

}  // namespace

int PrefixOfMask(std::uint32_t mask) {
  const std::uint32_t host = ntohl(mask);
  const std::uint32_t inverted = ~host;
  if ((inverted & (inverted + 1)) != 0) return -1;  // ones must run from the top without a gap
  return std::popcount(host);
}

// A prefix above 32 matches the address at any prefix; a failed listing reads as absent.
bool HasAddress(int index, std::uint32_t local, std::uint8_t prefix) {
  std::vector<platform::Ipv4AddressEntry> now;
  if (platform::ListIpv4Addresses(index, &now)) return false;
  for (const auto& a : now) {
    if (a.local == local && (prefix > 32 || a.prefix == prefix)) return true;
  }
  return false;
}

// Deleting one address can take others with it, so every address listed before and missing after,
// other than the target, is added back. When the second listing fails, success is returned without
// re-adding anything.
std::error_code DeleteOneAddress(int index, std::uint32_t local, std::uint8_t prefix) {
  std::vector<platform::Ipv4AddressEntry> before, after;
  platform::ListIpv4Addresses(index, &before);
  if (const std::error_code ec = platform::DeleteIpv4Address(index, local, prefix)) return ec;
  if (platform::ListIpv4Addresses(index, &after)) return {};
  for (const auto& a : before) {
    if (a.local == local && a.prefix == prefix) continue;
    const bool kept = std::any_of(after.begin(), after.end(), [&](const auto& b) { return b.local == a.local && b.prefix == a.prefix; });
    if (!kept) platform::AddIpv4Address(a);
  }
  return {};
}

bool TakeAddresses(int index, const std::string& name, uid_t uid, ConfigChange* out) {
  ConfigChange taken;
  taken.uid = uid;
  taken.ifindex = index;
  taken.ifname = name;
  // Recorded so RestoreAddresses can age the lifetimes.
  taken.time = BootSeconds();
  if (platform::ListIpv4Addresses(index, &taken.addresses) || platform::ListIpv4Routes(index, &taken.routes)) return false;
  *out = std::move(taken);
  return true;
}

bool ApplyFixedAddress(int index, std::uint32_t address, std::uint32_t mask) {
  const int prefix = PrefixOfMask(mask);
  if (prefix < 0 || !RemoveAll(index)) return false;
  platform::Ipv4AddressEntry entry;
  entry.index = index;
  entry.local = entry.peer = address;
  entry.prefix = static_cast<std::uint8_t>(prefix);
  if (prefix < 31) entry.broadcast = address | ~mask;
  return !platform::AddIpv4Address(entry);
}

bool RestoreAddresses(const ConfigChange& taken) {
  if (!RemoveAll(taken.ifindex)) return false;
  const std::uint64_t now = BootSeconds();
  // Clamped to zero if the clock reads earlier than the snapshot.
  const std::uint64_t elapsed = now > taken.time ? now - taken.time : 0;
  bool ok = true;
  for (platform::Ipv4AddressEntry a : taken.addresses) {
    a.index = taken.ifindex;
    a.valid_lft = Remaining(a.valid_lft, elapsed);
    a.preferred_lft = Remaining(a.preferred_lft, elapsed);
    // Addresses whose lifetime has run out are not restored.
    if (a.valid_lft == 0) continue;
    const std::error_code ec = platform::AddIpv4Address(a);
    // EEXIST counts as success; a failure does not stop the remaining entries from being tried.
    ok &= !ec || ec.value() == EEXIST;
  }
  // Routes go in after the addresses, since the kernel refuses a gateway route whose gateway no
  // address on the link reaches.
  for (platform::Ipv4RouteEntry r : taken.routes) {
    r.index = taken.ifindex;
    const std::error_code ec = platform::AddIpv4Route(r);
    ok &= !ec || ec.value() == EEXIST;
  }
  return ok;
}

}  // namespace airhop::service
