#include "platform/drives/drive_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/core/sysroot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;

TEST(DriveMap, ParsesTheMapFile) {
  const DriveMap map = DriveMap::ParseFile(
      "# letter, mount point, kind\n"
      "E: /media/alice/TARVO_PJ_AH removable\r\n"
      "c: / fixed\n"
      "F: /media/alice/My Key   cdrom\n"
      "G: /media/alice/Tab\\011and\\040blank removable\n"
      "E: /elsewhere fixed\n"          // a letter already given: the first line wins
      "H: relative/path removable\n"   // not absolute
      "I: /x floppy\n"                 // no such kind
      "1: /x fixed\n"
      "J:/nospace fixed\n"
      "K: /media/alice/KEY DATA removable usb=1-2\n"
      "L: /media/alice/KEYCD cdrom usb=1-2\n"
      "M: /media/alice/OTHER cdrom usb=3-1\n"
      "N: /x usb=3-1\n"                 // no kind
      "\n");
  const std::vector<Drive> expected = {{'E', "/media/alice/TARVO_PJ_AH", DriveType::kRemovable},
                                       {'C', "/", DriveType::kFixed},
                                       {'F', "/media/alice/My Key", DriveType::kCdrom},
                                       {'G', "/media/alice/Tab\tand blank", DriveType::kRemovable},
                                       {'J', "/nospace", DriveType::kFixed},
                                       {'K', "/media/alice/KEY DATA", DriveType::kRemovable, "1-2"},
                                       {'L', "/media/alice/KEYCD", DriveType::kCdrom, "1-2"},
                                       {'M', "/media/alice/OTHER", DriveType::kCdrom, "3-1"}};
  EXPECT_EQ(map.drives(), expected);
  EXPECT_EQ(map.PartnerOf('k', DriveType::kCdrom), 'L');
  EXPECT_EQ(map.PartnerOf('E', DriveType::kCdrom), 0) << "no USB device known";
  EXPECT_EQ(map.LogicalDrives(),
            (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12));
  EXPECT_EQ(map.TypeOf('e'), DriveType::kRemovable);
  EXPECT_EQ(map.TypeOf('Z'), DriveType::kNoRootDir);
}

// The map file counts only when nobody but root or the caller could have written it.
TEST(DriveMap, UntrustedMapFileIsIgnored) {
  airhop::testing::TempSysRoot root;
  ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::RunDir(), 0755));
  const fs::path file = SysRoot::DrivesMap();
  const char* line = "Q: /quarantine removable\n";
  std::ofstream(file) << line;
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(DriveMap::FromFile(file));
  EXPECT_EQ(DriveMap::Current().TypeOf('Q'), DriveType::kRemovable);

  ::chmod(file.c_str(), 0664);  // group-writable
  EXPECT_FALSE(DriveMap::FromFile(file));
  const DriveMap machine = DriveMap::Current();  // the mount table instead
  EXPECT_TRUE(machine.Find('Q') == nullptr || machine.Find('Q')->root != "/quarantine");

  fs::remove(file);
  std::ofstream(root.path() / "elsewhere") << line;
  ::chmod((root.path() / "elsewhere").c_str(), 0644);
  fs::create_symlink(root.path() / "elsewhere", file);
  EXPECT_FALSE(DriveMap::FromFile(file));

  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(DriveMap::FromFile(file));  // refused at once, not a hang
}

// A sysfs tree of our own: a SATA disk, a USB stick that does not call itself removable, an optical
// drive.
void MakeBlockDevice(const fs::path& sysfs, const std::string& devno, const std::string& device_path,
                     const char* removable, const char* scsi_type, bool partition) {
  const fs::path device = sysfs / device_path;
  fs::create_directories(device);
  const fs::path disk = partition ? device.parent_path() : device;
  std::ofstream(disk / "removable") << removable << "\n";
  if (scsi_type) {
    fs::create_directories(disk / "device");
    std::ofstream(disk / "device" / "type") << scsi_type << "\n";
  }
  if (partition) std::ofstream(device / "partition") << "1\n";
  fs::create_directories(sysfs / "dev" / "block");
  fs::create_symlink(device, sysfs / "dev" / "block" / devno);
}

