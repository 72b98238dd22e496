// Frames written by the encoders (and the frame cipher) travel to the projector peer over loopback
// TCP; the peer decodes them into its picture, and the picture must match: exactly for the lossless
// formats, within a PSNR bound for JPEG. Every transfer mode, cipher and capture depth.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/compressor/compress_process.h"
#include "engine/crypto/cipher_key_store.h"
#include "engine/crypto/frame_cipher.h"
#include "engine/encoding/rect_encoder.h"
#include "engine/encoding/stream_format.h"
#include "engine/support/dib.h"
#include "engine/support/send_data_buffer.h"
#include "engine/timing/zlib_loader.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

// Declared here so that posix_spawn in Peer::Start can hand the peer process this process's own
// environment.
extern char** environ;

namespace airhop {
namespace {

namespace fs = std::filesystem;
using platform::RECT;

// The key written into the peer's preset; with a cipher on, ProjectorCipherKey derives the frame
// cipher key from this same text, so both ends use one key.
constexpr char kSessionKey[] = "12345678";
// The peer's preset picture size; every rectangle the test encodes lies inside 128 by 96, and
// PaintPicture splits the picture at row 48.
constexpr int kWidth = 128;
constexpr int kHeight = 96;

// Returns all a shell command wrote to standard output, or an empty string when popen fails;
// callers then see no answer (Psnr's atof gives 0, ProjectorCipherKey gets no key bytes).
std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
  pclose(p);
  return out;
}

// Binding to port 0 lets the kernel choose an unused port; the number is read back with
// getsockname and the socket closed, leaving the port for the peer to bind.
int FreePort(const char* address) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// The projector peer in preset mode: it takes one image connection without a session.
class Peer {
 public:
  Peer(const fs::path& dir, std::string address) : dir_(dir), address_(std::move(address)) {}
  // Kills and reaps the peer unless Quit already did; Quit sets pid_ to -1 for that reason.
  ~Peer() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Writes a one-projector config whose preset fixes transfer mode, cipher, key and picture
  // format, so the peer takes a bare image connection; then it spawns the peer and returns true
  // only once "ready" is logged, or false on a failed spawn, a violation or about ten seconds.
  bool Start(int mode, int crypt, int bpp) {
    const int session_port = FreePort(address_.c_str());
    stream_port_ = FreePort(address_.c_str());
    std::ofstream(dir_ / "peer.json") << R"({"projectors": [{"address": ")" << address_
                                      << R"(", "name": "PJ1", "preset": {"mode": )" << mode << R"(, "crypt": )" << crypt
                                      << R"(, "key": ")" << kSessionKey << R"(", "width": )" << kWidth
                                      << R"(, "height": )" << kHeight << R"(, "bpp": )" << bpp << "}}]}";
    const std::string peer = (testing::SourceDir() / "tests/peer/peer.py").string();
    std::vector<std::string> args{"/usr/bin/python3", peer, "--config", (dir_ / "peer.json").string(),
                                  "--session-port", std::to_string(session_port), "--stream-port",
                                  std::to_string(stream_port_), "--events", (dir_ / "events.jsonl").string(),
                                  "--control", "unix:" + (dir_ / "ctl.sock").string(), "--vok",
                                  (testing::BinDir() / "Vok.so").string(), "--duration", "100"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    return WaitFor("ready", 1);
  }

  // Binds the local end to host 1 so that the connection comes from the same address Send writes
  // into the mode-0 header; Start must run first, as it sets stream_port_.
  bool Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    local.sin_addr.s_addr = testing::Host(1);  // the PC, whose address the frame headers carry
    inet_pton(AF_INET, address_.c_str(), &remote.sin_addr);
    remote.sin_port = htons(static_cast<std::uint16_t>(stream_port_));
    return bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
           connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }

  // Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a closed connection
  // into a false return instead of a SIGPIPE.
  bool Write(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t k = send(fd_, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  // Lines of the events file that carry `event`.
  std::vector<std::string> Events(const std::string& event) {
    // Rereads the whole file on each call, so counts grow as the peer appends; the match is a
    // plain substring relying on the peer's spacing, e.g. "event": "frame".
    std::ifstream in(dir_ / "events.jsonl");
    std::vector<std::string> out;
    const std::string tag = "\"event\": \"" + event + "\"";
    for (std::string line; std::getline(in, line);)
      if (line.find(tag) != std::string::npos) out.push_back(line);
    return out;
  }
  // The first violation line, or empty when none was logged; failed steps print it.
  std::string Violation() {
    auto v = Events("violation");
    return v.empty() ? "" : v.front();
  }
  // Polls every 10 ms for at most 1000 rounds, about ten seconds; any logged violation ends the
  // wait at once. The count is cumulative, so callers pass the total expected so far.
  bool WaitFor(const std::string& event, std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (Events(event).size() >= count) return true;
      if (!Violation().empty()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends one command line over the peer's Unix control socket and reads until a newline arrives
  // or the socket closes; the answer is empty when connect fails.
  std::string Control(const std::string& line) {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (dir_ / "ctl.sock").c_str());
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string l = line + "\n";
      send(s, l.data(), l.size(), MSG_NOSIGNAL);
      char buf[512];
      for (ssize_t n; answer.find('\n') == std::string::npos && (n = recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    }
    close(s);
    return answer;
  }

  // Returns the peer's exit status, or -1 when it ended by a signal; clearing pid_ keeps the
  // destructor from killing a reaped process.
  int Quit() {
    Control("quit");
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path dir_;
  std::string address_;
  // Chosen in Start, used by Connect.
  int stream_port_ = 0;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// A smooth colour gradient in the top half (photo-like), text-like strokes below.
void PaintPicture(CDib& img) {
  const int bytes = img.GetBytesPerPixel();
  for (int y = 0; y < img.GetHeight(); ++y) {
    for (int x = 0; x < img.GetWidth(); ++x) {
      std::uint8_t* p = img.Row(y) + x * bytes;
      if (y >= img.GetHeight() / 2) {
        // Lower half: diagonal stripes of two grey levels filling every byte of the pixel, alpha
        // included; e.g. x=0, y=48 gives (0+16)%7=2, so 0xE8.
        std::memset(p, ((x / 2 + y / 3) % 7 == 0) ? 0x20 : 0xE8, bytes);
        continue;
      }
      // Worked example for x=64, y=24: r=64*255/128=127, g=20+24*200/96=70, b=(127+70)/2=98.
      const unsigned r = (x * 255) / img.GetWidth(), g = 20 + (y * 200) / img.GetHeight(), b = (r + g) / 2;
      if (bytes == 2) {
        // 16-bit pixels are packed 5:6:5 with red on top and stored low byte first; r=127, g=70,
        // b=98 gives 15<<11 | 17<<5 | 12.
        const unsigned v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
        p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        // 32-bit pixels are stored as B, G, R and a zero byte.
        p[0] = static_cast<std::uint8_t>(b), p[1] = static_cast<std::uint8_t>(g), p[2] = static_cast<std::uint8_t>(r), p[3] = 0;
      }
    }
  }
}

// The picture as the peer keeps it: RGB, 16-bit pixels widened without bit replication.
std::string ExpectedRgb(const CDib& img) {
  std::string rgb;
  for (int y = 0; y < img.GetHeight(); ++y) {
    for (int x = 0; x < img.GetWidth(); ++x) {
      const std::uint8_t* p = img.Row(y) + x * img.GetBytesPerPixel();
      if (img.GetBpp() == 16) {
        const unsigned v = p[0] | p[1] << 8;
        // Each field is shifted to the top of its byte with zero low bits: 0xFFFF gives 0xF8,
        // 0xFC, 0xF8.
        rgb += {char((v >> 8) & 0xF8), char((v >> 3) & 0xFC), char((v & 31) << 3)};
      } else {
        // Drops the fourth byte and reorders B, G, R into R, G, B.
        rgb += {char(p[2]), char(p[1]), char(p[0])};
      }
    }
  }
  return rgb;
}

// PSNR in dB of the peer's snapshot against the expected picture ("inf" when equal).
double Psnr(Peer& peer, const fs::path& dir, const CDib& img) {
  const fs::path png = dir / "snap.png", raw = dir / "expected.rgb";
  // Any answer not starting with "ok" gives -1, below every bound the test checks.
  if (peer.Control("snapshot PJ1 " + png.string()).rfind("ok", 0) != 0) return -1;
  std::ofstream(raw, std::ios::binary) << ExpectedRgb(img);
  const fs::path py = dir / "psnr.py";
  // The script compares byte by byte after converting the PNG to RGB; a length mismatch prints -1
  // and equal pictures print "inf".
  std::ofstream(py) << "import sys, math\nfrom PIL import Image\n"
                       "a = Image.open(sys.argv[1]).convert('RGB').tobytes()\nb = open(sys.argv[2], 'rb').read()\n"
                       "if len(a) != len(b): print(-1); sys.exit()\n"
                       "mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)\n"
                       "print('inf' if mse == 0 else 10 * math.log10(255 * 255 / mse))\n";
  const std::string out = Run("/usr/bin/python3 " + py.string() + " " + png.string() + " " + raw.string());
  // "inf" becomes 1e9 so the lossless checks can test "> 1e8"; empty or odd output gives 0 through
  // atof.
  return out.rfind("inf", 0) == 0 ? 1e9 : std::atof(out.c_str());
}

// The cipher key the projector derives from the session key (its scrambler, asked through Python).
std::vector<std::uint8_t> ProjectorCipherKey() {
  const std::string peer = (testing::SourceDir() / "tests/peer").string();
  const std::string hex = Run("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" + peer +
                              "'); from peerlib.ciphers import Scrambler; "
                              "print(Scrambler(0x10000, 0xB400, 17, 16).key(b'" + kSessionKey + "').hex())\"");
  std::vector<std::uint8_t> key;
  // Reads hex pairs into at most eight bytes, so a trailing newline is never parsed; SetUp asserts
  // exactly eight, which fails a case whose Python run printed nothing.
  for (std::size_t i = 0; i + 1 < hex.size() && key.size() < 8; i += 2) key.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return key;
}

// The parameter is (transfer mode, cipher 0/1/2, bits per pixel).
class EncodingPeerTest : public ::testing::TestWithParam<std::tuple<int, int, int>> {
 protected:
  void SetUp() override {
    std::tie(mode_, crypt_, bpp_) = GetParam();
    channel_.SetProgramFolder(testing::BinDir());
    // The compressor channel must report 1; 800 by 600 matches the hook picture of the StretchJPEG
    // step.
    ASSERT_EQ(channel_.Init(CompressAreaSize(800, 600), CompressAreaSize(800, 600)), 1);
    ASSERT_EQ(zlib_.Load(), 1);
    // frame_ gets 4 << 20 bytes, 4 MiB, for one encoded frame.
    ASSERT_TRUE(frame_.Init(4 << 20));
    // RTLD_NOW resolves all symbols at load; the encoder takes VokvEnc from this library, and the
    // peer is given the same file.
    vok_ = dlopen((testing::BinDir() / "Vok.so").c_str(), RTLD_NOW);
    ASSERT_NE(vok_, nullptr);
    // Released before and after each case so no key from an earlier cipher case stays set in a
    // plain one.
    ReleaseCipherKeys();
    if (crypt_ != 0) {
      const auto key = ProjectorCipherKey();
      ASSERT_EQ(key.size(), 8u);
      SetCipherKey(key.data(), 8);
    }
    address_ = testing::PrivateNetwork::Get().HostText(2);
  }
  void TearDown() override {
    ReleaseCipherKeys();
    if (vok_) dlclose(vok_);
  }

  // Writes the frame in `frame_` as the image send thread does: encrypted when asked, with the frame
  // header in transfer mode 0, chunk by chunk in transfer mode 1.
  bool Send(Peer& peer) {
    std::vector<std::uint8_t> wire;
    if (crypt_ != 0) {
      // The encrypted copy gets kAesFrameRoom spare bytes for the cipher's growth; EncryptFrame
      // returns the new length, 0 on failure, and the copy is cut to it.
      wire.assign(frame_.GetBuffer(), frame_.GetBuffer() + frame_.GetTotal());
      wire.resize(wire.size() + kAesFrameRoom);
      const std::size_t n = EncryptFrame(wire.data(), frame_.GetTotal(), wire.size(), FrameCipherForMode(crypt_));
      if (n == 0) return false;
      wire.resize(n);
    }
    if (mode_ == 0) {
      // A 20-byte header: eight fixed bytes, the PC address at offset 8, zeros at 12 to 15, and
      // the big-endian payload length at 16, which is the encrypted length when a cipher is on.
      std::uint8_t header[20] = {'T', 'R', 'R', 'D', '0', '6', '0', '0'};
      const std::uint32_t pc = testing::Host(1);
      std::memcpy(header + 8, &pc, 4);
      const std::size_t n = crypt_ != 0 ? wire.size() : frame_.GetTotal();
      stream::PutBe32(header + 16, static_cast<std::uint32_t>(n));
      if (!peer.Write(header, sizeof header)) return false;
      return crypt_ != 0 ? peer.Write(wire.data(), wire.size()) : peer.Write(frame_.GetBuffer(), frame_.GetTotal());
    }
    // Mode 1 sends an encrypted frame as one block and a plain one chunk by chunk as the buffer
    // holds it.
    if (crypt_ != 0) return peer.Write(wire.data(), wire.size());
    for (int i = 0; i < frame_.GetCount(); ++i)
      if (!peer.Write(frame_.GetChunk(i), frame_.GetChunkLength(i))) return false;
    return true;
  }

  int mode_ = 0, crypt_ = 0, bpp_ = 32;
  std::string address_;
  testing::TempSysRoot root_;
  CCompressProcess channel_;
  CZlibLoader zlib_;
  CSendDataBuffer frame_;
  void* vok_ = nullptr;
};

TEST_P(EncodingPeerTest, PeerShowsWhatTheEncodersWrote) {
  Peer peer(root_.path(), address_);
  ASSERT_TRUE(peer.Start(mode_, crypt_, bpp_)) << peer.Violation();
  ASSERT_TRUE(peer.Connect());

  CDib img;
  ASSERT_TRUE(img.Create(kWidth, kHeight, bpp_));
  PaintPicture(img);
  CRectEncoder enc(&channel_, &zlib_, reinterpret_cast<VokEncodeFn>(dlsym(vok_, "VokvEnc")));
  enc.settings().transferMode = mode_;
  std::size_t frames = 0;
  // True only when encoding returned 1, the write succeeded and the peer logged one more frame;
  // frames counts every frame sent so far, as WaitFor needs.
  auto encode = [&](std::vector<RECT> rects, int type, EncodingSupport support) {
    enc.settings().support = support;
    return enc.EncodeRects(rects, img, frame_, type) == 1 && Send(peer) && peer.WaitFor("frame", ++frames);
  };

  // Lossless formats, each on its own band, then a second zlib rectangle on the same stream and an
  // automatic frame: the picture must come back exactly.
  ASSERT_TRUE(encode({{0, 0, 128, 24}}, kEncodeLzo, {})) << peer.Violation();
  ASSERT_TRUE(encode({{0, 24, 128, 48}, {0, 48, 40, 60}}, kEncodeZlib, {})) << peer.Violation();
  ASSERT_TRUE(encode({{40, 48, 128, 60}}, kEncodeRaw, {})) << peer.Violation();
  ASSERT_TRUE(encode({{0, 60, 128, 72}}, kEncodeRaw, {false, false, false, true})) << peer.Violation();
  ASSERT_TRUE(encode({{0, 72, 128, 96}}, kEncodeVok, {})) << peer.Violation();
  ASSERT_TRUE(encode({{8, 8, 72, 40}}, kEncodeZlib, {})) << peer.Violation();
  // Passes only when Psnr returned 1e9, i.e. the snapshot equals the expected bytes.
  EXPECT_GT(Psnr(peer, root_.path(), img), 1e8) << "lossless formats must give back the exact picture";

  // JPEG over the photo-like half: close, not exact. Then the automatic choice over everything:
  // JPEG for the gradient, a lossless encoding for the strokes, LZO or RAW for a thin column.
  ASSERT_TRUE(encode({{0, 0, 128, 48}}, kEncodeJpeg, {})) << peer.Violation();
  EXPECT_GT(Psnr(peer, root_.path(), img), 35.0);
  ASSERT_TRUE(encode({{0, 0, 64, 48}, {0, 48, 128, 96}, {64, 0, 66, 48}}, kEncodeAuto, {true, true, true, true}))
      << peer.Violation();
  // The last frame event holds the per-format counts the peer logged for the automatic frame.
  const std::string automatic = peer.Events("frame").back();
  EXPECT_NE(automatic.find("\"JPEG\": 1"), std::string::npos) << automatic;
  EXPECT_NE(automatic.find("\"VOK\": 1"), std::string::npos) << automatic;
  EXPECT_GT(Psnr(peer, root_.path(), img), 35.0);

  // Half-row formats are accepted with their extended headers.
  ASSERT_TRUE(encode({{0, 0, 128, 96}}, kEncodeLzoEx, {})) << peer.Violation();
  ASSERT_TRUE(encode({{0, 0, 128, 96}}, kEncodeJpegEx, {})) << peer.Violation();
  const std::string last = peer.Events("frame").back();
  EXPECT_NE(last.find("\"JPEGEX\": 1"), std::string::npos) << last;

  // StretchJPEG carries its update header, which only transfer mode 0 expects.
  if (mode_ == 0) {
    CDib hook;
    ASSERT_TRUE(hook.Create(800, 600, bpp_));
    PaintPicture(hook);
    enc.settings().support = {};
    ASSERT_TRUE(enc.SendStretchJPEG(frame_, hook, 400, 300, kWidth, kHeight));
    ASSERT_TRUE(Send(peer) && peer.WaitFor("frame", ++frames)) << peer.Violation();
    EXPECT_NE(peer.Events("frame").back().find("STRETCHJPEG"), std::string::npos);
  }

  // A resolution change, then the whole new picture.
  ASSERT_TRUE(stream::MakeChangeResolutionMsg(frame_, 64, 48, bpp_));
  ASSERT_TRUE(Send(peer) && peer.WaitFor("resolution", 1)) << peer.Violation();
  CDib small;
  ASSERT_TRUE(small.Create(64, 48, bpp_));
  PaintPicture(small);
  std::vector<RECT> whole{{0, 0, 64, 48}};
  enc.settings().support = {};
  ASSERT_EQ(enc.EncodeRects(whole, small, frame_, kEncodeZlib), 1);
  ASSERT_TRUE(Send(peer) && peer.WaitFor("frame", ++frames)) << peer.Violation();
  // The full 64 by 48 zlib update must then give back the small picture exactly.
  EXPECT_GT(Psnr(peer, root_.path(), small), 1e8);

  // Catches a violation logged after the last WaitFor.
  EXPECT_EQ(peer.Violation(), "");
  EXPECT_EQ(peer.Quit(), 0);
}

std::string Name(const ::testing::TestParamInfo<std::tuple<int, int, int>>& info) {
  // E.g. (1, 2, 16) becomes "Mode1AesBpp16".
  static const char* kCrypt[] = {"Plain", "Des", "Aes"};
  return "Mode" + std::to_string(std::get<0>(info.param)) + kCrypt[std::get<1>(info.param)] + "Bpp" +
         std::to_string(std::get<2>(info.param));
}

// Combine gives 2 × 3 × 2 = 12 cases.
INSTANTIATE_TEST_SUITE_P(EveryModeCipherAndDepth, EncodingPeerTest,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2), ::testing::Values(32, 16)),
                         Name);

}  // namespace
}  // namespace airhop
