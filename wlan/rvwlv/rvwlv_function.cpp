/*
 * Carries out each export of the WLAN library on an injected IWlanApi. Each export checks its
 * pointers, turns the caller's adapter text into an interface id with ParseGuid, opens a Handle
 * for the call and returns 1 only when every API call it makes succeeds. A listing (index -1)
 * fills networks_ or bss_, and later non-negative indexes copy entries out of those caches without
 * any API call, so a listing has to come first. Ad hoc joins send a temporary XML profile from
 * BuildAdHocProfile. Raw QueryInterface replies are size-checked before memcpy decodes them.
 */
#include "wlan/rvwlv/rvwlv_function.h"

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"
#include "platform/wlan/wlan_types.h"

namespace airhop::wlan {
namespace {

// ParseGuid looks for the closing brace only within this many characters, counted after a leading
// "{" has been dropped.
constexpr std::size_t kGuidBraceWindow = 38;
// strnlen reads at most one byte more than this, and the id is then cut to this length: 100
// characters in gives 63 out.
constexpr std::size_t kGuidMaxLength = 63;
// SetProfile looks for "</name>" only within this many UTF-16 units after "<name>", so a 140-unit
// name is rejected.
constexpr std::size_t kProfileNameWindow = 136;

// Caps the length at kDot11SsidMaxLength so that an oversized uSSIDLength never reads past ucSSID.
std::string_view SsidBytes(const DOT11_SSID& ssid) {
  return {reinterpret_cast<const char*>(ssid.ucSSID), std::min<ULONG>(ssid.uSSIDLength, kDot11SsidMaxLength)};
}

// Accepts only bytes 0x20 through 0x7E. Where char is signed, bytes of 0x80 and above are negative
// and fail. An empty range counts as printable.
bool IsPrintableAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

// One client handle for one export's call, closed on every path.
class CRVWLVFunction::Handle {
 public:
  // Only success is recorded, and the negotiated version is dropped. If the open fails, handle_
  // stays 0 and the destructor does not close it.
  explicit Handle(IWlanApi& api) : api_(api) {
    DWORD negotiated = 0;
    open_ = api_.OpenHandle(kWlanApiVersion2, &negotiated, &handle_) == kErrorSuccess;
  }
  // Each export builds its Handle on the stack, so every return path closes an opened handle
  // exactly once.
  ~Handle() {
    if (open_) api_.CloseHandle(handle_);
  }
  // Copying is deleted so that no second object can close the same handle again.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return open_; }
  WlanHandle get() const { return handle_; }

