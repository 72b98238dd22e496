/*
 * Tests the drive map against each source it reads: map-file lines, the map file's ownership and
 * kind checks, a mount table resolved against a sysfs tree built in a temporary folder, letters
 * kept across successive mount tables, the kept-letters file, a real mount table in a private
 * mount namespace, and opening files by a Windows path. Expected drives are compared whole, so
 * letter, root, kind, USB device, device number, owner id and account name all count. In each
 * expected list the drives follow the order of the lines that produce them, not the order of their
 * letters.
 */
#include "platform/drives/drive_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/core/sysroot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;

TEST(DriveMap, ParsesTheMapFile) {
  // The dropped lines show the rules: a letter already given, a relative root, an unknown kind, a
  // first field that is not a letter, and a missing kind. The kept lines show what is accepted: a
  // lowercase letter, a CR before the newline, blanks inside the root, octal escapes (\011 a tab,
  // \040 a blank), no blank after the colon, and a trailing usb= field.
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
  // Drives keep the order of the file, so E comes before C.
  const std::vector<Drive> expected = {{'E', "/media/alice/TARVO_PJ_AH", DriveType::kRemovable},
                                       {'C', "/", DriveType::kFixed},
                                       {'F', "/media/alice/My Key", DriveType::kCdrom},
                                       {'G', "/media/alice/Tab\tand blank", DriveType::kRemovable},
                                       {'J', "/nospace", DriveType::kFixed},
                                       {'K', "/media/alice/KEY DATA", DriveType::kRemovable, "1-2"},
                                       {'L', "/media/alice/KEYCD", DriveType::kCdrom, "1-2"},
                                       {'M', "/media/alice/OTHER", DriveType::kCdrom, "3-1"}};
  EXPECT_EQ(map.drives(), expected);
  // PartnerOf takes the letter in either case and finds the drive of the asked kind with the same
  // usb= value: K and L both carry 1-2. E has no usb= value, so it has no partner and 0 comes
  // back.
  EXPECT_EQ(map.PartnerOf('k', DriveType::kCdrom), 'L');
  EXPECT_EQ(map.PartnerOf('E', DriveType::kCdrom), 0) << "no USB device known";
  // Bit n stands for the letter 'A' + n: C is bit 2, E 4, F 5, G 6, J 9, K 10, L 11 and M 12, one
  // bit for each of the eight drives.
  EXPECT_EQ(map.LogicalDrives(),
            (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12));
  // TypeOf takes a lowercase letter too; a letter with no drive, as Z here, reads as kNoRootDir.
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
  // With mode 0644 and the caller as owner the file is accepted, and Current then reports Q from
  // it.
  ASSERT_TRUE(DriveMap::FromFile(file));
  EXPECT_EQ(DriveMap::Current().TypeOf('Q'), DriveType::kRemovable);

  ::chmod(file.c_str(), 0664);  // group-writable
  // A single write bit for the group is enough to refuse the file.
  EXPECT_FALSE(DriveMap::FromFile(file));
  const DriveMap machine = DriveMap::Current();  // the mount table instead
  // Q may still exist on this machine, so only the root that the file gave it is checked to be
  // gone.
  EXPECT_TRUE(machine.Find('Q') == nullptr || machine.Find('Q')->root != "/quarantine");

  fs::remove(file);
  std::ofstream(root.path() / "elsewhere") << line;
  ::chmod((root.path() / "elsewhere").c_str(), 0644);
  // The link's target has mode 0644, yet a link at the map's path is refused.
  fs::create_symlink(root.path() / "elsewhere", file);
  EXPECT_FALSE(DriveMap::FromFile(file));

  fs::remove(file);
  // The FIFO has mode 0600 and the caller as owner, so only its kind can refuse it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(DriveMap::FromFile(file));  // refused at once, not a hang
}

// A sysfs tree of our own: a SATA disk, a USB stick that does not call itself removable, an optical
// drive.
void MakeBlockDevice(const fs::path& sysfs, const std::string& devno, const std::string& device_path,
                     const char* removable, const char* scsi_type, bool partition) {
  // Builds the device folder and its link under dev/block, named by major:minor. Devices given the
  // type "5" come out as kCdrom in the test below.
  const fs::path device = sysfs / device_path;
  fs::create_directories(device);
  // For a partition, the flags go on the parent disk folder and the partition folder gets only a
  // partition file.
  const fs::path disk = partition ? device.parent_path() : device;
  std::ofstream(disk / "removable") << removable << "\n";
  if (scsi_type) {
    fs::create_directories(disk / "device");
    std::ofstream(disk / "device" / "type") << scsi_type << "\n";
  }
  if (partition) std::ofstream(device / "partition") << "1\n";
  fs::create_directories(sysfs / "dev" / "block");
  // Lookups by device number reach the device folder through this link, so the USB device is found
  // among the ancestors of the link's target.
  fs::create_symlink(device, sysfs / "dev" / "block" / devno);
}

