#include "engine/control/display_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/capability/capability.h"
#include "common/log/log_channels.h"
#include "engine/capture/display.h"
#include "engine/compressor/compress_process.h"
#include "engine/encoding/rect_pixels.h"
#include "engine/stream/frame_delivery.h"
#include "engine/stream/projector.h"
#include "engine/support/debug_ini.h"
#include "engine/support/multi_monitor_control.h"
#include "engine/timing/clock.h"
#include "platform/screen/default_screen.h"
#include "platform/screen/screen_change_list.h"

namespace airhop {

CDisplayLink::CDisplayLink(Environment env) : env_(std::move(env)) {}

CDisplayLink::~CDisplayLink() { Release(); }

int CDisplayLink::Init(int displayNumber, std::uint32_t adapterAddress, int cryptMode) {
  number_ = displayNumber;
  crypt_mode_ = cryptMode;
  display_ = std::make_unique<CDisplay>();
  if (env_.screen) display_->SetScreenSource(env_.screen);
  if (env_.ini) display_->SetDebugIni(env_.ini);
  display_->SetRegistrySettings(env_.regDotByDot, env_.regScalingLogic);
  if (env_.load) display_->SetLoadProbe(env_.load);
  delivery_ = std::make_unique<CFrameDelivery>(env_.stop, cryptMode);
  if (env_.slideShow) delivery_->SetSlideShowProbe(env_.slideShow);
  encoder_ = std::make_unique<CDisplayEncoder>(env_.compressor, env_.zlib, env_.vok);
  CDisplay* display = display_.get();
  encoder_->SetResendSink([display](const platform::RECT& r) { display->AddResendArea(r); });
  display_->SetCycleTypeRule([this](bool resend) {
    return CDisplayEncoder::CycleEncodeType(CurrentSettings(), resend, display_->GetEncodeType(),
                                            delivery_->MayWithholdNext());
  });
  display_->SetFrameSink([this](CDisplay& d, const CDib& source, CUpdateRectList& list, bool) {
    // The display decided the cycle's type (it knew whether the cycle resends).
    const CDisplayEncoder::Settings settings = CurrentSettings();
    const int type = d.GetCycleEncodeType();
    CSendDataBuffer& buffer = d.GetNextSendDataBuffer();
    std::vector<platform::RECT> rects(list.begin(), list.end());
    // The primary display's natural-image test samples the grid capture's picture before scaling.
    CCaptureMDL* capture = d.IsPrimary() ? d.GetCapture() : nullptr;
    if (capture != nullptr && d.IsResizeNeeded()) {
      encoder_->SetNaturalTest([capture](const platform::RECT& rect, int threshold) {
        return IsNaturalImage(capture->GetUnscaledImage(), capture->UnscaledRect(rect), threshold);
      });
    } else {
      encoder_->SetNaturalTest(nullptr);
    }
    if (env_.compressor) {
      env_.compressor->SetLinkRate(link_pace_.Rate());
      std::chrono::steady_clock::time_point until{};
      if (const std::optional<std::int64_t> done = link_pace_.FrameInFlightDoneUs())
        until = std::chrono::steady_clock::now() + std::chrono::microseconds(*done - ClockMicroseconds());
      env_.compressor->SetBesideFrameUntil(until);
    }
    const std::int64_t start = ClockMicroseconds();
    const CDisplayEncoder::Result r = encoder_->Encode(rects, source, buffer, type, settings);
    const std::int64_t encoded = ClockMicroseconds();
    if (buffer.GetTotal() > 0) link_pace_.Prepared(encoded - capture_from_us_);
    d.NoteFrame(ElapsedMs(start, encoded), 0, buffer.GetTotal());
    list.RemoveAll();
    if (r == CDisplayEncoder::Result::kStreamBroken) {
      buffer.Clear();
      GiveBackSendBuffer();
      if (env_.onStreamBroken) env_.onStreamBroken();
      return;
    }
    for (const platform::RECT& rect : rects) list.AddRect(rect);
    // An area that no encoder of this cycle's type could send goes with the lossless resend once
    // the screen is idle. Until then it counts as handled, so that the detection does not report
    // it, and fail with it, every cycle, which would keep the display from ever being idle.
    for (const platform::RECT& rect : encoder_->LastDropped()) {
      d.AddResendArea(rect);
      list.AddRect(rect);
    }
    const std::size_t bytes = buffer.GetTotal();
    Deliver(buffer, false, encoder_->LastFrameUsesStream());
    d.NoteFrame(ElapsedMs(start, encoded), ElapsedMs(encoded, ClockMicroseconds()), bytes);
  });
  return display_->Init(displayNumber, adapterAddress, cryptMode);
}

bool CDisplayLink::AddProjector(CProjector* projector, const CCapability* capability) {
  if (!delivery_->AddProjector(projector)) return false;
  display_->AddProjector(projector, capability);
  return true;
}

int CDisplayLink::DecideTransferMode() {
  const CCapabilityList& list = display_->GetCapabilityList();
  int mode = 0;
  const int fromFile = env_.ini && env_.ini->Exists() ? env_.ini->GetInt("Tuning", "ConnectTransferMode", -1) : -1;
  if (fromFile == 0 || fromFile == 1) {
    mode = fromFile;
  } else if (list.getCount() > 0 && list.isSupportRectWithoutHeader() && !list.isSupportRectWithHeader()) {
    mode = 1;
  }
  transfer_mode_ = mode;
  for (CProjector* p : delivery_->Projectors()) p->SetTransferMode(mode);
  logs::RvcGlobal().Print("TransferMode %d", mode);
  return mode;
}

platform::ScreenSource* CDisplayLink::Screen() const {
  return env_.screen ? env_.screen : platform::DefaultScreenSource();
}

void CDisplayLink::RecordMode() {
  if (platform::ScreenSource* screen = Screen()) {
    CMultiMonitorControl monitors(*screen);
    monitors.Enumerate();
    if (const DisplayEntry* e = monitors.Get(number_)) {
      mode_w_ = e->width;
      mode_h_ = e->height;
      mode_bpp_ = e->bpp;
      origin_x_ = e->x;
      origin_y_ = e->y;
    }
  }
}

// Asked from the window thread: compares with the copy RecordMode keeps in atomics, never with the
// display's own mode fields, which the picture thread rewrites while it sets the display up again.
bool CDisplayLink::IsModeChanged() {
  platform::ScreenSource* screen = Screen();
  if (!screen) return false;
  CMultiMonitorControl monitors(*screen);
  monitors.Enumerate();
  const DisplayEntry* e = monitors.Get(number_);
  return e && (e->width != mode_w_.load() || e->height != mode_h_.load() || e->bpp != mode_bpp_.load());
}

// Reads only what the display was given at Init, so the window thread may ask it.
bool CDisplayLink::HasMonitorInfo() { return display_->HasMonitorInfo(); }

platform::RECT CDisplayLink::DesktopArea() const {
  return {origin_x_.load(), origin_y_.load(), origin_x_.load() + mode_w_.load(), origin_y_.load() + mode_h_.load()};
}

void CDisplayLink::SetVok(CDisplayEncoder::VokEncode vok) { encoder_->SetVok(vok); }

int CDisplayLink::Start(platform::DeviceControl* driver) {
  supports_reso_change_ = display_->GetCapabilityList().isSupportDynamicResolutionChange();
  // A display other than the primary one copies the areas its change list reports: the screen's
  // change reports for that display, in the driver's form.
  change_list_.reset();
  platform::ScreenSource* screen = driver ? nullptr : Screen();
  if (screen) {
    CMultiMonitorControl monitors(*screen);
    monitors.Enumerate();
    const DisplayEntry* e = monitors.Get(number_);
    if (e && !e->primary) {
      const DriverCodePair codes = DriverCodesFor(e->device.deviceString);
      change_list_ = std::make_unique<platform::ScreenChangeList>(*screen, e->sourceIndex, codes.count, codes.records);
    }
  }
  if (change_list_) driver = change_list_.get();
  const int ok = display_->Start(driver);
  if (ok) {
    delivery_->MarkDisplaySetUp();
    RecordMode();
  }
  return ok;
}

void CDisplayLink::SetParam(int id, int value) {
  display_->SetParam(id, value);
  if (id == 1102) natural_threshold_.store(value);
  if (id == 1304) resend_.store(value);
  if (id >= 2000 && id <= 2005) {
    const unsigned bit = 1u << (id - 2000);
    if (value)
      show_frame_.fetch_or(bit);
    else
      show_frame_.fetch_and(~bit);
  }
}

void CDisplayLink::RequestWholeScreen() { display_->RequestWholeScreen(); }

void CDisplayLink::SetHookStretch(const CDib* image, int right, int bottom) {
  stretch_image_ = image;
  stretch_right_ = right;
  stretch_bottom_ = bottom;
  stretch_request_.store(true);
}

CDisplayEncoder::Settings CDisplayLink::CurrentSettings() const {
  const CDisplay::Encodings e = display_->GetEncodings();
  CDisplayEncoder::Settings s;
  s.transferMode = transfer_mode_;
  s.lzo = e.lzo;
  s.zlib = e.zlib;
  s.vok = e.vok;
  s.raw24 = e.raw24;
  s.jpeg = e.jpeg;
  s.jpegQuality = display_->GetJpegQuality();
  s.naturalThreshold = natural_threshold_.load();
  s.resend = resend_.load() != 0;
  s.showFrame = show_frame_.load();
  s.captureHalfLines = display_->CycleCapturedHalfLines();
  return s;
}

void CDisplayLink::Deliver(CSendDataBuffer& buffer, bool resolutionChange, bool continuesStream) {
  const CFrameDelivery::Result r = delivery_->DeliverFrame(buffer, resolutionChange, continuesStream);
  if (r.delivered) link_pace_.TakenBeforeDelivery(r.waitFromUs, r.readyAtUs);
  if (r.delivered && buffer.GetTotal() > 0) {
    sent_data_ = true;
    link_pace_.Delivered(buffer.GetTotal(), ClockMicroseconds());
  }
  // The display clears its whole-screen request at the end of its cycle; a request of this
  // delivery is for the next cycle.
  if (r.wholeScreenRequest) whole_screen_after_cycle_ = true;
}

bool CDisplayLink::ResolutionCycle() {
  CLogChannel& log = logs::RvcGlobal();
  if (!delivery_->WaitAllReady()) return false;
  resolution_pending_.store(false);
  display_->ReleaseDisplay();
  if (!display_->SetDisplay(number_)) {
    log.Print("CDisplayLink: display %d cannot be set up again", number_);
    set_up_failed_ = true;
    delivery_->SetAllReady();
    return false;
  }
  delivery_->MarkDisplaySetUp();
  RecordMode();
  CSendDataBuffer& buffer = display_->GetNextSendDataBuffer();
  CDisplayEncoder::MakeResolutionMessage(buffer, display_->GetResizeWidth(), display_->GetResizeHeight(),
                                         display_->GetBpp());
  delivery_->SetAllReady();
  Deliver(buffer, true);
  return true;
}

// The display alternates two send buffers. A cycle that took the next one but delivers nothing hands
// it back, so that the next cycle builds its frame there as well: the other buffer may still be on its
// way to the projectors (an unencrypted frame is written straight from it).
void CDisplayLink::GiveBackSendBuffer() { display_->GetNextSendDataBuffer(); }

void CDisplayLink::StretchCycle() {
  stretch_request_.store(false);
  CSendDataBuffer& buffer = display_->GetNextSendDataBuffer();
  if (!stretch_image_ ||
      !encoder_->EncodeStretch(buffer, *stretch_image_, stretch_right_, stretch_bottom_, display_->GetResizeWidth(),
                               display_->GetResizeHeight(), CurrentSettings())) {
    logs::RvcGlobal().Print("StretchJPEG Error!!");
    GiveBackSendBuffer();
    return;
  }
  Deliver(buffer, false);
}

bool CDisplayLink::WaitToCapture() {
  const std::int64_t ready = ClockMicroseconds();
  CFrameDelivery::Readiness r = CFrameDelivery::Readiness::kNotYet;
  if (const std::optional<std::int64_t> due = link_pace_.CaptureDueUs()) {
    const std::int64_t leftUs = std::clamp<std::int64_t>(*due - ready, 0, std::int64_t{1} << 40);
    r = delivery_->WaitAllReadyToCapture(static_cast<std::uint32_t>(std::min<std::int64_t>((leftUs + 999) / 1000, 1 << 30)));
    if (r == CFrameDelivery::Readiness::kNotYet) {
      link_pace_.CapturedEarly();
      capture_from_us_ = ClockMicroseconds();
      return true;
    }
  } else {
    r = delivery_->WaitAllReadyToCapture() ? CFrameDelivery::Readiness::kReady : CFrameDelivery::Readiness::kStopped;
  }
  if (r == CFrameDelivery::Readiness::kStopped) return false;
  capture_from_us_ = ClockMicroseconds();
  link_pace_.ReadyToCapture(ready, capture_from_us_);
  return true;
}

bool CDisplayLink::Cycle() {
  bool changed = false;
  whole_screen_after_cycle_ = false;
  sent_data_ = false;
  if (resolution_pending_.load()) {
    changed = ResolutionCycle();
  } else if (!WaitToCapture()) {
    // The engine stops.
  } else if (stretch_request_.load()) {
    StretchCycle();
  } else {
    display_->CaptureAndSend();
  }
  delivery_->EndCycle();
  if (whole_screen_after_cycle_) display_->RequestWholeScreen();
  return changed;
}

std::int64_t CDisplayLink::QuietUntilMs() const {
  if (resolution_pending_.load() || stretch_request_.load() || delivery_->MayWithholdNext()) return 0;
  // A paused, stopped or presenting projector's frames depend on more than the screen (the slide
  // show window, the waiting frame): its display keeps cycling at the send interval.
  for (const CProjector* p : delivery_->Projectors())
    if (p->GetPause() || p->GetStop() || p->GetPresentation()) return 0;
  return display_->QuietUntilMs();
}

void CDisplayLink::Release() {
  if (encoder_) encoder_->ReleaseStream();
  if (display_) display_->Release();
}

}  // namespace airhop
