// Drive letters in place of Windows' volumes: which letters exist (GetLogicalDrives), what kind of
// drive each is (GetDriveType) and where its root lies, and files on a drive found through the
// case-insensitive resolver.
//
// The map comes from the file run/airhop/drives below the system root when that file can be trusted (a
// regular file owned by root or the caller and writable by nobody else), one drive a line:
//     E: /media/alice/TARVO_PJ_AH removable usb=1-2
// (letter, absolute mount point, removable|fixed|cdrom, and optionally the USB device the volume
// belongs to; octal escapes such as \040 for a blank are allowed in the mount point, '#' starts a
// comment). Otherwise it is built from the mount table (/proc/self/mountinfo) and sysfs: "/" is C:,
// and the volumes on block devices (loop devices aside) and whatever is mounted below /media,
// /run/media or /mnt, where desktops mount volumes under their labels, take the letters from D: on.
// A volume keeps the letter it was given while it stays mounted (drive_letters.h); a new one takes
// the lowest letter free. The block device is the one the mount table gives the volume (its device
// number), never what the mount's source text names: whoever mounts chooses that text. A FUSE mount
// that root did not make is no drive at all: any user may make one, of any content, anywhere they
// may write, and its server may leave whoever looks at it waiting for ever; nothing of it is looked
// at. A block device that sysfs marks removable or that hangs on a USB bus is removable, an optical
// drive (or an ISO 9660 or UDF volume) is a CD-ROM, anything else fixed. A volume on a USB device
// records the device (its sysfs path): the key's CD-ROM volume and its removable volume are two
// volumes of one device.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drive_letters.h"
#include "platform/files/case_insensitive_path.h"

namespace airhop::platform {

// Values as GetDriveType returns them.
enum class DriveType : int { kNoRootDir = 1, kRemovable = 2, kFixed = 3, kCdrom = 5 };

struct Drive {
  char letter = 0;  // 'A' to 'Z'
  std::filesystem::path root;
  DriveType type = DriveType::kFixed;
  std::string usb_device{};  // the USB device the volume is on; empty when none or unknown
  // What the mount table tells of the volume; the map file's drives have none of it.
  std::uint64_t device = 0;          // its device number, makedev(major, minor); 0 unknown
  std::optional<uid_t> uid_option{};  // its "uid=" option: the account its files are shown as owned by
  std::string media_user{};          // the account folder it was mounted in for that account, as udisks
                                     // does: /media/<user>/<label> or /run/media/<user>/<label>
  bool operator==(const Drive&) const = default;
};

class DriveMap {
 public:
  DriveMap() = default;

  // The map as it is now: the file when it can be trusted, else the mount table.
  static DriveMap Current();
  // The file's map; nothing when the file is missing or cannot be trusted.
  static std::optional<DriveMap> FromFile(const std::filesystem::path& file);
  static DriveMap ParseFile(std::string_view text);
  // The mount table's map: `mountinfo` is the text of /proc/self/mountinfo, `sysfs` the folder sysfs
  // is mounted on, `kept` the letters the volumes were given before.
  static DriveMap FromMountTable(std::string_view mountinfo, const std::filesystem::path& sysfs = "/sys",
                                 const std::vector<KeptLetter>& kept = {});

  // GetLogicalDrives: bit 0 is A:.
  std::uint32_t LogicalDrives() const;
  DriveType TypeOf(char letter) const;
  const Drive* Find(char letter) const;
  const std::vector<Drive>& drives() const { return drives_; }
  // The other drive of `type` on the same USB device as `letter` (the key's CD-ROM volume for its
  // removable volume); 0 when there is none or the drive is on no known USB device.
  char PartnerOf(char letter, DriveType type) const;
  // The drive of the same volume as `drive` (its root and, where known, its device), whatever its
  // letter now; null when the volume is gone.
  const Drive* SameVolume(const Drive& drive) const;

  // The letters of a map built from the mount table, to be kept in run/airhop/letters for every
  // other process (the service keeps them; a map from the file has none to keep). False when
  // they could not be written.
  bool KeepLetters() const;

  // Opens a file given as Windows spells it ("E:\System\_FSTSTAT.dat", the letter in either case)
  // below its drive's root; kNotFound when the letter has no drive.
  ResolvedPath Open(std::string_view windows_path, int flags, ResolveError* error = nullptr) const;

 private:
  void Add(Drive drive);
  std::vector<Drive> drives_;
  bool from_mount_table_ = false;
};

// Decodes the octal escapes (\040, \011, \012, \134) that the mount table uses for blanks and the like.
std::string DecodeMountEscapes(std::string_view text);

}  // namespace airhop::platform
