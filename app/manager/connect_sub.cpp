// ConnectSub: the connect requests of one hub and the two waits for their answers.
#include <cstring>

#include "app/manager/engine_displays.h"
#include "app/manager/manager_log.h"
#include "app/manager/projector_manager.h"
#include "common/capability/capability_list.h"

namespace airhop {

namespace {

// Sound encoding byte of the request: the first the projector takes, in this order.
std::uint8_t SoundEncoding(const CCapability& c) {
  // The first supported encoding wins, so a projector with RAW and MP3 gets 1; with none, 0.
  if (c.isSupportAudioRAW()) return 1;
  if (c.isSupportAudioMP3()) return 2;
  if (c.isSupportAudioWMA()) return 4;
  if (c.isSupportAudioULAW()) return 8;
  return 0;
}

}  // namespace

// A fresh list is enumerated on each call and mapped to engine order. An index out of range
// returns false; a zero width or height returns false too, after *out is already written.
bool CProjectorManager::ReadEngineDisplay(int display, EngineDisplay* out) const {
  CDisplayList list(options_.displays);
  list.Enumerate();
  const std::vector<EngineDisplay> displays = EngineDisplays(list);
  if (display < 0 || static_cast<std::size_t>(display) >= displays.size()) return false;
  *out = displays[static_cast<std::size_t>(display)];
  return out->width > 0 && out->height > 0;
}

// Each pass checks the sessions, then pauses for connectPassMs. period starts at 4 and doubles
// after every pass, capped at 16. Traced: pass 1 sees 4, pass 2 sees 8, and from pass 3 on it is
// 16, so resends happen at passes 16, 32, 48 and so on. A cancel ends the loop but still allows
// one final check.
bool CProjectorManager::WaitForSessions(Hub& hub) {
  ManagerLog("Response waiting to e_cmd_reqconnect.");
  const ManagerTimings& t = options_.timings;
  std::uint32_t period = 4;
  for (std::uint32_t pass = 1; pass <= t.firstWaitPasses; ++pass) {
    if (hub.server->CheckTCPSessions() == 1) return true;
    if (cancel_.IsSet()) break;
    if (pass % period == 0) {
      if (!uni_directional_) {
        // UDP resends of the stored requests happen only when bi-directional, to destination 0 in
        // fast start. ConnectRetryCheck runs on each resend pass in both modes.
        for (auto& [message, to] : hub.sent) {
          const std::uint32_t dest = mode_ == kModeFastStart ? 0 : to;
          search_->SendUDP(message, dest, tunables_.nUDPSendSize);
        }
      }
      hub.server->ConnectRetryCheck();
    }
    ManagerLog("\tListenr = %d", hub.server->GetListenerClientCount());
    Pause(t.connectPassMs);
    period = std::min<std::uint32_t>(period * 2, 16);
  }
  if (hub.server->CheckTCPSessions() == 1) return true;
  ManagerLog("## failed to connect session. ##");
  return false;
}

// 0 when every session answered the request, else the error number.
int CProjectorManager::WaitForAnswers(Hub& hub) {
  // Each pass sets every session's keep-alive interval and tallies it. The checks run in order
  // error, closed, connected, so a session flagged both error and closed counts as refused. A
  // refusal marks every record with the same 6-byte uniqueInfo as needing a keyword. Once the
  // tally reaches expected, any closed session gives 25, otherwise any refusal gives 26, otherwise
  // 0. A cancel gives -1; running out of passes gives 25.
  const ManagerTimings& t = options_.timings;
  for (std::uint32_t pass = 0; pass < t.secondWaitPasses; ++pass) {
    int connected = 0, refused = 0, closed = 0;
    const int count = hub.server->GetThreadCount();
    for (int i = 0; i < count; ++i) {
      const COVServer::Session s = hub.server->GetThread(i);
      if (!s) continue;
      s->SetKeepAliveInterval(tunables_.nKeepAliveInterval);
      const std::uint32_t status = s->GetStatus();
      if (status & OVST_CLIENT_ERROR) {
        ++refused;
        const UniqueInfo unique = s->GetUniqueInfo();
        std::lock_guard lock(list_lock_);
        for (auto& p : projectors_) {
          if (std::memcmp(p->uniqueInfo, unique.data(), 6) != 0) continue;
          p->useKeyword = 1;
          p->keywordRefused = 1;
        }
      } else if (status & OVST_CLOSED) {
        ++closed;
      } else if (status & OVST_CONNECTED) {
        ++connected;
      }
    }
    if (connected + refused + closed >= hub.expected) {
      if (closed > 0) {
        ManagerLog("## socket error. ##");
        return 25;
      }
      if (refused > 0) return 26;
      return 0;
    }
    if (Pause(t.connectPassMs)) {
      ManagerLog("# connect cancel (rcv ovel). #");
      return -1;
    }
  }
  ManagerLog("## error rcv connected. ##");
  return 25;
}

// Builds the pictures first, then sets up the uni-directional threads, sends one request per
// target, waits for the sessions and then for the answers. It returns 1 on success and 0 with the
// error set, except 0 with no error when there are no targets or no server.
int CProjectorManager::ConnectSub(Hub& hub, int interruptionForbidden, int cryptMode) {
  const std::vector<CProjectorProp*> targets = TargetsOf(hub);
  if (targets.empty() || !hub.server) return 0;
  // Each projector gets the picture of its own display, as the engine sends it: the size by the common
  // size rule of every target of that display (the display's own size where the rule gives none), the
  // display's depth.
  struct Picture {
    int width = 0, height = 0, bits = 0;
  };
  std::vector<Picture> pictures;
  // The size rule gathers the capabilities of every target in targets_ with the same display,
  // across all hubs. A 24-bit or 32-bit display sends 32 bits and a 16-bit one 16; any other depth
  // gives error 55.
  for (CProjectorProp* p : targets) {
    EngineDisplay display;
    if (!ReadEngineDisplay(p->displayNumber, &display)) {
      SetError(54);
      return 0;
    }
    CCapabilityList shown;
    for (CProjectorProp* q : targets_) {
      if (q->displayNumber == p->displayNumber) shown.add(&q->m_ccCapability);
    }
    Picture picture{shown.getDataWidth(), shown.getDataHeight(), 0};
    if (picture.width <= 0 || picture.height <= 0) {
      picture.width = display.width;
      picture.height = display.height;
    }
    if (display.bitsPerPixel == 16) {
      picture.bits = 16;
    } else if (display.bitsPerPixel == 24 || display.bitsPerPixel == 32) {
      picture.bits = 32;
    } else {
      SetError(55);
      return 0;
    }
    pictures.push_back(picture);
  }
  const std::optional<platform::ProfileFile> ini = ReadDebugIni();
  for (CProjectorProp* p : targets) {
    // Any target without retry support turns allow_reconnect_ off; nothing here turns it back on.
    if (!p->m_ccCapability.isSupportRetryConnection()) {
      ManagerLog("deny reconnect.");
      allow_reconnect_ = 0;
    }
  }
  // single counts the targets of every hub, so audio option 0x2 is only possible with exactly one
  // target overall.
  const bool single = targets_.size() < 2;
  const int audio_enable = ini ? ini->GetInt("AUDIO_TEST", "audioenable", 0) : 0;

  // The first AddToPJThread failure switches the shared flag to bi-directional, for this hub's
  // requests and for later hubs too.
  if (uni_directional_) {
    for (CProjectorProp* p : targets) {
      ManagerLog("use uni-directional TCP connection.");
      if (hub.server->AddToPJThread(p->address) != 0) {
        ManagerLog("failed to initialize uni-directional tcp. > use udp compatible connection.");
        uni_directional_ = 0;
        break;
      }
    }
  }

  // SetServerIP runs only when search_ does not exist yet.
  if (!search_ && !SetServerIP(hub.pcAddress, hub.pcMask, hub.pcGateway)) return 0;
  hub.sent.clear();
  COvelCommand& request = hub.server->ReqConnectTemplate();
  for (std::size_t t = 0; t < targets.size(); ++t) {
    CProjectorProp* p = targets[t];
    const CCapability& cap = p->m_ccCapability;
    int rate = cap.getAudioRAW_Frequency(), sample_bits = cap.getAudioRAW_Quantize(), channels = cap.getAudioRAW_Channel();
    // Negative capability values fall back to 22050 Hz, 8 bits, 1 channel; the debug ini can
    // override each of them.
    if (rate < 0) rate = 22050;
    if (sample_bits < 0) sample_bits = 8;
    if (channels < 0) channels = 1;
    if (ini) {
      channels = ini->GetInt("AUDIO_PROJECTOR", "Channels", channels);
      rate = ini->GetInt("AUDIO_PROJECTOR", "SamplesPerSec", rate);
      sample_bits = ini->GetInt("AUDIO_PROJECTOR", "BitsPerSample", sample_bits);
    }
    // Each target takes the finder's next address in turn through hub.nextFree, so in the test the
    // first projector gets Host(2). A 0 address gives error 24. The new address is written under
    // list_lock_, then Notify runs.
    if (hub.changeAddresses) {
      const std::uint32_t fresh = hub.finder ? hub.finder->GetIPAddress(hub.nextFree++) : 0;
      if (fresh == 0) {
        SetError(24);
        return 0;
      }
      ManagerLog("change PJ IP old[%d.%d.%d.%d]->new[%d.%d.%d.%d] (name[%s])", AH_IP4(p->address), AH_IP4(fresh),
                 p->name.c_str());
      {
        std::lock_guard lock(list_lock_);
        p->address = fresh;
      }
      Notify();
    }
    hub.server->AddConnTarget(p->address);
    // The hub's template is reused: its records are cleared and refilled for each target. Bytes 44
    // and 45 then carry the sound encoding and the sound format.
    request.DeleteAllRecords();
    request.AddRecord(p->uniqueInfo, p->keyword, p->address);
    OVELCOMMAND* block = request.GetCommand();
    SetReqConnectScreenFormat(block, static_cast<std::uint16_t>(pictures[t].width),
                              static_cast<std::uint16_t>(pictures[t].height), pictures[t].bits);
    const std::uint8_t encoding = SoundEncoding(cap);
    block->bytes[44] = encoding;
    block->bytes[45] = SoundFormatByte(channels, sample_bits, rate);
    // Option bits are 0x1 pause and resume, 0x2 audio (single only, with the ini switch or with
    // audio sending and RAW encoding), and 0x4 without header.
    std::uint8_t options = 0;
    if (cap.isSupportPauseAndResume()) options |= 0x1;
    if (single && (audio_enable != 0 || (cap.isSupportAudioSending() && encoding == 1))) options |= 0x2;
    if (p->withoutHeader) options |= 0x4;
    const bool encrypt = cryptMode == 1 || cryptMode == 2;
    const std::uint8_t keep_alive = uni_directional_ ? kKeepAliveUniDirectional : kKeepAliveBiDirectional;
    // Types above 3 use SetNotBreak when interruption is forbidden. Crypt modes 1 and 2 both
    // encrypt; mode 2 also passes its own flag.
    if (p->displayType > 3 && interruptionForbidden) {
      request.SetNotBreak(encrypt, session_key_.data(), p->pcMask, p->pcGateway, cryptMode == 2,
                          tunables_.nKeepAliveInterval, options, keep_alive);
    } else {
      request.SetReqConnect(encrypt, session_key_.data(), p->pcMask, p->pcGateway, cryptMode == 2,
                            tunables_.nKeepAliveInterval, options, keep_alive);
    }
    search_->SetSrvAddr(hub.pcAddress, hub.pcMask, hub.pcGateway);
    // Uni-directional requests are stocked and go out in SendReqConnect once the sessions are up.
    // Bi-directional ones go by UDP now, to 0 in fast start or when addresses change, and are kept
    // in hub.sent for resends.
    if (uni_directional_) {
      hub.server->StockReqConnect(p->address);
    } else {
      const std::uint32_t dest = mode_ == kModeFastStart || hub.changeAddresses ? 0 : p->address;
      search_->SendUDP(request, dest, tunables_.nUDPSendSize);
      hub.sent.emplace_back(request, p->address);
    }
  }

  // Error 79 when the sessions never come up; the thread list is cleared.
  if (!WaitForSessions(hub)) {
    SetError(79);
    hub.server->ClearThreadList();
    return 0;
  }
  // A request that could not be sent is never answered: no need to wait for the answers.
  if (uni_directional_ && hub.server->SendReqConnect() != 0) {
    ManagerLog("## send reqconnect error. ##");
    SetError(25);
    hub.server->ClearThreadList();
    return 0;
  }
  hub.server->ProcRcvOvelAll();
  const int answer = WaitForAnswers(hub);
  // A cancel (-1) leaves the error as it was; positive numbers are recorded.
  if (answer != 0) {
    if (answer > 0) SetError(answer);
    hub.server->ClearThreadList();
    return 0;
  }
  // The watch counts the projectors' keep-alives from here on, so they are heard from here on: the
  // engine's start, before the connect would start the receiver, can outlast the watch's time-out.
  // A fresh hub answers no other PC's search yet (nothing announced), so only the keep-alives count.
  hub.server->StartServerThread();
  hub.server->SetStatusAll(OVST_ACTIVE, true);
  hub.server->SetStatusAll(OVST_KA_WATCH, true);
  return 1;
}

}  // namespace airhop