// Packs a device number the way st_dev holds it, so it compares with Drive::device.
std::uint64_t Dev(unsigned major, unsigned minor) { return ::makedev(major, minor); }

TEST(DriveMap, BuildsFromTheMountTable) {
  airhop::testing::TempSysRoot tmp;
  const fs::path sysfs = tmp.path() / "sys";
  MakeBlockDevice(sysfs, "8:2", "devices/pci0000:00/ata1/host0/block/sda/sda2", "0", "0", true);
  // sdb1 sits below USB device 2-1 and reports removable 0, yet it comes out removable below:
  // being on a USB device decides its kind.
  MakeBlockDevice(sysfs, "8:17", "devices/pci0000:00/usb2/2-1/host6/block/sdb/sdb1", "0", "0", true);
  MakeBlockDevice(sysfs, "11:0", "devices/pci0000:00/ata2/host1/block/sr0", "1", "5", false);
  // sdc1 is on an ATA host but flagged removable, so it is removable with no USB device.
  MakeBlockDevice(sysfs, "8:33", "devices/pci0000:00/ata3/host2/block/sdc/sdc1", "1", "0", true);
  // The key's CD-ROM volume: a second unit of the stick's USB device.
  MakeBlockDevice(sysfs, "11:1", "devices/pci0000:00/usb2/2-1/2-1:1.0/host6/block/sr1", "1", "5", false);
  MakeBlockDevice(sysfs, "8:49", "devices/pci0000:00/usb3/3-1/host7/block/sdd/sdd1", "0", "0", true);
  MakeBlockDevice(sysfs, "8:65", "devices/pci0000:00/usb3/3-2/host8/block/sde/sde1", "1", "0", true);
  // Canonical paths, because the expected USB field is the resolved path of the USB device folder,
  // the one just above the host folder.
  const std::string ntfs_stick = (fs::canonical(sysfs) / "devices/pci0000:00/usb3/3-1").string();
  const std::string other_stick = (fs::canonical(sysfs) / "devices/pci0000:00/usb3/3-2").string();
  // Lines that get no letter: /proc, /dev, /run/user/1000, the squashfs and ext4 images on loop
  // devices, the bind mount of /etc/hosts (its root field is not /), the two FUSE mounts made for
  // user id 1001, and the garbage line.
  const std::string mountinfo =
      "21 1 0:20 / /proc rw - proc proc rw\n"
      "22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
      "23 22 0:5 / /dev rw - devtmpfs udev rw\n"
      "24 22 0:25 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      // Another account's FUSE mounts name a removable disk as their source and sit where desktops
      // mount sticks: neither is a drive, nor takes a letter.
      "40 22 0:61 / /media/alice/FAKE rw,nosuid,nodev - fuse.userfs /dev/sdb1 rw,user_id=1001,group_id=1001,allow_other\n"
      "41 22 0:62 / /home/bob/key rw,nosuid,nodev - fuse /dev/sdd1 rw,user_id=1001,group_id=1001\n"
      "25 22 8:17 / /media/alice/TARVO\\040PJ\\040AH rw shared:1 - vfat /dev/sdb1 rw,uid=1000,gid=1000,fmask=0022\n"
      "26 22 11:0 / /media/alice/DISC rw - iso9660 /dev/sr0 ro\n"
      "27 22 7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
      "28 22 0:44 / /mnt/share rw - tmpfs tmpfs rw\n"
      "29 22 8:33 / /data rw - ext4 /dev/sdc1 rw\n"
      "30 22 8:2 /etc/hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"
      "31 22 7:4 / /home/alice/image rw - ext4 /dev/loop4 rw\n"
      "32 22 11:1 / /media/alice/KEYCD ro - iso9660 /dev/sr1 ro\n"
      // Root's: NTFS through FUSE on a real disk (the disk's number), and a network share.
      "33 22 8:49 / /media/alice/NTFS rw - fuseblk /dev/sdd1 rw,user_id=0,group_id=0,allow_other\n"
      "34 22 0:63 / /mnt/ssh rw - fuse.sshfs host:/ rw,user_id=0,group_id=0\n"
      // A stick the desktop mounted for another account.
      "35 22 8:65 / /run/media/bob/STICK rw,nosuid - vfat /dev/sde1 rw,uid=1001,gid=1001\n"
      "garbage line\n";
  // No kept letters are passed, so letters are given from D onward in the order of the lines.
  const DriveMap map = DriveMap::FromMountTable(mountinfo, sysfs);
  const std::string stick = (fs::canonical(sysfs) / "devices/pci0000:00/usb2/2-1").string();
  const auto drive = [](char letter, const char* root, DriveType type, std::string usb, std::uint64_t device,
                        std::optional<uid_t> uid = std::nullopt, std::string user = {}) {
    return Drive{letter, root, type, std::move(usb), device, uid, std::move(user)};
  };
  // uid is set only where the mount options carry uid=, while every mount below /media/<name> or
  // /run/media/<name> gets an account name, with or without a uid. Root's fuseblk mount on sdd1 is
  // removable and carries its stick's USB device; root's sshfs mount is fixed.
  const std::vector<Drive> expected = {
      drive('C', "/", DriveType::kFixed, {}, Dev(8, 2)),
      drive('D', "/media/alice/TARVO PJ AH", DriveType::kRemovable, stick, Dev(8, 17), 1000, "alice"),
      drive('E', "/media/alice/DISC", DriveType::kCdrom, {}, Dev(11, 0), std::nullopt, "alice"),
      drive('F', "/mnt/share", DriveType::kFixed, {}, Dev(0, 44)),
      drive('G', "/data", DriveType::kRemovable, {}, Dev(8, 33)),
      drive('H', "/media/alice/KEYCD", DriveType::kCdrom, stick, Dev(11, 1), std::nullopt, "alice"),
      drive('I', "/media/alice/NTFS", DriveType::kRemovable, ntfs_stick, Dev(8, 49), std::nullopt, "alice"),
      drive('J', "/mnt/ssh", DriveType::kFixed, {}, Dev(0, 63)),
      drive('K', "/run/media/bob/STICK", DriveType::kRemovable, other_stick, Dev(8, 65), 1001, "bob")};
  EXPECT_EQ(map.drives(), expected);
  // D and H share USB device 2-1, so each is the other's partner, whichever kind is asked for.
  EXPECT_EQ(map.PartnerOf('D', DriveType::kCdrom), 'H');
  EXPECT_EQ(map.PartnerOf('H', DriveType::kRemovable), 'D');
}

