// WorkPool: the service's slow operations (ARP probes, service starts and stops), carried out away
// from the server's loop so that one caller's waits hold up no one else's requests.
//
// A fixed set of threads takes the work of the users in turn. Each user has at most `per_user` jobs
// running at once and at most `queued_per_user` waiting, so one user who floods the service takes no
// more than that share of the threads, and another user's job starts as soon as a thread is free.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace airhop::service {

class WorkPool {
 public:
  using Job = std::function<void()>;

  WorkPool(std::size_t threads, std::size_t per_user, std::size_t queued_per_user);
  // Drops the jobs still waiting (their destructors run) and waits for those running.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `job` for `uid`; false (and `job` is not kept) when that user has as many waiting as
  // allowed.
  bool Post(uid_t uid, Job job);

  // Jobs of `uid` running now, and waiting.
  std::size_t running(uid_t uid) const;
  std::size_t waiting(uid_t uid) const;

 private:
  struct User {
    std::deque<Job> waiting;
    std::size_t running = 0;
  };

  void Serve();
  // The next user, after the one served last, with a job waiting and room to run it.
  std::map<uid_t, User>::iterator NextUser();

  const std::size_t per_user_, queued_per_user_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::map<uid_t, User> users_;
  uid_t last_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace airhop::service
