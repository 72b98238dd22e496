/*
 * Drives NetworkManager over the system D-Bus with sd-bus: it lists Wi-Fi devices and access
 * points, requests scans, reads and writes connection settings, activates and disconnects, and
 * toggles wireless. Open must set bus_ before the other methods are used, since they all call on
 * it; ServiceOnBus opens a bus of its own instead. Each method keeps a local BusError named error,
 * and NM_TRY returns through Fail, which records lastError_ and maps the failure to an Error.
 * ReadSettings and AppendSettings convert between the a{sa{sv}} wire form and the nested Settings
 * maps of Value variants, which ReadValue and AppendValue handle one variant at a time.
 */
#include "platform/nm/nm_client.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/dbus/bus_holders.h"

namespace airhop::platform::nm {
namespace {

constexpr char kManagerPath[] = "/org/freedesktop/NetworkManager";
constexpr char kManagerIface[] = "org.freedesktop.NetworkManager";
constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
constexpr char kSettingsIface[] = "org.freedesktop.NetworkManager.Settings";
constexpr char kConnectionIface[] = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr char kDeviceIface[] = "org.freedesktop.NetworkManager.Device";
constexpr char kWirelessIface[] = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr char kApIface[] = "org.freedesktop.NetworkManager.AccessPoint";
constexpr char kActiveIface[] = "org.freedesktop.NetworkManager.Connection.Active";
// The DeviceType value WifiDevices keeps; devices reporting any other value are skipped.
constexpr std::uint32_t kDeviceTypeWifi = 2;
// AddConnection2 and Update2 flags.
constexpr std::uint32_t kAddInMemory = 0x2;
// Combined with kAddInMemory in the one flags word that AddInMemory sends.
constexpr std::uint32_t kAddBlockAutoconnect = 0x20;
constexpr std::uint32_t kUpdateInMemory = 0x2;
// 10,000,000 µs, that is 10 s, becomes the bus's default method-call timeout in OpenSystemBus;
// calls made with a zero timeout use it.
constexpr std::uint64_t kCallTimeoutUs = 10'000'000;

using dbus::BusError;
using Msg = dbus::BusMessage;

// Returns sd-bus's negative errno on failure; the timeout is set only once the bus is open.
int OpenSystemBus(sd_bus** bus) {
  // sd_bus_open_system follows $DBUS_SYSTEM_BUS_ADDRESS, which is how tests give a private bus.
  int r = sd_bus_open_system(bus);
  if (r < 0) return r;
  sd_bus_set_method_call_timeout(*bus, kCallTimeoutUs);
  return 0;
}

// Asks the bus daemon whether kBusName has an owner; a failed call, an unreadable reply or false
// all count as not owned, and the short-circuit keeps the reply unread when the call failed.
bool HasOwner(sd_bus* bus) {
  BusError error;
  Msg reply;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &error.e, &reply.m, "s", kBusName);
  int owned = 0;
  return r >= 0 && sd_bus_message_read(reply.m, "b", &owned) >= 0 && owned;
}

// Reads one variant's content; types Wi-Fi settings do not use are skipped.
int ReadValue(sd_bus_message* m, Value* out, bool* kept) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  // A peek result of 0 means the variant holds nothing, which is reported as -EBADMSG rather than
  // as a successful read.
  if (r <= 0) return r < 0 ? r : -EBADMSG;
  *kept = true;
  if (type == 's') {
    const char* s = nullptr;
    r = sd_bus_message_read(m, "s", &s);
    if (r >= 0) *out = std::string(s);
  } else if (type == 'b') {
    int b = 0;
    r = sd_bus_message_read(m, "b", &b);
    if (r >= 0) *out = b != 0;
  } else if (type == 'u') {
    std::uint32_t u = 0;
    r = sd_bus_message_read(m, "u", &u);
    if (r >= 0) *out = u;
  } else if (type == 'i') {
    std::int32_t i = 0;
    r = sd_bus_message_read(m, "i", &i);
    if (r >= 0) *out = i;
  } else if (type == 'a' && std::strcmp(contents, "y") == 0) {
    const void* p = nullptr;
    size_t n = 0;
    r = sd_bus_message_read_array(m, 'y', &p, &n);
    if (r >= 0) *out = Bytes(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
  } else if (type == 'a' && std::strcmp(contents, "s") == 0) {
    char** strv = nullptr;
    r = sd_bus_message_read_strv(m, &strv);
    if (r >= 0) {
      std::vector<std::string> list;
      for (char** s = strv; s && *s; ++s) list.emplace_back(*s);
      *out = std::move(list);
    }
    // The string vector is freed element by element and then as a whole, on both the success and
    // the failure path.
    for (char** s = strv; s && *s; ++s) std::free(*s);
    std::free(strv);
  } else if (type == 'a' && std::strcmp(contents, "{ss}") == 0) {
    StringMap map;
    r = sd_bus_message_enter_container(m, 'a', "{ss}");
    // Reading returns 0 at the end of the array, which breaks the loop with r at 0 so the
    // container is still exited; a negative value skips the exit and is returned.
    while (r >= 0) {
      const char* k = nullptr;
      const char* v = nullptr;
      r = sd_bus_message_read(m, "{ss}", &k, &v);
      if (r <= 0) break;
      map[k] = v;
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) *out = std::move(map);
  } else {
    *kept = false;
    // Skipping consumes the unhandled value, so the caller's exit from the variant still lands in
    // the right place while kept=false keeps the property out of the map.
    r = sd_bus_message_skip(m, nullptr);
  }
  return r;
}

// Entries are merged into *out under their names, so the callers clear it first. enter_container
// returning 0 marks the end of each array and ends that loop; any negative value is returned at
// once, leaving the message partly read.
int ReadSettings(sd_bus_message* m, Settings* out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
    Setting& setting = (*out)[name];
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* property = nullptr;
      if ((r = sd_bus_message_read(m, "s", &property)) < 0) return r;
      char type = 0;
      const char* contents = nullptr;
      if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
      if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
      Value value;
      bool kept = false;
      if ((r = ReadValue(m, &value, &kept)) < 0) return r;
      if (kept) setting[property] = std::move(value);
      // The variant is exited first and then its dict entry, the reverse of the order they were
      // entered.
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Simple types append the variant and its content in a single call; byte arrays, string lists and
// string maps open the variant and the array by hand and close them in reverse order.
int AppendValue(sd_bus_message* m, const Value& value) {
  struct Visitor {
    sd_bus_message* m;
    int operator()(const std::string& s) const { return sd_bus_message_append(m, "v", "s", s.c_str()); }
    int operator()(bool b) const { return sd_bus_message_append(m, "v", "b", static_cast<int>(b)); }
    int operator()(std::uint32_t u) const { return sd_bus_message_append(m, "v", "u", u); }
    int operator()(std::int32_t i) const { return sd_bus_message_append(m, "v", "i", i); }
    int operator()(const Bytes& bytes) const {
      int r = sd_bus_message_open_container(m, 'v', "ay");
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
      return r < 0 ? r : sd_bus_message_close_container(m);
    }
    int operator()(const std::vector<std::string>& list) const {
      int r = sd_bus_message_open_container(m, 'v', "as");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
      for (const std::string& s : list)
        if (r >= 0) r = sd_bus_message_append(m, "s", s.c_str());
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r < 0 ? r : sd_bus_message_close_container(m);
    }
    int operator()(const StringMap& map) const {
      int r = sd_bus_message_open_container(m, 'v', "a{ss}");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{ss}");
      for (const auto& [k, v] : map)
        if (r >= 0) r = sd_bus_message_append(m, "{ss}", k.c_str(), v.c_str());
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r < 0 ? r : sd_bus_message_close_container(m);
    }
  };
  return std::visit(Visitor{m}, value);
}

// Once any step fails, every later step is skipped by the r >= 0 tests and the first error is
// returned; an empty Settings still produces a valid empty array.
int AppendSettings(sd_bus_message* m, const Settings& settings) {
  int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  for (const auto& [name, setting] : settings) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& [property, value] : setting) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(m, "s", property.c_str());
      if (r >= 0) r = AppendValue(m, value);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// All six fields must parse as hex, or the result stays all zeros: "AA:BB:CC:DD:EE:FF" gives 0xAA
// through 0xFF, and a shorter text gives 00:00:00:00:00:00.
std::array<std::uint8_t, 6> ParseMac(const char* text) {
  std::array<std::uint8_t, 6> mac{};
  unsigned b[6] = {};
  if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
  return mac;
}

}  // namespace

Client::Client() = default;
Client::~Client() { sd_bus_flush_close_unref(bus_); }

// Uses a temporary bus that it closes again, so it works without Open and leaves bus_ untouched.
bool Client::ServiceOnBus() {
  sd_bus* bus = nullptr;
  if (OpenSystemBus(&bus) < 0) return false;
  const bool owned = HasOwner(bus);
  sd_bus_flush_close_unref(bus);
  return owned;
}

// Returns kNone at once when bus_ is already set. If the bus opens but has no owner, bus_ stays
// open, so a later Open returns kNone without checking again; NameOwned repeats the check.
Error Client::Open() {
  if (bus_ != nullptr) return Error::kNone;
  if (int r = OpenSystemBus(&bus_); r < 0) {
    bus_ = nullptr;
    lastError_ = std::strerror(-r);
    return Error::kNoService;
  }
  if (!HasOwner(bus_)) {
    lastError_ = "NetworkManager is not on the system bus";
    return Error::kNoService;
  }
  return Error::kNone;
}

bool Client::NameOwned() { return bus_ != nullptr && HasOwner(bus_); }

// lastError_ takes the D-Bus error name when there is one, else the text of the negated errno. The
// tests run in order and the first match wins: a name ending in ".DoesNotExist" gives kNotFound,
// and -ECONNRESET without a name gives kNoService.
Error Client::Fail(int r, const void* busError) {
  const auto* e = static_cast<const sd_bus_error*>(busError);
  lastError_ = (e && e->name) ? e->name : std::strerror(-r);
  const std::string& n = lastError_;
  if (n == "org.freedesktop.DBus.Error.ServiceUnknown" || n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      n == "org.freedesktop.DBus.Error.NoReply" || r == -ECONNRESET || r == -ENOTCONN)
    return Error::kNoService;
  if (n == "org.freedesktop.DBus.Error.AccessDenied" || n.ends_with(".PermissionDenied") || r == -EACCES)
    return Error::kDenied;
  if (n == "org.freedesktop.DBus.Error.UnknownObject" || n == "org.freedesktop.DBus.Error.UnknownMethod" ||
      n.ends_with(".UnknownConnection") || n.ends_with(".UnknownDevice") || n.ends_with(".NotActive") ||
      n.ends_with(".DoesNotExist"))
    return Error::kNotFound;
  if (n == "org.freedesktop.DBus.Error.InvalidArgs" || n.ends_with(".InvalidConnection") ||
      n.ends_with(".InvalidArguments") || n.ends_with(".InvalidProperty"))
    return Error::kInvalid;
  return Error::kFailed;
}

// Relies on a local BusError named error in the calling method, and returns from that method on
// any negative result.
#define NM_TRY(call)                      \
  do {                                    \
    int r_ = (call);                      \
    if (r_ < 0) return Fail(r_, &error.e); \
  } while (0)

// Every device path is read for its type first. A device whose type cannot be read, or is not
// Wi-Fi, is skipped with error.e cleared so the next call starts with an empty error. Once a
// device is kept, any failure on its Interface, State or ActiveConnection aborts the listing and
// leaves in *out only the devices already read.
Error Client::WifiDevices(std::vector<WifiDevice>* out) {
  BusError error;
  Msg reply;
  NM_TRY(sd_bus_call_method(bus_, kBusName, kManagerPath, kManagerIface, "GetDevices", &error.e, &reply.m, ""));
  char** paths = nullptr;
  NM_TRY(sd_bus_message_read_strv(reply.m, &paths));
  std::vector<std::string> list;
  // The paths are copied into owned strings and the sd-bus array is freed before any further call
  // is made.
  for (char** p = paths; p && *p; ++p) {
    list.emplace_back(*p);
    std::free(*p);
  }
  std::free(paths);
  out->clear();
  for (const std::string& path : list) {
    std::uint32_t type = 0;
    if (sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kDeviceIface, "DeviceType", &error.e, 'u', &type) < 0 ||
        type != kDeviceTypeWifi) {
      sd_bus_error_free(&error.e);
      continue;
    }
    WifiDevice d;
    d.path = path;
    char* text = nullptr;
    NM_TRY(sd_bus_get_property_string(bus_, kBusName, path.c_str(), kDeviceIface, "Interface", &error.e, &text));
    d.iface = text;
    std::free(text);
    std::uint32_t state = 0;
    NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kDeviceIface, "State", &error.e, 'u', &state));
    d.state = static_cast<DeviceState>(state);
    Msg active;
    NM_TRY(sd_bus_get_property(bus_, kBusName, path.c_str(), kDeviceIface, "ActiveConnection", &error.e, &active.m, "o"));
    const char* activePath = nullptr;
    NM_TRY(sd_bus_message_read(active.m, "o", &activePath));
    d.activeConnection = activePath;
    int autoconnect = 0;
    if (sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kDeviceIface, "Autoconnect", &error.e, 'b',
                                    &autoconnect) < 0)
      sd_bus_error_free(&error.e);  // an older NetworkManager has no such property
    d.autoconnect = autoconnect != 0;
    out->push_back(std::move(d));
  }
  return Error::kNone;
}

