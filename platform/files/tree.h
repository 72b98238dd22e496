// Folder trees handled without ever following a symbolic link and without leaving the file system the
// tree starts on: removing a tree, emptying a folder, copying a tree, and making the folders of a
// relative path below a folder.
//
// The installer, the uninstaller, the key launcher and the maintenance tool delete and copy folders
// that other users could have prepared (temporary folders, installation media, the key). Every step
// therefore works on open folder descriptors: each entry is looked at with fstatat(AT_SYMLINK_NOFOLLOW)
// and opened with O_NOFOLLOW, so a link is removed as a link (never its target) or refused, and a
// folder on another device (a mount point inside the tree) is neither entered nor removed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/unique_fd.h"

namespace airhop::platform {

// Removes `path` with everything below it. Links inside the tree are removed themselves; a link at
// `path` itself is refused (nothing is removed). A missing `path` counts as removed. False when
// something stays (another file system below, no permission, a link in `path`'s place); `failure`
// then names the first thing that stayed.
bool RemoveTree(const std::filesystem::path& path, std::string* failure = nullptr);

// Removes everything inside the folder `path` and keeps the folder itself (same rules).
bool ClearFolder(const std::filesystem::path& path, std::string* failure = nullptr);
// The same for a folder already opened without following a link (by OpenBelow, OpenFoldersBelow);
// `where` names it in `failure`.
bool ClearFolder(int dir, const std::string& where, std::string* failure = nullptr);

struct CopyTreeOptions {
  // Permission bits of the copies: the source's bits masked with this (links are never copied).
  mode_t mode_mask = 0755;
  // Folders made by the copy get this mode.
  mode_t folder_mode = 0755;
};

// Copies the folder tree `from` into the folder `to` (made when missing, its parent must exist), file
// by file, replacing files of the same name. Only regular files and folders are copied: a link,
// device, FIFO or socket in the source, a source file that cannot be read, or a folder on another
// file system fails the copy (what was copied until then stays). `copied` (when given) receives the
// relative paths of the files copied, in order.
bool CopyTree(const std::filesystem::path& from, const std::filesystem::path& to, std::string* failure = nullptr,
              const CopyTreeOptions& options = {}, std::vector<std::string>* copied = nullptr);

// Opens the folder `relative` ('/'-separated components) below the
// open folder `base`, making each missing component with `mode`. Never passes through a link, "." or
// "..". `made` (when given) receives the relative paths of the folders made, outermost first.
net::UniqueFd MakeFoldersBelow(int base, std::string_view relative, mode_t mode,
                               std::vector<std::string>* made = nullptr);

// Opens the existing folder `relative` below `base` the same way, making nothing.
net::UniqueFd OpenFoldersBelow(int base, std::string_view relative);

}  // namespace airhop::platform