// A volume keeps its letter while it stays mounted, whatever comes and goes ahead of it; a new one
// takes the lowest letter free. Each step's letters are kept for the next, as the service keeps them.
TEST(DriveMap, AVolumeKeepsItsLetterWhileMounted) {
  // Device numbers: 8:2 is root, 8:33 OTHER, 8:17 the key, 8:49 LATER, 8:50 NEXT, and 8:18 a
  // second device mounted at the key's folder.
  const std::string root = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
  const std::string other = "25 22 8:33 / /media/alice/OTHER rw - ext4 /dev/sdc1 rw\n";
  const std::string key = "26 22 8:17 / /media/alice/TARVO\\040PJ\\040AH rw - vfat /dev/sdb1 rw\n";
  const std::string later = "27 22 8:49 / /media/alice/LATER rw - ext4 /dev/sdd1 rw\n";
  const std::string next = "29 22 8:50 / /media/alice/NEXT rw - ext4 /dev/sdd2 rw\n";
  const std::string key_again = "28 22 8:18 / /media/alice/TARVO\\040PJ\\040AH rw - vfat /dev/sdb2 rw\n";
  struct Step {
    const char* what;
    std::string mountinfo;
    std::map<std::string, char> letters;  // mount point -> letter
  };
  // In the last step the kept E names device 8:17, but the key's folder now holds 8:18, so E is
  // free. NEXT, earlier in the table, takes E, and the key takes G, after the D and F that LATER
  // and OTHER keep.
  const Step steps[] = {
      {"another volume ahead of the key", root + other + key,
       {{"/media/alice/OTHER", 'D'}, {"/media/alice/TARVO PJ AH", 'E'}}},
      {"the other one goes", root + key, {{"/media/alice/TARVO PJ AH", 'E'}}},
      {"a new one takes the lowest free", root + key + later,
       {{"/media/alice/TARVO PJ AH", 'E'}, {"/media/alice/LATER", 'D'}}},
      {"the other one is back", root + key + later + other,
       {{"/media/alice/TARVO PJ AH", 'E'}, {"/media/alice/LATER", 'D'}, {"/media/alice/OTHER", 'F'}}},
      {"another device at the key's place is another volume", root + later + other + next + key_again,
       {{"/media/alice/LATER", 'D'}, {"/media/alice/OTHER", 'F'}, {"/media/alice/NEXT", 'E'},
        {"/media/alice/TARVO PJ AH", 'G'}}},
  };
  std::vector<KeptLetter> kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // With no sysfs every volume reads as fixed and no USB device is looked up, so only the
    // letters matter here.
    const DriveMap map = DriveMap::FromMountTable(step.mountinfo, "/nonexistent-sysfs", kept);
    std::map<std::string, char> letters;
    // The list is cleared only after FromMountTable has read it, then rebuilt from this step's
    // drives, C left out, as the next step's input.
    kept.clear();
    for (const Drive& d : map.drives()) {
      if (d.letter == 'C') continue;
      letters[d.root.string()] = d.letter;
      kept.push_back({d.letter, d.device, d.root});
    }
    EXPECT_EQ(letters, step.letters);
    // Through the file's text, as the other processes read it.
    kept = ParseKeptLetters(FormatKeptLetters(kept));
  }
}