// Takes the first device whose interface name matches; a listing failure is passed on unchanged.
Error Client::FindWifiDevice(const std::string& iface, WifiDevice* out) {
  std::vector<WifiDevice> devices;
  if (Error e = WifiDevices(&devices); e != Error::kNone) return e;
  for (WifiDevice& d : devices)
    if (d.iface == iface) {
      *out = std::move(d);
      return Error::kNone;
    }
  lastError_ = "no such Wi-Fi device";
  return Error::kNotFound;
}

// Each property is a separate bus call, and the first failure returns with *ap partly filled.
Error Client::AccessPointAt(const std::string& path, AccessPoint* ap) {
  BusError error;
  ap->path = path;
  {
    Msg ssid;
    NM_TRY(sd_bus_get_property(bus_, kBusName, path.c_str(), kApIface, "Ssid", &error.e, &ssid.m, "ay"));
    const void* p = nullptr;
    size_t n = 0;
    NM_TRY(sd_bus_message_read_array(ssid.m, 'y', &p, &n));
    // The SSID is raw bytes, not a terminated string, so it is assigned with its length inside the
    // block, while the message that p points into is still alive.
    ap->ssid.assign(static_cast<const char*>(p), n);
  }
  char* mac = nullptr;
  NM_TRY(sd_bus_get_property_string(bus_, kBusName, path.c_str(), kApIface, "HwAddress", &error.e, &mac));
  ap->bssid = ParseMac(mac);
  std::free(mac);
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kApIface, "Mode", &error.e, 'u', &ap->mode));
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kApIface, "Flags", &error.e, 'u', &ap->flags));
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kApIface, "WpaFlags", &error.e, 'u', &ap->wpaFlags));
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kApIface, "RsnFlags", &error.e, 'u', &ap->rsnFlags));
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kApIface, "Frequency", &error.e, 'u',
                                     &ap->frequencyMhz));
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kApIface, "Strength", &error.e, 'y', &ap->strength));
  return Error::kNone;
}

