// The NDIS questions for a PC whose wireless adapters are the WLAN simulation's: a simulated
// adapter is a native 802.11 adapter (so the service lets the suite change it) whose media is
// connected while it is associated, as the simulation says; everything else (its hardware state,
// the DHCP flag, and every adapter the simulation does not know) is the Linux backend's answer.
// The main program installs it with SetNdisBackend where the simulation runs.
#pragma once

#include "app/system/ndis_query.h"

namespace airhop {

class WlanSimNdisBackend : public NdisBackend {
 public:
  // `fallback` answers for what the simulation does not; the Linux backend when null.
  explicit WlanSimNdisBackend(NdisBackend* fallback = nullptr);

  std::uint32_t Open(const std::string& adapter) override;
  std::uint32_t Query(const std::string& adapter, std::uint32_t oid, void* buffer, std::uint32_t* size) override;
  bool IsDhcpEnabled(const platform::NetAdapter& adapter) override;

 private:
  NdisBackend& fallback_;
};

}  // namespace airhop
