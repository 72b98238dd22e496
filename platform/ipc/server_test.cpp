/*
 * Runs the server against real sockets. A Fixture serves on its own thread with TestSession, which
 * echoes, counts or parks requests for the test to answer. Clients reach it through Client,
 * through raw SEQPACKET sockets, or from child processes that switch to other user and group ids
 * before connecting. Refusals reach the test through the refusal log and session ends through the
 * closed counter; the tests poll both with WaitFor because the server acts on its own thread. The
 * cases cover admission, the connection caps and reserve, framing errors, slow readers, deferred
 * replies, socket file replacement and watched descriptors.
 */
#include "platform/ipc/server.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/sysroot.h"
#include "platform/ipc/client.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform::ipc {
namespace {

// Milliseconds a call or raw read waits for a reply before failing.
constexpr int kCallMs = 10000;
constexpr std::uint32_t kEcho = 1;
constexpr std::uint32_t kCount = 2;
// Requests that TestSession parks for a later answer, when it has a Parked.
constexpr std::uint32_t kLater = 3;

// Where sessions leave the requests they answer later (method 3), for the test to answer.
struct Parked {
  std::mutex lock;
  std::vector<std::shared_ptr<PendingReply>> replies;
  // Locks because the server thread appends while the test reads.
  std::size_t size() {
    std::lock_guard<std::mutex> hold(lock);
    return replies.size();
  }
  // Takes the oldest parked reply. The list must not be empty, so tests wait on size() first.
  std::shared_ptr<PendingReply> Take() {
    std::lock_guard<std::mutex> hold(lock);
    auto first = replies.front();
    replies.erase(replies.begin());
    return first;
  }
};

// Echoes its bytes (method 1) or tells how many requests this connection made (method 2).
class TestSession : public Session {
 public:
  // closed is bumped in the destructor so tests can see when the server ended a session.
  explicit TestSession(std::atomic<int>* closed, Parked* parked = nullptr) : closed_(closed), parked_(parked) {}
  ~TestSession() override { closed_->fetch_add(1); }
  // Without a Parked, method 3 falls through to OnRequest and is answered kUnknownMethod.
  bool Defer(const Message& request, std::shared_ptr<PendingReply> later) override {
    if (request.method != kLater || parked_ == nullptr) return false;
    std::lock_guard<std::mutex> hold(parked_->lock);
    parked_->replies.push_back(std::move(later));
    return true;
  }
  void OnRequest(const Message& request, MessageWriter* reply) override {
    // Deferred requests never reach here, so they are not counted.
    ++requests_;
    FieldReader r(request);
    if (request.method == kEcho) {
      std::vector<std::uint8_t> data;
      // Echo accepts one byte field of at most 1024 bytes and nothing after it; anything else gets
      // kBadRequest.
      if (!r.Bytes(1024, &data) || !r.End()) return reply->set_status(Status::kBadRequest);
      reply->Bytes(data);
    } else if (request.method == kCount) {
      // This request is counted too, so the first kCount on a connection answers 1.
      reply->U32(requests_);
    } else {
      reply->set_status(Status::kUnknownMethod);
    }
  }