// The paths are read in a single call, and each access point is then read on its own. Only
// kNotFound is tolerated per entry; any other error aborts the list and leaves out with the access
// points read so far.
Error Client::AccessPoints(const std::string& device, std::vector<AccessPoint>* out) {
  BusError error;
  Msg reply;
  NM_TRY(sd_bus_get_property(bus_, kBusName, device.c_str(), kWirelessIface, "AccessPoints", &error.e, &reply.m, "ao"));
  char** paths = nullptr;
  NM_TRY(sd_bus_message_read_strv(reply.m, &paths));
  std::vector<std::string> list;
  for (char** p = paths; p && *p; ++p) {
    list.emplace_back(*p);
    std::free(*p);
  }
  std::free(paths);
  out->clear();
  for (const std::string& path : list) {
    AccessPoint ap;
    // An access point can vanish between the listing and the reading: it is then left out.
    if (Error e = AccessPointAt(path, &ap); e != Error::kNone) {
      if (e == Error::kNotFound) continue;
      return e;
    }
    out->push_back(std::move(ap));
  }
  return Error::kNone;
}

// Records LastScan, asks for a scan with an empty options dictionary, then polls LastScan every 50
// ms until it changes. With timeoutMs 3000 that is at most about 60 polls; with 0 the loop never
// runs and the result is kTimedOut, unless LastScan was unreadable.
Error Client::RequestScan(const std::string& device, int timeoutMs) {
  BusError error;
  std::int64_t before = 0;
  const bool haveLastScan = sd_bus_get_property_trivial(bus_, kBusName, device.c_str(), kWirelessIface, "LastScan",
                                                        &error.e, 'x', &before) >= 0;
  sd_bus_error_free(&error.e);
  {
    Msg reply;
    const int r = sd_bus_call_method(bus_, kBusName, device.c_str(), kWirelessIface, "RequestScan", &error.e, &reply.m,
                                     "a{sv}", 0);
    // A scan already under way (NotAllowed) is one to wait for as well.
    if (r < 0 && !(error.e.name && std::string(error.e.name).ends_with(".NotAllowed"))) return Fail(r, &error.e);
    // The NotAllowed error is cleared so the polling calls below reuse error.e from an empty
    // state.
    sd_bus_error_free(&error.e);
  }
  if (!haveLastScan) return Error::kNone;  // an older NetworkManager: the list is as fresh as it gets
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::int64_t now = 0;
    NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, device.c_str(), kWirelessIface, "LastScan", &error.e, 'x', &now));
    if (now != before) return Error::kNone;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  lastError_ = "the scan did not finish";
  return Error::kTimedOut;
}

