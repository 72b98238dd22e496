// What the service and its sound child (user_sound_router.h) say to each other: the child's
// arguments after kUserSoundSwitch (the server, the operation and its values), and its answer on
// standard output, one "word<TAB>value" line each.
//
// The child runs as the desktop user, who may make it print anything (it is their process): what the
// service reads back is checked line by line and never trusted further than a sink's name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/daemon/audio_router.h"

namespace airhop::service {

struct UserSoundOperation {
  enum class Kind { kScan, kRoute, kRestore, kInUse };
  Kind kind = Kind::kScan;
  std::string server;
  std::string sink;    // kRoute: where everything goes; kRestore: the default sink again
  StreamSinks moved;   // kRestore: the streams to move back
  bool operator==(const UserSoundOperation&) const = default;
};

// The operation the arguments name; nothing for anything else (an unknown word, a value missing or
// too many, a stream that is not "index<TAB>sink").
std::optional<UserSoundOperation> ParseUserSoundOperation(const std::vector<std::string>& arguments);
std::vector<std::string> UserSoundArguments(const UserSoundOperation& operation);

// The answers: "default", "projector", "sinks" and "stream" lines to a scan; "moved" lines to a
// route; one "in-use" line to the in-use question. Lines of other words, or with values that do not
// read, are skipped; a value never holds a NUL.
std::string FormatScanAnswer(const AudioRouting& routing);
AudioRouting ParseScanAnswer(const std::string& text);
std::string FormatMovedAnswer(const StreamSinks& moved);
StreamSinks ParseMovedAnswer(const std::string& text);
std::string FormatInUseAnswer(bool in_use);
std::optional<bool> ParseInUseAnswer(const std::string& text);

}  // namespace airhop::service