 private:
  std::atomic<int>* closed_;
  Parked* parked_;
  std::uint32_t requests_ = 0;
};

// A server on its own thread for the length of a test.
class Fixture {
 public:
  // Mode 0666 by default so child processes of other users can connect; admission is still decided
  // by the policy.
  explicit Fixture(AdmissionPolicy policy, Server::Options options = {}, unsigned mode = 0666,
                   Server::Privileged privileged = nullptr)
      : server_(options) {
    // Other users must reach the socket below the test's root.
    ::chmod(root_.path().c_str(), 0755);
    // Runs on the server thread, so entries are added under lock_ and read back through
    // refusals().
    server_.set_refusal_log([this](const PeerCredentials& peer, std::string_view why) {
      std::lock_guard<std::mutex> hold(lock_);
      refusals_.push_back(std::to_string(peer.uid) + " " + std::string(why));
    });
    server_.set_privileged(std::move(privileged));
    path_ = SocketPath("test");
    // Each connection gets its own TestSession, and all of them share closed_ and parked_.
    error_ = server_.Listen(path_, mode, std::nullopt, std::move(policy),
                            [this](const PeerCredentials&) { return std::make_unique<TestSession>(&closed_, &parked_); });
    // No thread starts when Listen failed; tests check error() first.
    if (!error_) thread_ = std::thread([this] { server_.Run(); });
  }
  ~Fixture() {
    // Stop wakes the loop so Run returns and the join finishes.
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  std::error_code error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  int closed() const { return closed_.load(); }
  // Returns a copy taken under the lock.
  std::vector<std::string> refusals() {
    std::lock_guard<std::mutex> hold(lock_);
    return refusals_;
  }
  Server& server() { return server_; }
  Parked& parked() { return parked_; }

 private:
  testing::TempSysRoot root_;
  Server server_;
  std::filesystem::path path_;
  std::error_code error_;
  std::atomic<int> closed_{0};
  std::mutex lock_;
  std::vector<std::string> refusals_;
  Parked parked_;  // before the thread: the server's sessions use it until the loop ends
  std::thread thread_;
};

// Waits until `done` holds; the deadline only bounds a failure.
template <typename Condition>
bool WaitFor(Condition done) {
  // Checks every 5 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Sends kEcho with data and reads back the echoed bytes. Returns the call's error, protocol_error
// for a status other than kOk, or bad_message when the reply is not exactly one byte field.
std::error_code Echo(Client& client, std::vector<std::uint8_t> data, std::vector<std::uint8_t>* back) {
  MessageWriter request = client.NewRequest(kEcho);
  request.Bytes(data);
  Message reply;
  if (std::error_code ec = client.Call(request, &reply, kCallMs)) return ec;
  if (reply.status != Status::kOk) return std::make_error_code(std::errc::protocol_error);
  FieldReader r(reply);
  return r.Bytes(1024, back) && r.End() ? std::error_code{} : std::make_error_code(std::errc::bad_message);
}

// Connects without Client so tests can send raw frames; the socket blocks, and failure returns -1.
int RawConnect(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and one byte is held back, so sun_path stays NUL-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(IpcServerTest, EachConnectionHasItsOwnSessionWhichEndsWithIt) {
  Fixture f(AdmissionPolicy::RootOnly());
  ASSERT_FALSE(f.error()) << f.error().message();
  struct stat st {};
  ASSERT_EQ(::lstat(f.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Listen applied the requested mode to the socket file.
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // Both run as the test process's own user, which RootOnly admits here.
  Client a, b;
  ASSERT_FALSE(a.Connect(f.path(), ServerIdentity::kRoot));
  ASSERT_FALSE(b.Connect(f.path(), ServerIdentity::kRoot));
  std::vector<std::uint8_t> back;
  ASSERT_FALSE(Echo(a, {9, 8, 7}, &back));
  EXPECT_EQ(back, (std::vector<std::uint8_t>{9, 8, 7}));
  // An empty echo comes back empty.
  ASSERT_FALSE(Echo(a, {}, &back));
  EXPECT_TRUE(back.empty());

  Message reply;
  ASSERT_FALSE(b.Call(b.NewRequest(kCount), &reply, kCallMs));
  std::uint32_t count = 0;
  FieldReader rb(reply);
  ASSERT_TRUE(rb.U32(&count));
  EXPECT_EQ(count, 1u);  // b's own count, not a's

  // Method 99 is unknown to TestSession.
  ASSERT_FALSE(a.Call(a.NewRequest(99), &reply, kCallMs));
  EXPECT_EQ(reply.status, Status::kUnknownMethod);

  a.Disconnect();
  // Only a's session ends; b is still served afterwards.
  EXPECT_TRUE(WaitFor([&] { return f.closed() == 1; }));
  ASSERT_FALSE(Echo(b, {1}, &back));
}

TEST(IpcServerTest, AdmissionFollowsPeerCredentials) {
  struct Case {
    const char* what;
    std::optional<gid_t> group;  // the policy's group; none: the fallback uids count
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool admitted;
  };
  // Each case gets its own Fixture, so the refusal log starts empty. The cases expect that once a
  // group is given, being listed no longer admits uid 4101.
  const Case cases[] = {
      {"root without the group", std::nullopt, 0, 0, {}, true},
      {"a listed uid without the group", std::nullopt, 4101, 4101, {}, true},
      {"a stranger without the group", std::nullopt, 4102, 4102, {}, false},
      {"root with the group", 4200, 0, 0, {}, true},
      {"a listed uid once the group exists", 4200, 4101, 4101, {}, false},
      {"a member by supplementary group", 4200, 4102, 4102, {4300, 4200}, true},
      {"a member by primary group", 4200, 4103, 4200, {}, true},
      {"a stranger with the group", 4200, 4104, 4104, {4300}, false},
  };
  for (const Case& c : cases) {
    Fixture f(AdmissionPolicy::RootAndGroup(c.group, {4101}));
    ASSERT_FALSE(f.error());
    testing::ChildProcess child([&]() -> int {
      // Groups and gid are set before the uid because giving up root first would forbid the other
      // two. Exit codes: 10 and 11 for setup failures, 0 served, 1 reset by the server, 12 any
      // other error.
      if (::setgroups(c.groups.size(), c.groups.data()) != 0 || ::setgid(c.gid) != 0 || ::setuid(c.uid) != 0) return 10;
      Client client;
      // The connection succeeds for every case; a refused peer learns of the refusal only on its
      // first call.
      if (client.Connect(f.path(), ServerIdentity::kRoot)) return 11;
      std::vector<std::uint8_t> back;
      const std::error_code ec = Echo(client, {1, 2}, &back);
      if (!ec) return 0;
      return ec == std::errc::connection_reset ? 1 : 12;
    });
    EXPECT_EQ(child.Wait(), c.admitted ? 0 : 1) << c.what;
    if (!c.admitted) {
      EXPECT_TRUE(WaitFor([&] { return !f.refusals().empty(); })) << c.what;
      // The log entry is the uid followed by the refusal reason.
      EXPECT_EQ(f.refusals().front(), std::to_string(c.uid) + " not admitted") << c.what;
    }
  }
}

TEST(IpcServerTest, AClientRefusesAServerThatIsNotWhoItExpects) {
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  // The path lies inside this test's temporary root.
  const auto path = SocketPath("impostor");
  ASSERT_TRUE(SysRoot::EnsureDir(path.parent_path(), 01777));
  // Only a member of the shared folder's group can put a socket there: the impostor is one.
  struct stat folder {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
  // The pipe tells the parent when the impostor is listening.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  testing::ChildProcess impostor([&]() -> int {
    // The impostor takes the folder's group and the unprivileged uid 4400.
    if (::setgroups(1, &folder.st_gid) != 0 || ::setgid(4400) != 0 || ::setuid(4400) != 0) return 10;
    Server server;
    // This server admits root (uid 0 is listed), so only the client's own check can turn the
    // connection away.
    if (server.Listen(path, 0666, std::nullopt, AdmissionPolicy::RootAndGroup(std::nullopt, {0}),
                      [](const PeerCredentials&) {
                        static std::atomic<int> closed{0};
                        return std::make_unique<TestSession>(&closed);
                      })) {
      return 11;
    }
    (void)!::write(ready[1], "r", 1);
    server.Run();
    return 0;
  });
  ::close(ready[1]);  // a child that ends without serving closes the pipe: the read returns
  char c = 0;
  // One byte means the impostor is listening; 0 means it exited, and the message shows its status.
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the impostor ended with " << impostor.Wait();
  Client client;
  // The socket belongs to uid 4400, which is neither root nor the test's user, so both identities
  // are refused.
  EXPECT_EQ(client.Connect(path, ServerIdentity::kRoot), std::errc::permission_denied);
  EXPECT_EQ(client.Connect(path, ServerIdentity::kSameUser), std::errc::permission_denied);
  EXPECT_FALSE(client.connected());
  // Run never returns in the child, so the child is killed.
  impostor.Kill();
  ::close(ready[0]);
}

TEST(IpcServerTest, FramingErrorsAreAnsweredAndOversizedPacketsEndTheConnection) {
  Fixture f(AdmissionPolicy::RootOnly());
  ASSERT_FALSE(f.error());
  const int fd = RawConnect(f.path());
  ASSERT_GE(fd, 0);
  // Room for one byte more than the largest message, as the server keeps.
  std::vector<std::uint8_t> buffer(kMaxMessageBytes + 1);
  auto answer = [&]() -> Status {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    Message m;
    if (got <= 0 || Parse({buffer.data(), static_cast<std::size_t>(got)}, &m) != ParseResult::kOk) {
      // A marker returned when nothing parseable came back, so the status checks below fail.
      return static_cast<Status>(0xFFFF);
    }
    return m.status;
  };

  // Not a frame: it is answered kBadRequest, and the connection stays open for the checks that
  // follow.
  const char garbage[] = "not a frame at all, but long enough";
  ASSERT_GT(::send(fd, garbage, sizeof garbage, 0), 0);
  EXPECT_EQ(answer(), Status::kBadRequest);

  MessageWriter other(Kind::kRequest, kEcho, 5);
  other.Bytes(std::vector<std::uint8_t>{1});
  std::vector<std::uint8_t> v2 = other.bytes();
  // One byte of an otherwise valid request is changed; the server must answer kUnsupportedVersion.
  v2[4] = 2;
  ASSERT_GT(::send(fd, v2.data(), v2.size(), 0), 0);
  EXPECT_EQ(answer(), Status::kUnsupportedVersion);

  // A well-formed reply sent to the server is not a request, so it gets kBadRequest.
  MessageWriter not_a_request(Kind::kReply, kEcho, 6);
  ASSERT_GT(::send(fd, not_a_request.bytes().data(), not_a_request.bytes().size(), 0), 0);
  EXPECT_EQ(answer(), Status::kBadRequest);

  // Longer than kMaxMessageBytes: the server closes without answering, so recv sees end of stream.
  std::vector<std::uint8_t> huge(kMaxMessageBytes + 100, 0);
  ASSERT_GT(::send(fd, huge.data(), huge.size(), 0), 0);
  EXPECT_EQ(::recv(fd, buffer.data(), buffer.size(), 0), 0);  // closed
  ::close(fd);
}

TEST(IpcServerTest, AClientThatNeverReadsIsDroppedAndOthersAreStillServed) {
  Fixture f(AdmissionPolicy::RootOnly());
  ASSERT_FALSE(f.error());
  const int greedy = RawConnect(f.path());
  ASSERT_GE(greedy, 0);
  // Each request asks for a 512-byte echo, so unread replies soon fill the client's receive queue.
  MessageWriter request(Kind::kRequest, kEcho, 1);
  request.Bytes(std::vector<std::uint8_t>(512, 1));
  int sent = 0;
  // The client never reads. Once a reply cannot be sent the server drops the connection, and the
  // next send here fails; MSG_NOSIGNAL keeps that failure from raising SIGPIPE.
  for (; sent < 20000; ++sent) {
    if (::send(greedy, request.bytes().data(), request.bytes().size(), MSG_NOSIGNAL) < 0) break;
  }
  EXPECT_LT(sent, 20000);  // the server hung up on it
  // The greedy connection's session is the only one ended.
  EXPECT_TRUE(WaitFor([&] { return f.closed() == 1; }));

  Client polite;
  ASSERT_FALSE(polite.Connect(f.path(), ServerIdentity::kRoot));
  std::vector<std::uint8_t> back;
  EXPECT_FALSE(Echo(polite, {5}, &back));
  ::close(greedy);
}

// The sequence and status of the next reply on a raw connection, -1 when none comes.
std::int64_t NextReply(int fd, Status* status) {
  // Blocks up to kCallMs for a reply before giving up.
  std::vector<std::uint8_t> buffer(kMaxMessageBytes);
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kCallMs) != 1) return -1;
  const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
  Message reply;
  if (got <= 0 || Parse({buffer.data(), static_cast<std::size_t>(got)}, &reply) != ParseResult::kOk) return -1;
  *status = reply.status;
  return reply.sequence;
}

bool SendRequest(int fd, std::uint32_t method, std::uint32_t sequence) {
  // A request with no fields.
  MessageWriter request(Kind::kRequest, method, sequence);
  return ::send(fd, request.bytes().data(), request.bytes().size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.bytes().size());
}

TEST(IpcServerTest, ARequestAnsweredLaterHoldsUpOnlyItsOwnConnection) {
  Fixture f(AdmissionPolicy::RootOnly());
  ASSERT_FALSE(f.error());
  const int slow = RawConnect(f.path());
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(SendRequest(slow, kLater, 1));
  ASSERT_TRUE(SendRequest(slow, kCount, 2));  // read only once the first is answered
  // The first request is parked; the second stays unread in the socket.
  ASSERT_TRUE(WaitFor([&] { return f.parked().size() == 1; }));

  // Others are served meanwhile.
  Client other;
  ASSERT_FALSE(other.Connect(f.path(), ServerIdentity::kRoot));
  std::vector<std::uint8_t> back;
  // Served while slow's request is still out.
  EXPECT_FALSE(Echo(other, {4}, &back));

  // Answered from another thread: the replies come in the order of the requests.
  std::thread([&] {
    // The reply is sent from a thread other than the loop's. It reaches slow through the
    // completions eventfd, and only then does the loop read request 2.
    auto later = f.parked().Take();
    MessageWriter reply = later->NewReply();
    reply.U32(42);
    later->Send(reply);
  }).join();
  Status status = Status::kBadRequest;
  EXPECT_EQ(NextReply(slow, &status), 1);
  EXPECT_EQ(status, Status::kOk);
  EXPECT_EQ(NextReply(slow, &status), 2);
  EXPECT_EQ(status, Status::kOk);

  // A reply given up without being sent still answers, as unavailable.
  ASSERT_TRUE(SendRequest(slow, kLater, 3));
  ASSERT_TRUE(WaitFor([&] { return f.parked().size() == 1; }));
  // Dropping the last reference without a Send makes the destructor post kUnavailable.
  f.parked().Take().reset();
  EXPECT_EQ(NextReply(slow, &status), 3);
  EXPECT_EQ(status, Status::kUnavailable);

  // The connection ends while its request is out: the late reply goes nowhere, not to a newcomer
  // that may have its descriptor now.
  ASSERT_TRUE(SendRequest(slow, kLater, 4));
  ASSERT_TRUE(WaitFor([&] { return f.parked().size() == 1; }));
  ::close(slow);
  // The close is seen as a hang-up while the request is out, so the connection is dropped and its
  // session ends.
  EXPECT_TRUE(WaitFor([&] { return f.closed() == 1; }));
  // The newcomer may get the same descriptor number, but it has a different serial.
  const int newcomer = RawConnect(f.path());
  ASSERT_GE(newcomer, 0);
  ASSERT_TRUE(SendRequest(newcomer, kCount, 9));
  EXPECT_EQ(NextReply(newcomer, &status), 9);
  // Sent only after the newcomer has been served, so the completion is checked against a live
  // connection on that fd.
  auto late = f.parked().Take();
  MessageWriter reply = late->NewReply();
  late->Send(reply);
  ASSERT_TRUE(SendRequest(newcomer, kCount, 10));
  EXPECT_EQ(NextReply(newcomer, &status), 10);  // not the late reply of sequence 4
  ::close(newcomer);
}

TEST(IpcServerTest, ConnectionsPerUserAreCapped) {
  // Two connections per uid; every client here runs as the same user.
  Server::Options options;
  options.max_connections_per_uid = 2;
  Fixture f(AdmissionPolicy::RootOnly(), options);
  ASSERT_FALSE(f.error());
  Client a, b, c;
  std::vector<std::uint8_t> back;
  ASSERT_FALSE(a.Connect(f.path(), ServerIdentity::kRoot));
  ASSERT_FALSE(Echo(a, {1}, &back));
  ASSERT_FALSE(b.Connect(f.path(), ServerIdentity::kRoot));
  ASSERT_FALSE(Echo(b, {1}, &back));
  ASSERT_FALSE(c.Connect(f.path(), ServerIdentity::kRoot));
  // c's socket connects, but the server closes it, so its first call sees connection_reset.
  EXPECT_EQ(Echo(c, {1}, &back), std::errc::connection_reset);
  EXPECT_EQ(f.refusals(), std::vector<std::string>{"0 too many connections of this user"});

  a.Disconnect();
  ASSERT_TRUE(WaitFor([&] { return f.closed() == 1; }));
  // After a's session ended, reconnecting fits under the cap.
  ASSERT_FALSE(c.Connect(f.path(), ServerIdentity::kRoot));
  EXPECT_FALSE(Echo(c, {1}, &back));
}

TEST(IpcServerTest, TheReservedConnectionsAreLeftToPrivilegedPeers) {
  Server::Options options;
  // Worked through: ordinary peers are refused once 2 connections are open (2 + 2 >= 4); the
  // privileged uid 4102 is refused only once all 4 are open.
  options.max_connections = 4;
  options.reserved_connections = 2;
  // Root is an ordinary peer here; the reserve is user 4102's.
  Fixture f(AdmissionPolicy::RootAndGroup(std::nullopt, {4101, 4102}), options, 0666,
            [](const PeerCredentials& peer) { return peer.uid == 4102; });
  ASSERT_FALSE(f.error());
  // How many of `clients`, all connected and held open, are served.
  const auto served_on = [&](std::vector<Client>* clients) {
    int count = 0;
    for (Client& client : *clients) {
      std::vector<std::uint8_t> echoed;
      if (!client.Connect(f.path(), ServerIdentity::kRoot) && !Echo(client, {2}, &echoed)) ++count;
    }
    return count;
  };
  std::vector<Client> roots(3);
  // The third root connection finds 2 open and is refused.
  EXPECT_EQ(served_on(&roots), 2);
  // The same for `tries` connections of `uid`.
  const auto served = [&](uid_t uid, int tries) {
    testing::ChildProcess child([&]() -> int {
      // Drops all supplementary groups and takes a uid and gid of the same number.
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return 100;
      std::vector<Client> clients(static_cast<std::size_t>(tries));
      return served_on(&clients);
    });
    return child.Wait();
  };
  // With 2 open, 4101 is refused.
  EXPECT_EQ(served(4101, 1), 0) << "another ordinary user finds the rest reserved";
  // 4102's first two connections fill slots 3 and 4; the third finds 4 open and is refused by the
  // overall cap.
  EXPECT_EQ(served(4102, 3), 2) << "the privileged user gets the reserve, and no more than the whole cap";
  // One entry per failed attempt, in the order the attempts were made.
  EXPECT_EQ(f.refusals(), (std::vector<std::string>{"0 too many connections", "4101 too many connections",
                                                     "4102 too many connections"}));
}

TEST(IpcServerTest, ALeftOverSocketIsReplacedButALiveServerKeepsItsName) {
  testing::TempSysRoot root;
  const auto path = SocketPath("daemon");
  ASSERT_TRUE(SysRoot::EnsureDir(path.parent_path(), 01777));
  {
    // A socket of a daemon that died: bound, never served.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // Bound but never listened on, so a connect is refused and Listen treats the file as left
    // behind.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  std::atomic<int> closed{0};
  auto factory = [&](const PeerCredentials&) { return std::make_unique<TestSession>(&closed); };
  Server first, second;
  // Replaces the dead socket and applies group 4242 and mode 0600.
  ASSERT_FALSE(first.Listen(path, 0600, 4242, AdmissionPolicy::RootOnly(), factory));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_gid, 4242u);
  // first is listening on the path as the same user, so second is refused rather than replacing
  // it.
  EXPECT_EQ(second.Listen(path, 0600, std::nullopt, AdmissionPolicy::RootOnly(), factory), std::errc::address_in_use);
  first.Close();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);  // its socket went with it
}

TEST(IpcServerTest, AWatchedDescriptorCanStopTheLoop) {
  testing::TempSysRoot root;
  Server server;
  std::atomic<int> closed{0};
  // The listen is needed because Run returns at once without a listener.
  ASSERT_FALSE(server.Listen(SocketPath("w"), 0600, std::nullopt, AdmissionPolicy::RootOnly(),
                             [&](const PeerCredentials&) { return std::make_unique<TestSession>(&closed); }));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Event called;
  // The callback stops the loop from the loop thread itself.
  server.Watch(pipe_fds[0], [&] {
    called.Set();
    server.Stop();
  });
  std::thread loop([&] { server.Run(); });
  // Makes the pipe readable, which runs the callback on the next poll.
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  EXPECT_TRUE(called.Wait(20000));
  loop.join();  // returns because the callback stopped it
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace airhop::platform::ipc