Error Client::GetActiveConnection(const std::string& path, ActiveConnection* out) {
  BusError error;
  out->path = path;
  // The lambda writes into the same error that NM_TRY passes to Fail, so a failure inside it keeps
  // its D-Bus name.
  auto readPath = [&](const char* property, std::string* value) -> int {
    Msg reply;
    int r = sd_bus_get_property(bus_, kBusName, path.c_str(), kActiveIface, property, &error.e, &reply.m, "o");
    const char* p = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.m, "o", &p);
    if (r >= 0) *value = p;
    return r;
  };
  NM_TRY(readPath("Connection", &out->connection));
  NM_TRY(readPath("SpecificObject", &out->specificObject));
  char* uuid = nullptr;
  NM_TRY(sd_bus_get_property_string(bus_, kBusName, path.c_str(), kActiveIface, "Uuid", &error.e, &uuid));
  out->uuid = uuid;
  std::free(uuid);
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, path.c_str(), kActiveIface, "State", &error.e, 'u', &out->state));
  return Error::kNone;
}

Error Client::Connections(std::vector<std::string>* out) {
  BusError error;
  Msg reply;
  NM_TRY(sd_bus_call_method(bus_, kBusName, kSettingsPath, kSettingsIface, "ListConnections", &error.e, &reply.m, ""));
  char** paths = nullptr;
  NM_TRY(sd_bus_message_read_strv(reply.m, &paths));
  out->clear();
  for (char** p = paths; p && *p; ++p) {
    out->emplace_back(*p);
    std::free(*p);
  }
  std::free(paths);
  return Error::kNone;
}

