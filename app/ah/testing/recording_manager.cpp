/*
 * Implements the recording projector manager. Each operation first appends its call text to
 * `calls_` and then answers in one of two ways. Some answer from state the test set: the adapters,
 * the projector list, the WLAN power values, the check result. Others take the next scripted
 * `Reply` for their operation name through `NextReply`, which gives 1 when none is queued. The
 * three searches merge the scripted answers into the list and, when blocking is on, wait until a
 * later `Stop`. `Record` takes `mutex_` itself, so every method calls it before taking its own
 * lock; `std::mutex` is not recursive.
 */
#include "app/ah/testing/recording_manager.h"

#include <arpa/inet.h>

#include <algorithm>

namespace airhop::testing {

namespace {
// Joins the values with commas, e.g. {3, 7} gives "3,7"; an empty list gives an empty string.
std::string Args(std::initializer_list<long long> values) {
  std::string out;
  for (long long v : values) {
    if (!out.empty()) out += ",";
    out += std::to_string(v);
  }
  return out;
}
}  // namespace

void RecordingManager::SetAdapters(std::vector<AdapterView> adapters) {
  std::lock_guard lock(mutex_);
  adapters_ = std::move(adapters);
}

void RecordingManager::SetAnswers(std::vector<ProjectorView> answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
}

void RecordingManager::SetScanNetworks(std::vector<ProjectorView> networks) {
  std::lock_guard lock(mutex_);
  networks_ = std::move(networks);
}

// Appends to the operation's queue rather than replacing it, so two Script calls for "Connect" are
// answered in the order they were scripted.
void RecordingManager::Script(const std::string& operation, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = replies_[operation];
  for (const auto& r : replies) queue.push_back(r);
}

void RecordingManager::BlockSearchesUntilStopped(bool on) {
  std::lock_guard lock(mutex_);
  block_searches_ = on;
}

void RecordingManager::SetWlanPower(int result, int hardware, int software) {
  std::lock_guard lock(mutex_);
  power_result_ = result;
  power_hardware_ = hardware;
  power_software_ = software;
}

std::vector<std::string> RecordingManager::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Matches by prefix, so "Connect" also counts "ConnectPrepare(...)" lines; pass "Connect(" to
// count only Connect itself.
int RecordingManager::Count(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const std::string& c) { return c.starts_with(prefix); }));
}

// The `break` adds a call at most once even when several prefixes match it, and the result keeps
// the order of `calls_`.
std::vector<std::string> RecordingManager::CallsOf(std::initializer_list<std::string_view> prefixes) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const std::string& c : calls_) {
    for (std::string_view p : prefixes) {
      if (c.starts_with(p)) {
        out.push_back(c);
        break;
      }
    }
  }
  return out;
}

std::vector<ProjectorView> RecordingManager::projectors() const {
  std::lock_guard lock(mutex_);
  return list_;
}

NotifyTarget RecordingManager::windowTarget() const {
  std::lock_guard lock(mutex_);
  return window_;
}

void RecordingManager::Record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// A reply whose result is 0 also stores its error, so GetError reports it afterwards; a nonzero
// result leaves the error as it was. For example, with Script("Connect", {{0, 12}}) the first
// Connect returns 0 with GetError 12, and the second returns the default 1.
int RecordingManager::NextReply(const std::string& operation) {
  std::lock_guard lock(mutex_);
  auto it = replies_.find(operation);
  if (it == replies_.end() || it->second.empty()) return 1;
  const Reply r = it->second.front();
  it->second.pop_front();
  if (r.result == 0) error_ = r.error;
  return r.result;
}

// Writes the atomic directly, without `mutex_`, after Record has already released it.
void RecordingManager::SetError(int number) {
  Record("SetError(" + std::to_string(number) + ")");
  error_ = number;
}

void RecordingManager::SetStage() {
  Record("SetStage()");
  sub_stage_ = 0;
}

void RecordingManager::SetSubStage(int subStage) {
  Record("SetSubStage(" + std::to_string(subStage) + ")");
  sub_stage_ = subStage;
}

// A null target clears both fields, so window() then returns nullptr and windowTarget() returns an
// empty target.
void RecordingManager::SetNotifyWindow(const NotifyTarget* window) {
  Record("SetNotifyWindow()");
  std::lock_guard lock(mutex_);
  window_set_ = window != nullptr;
  window_ = window ? *window : NotifyTarget{nullptr, nullptr};
}

void RecordingManager::SetConnectionMode(int mode) { Record("SetConnectionMode(" + std::to_string(mode) + ")"); }

int RecordingManager::EnumNetworkAdapterInto() {
  Record("EnumNetworkAdapterInto()");
  std::lock_guard lock(mutex_);
  return static_cast<int>(adapters_.size());
}

// An out-of-range index returns false and leaves `*out` untouched.
bool RecordingManager::GetAdapter(int index, AdapterView* out) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(adapters_.size())) return false;
  *out = adapters_[static_cast<std::size_t>(index)];
  return true;
}

