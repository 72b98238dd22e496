/*
 * Keeps one entry per distinct sighting of a scan and, after a scan, decides which of several
 * networks sharing an SSID stays trusted. AddSSIDList either merges a repeat sighting into its
 * entry or appends a new one stamped with the scan counter. CheckConflictSSID then reads those
 * stamps and the infrastructure and security bits to mark all but one same-SSID rival as invalid
 * and outranked.
 */
#include "app/network/scanned_network.h"

#include <cstring>

#include "common/log/log_channels.h"

namespace airhop {

bool ScannedNetworkList::AddSSIDList(const std::uint8_t* ssid, std::uint32_t length, int signal, bool infrastructure,
                                     bool security, const std::uint8_t bssid[6], std::uint32_t frequency) {
  // A null SSID is accepted only with length 0. A 32-byte SSID fills ssid exactly and leaves the
  // last byte of ssidText as its terminator.
  if (length >= 33 || (ssid == nullptr && length > 0)) {
    logs::RvcPrjManag().Print("[AddSSIDList] error Invalid ssid length.");
    return false;
  }
  // A null BSSID is replaced by one fixed static array, so null sightings of the same SSID still
  // merge with each other.
  static const std::uint8_t kNoBssid[6] = {};
  if (bssid == nullptr) bssid = kNoBssid;
  for (ScannedNetwork& n : m_entries) {
    if (n.ssidLength == length && std::memcmp(n.bssid, bssid, 6) == 0 && n.infrastructure == infrastructure &&
        n.security == security && std::memcmp(n.ssid, ssid, length) == 0 && n.frequency == frequency) {
      // Averages with the stored value rather than over all sightings, truncating toward zero: -60
      // then -41 gives -101/2 = -50.
      n.signal = (n.signal + signal) / 2;
      n.lastSeen = m_nScanCounter;
      return true;
    }
  }
  ScannedNetwork n;
  if (length > 0) std::memcpy(n.ssid, ssid, length);
  n.ssidLength = length;
  // Bytes of 128 and above are copied unchanged.
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint8_t c = ssid[i];
    const bool control = c < 32 || c == 127;
    n.ssidText[i] = control ? '?' : static_cast<char>(c);
    n.controlCharacters = n.controlCharacters || control;
  }
  n.invalid = n.controlCharacters;
  n.signal = signal;
  n.lastSeen = m_nScanCounter;
  std::memcpy(n.bssid, bssid, 6);
  n.frequency = frequency;
  n.infrastructure = infrastructure;
  n.security = security;
  m_entries.push_back(n);
  return true;
}

void ScannedNetworkList::CheckConflictSSID() {
  for (ScannedNetwork& n : m_entries) {
    n.conflictCount = 0;
    // Only an earlier conflict's mark is cleared: a network marked for anything else (control
    // characters, infrastructure or security, a projector in standby) stays untrusted.
    if (n.flags == kScanFlagOutranked && !n.controlCharacters) n.invalid = false;
    n.flags &= ~kScanFlagOutranked;
  }
  const std::size_t count = m_entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    // An entry already counted belongs to a group that an earlier i has ranked, so each SSID group
    // is ranked once.
    if (m_entries[i].conflictCount > 0) continue;
    // current holds the survivor so far. Each later entry of the same SSID is matched against it,
    // and when the survivor loses, the newcomer takes its place. This leaves one unmarked entry
    // per SSID.
    std::size_t current = i;
    for (std::size_t j = i + 1; j < count; ++j) {
      ScannedNetwork& a = m_entries[current];
      ScannedNetwork& b = m_entries[j];
      if (a.ssidLength != b.ssidLength || std::memcmp(a.ssid, b.ssid, a.ssidLength) != 0) continue;
      ++a.conflictCount;
      ++b.conflictCount;
      const bool aSuspect = a.infrastructure || a.security;
      const bool bSuspect = b.infrastructure || b.security;
      bool aLoses;
      if (aSuspect != bSuspect) {
        // With exactly one suspect, that one loses whatever its scan.
        aLoses = aSuspect;
      } else {
        aLoses = a.lastSeen < b.lastSeen;  // equal: the later one in the list (b) loses
      }
      ScannedNetwork& loser = aLoses ? a : b;
      loser.invalid = true;
      loser.flags |= kScanFlagOutranked;
      if (aLoses) current = j;
    }
  }
}

}  // namespace airhop
