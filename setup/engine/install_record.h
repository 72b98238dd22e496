// The install record: everything an installation made (files, folders, registry keys, menu entries,
// the group and its member, the service, the unit, the drivers), so that undoing a failed run and the
// uninstaller remove exactly those and nothing else.
//
// The file is root's and writable by nobody else; a record in any other state is not read, since it
// says what root deletes. One item a line: "<kind> <what>", kinds as in Kind's names below.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::setup {

class InstallRecord {
 public:
  enum class Kind {
    kFolder,      // an absolute folder path
    kFile,        // an absolute file path
    kKey,         // an HKLM key path (removed with everything below it)
    kGroup,       // a group the installation created
    kMember,      // "group user": a user the installation added to a group
    kService,     // a service name registered through the service program
    kAudioDriver, // the virtual audio driver, installed through the driver installer
    kNdisProtocol,// the NDIS protocol driver (Windows versions before Vista)
  };
  struct Item {
    Kind kind;
    std::string what;
    bool operator==(const Item&) const = default;
  };

  void Add(Kind kind, std::string what) { items_.push_back({kind, std::move(what)}); }
  bool Contains(Kind kind, std::string_view what) const;
  const std::vector<Item>& items() const { return items_; }
  void Clear() { items_.clear(); }

  std::string Format() const;
  static bool Parse(std::string_view text, InstallRecord* out);
  // Writes the record root-only (0600), through a temporary file and a rename.
  bool Store(const std::filesystem::path& file) const;
  // Reads a record that only root could have written; false otherwise or when it does not parse.
  static bool Load(const std::filesystem::path& file, InstallRecord* out);

 private:
  std::vector<Item> items_;
};

const char* KindName(InstallRecord::Kind kind);

}  // namespace airhop::setup