int RecordingManager::SelectAdapter(int index) {
  Record("SelectAdapter(" + std::to_string(index) + ")");
  return 1;
}

void RecordingManager::ClearProjectorList() {
  Record("ClearProjectorList()");
  std::lock_guard lock(mutex_);
  list_.clear();
}

// An address that inet_aton rejects is stored as 0xFFFFFFFF. Status 5 is what the next Search
// resets to 0 when no answer replaced the record.
int RecordingManager::AddSearchProjector(const std::string& name, const std::string& addressText) {
  Record("AddSearchProjector(" + name + "," + addressText + ")");
  std::lock_guard lock(mutex_);
  ProjectorView p;
  p.name = name;
  in_addr a{};
  p.address = inet_aton(addressText.c_str(), &a) ? a.s_addr : 0xFFFFFFFFu;
  p.status = 5;
  list_.push_back(p);
  return 1;
}

int RecordingManager::AddFixedESSID(const std::string& ssid) {
  Record("AddFixedESSID(" + ssid + ")");
  return 1;
}

int RecordingManager::GetProjectorCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(list_.size());
}

bool RecordingManager::GetProjector(int index, ProjectorView* out) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(list_.size())) return false;
  *out = list_[static_cast<std::size_t>(index)];
  return true;
}

// The `selected` flag set here survives a Search merge, because the merged record copies it from
// the record it replaces.
int RecordingManager::SelectProjector(int index) {
  Record("SelectProjector(" + std::to_string(index) + ")");
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(list_.size())) return 0;
  list_[static_cast<std::size_t>(index)].selected = 1;
  return 1;
}

int RecordingManager::SetKeyword(int index, const std::string& keyword) {
  Record("SetKeyword(" + std::to_string(index) + ")");  // never the keyword itself
  return 1;
}

int RecordingManager::SetProjectorState(int index, std::uint32_t flags) {
  Record("SetProjectorState(" + Args({index, flags}) + ")");
  return 1;
}

int RecordingManager::SetDisplayNumber(int index, int display) {
  Record("SetDisplayNumber(" + Args({index, display}) + ")");
  return 1;
}

void RecordingManager::SetInterruptionForbidden(int value) {
  Record("SetInterruptionForbidden(" + std::to_string(value) + ")");
}

int RecordingManager::FindPrimaryDisplay() {
  Record("FindPrimaryDisplay()");
  return 0;
}

// The log shows only the operation name, so ManualModeRefresh is recorded without its `refresh`
// argument. The wait compares against the count of Stop calls taken at entry, so only a Stop made
// after this search began releases it.
int RecordingManager::Search(const char* name) {
  Record(std::string(name) + "()");
  std::unique_lock lock(mutex_);
  if (block_searches_) {
    const int stops = stops_;
    stop_cv_.wait(lock, [&] { return stops_ != stops; });
  }
  // An answer with address 0 never matches by address. Such an answer can match only a record that
  // has not answered yet, so a second search appends it again. An answer with a nonzero address
  // replaces its earlier record on every search.
  for (const ProjectorView& answer : answers_) {
    // An answer completes the record of its address, else a record that has not answered yet and
    // carries its name; otherwise it is a projector of its own.
    auto same = std::find_if(list_.begin(), list_.end(),
                             [&](const ProjectorView& p) { return p.address != 0 && p.address == answer.address; });
    if (same == list_.end()) {
      same = std::find_if(list_.begin(), list_.end(), [&](const ProjectorView& p) {
        return !p.answered && !p.name.empty() && p.name == answer.name;
      });
    }
    ProjectorView record = answer;
    record.answered = true;
    if (same != list_.end()) {
      record.selected = same->selected;
      *same = record;
    } else {
      list_.push_back(record);
    }
  }
  // Manual entries that no answer completed are set to status 0, so they stay in the list without
  // status 5.
  for (ProjectorView& p : list_) {
    if (p.status == 5) p.status = 0;
  }
  // The lock is released first because NextReply takes `mutex_` itself.
  lock.unlock();
  return NextReply(name);
}

int RecordingManager::ManualModeRefresh(int refresh) { return Search("ManualModeRefresh"); }
int RecordingManager::SearchBeforeConnection() { return Search("SearchBeforeConnection"); }
int RecordingManager::SearchFixedESSID() { return Search("SearchFixedESSID"); }

// Every call increments `stops_`, which releases every search blocked at that moment. `stopped_`
// stays true afterwards.
void RecordingManager::Stop() {
  Record("Stop()");
  std::lock_guard lock(mutex_);
  ++stops_;
  stopped_ = true;
  stop_cv_.notify_all();
}

int RecordingManager::RecoverNetwork() {
  Record("RecoverNetwork()");
  return NextReply("RecoverNetwork");
}