Error Client::GetSettings(const std::string& connection, Settings* out) {
  BusError error;
  Msg reply;
  NM_TRY(sd_bus_call_method(bus_, kBusName, connection.c_str(), kConnectionIface, "GetSettings", &error.e, &reply.m, ""));
  out->clear();
  NM_TRY(ReadSettings(reply.m, out));
  return Error::kNone;
}

Error Client::GetSecrets(const std::string& connection, const std::string& setting, Settings* out) {
  BusError error;
  Msg reply;
  NM_TRY(sd_bus_call_method(bus_, kBusName, connection.c_str(), kConnectionIface, "GetSecrets", &error.e, &reply.m, "s",
                            setting.c_str()));
  out->clear();
  NM_TRY(ReadSettings(reply.m, out));
  return Error::kNone;
}

// The call is built by hand so that AppendSettings can write the nested dictionary. It is followed
// by the flags word and an empty options dictionary. The zero timeout in sd_bus_call uses the bus
// default set in OpenSystemBus.
Error Client::AddInMemory(const Settings& settings, std::string* connection) {
  BusError error;
  Msg call, reply;
  NM_TRY(sd_bus_message_new_method_call(bus_, &call.m, kBusName, kSettingsPath, kSettingsIface, "AddConnection2"));
  NM_TRY(AppendSettings(call.m, settings));
  NM_TRY(sd_bus_message_append(call.m, "ua{sv}", kAddInMemory | kAddBlockAutoconnect, 0));
  NM_TRY(sd_bus_call(bus_, call.m, 0, &error.e, &reply.m));
  const char* path = nullptr;
  NM_TRY(sd_bus_message_read(reply.m, "o", &path));
  *connection = path;
  return Error::kNone;
}

