/*
 * Builds the drive-letter map from a trusted map file or from /proc/self/mountinfo together with
 * sysfs, and answers letter queries and Windows-path opens against it. ParseFile turns letter
 * lines into Drives through Add, which keeps the first drive for each letter. FromMountTable drops
 * users' FUSE mounts, system folders and mount points that are not directories, classifies each
 * volume through sysfs, gives / the letter C, reuses kept letters, fills the rest from D upward
 * and sorts by letter. Current prefers the file and falls back to the mount table; KeepLetters
 * writes a mount-table map's letters back for other processes.
 */
#include "platform/drives/drive_map.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/sysroot.h"

namespace airhop::platform {

namespace fs = std::filesystem;

namespace {

// Casts through unsigned char so a negative char never reaches toupper.
char UpperLetter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A trailing \r is trimmed too, so a map file with CRLF line ends still parses.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<DriveType> TypeByName(std::string_view name) {
  if (name == "removable") return DriveType::kRemovable;
  if (name == "fixed") return DriveType::kFixed;
  if (name == "cdrom") return DriveType::kCdrom;
  return std::nullopt;
}

// Only the first line, which for a sysfs attribute is its whole value without the newline; a
// missing file gives empty text.
std::string ReadSmallFile(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  return value;
}

// A strict prefix that ends in '/': "/media/x" is below "/media", but "/media" itself and
// "/mediax" are not.
bool Below(const fs::path& path, const char* folder) {
  const std::string p = path.string();
  const std::size_t n = std::char_traits<char>::length(folder);
  return p.size() > n && p.compare(0, n, folder) == 0 && p[n] == '/';
}

// A USB device's name in sysfs: bus and port path, "1-2" or "3-1.4" (interfaces add ":1.0").
bool IsUsbDeviceName(const std::string& name) {
  // Needs digits on both sides of the first dash, with dots only after it: "3-1.4" passes, while
  // "usb1" and "1-2:1.0" fail.
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == dash) continue;
    if (!(std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i > dash))) return false;
  }
  return true;
}

// The USB device a sysfs device path hangs on: the path up to its innermost USB device, or empty.
std::string UsbDeviceOf(const fs::path& device) {
  fs::path prefix, found;
  // Walks the path part by part, so the last matching part wins: for .../3-1/3-1.4/3-1.4:1.0/...
  // the result ends in 3-1.4.
  for (const fs::path& part : device) {
    prefix /= part;
    if (IsUsbDeviceName(part.string())) found = prefix;
  }
  return found.string();
}

// What sysfs says of the block device `major`:`minor`: its disk (for a partition, the disk it is on).
DriveType BlockDeviceType(const fs::path& sysfs, unsigned major, unsigned minor, std::string* usb_device) {
  std::error_code ec;
  // canonical resolves the dev/block/<major>:<minor> entry to the device's place in the device
  // tree, whose path shows the bus it hangs on; a missing entry counts as fixed.
  fs::path device = fs::canonical(sysfs / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
  if (ec) return DriveType::kFixed;
  // A partition's folder lies inside its disk's folder, so the parent is the disk.
  if (fs::exists(device / "partition", ec)) device = device.parent_path();
  *usb_device = UsbDeviceOf(device);
  // Checked before the removable flag, so a device with major 11 or a device/type of 5 is a CD-ROM
  // even when it is also marked removable.
  if (major == 11 || ReadSmallFile(device / "device" / "type") == "5") return DriveType::kCdrom;
  if (ReadSmallFile(device / "removable") == "1") return DriveType::kRemovable;
  // A disk that is not marked removable but sits on a USB path is still removable.
  if (device.string().find("/usb") != std::string::npos) return DriveType::kRemovable;
  return DriveType::kFixed;
}

}  // namespace

std::string DecodeMountEscapes(std::string_view text) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs exactly three octal digits after the backslash; anything else is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
      // For example, \040 gives 0*64 + 4*8 + 0 = 32, a blank.
      const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      // A value of 0 and values of 256 and up are left as text.
      if (value > 0 && value < 256) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

