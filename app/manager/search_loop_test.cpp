// The search loop with an injected clock: each pass's wait is where the test lets answers arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "app/manager/projector_manager.h"
#include "app/manager/testing/answers.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::net::ParseIp;
using namespace std::chrono_literals;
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

// A projector in use by another PC answers "used by another PC"; the other PC, when it forbids
// interruption, says so in its own answer to the broadcast, which here comes two passes later.
TEST_F(SearchLoopTest, AnotherPcsNotToInterruptNoticeCountsWhenItComesAfterTheProjector) {
  const int settled = 1 + static_cast<int>(manager_->tunables().nPJCheckCount) + 1;
  struct Case {
    const char* name;
    std::uint8_t status;  // the projector's own answer
    bool noticed;         // the other PC announces the projector in pass 3
    bool broadcast;       // else a search by address over TCP, which no other PC answers
    int passes;
    std::uint32_t shown;
  } cases[] = {
      {"the notice ends the search as it comes", 2, true, true, 3, kStatusNotToInterrupt},
      {"no notice: the search runs until the answers settle", 2, false, true, settled, kStatusUsedByOtherPc},
      {"a free projector still finishes at once", 1, true, true, 1, kStatusSeenOnNetwork},
      {"without a broadcast nobody else answers", 2, false, false, 1, kStatusUsedByOtherPc},
  };
  const std::uint32_t pc2 = testing::Host(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_->ClearProjectorList();
    manager_->SetServerIP(kPc, kMask, 0);
    Answer pj = Projector(2);
    pj.status = c.status;
    manager_->AddSearchProjector("PJ2", platform::net::FormatIp(pj.from).c_str());
    on_pass_ = [&](int pass) {
      // A pass that waits for the receive socket holds the search open: the socket is made ready first.
      const auto bound = std::chrono::steady_clock::now() + 20s;
      while (c.broadcast && !manager_->GetSearchClient()->IsReceiveReady() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(1ms);
      }
      if (pass == 1) Feed(pj);
      if (pass == 3 && c.noticed) {
        COvelCommand notice(pc2, kOvelPort);
        std::uint32_t shown[1] = {pj.from};
        notice.SetBreakIntoInfo(pc2, 1, shown);
        manager_->GetSearchClient()->OnReceive(&notice, pc2, 0);
      }
    };
    passes_ = 0;
    ASSERT_EQ(manager_->SearchEx(c.broadcast, false, !c.broadcast, true, true), 1);
    EXPECT_EQ(passes_, c.passes);
    manager_->MakeProjectorList(true, false, false, false, false, false, 2);
    ASSERT_EQ(manager_->GetProjectorCount(), 1);
    EXPECT_EQ(manager_->GetProjector(0)->status, c.shown);
  }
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
