// Runs the projector peer (tests/peer) as a child process for the end-to-end session tests: its
// command line, its JSON event lines and its control channel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace airhop::testing {

class PeerProcess {
 public:
  // `netns`: run inside that network namespace (through `ip netns exec`), empty for this one.
  PeerProcess(std::vector<std::string> args, const std::string& netns = "");
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // True once the peer reported that all its sockets are bound.
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // One control command; the answer line ("ok ..." or "error ...").
  std::string Control(const std::string& command);
  std::vector<std::string> Events() const;
  // The first event line that has `"event": "<name>"` and satisfies `match`.
  std::optional<std::string> WaitForEvent(const std::string& name, const std::function<bool(const std::string&)>& match,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Ends the peer with "quit" and returns its exit status (3 means it saw a protocol violation).
  int Stop();
  // What the peer wrote to standard error (the reason of a violation).
  std::string Errors() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path events_;
  std::filesystem::path control_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The raw text of a top-level field of a JSON event line ("4", "\"PJ1\"", "true"), empty when absent.
std::string JsonField(const std::string& line, const std::string& field);
// The text of a string field, without quotes.
std::string JsonString(const std::string& line, const std::string& field);

}  // namespace airhop::testing
