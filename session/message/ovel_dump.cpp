// The readable dump of a message for the diagnostics: the text log of the session messages and the
// projector manager's log channel. Keywords and session keys are never written.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/log/log_channels.h"
#include "common/log/text_log.h"
#include "platform/net/ipv4.h"
#include "session/message/ovel_command.h"

namespace airhop {

const char* OvelCommandName(std::uint32_t id) {
  switch (id) {
    case e_cmd_easysearch: return "e_cmd_easysearch";
    case e_cmd_ipsearch: return "e_cmd_ipsearch";
    case e_cmd_clientinfo: return "e_cmd_clientinfo";
    case e_cmd_reqconnect: return "e_cmd_reqconnect";
    case e_cmd_connected: return "e_cmd_connected";
    case e_cmd_reqrestart: return "e_cmd_reqrestart";
    case e_cmd_finishrestart: return "e_cmd_finishrestart";
    case e_cmd_disconclient: return "e_cmd_disconclient";
    case e_cmd_interrupt: return "e_cmd_interrupt";
    case e_cmd_keepalive: return "e_cmd_keepalive";
    case e_cmd_clienterror: return "e_cmd_clienterror";
    case e_cmd_resendfullscrid: return "e_cmd_resendfullscrid";
    case e_cmd_displaywait: return "e_cmd_displaywait";
    case e_cmd_breakintoinfo: return "e_cmd_breakintoinfo";
    case e_cmd_notbreak: return "e_cmd_notbreak";
    case e_cmd_reqmovie: return "e_cmd_reqmovie";
    case e_cmd_reqcapability: return "e_cmd_reqcapability";
    case e_cmd_capability: return "e_cmd_capability";
    default: return "????";
  }
}

namespace {

// Formats each dump line once and writes the same text to the OvNet text log at level 1 and to the
// RvcPrjManag channel, so both carry identical lines.
class DumpWriter {
 public:
  // Holds the channel by reference; the writer does not own it.
  DumpWriter() : channel_(logs::RvcPrjManag()) {}
  bool enabled() const { return channel_.IsEnabled(); }
  // Lines longer than 255 characters are cut by vsnprintf, which still ends the buffer with NUL.
  // The text is then printed through "%s", so a percent sign that came from message data, such as
  // a projector name, is not read as a format directive a second time.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    textlogs::OvNet().Print(1, "%s", text);
    channel_.Print("%s", text);
  }
  void Field(const char* name, long value) { Line("\t%s = %ld\n", name, value); }
  void Ip(const char* name, std::uint32_t ip) { Line("\t%s = %s\n", name, platform::net::FormatIp(ip).c_str()); }
  // The capability flag only changes the labels: a dot after the title and "no-use IPAddress" for
  // the address. The six unique-info bytes print as dash-separated hex pairs.
  void Record(std::size_t index, const OVELRECORD& r, bool capability) {
    Line(capability ? "[ OVELRECORD %d ].\n" : "[ OVELRECORD %d ]\n", static_cast<int>(index));
    const std::uint8_t* u = r.uniqueInfo;
    Line("\tUniq Info = %02x-%02x-%02x-%02x-%02x-%02x\n", u[0], u[1], u[2], u[3], u[4], u[5]);
    // The keyword admits the PC to the projector: shown only as present or not.
    Line("\tKeyword = %s\n", r.keyword[0] != '\0' ? "********" : "");
    Ip(capability ? "no-use IPAddress" : "IPAddress", r.ipAddress);
  }

 private:
  CLogChannel& channel_;
};

// The projector name lies at block bytes 4 to 35; strnlen stops at 32, so a name with no NUL ends
// at byte 35 and never runs into the status byte at 36. For example, 32 letters with no terminator
// give a 32-character string.
std::string BoundedName(const OVELCOMMAND& b) {
  return std::string(reinterpret_cast<const char*>(b.bytes + 4), strnlen(reinterpret_cast<const char*>(b.bytes + 4), 32));
}

// Prints the capability view's subsections 00h to 08h in order. Framebuffer and encoding entries
// are walked by index until FramebufferEntry or EncodingEntry returns null, so how many are
// printed follows what those accessors accept.
void DumpCapability(DumpWriter& w, const OVCAPABILITY& cap) {
  const OVELCAPABILITYVIEW& v = cap.view;
  w.Line("\tHeader 00h\n");
  w.Field("type", v.header.type);
  w.Field("size", v.header.size);
  w.Field("reserved01", v.header.reserved01);
  w.Line("\tClientIdentifer 01h\n");
  w.Field("subtype", v.clientIdentifier.subtype);
  w.Field("size", v.clientIdentifier.size);
  w.Field("imtype", v.clientIdentifier.imtype);
  w.Field("variation", v.clientIdentifier.variation);
  w.Line("\tGxFirmWareVersion 02h\n");
  w.Field("subtype", v.firmware.subtype);
  w.Field("size", v.firmware.size);
  // %.4s reads at most four bytes, so ver_str needs no terminator.
  w.Line("\tver_str = %.4s\n", v.firmware.ver_str);
  w.Line("\tPanelResolution 03h\n");
  w.Field("subtype", v.panelResolution.subtype);
  w.Field("size", v.panelResolution.size);
  w.Field("panel_width", v.panelResolution.panel_width);
  w.Field("panel_height", v.panelResolution.panel_height);
  w.Line("\tSupportFramebuffer 04h\n");
  w.Field("subtype", v.framebuffers.subtype);
  w.Field("size", v.framebuffers.size);
  for (std::size_t i = 0; const std::uint8_t* e = cap.FramebufferEntry(i); ++i) {
    w.Line("\t <color_spase %d>\n", static_cast<int>(i));
    w.Field("color_id", e[0]);
    // Entry sizes are little-endian 16-bit values: bytes 0x00 and 0x04 at e[2] and e[3] give 0 |
    // 0x400 = 1024.
    w.Field("width", e[2] | (e[3] << 8));
    w.Field("height", e[4] | (e[5] << 8));
  }
  w.Line("\tSupportEncoding 05h\n");
  w.Field("subtype", v.encodings.subtype);
  w.Field("size", v.encodings.size);
  for (std::size_t i = 0; const std::uint8_t* e = cap.EncodingEntry(i); ++i) {
    w.Line("\t <support_encoding %d>\n", static_cast<int>(i));
    w.Field("encoding", e[0]);
    w.Field("subencoding", e[1]);
  }
  w.Line("\tSupportMovieEncoding 06h\n");
  w.Field("subtype", v.movie.subtype);
  w.Field("size", v.movie.size);
  w.Field("enable", v.movie.enable);
  w.Field("encoding", v.movie.encoding);
  w.Line("\tSupportAudioEncoding 07h\n");
  w.Field("subtype", v.audio.subtype);
  w.Field("size", v.audio.size);
  w.Field("enable", v.audio.enable);
  w.Field("encoding", v.audio.encoding);
  w.Line("\tProjectorFunction 08h\n");
  w.Field("subtype", v.projectorFunction.subtype);
  w.Field("size", v.projectorFunction.size);
  w.Field("special_connection", v.projectorFunction.special_connection);
  w.Field("encryption_support", v.projectorFunction.encryption_support);
  w.Field("enhancing_encode", v.projectorFunction.enhancing_encode);
  w.Field("kova_header", v.projectorFunction.kova_header);
  w.Field("rect_header", v.projectorFunction.rect_header);
  w.Field("one_rect_maxsize", v.projectorFunction.one_rect_maxsize);
}

}  // namespace

