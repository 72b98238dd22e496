// The manager's own state: construction, the error field, the waits and the notify window.
#include <cerrno>
#include <new>

#include "app/manager/manager_log.h"
#include "app/manager/manager_network_parts.h"
#include "app/manager/projector_manager.h"
#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"

namespace airhop {

namespace {

// The tunables are read from the product key under the local-machine root. This happens only when
// the options do not supply tunables of their own.
ProjectorManagerTunables ReadTunables() {
  CRegistryKey key(platform::RegRoot::kLocalMachine, kProductKeyPath);
  return ReadProjectorManagerTunables(key);
}

}  // namespace

CProjectorManager::CProjectorManager() : CProjectorManager(Options{}) {}

CProjectorManager::CProjectorManager(Options options)
    : options_(std::move(options)), tunables_(options_.haveTunables ? options_.tunables : ReadTunables()) {
  // InitNetwork runs last because it reads both options_ and tunables_.
  InitNetwork();
}

CProjectorManager::~CProjectorManager() {
  // A connection still up goes with the manager; then the engine library is unloaded.
  bool open;
  {
    // The hub lock is held only long enough to read whether hubs_ is empty, and it is released
    // before Disconnect runs.
    std::lock_guard lock(hub_lock_);
    open = !hubs_.empty();
  }
  if (open || connected_) Disconnect(1);
  if (engine_) engine_->Unload();
}

void CProjectorManager::SetNotifyWindow(const NotifyTarget* window) {
  window_ = window != nullptr ? *window : NotifyTarget{nullptr, nullptr};
}

void CProjectorManager::SetError(int number) {
  // errno is read before anything else, so the value logged is the one from before the logging
  // call does its own work.
  const int last = errno;
  error_ = number;
  ManagerLog("Error:%d (0x%x)\r\n", number, static_cast<unsigned>(last));
}

bool CProjectorManager::Pause(std::uint32_t ms) {
  // A true result means cancelled. When a replacement wait is set, the cancel flag is also checked
  // after it, so a cancel is still seen even if the replacement ignores it.
  if (options_.wait) return options_.wait(ms) || cancel_.IsSet();
  return cancel_.Wait(ms);
}

void CProjectorManager::Notify() { platform::PostTo(&window_, kMsgProjectorListChanged, 0, 0); }

void CProjectorManager::Stop() {
  cancel_.Set();
  ManagerLog("<<detect cancel.>>");
}

int CProjectorManager::SetServerIP(std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) {
  server_address_ = address;
  server_mask_ = mask;
  server_gateway_ = gateway;
  search_.reset();
  // The old client is destroyed before the new one is made. If allocation fails, error 1 is set
  // and search_ stays empty, while the server fields above already hold the new values.
  search_.reset(new (std::nothrow) COVSearchClient(nullptr, address, options_.port, options_.searchTimings));
  if (!search_) {
    SetError(1);
    return 0;
  }
  search_->SetSrvAddr(address, mask, gateway);
  return 1;
}

void CProjectorManager::GetServerAddress(std::uint32_t* address, std::uint32_t* mask, std::uint32_t* gateway) const {
  if (address != nullptr) *address = server_address_;
  if (mask != nullptr) *mask = server_mask_;
  if (gateway != nullptr) *gateway = server_gateway_;
}

bool CProjectorManager::EnsureSearchClient() {
  // A missing search client is rebuilt from the stored server address, mask and gateway.
  return search_ != nullptr || SetServerIP(server_address_, server_mask_, server_gateway_) == 1;
}

}  // namespace airhop
