// How a utility was started at log-in, so that it can be started the same way again: the Run keys of
// the machine and of the user, then the autostart folders (the Linux desktop's Startup folders: the
// user's $XDG_CONFIG_HOME/autostart, then the machine's etc/xdg/autostart below the system root).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_types.h"

namespace airhop {

inline constexpr char kRunKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// `CAHApp::FindRunKeyEntry`: the first value of the root's Run key whose data (at most its first 512
// bytes) contains `name` without case, split into the program (quotes kept) and its parameters.
// 0 when none does or the key cannot be opened.
int FindRunKeyEntry(platform::RegRoot root, std::string_view name, std::string* path, std::string* parameters);

// `CAHApp::ResolveShortcut`: the program an autostart file starts (its Exec= line's first
// argument); 0 when the file starts nothing.
int ResolveShortcut(const std::filesystem::path& shortcut, std::string* target);

// The argument vector an autostart file starts; nothing when it starts nothing.
std::optional<std::vector<std::string>> ShortcutCommand(const std::filesystem::path& shortcut);

// The autostart folders, the user's first.
std::vector<std::filesystem::path> AutostartFolders();

// `GetProcessPathFromStartUpPath`: 1 when a start-up entry starts the program `name` whose
// FileDescription equals `description` (a program without one counts only for an empty
// description). `path` is the program without quotes; `shortcut` the autostart file when it came
// from one (its Exec= line then is what starts it, and `parameters` is empty).
int GetProcessPathFromStartUpPath(std::string_view name, std::string_view description, std::string* path,
                                  std::string* parameters, std::string* shortcut);

}  // namespace airhop
