/*
 * Packs the lists and the interface record that the WLAN socket methods return into one bytes
 * field each, and unpacks them with strict checks. Packer appends numbers and u16-length strings,
 * and each Pack function writes fields in an order that its Unpack function must read in exactly
 * the same order. Unpacker reads through a view and keeps a sticky ok_ flag, so one bad field
 * fails every later read. Each Unpack ends with Done, so input with trailing bytes is also
 * refused.
 */
#include "platform/wlan/protocol.h"

#include <algorithm>
#include <cstring>

namespace airhop::platform::wlan {
namespace {

// Little-endian numbers and u16-length strings, one after another.
class Packer {
 public:
  // Each number is written by copying its bytes in host order.
  void U32(std::uint32_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Blob(std::string_view b) {
    // A string longer than 0xFFFF bytes is cut to its first 65535 bytes, so the length prefix
    // always fits in u16.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF));
    out_.append(reinterpret_cast<const char*>(&n), sizeof n);
    out_.append(b.data(), n);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Every reader returns false once ok_ is false, so a caller may chain reads with || and test only
// at the end.
class Unpacker {
 public:
  explicit Unpacker(std::string_view in) : in_(in) {}
  bool U32(std::uint32_t* v) {
    // "return ok_ = false" both records the failure and returns false.
    if (!ok_ || in_.size() < sizeof *v) return ok_ = false;
    std::memcpy(v, in_.data(), sizeof *v);
    in_.remove_prefix(sizeof *v);
    return true;
  }
  bool I32(std::int32_t* v) {
    std::uint32_t u = 0;
    if (!U32(&u)) return false;
    *v = static_cast<std::int32_t>(u);
    return true;
  }
  bool Blob(std::size_t max, std::string* b) {
    std::uint16_t n = 0;
    if (!ok_ || in_.size() < sizeof n) return ok_ = false;
    std::memcpy(&n, in_.data(), sizeof n);
    in_.remove_prefix(sizeof n);
    // The declared length is checked against the caller's limit before it is checked against the
    // bytes left. A 40-byte SSID is refused even when all 40 bytes are present.
    if (n > max || in_.size() < n) return ok_ = false;
    b->assign(in_.data(), n);
    in_.remove_prefix(n);
    return true;
  }
  bool Ssid(Ssid* s) { return Blob(kMaxSsidBytes, s); }
  bool MacOf(Mac* m) {
    std::string b;
    // Only exactly 6 bytes make a MAC; a blob of 0 to 5 bytes fails.
    if (!Blob(6, &b) || b.size() != 6) return ok_ = false;
    std::memcpy(m->data(), b.data(), 6);
    return true;
  }
  template <typename E>
  bool Enum(E* e, std::initializer_list<E> allowed) {
    std::uint32_t v = 0;
    if (!U32(&v)) return false;
    for (E a : allowed) {
      if (static_cast<std::uint32_t>(a) == v) {
        *e = a;
        return true;
      }
    }
    return ok_ = false;
  }
  // Capping the count at kMaxRecords bounds the allocation that assign makes before any record is
  // read.
  bool Count(std::uint32_t* n) { return U32(n) && (*n <= kMaxRecords || (ok_ = false)); }
  // True only if every read succeeded and no bytes are left over.
  bool Done() const { return ok_ && in_.empty(); }

 private:
  std::string_view in_;
  bool ok_ = true;
};

std::string_view MacBytes(const Mac& m) { return {reinterpret_cast<const char*>(m.data()), m.size()}; }

bool BssTypeOf(Unpacker& u, BssType* t) {
  return u.Enum(t, {BssType::kInfrastructure, BssType::kIndependent, BssType::kAny});
}
bool SecurityOf(Unpacker& u, Security* s) { return u.Enum(s, {Security::kNone, Security::kWep, Security::kWpa2Psk}); }
// Only 0 and 1 are accepted. A failure here leaves the Unpacker's ok_ untouched, but every caller
// returns false at once.
bool Flag(Unpacker& u, bool* b) {
  std::uint32_t v = 0;
  if (!u.U32(&v) || v > 1) return false;
  *b = v != 0;
  return true;
}

}  // namespace

const char* MethodName(Method method) {
  switch (method) {
    case Method::kApiOpen: return "ApiOpen";
    case Method::kApiClose: return "ApiClose";
    case Method::kScan: return "Scan";
    case Method::kListNetworks: return "ListNetworks";
    case Method::kListBss: return "ListBss";
    case Method::kQueryInterface: return "QueryInterface";
    case Method::kSetAutoconf: return "SetAutoconf";
    case Method::kSetRadio: return "SetRadio";
    case Method::kConnect: return "Connect";
    case Method::kDisconnect: return "Disconnect";
    case Method::kGetProfile: return "GetProfile";
    case Method::kSetProfile: return "SetProfile";
    case Method::kNdisOpen: return "NdisOpen";
    case Method::kNdisQuery: return "NdisQuery";
    case Method::kNdisSet: return "NdisSet";
    case Method::kAdapterFacts: return "AdapterFacts";
    case Method::kServiceUp: return "ServiceUp";
    case Method::kServiceDown: return "ServiceDown";
    case Method::kStatus: return "Status";
    case Method::kEvent: return "Event";
  }
  // This is reached for a number outside the enumerators, such as a method value cast from the
  // wire.
  return "unknown";
}

const char* ConnectionModeName(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::kProfile: return "profile";
    case ConnectionMode::kTemporaryProfile: return "temporary_profile";
    case ConnectionMode::kDiscoverySecure: return "discovery_secure";
    case ConnectionMode::kDiscoveryUnsecure: return "discovery_unsecure";
    case ConnectionMode::kAuto: return "auto";
  }
  return "unknown";
}

std::string PackNetworks(const std::vector<NetworkView>& networks) {
  Packer p;
  p.U32(static_cast<std::uint32_t>(networks.size()));
  for (const NetworkView& n : networks) {
    p.Blob(n.ssid);
    p.U32(static_cast<std::uint32_t>(n.type));
    p.U32(n.bssCount);
    p.I32(n.rssi);
    p.U32(static_cast<std::uint32_t>(n.security));
    p.U32(n.connected ? 1 : 0);
    p.Blob(n.profileName);
  }
  return p.Take();
}

bool UnpackNetworks(std::string_view packed, std::vector<NetworkView>* networks) {
  Unpacker u(packed);
  std::uint32_t count = 0;
  if (!u.Count(&count)) return false;
  // Records are default-made first and filled in place. On a false return the vector holds the
  // records read so far plus defaults.
  networks->assign(count, NetworkView{});
  for (NetworkView& n : *networks) {
    if (!u.Ssid(&n.ssid) || !BssTypeOf(u, &n.type) || !u.U32(&n.bssCount) || !u.I32(&n.rssi) ||
        !SecurityOf(u, &n.security) || !Flag(u, &n.connected) || !u.Blob(kMaxProfileNameBytes, &n.profileName))
      return false;
  }
  // The count-led records must use up the input exactly.
  return u.Done();
}

std::string PackBss(const std::vector<BssView>& bss) {
  Packer p;
  p.U32(static_cast<std::uint32_t>(bss.size()));
  for (const BssView& b : bss) {
    p.Blob(b.ssid);
    p.Blob(MacBytes(b.bssid));
    p.U32(static_cast<std::uint32_t>(b.type));
    p.I32(b.rssi);
    p.U32(b.frequencyMhz);
    p.U32(static_cast<std::uint32_t>(b.security));
  }
  return p.Take();
}

bool UnpackBss(std::string_view packed, std::vector<BssView>* bss) {
  Unpacker u(packed);
  std::uint32_t count = 0;
  if (!u.Count(&count)) return false;
  bss->assign(count, BssView{});
  for (BssView& b : *bss) {
    if (!u.Ssid(&b.ssid) || !u.MacOf(&b.bssid) || !BssTypeOf(u, &b.type) || !u.I32(&b.rssi) ||
        !u.U32(&b.frequencyMhz) || !SecurityOf(u, &b.security))
      return false;
  }
  return u.Done();
}

std::string PackInterface(const InterfaceView& v) {
  Packer p;
  p.U32(static_cast<std::uint32_t>(v.state));
  p.U32(static_cast<std::uint32_t>(v.mode));
  p.Blob(v.profileName);
  p.Blob(v.ssid);
  p.U32(static_cast<std::uint32_t>(v.type));
  p.Blob(MacBytes(v.bssid));
  p.I32(v.rssi);
  p.U32(static_cast<std::uint32_t>(v.security));
  p.Blob(v.authentication);
  p.Blob(v.encryption);
  p.U32(v.autoconf ? 1 : 0);
  // The radios are counted and written last, so UnpackInterface can read the count after the fixed
  // fields.
  p.U32(static_cast<std::uint32_t>(v.phys.size()));
  for (const PhyRadio& r : v.phys) {
    p.U32(static_cast<std::uint32_t>(r.software));
    p.U32(static_cast<std::uint32_t>(r.hardware));
  }
  return p.Take();
}

bool UnpackInterface(std::string_view packed, InterfaceView* v) {
  Unpacker u(packed);
  std::uint32_t phys = 0;
  // The reads follow PackInterface's order field by field. authentication and encryption may be at
  // most 16 bytes, and the phy count at most 64.
  if (!u.Enum(&v->state, {InterfaceState::kConnected, InterfaceState::kDisconnected, InterfaceState::kAssociating}) ||
      !u.Enum(&v->mode, {ConnectionMode::kProfile, ConnectionMode::kTemporaryProfile, ConnectionMode::kDiscoverySecure,
                         ConnectionMode::kDiscoveryUnsecure, ConnectionMode::kAuto}) ||
      !u.Blob(kMaxProfileNameBytes, &v->profileName) || !u.Ssid(&v->ssid) || !BssTypeOf(u, &v->type) ||
      !u.MacOf(&v->bssid) || !u.I32(&v->rssi) || !SecurityOf(u, &v->security) || !u.Blob(16, &v->authentication) ||
      !u.Blob(16, &v->encryption) || !Flag(u, &v->autoconf) || !u.U32(&phys) || phys > 64)
    return false;
  // The cap on the count checked just above bounds this allocation before any radio is read.
  v->phys.assign(phys, PhyRadio{});
  for (PhyRadio& r : v->phys) {
    if (!u.Enum(&r.software, {RadioState::kOn, RadioState::kOff}) ||
        !u.Enum(&r.hardware, {RadioState::kOn, RadioState::kOff}))
      return false;
  }
  return u.Done();
}

}  // namespace airhop::platform::wlan
