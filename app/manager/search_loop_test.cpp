// The search loop with an injected clock: each pass's wait is where the test lets answers arrive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "app/manager/projector_manager.h"
#include "app/manager/testing/answers.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::net::ParseIp;
using testing::Answer;

using testing::kMask;
using testing::kPc;

Answer Projector(int n, std::uint8_t type = 4) {
  Answer a;
  a.from = testing::Host(n);
  a.name = "PJ" + std::to_string(n);
  a.unique[0] = 2;
  a.unique[5] = static_cast<std::uint8_t>(n);
  a.displayType = type;
  return a;
}

class SearchLoopTest : public ::testing::Test {
 protected:
  SearchLoopTest() {
    CProjectorManager::Options o;
    o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
    o.haveTunables = true;
    // Every pass's wait returns at once, after what the test lets happen in it.
    o.wait = [this](std::uint32_t ms) {
      waits_.push_back(ms);
      if (ms == timings_.searchPassMs && on_pass_) on_pass_(++passes_);
      return false;
    };
    {
      platform::net::TcpListener probe;
      probe.Listen(kPc, 0, 1);
      o.port = probe.LocalPort();  // nobody answers there
    }
    manager_ = std::make_unique<CProjectorManager>(o);
    manager_->SetServerIP(kPc, kMask, 0);
  }
  void Feed(const Answer& a, bool withCapability = true) { testing::Feed(manager_->GetSearchClient(), kPc, a, withCapability); }
  // A search by TCP to no address: no socket is opened, only the loop runs.
  int Search(bool quick) { return manager_->SearchEx(false, false, true, true, quick); }

  ::airhop::testing::TempSysRoot root_;
  ManagerTimings timings_;
  std::unique_ptr<CProjectorManager> manager_;
  std::vector<std::uint32_t> waits_;
  std::function<void(int)> on_pass_;
  int passes_ = 0;
};

TEST_F(SearchLoopTest, AnswersThatNeverSettleEndAfterAHundredPasses) {
  on_pass_ = [this](int pass) { Feed(Projector(pass % 200 + 2)); };
  EXPECT_EQ(Search(false), 1);
  EXPECT_EQ(passes_, 100);
}

TEST_F(SearchLoopTest, SettledAnswersEndTheSearchAfterTheCheckCount) {
  on_pass_ = [this](int pass) {
    if (pass == 1) Feed(Projector(2));
  };
  Search(false);
  // The pass that brought the answer, then nPJCheckCount + 1 passes without change.
  EXPECT_EQ(passes_, 1 + static_cast<int>(manager_->tunables().nPJCheckCount) + 1);
}

TEST_F(SearchLoopTest, QuickFinishOnceEveryRecordAnsweredCompletely) {
  manager_->AddSearchProjector("PJ2", "");
  manager_->AddSearchProjector("PJ3", "");
  on_pass_ = [this](int pass) {
    if (pass == 1) Feed(Projector(2));
    if (pass == 2) Feed(Projector(3, 9), false);  // not complete without its capability
    if (pass == 3) {
      COvelCommand cap = testing::CapabilityAnswer(kPc, Projector(3, 9), 9);
      manager_->GetSearchClient()->OnReceive(&cap, Projector(3).from, 0);
    }
  };
  Search(true);
  EXPECT_EQ(passes_, 3);
  // Without quick finish the same answers run until they settle.
  manager_->SetServerIP(kPc, kMask, 0);
  passes_ = 0;
  Search(false);
  EXPECT_EQ(passes_, 3 + static_cast<int>(manager_->tunables().nPJCheckCount) + 1);
}

TEST_F(SearchLoopTest, StopEndsTheSearch) {
  on_pass_ = [this](int pass) {
    Feed(Projector(pass + 1));
    if (pass == 3) manager_->Stop();
  };
  Search(false);
  EXPECT_EQ(passes_, 3);
  EXPECT_TRUE(manager_->IsCancelled());
}

TEST_F(SearchLoopTest, UnicastSendsCountOnlyWhatWasSent) {
  std::vector<std::uint32_t> none = {0, kNoAddress};
  EXPECT_EQ(manager_->SendSearch(&none, true, false), 0);
  EXPECT_EQ(manager_->GetError(), 2);

  // Seventeen addresses: a pause before the first, the ninth and the seventeenth.
  std::vector<std::uint32_t> many;
  for (int i = 0; i < 17; ++i) many.push_back(Projector(100 + i).from);
  waits_.clear();
  manager_->SetError(0);
  EXPECT_EQ(manager_->SendSearch(&many, true, false), 1);
  EXPECT_EQ(waits_, std::vector<std::uint32_t>(3, timings_.unicastBatchPauseMs));
  EXPECT_EQ(manager_->GetError(), 0);
}

}  // namespace
}  // namespace airhop
