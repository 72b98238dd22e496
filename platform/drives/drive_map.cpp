#include "platform/drives/drive_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/sysroot.h"

namespace airhop::platform {

namespace fs = std::filesystem;

namespace {

char UpperLetter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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

std::string ReadSmallFile(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  return value;
}

bool Below(const fs::path& path, const char* folder) {
  const std::string p = path.string();
  const std::size_t n = std::char_traits<char>::length(folder);
  return p.size() > n && p.compare(0, n, folder) == 0 && p[n] == '/';
}

// A USB device's name in sysfs: bus and port path, "1-2" or "3-1.4" (interfaces add ":1.0").
bool IsUsbDeviceName(const std::string& name) {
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
  for (const fs::path& part : device) {
    prefix /= part;
    if (IsUsbDeviceName(part.string())) found = prefix;
  }
  return found.string();
}

// What sysfs says of the block device `major`:`minor`: its disk (for a partition, the disk it is on).
DriveType BlockDeviceType(const fs::path& sysfs, unsigned major, unsigned minor, std::string* usb_device) {
  std::error_code ec;
  fs::path device = fs::canonical(sysfs / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
  if (ec) return DriveType::kFixed;
  if (fs::exists(device / "partition", ec)) device = device.parent_path();
  *usb_device = UsbDeviceOf(device);
  if (major == 11 || ReadSmallFile(device / "device" / "type") == "5") return DriveType::kCdrom;
  if (ReadSmallFile(device / "removable") == "1") return DriveType::kRemovable;
  if (device.string().find("/usb") != std::string::npos) return DriveType::kRemovable;
  return DriveType::kFixed;
}

}  // namespace

std::string DecodeMountEscapes(std::string_view text) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
      const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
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
  if (Find(drive.letter) == nullptr) drives_.push_back(std::move(drive));
}

const Drive* DriveMap::Find(char letter) const {
  if (!IsLetter(letter)) return nullptr;
  const char upper = UpperLetter(letter);
  for (const Drive& d : drives_) {
    if (d.letter == upper) return &d;
  }
  return nullptr;
}

std::uint32_t DriveMap::LogicalDrives() const {
  std::uint32_t mask = 0;
  for (const Drive& d : drives_) mask |= 1u << (d.letter - 'A');
  return mask;
}

char DriveMap::PartnerOf(char letter, DriveType type) const {
  const Drive* drive = Find(letter);
  if (drive == nullptr || drive->usb_device.empty()) return 0;
  for (const Drive& d : drives_) {
    if (d.letter != drive->letter && d.type == type && d.usb_device == drive->usb_device) return d.letter;
  }
  return 0;
}

DriveType DriveMap::TypeOf(char letter) const {
  const Drive* d = Find(letter);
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
    if (line.size() < 2 || line.front() == '#' || !IsLetter(line[0]) || line[1] != ':') continue;
    std::size_t type_at = line.find_last_of(" \t");
    if (type_at == std::string_view::npos || type_at < 2) continue;
    std::string usb;
    if (line.substr(type_at + 1).starts_with("usb=")) {
      usb = std::string(line.substr(type_at + 5));
      line = TrimBlanks(line.substr(0, type_at));
      type_at = line.find_last_of(" \t");
      if (type_at == std::string_view::npos || type_at < 2) continue;
    }
    const auto type = TypeByName(line.substr(type_at + 1));
    const std::string root = DecodeMountEscapes(TrimBlanks(line.substr(2, type_at - 2)));
    if (!type || root.empty() || root.front() != '/') continue;
    map.Add(Drive{UpperLetter(line[0]), fs::path(root).lexically_normal(), *type, std::move(usb)});
  }
  return map;
}

std::optional<DriveMap> DriveMap::FromFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::getuid()) &&
                       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= 64 * 1024;
  std::string text;
  if (trusted) {
    text.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  if (!trusted) return std::nullopt;
  return ParseFile(text);
}

DriveMap DriveMap::FromMountTable(std::string_view mountinfo, const fs::path& sysfs) {
  struct Mount {
    fs::path point;
    unsigned major = 0;
    unsigned minor = 0;
    std::string fstype;
    std::string source;
  };
  std::vector<Mount> mounts;
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    if (!(fields >> id >> parent >> devno >> root >> point)) continue;
    std::string field;
    while (fields >> field && field != "-") {
    }
    Mount m;
    if (!(fields >> m.fstype >> m.source)) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(devno.c_str(), "%u:%u", &major, &minor) != 2) continue;
    m.point = DecodeMountEscapes(point);
    m.source = DecodeMountEscapes(m.source);
    m.major = major;
    m.minor = minor;
    if (!m.point.is_absolute()) continue;
    // A volume mounted again over the same place hides the earlier one.
    std::erase_if(mounts, [&](const Mount& o) { return o.point == m.point; });
    mounts.push_back(std::move(m));
  }

  DriveMap map;
  char next = 'D';
  for (const Mount& m : mounts) {
    // Volumes mounted through FUSE report a device number of their own: the source names the disk.
    unsigned major = m.major, minor = m.minor;
    struct stat st {};
    if (major == 0 && m.source.rfind("/dev/", 0) == 0 && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      major = ::major(st.st_rdev);
      minor = ::minor(st.st_rdev);
    }
    const bool block = major != 0 && major != 7;
    const bool media = Below(m.point, "/media") || Below(m.point, "/run/media") || Below(m.point, "/mnt");
    const bool system = Below(m.point, "/proc") || Below(m.point, "/sys") || Below(m.point, "/dev") ||
                        (Below(m.point, "/run") && !Below(m.point, "/run/media")) || Below(m.point, "/boot") ||
                        Below(m.point, "/snap");
    // A file bind-mounted over a file (as containers do with /etc/hosts) is no volume.
    std::error_code ec;
    const bool file = fs::exists(m.point, ec) && !fs::is_directory(m.point, ec);
    if (m.point != "/" && (!(block || media) || system || file)) continue;
    DriveType type = DriveType::kFixed;
    std::string usb;
    if (block) type = BlockDeviceType(sysfs, major, minor, &usb);
    if (m.fstype == "iso9660" || m.fstype == "udf") type = DriveType::kCdrom;
    if (m.point == "/") {
      map.drives_.insert(map.drives_.begin(), Drive{'C', m.point, type, std::move(usb)});
    } else if (next <= 'Z') {
      map.Add(Drive{next++, m.point, type, std::move(usb)});
    }
  }
  std::sort(map.drives_.begin(), map.drives_.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return map;
}

DriveMap DriveMap::Current() {
  if (auto from_file = FromFile(SysRoot::DrivesMap())) return std::move(*from_file);
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return FromMountTable(text.str());
}

ResolvedPath DriveMap::Open(std::string_view windows_path, int flags, ResolveError* error) const {
  const Drive* drive = windows_path.size() >= 2 && windows_path[1] == ':' ? Find(windows_path[0]) : nullptr;
  if (drive == nullptr) {
    if (error) *error = ResolveError::kNotFound;
    return {};
  }
  return OpenBelow(drive->root, windows_path.substr(2), flags, error);
}

}  // namespace airhop::platform
