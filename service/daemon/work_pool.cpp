/*
 * Runs posted jobs on a fixed set of threads, taking users in turn by uid. Post appends to a
 * user's queue under the one lock and wakes a thread; each Serve thread asks NextUser for the
 * first user after last_ with a job waiting and a free slot, counts the slot, and runs the job
 * with the lock released. A user's entry is erased once nothing of theirs runs or waits. The
 * destructor sets stopping_, takes the queues out and joins the threads.
 */
#include "service/daemon/work_pool.h"

#include <utility>

namespace airhop::service {

WorkPool::WorkPool(std::size_t threads, std::size_t per_user, std::size_t queued_per_user)
    : per_user_(per_user), queued_per_user_(queued_per_user) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
}

WorkPool::~WorkPool() {
  std::map<uid_t, User> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // The waiting queues are taken out under the lock, so no thread can start one of them once
    // stopping_ is set.
    for (auto& [uid, user] : users_) dropped[uid].waiting = std::move(user.waiting);
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
  // `dropped` goes here, outside the lock: a job's destructor may answer its caller.
}

bool WorkPool::Post(uid_t uid, Job job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    User& user = users_[uid];
    // Only waiting jobs count toward the limit: with queued_per_user 8 and 8 waiting, a ninth Post
    // returns false, however many run.
    if (stopping_ || user.waiting.size() >= queued_per_user_) return false;
    user.waiting.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

std::size_t WorkPool::running(uid_t uid) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = users_.find(uid);
  return it == users_.end() ? 0 : it->second.running;
}

std::size_t WorkPool::waiting(uid_t uid) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = users_.find(uid);
  return it == users_.end() ? 0 : it->second.waiting.size();
}

std::map<uid_t, WorkPool::User>::iterator WorkPool::NextUser() {
  const auto ready = [&](const User& u) { return !u.waiting.empty() && u.running < per_user_; };
  // Searches from the uid after last_ to the end, then wraps to the start up to last_ itself; with
  // 1000 and 2000 both ready and last_ 1000, 2000 is picked, so a user runs twice in a row only
  // when no other is ready.
  for (auto it = users_.upper_bound(last_); it != users_.end(); ++it) {
    if (ready(it->second)) return it;
  }
  for (auto it = users_.begin(); it != users_.end() && it->first <= last_; ++it) {
    if (ready(it->second)) return it;
  }
  return users_.end();
}

void WorkPool::Serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    auto it = users_.end();
    // The predicate sets `it` as it checks; stopping_ is tested first, so no waiting job starts
    // once the pool is stopping.
    wake_.wait(hold, [&] { return stopping_ || (it = NextUser()) != users_.end(); });
    if (stopping_) return;
    const uid_t uid = it->first;
    last_ = uid;
    Job job = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    ++it->second.running;
    hold.unlock();
    job();
    job = nullptr;  // its captures go before the user's slot is given back
    hold.lock();
    User& user = users_[uid];
    --user.running;
    // Dropping an idle user keeps users_ to those with work.
    if (user.running == 0 && user.waiting.empty()) users_.erase(uid);
    // A slot of this user is free again: a job of theirs that waited for it may run now.
    wake_.notify_all();
  }
}

}  // namespace airhop::service
