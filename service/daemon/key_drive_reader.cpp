/*
 * Finds the removable drives that carry the key's marker folder, doing the slow reading on a
 * detached thread and handing results to the caller through shared state guarded by one mutex.
 * Request and ReadNow raise a request counter. Serve wakes on it, reads the map with the mutex
 * released, then stores the drives, records which request it served and adds one to the eventfd.
 * Take drains the eventfd and hands out a fresh result once. The state sits behind a shared_ptr so
 * the thread can keep it alive after the reader is gone.
 */
#include "service/daemon/key_drive_reader.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace airhop::service {

std::vector<platform::Drive> KeyDrivesOf(const platform::DriveMap& map) {
  std::vector<platform::Drive> keys;
  for (const platform::Drive& drive : map.drives()) {
    if (drive.type != platform::DriveType::kRemovable) continue;
    platform::ResolveError error;
    // A drive counts only if the marker folder opens as a directory; a failed open for any reason
    // leaves the drive out.
    if (platform::OpenBelow(drive.root, kKeyMarkerFolder, O_RDONLY | O_DIRECTORY, &error).fd.valid()) {
      keys.push_back(drive);
    }
  }
  return keys;
}

// Shared with the thread, which may outlive the reader while a reading hangs.
struct KeyDriveReader::State {
  std::mutex lock;
  std::condition_variable changed;
  // Serve moves `served` only up to the `requested` it saw when the reading began. With requested
  // 3 at the start and two requests arriving meanwhile, served becomes 3 while requested is 5, so
  // one more reading follows.
  std::uint64_t requested = 0;
  std::uint64_t served = 0;
  Drives result;
  // Set by every reading and cleared by Take or ReadNow, so each result goes out once.
  bool fresh = false;
  bool stopping = false;
  // Set only after Serve leaves its loop; the destructor waits on it.
  bool ended = false;
  int event_fd = -1;

  ~State() {
    if (event_fd >= 0) ::close(event_fd);
  }

  void Serve() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [&] { return stopping || requested > served; });
      if (stopping) break;
      const std::uint64_t target = requested;
      // Unlocked while reading, so Request, Take, ReadNow and the destructor never wait on a hung
      // volume.
      held.unlock();
      const platform::DriveMap map = platform::DriveMap::Current();
      if (!map.KeepLetters()) std::fprintf(stderr, "KVP_AHSA: cannot keep the drive letters\n");
      Drives keys = KeyDrivesOf(map);
      held.lock();
      result = std::move(keys);
      served = target;
      fresh = true;
      // Adds one to the eventfd counter so the loop polling notify_fd wakes; the write's result is
      // ignored.
      const std::uint64_t one = 1;
      (void)!::write(event_fd, &one, sizeof one);
      changed.notify_all();
    }
    ended = true;
    changed.notify_all();
  }
};

KeyDriveReader::KeyDriveReader() : state_(std::make_shared<State>()) {
  // Non-blocking, so Take's read returns at once when no reading is pending.
  state_->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The thread holds its own copy of the shared state.
  std::thread([state = state_] { state->Serve(); }).detach();
}

KeyDriveReader::~KeyDriveReader() {
  std::unique_lock<std::mutex> held(state_->lock);
  state_->stopping = true;
  state_->changed.notify_all();
  // A reading in hand ends within moments; one that hangs keeps its thread, not the service's end.
  if (!state_->changed.wait_for(held, std::chrono::seconds(2), [&] { return state_->ended; })) {
    std::fprintf(stderr, "KVP_AHSA: a reading of the drive map does not end; left behind\n");
  }
}

void KeyDriveReader::Request() {
  std::lock_guard<std::mutex> held(state_->lock);
  ++state_->requested;
  state_->changed.notify_all();
}

std::optional<KeyDriveReader::Drives> KeyDriveReader::Take() {
  std::uint64_t count = 0;
  (void)!::read(state_->event_fd, &count, sizeof count);
  std::lock_guard<std::mutex> held(state_->lock);
  if (!state_->fresh) return std::nullopt;
  state_->fresh = false;
  return state_->result;
}

std::optional<KeyDriveReader::Drives> KeyDriveReader::ReadNow(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> held(state_->lock);
  const std::uint64_t mine = ++state_->requested;
  state_->changed.notify_all();
  // Any reading that starts after `mine` was taken sets served to at least `mine`; a reading
  // already under way when ReadNow is called targets less and does not count.
  if (!state_->changed.wait_for(held, bound, [&] { return state_->served >= mine; })) {
    std::fprintf(stderr, "KVP_AHSA: the drive map was not read within %lld ms\n", static_cast<long long>(bound.count()));
    return std::nullopt;
  }
  // Cleared so Take, woken by the eventfd count this reading left, does not hand out the same
  // result again.
  state_->fresh = false;
  return state_->result;
}

int KeyDriveReader::notify_fd() const { return state_->event_fd; }

}  // namespace airhop::service
