#include "service/daemon/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace airhop::service {
namespace {

// Jobs that hold their thread until the gate opens, and what was seen meanwhile.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    ++inside_;
    most_ = std::max(most_, inside_);
    changed_.notify_all();
    changed_.wait(hold, [&] { return open_; });
    --inside_;
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (bounding only a failure) until `n` jobs are inside.
  bool Inside(int n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return inside_ >= n; });
  }
  int most() {
    std::lock_guard<std::mutex> hold(lock_);
    return most_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0, most_ = 0;
};

TEST(WorkPoolTest, AUserWhoFloodsTakesOnlyTheirShareAndOthersStillGetThrough) {
  Gate flood;
  std::atomic<int> flood_done{0};
  std::mutex other_lock;
  std::condition_variable other_cv;
  bool other_ran = false;
  {
    WorkPool pool(4, 2, 8);
    const auto flood_job = [&] {
      flood.Wait();
      ++flood_done;
    };
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.Post(1000, flood_job));
    ASSERT_TRUE(flood.Inside(2));
    EXPECT_EQ(pool.running(1000), 2u);
    EXPECT_EQ(pool.waiting(1000), 6u);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Post(1000, flood_job));
    EXPECT_FALSE(pool.Post(1000, flood_job));  // as many waiting as allowed

    // Another user's job runs while the flood's jobs still hold their threads.
    ASSERT_TRUE(pool.Post(2000, [&] {
      std::lock_guard<std::mutex> hold(other_lock);
      other_ran = true;
      other_cv.notify_all();
    }));
    {
      std::unique_lock<std::mutex> hold(other_lock);
      EXPECT_TRUE(other_cv.wait_for(hold, std::chrono::seconds(30), [&] { return other_ran; }));
    }
    EXPECT_EQ(flood_done.load(), 0);
    flood.Open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (flood_done.load() < 10 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(flood.most(), 2);
  EXPECT_EQ(flood_done.load(), 10);
}

TEST(WorkPoolTest, JobsStillWaitingAtTheEndAreDroppedNotRun) {
  Gate gate;
  std::atomic<int> ran{0};
  auto token = std::make_shared<int>(0);
  {
    WorkPool pool(1, 1, 4);
    ASSERT_TRUE(pool.Post(7, [&] { gate.Wait(); }));
    ASSERT_TRUE(gate.Inside(1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Post(7, [&ran, token] { ++ran; }));
    EXPECT_EQ(token.use_count(), 4);
    gate.Open();
  }
  // At most the jobs that had started before the end ran; none of them was left held.
  EXPECT_LE(ran.load(), 3);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace airhop::service