// Sends the same message layout as AddInMemory, but to the connection object with Update2 and only
// kUpdateInMemory as flags.
Error Client::UpdateInMemory(const std::string& connection, const Settings& settings) {
  BusError error;
  Msg call, reply;
  NM_TRY(sd_bus_message_new_method_call(bus_, &call.m, kBusName, connection.c_str(), kConnectionIface, "Update2"));
  NM_TRY(AppendSettings(call.m, settings));
  NM_TRY(sd_bus_message_append(call.m, "ua{sv}", kUpdateInMemory, 0));
  NM_TRY(sd_bus_call(bus_, call.m, 0, &error.e, &reply.m));
  return Error::kNone;
}

Error Client::Delete(const std::string& connection) {
  BusError error;
  Msg reply;
  NM_TRY(sd_bus_call_method(bus_, kBusName, connection.c_str(), kConnectionIface, "Delete", &error.e, &reply.m, ""));
  return Error::kNone;
}

// The third object path is "/"; active may be null when the caller does not need the active
// connection's path.
Error Client::Activate(const std::string& connection, const std::string& device, std::string* active) {
  BusError error;
  Msg reply;
  NM_TRY(sd_bus_call_method(bus_, kBusName, kManagerPath, kManagerIface, "ActivateConnection", &error.e, &reply.m, "ooo",
                            connection.c_str(), device.c_str(), "/"));
  const char* path = nullptr;
  NM_TRY(sd_bus_message_read(reply.m, "o", &path));
  if (active) *active = path;
  return Error::kNone;
}

Error Client::DisconnectDevice(const std::string& device) {
  BusError error;
  Msg reply;
  NM_TRY(sd_bus_call_method(bus_, kBusName, device.c_str(), kDeviceIface, "Disconnect", &error.e, &reply.m, ""));
  return Error::kNone;
}

Error Client::SetDeviceAutoconnect(const std::string& device, bool on) {
  BusError error;
  NM_TRY(sd_bus_set_property(bus_, kBusName, device.c_str(), kDeviceIface, "Autoconnect", &error.e, "b",
                             static_cast<int>(on)));
  return Error::kNone;
}

// Both outputs are written only after both reads succeed, so a failure leaves the caller's values
// unchanged.
Error Client::WirelessEnabled(bool* software, bool* hardware) {
  BusError error;
  int sw = 0, hw = 0;
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, kManagerPath, kManagerIface, "WirelessEnabled", &error.e, 'b', &sw));
  NM_TRY(sd_bus_get_property_trivial(bus_, kBusName, kManagerPath, kManagerIface, "WirelessHardwareEnabled", &error.e,
                                     'b', &hw));
  *software = sw != 0;
  *hardware = hw != 0;
  return Error::kNone;
}

Error Client::SetWirelessEnabled(bool on) {
  BusError error;
  NM_TRY(sd_bus_set_property(bus_, kBusName, kManagerPath, kManagerIface, "WirelessEnabled", &error.e, "b",
                             static_cast<int>(on)));
  return Error::kNone;
}

}  // namespace airhop::platform::nm
