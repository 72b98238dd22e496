/*
 * Decodes each IPC request from a client, checks the caller's uid and handles, applies the request
 * to the World and answers through a MessageWriter, logging one line per request. Handle is the
 * entry point. It advances the world to the current time and reads the fields in order with a
 * FieldReader. For handle-based methods it runs the shared preamble in Native, and it calls the
 * world only while the error is still kOk. Per-connection state lives in ClientState (its handles
 * and the services it started), and Release undoes it when the connection ends. OpenLogs must run
 * before anything reaches disk; with an empty log folder, every log and capture step does nothing.
 */
#include "platform/wlan/simulation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/core/text.h"
#include "platform/wlan/ndis_80211.h"

#include "platform/wlan/profile_xml.h"
#include "platform/wlan/protocol.h"

namespace airhop::platform::wlan {
namespace {

using ipc::FieldReader;
using ipc::MessageWriter;
using ipc::Status;

// Result codes go in the first U32 of most replies. The tests check them by number (5, 6, 87,
// 1168, 1206), so changing a value changes what clients see.
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kServiceNotActive = 1062;
constexpr std::uint32_t kNotFound = 1168;
constexpr std::uint32_t kBadProfile = 1206;

// Views the string's bytes without copying. The span is valid only while the string's storage
// lives, so a temporary passed in must be used within the same full expression, as the
// reply-building lines do.
std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string AsString(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Formats an OID as eight upper-case hex digits: 0x0D010108 stays "0x0D010108" and 255 becomes
// "0x000000FF". The request log and the test match this form.
std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// Opens a log for appending and creates it with mode 0600 if needed. O_NOFOLLOW makes the open
// fail when the last path part is a symlink. If fdopen fails, the descriptor is closed so it does
// not leak, and null is returned.
std::FILE* OpenLog(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) ::close(fd);
  return f;
}

// A profile the simulation keeps for the record must not carry a key.
bool HoldsKeyMaterial(std::string_view utf16le) {
  // The tag is matched as the raw bytes of its char16_t buffer, which equal UTF-16LE only on a
  // little-endian host. The profile is searched byte by byte, with no decoding.
  static const std::u16string kTag = u"keyMaterial";
  const std::string_view tag(reinterpret_cast<const char*>(kTag.data()), kTag.size() * 2);
  return utf16le.find(tag) != std::string_view::npos;
}

}  // namespace

// startMs_ fixes time zero at construction, so every logged time and every time passed to the
// world counts from when the simulation was made.
Simulation::Simulation(World* world, const Clock& clock, std::filesystem::path logDir)
    : world_(world), clock_(clock), startMs_(clock.NowMs()), logDir_(std::move(logDir)) {}

Simulation::~Simulation() {
  if (requests_ != nullptr) std::fclose(requests_);
  if (notes_ != nullptr) std::fclose(notes_);
}

// Makes the log folder and its profiles subfolder, then checks each with lstat. Each must be a
// real directory (not a symlink), owned by the effective uid and free of group or other permission
// bits: mode 0750 gives 0750 & 077 = 050 and is refused. An existing folder passes only if it
// already meets these rules. The parent is made and checked before the subfolder inside it.
bool Simulation::OpenLogs(std::string* error) {
  if (logDir_.empty()) return true;
  for (const auto& dir : {logDir_, logDir_ / "profiles"}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make " + dir.string() + ": " + std::strerror(errno);
      return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      *error = dir.string() + " is not a private folder of ours";
      return false;
    }
  }
  // Both logs must open. If only one does, it stays open until the destructor closes it.
  requests_ = OpenLog(logDir_ / "requests.log");
  notes_ = OpenLog(logDir_ / "wlansim.log");
  if (requests_ == nullptr || notes_ == nullptr) {
    *error = "cannot open the logs in " + logDir_.string();
    return false;
  }
  return true;
}

std::uint64_t Simulation::NowMs() const { return clock_.NowMs() - startMs_; }

void Simulation::Note(const std::string& line) {
  if (notes_ == nullptr) return;
  // Each line is flushed at once, so the file holds every line written so far even if the process
  // stops without closing it.
  std::fprintf(notes_, "%llu %s\n", static_cast<unsigned long long>(NowMs()), line.c_str());
  std::fflush(notes_);
}

// Writes one line per request: elapsed time, caller uid, the accumulated description and the
// numeric result, as in "uid=4101 NdisSet adapter=wlan0 oid=0x0D010108 bytes=4 -> 5".
void Simulation::Request(const ClientState& client, const std::string& what, std::uint32_t error) {
  if (requests_ == nullptr) return;
  std::fprintf(requests_, "%llu uid=%u %s -> %u\n", static_cast<unsigned long long>(NowMs()),
               static_cast<unsigned>(client.uid), what.c_str(), error);
  std::fflush(requests_);
}