 private:
  IWlanApi& api_;
  WlanHandle handle_ = 0;
  bool open_ = false;
};

CRVWLVFunction::CRVWLVFunction(std::unique_ptr<IWlanApi> api) : api_(std::move(api)) {}

CRVWLVFunction::~CRVWLVFunction() { FreeLists(); }

// "{wlan0}" is 7 characters. Dropping "{" leaves "wlan0}", the brace is found at 5, and the result
// is "wlan0". "{ab}cd" gives "ab". Text with no brace inside the window is kept and only cut to 63
// characters. The caller must pass a non-null pointer.
std::string CRVWLVFunction::ParseGuid(const char* text) {
  // strnlen bounds the scan to 64 bytes, so a longer or unterminated input is never read further.
  std::string_view id(text, ::strnlen(text, kGuidMaxLength + 1));
  if (!id.empty() && id.front() == '{') id.remove_prefix(1);
  const std::size_t close = id.substr(0, std::min(id.size(), kGuidBraceWindow)).find('}');
  if (close != std::string_view::npos) id = id.substr(0, close);
  // Without a leading brace the id can be 64 characters long, so this final cut to 63 still
  // applies.
  return std::string(id.substr(0, kGuidMaxLength));
}

// Both listings call this and so does the destructor. shrink_to_fit asks for the capacity back as
// well as the entries.
void CRVWLVFunction::FreeLists() {
  networks_.clear();
  networks_.shrink_to_fit();
  bss_.clear();
  bss_.shrink_to_fit();
}

// The bool result becomes 1 only when the handle opened and the scan request returned
// kErrorSuccess.
int CRVWLVFunction::Scan(const char* adapter) {
  if (adapter == nullptr) return 0;
  Handle h(*api_);
  return h.ok() && api_->Scan(h.get(), ParseGuid(adapter)) == kErrorSuccess;
}

// The index picks the mode. A value of 0 or more copies a cached entry and sets count to the cache
// size, with no handle and no API call. -1 relists the networks into the cache. -2 reads the
// current connection. Any other negative value fails.
int CRVWLVFunction::GetESSIDInfo(const char* adapter, int index, WLAN_AVAILABLE_NETWORK* out, int* count) {
  if (adapter == nullptr) return 0;
  if (index >= 0) {
    // An index equal to the cache size fails: with 3 cached networks, index 2 is the last valid
    // one.
    if (out == nullptr || static_cast<std::size_t>(index) >= networks_.size()) return 0;
    if (count != nullptr) *count = static_cast<int>(networks_.size());
    std::memcpy(out, &networks_[static_cast<std::size_t>(index)], sizeof *out);
    return 1;
  }
  if (index != -1 && index != -2) return 0;
  const std::string id = ParseGuid(adapter);
  // Only a relist empties the caches, and it does so before the handle opens, so a failed relist
  // leaves both empty. -2 keeps them.
  if (index == -1) FreeLists();
  Handle h(*api_);
  if (!h.ok()) return 0;
  if (index == -1) {
    std::vector<WLAN_AVAILABLE_NETWORK> list;
    if (api_->GetAvailableNetworkList(h.get(), id, 0, &list) != kErrorSuccess) return 0;
    networks_ = std::move(list);
    if (count != nullptr) *count = static_cast<int>(networks_.size());
    return 1;
  }
  std::vector<std::uint8_t> data;
  // A reply shorter than WLAN_CONNECTION_ATTRIBUTES is rejected before the memcpy could read past
  // it.
  if (api_->QueryInterface(h.get(), id, kWlanIntfOpcodeCurrentConnection, &data) != kErrorSuccess ||
      data.size() < sizeof(WLAN_CONNECTION_ATTRIBUTES))
    return 0;
  WLAN_CONNECTION_ATTRIBUTES attributes;
  std::memcpy(&attributes, data.data(), sizeof attributes);
  // The interface state is reported through count, not the number of networks.
  if (count != nullptr) *count = static_cast<int>(attributes.isState);
  // Only the SSID of `out` is written; the caller's other fields stay as they were.
  if (out != nullptr) out->dot11Ssid = attributes.wlanAssociationAttributes.dot11Ssid;
  return 1;
}

// Works like GetESSIDInfo's index 0-or-more and -1 modes. It has no -2 mode.
int CRVWLVFunction::GetBSSIDInfo(const char* adapter, int index, WLAN_BSS_ENTRY* out, int* count) {
  if (adapter == nullptr) return 0;
  if (index >= 0) {
    if (out == nullptr || static_cast<std::size_t>(index) >= bss_.size()) return 0;
    if (count != nullptr) *count = static_cast<int>(bss_.size());
    std::memcpy(out, &bss_[static_cast<std::size_t>(index)], sizeof *out);
    return 1;
  }
  if (index != -1) return 0;
  // This also empties the network cache, so network indexes fail after a BSS listing until the
  // networks are listed again.
  FreeLists();
  Handle h(*api_);
  if (!h.ok()) return 0;
  std::vector<WLAN_BSS_ENTRY> list;
  // No SSID pointer and kDot11BssTypeAny are passed. The reply replaces bss_ only on success.
  if (api_->GetNetworkBssList(h.get(), ParseGuid(adapter), nullptr, kDot11BssTypeAny, 0, &list) != kErrorSuccess)
    return 0;
  bss_ = std::move(list);
  if (count != nullptr) *count = static_cast<int>(bss_.size());
  return 1;
}

std::u16string BuildAdHocProfile(const DOT11_SSID& ssid) {
  const std::string_view bytes = SsidBytes(ssid);
  const std::string hex = platform::wlan::HexFromBytes(bytes);
  std::string name;
  // "a<b&\"c'>" is escaped into the name. "\xff\x01" is not printable, so its hex "FF01" is the
  // name. An empty SSID gives empty name elements.
  if (IsPrintableAscii(bytes)) platform::wlan::AppendXmlEscaped(bytes, &name);
  else name = hex;
  // The US-ASCII declaration relies on each inserted name being hex digits or escaped printable
  // bytes.
  std::string xml = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n";
  xml += "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n";
  xml += "<name>" + name + "</name>\n";
  xml += "<SSIDConfig>\n<SSID>\n<hex>" + hex + "</hex>\n<name>" + name + "</name>\n</SSID>\n</SSIDConfig>\n";
  xml += "<connectionType>IBSS</connectionType>\n";
  xml += "<connectionMode>manual</connectionMode>\n";
  xml += "<MSM>\n<security>\n<authEncryption>\n";
  xml += "<authentication>open</authentication>\n<encryption>none</encryption>\n<useOneX>false</useOneX>\n";
  xml += "</authEncryption>\n</security>\n</MSM>\n";
  xml += "</WLANProfile>\n";
  return platform::Utf8ToUtf16(xml);  // ASCII only, so each byte is one UTF-16 unit
}

int CRVWLVFunction::SetESSIDInfo(const char* adapter, const WLAN_AVAILABLE_NETWORK* network) {
  if (adapter == nullptr || network == nullptr) return 0;
  WlanConnectionParameters p;
  DOT11_SSID ssid = network->dot11Ssid;
  // The length is capped before either branch uses it. A length of 200 becomes 32.
  ssid.uSSIDLength = std::min<ULONG>(ssid.uSSIDLength, kDot11SsidMaxLength);
  // An ad hoc join carries the built profile and no SSID.
  if (network->dot11BssType == kDot11BssTypeIndependent) {
    p.connectionMode = kWlanConnectionModeTemporaryProfile;
    p.profile = BuildAdHocProfile(ssid);
    p.bssType = kDot11BssTypeIndependent;
  } else if (network->dot11BssType == kDot11BssTypeInfrastructure) {
    p.connectionMode =
        network->bSecurityEnabled ? kWlanConnectionModeDiscoverySecure : kWlanConnectionModeDiscoveryUnsecure;
    p.ssid = ssid;
    p.bssType = kDot11BssTypeInfrastructure;
  } else {
    return 1;  // nothing to do for any other BSS type
  }
  // The handle opens only after a BSS type was accepted, so other types make no API call at all.
  Handle h(*api_);
  return h.ok() && api_->Connect(h.get(), ParseGuid(adapter), p) == kErrorSuccess;
}

int CRVWLVFunction::GetWlanAutoConfig(const char* adapter, BOOL* on) {
  if (adapter == nullptr || on == nullptr) return 0;
  Handle h(*api_);
  std::vector<std::uint8_t> data;
  // A reply shorter than a BOOL is rejected.
  if (!h.ok() || api_->QueryInterface(h.get(), ParseGuid(adapter), kWlanIntfOpcodeAutoconfEnabled, &data) != 0 ||
      data.size() < sizeof(BOOL))
    return 0;
  // The value is copied out of the byte reply, and any non-zero value is stored in the caller's
  // BOOL as 1.
  BOOL value = 0;
  std::memcpy(&value, data.data(), sizeof value);
  *on = value != 0;
  return 1;
}

int CRVWLVFunction::SetWlanAutoConfig(const char* adapter, BOOL on) {
  if (adapter == nullptr) return 0;
  Handle h(*api_);
  // The address of the by-value parameter is passed, together with sizeof(BOOL) as the size.
  return h.ok() && api_->SetInterface(h.get(), ParseGuid(adapter), kWlanIntfOpcodeAutoconfEnabled, &on, sizeof on) ==
                       kErrorSuccess;
}

int CRVWLVFunction::Disconnect(const char* adapter) {
  if (adapter == nullptr) return 0;
  Handle h(*api_);
  return h.ok() && api_->Disconnect(h.get(), ParseGuid(adapter)) == kErrorSuccess;
}

// xmlBytes counts bytes, not characters. The buffer is zeroed and found is reset before any API
// call, so every later failure leaves an empty string.
int CRVWLVFunction::GetProfile(const char* adapter, char16_t* xml, int xmlBytes, BOOL* found) {
  if (adapter == nullptr || xml == nullptr || xmlBytes <= 0) return 0;
  std::memset(xml, 0, static_cast<std::size_t>(xmlBytes));
  if (found != nullptr) *found = 0;
  const std::string id = ParseGuid(adapter);
  Handle h(*api_);
  std::vector<WLAN_AVAILABLE_NETWORK> list;
  if (!h.ok() || api_->GetAvailableNetworkList(h.get(), id, 0, &list) != kErrorSuccess) return 0;
  constexpr DWORD kWanted = kWlanAvailableNetworkConnected | kWlanAvailableNetworkHasProfile;
  // Picks the first network whose flags contain both the connected and the has-profile bits. If
  // there is none, the result is 1 with found left at 0.
  auto it = std::find_if(list.begin(), list.end(), [](const auto& n) { return (n.dwFlags & kWanted) == kWanted; });
  if (it == list.end()) return 1;
  if (found != nullptr) *found = 1;
  // The profile name ends at the first NUL, or after kWlanMaxNameLength units if the field has
  // none.
  const std::u16string name(it->strProfileName,
                            std::find(it->strProfileName, it->strProfileName + kWlanMaxNameLength, u'\0'));
  std::u16string text;
  if (api_->GetProfile(h.get(), id, name, &text) != kErrorSuccess) return 0;
  // A profile that does not fit whole (with its NUL) is not handed over cut short.
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  if (bytes > static_cast<std::size_t>(xmlBytes)) return 0;
  // Only the text is copied. The terminating NUL comes from the earlier memset.
  std::memcpy(xml, text.data(), text.size() * sizeof(char16_t));
  return 1;
}

// A non-zero store saves the profile with flags 0 and overwrite 1, and the reason code is not
// read. With store 0, the text between the first "<name>" and its "</name>" is used as a profile
// name to connect by. The xml argument must be NUL-terminated.
int CRVWLVFunction::SetProfile(const char* adapter, const char16_t* xml, int store) {
  if (adapter == nullptr || xml == nullptr) return 0;
  const std::u16string_view text(xml);
  const std::string id = ParseGuid(adapter);
  if (store != 0) {
    Handle h(*api_);
    DWORD reason = 0;
    return h.ok() && api_->SetProfile(h.get(), id, 0, text, 1, &reason) == kErrorSuccess;
  }
  const std::size_t open = text.find(u"<name>");
  if (open == std::u16string_view::npos) return 0;  // ERROR_BAD_PROFILE
  // The 6 skips the length of "<name>". substr clamps the window when less text follows.
  const std::u16string_view window = text.substr(open + 6, kProfileNameWindow);
  const std::size_t close = window.find(u"</name>");
  // Both parse failures return before a handle opens, so badly formed text never reaches the API.
  if (close == std::u16string_view::npos) return 0;
  WlanConnectionParameters p;
  p.connectionMode = kWlanConnectionModeProfile;
  p.profile = std::u16string(window.substr(0, close));
  p.bssType = kDot11BssTypeAny;
  Handle h(*api_);
  return h.ok() && api_->Connect(h.get(), id, p) == kErrorSuccess;
}

int CRVWLVFunction::GetRssi(const char* adapter, LONG* rssi) {
  if (adapter == nullptr || rssi == nullptr) return 0;
  Handle h(*api_);
  std::vector<std::uint8_t> data;
  // The reply must hold at least a LONG, and only its first sizeof(LONG) bytes are copied.
  if (!h.ok() || api_->QueryInterface(h.get(), ParseGuid(adapter), kWlanIntfOpcodeRssi, &data) != kErrorSuccess ||
      data.size() < sizeof(LONG))
    return 0;
  std::memcpy(rssi, data.data(), sizeof(LONG));
  return 1;
}

// Shared by GetWlanPower and SetWlanPowerOn, which pass their own handle so that the read and any
// later writes use one handle. On failure, *state is left untouched.
bool CRVWLVFunction::ReadRadioState(const Handle& handle, const std::string& id, WLAN_RADIO_STATE* state) {
  std::vector<std::uint8_t> data;
  // Only a whole radio state for 64 PHYs counts.
  if (!handle.ok() || api_->QueryInterface(handle.get(), id, kWlanIntfOpcodeRadioState, &data) != kErrorSuccess ||
      data.size() != sizeof(WLAN_RADIO_STATE))
    return false;
  std::memcpy(state, data.data(), sizeof *state);
  return true;
}

// Only PHY 0 is reported, and any state other than off counts as on.
int CRVWLVFunction::GetWlanPower(const char* adapter, BOOL* hardwareOn, BOOL* softwareOn) {
  if (adapter == nullptr || hardwareOn == nullptr || softwareOn == nullptr) return 0;
  Handle h(*api_);
  WLAN_RADIO_STATE state;
  if (!ReadRadioState(h, ParseGuid(adapter), &state)) return 0;
  *hardwareOn = state.PhyRadioState[0].dot11HardwareRadioState != kDot11RadioStateOff;
  *softwareOn = state.PhyRadioState[0].dot11SoftwareRadioState != kDot11RadioStateOff;
  return 1;
}

int CRVWLVFunction::SetWlanPowerOn(const char* adapter) {
  if (adapter == nullptr) return 0;
  const std::string id = ParseGuid(adapter);
  Handle h(*api_);
  WLAN_RADIO_STATE state;
  if (!ReadRadioState(h, id, &state)) return 0;
  // When PHY 0's software radio is not off, 0 is returned and nothing is written.
  if (state.PhyRadioState[0].dot11SoftwareRadioState != kDot11RadioStateOff) return 0;
  // The PHY count from the reply is capped at kWlanMaxPhyIndex before it is used as a loop bound.
  const DWORD phys = std::min<DWORD>(state.dwNumberOfPhys, kWlanMaxPhyIndex);
  for (DWORD i = 0; i < phys; ++i) {
    // Each PHY gets both its hardware and software fields set to on. With 3 PHYs this makes calls
    // for indexes 0, 1 and 2. The first failure returns at once, and the PHYs already written stay
    // on.
    WLAN_PHY_RADIO_STATE on{i, kDot11RadioStateOn, kDot11RadioStateOn};
    if (api_->SetInterface(h.get(), id, kWlanIntfOpcodeRadioState, &on, sizeof on) != kErrorSuccess) return 0;
  }
  return 1;
}

}  // namespace airhop::wlan
