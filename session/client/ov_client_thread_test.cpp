/*
 * Runs COVClientThread sessions over real sockets against a FakeProjector and checks what each
 * leaves behind: status bits, getters, what the projector reads and the WM_OV_NOTIFY posts the
 * RecordingWindow kept. The SessionTest fixture gives each test one window, one projector and one
 * recording key injector. Connect brings a to-PJ session to TCP-up; Active builds on it, sending
 * e_cmd_connected and setting OVST_ACTIVE, in that order. FastTimings shortens the keep-alive and
 * watch times to milliseconds, and most waits poll with WaitUntil rather than sleeping a fixed
 * time.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/ipv4.h"
#include "platform/net/udp_endpoint.h"
#include "session/client/ov_client_thread.h"
#include "session/testing/fake_projector.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIp;
using testing::FakeProjector;
using testing::RecordingWindow;
using testing::Host;
using testing::WaitUntil;

// The projector's unique info, sent in each e_cmd_connected; tests compare its first and last
// bytes with what the session stored or reported.
const std::uint8_t kUnique[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};

// Only these three timings change; initialKeepAliveIntervalMs keeps its default unless a test sets
// it, so keep-alives before the connect sequence stay rare.
SessionTimings FastTimings() {
  SessionTimings t;
  t.noModeKeepAliveIntervalMs = 40;
  t.keepAliveTimeoutMs = 150;
  t.sendRetryWaitMs = 5;
  return t;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test connects to this port, so a zero one ends the test here.
    ASSERT_NE(projector_.port(), 0);
    keys_ = std::make_shared<platform::RecordingKeyInjector>();
  }

  // A to-PJ session that the projector accepted.
  std::unique_ptr<COVClientThread> Connect(SessionTimings timings = FastTimings()) {
    // A nonzero projector address makes this a to-PJ session. These checks use EXPECT rather than
    // ASSERT because gtest's ASSERT macros need a function that returns void.
    auto session = std::make_unique<COVClientThread>(window_.target(), Host(1), projector_.port(),
                                                     projector_.ip(), keys_, timings);
    EXPECT_TRUE(session->Start());
    EXPECT_TRUE(projector_.Accept());
    EXPECT_TRUE(WaitUntil([&] { return session->IsTcpUp(); }));
    return session;
  }

  // Connected, in use and watched, as the connect sequence leaves a session.
  std::unique_ptr<COVClientThread> Active(std::uint8_t mode = kKeepAliveUniDirectional,
                                          SessionTimings timings = FastTimings()) {
    auto session = Connect(timings);
    EXPECT_TRUE(projector_.Send(projector_.Connected(kUnique, "PJ-1", mode)));
    EXPECT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
    // The test sets OVST_ACTIVE itself, as the connect sequence would; commands that report only
    // from an active session depend on it.
    session->SetStatusEx(OVST_ACTIVE, true);
    return session;
  }

  // Declared first, so it is built before the window and projector and destroyed after them.
  testing::TempSysRoot root_;
  RecordingWindow window_;
  FakeProjector projector_{Host(12)};
  std::shared_ptr<platform::RecordingKeyInjector> keys_;
};

TEST_F(SessionTest, ConnectedStoresIdentityAndStartsKeepAlives) {
  auto session = Connect();
  EXPECT_EQ(session->GetPJAddress(), Host(12));
  // No keep-alive before the projector accepted the connect request.
  EXPECT_FALSE(projector_.Read(100ms).has_value());
  ASSERT_TRUE(projector_.Send(projector_.Connected(kUnique, "Meeting room", kKeepAliveNone)));
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
  EXPECT_EQ(session->GetName(), "Meeting room");
  EXPECT_EQ(session->GetUniqueInfo()[5], 0xF5);
  // Without an agreed mode the keep-alive goes over TCP at the fallback interval (40 ms here).
  for (int i = 0; i < 3; ++i) {
    auto m = projector_.Read();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->GetCommandID(), static_cast<std::uint32_t>(e_cmd_keepalive));
    // The keep-alive carries the PC's own address, Host(1), not the projector's.
    EXPECT_EQ(m->GetIPAddress(), Host(1));
    // A bare header: a keep-alive has no body.
    EXPECT_EQ(m->GetHeader().dataSize, 0u);
  }
}

TEST_F(SessionTest, BiDirectionalModeSendsKeepAlivesByDatagram) {
  // The projector's UDP socket on its own address; the PC's endpoint stays on the PC's address.
  platform::net::UdpEndpoint::SetBindAddress(Host(1));
  auto session = Connect();
  // Bound to the projector's address and the same port number as its TCP listener, so the
  // session's keep-alive datagrams to that address and port land here.
  platform::net::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in sa = platform::net::MakeSockAddr(projector_.ip(), projector_.port());
  ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  // Set before e_cmd_connected arrives, so the datagrams come every 30 ms from the start.
  session->SetKeepAliveInterval(30);
  ASSERT_TRUE(projector_.Send(projector_.Connected(kUnique, "PJ", kKeepAliveBiDirectional)));
  int received = 0;
  for (int i = 0; i < 3; ++i) {
    pollfd p{udp.get(), POLLIN, 0};
    // A 20 s bound; a break leaves received below 3, so the check below fails instead of the test
    // hanging.
    if (::poll(&p, 1, 20000) != 1) break;
    std::uint8_t buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(udp.get(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // 20 bytes is one bare header, the same length HeaderThenCloseReportsOnceWhenActive sends as a
    // header.
    ASSERT_EQ(n, 20);
    EXPECT_EQ(COvelCommand::CheckHeader(buf), static_cast<int>(e_cmd_keepalive));
    EXPECT_EQ(from.sin_addr.s_addr, Host(1));
    ++received;
  }
  EXPECT_EQ(received, 3);
  EXPECT_FALSE(projector_.Read(50ms).has_value());  // nothing on the stream
  // The bind address is process-wide, so it goes back to 0 for the tests that follow.
  platform::net::UdpEndpoint::SetBindAddress(0);
}

// The projector sends nothing, so with a 150 ms watch the session must report a second silence,
// not stop after the first.
TEST_F(SessionTest, WatchedSilenceReportsAgainAndAgain) {
  auto session = Active();
  session->SetStatusEx(OVST_KA_WATCH, true);
  ASSERT_TRUE(window_.WaitForEvent(e_networkerr, 2));
  for (const auto& p : window_.posted()) {
    EXPECT_EQ(p.message, WM_OV_NOTIFY);
    // Each e_networkerr carries the projector's address, Host(12), as the session's identity.
    if (p.wparam == e_networkerr) EXPECT_EQ(static_cast<std::uint32_t>(p.lparam), Host(12));
  }
}

TEST_F(SessionTest, KeepAlivesFromTheProjectorHoldTheWatchOff) {
  // Keep-alives every 25 ms against a watch of 1.5 s, kept up for longer than the watch: far apart
  // enough that a busy machine's pauses do not make a silence of them.
  SessionTimings timings = FastTimings();
  timings.keepAliveTimeoutMs = 1500;
  auto session = Active(kKeepAliveUniDirectional, timings);
  session->SetStatusEx(OVST_KA_WATCH, true);
  // Each call makes a new predicate, so each loop below runs 2 s from its own start.
  const auto longerThanTheWatch = [] {
    const auto end = std::chrono::steady_clock::now() + 2s;
    return [end] { return std::chrono::steady_clock::now() < end; };
  };
  for (auto going = longerThanTheWatch(); going();) {
    ASSERT_TRUE(projector_.Send(projector_.HeaderOnly(e_cmd_keepalive)));
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(window_.CountEvent(e_networkerr), 0u);
  // A keep-alive that reached the hub by datagram counts too.
  for (auto going = longerThanTheWatch(); going();) {
    // No message reaches the session here; the stamp alone must keep the watch quiet.
    session->StampLastReceive();
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(window_.CountEvent(e_networkerr), 0u);
}

// A still session sleeps from one keep-alive to the next. The wake-up bounds leave room for the
// thread's own status changes and a message or two per keep-alive; a thread that polled every few
// milliseconds would wake ten times as often in the same time.
TEST_F(SessionTest, KeepAlivesGoOutOnTheirIntervalAndTheThreadSleepsBetween) {
  SessionTimings timings = FastTimings();
  timings.initialKeepAliveIntervalMs = 600000;  // one keep-alive at the connect, then none for long
  const auto started = std::chrono::steady_clock::now();
  auto session = Active(kKeepAliveUniDirectional, timings);
  auto keepAlive = [&] {
    auto m = projector_.Read();
    return m.has_value() && m->GetCommandID() == static_cast<std::uint32_t>(e_cmd_keepalive);
  };
  ASSERT_TRUE(keepAlive());
  // The connect sequence shortens the interval: the thread, asleep for the long one, takes it up.
  constexpr std::uint32_t kInterval = 150;
  constexpr int kCount = 5;
  // Counted from just before the interval changes, so the wake-ups of the connect are left out.
  const std::uint64_t before = session->GetWakeUps();
  session->SetKeepAliveInterval(kInterval);
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(keepAlive()) << i;
  const std::uint64_t woke = session->GetWakeUps() - before;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // For five keep-alives the bound is 3 × 5 + 4 = 19 wake-ups.
  EXPECT_LE(woke, 3u * kCount + 4) << "over " << elapsed.count() << " ms";
  // Never sooner than the interval: in all the time since the start, no more than it allows.
  EXPECT_LE(static_cast<std::int64_t>(kCount), elapsed.count() / kInterval + 1);
}

TEST_F(SessionTest, TheWatchReportsEachSilenceAtItsEndAndTheThreadSleepsBetween) {
  SessionTimings timings = FastTimings();
  timings.initialKeepAliveIntervalMs = 600000;
  timings.keepAliveTimeoutMs = 200;
  auto session = Active(kKeepAliveUniDirectional, timings);
  ASSERT_TRUE(projector_.Read().has_value());  // the keep-alive at the connect
  // Longer than the watch with the watch off: its silence counts from when it is switched on.
  std::this_thread::sleep_for(std::chrono::milliseconds(timings.keepAliveTimeoutMs + 100));
  constexpr int kReports = 3;
  const std::uint64_t before = session->GetWakeUps();
  const auto watched = std::chrono::steady_clock::now();
  session->SetStatusEx(OVST_KA_WATCH, true);
  ASSERT_TRUE(window_.WaitForEvent(e_networkerr, kReports));
  const auto elapsed = std::chrono::steady_clock::now() - watched;
  // Three reports of 200 ms silences need at least 600 ms from the switch; fewer means a silence
  // was counted from before the watch began.
  EXPECT_GE(elapsed, std::chrono::milliseconds(kReports * timings.keepAliveTimeoutMs)) << "a report came early";
  // With three reports the bound is 3 × 3 + 4 = 13 wake-ups.
  EXPECT_LE(session->GetWakeUps() - before, 3u * kReports + 4);
}

TEST_F(SessionTest, CommandsFromTheProjector) {
  // A block, when present, has at4 at offset 4 and at8 at offset 8. An lparam of -1 marks the
  // cases whose payload is the packed unique info.
  struct Case {
    const char* what;
    std::uint32_t command;
    bool block;
    std::uint32_t at4, at8;
    bool active;
    std::uint32_t event;  // 0: none expected
    std::intptr_t lparam;
    std::uint32_t status;  // bits that must be set afterwards
  } cases[] = {
      {"disconclient bare", e_cmd_disconclient, false, 0, 0, true, e_disconclient, 0, OVST_CLOSED},
      {"disconclient old", e_cmd_disconclient, true, 3, 7, true, e_disconclientOldVer, 0, OVST_CLOSED},
      {"disconclient other", e_cmd_disconclient, true, 2, 7, true, e_disconclient, 0, OVST_CLOSED},
      {"disconclient idle", e_cmd_disconclient, true, 3, 7, false, 0, 0, OVST_CLOSED},
      {"interrupt", e_cmd_interrupt, false, 0, 0, true, e_interrupt, 0, OVST_CLOSED},
      {"interrupt idle", e_cmd_interrupt, false, 0, 0, false, 0, 0, OVST_CLOSED},
      {"finishrestart", e_cmd_finishrestart, false, 0, 0, true, 0, 0, OVST_CLOSED | OVST_RESTART_DONE},
      {"resend", e_cmd_resendfullscrid, true, 77, 0, true, e_resendfullscrid, 77, 0},
      {"stop", e_cmd_servercontrol, true, 3, 0, true, e_servercontrolstop, -1, 0},
      {"play", e_cmd_servercontrol, true, 2, 0, true, e_servercontrolplay, -1, 0},
      {"play idle", e_cmd_servercontrol, true, 2, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own window, projector and session, so posts and status from one case never
    // count in the next.
    RecordingWindow window;
    FakeProjector projector(Host(13));
    COVClientThread session(window.target(), Host(1), projector.port(), projector.ip(), keys_,
                            FastTimings());
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(projector.Accept());
    ASSERT_TRUE(projector.Send(projector.Connected(kUnique, "PJ", kKeepAliveUniDirectional)));
    ASSERT_TRUE(WaitUntil([&] { return (session.GetStatus() & OVST_CONNECTED) != 0; }));
    if (c.active) session.SetStatusEx(OVST_ACTIVE, true);
    ASSERT_TRUE(projector.Send(c.block ? projector.WithBlock(c.command, c.at4, c.at8) : projector.HeaderOnly(c.command)));
    // A keep-alive after the command marks the point by which it was handled.
    ASSERT_TRUE(projector.Send(projector.HeaderOnly(e_cmd_keepalive)));
    if (c.event != 0) {
      ASSERT_TRUE(window.WaitForEvent(c.event));
      for (const auto& p : window.posted()) {
        if (p.wparam != c.event) continue;
        // Only the first and last bytes of the unpacked info are compared with kUnique.
        if (c.lparam == -1) {
          EXPECT_EQ(UnpackUniqueInfo(p.lparam)[0], kUnique[0]);
          EXPECT_EQ(UnpackUniqueInfo(p.lparam)[5], kUnique[5]);
        } else if (c.event == e_resendfullscrid) {
          EXPECT_EQ(p.lparam, c.lparam);
        } else {
          EXPECT_EQ(static_cast<std::uint32_t>(p.lparam), projector.ip());
        }
      }
    }
    if (c.status != 0) ASSERT_TRUE(WaitUntil([&] { return (session.GetStatus() & c.status) == c.status; }));
    // The pause lets a second post arrive before counting. The count covers every post since the
    // session started, so the connect itself must have posted nothing.
    std::this_thread::sleep_for(20ms);
    std::size_t events = 0;
    for (const auto& p : window.posted()) events += p.message == WM_OV_NOTIFY ? 1 : 0;
    EXPECT_EQ(events, c.event != 0 ? 1u : 0u);
  }
}

TEST_F(SessionTest, ClientErrorNeedsItsRecord) {
  auto session = Connect();
  ASSERT_TRUE(projector_.Send(projector_.WithBlock(e_cmd_clienterror, 0)));  // no record: ignored
  // The keep-alive is handled after the refused message, and the pause gives both time to be
  // processed.
  ASSERT_TRUE(projector_.Send(projector_.HeaderOnly(e_cmd_keepalive)));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(session->GetStatus() & OVST_CLOSED, 0u);
  COvelCommand refused = projector_.HeaderOnly(e_cmd_clienterror);
  // With the record, the session takes the unique info from it and closes with OVST_CLIENT_ERROR.
  refused.AddRecord(kUnique, "", 0);
  ASSERT_TRUE(projector_.Send(refused));
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & (OVST_CLIENT_ERROR | OVST_CLOSED)) ==
                                     (OVST_CLIENT_ERROR | OVST_CLOSED); }));
  EXPECT_EQ(session->GetUniqueInfo()[0], kUnique[0]);
  // A client error posts nothing to the window.
  EXPECT_EQ(window_.posted().size(), 0u);
}

TEST_F(SessionTest, KeysArePressedOnlyFromAnActiveSessionThatAllowsThem) {
  auto session = Connect();
  ASSERT_TRUE(projector_.Send(projector_.Connected(kUnique, "PJ", kKeepAliveUniDirectional)));
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
  auto press = [&](std::uint32_t code) {
    ASSERT_TRUE(projector_.Send(projector_.WithBlock(e_cmd_sendkey, code)));
  };
  // e_cmd_resendfullscrid is reported in any state: its event shows that what came before it was handled.
  std::size_t barriers = 0;
  auto handled = [&] {
    ASSERT_TRUE(projector_.Send(projector_.WithBlock(e_cmd_resendfullscrid, 1)));
    // The window keeps every event, so each barrier waits for one more e_resendfullscrid than the
    // last.
    ASSERT_TRUE(window_.WaitForEvent(e_resendfullscrid, ++barriers));
  };
  press(281);  // not active yet
  handled();
  session->SetStatusEx(OVST_ACTIVE, true);
  press(280);
  press(281);
  press(282);  // no such key
  handled();
  session->SetKeyEnable(false);
  press(280);
  handled();
  // Only the two presses made while active and enabled count: 280 gives Page Up, 281 gives Page
  // Down. The 281 before OVST_ACTIVE, the 282, and the 280 after SetKeyEnable(false) press
  // nothing.
  EXPECT_EQ(keys_->keys(), (std::vector<platform::InjectedKey>{platform::InjectedKey::kPageUp,
                                                               platform::InjectedKey::kPageDown}));
}

TEST_F(SessionTest, BodySplitOverSegmentsIsGathered) {
  auto session = Connect();
  auto bytes = projector_.Connected(kUnique, "Split", kKeepAliveUniDirectional).Serialize();
  // 13 bytes are less than the 20-byte header, so the session cannot yet read the message length.
  ASSERT_TRUE(projector_.SendBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 13)));
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(projector_.SendBytes(std::vector<std::uint8_t>(bytes.begin() + 13, bytes.begin() + 50)));
  std::this_thread::sleep_for(30ms);
  // A partial message is kept, not taken as an error: the session is neither connected nor closed.
  EXPECT_EQ(session->GetStatus() & (OVST_CONNECTED | OVST_CLOSED), 0u);
  ASSERT_TRUE(projector_.SendBytes(std::vector<std::uint8_t>(bytes.begin() + 50, bytes.end())));
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
  EXPECT_EQ(session->GetName(), "Split");
  EXPECT_EQ(session->GetStatus() & OVST_CLOSED, 0u);
}

TEST_F(SessionTest, HeaderThenCloseReportsOnceWhenActive) {
  auto session = Active();
  auto bytes = projector_.WithBlock(e_cmd_resendfullscrid, 1).Serialize();
  // Only the 20-byte header of a message with a block goes out; its body never arrives before the
  // close.
  ASSERT_TRUE(projector_.SendBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20)));
  std::this_thread::sleep_for(20ms);
  projector_.Close();
  // The close is reported once, and the unfinished e_cmd_resendfullscrid is never handled.
  ASSERT_TRUE(window_.WaitForEvent(e_networkerr));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(window_.CountEvent(e_networkerr), 1u);
  EXPECT_EQ(window_.CountEvent(e_resendfullscrid), 0u);
  EXPECT_NE(session->GetStatus() & OVST_CLOSED, 0u);
}

TEST_F(SessionTest, BadMagicClosesTheSession) {
  auto session = Active();
  auto bytes = projector_.HeaderOnly(e_cmd_keepalive).Serialize();
  // Changing the first byte makes the header fail its check, which closes an active session with a
  // report.
  bytes[0] = 'X';
  ASSERT_TRUE(projector_.SendBytes(bytes));
  ASSERT_TRUE(window_.WaitForEvent(e_networkerr));
  EXPECT_NE(session->GetStatus() & OVST_CLOSED, 0u);
}

// Presses keys slowly, so that a projector that keeps sending always stays ahead of the session.
class SlowKeyInjector : public platform::KeyInjector {
 public:
  bool PressAndRelease(platform::InjectedKey) override {
    // 200 µs per press; the flood comes faster, so received data is always waiting.
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++presses;
    return true;
  }
  // Switched off at the end so that the data still buffered drains quickly.
  std::atomic<bool> slow{true};
  std::atomic<int> presses{0};
};

TEST_F(SessionTest, AProjectorThatKeepsSendingCannotHoldTheThread) {
  auto slow = std::make_shared<SlowKeyInjector>();
  auto session = std::make_unique<COVClientThread>(window_.target(), Host(1), projector_.port(),
                                                   projector_.ip(), slow, FastTimings());
  ASSERT_TRUE(session->Start());
  ASSERT_TRUE(projector_.Accept());
  ASSERT_TRUE(projector_.Send(projector_.Connected(kUnique, "PJ", kKeepAliveUniDirectional)));
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
  session->SetStatusEx(OVST_ACTIVE, true);

  std::vector<std::uint8_t> flood;
  // Each write sends 1000 sendkey messages back to back, and the sender repeats it until stopped.
  const auto one = projector_.WithBlock(e_cmd_sendkey, 280).Serialize();
  for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), one.begin(), one.end());
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) projector_.SendBytes(flood);
  });
  // Over 100 presses means the session is busy handling the flood when the end is asked for.
  ASSERT_TRUE(WaitUntil([&] { return slow->presses > 100; }));
  // KillThread runs on another thread so the test can bound how long it takes.
  auto ended = std::async(std::launch::async, [&] { session->KillThread(); });
  // Bounds the failure (a session that never ends while the flood lasts), not the speed.
  const bool in_time = ended.wait_for(20s) == std::future_status::ready;
  stop = true;
  // The sender stops first and presses speed up before both threads are joined.
  slow->slow = false;  // what is still buffered goes quickly
  sender.join();
  ended.wait();
  EXPECT_TRUE(in_time) << "the session kept reading and never took its end message";
}

TEST_F(SessionTest, FromPJHoldsConnectedUntilReleased) {
  platform::net::TcpListener pc;
  // A listener on Host(1) with a free port accepts the projector's connection, as the hub's
  // listener would.
  ASSERT_TRUE(pc.Listen(Host(1), 0, 1));
  FakeProjector projector(Host(14));
  ASSERT_TRUE(projector.Connect(Host(1), pc.LocalPort()));
  pollfd p{pc.fd(), POLLIN, 0};
  // Waits up to 20 s until the connection is pending, so the Accept below returns at once.
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  // A projector address of 0 makes a from-PJ session.
  COVClientThread session(window_.target(), Host(1), pc.LocalPort(), 0, keys_, FastTimings());
  session.SetAcceptedSocket(pc.Accept(nullptr));
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(WaitUntil([&] { return session.IsTcpUp(); }));
  EXPECT_FALSE(session.IsToPJ());
  EXPECT_EQ(session.GetPJAddress(), Host(14));  // learnt from the connection
  // A from-PJ session starts with OVST_STOCK_RCV set, so what it receives is held back.
  EXPECT_NE(session.GetStatus() & OVST_STOCK_RCV, 0u);
  ASSERT_TRUE(projector.Send(projector.Connected(kUnique, "Held", kKeepAliveUniDirectional)));
  std::this_thread::sleep_for(60ms);
  // After 60 ms the held-back e_cmd_connected has still not been handled.
  EXPECT_EQ(session.GetStatus() & OVST_CONNECTED, 0u);
  session.SetStatusEx(OVST_STOCK_RCV, false);
  // Clearing the bit and posting OVM_SOCK_MES_ID_PROC_RCV_OVEL hands the held-back message to the
  // session.
  session.PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_PROC_RCV_OVEL);
  ASSERT_TRUE(WaitUntil([&] { return (session.GetStatus() & OVST_CONNECTED) != 0; }));
  EXPECT_EQ(session.GetName(), "Held");
}

TEST_F(SessionTest, QueuedMessagesAndRestartAndAudioControl) {
  auto session = Active();
  auto request = std::make_unique<COvelCommand>(Host(1), projector_.port());
  request->AddRecord(kUnique, "kw", Host(12));
  request->SetReqConnect(false, "00000000", 0, 0, false, 1000, 0, kKeepAliveUniDirectional);
  ASSERT_EQ(session->AddSndOvelCmd(std::move(request)), 1);
  // A null message is refused with 0 and queues nothing.
  EXPECT_EQ(session->AddSndOvelCmd(nullptr), 0);
  session->PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_PROC_SND_OVEL);
  // Skips other messages, such as the keep-alives that keep arriving. It gives up after 50
  // messages or a 5 s silence.
  auto next = [&](std::uint32_t id) {
    for (int i = 0; i < 50; ++i) {
      auto m = projector_.Read(5s);
      if (!m.has_value()) return std::optional<COvelCommand>();
      if (m->GetCommandID() == id) return m;
    }
    return std::optional<COvelCommand>();
  };
  auto sent = next(e_cmd_reqconnect);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->GetRecordCount(), 1u);

  ASSERT_EQ(session->SendAudioControl(true), 1);
  auto control = next(e_cmd_clientcontrol);
  ASSERT_TRUE(control.has_value());
  // SendAudioControl(true) puts 1 at offsets 4 and 8 of the block.
  EXPECT_EQ(BlockU32(control->GetCommandBlock(), 4), 1u);
  EXPECT_EQ(BlockU32(control->GetCommandBlock(), 8), 1u);

  session->SetStatusEx(OVST_RESTART_REQ, true);
  ASSERT_TRUE(next(e_cmd_reqrestart).has_value());
  session->SetStatusEx(OVST_RESTART_REQ, false);
  session->SetStatusEx(OVST_RESTART_REQ, true);
  // The request goes out only once per session: clearing the bit and setting it again sends
  // nothing.
  EXPECT_FALSE(next(e_cmd_reqrestart).has_value());  // once per session
}

TEST_F(SessionTest, FailingSendQueueReportsOnce) {
  // A from-PJ session whose connection never came: every send fails.
  COVClientThread session(window_.target(), Host(1), kOvelPort, 0, keys_, FastTimings());
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(WaitUntil([&] { return (session.GetStatus() & OVST_CLOSED) != 0; }));
  // Two messages fail in turn. With a 5 ms pause between tries, the fourth failure ends the drain.
  for (int i = 0; i < 2; ++i) session.AddSndOvelCmd(std::make_unique<COvelCommand>(0, kOvelPort));
  session.PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_PROC_SND_OVEL);
  ASSERT_TRUE(window_.WaitForEvent(e_networkerr));
  std::this_thread::sleep_for(50ms);
  // One report, though both messages failed.
  EXPECT_EQ(window_.CountEvent(e_networkerr), 1u);
  // The TCP session is not up, so the immediate send returns 0.
  EXPECT_EQ(session.SendAudioControl(true), 0);
}

TEST_F(SessionTest, RefusedConnectClosesAndRetryConnects) {
  // Nothing listens on this port until the projector comes up.
  platform::net::TcpListener probe;
  ASSERT_TRUE(probe.Listen(Host(15), 0, 1));
  const std::uint16_t port = probe.LocalPort();
  // Listening on port 0 gets a free port; closing it leaves nothing listening there, so the
  // connect is refused.
  probe.Close();
  COVClientThread session(window_.target(), Host(1), port, Host(15), keys_, FastTimings());
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(WaitUntil([&] { return (session.GetStatus() & OVST_CLOSED) != 0; }));
  EXPECT_FALSE(session.IsTcpUp());
  FakeProjector projector(Host(15), port);
  // Clears every status bit, OVST_CLOSED included, before asking for another connect.
  session.SetStatusEx(0xFFFFFFFF, false);
  session.PostThreadMessage(WM_OV_SOCKET_MESSAGE, OVM_SOCK_MES_ID_RETRY_CONNECT);
  ASSERT_TRUE(projector.Accept());
  ASSERT_TRUE(WaitUntil([&] { return session.IsTcpUp(); }));
  session.KillThread();
  // After KillThread the thread has ended, so IsRunning is false.
  EXPECT_FALSE(session.IsRunning());
}

}  // namespace
}  // namespace airhop
