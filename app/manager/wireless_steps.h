// The wireless steps of the connect sequence: whether the selected adapter is wireless, the switch
// to the projector's network and the check that the adapter is still on it. The wireless LAN
// switching fills this seam; without it no adapter is wireless, so the steps are skipped as for a
// wired adapter.
#pragma once

namespace airhop {

class WirelessSteps {
 public:
  virtual ~WirelessSteps() = default;
  virtual bool IsSelectedAdapterWireless() = 0;
  // Switches the selected adapter to `ssid`; with `checkAddress` it must also have an address. 1 or 0.
  virtual int SetESSID(const char* ssid, int checkAddress) = 0;
  // 0 when the adapter left the network of the last successful switch, else 1.
  virtual int CheckESSID() = 0;
};

}  // namespace airhop
