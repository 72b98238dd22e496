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

}  // namespace airhop::own_text