// Advances the world to now, then turns its next deadline into a poll timeout: 0 when it is
// already due, otherwise the gap capped at 60000 ms. For example, a deadline of 12500 at now 10000
// gives 2500, and a deadline of 200000 gives 60000.
int Simulation::Tick() {
  world_->Advance(NowMs());
  auto next = world_->NextDeadlineMs();
  if (!next) return -1;
  const std::uint64_t now = NowMs();
  return *next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(*next - now, 60000));
}

// The checks run in a fixed order and the first failure wins. A handle not in this client's set
// gives kInvalidHandle even when the service is down; next, a stopped service gives
// kServiceNotActive; then an unknown adapter gives kNotFound. `index` is written only on success.
std::uint32_t Simulation::Native(const ClientState& client, std::uint32_t handle, const std::string& adapter,
                                 std::size_t* index) const {
  if (client.handles.count(handle) == 0) return kInvalidHandle;
  if (!world_->IsServiceRunning(kServiceWlanApi)) return kServiceNotActive;
  auto found = world_->FindAdapter(adapter);
  if (!found) return kNotFound;
  *index = *found;
  return kOk;
}

// Stores a temporary profile under profiles/, named by a running counter and the adapter; the
// first capture for wlan0 is "0001-wlan0.xml". O_EXCL refuses an existing name and O_NOFOLLOW a
// symlink, and on either failure the profile is dropped silently. The counter goes up before the
// open, so a failed open leaves a gap in the numbering.
void Simulation::Capture(const std::string& adapter, std::string_view profile) {
  if (logDir_.empty() || HoldsKeyMaterial(profile)) return;
  char name[64];
  std::snprintf(name, sizeof name, "%04u-", ++captures_);
  const auto path = logDir_ / "profiles" / (name + adapter + ".xml");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const char* p = profile.data();
  std::size_t left = profile.size();
  // write may store fewer bytes than asked, so the loop continues from where it stopped. An error
  // or a zero-byte write ends the loop and leaves the file short.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// openHandles_ drops by this connection's handle count before the set is cleared. Each service the
// connection started is then stopped, and the world is advanced to now.
void Simulation::Release(ClientState& client) {
  openHandles_ -= client.handles.size();
  client.handles.clear();
  for (const std::string& service : client.services) world_->SetServiceRunning(service, false);
  client.services.clear();
  world_->Advance(NowMs());
}

// Fills a JoinRequest according to the mode and passes it to the world; each case also appends its
// log text to `what`. kProfile joins by stored name, kTemporaryProfile parses the XML sent with
// the request, and the discovery modes join by SSID and BSS type. kAuto leaves the switch and
// returns kInvalidParameter.
std::uint32_t Simulation::Connect(std::size_t index, const std::string& adapter, ConnectionMode mode,
                                  const std::string& profileName, const std::string& xml, const Ssid& ssid,
                                  BssType type, std::string* what) {
  JoinRequest r;
  r.mode = mode;
  switch (mode) {
    case ConnectionMode::kProfile:
      *what += " profile=" + profileName;
      return world_->ConnectProfile(index, profileName, mode);
    case ConnectionMode::kTemporaryProfile: {
      // The profile is captured before parsing, so one the parser refuses is still kept unless it
      // holds key material; the test expects the malformed profile on disk.
      Capture(adapter, xml);
      auto parsed = ParseProfileXml(xml);
      if (auto* why = std::get_if<std::string>(&parsed)) {
        *what += " profile refused: " + *why;
        return kBadProfile;
      }
      const ProfileSpec& p = std::get<ProfileSpec>(parsed);
      *what += " ssid=" + SsidForLog(p.ssid) + " type=" + (p.type == BssType::kIndependent ? "IBSS" : "ESS");
      r.ssid = p.ssid;
      r.type = p.type;
      r.authentication = p.authentication;
      r.encryption = p.encryption;
      r.key = p.key;
      // A protected key is carried along but marked unusable for the join.
      r.keyUsable = !p.keyProtected;
      r.profileName = p.name;
      return world_->Connect(index, r);
    }
    case ConnectionMode::kDiscoverySecure:
    case ConnectionMode::kDiscoveryUnsecure:
      r.ssid = ssid;
      r.type = type;
      *what += " ssid=" + SsidForLog(r.ssid) + " type=" + std::to_string(static_cast<int>(type));
      if (mode == ConnectionMode::kDiscoveryUnsecure) {
        r.requireUnsecure = true;
      } else {
        // A secure discovery takes its credentials from the adapter's stored profile.
        r.requireSecure = true;
        // Cleared so that, when no stored profile matches the SSID and type, the secure request
        // carries an empty authentication rather than whatever JoinRequest starts with.
        r.authentication.clear();
        if (const ProfileSpec* p = world_->FindProfileFor(index, r.ssid, r.type)) {
          r.authentication = p->authentication;
          r.encryption = p->encryption;
          r.key = p->key;
          r.keyUsable = !p->keyProtected;
          r.profileName = p->name;
        }
      }
      return world_->Connect(index, r);
    case ConnectionMode::kAuto:
      break;
  }
  return kInvalidParameter;
}

// Every request follows the same steps: advance the world, read the fields, check the caller, act,
// reply, advance again and log. A request whose fields do not match its method exactly, including
// extra trailing fields, gets kBadRequest and no body. `what` gathers the log text while the
// request is read, so refused and failed requests are still logged with their adapter and
// arguments.
void Simulation::Handle(ClientState& client, const ipc::Message& request, MessageWriter* reply) {
  world_->Advance(NowMs());
  // Root means uid 0 only; a ClientState left at its default uid of -1 is not root.
  const bool root = client.uid == 0;
  const auto method = static_cast<Method>(request.method);
  FieldReader in(request);
  std::uint32_t handle = 0;
  std::string adapter;
  std::size_t index = 0;
  std::uint32_t error = kOk;
  std::string what = MethodName(method);
  // Returns void so each case can write `return bad();`. It skips the trailing Advance and the
  // normal log line.
  auto bad = [&] {
    reply->set_status(Status::kBadRequest);
    Request(client, what + " (malformed)", kInvalidParameter);
  };
  // Reads the handle and adapter that begin every native request, and the rest via `more`.
  auto native = [&](const std::function<bool()>& more) {
    // Returns false only for malformed fields. A bad handle, a stopped service or an unknown
    // adapter still returns true and is reported through `error`, so the caller replies normally
    // and skips the world call. The End check after `more` refuses trailing bytes.
    if (!in.U32(&handle) || !in.Text(kMaxAdapterName, &adapter) || !more() || !in.End()) return false;
    what += " adapter=" + adapter;
    error = Native(client, handle, adapter, &index);
    return true;
  };
  auto none = [] { return true; };

  switch (method) {
    case Method::kApiOpen: {
      if (!in.End()) return bad();
      std::uint32_t h = 0;
      // With the service down, the reply still carries a handle field, set to 0. Real handles come
      // from nextHandle_, which starts at 1 and is shared by all clients.
      if (!world_->IsServiceRunning(kServiceWlanApi)) {
        error = kServiceNotActive;
      } else {
        h = nextHandle_++;
        client.handles.insert(h);
        ++openHandles_;
      }
      reply->U32(error).U32(h);
      break;
    }
    case Method::kApiClose: {
      if (!in.U32(&handle) || !in.End()) return bad();
      // Only the caller's own set is searched, so closing another connection's handle gives
      // kInvalidHandle and leaves that handle open.
      error = client.handles.erase(handle) != 0 ? kOk : kInvalidHandle;
      if (error == kOk) --openHandles_;
      reply->U32(error);
      break;
    }
    case Method::kScan:
      if (!native(none)) return bad();
      // Each native case calls the world only if the preamble succeeded, but always replies with
      // the error code first.
      if (error == kOk) error = world_->Scan(index);
      reply->U32(error);
      break;
    case Method::kListNetworks: {
      if (!native(none)) return bad();
      std::vector<NetworkView> list;
      if (error == kOk) error = world_->ListNetworks(index, &list);
      // The packed list is sent even on error; it is then the packing of an empty list.
      reply->U32(error).Bytes(AsBytes(PackNetworks(list)));
      break;
    }
    case Method::kListBss: {
      if (!native(none)) return bad();
      std::vector<BssView> list;
      if (error == kOk) error = world_->ListBss(index, &list);
      reply->U32(error).Bytes(AsBytes(PackBss(list)));
      break;
    }
    case Method::kQueryInterface: {
      if (!native(none)) return bad();
      InterfaceView view;
      // On error, `view` stays default-constructed and is still packed into the reply.
      if (error == kOk) view = world_->Interface(index);
      reply->U32(error).Bytes(AsBytes(PackInterface(view)));
      break;
    }
    case Method::kSetAutoconf: {
      std::uint32_t on = 0;
      // Any value above 1 makes the whole request malformed, not merely invalid.
      if (!native([&] { return in.U32(&on); }) || on > 1) return bad();
      what += on ? " on" : " off";
      if (error == kOk) error = world_->SetAutoconf(index, on != 0);
      reply->U32(error);
      break;
    }
    case Method::kSetRadio: {
      std::uint32_t phy = 0, state = 0;
      if (!native([&] { return in.U32(&phy) && in.U32(&state); })) return bad();
      what += " phy=" + std::to_string(phy) + " software=" + std::to_string(state);
      if (error == kOk) {
        // Unlike autoconf, an unknown radio state is a well-formed request: it fails with
        // kInvalidParameter and is logged normally.
        error = state == static_cast<std::uint32_t>(RadioState::kOn) || state == static_cast<std::uint32_t>(RadioState::kOff)
                    ? world_->SetSoftwareRadio(index, phy, static_cast<RadioState>(state))
                    : kInvalidParameter;
      }
      reply->U32(error);
      break;
    }
    case Method::kConnect: {
      std::uint32_t mode = 0, type = 0;
      std::string profileName;
      std::vector<std::uint8_t> xml, ssid;
      if (!native([&] {
            return in.U32(&mode) && in.Text(kMaxProfileNameBytes, &profileName) && in.Bytes(kMaxWireProfileBytes, &xml) &&
                   in.Bytes(kMaxSsidBytes, &ssid) && in.U32(&type);
          }))
        return bad();
      // The range checks come after parsing. A mode above kAuto or a BSS type outside 1..3 is
      // malformed, as with mode 9 or type 7 in the tests. The type is checked even for modes that
      // ignore it, and kAuto passes here only to be refused inside Connect.
      if (mode > static_cast<std::uint32_t>(ConnectionMode::kAuto) || type < 1 || type > 3) return bad();
      const auto m = static_cast<ConnectionMode>(mode);
      what += std::string(" mode=") + ConnectionModeName(m) + " (" + std::to_string(mode) + ")";
      if (error == kOk) error = Connect(index, adapter, m, profileName, AsString(xml), AsString(ssid),
                                        static_cast<BssType>(type), &what);
      reply->U32(error);
      break;
    }
    case Method::kDisconnect:
      if (!native(none)) return bad();
      if (error == kOk) error = world_->Disconnect(index);
      reply->U32(error);
      break;
    case Method::kGetProfile: {
      std::string name;
      if (!native([&] { return in.Text(kMaxProfileNameBytes, &name); })) return bad();
      what += " profile=" + name;
      std::string xml;
      if (error == kOk) {
        const ProfileSpec* p = world_->FindProfile(index, name);
        if (p == nullptr) {
          error = kNotFound;
        } else {
          // Only root gets key material back.
          std::u16string wide = Utf8ToUtf16(RenderProfileXml(*p, root));
          // The reply carries the UTF-16 code units as raw bytes, two per unit, in host byte
          // order.
          xml.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        }
      }
      reply->U32(error).Bytes(AsBytes(xml));
      break;
    }
    case Method::kSetProfile: {
      std::vector<std::uint8_t> xml;
      std::uint32_t overwrite = 0;
      if (!native([&] { return in.Bytes(kMaxWireProfileBytes, &xml) && in.U32(&overwrite); })) return bad();
      // The root check comes after the preamble, so a user with a bad handle sees kInvalidHandle,
      // not kAccessDenied.
      if (error == kOk && !root) error = kAccessDenied;  // the all-users store is root's
      if (error == kOk) {
        auto parsed = ParseProfileXml(AsString(xml));
        if (auto* why = std::get_if<std::string>(&parsed)) {
          what += " profile refused: " + *why;
          error = kBadProfile;
        } else {
          what += " profile=" + std::get<ProfileSpec>(parsed).name;
          error = world_->StoreProfile(index, std::get<ProfileSpec>(parsed), overwrite != 0);
        }
      }
      reply->U32(error);
      break;
    }
    case Method::kNdisOpen:
    case Method::kNdisQuery:
    case Method::kNdisSet: {
      std::uint32_t oid = 0, size = 0;
      std::vector<std::uint8_t> data;
      // All fields are parsed before the root check, so a malformed request from a user gets
      // kBadRequest while a well-formed one gets kRefused. NdisOpen carries only the adapter.
      // NdisQuery adds an OID and a reply size limited to kMaxOidBytes, and NdisSet adds an OID
      // and data.
      if (!in.Text(kMaxAdapterName, &adapter)) return bad();
      if (method == Method::kNdisQuery && (!in.U32(&oid) || !in.U32(&size) || size > kMaxOidBytes)) return bad();
      if (method == Method::kNdisSet && (!in.U32(&oid) || !in.Bytes(kMaxOidBytes, &data))) return bad();
      if (!in.End()) return bad();
      what += " adapter=" + adapter;
      // bytes= shows the requested size for a query and the data length for a set, because the
      // other term is 0 in each case; a set with 4 data bytes logs "bytes=4".
      if (method != Method::kNdisOpen) what += " oid=" + Hex32(oid) + " bytes=" + std::to_string(size + data.size());
      // A refused request gets a status with no error field, yet is still logged with
      // kAccessDenied.
      if (!root) {
        reply->set_status(Status::kRefused);
        Request(client, what, kAccessDenied);
        return;
      }
      auto found = world_->FindAdapter(adapter);
      std::string answer;
      // NdisOpen makes no world call: it succeeds once the adapter exists.
      if (!found) error = kNotFound;
      else if (method == Method::kNdisQuery) error = world_->NdisQuery(*found, oid, size, &answer);
      else if (method == Method::kNdisSet) error = world_->NdisSet(*found, oid, AsString(data));
      // For an SSID set, the log shows the SSID whatever the result. The first 4 bytes give a
      // length in host byte order, clamped to 32, and the SSID starts at byte 4. The 36-byte
      // minimum covers 4 + 32, so the substr stays inside the data; a length of 4 logs bytes 4..7.
      if (method == Method::kNdisSet && oid == ndis::kOid802_11Ssid && data.size() >= 36) {
        std::uint32_t length = 0;
        std::memcpy(&length, data.data(), 4);
        what += " ssid=" + SsidForLog(AsString(data).substr(4, std::min<std::uint32_t>(length, 32)));
      }
      reply->U32(error);
      // Only a query's reply carries an answer field.
      if (method == Method::kNdisQuery) reply->Bytes(AsBytes(answer));
      break;
    }
    case Method::kAdapterFacts: {
      if (!in.Text(kMaxAdapterName, &adapter) || !in.End()) return bad();
      auto found = world_->FindAdapter(adapter);
      // Answers two flags, adapter known and media connected, with no uid check. The second flag
      // is 0 whenever the first is.
      reply->U32(found ? 1 : 0).U32(found && world_->IsMediaConnected(*found) ? 1 : 0);
      return;  // asked often by the network query; not worth a log line
    }
    case Method::kServiceUp:
    case Method::kServiceDown:
    case Method::kStatus:
    case Method::kEvent: {
      std::string text;
      // kStatus takes no text; the service and event texts have different length limits.
      if (method != Method::kStatus && !in.Text(method == Method::kEvent ? kMaxEventText : kMaxServiceName, &text))
        return bad();
      if (!in.End()) return bad();
      if (!root) {
        reply->set_status(Status::kRefused);
        Request(client, what, kAccessDenied);
        return;
      }
      if (method == Method::kServiceUp || method == Method::kServiceDown) {
        what += " " + text;
        const bool up = method == Method::kServiceUp;
        // Only the two named services may be started or stopped; any other name gives
        // kInvalidParameter.
        if (text != kServiceWlanApi && text != kServiceWzc) {
          error = kInvalidParameter;
        } else if (up) {
          // The services field is a set, so one connection starting the same service twice records
          // it once. Release stops whatever is in it.
          client.services.insert(text);
          world_->SetServiceRunning(text, true);
        } else if (client.services.erase(text) != 0) {
          world_->SetServiceRunning(text, false);
        } else {
          error = kInvalidParameter;  // only the connection that started it stops it
        }
        reply->U32(error);
      } else if (method == Method::kStatus) {
        // Status replies with text only, no error code: the world's own description plus the
        // open-handle count.
        reply->Text(world_->Describe() + "open handles " + std::to_string(openHandles_) + "\n");
      } else {
        what += " " + text;
        auto parsed = ParseWorldEvent(text);
        // A parse failure and a failed Apply both yield a non-empty reason. An empty string means
        // the event took effect, and the reply text is then empty.
        std::string why = std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed)
                                                                        : world_->Apply(std::get<WorldEvent>(parsed));
        error = why.empty() ? kOk : kInvalidParameter;
        reply->Text(why);
      }
      break;
    }
    default:
      reply->set_status(Status::kUnknownMethod);
      return;
  }
  // The world is advanced once more after the change, then the request is logged with its final
  // error.
  world_->Advance(NowMs());
  Request(client, what, error);
}

}  // namespace airhop::platform::wlan
