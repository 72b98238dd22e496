/*
 * Converts sound-routing operations between a struct and a command-line argument list, and their
 * answers between structs and text made of word-tab-value lines. Each Format or Arguments function
 * has a matching Parse. The parsers share Lines, Field, Number and StreamOf, and they reject or
 * skip any field that holds a NUL or an out-of-range number.
 */
#include "service/daemon/user_sound_exchange.h"

#include <cstdint>
#include <limits>
#include <sstream>

namespace airhop::service {
namespace {

// getline strips each newline and still yields a final line that has none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "word\tvalue" -> value, when the line starts with that word and the value holds no NUL.
bool Field(const std::string& line, const std::string& word, std::string* value) {
  // The word must be followed directly by a tab, so "sinksX" or "sinks 3" do not match; the value
  // is everything after that tab, further tabs included.
  if (line.size() < word.size() + 1 || line.compare(0, word.size(), word) != 0 || line[word.size()] != '\t' ||
      line.find('\0') != std::string::npos) {
    return false;
  }
  *value = line.substr(word.size() + 1);
  return true;
}

// Decimal digits only, up to `most`: no sign, blank or wrap-around of a larger number.
bool Number(const std::string& text, std::uint64_t most, std::uint64_t* out) {
  // More than 20 digits cannot fit in 64 bits, so such text is refused before the loop.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit > most without overflowing: with most = 4294967295 and value =
    // 429496729, digit 5 gives 4294967290 / 10 = 429496729 and is accepted, while digit 6 gives
    // 429496728 and is refused.
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// "index\tsink"
bool StreamOf(const std::string& text, std::pair<std::uint32_t, std::string>* stream) {
  // Only the first tab splits, so the sink name may itself hold tabs, and an empty sink is
  // accepted.
  const auto tab = text.find('\t');
  std::uint64_t index = 0;
  if (tab == std::string::npos || !Number(text.substr(0, tab), std::numeric_limits<std::uint32_t>::max(), &index) ||
      text.find('\0') != std::string::npos) {
    return false;
  }
  *stream = {static_cast<std::uint32_t>(index), text.substr(tab + 1)};
  return true;
}

std::string StreamText(const std::pair<std::uint32_t, std::string>& stream) {
  return std::to_string(stream.first) + "\t" + stream.second;
}

}  // namespace

std::optional<UserSoundOperation> ParseUserSoundOperation(const std::vector<std::string>& arguments) {
  // Argument 0 is the server and argument 1 the operation word; each word needs an exact count
  // except restore, which takes the sink plus any number of streams.
  if (arguments.size() < 2) return std::nullopt;
  UserSoundOperation operation;
  operation.server = arguments[0];
  const std::string& word = arguments[1];
  if (word == "scan" && arguments.size() == 2) {
    operation.kind = UserSoundOperation::Kind::kScan;
  } else if (word == "in-use" && arguments.size() == 2) {
    operation.kind = UserSoundOperation::Kind::kInUse;
  } else if (word == "route" && arguments.size() == 3) {
    operation.kind = UserSoundOperation::Kind::kRoute;
    operation.sink = arguments[2];
  } else if (word == "restore" && arguments.size() >= 3) {
    operation.kind = UserSoundOperation::Kind::kRestore;
    operation.sink = arguments[2];
    for (std::size_t i = 3; i < arguments.size(); ++i) {
      std::pair<std::uint32_t, std::string> stream;
      // One malformed stream rejects the whole operation rather than restoring a subset.
      if (!StreamOf(arguments[i], &stream)) return std::nullopt;
      operation.moved.push_back(std::move(stream));
    }
  } else {
    return std::nullopt;
  }
  return operation;
}

// Builds the argument list that ParseUserSoundOperation reads, with each moved stream written as
// index, tab, sink.
std::vector<std::string> UserSoundArguments(const UserSoundOperation& operation) {
  switch (operation.kind) {
    case UserSoundOperation::Kind::kScan:
      return {operation.server, "scan"};
    case UserSoundOperation::Kind::kInUse:
      return {operation.server, "in-use"};
    case UserSoundOperation::Kind::kRoute:
      return {operation.server, "route", operation.sink};
    case UserSoundOperation::Kind::kRestore: {
      std::vector<std::string> arguments{operation.server, "restore", operation.sink};
      for (const auto& stream : operation.moved) arguments.push_back(StreamText(stream));
      return arguments;
    }
  }
  // Reached only for a kind outside the four enumerators.
  return {};
}

std::string FormatScanAnswer(const AudioRouting& routing) {
  // Three fixed lines first, then one stream line per entry in list order.
  std::string text = "default\t" + routing.default_sink + "\nprojector\t" + routing.projector_sink + "\nsinks\t" +
                     std::to_string(routing.sinks) + "\n";
  for (const auto& stream : routing.streams) text += "stream\t" + StreamText(stream) + "\n";
  return text;
}

AudioRouting ParseScanAnswer(const std::string& text) {
  AudioRouting routing;
  // Unknown words and lines whose value fails its check are skipped; a repeated default, projector
  // or sinks line overwrites the earlier value, while stream lines accumulate.
  for (const auto& line : Lines(text)) {
    std::string value;
    std::pair<std::uint32_t, std::string> stream;
    std::uint64_t count = 0;
    if (Field(line, "default", &value)) {
      routing.default_sink = value;
    } else if (Field(line, "projector", &value)) {
      routing.projector_sink = value;
    } else if (Field(line, "sinks", &value) && Number(value, std::numeric_limits<std::uint32_t>::max(), &count)) {
      routing.sinks = static_cast<std::size_t>(count);
    } else if (Field(line, "stream", &value) && StreamOf(value, &stream)) {
      routing.streams.push_back(std::move(stream));
    }
  }
  return routing;
}

std::string FormatMovedAnswer(const StreamSinks& moved) {
  std::string text;
  for (const auto& stream : moved) text += "moved\t" + StreamText(stream) + "\n";
  return text;
}

StreamSinks ParseMovedAnswer(const std::string& text) {
  StreamSinks moved;
  for (const auto& line : Lines(text)) {
    std::string value;
    std::pair<std::uint32_t, std::string> stream;
    // Only well-formed moved lines count, so an empty or unrelated text yields an empty list.
    if (Field(line, "moved", &value) && StreamOf(value, &stream)) moved.push_back(std::move(stream));
  }
  return moved;
}

std::string FormatInUseAnswer(bool in_use) { return in_use ? "in-use\t1\n" : "in-use\t0\n"; }

std::optional<bool> ParseInUseAnswer(const std::string& text) {
  for (const auto& line : Lines(text)) {
    std::string value;
    // Only the first in-use line counts: any value other than 0 or 1 there gives nothing, and
    // later lines are not read.
    if (!Field(line, "in-use", &value)) continue;
    if (value == "0" || value == "1") return value == "1";
    return std::nullopt;
  }
  // Text with no in-use line also gives nothing, which is distinct from a false answer.
  return std::nullopt;
}

}  // namespace airhop::service
