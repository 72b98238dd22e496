/*
 * Two writers that put one line into a log channel. WriteLogChannelW formats UTF-16 text capped at
 * kChannelLineW and adds one tab per indent level, capped at kIndentedLineW. It then converts the
 * line to UTF-8 and stores it with WriteLine. WriteManagerLog formats printf-style into a fixed
 * buffer, turns a closing "\r\n" into "\n" and prints to the manager channel. Both return before
 * formatting when their channel is disabled.
 */
#include "common/log/channel_writers.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "common/log/log_channels.h"
#include "platform/core/text.h"

namespace airhop {
namespace {

void WriteManagerLine(CLogChannel& channel, const char* format, va_list args) {
  // One extra byte for the NUL that vsnprintf always writes.
  char line[kManagerLine + 1];
  // vsnprintf cuts the text to the buffer. A negative count means formatting failed, and nothing
  // is written.
  const int count = std::vsnprintf(line, sizeof(line), format, args);
  if (count < 0) return;
  // strlen rather than count: count is the untruncated length and can exceed the buffer.
  std::size_t length = std::strlen(line);
  // Only a final "\r\n" changes; inner ones stay.
  if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
    line[length - 2] = '\n';
    line[length - 1] = '\0';
  }
  // "%s" keeps any '%' in the formatted line from being read as a directive again.
  channel.Print("%s", line);
}

}  // namespace

void WriteLogChannelW(CLogChannel& channel, std::u16string_view format, std::span<const FormatArg> args) {
  if (!channel.IsEnabled()) return;
  std::u16string line = FormatW(format, args, kChannelLineW);
  if (channel.m_nIndent >= 1) {
    // The tab count is capped at the line limit so the insertion cannot grow without bound.
    const std::size_t tabs = std::min<std::size_t>(static_cast<std::size_t>(channel.m_nIndent), kIndentedLineW);
    line.insert(0, tabs, u'\t');
    if (line.size() > kIndentedLineW) line.resize(kIndentedLineW);
    // A cut can split a surrogate pair, so a trailing high surrogate is dropped.
    if (line.back() >= 0xD800 && line.back() <= 0xDBFF) line.pop_back();
  }
  // The line is indented already: it goes into the ring as it stands, cut to the slot.
  channel.WriteLine(platform::Utf16ToUtf8(line).c_str());
}

void WriteManagerLog(const char* format, ...) {
  CLogChannel& channel = logs::RvcPrjManag();
  // A disabled channel skips va_start and formatting.
  if (!channel.IsEnabled()) return;
  va_list args;
  va_start(args, format);
  WriteManagerLine(channel, format, args);
  va_end(args);
}

}  // namespace airhop
