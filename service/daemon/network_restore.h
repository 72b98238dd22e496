// An adapter's IPv4 addresses taken, replaced and put back: what RefreshTcpip applies and what the
// journal's replay undoes.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "service/daemon/journal.h"

namespace airhop::service {

// Whether interface `index` has the address (with that prefix; any prefix when `prefix` is above 32).
bool HasAddress(int index, std::uint32_t local, std::uint8_t prefix = 33);

// The addresses and routes of the interface now, to put back later.
bool TakeAddresses(int index, const std::string& name, uid_t uid, ConfigChange* out);

// Removes every IPv4 address of the interface and gives it `address`/`mask` as a fixed address with
// its subnet's broadcast address.
bool ApplyFixedAddress(int index, std::uint32_t address, std::uint32_t mask);

// Removes every IPv4 address of the interface and puts back the addresses and routes that were
// taken, each address with the lifetime it had left less the time since it was taken (an address
// whose lifetime ran out meanwhile stays away, as it would have).
bool RestoreAddresses(const ConfigChange& taken);

// Deletes one address and nothing else: the kernel takes the secondary addresses of a subnet along
// with its primary one, so those are put back as they were.
std::error_code DeleteOneAddress(int index, std::uint32_t local, std::uint8_t prefix);

// The prefix of a contiguous mask (network order); -1 for a mask that is not contiguous.
int PrefixOfMask(std::uint32_t mask);

}  // namespace airhop::service
