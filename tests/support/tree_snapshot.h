// A folder tree written down, to compare before and after a program ran: every path below the folder
// with its type, mode, owner and content's size and hash (or a link's target). Links are never
// followed; a path that goes while it is read is left out.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace airhop::testing {

using TreeSnapshot = std::map<std::string, std::string>;

// Every path below `folder` (relative to it) except those starting with one of `skip`.
TreeSnapshot SnapshotTree(const std::filesystem::path& folder, const std::vector<std::string>& skip = {});

// What differs between two snapshots, one path a line: "gone: ", "changed: " or "new: " and the
// path with what it is; empty when they are equal.
std::string TreeDifferences(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace airhop::testing
