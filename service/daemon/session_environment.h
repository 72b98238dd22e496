// The desktop session's environment, for the programs the service starts as the user at the screen.
//
// A desktop session's display, Wayland socket, X authority file, session type, desktop and session
// bus are known to the session, not to the service: on a systemd desktop the session hands them to
// the user's service manager (GNOME's session and KDE's import them at login), where
// `systemctl --user show-environment` run as that user reads them. The service asks when a key
// arrives, passes on only the variables of kSessionVariables, and falls back to the installation's
// display alone when the manager gives no display (no manager, no systemctl, no answer in time).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/user_account.h"

namespace airhop::service {

// What passes from the user's manager to the programs; nothing else it holds (PATH, LD_PRELOAD, ...).
inline constexpr const char* kSessionVariables[] = {
    "DISPLAY",         "WAYLAND_DISPLAY",     "XAUTHORITY",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DBUS_SESSION_BUS_ADDRESS",
};

// The "NAME=value" entries of kSessionVariables in systemctl's show-environment output, values
// unquoted. A value systemctl quoted ($'...', with C escapes: \\ \' \" \a \b \e \f \n \r \t \v, \xHH,
// octal \NNN) is decoded; a line that is not a whole such entry (no closing quote, an unknown escape,
// a NUL, text after the quote), with an empty value, longer than 4096 characters, or without its
// line end is dropped.
// A name given twice keeps its last value, as a shell sourcing the output would.
std::vector<std::string> ParseManagerEnvironment(std::string_view output);

// The session's variables from the user's own manager: systemctl run as `account` with its runtime
// folder `runtime` (console_user.h's UserRuntimeFolder; not run when the folder does not exist), bounded in time and output. Empty
// when the manager gave nothing.
std::vector<std::string> ManagerEnvironment(const platform::Account& account, const std::filesystem::path& runtime);

// The environment for a program started in the session: the manager's variables, and the installed
// display where the manager gave neither DISPLAY nor WAYLAND_DISPLAY.
std::vector<std::string> SessionEnvironment(const std::vector<std::string>& manager, const std::string& installed_display);

}  // namespace airhop::service