void DriveMap::Add(Drive drive) {
  // The first drive for a letter wins; later drives with the same letter are dropped.
  if (Find(drive.letter) == nullptr) drives_.push_back(std::move(drive));
}

const Drive* DriveMap::Find(char letter) const {
  // A non-letter returns null; a lower-case letter is matched as upper case.
  if (!IsLetter(letter)) return nullptr;
  const char upper = UpperLetter(letter);
  for (const Drive& d : drives_) {
    if (d.letter == upper) return &d;
  }
  return nullptr;
}

std::uint32_t DriveMap::LogicalDrives() const {
  std::uint32_t mask = 0;
  // Letters run from 'A' to 'Z', so shifts stay between 0 and 25; C: sets bit 2, the value 4.
  for (const Drive& d : drives_) mask |= 1u << (d.letter - 'A');
  return mask;
}

char DriveMap::PartnerOf(char letter, DriveType type) const {
  const Drive* drive = Find(letter);
  // A drive with no USB device never pairs, so two drives with empty usb_device do not match.
  if (drive == nullptr || drive->usb_device.empty()) return 0;
  for (const Drive& d : drives_) {
    if (d.letter != drive->letter && d.type == type && d.usb_device == drive->usb_device) return d.letter;
  }
  return 0;
}

DriveType DriveMap::TypeOf(char letter) const {
  const Drive* d = Find(letter);
  // kNoRootDir for a letter that has no drive.
  return d ? d->type : DriveType::kNoRootDir;
}

DriveMap DriveMap::ParseFile(std::string_view text) {
  DriveMap map;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    // A line must start with a letter and a colon; blank lines, '#' lines and lines shorter than
    // two characters are skipped.
    if (line.size() < 2 || line.front() == '#' || !IsLetter(line[0]) || line[1] != ':') continue;
    // The type is the last blank-separated word, so the root may hold blanks itself, as in "E:
    // /mnt/my disk fixed".
    std::size_t type_at = line.find_last_of(" \t");
    if (type_at == std::string_view::npos || type_at < 2) continue;
    std::string usb;
    // A trailing usb= word is taken off first, then the type is looked for again in what is left.
    if (line.substr(type_at + 1).starts_with("usb=")) {
      usb = std::string(line.substr(type_at + 5));
      line = TrimBlanks(line.substr(0, type_at));
      type_at = line.find_last_of(" \t");
      if (type_at == std::string_view::npos || type_at < 2) continue;
    }
    const auto type = TypeByName(line.substr(type_at + 1));
    // The root is whatever lies between the colon and the type word.
    const std::string root = DecodeMountEscapes(TrimBlanks(line.substr(2, type_at - 2)));
    if (!type || root.empty() || root.front() != '/') continue;
    // lexically_normal makes roots compare equal however the line spelled them, for example with
    // doubled slashes or '.' parts.
    map.Add(Drive{UpperLetter(line[0]), fs::path(root).lexically_normal(), *type, std::move(usb)});
  }
  return map;
}

std::optional<DriveMap> DriveMap::FromFile(const fs::path& file) {
  const std::optional<std::string> text = ReadTrustedFile(file);
  // A missing or untrusted file gives nothing, so Current falls back to the mount table.
  if (!text) return std::nullopt;
  return ParseFile(*text);
}