int RecordingManager::StopWZC(int record) {
  Record("StopWZC(" + std::to_string(record) + ")");
  return NextReply("StopWZC");
}
int RecordingManager::StartWZC() {
  Record("StartWZC()");
  return NextReply("StartWZC");
}
int RecordingManager::StartWLANSVC() {
  Record("StartWLANSVC()");
  return NextReply("StartWLANSVC");
}
int RecordingManager::StopWLANSVC() {
  Record("StopWLANSVC()");
  return NextReply("StopWLANSVC");
}
int RecordingManager::StartNdisprot() {
  Record("StartNdisprot()");
  return NextReply("StartNdisprot");
}
int RecordingManager::StopNdisprot() {
  Record("StopNdisprot()");
  return NextReply("StopNdisprot");
}
int RecordingManager::SaveWirelessProfile() {
  Record("SaveWirelessProfile()");
  return NextReply("SaveWirelessProfile");
}
int RecordingManager::RestoreWirelessProfile() {
  Record("RestoreWirelessProfile()");
  return NextReply("RestoreWirelessProfile");
}
int RecordingManager::DisconnectWirelessLAN() {
  Record("DisconnectWirelessLAN()");
  return NextReply("DisconnectWirelessLAN");
}
int RecordingManager::ResetAdapter() {
  Record("ResetAdapter()");
  return NextReply("ResetAdapter");
}

// Appends the scripted networks without clearing the list, so two scans add them twice.
int RecordingManager::ScanEnumCase(ScanCase scan) {
  Record(scan == ScanCase::kFirst ? "ScanEnumCase(FIRST)" : "ScanEnumCase(NORMAL)");
  std::lock_guard lock(mutex_);
  for (const ProjectorView& n : networks_) list_.push_back(n);
  return 1;
}

int RecordingManager::SetESSID(const std::string& ssid) {
  Record("SetESSID(" + ssid + ")");
  return NextReply("SetESSID");
}

// Answers from SetCheckESSID (1 by default), not from the reply queue.
int RecordingManager::CheckESSID() {
  Record("CheckESSID()");
  return check_essid_.load();
}

int RecordingManager::FindFreeIP(std::uint32_t address, std::uint32_t mask, std::uint32_t* out) {
  Record("FindFreeIP(" + Args({ntohl(address), ntohl(mask)}) + ")");
  const int r = NextReply("FindFreeIP");
  if (r != 0 && out != nullptr) *out = htonl((ntohl(address) & ntohl(mask)) | 0x2A);
  return r;
}

int RecordingManager::AddIPAddr(int operation, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) {
  Record("AddIPAddr(" + Args({operation, ntohl(address), ntohl(mask)}) + ")");
  return NextReply("AddIPAddr");
}

int RecordingManager::SetFixedIP(int operation, int add) {
  Record("SetFixedIP(" + Args({operation, add}) + ")");
  return NextReply("SetFixedIP");
}

// Both output pointers are written unconditionally, with the values from SetWlanPower (1, 1, 1
// until it is called).
int RecordingManager::GetWlanPower(int* hardwareOn, int* softwareOn) {
  Record("GetWlanPower()");
  std::lock_guard lock(mutex_);
  *hardwareOn = power_hardware_;
  *softwareOn = power_software_;
  return power_result_;
}

int RecordingManager::SetWlanPowerOn() {
  Record("SetWlanPowerOn()");
  return 1;
}

void RecordingManager::SetTransferParam(int fullScreen, int quality, int layered, int connectionKind, int audio) {
  Record("SetTransferParam(" + Args({fullScreen, quality, layered, connectionKind, audio}) + ")");
}

int RecordingManager::ConnectPrepare(int unused, int switchNetwork) {
  Record("ConnectPrepare(" + Args({unused, switchNetwork}) + ")");
  return NextReply("ConnectPrepare");
}

// Only a successful connect with several passes sets status 2 and allows reconnecting. A
// single-pass success leaves the status as the test set it.
int RecordingManager::Connect(int kind, int severalPasses) {
  Record("Connect(" + Args({kind, severalPasses}) + ")");
  const int r = NextReply("Connect");
  if (r != 0 && severalPasses != 0) {
    status_ = 2;
    allow_reconnect_ = 1;
  }
  return r;
}

// Always returns 1 and resets the status to 0, so GetPictureStatus reports 0 afterwards.
int RecordingManager::Disconnect(int keep) {
  Record("Disconnect(" + std::to_string(keep) + ")");
  status_ = 0;  // the engine is released
  return 1;
}

int RecordingManager::SetParam(int id, int value) {
  Record("SetParam(" + Args({id, value}) + ")");
  return 1;
}

int RecordingManager::NotifyAudioState(int on) {
  Record("NotifyAudioState(" + std::to_string(on) + ")");
  return 1;
}

void RecordingManager::SetAccessoryState(int allow) { Record("SetAccessoryState(" + std::to_string(allow) + ")"); }

int RecordingManager::Play(int index) {
  Record("Play(" + std::to_string(index) + ")");
  return 1;
}

int RecordingManager::Pause(int index) {
  Record("Pause(" + std::to_string(index) + ")");
  return 1;
}

}  // namespace airhop::testing
