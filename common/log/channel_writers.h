// Writers that put a formatted line into a log channel on behalf of the main program.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "common/log/format_w.h"
#include "common/log/log_channel.h"

namespace airhop {

// Most UTF-16 characters a formatted line keeps, and the most an indented line holds.
constexpr std::size_t kChannelLineW = 251;
constexpr std::size_t kIndentedLineW = 259;

// Formats a UTF-16 line (see format_w.h), puts the channel's indentation in front, converts it to
// the narrow code page (UTF-8) and stores it. A channel that is off costs no formatting.
void WriteLogChannelW(CLogChannel& channel, std::u16string_view format, std::span<const FormatArg> args);

template <typename... Args>
void WriteLogChannelW(CLogChannel& channel, std::u16string_view format, const Args&... args) {
  if (!channel.IsEnabled()) return;
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  WriteLogChannelW(channel, format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Most characters a manager line keeps.
constexpr std::size_t kManagerLine = 1023;

// One line of the projector manager into "RVCPRJMANAGLOG"; a closing "\r\n" becomes "\n".
void WriteManagerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace airhop
