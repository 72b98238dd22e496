// The manager's side of its network operations: what the operations ask of the manager, and the
// wireless steps of the connect sequence answered by them. Private to the manager's own files.
#pragma once

#include "app/manager/projector_manager.h"

namespace airhop {

class CProjectorManager::NetworkHost : public ManagerNetworkHost {
 public:
  explicit NetworkHost(CProjectorManager& manager) : m_(manager) {}
  bool GetSelectedAdapter(NIC_INFO* out) override;
  bool IsFastStartMode() override { return m_.mode_ == kModeFastStart; }
  bool IsCancelled() override { return m_.cancel_.IsSet(); }
  void ClearCancel() override { m_.cancel_.Clear(); }
  void SetError(int number) override { m_.SetError(number); }
  int CheckNICState() override { return m_.CheckNICState(); }
  int SetServerIP(std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) override {
    return m_.SetServerIP(address, mask, gateway);
  }
  void SetAddedAddress(bool added, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) override;
  bool AddRapidStartPJtoPJList(const RapidStartSighting& sighting) override { return m_.AddRapidStartPJtoPJList(sighting); }
  void NotifyListChanged() override { m_.Notify(); }

 private:
  CProjectorManager& m_;
};

class CProjectorManager::NetworkSteps : public WirelessSteps {
 public:
  explicit NetworkSteps(CManagerNetwork& network) : n_(network) {}
  bool IsSelectedAdapterWireless() override { return n_.IsSelectedAdapterWireless(); }
  int SetESSID(const char* ssid, int checkAddress) override { return n_.SetESSID(ssid, checkAddress); }
  int CheckESSID() override { return n_.CheckESSID(); }

 private:
  CManagerNetwork& n_;
};

}  // namespace airhop