TEST(DriveMap, BuildsFromTheMountTable) {
  airhop::testing::TempSysRoot tmp;
  const fs::path sysfs = tmp.path() / "sys";
  MakeBlockDevice(sysfs, "8:2", "devices/pci0000:00/ata1/host0/block/sda/sda2", "0", "0", true);
  MakeBlockDevice(sysfs, "8:17", "devices/pci0000:00/usb2/2-1/host6/block/sdb/sdb1", "0", "0", true);
  MakeBlockDevice(sysfs, "11:0", "devices/pci0000:00/ata2/host1/block/sr0", "1", "5", false);
  MakeBlockDevice(sysfs, "8:33", "devices/pci0000:00/ata3/host2/block/sdc/sdc1", "1", "0", true);
  // The key's CD-ROM volume: a second unit of the stick's USB device.
  MakeBlockDevice(sysfs, "11:1", "devices/pci0000:00/usb2/2-1/2-1:1.0/host6/block/sr1", "1", "5", false);
  const std::string mountinfo =
      "21 1 0:20 / /proc rw - proc proc rw\n"
      "22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
      "23 22 0:5 / /dev rw - devtmpfs udev rw\n"
      "24 22 0:25 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "25 22 8:17 / /media/alice/TARVO\\040PJ\\040AH rw shared:1 - vfat /dev/sdb1 rw\n"
      "26 22 11:0 / /media/alice/DISC rw - iso9660 /dev/sr0 ro\n"
      "27 22 7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
      "28 22 0:44 / /mnt/share rw - tmpfs tmpfs rw\n"
      "29 22 8:33 / /data rw - ext4 /dev/sdc1 rw\n"
      "30 22 8:2 /etc/hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"
      "31 22 7:4 / /home/alice/image rw - ext4 /dev/loop4 rw\n"
      "32 22 11:1 / /media/alice/KEYCD ro - iso9660 /dev/sr1 ro\n"
      "garbage line\n";
  const DriveMap map = DriveMap::FromMountTable(mountinfo, sysfs);
  const std::string stick = (fs::canonical(sysfs) / "devices/pci0000:00/usb2/2-1").string();
  const std::vector<Drive> expected = {{'C', "/", DriveType::kFixed},
                                       {'D', "/media/alice/TARVO PJ AH", DriveType::kRemovable, stick},
                                       {'E', "/media/alice/DISC", DriveType::kCdrom},
                                       {'F', "/mnt/share", DriveType::kFixed},
                                       {'G', "/data", DriveType::kRemovable},
                                       {'H', "/media/alice/KEYCD", DriveType::kCdrom, stick}};
  EXPECT_EQ(map.drives(), expected);
  EXPECT_EQ(map.PartnerOf('D', DriveType::kCdrom), 'H');
  EXPECT_EQ(map.PartnerOf('H', DriveType::kRemovable), 'D');
}

// The real mount table, in a private mount namespace of our own: a volume mounted under /mnt with a
// label that has blanks in it gets a letter.
TEST(DriveMap, RealMountTableInAPrivateNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  if (!fs::is_directory("/mnt")) GTEST_SKIP() << "no /mnt to mount a volume below";
  airhop::testing::ChildProcess child([] {
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", "/mnt", "tmpfs", 0, "size=1m") != 0) return 77;
    const fs::path volume = "/mnt/TARVO PJ AH";
    fs::create_directory(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) return 10;
    std::ofstream in_volume(volume / "marker");
    in_volume << "x";
    in_volume.close();
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    const DriveMap map = DriveMap::FromMountTable(text.str());
    const Drive* c = map.Find('C');
    if (c == nullptr || c->root != "/") return 11;
    for (const Drive& d : map.drives()) {
      if (d.root == volume) {
        std::string letter(1, d.letter);
        const ResolvedPath found = map.Open(letter + ":\\MARKER", O_RDONLY);
        return found.fd.valid() && d.type == DriveType::kFixed ? 0 : 12;
      }
    }
    return 13;
  });
  const int result = child.Wait();
  if (result == 77) GTEST_SKIP() << "no private mount namespace can be made here";
  EXPECT_EQ(result, 0);
}

TEST(DriveMap, OpensFilesByWindowsPath) {
  airhop::testing::TempSysRoot tmp;
  fs::create_directories(tmp.path() / "key" / "System");
  std::ofstream(tmp.path() / "key" / "System" / "_FSTSTAT.dat") << "x";
  const DriveMap map = DriveMap::ParseFile("E: " + (tmp.path() / "key").string() + " removable\n");
  ResolveError error = ResolveError::kIo;
  EXPECT_TRUE(map.Open("e:\\SYSTEM\\_fststat.dat", O_RDONLY, &error).fd.valid());
  EXPECT_EQ(error, ResolveError::kNone);
  EXPECT_FALSE(map.Open("F:\\System\\_FSTSTAT.dat", O_RDONLY, &error).fd.valid());
  EXPECT_EQ(error, ResolveError::kNotFound);
  EXPECT_FALSE(map.Open("E:\\..\\key\\System\\_FSTSTAT.dat", O_RDONLY, &error).fd.valid());
  EXPECT_EQ(error, ResolveError::kRefused);
}

}  // namespace
}  // namespace airhop::platform