// Writes the header, then the command block read at the offsets that belong to its command id,
// then each record in records_.
void COvelCommand::Dump(const char* title) const {
  DumpWriter w;
  // The text log writes nothing and the channel may be off: skip the formatting then.
  if (!w.enabled()) return;
  if (title != nullptr) w.Line("%s", title);
  w.Line("[ OVELHEADER ]\n");
  w.Line("\tcommandID = %s\n", OvelCommandName(header_.commandID));
  w.Ip("IPAddress", header_.ipAddress);
  w.Line("\tdatasize = %ld\n", static_cast<long>(header_.dataSize));
  // A capability message prints its first record from the capability view before the block, even
  // when only the header was received; any other header-only message stops after the header.
  const bool capability = header_.commandID == e_cmd_capability;
  if (header_only_ && !capability) return;
  if (capability) w.Record(0, capability_.view.record0, true);
  w.Line("[ OVELCOMMAND ]\n");
  const OVELCOMMAND& b = block_;
  switch (header_.commandID) {
    case e_cmd_clientinfo:
      // Client information block: byte 0 is the record count, bytes 4 to 35 the name, and bytes 36
      // to 39 single-byte flags.
      w.Field("Record Count", b.bytes[0]);
      w.Line("\tProjector Name = %s\n", BoundedName(b).c_str());
      w.Field("status", b.bytes[36]);
      w.Field("useKeyword", b.bytes[37]);
      w.Field("displayType", b.bytes[38]);
      w.Field("notInterrupt", b.bytes[39]);
      break;
    case e_cmd_reqconnect:
    case e_cmd_notbreak:
      // Bytes 5 to 12 hold the session key: never shown.
      w.Field("Record Count", b.bytes[0]);
      w.Field("useEncryption", b.bytes[4]);
      w.Ip("subnetMask", BlockU32(b, 13));
      w.Ip("gateAddress", BlockU32(b, 17));
      w.Field("#### KeepAliveMode", b.bytes[21]);
      w.Field("#### KeepAliveSendInterval", b.bytes[22]);
      w.Line("\tScreen Format\n");
      w.Field("framebufferWidth", BlockU16(b, 24));
      w.Field("framebufferHeight", BlockU16(b, 26));
      // nameLength sits at bytes 44 to 47, after the pixel format at 28 to 40, though it prints
      // before it.
      w.Field("nameLength", BlockU32(b, 44));
      w.Field("bitsPerPixel", b.bytes[28]);
      w.Field("depth", b.bytes[29]);
      w.Field("bigEndian", b.bytes[30]);
      w.Field("trueColour", b.bytes[31]);
      w.Field("redMax", BlockU16(b, 32));
      w.Field("greenMax", BlockU16(b, 34));
      w.Field("blueMax", BlockU16(b, 36));
      w.Field("redShift", b.bytes[38]);
      w.Field("greenShift", b.bytes[39]);
      w.Field("blueShift", b.bytes[40]);
      break;
    case e_cmd_connected:
      w.Field("Record Count", b.bytes[0]);
      w.Line("\tProjector Name = %s\n", BoundedName(b).c_str());
      w.Field("status", b.bytes[36]);
      w.Field("#### KeepAliveMode", b.bytes[37]);
      break;
    case e_cmd_keepalive:
    case e_cmd_displaywait:
      w.Field("Record Count", b.bytes[0]);
      break;
    case e_cmd_resendfullscrid:
      w.Field("ResendID", BlockU32(b, 4));
      break;
    case e_cmd_capability:
      // The capability case reads capability_; block_ is not printed for it.
      DumpCapability(w, capability_);
      break;
    default:
      // Any id without a block layout here, unknown ids included, prints this placeholder.
      w.Line("\tnone....\n");
      break;
  }
  // Records are numbered from 0 here as well, so if records_ is not empty in a capability message,
  // its first record also shows index 0 after the view's record.
  for (std::size_t i = 0; i < records_.size(); ++i) w.Record(i, records_[i], false);
}

}  // namespace airhop
