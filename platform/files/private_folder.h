// A private folder: one that only its owner can enter, made for files that must not be read or
// swapped by anyone else (the installer's staging copy of the medium, a user's temporary copies).
#pragma once

#include <filesystem>
#include <string>

#include "platform/net/unique_fd.h"

namespace airhop::platform {

// Makes the folder `path` (its parent must exist) with mode 0700, or takes the one that is there, and
// returns it open. Refused (an invalid descriptor, `failure` says why) unless it is a folder, not a
// link, owned by the caller's effective user, with mode exactly 0700: a folder that someone else owns
// or could enter may already hold files of theirs.
net::UniqueFd OpenPrivateFolder(const std::filesystem::path& path, std::string* failure = nullptr);

// Whether the open folder `fd` is private to the caller (the checks above).
bool IsPrivateFolder(int fd, std::string* failure = nullptr);

}  // namespace airhop::platform
