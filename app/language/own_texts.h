// The suite's own texts on Linux, apart from the language table's numbered texts: situations a
// Windows PC does not have (a group that takes effect at the next login, an elevation with no desktop
// user behind it). English only, as the details the installation programs add to a numbered text
// are. Each is shown where it is named; to add one, add a line here.
#pragma once

namespace airhop::own_text {

// The desktop user was added to group airhop at installation; a session started before that lacks it.
inline constexpr char kGroupAfterNextLogin[] =
    "Airhop Connection is installed, but your account joined its group \"airhop\" only at the installation. "
    "That takes effect when you log in again: log out and back in, then start the program again.";

// Said by the installer, in the desktop user's session, once the install is done and that session
// lacks the group the install added the user to.
inline constexpr char kInstalledGroupAfterNextLogin[] =
    "Airhop Connection is installed. Your account joined its group \"airhop\", which takes effect when you "
    "log in again: until then the menu's Airhop Connection entries only say so. Plugging in the key "
    "starts it already.";

// The installer runs as root with no desktop user behind it (sudo from another account without
// SUDO_UID, a root login): there is nobody to add to the group or to start the main program for.
inline constexpr char kNoDesktopUser[] =
    "The installer was started as root with no desktop user behind it, so nothing was installed. "
    "Start KVP_AHSet.exe from the key in the session of the user who will present: it asks for an "
    "administrator's password itself (or use sudo from that user's own session).";

// Shared libraries the installed programs need are missing; the Debian packages follow the text.
inline constexpr char kMissingPackages[] =
    "Nothing was installed: this PC lacks packages that Airhop Connection needs. Install them, then start "
    "the installation again:";

// pkexec is missing, or it could not run the installer (no polkit authentication agent in the session,
// or the administrator's password was not given).
inline constexpr char kElevationUnavailable[] =
    "Nothing was installed: the installer could not get administrator rights. Either pkexec is not "
    "installed (Debian package pkexec), no polkit authentication agent runs in this session (GNOME and "
    "other desktops start one), or the administrator's password was not accepted.";

// The service's supervisor (airhop_scm, the systemd unit airhop-scm.service where systemd runs) was
// started by the install but never answered; the install was undone.
inline constexpr char kSupervisorDown[] =
    "Nothing was installed: Airhop Connection's background service did not start on this PC, so the "
    "installation was undone. The system log says why (on systemd: journalctl -u airhop-scm.service). "
    "Correct that, then start the installation again.";

// Said by the key launcher when the key's installation files (its "Data.cab" or version files) are
// missing or not intact: nothing was unpacked or installed.
inline constexpr char kKeyDamaged[] =
    "The Airhop Connection USB Key Adapter is damaged: its installation files are missing or not intact, "
    "so nothing was installed. Repair the key with its maintenance tool (run KVP_AHRV.exe at the key's "
    "root), then start the installation from the key again.";

// Said by the key launcher when the user's temporary folder for the installation files cannot be used.
inline constexpr char kTemporaryFolderUnusable[] =
    "Nothing was installed: the folder for the installation files in your temporary folder cannot be "
    "used. Remove it, then start the installation from the key again:";

// Said by the installer when the key carries an older version than the one installed.
inline constexpr char kInstalledVersionNewer[] =
    "The version of Airhop Connection installed on this computer is newer than the one on this key. "
    "There is nothing to install: plug the key in to use the installed program.";

// Shown under message 58 when the desktop's screen-cast portal refused to share the screen (the
// presenter cancelled its question, or a saved permission was withdrawn).
inline constexpr char kScreenCastRefused[] =
    "Sharing the screen was not allowed on this computer's desktop. Allow it and connect again.";

// Shown under message 58 when a Wayland desktop offers no screen-cast portal at all.
inline constexpr char kScreenCastUnavailable[] =
    "This computer's desktop offers no screen sharing (no screen-cast portal).";

}  // namespace airhop::own_text
