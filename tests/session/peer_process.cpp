/*
 * Runs a test peer as a child Python process, optionally inside a network namespace, with its own
 * temporary directory holding an events file, a control socket and captured output. The
 * constructor forks and execs the peer. WaitReady and WaitForEvent poll the events file for a JSON
 * line naming an event, and Control sends one command line over the Unix socket and reads one
 * answer line. Stop asks the peer to quit, waits up to 30 s, then kills it and records its status;
 * the destructor checks that status and kills only a child that Stop never reaped. JsonField and
 * JsonString pull one field out of an event line without a full JSON parser.
 */
#include "tests/session/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

PeerProcess::PeerProcess(std::vector<std::string> args, const std::string& netns) {
  std::string pattern = (std::filesystem::temp_directory_path() / "airhop-peer-XXXXXX").string();
  // If the directory cannot be made, no child is started and dir_ stays empty, so the destructor
  // removes nothing.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  events_ = dir_ / "events.jsonl";
  control_ = dir_ / "control.sock";
  std::vector<std::string> argv;
  if (!netns.empty()) argv = {"/usr/sbin/ip", "netns", "exec", netns};
  argv.push_back("/usr/bin/python3");
  argv.push_back((SourceDir() / "tests/peer/peer.py").string());
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--events");
  argv.push_back(events_.string());
  argv.push_back("--control");
  argv.push_back("unix:" + control_.string());
  const std::string err = (dir_ / "stderr.txt").string();
  pid_ = ::fork();
  // In the child, stdout and stderr both go to stderr.txt, which Errors reads back; if execv
  // fails, _exit(127) ends the child without running the parent's destructors.
  if (pid_ == 0) {
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 2);
      ::dup2(fd, 1);
    }
    // execv needs a null-terminated array of mutable pointers; these point into argv's strings,
    // which live until exec replaces the process.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
}

PeerProcess::~PeerProcess() {
  // A status_ of -1 means Stop never reaped the child, so it is killed and reaped here and no
  // process outlives the object.
  if (pid_ > 0 && status_ == -1) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> PeerProcess::Events() const {
  std::vector<std::string> lines;
  std::ifstream in(events_);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> PeerProcess::WaitForEvent(const std::string& name,
                                                     const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The tag follows the peer's spacing: "ready" becomes "event": "ready", with one space after the
  // colon. The whole file is reread every 20 ms until the deadline passes.
  const std::string tag = "\"event\": \"" + name + "\"";
  for (;;) {
    for (const std::string& line : Events()) {
      if (line.find(tag) != std::string::npos && (!match || match(line))) return line;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool PeerProcess::WaitReady(std::chrono::milliseconds timeout) {
  return pid_ > 0 && WaitForEvent("ready", nullptr, timeout).has_value();
}

std::string PeerProcess::Control(const std::string& command) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "error socket";
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, control_.c_str(), sizeof(sa.sun_path) - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
    std::string line = command + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      char c;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    }
  } else {
    answer = "error connect";
  }
  ::close(fd);
  return answer;
}

int PeerProcess::Stop() {
  if (pid_ <= 0) return -1;
  if (status_ != -1) return status_;
  // The answer is ignored; whether the peer ended is judged only by waitpid.
  Control("quit");
  // Bounds a peer that does not end; Python may take a while to wind down on a busy machine.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A death by signal maps to 128 plus the signal number, so SIGKILL gives 137, the same value
      // set after the forced kill below.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  status_ = 137;
  return status_;
}

std::string PeerProcess::Errors() const {
  std::ifstream in(dir_ / "stderr.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string JsonField(const std::string& line, const std::string& field) {
  const std::string key = "\"" + field + "\": ";
  std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  std::size_t end = at;
  // A quoted value keeps its quotes, e.g. "name": "PJ1" gives "PJ1" with quotes. Any other value
  // ends at a comma or closing bracket at depth zero, so "ids": [1, 2], gives [1, 2].
  if (line[at] == '"') {
    end = line.find('"', at + 1);
    return end == std::string::npos ? "" : line.substr(at, end - at + 1);
  }
  int depth = 0;
  for (; end < line.size(); ++end) {
    char c = line[end];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return line.substr(at, end - at);
}

std::string JsonString(const std::string& line, const std::string& field) {
  std::string raw = JsonField(line, field);
  // Strips the quotes that JsonField kept; non-string values are returned as they are.
  return raw.size() >= 2 && raw.front() == '"' ? raw.substr(1, raw.size() - 2) : raw;
}

}  // namespace airhop::testing