// Another process finds the letters the service kept, and only in a file nobody else could write.
TEST(DriveMap, KeptLettersAreReadOnlyFromATrustedFile) {
  airhop::testing::TempSysRoot root;
  ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::RunDir(), 0755));
  // A root with a blank and a backslash checks that escaping survives the round trip through the
  // file.
  const std::vector<KeptLetter> letters = {{'F', Dev(8, 17), "/media/alice/My Key\\x"}, {'D', Dev(0, 44), "/mnt/share"}};
  ASSERT_TRUE(WriteKeptLetters(SysRoot::DriveLetters(), letters));
  EXPECT_EQ(ReadKeptLetters(SysRoot::DriveLetters()), letters);
  ::chmod(SysRoot::DriveLetters().c_str(), 0666);
  // Once others may write the file, it reads as an empty list, not as an error.
  EXPECT_TRUE(ReadKeptLetters(SysRoot::DriveLetters()).empty());
  // Dropped lines: the one for C, a relative root, a second line for E (the first wins), and a
  // device number that is not numeric.
  EXPECT_EQ(ParseKeptLetters("C 8:2 /\nE 8:17 relative\nE 8:17 /first\nE 8:18 /second\nG x:1 /bad\n"),
            (std::vector<KeptLetter>{{'E', Dev(8, 17), "/first"}}));
}

// The real mount table, in a private mount namespace of our own: a volume mounted under /mnt with a
// label that has blanks in it gets a letter.
TEST(DriveMap, RealMountTableInAPrivateNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  if (!fs::is_directory("/mnt")) GTEST_SKIP() << "no /mnt to mount a volume below";
  airhop::testing::ChildProcess child([] {
    // 77 means the namespace cannot be set up here and becomes a skip below; 10 to 13 each name
    // the step that failed.
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    // Without making / recursively private, the mounts below could propagate back to the host's
    // namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    // A tmpfs on /mnt keeps the test's folders off the host's /mnt.
    if (::mount("tmpfs", "/mnt", "tmpfs", 0, "size=1m") != 0) return 77;
    // mountinfo writes these blanks as \040, and FromMountTable must decode them for the root to
    // equal this path.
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
        // MARKER in capitals must reach the file created as marker, through whatever letter the
        // map gave the volume.
        const ResolvedPath found = map.Open(letter + ":\\MARKER", O_RDONLY);
        // A tmpfs has no block device in sysfs, so it reads as fixed.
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
  // Preset to kIo, so each check sees what Open wrote.
  ResolveError error = ResolveError::kIo;
  // The letter, the folder and the file name all match without case.
  EXPECT_TRUE(map.Open("e:\\SYSTEM\\_fststat.dat", O_RDONLY, &error).fd.valid());
  EXPECT_EQ(error, ResolveError::kNone);
  // F has no drive, which gives kNotFound, the same as a missing file.
  EXPECT_FALSE(map.Open("F:\\System\\_FSTSTAT.dat", O_RDONLY, &error).fd.valid());
  EXPECT_EQ(error, ResolveError::kNotFound);
  // Refused even though the path would lead back to the same file: any ".." is.
  EXPECT_FALSE(map.Open("E:\\..\\key\\System\\_FSTSTAT.dat", O_RDONLY, &error).fd.valid());
  EXPECT_EQ(error, ResolveError::kRefused);
}

}  // namespace
}  // namespace airhop::platform
