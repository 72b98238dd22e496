// The back-end choice: NetworkManager before the simulation, none without either, and a handle
// staying with the back end that opened it.
#include "wlan/rvwlv/chosen_wlan_api.h"

#include <gtest/gtest.h>

#include <string>

namespace airhop::wlan {
namespace {

// A back end that answers Scan with its own mark and keeps the handles it gave.
class MarkedApi : public IWlanApi {
 public:
  // Fakes a back end. Inner handles start at 100, while ChosenWlanApi's outer handles start at 1.
  // A Scan that returns the mark therefore shows that the inner handle, not the outer one, was
  // forwarded.
  explicit MarkedApi(DWORD mark) : mark_(mark) {}
  // The first open gives 100, the second 101. Two MarkedApi instances both give 100 first.
  DWORD OpenHandle(DWORD, DWORD* v, WlanHandle* h) override {
    *v = 2;
    *h = 100 + next_++;
    return kErrorSuccess;
  }
  // Any handle below 100 is refused, so forwarding the outer handle by mistake would fail here.
  DWORD CloseHandle(WlanHandle h) override { return h >= 100 ? kErrorSuccess : kErrorInvalidHandle; }
  DWORD Scan(WlanHandle h, const InterfaceId&) override { return h >= 100 ? mark_ : kErrorInvalidHandle; }
  DWORD GetAvailableNetworkList(WlanHandle, const InterfaceId&, DWORD, std::vector<WLAN_AVAILABLE_NETWORK>*) override {
    return mark_;
  }
  DWORD GetNetworkBssList(WlanHandle, const InterfaceId&, const DOT11_SSID*, DWORD, BOOL,
                          std::vector<WLAN_BSS_ENTRY>*) override {
    return mark_;
  }
  DWORD QueryInterface(WlanHandle, const InterfaceId&, DWORD, std::vector<std::uint8_t>*) override { return mark_; }
  DWORD SetInterface(WlanHandle, const InterfaceId&, DWORD, const void*, DWORD) override { return mark_; }
  DWORD Connect(WlanHandle, const InterfaceId&, const WlanConnectionParameters&) override { return mark_; }
  DWORD Disconnect(WlanHandle, const InterfaceId&) override { return mark_; }
  DWORD GetProfile(WlanHandle, const InterfaceId&, std::u16string_view, std::u16string*) override { return mark_; }
  DWORD SetProfile(WlanHandle, const InterfaceId&, DWORD, std::u16string_view, BOOL, DWORD*) override { return mark_; }

 private:
  DWORD mark_;
  WlanHandle next_ = 0;
};

// Two distinct results, so the value a call returns tells which back end served it.
constexpr DWORD kNmMark = 7001, kSimMark = 7002;

TEST(ChosenWlanApi, PrefersNetworkManagerThenTheSimulationThenNone) {
  struct Case {
    bool nm, sim;
    DWORD open, scan;
  };
  // The first case has both probes true and expects the NetworkManager mark: NetworkManager is
  // preferred. The scan value of the last case is never read, because the open fails.
  const Case cases[] = {
      {true, true, kErrorSuccess, kNmMark},
      {true, false, kErrorSuccess, kNmMark},
      {false, true, kErrorSuccess, kSimMark},
      {false, false, kErrorServiceNotActive, 0},
  };
  for (const Case& c : cases) {
    // Labels a failure with the probe pair, for example "10" for NetworkManager only.
    SCOPED_TRACE(std::to_string(c.nm) + std::to_string(c.sim));
    // The probes capture c by reference. c outlives api within each loop pass.
    ChosenWlanApi api({[&] { return c.nm; }, [&] { return c.sim; }}, std::make_unique<MarkedApi>(kNmMark),
                      std::make_unique<MarkedApi>(kSimMark));
    WlanHandle h = 0;
    DWORD version = 0;
    ASSERT_EQ(api.OpenHandle(2, &version, &h), c.open);
    if (c.open != kErrorSuccess) continue;
    EXPECT_EQ(api.Scan(h, "wlan0"), c.scan);
    // After the close, the same outer handle is refused by ChosenWlanApi itself and never reaches
    // the back end.
    EXPECT_EQ(api.CloseHandle(h), kErrorSuccess);
    EXPECT_EQ(api.Scan(h, "wlan0"), kErrorInvalidHandle);
  }
}

TEST(ChosenWlanApi, AHandleStaysWithItsBackEndWhenNetworkManagerComes) {
  bool nm = false;
  ChosenWlanApi api({[&] { return nm; }, [] { return true; }}, std::make_unique<MarkedApi>(kNmMark),
                    std::make_unique<MarkedApi>(kSimMark));
  WlanHandle simHandle = 0, nmHandle = 0;
  DWORD version = 0;
  ASSERT_EQ(api.OpenHandle(2, &version, &simHandle), kErrorSuccess);
  // Only the second open sees NetworkManager. The handle opened first must keep going to the
  // simulation.
  nm = true;  // NetworkManager started meanwhile
  ASSERT_EQ(api.OpenHandle(2, &version, &nmHandle), kErrorSuccess);
  // Both fakes gave inner handle 100, so the outer handles differ only because ChosenWlanApi
  // numbers them itself.
  EXPECT_NE(simHandle, nmHandle);
  EXPECT_EQ(api.Disconnect(simHandle, "wlan0"), kSimMark);
  EXPECT_EQ(api.Disconnect(nmHandle, "wlan0"), kNmMark);
}

}  // namespace
}  // namespace airhop::wlan
