// The journal of every change the service makes to the machine: addresses, links, an adapter's
// configuration and the sound server's routing. A change is written and synced before it is made
// (with its token, the caller's uid and the state before it) and confirmed after, so that a service
// that dies at any point can put the machine right when it starts again (journal_replay.h).
//
// The file, var/lib/airhop/service/journal (folder 0700, file 0600, root's), holds one record per
// line, fields separated by blanks and escaped (%XX for blanks, '%', and bytes outside 0x21-0x7E):
//   boot <boot id>                        the first line: the boot the records belong to
//   <seq> begin <kind> <fields...>        a change about to be made
//   <seq> commit                          it was made
//   <seq> end                             it was undone, or what it made is gone
// Kinds and their fields:
//   addr    token instance uid ifindex ifname local prefix          an address the service added
//   deladdr token uid                                               a caller deletes that address
//   link    uid session ifindex ifname                              a link the service took down
//   config  uid ifindex ifname time n (address...){n} m (route...){m}
//           an adapter set to a fixed address; the addresses and routes it had before, and when
//   audio   uid session default n (input sink){n}
//           the sound server's default sink and the streams moved, with the sinks they came from
// Lines that do not parse (a write cut short by a crash, damage) are skipped; a file of another
// boot describes links and addresses that no longer exist and is discarded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/netlink/net_changes.h"

namespace airhop::service {

struct AddressChange {
  std::uint32_t token = 0;     // the NTE context handed to the caller
  std::uint32_t instance = 0;  // the NTE instance
  uid_t uid = 0;
  int ifindex = 0;
  std::string ifname;
  std::uint32_t local = 0;  // network order
  std::uint8_t prefix = 32;
  bool operator==(const AddressChange&) const = default;
};

struct AddressDelete {
  std::uint32_t token = 0;
  uid_t uid = 0;
  bool operator==(const AddressDelete&) const = default;
};

struct LinkChange {
  uid_t uid = 0;
  std::uint64_t session = 0;  // the connection that took it down
  int ifindex = 0;
  std::string ifname;
  bool operator==(const LinkChange&) const = default;
};

struct ConfigChange {
  uid_t uid = 0;
  int ifindex = 0;
  std::string ifname;
  std::uint64_t time = 0;  // CLOCK_BOOTTIME seconds when the addresses were taken
  std::vector<platform::Ipv4AddressEntry> addresses;
  std::vector<platform::Ipv4RouteEntry> routes;
};

struct AudioChange {
  uid_t uid = 0;
  std::uint64_t session = 0;
  std::string default_sink;  // before the change
  std::vector<std::pair<std::uint32_t, std::string>> moved;  // stream index, the sink it played to
  bool operator==(const AudioChange&) const = default;
};

using Change = std::variant<AddressChange, AddressDelete, LinkChange, ConfigChange, AudioChange>;

struct JournalEntry {
  Change change;
  bool committed = false;
};

// The records of a journal's text: the live entries by sequence number (begun and not ended), the
// boot they belong to, and the highest sequence number seen.
struct JournalContents {
  std::string boot_id;
  std::map<std::uint64_t, JournalEntry> live;
  std::uint64_t last_sequence = 0;
};
JournalContents ParseJournal(std::string_view text);
std::string FormatBegin(std::uint64_t seq, const Change& change);

// This boot's id (/proc/sys/kernel/random/boot_id) and the seconds since it (CLOCK_BOOTTIME).
std::string CurrentBootId();
std::uint64_t BootSeconds();

class Journal {
 public:
  // Test seams: called after a begin record is on disk (before the change is made), and before a
  // commit record is written (after the change was made).
  using Hook = void (*)();

  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens (creating) the journal in `folder` and reads it. A journal of another boot is discarded.
  // permission_denied when the folder or file is not root's alone; the system's error when they
  // cannot be made, read or written (a full disk: no_space_on_device). A journal that was read but
  // could not be written back takes no change (Begin fails) until a later Begin can write it.
  std::error_code Open(const std::filesystem::path& folder);
  // Whether changes can be recorded now.
  bool writable() const { return fd_ >= 0; }
  // The journal below the system root.
  static std::filesystem::path DefaultFolder();

  // Writes and syncs a begin record; its sequence number, 0 when it could not be written (the
  // change must then not be made).
  std::uint64_t Begin(const Change& change);
  bool Commit(std::uint64_t seq);
  bool End(std::uint64_t seq);
  // Replaces the file with the live entries alone (begun again, committed as they were): written to
  // a new file, synced, and renamed over the journal, so a crash at any point leaves one whole
  // journal. End does it by itself once the records of ended changes outnumber the live ones (and
  // there are at least kCompactAfter of them).
  bool Compact();
  static constexpr std::size_t kCompactAfter = 64;
  // Records in the file, and those of them that belong to ended changes.
  std::size_t records() const { return records_; }
  std::size_t dead_records() const { return dead_; }

  const std::map<std::uint64_t, JournalEntry>& live() const { return live_; }
  void set_after_begin(Hook hook) { after_begin_ = hook; }
  void set_before_commit(Hook hook) { before_commit_ = hook; }

 private:
  bool Append(const std::string& line);
  std::error_code Rewrite();

  std::filesystem::path file_;
  int fd_ = -1;
  bool read_ = false;  // the file's records are in live_: rewriting it loses nothing
  std::string boot_id_;
  std::map<std::uint64_t, JournalEntry> live_;
  std::uint64_t next_sequence_ = 1;
  std::size_t records_ = 0;
  std::size_t dead_ = 0;
  Hook after_begin_ = nullptr;
  Hook before_commit_ = nullptr;
};

}  // namespace airhop::service