namespace {

struct Mount {
  fs::path point;
  unsigned major = 0;
  unsigned minor = 0;
  std::string fstype;
  std::string options;  // the mount's own and its file system's, comma-separated
};

// The value of the numeric option `name` ("uid=", "user_id="), if the options hold it.
std::optional<unsigned long> NumberOption(const std::string& options, std::string_view name) {
  std::size_t at = 0;
  // at may equal options.size(), so an empty last option is still visited; end + 1 past the end
  // stops the loop.
  while (at <= options.size()) {
    std::size_t end = options.find(',', at);
    if (end == std::string::npos) end = options.size();
    const std::string_view option = std::string_view(options).substr(at, end - at);
    // Only one to ten digits after the name match: "uid=1000" gives 1000, while "uid=x" and "uid="
    // give nothing.
    if (option.starts_with(name) && option.size() > name.size() && option.size() - name.size() <= 10 &&
        option.substr(name.size()).find_first_not_of("0123456789") == std::string_view::npos) {
      return std::stoul(std::string(option.substr(name.size())));
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::vector<Mount> ParseMountTable(std::string_view mountinfo) {
  std::vector<Mount> mounts;
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point, mount_options, source, super_options;
    // The six fixed fields of a mountinfo line: mount id, parent id, major:minor, root, mount
    // point and mount options.
    if (!(fields >> id >> parent >> devno >> root >> point >> mount_options)) continue;
    std::string field;
    // Skips the optional fields up to the "-" separator.
    while (fields >> field && field != "-") {
    }
    Mount m;
    // After "-" come the file system type, the source and the super options; the source is read
    // only to reach the super options.
    if (field != "-" || !(fields >> m.fstype >> source)) continue;
    fields >> super_options;
    unsigned major = 0, minor = 0;
    char rest = 0;
    // 2 means major:minor with nothing after it; a trailing character makes the count 3 and the
    // line is dropped.
    if (std::sscanf(devno.c_str(), "%u:%u%c", &major, &minor, &rest) != 2) continue;
    m.point = DecodeMountEscapes(point);
    m.major = major;
    m.minor = minor;
    // Both option lists are joined so a search finds uid= or user_id= in either one.
    m.options = mount_options + "," + super_options;
    if (!m.point.is_absolute()) continue;
    // A volume mounted again over the same place hides the earlier one.
    std::erase_if(mounts, [&](const Mount& o) { return o.point == m.point; });
    mounts.push_back(std::move(m));
  }
  return mounts;
}

// FUSE mounts that root did not make: the kernel records the maker in "user_id=".
bool UsersFuseMount(const Mount& m) {
  if (m.fstype != "fuse" && m.fstype != "fuseblk" && !m.fstype.starts_with("fuse.")) return false;
  // A FUSE mount counts as a user's unless user_id= is present and equal to 0; a missing user_id=
  // also counts as a user's.
  return NumberOption(m.options, "user_id=") != std::optional<unsigned long>(0);
}

// The account folder of /media/<user>/<label> and /run/media/<user>/<label>.
std::string MediaUser(const fs::path& point) {
  std::vector<std::string> parts;
  // relative_path drops the leading '/', so /media/u/L gives the parts media, u and L.
  for (const fs::path& part : point.relative_path()) parts.push_back(part.string());
  if (parts.size() == 3 && parts[0] == "media") return parts[1];
  if (parts.size() == 4 && parts[0] == "run" && parts[1] == "media") return parts[2];
  return {};
}

}  // namespace

DriveMap DriveMap::FromMountTable(std::string_view mountinfo, const fs::path& sysfs, const std::vector<KeptLetter>& kept) {
  DriveMap map;
  map.from_mount_table_ = true;
  std::vector<Drive> volumes;  // in mount order, letters still to give
  for (const Mount& m : ParseMountTable(mountinfo)) {
    // Decided before anything looks at the mount point: a user's FUSE server may never answer.
    if (UsersFuseMount(m)) continue;
    // Major 0 and major 7 are not treated as block volumes.
    const bool block = m.major != 0 && m.major != 7;
    const bool media = Below(m.point, "/media") || Below(m.point, "/run/media") || Below(m.point, "/mnt");
    const bool system = Below(m.point, "/proc") || Below(m.point, "/sys") || Below(m.point, "/dev") ||
                        (Below(m.point, "/run") && !Below(m.point, "/run/media")) || Below(m.point, "/boot") ||
                        Below(m.point, "/snap");
    // / is always kept; any other mount needs a block device or a media folder, and must not lie
    // in a system folder. For example, a disk at /run/media/u/L is kept, while a mount with major
    // 0 at /run/user/x is not.
    if (m.point != "/" && (!(block || media) || system)) continue;
    // A file bind-mounted over a file (as containers do with /etc/hosts) is no volume.
    std::error_code ec;
    // A point whose check fails with an error is kept.
    if (m.point != "/" && fs::exists(m.point, ec) && !fs::is_directory(m.point, ec)) continue;
    Drive drive{0, m.point, DriveType::kFixed, {}};
    if (block) drive.type = BlockDeviceType(sysfs, m.major, m.minor, &drive.usb_device);
    // The file system type overrides sysfs: an ISO 9660 or UDF volume is a CD-ROM even on a USB
    // stick.
    if (m.fstype == "iso9660" || m.fstype == "udf") drive.type = DriveType::kCdrom;
    drive.device = ::makedev(m.major, m.minor);
    // Values up to 0xfffffffe go into uid_option; larger ones leave it empty.
    if (const auto uid = NumberOption(m.options, "uid="); uid && *uid <= 0xffffffffUL - 1) {
      drive.uid_option = static_cast<uid_t>(*uid);
    }
    drive.media_user = MediaUser(m.point);
    // / gets C at once; the other volumes wait so that kept letters are placed before new ones.
    if (m.point == "/") {
      drive.letter = 'C';
      map.drives_.push_back(std::move(drive));
    } else {
      volumes.push_back(std::move(drive));
    }
  }
  // A volume still mounted keeps its letter; the others take the lowest letters free, in mount order.
  const auto taken = [&](char letter) { return map.Find(letter) != nullptr; };
  for (Drive& volume : volumes) {
    for (const KeptLetter& k : kept) {
      // A kept letter applies only when the device number and the mount point both match and the
      // letter is still free; the first such entry wins.
      if (k.device == volume.device && k.root == volume.root && k.letter >= 'D' && k.letter <= 'Z' && !taken(k.letter)) {
        volume.letter = k.letter;
        // Copied, not moved: the entry in volumes keeps its letter, so the next loop skips it.
        map.drives_.push_back(volume);
        break;
      }
    }
  }
  char next = 'D';
  for (Drive& volume : volumes) {
    if (volume.letter != 0) continue;
    while (next <= 'Z' && taken(next)) ++next;
    // Past Z, the remaining volumes get no letter and are left out of the map.
    if (next > 'Z') break;
    volume.letter = next;
    map.drives_.push_back(std::move(volume));
  }
  // Sorted by letter, so drives() lists C first and new letters in their place among kept ones.
  std::sort(map.drives_.begin(), map.drives_.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return map;
}

// Compares the device number too; a drive from the map file has device 0, so it matches only
// another drive whose device is also 0.
const Drive* DriveMap::SameVolume(const Drive& drive) const {
  for (const Drive& d : drives_) {
    if (d.root == drive.root && d.device == drive.device) return &d;
  }
  return nullptr;
}

bool DriveMap::KeepLetters() const {
  // A map from the file has nothing to keep and reports success.
  if (!from_mount_table_) return true;
  std::vector<KeptLetter> letters;
  for (const Drive& d : drives_) {
    // C is left out because / always takes it.
    if (d.letter != 'C') letters.push_back({d.letter, d.device, d.root});
  }
  return WriteKeptLetters(SysRoot::DriveLetters(), letters);
}

DriveMap DriveMap::Current() {
  // A trusted map file replaces the mount table entirely.
  if (auto from_file = FromFile(SysRoot::DrivesMap())) return std::move(*from_file);
  // The process's own mount table, so the mounts visible to this process decide the map.
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return FromMountTable(text.str(), "/sys", ReadKeptLetters(SysRoot::DriveLetters()));
}

ResolvedPath DriveMap::Open(std::string_view windows_path, int flags, ResolveError* error) const {
  // Needs at least a letter and a colon; a shorter path or one without the colon is not found.
  const Drive* drive = windows_path.size() >= 2 && windows_path[1] == ':' ? Find(windows_path[0]) : nullptr;
  if (drive == nullptr) {
    if (error) *error = ResolveError::kNotFound;
    return {};
  }
  // Resolves the part after the colon below the root, for example "\System\_FSTSTAT.dat" for
  // "E:\System\_FSTSTAT.dat".
  return OpenBelow(drive->root, windows_path.substr(2), flags, error);
}

}  // namespace airhop::platform
