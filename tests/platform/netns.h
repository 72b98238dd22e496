// Runs test code inside a network namespace of its own: a thread that unshares its network
// namespace, so that the links and addresses it makes vanish with it and never touch the machine.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

namespace airhop::testing {

// Runs `body` on a thread in a fresh network namespace. False (with `why`) when no namespace can be
// made here, so the caller can skip visibly.
bool RunInNewNetns(const std::function<void()>& body, std::string* why);

// Runs /usr/sbin/ip (or /sbin/ip, /bin/ip) with these arguments, no shell; true on exit code 0.
bool Ip(std::initializer_list<const char*> args);

}  // namespace airhop::testing
