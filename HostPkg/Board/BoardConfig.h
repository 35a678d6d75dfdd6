// The board configuration: which host folders become volumes and which image files
// become disks (read in BoardConfig.cpp), and the devices the board makes of them
// (BoardTopology.cpp).
//
// A configuration file (hostboard --config FILE) is text, one setting per line:
//
//   # a comment (also ';'); blank lines are ignored
//   [folder]                 a volume over a host folder
//   path = work/esp          the folder (relative paths from the file's own folder)
//   label = ESP              the volume label until the firmware sets another
//   read-only = yes          yes/no, true/false, on/off, 1/0 (default no)
//   kind = sata              sata (default), nvme, usb (a removable stick), sd or emmc
//   size-limit = 64M         at most this many bytes of file data: beyond it writes
//                            fail with EFI_VOLUME_FULL (suffix K, M, G or T; default none)
//   model = Tessel SSD       what the disk reports as its model: ATA IDENTIFY model,
//                            NVMe model number, USB product string (printable ASCII,
//                            at most 40 characters; default the folder's or image's
//                            file name)
//   serial = SN0001          its serial number (printable ASCII, at most 20
//                            characters; default 16 hexadecimal digits of a hash of
//                            the absolute path, the same from run to run)
//
//   [disk]                   a disk over an image file
//   path = disk.img
//   read-only = no
//   kind = nvme
//   model = ...              as in [folder]
//   serial = ...
//
//   [eeprom]                 an I2C EEPROM chip (default, when there is no [eeprom]:
//                            one 256-byte chip at bus 0, address 0x57)
//   bus = 0                  its I2C bus (0 to 255)
//   address = 0x57           its 7-bit address (decimal, or hexadecimal with 0x)
//   size = 256               its bytes: a power of two from 128 to 64K (K allowed)
//   page = 16                its write page: a power of two up to its size
//   read-only = no           a held write-protect pin: writes are refused
//                            Its bytes are STATE_DIR/eeprom-BUS-AA.bin (AA hexadecimal).
//
//   [spi-flash]              the SPI NOR flash on select 0 (at most one section)
//   file = flash.bin         its bytes (default STATE_DIR/spi-flash.bin); 0xFF when new
//   size = 16M               a power of two from 64K to 256M (default the file's size,
//                            else 16M)
//
//   [nic]                    a network controller over a TAP device of the host
//   tap = tap0               the TAP device (it must exist: ip tuntap add ...)
//   mac = 02:00:00:00:00:01  its MAC address (unicast; default a locally administered
//                            one made from the state folder and the controller's index)
//   dhcp = on                its DHCPv4 service: on, off, or later:SECONDS (installed
//                            that long after the board started)
//
// Each section describes one device, in the order given. On the command line,
// --fs DIR[,ro][,sata|nvme|usb][,label=NAME] adds a volume, --disk a disk (DiskOption.h)
// and --nic a network controller, after those of --config; each is read through the
// settings of its section.
// With neither, the board mounts one folder: STATE_DIR/fs0, created if missing.
//
// Device paths: the devices of one kind take ports 0, 1, ... in order, volumes first,
// then disks; a volume is a GPT partition (its GUID made from the folder's absolute
// path, so a folder keeps its path from run to run) of the disk on that port:
//   sata  PciRoot(0x0)/Pci(0x1F,0x2)/Sata(PORT,0xFFFF,0x0)/HD(1,GPT,GUID,0x800,SIZE)
//   nvme  PciRoot(0x0)/Pci(0x3,0x0)/NVMe(PORT+1,EUI)/HD(1,GPT,GUID,0x800,SIZE)
//   usb   PciRoot(0x0)/Pci(0x1D,0x0)/USB(PORT,0x0)/HD(1,GPT,GUID,0x800,SIZE)
//   sd    VenHw(0D51905B-B77E-452A-A2C0-ECA0CC8D514A,000078F20000000000)/SD(PORT)/HD(...)
//   emmc  VenHw(0D51905B-B77E-452A-A2C0-ECA0CC8D514A,000079F20000000000)/eMMC(PORT)/Ctrl(0x0)/HD(...)
// SIZE is the size limit in 512-byte blocks, else 0x100000.
//
// The NVMe devices are the namespaces of one controller at PciRoot(0x0)/Pci(0x3,0x0),
// which reports the model and serial of its lowest namespace.
#pragma once

#include "DiskDevice.h"
#include "DiskKinds.h"
#include "EepromChip.h"
#include "HostFolder.h"

#include <Uefi.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

class Board;
class DiskKindProtocols;
class HostFileSystemDriver;
class HostFolderDevice;

// A volume's or disk's kind is the bus it sits on (kDiskKindNames names them).
using StorageKind = DiskBus;
inline constexpr size_t kStorageKindCount = kDiskKindCount;

struct VolumeConfig {
  HostFolderSettings Folder;
  StorageKind Kind = StorageKind::Sata;
  UINT16 Port = 0;
  // Unset: the defaults of the folder's name.
  std::optional<std::string> Model;
  std::optional<std::string> Serial;
};

struct DiskConfig {
  std::filesystem::path Image;
  bool ReadOnly = false;
  StorageKind Kind = StorageKind::Sata;
  UINT16 Port = 0;
  // Given by --disk only.
  UINT32 BlockSize = 512;
  UINT32 IoAlign = 0;
  // Unset: the defaults of the image's name.
  std::optional<std::string> Model;
  std::optional<std::string> Serial;
};

using MacAddressBytes = std::array<UINT8, 6>;

struct NicConfig {
  std::string Tap;
  // Unset: DefaultNicMac of the controller's index.
  std::optional<MacAddressBytes> Mac;
  enum class Dhcp { On, Off, Later };
  Dhcp Dhcp4 = Dhcp::On;
  UINT32 DhcpDelay = 0; // seconds, for Later
};

struct FlashConfig {
  // Empty: STATE_DIR/spi-flash.bin.
  std::filesystem::path File;
  // 0: the file's size, else 16 MiB.
  UINT64 Size = 0;
};

struct BoardConfig {
  std::vector<VolumeConfig> Volumes;
  std::vector<DiskConfig> Disks;
  std::vector<NicConfig> Nics;
  // Empty: the default chip.
  std::vector<EepromSettings> Eeproms;
  FlashConfig Flash;
};

// The chips a configuration gives the board: its own, or the default one.
std::vector<EepromSettings> BoardEepromsOf(const BoardConfig &Config);

// Parses a configuration's text; relative paths are taken from BaseDir. On an error
// the result is empty and Error says "line N: ...".
std::optional<BoardConfig> ParseBoardConfig(std::string_view Text, const std::filesystem::path &BaseDir,
                                            std::string &Error);
std::optional<BoardConfig> LoadBoardConfig(const std::filesystem::path &File, std::string &Error);
// The lines of --help for the board's devices: --fs, --disk, --nic, and --config with
// its sections.
std::string DeviceOptionsHelp();
// One device option as given: its name ("--fs") and value.
struct DeviceOptionValue {
  std::string Option;
  std::string Value;
};
// True when Arg ("--fs") is the option of a kind of device.
bool IsDeviceOption(std::string_view Arg);
// Parses the value of --fs.
std::optional<VolumeConfig> ParseFsOption(std::string_view Value, std::string &Error);
// Parses the value of --disk (DiskOption.h): its items are taken from the end, so an
// image name may itself hold commas.
std::optional<DiskOptions> ParseDiskOption(std::string_view Spec, std::string &Error);
// Parses the value of --nic: tap:NAME[,mac=MAC][,dhcp=on|off|later:SECONDS].
std::optional<NicConfig> ParseNicOption(std::string_view Value, std::string &Error);
// The value of a dhcp setting: on, off or later:SECONDS (1 to 86400).
bool ParseNicDhcp(std::string_view Text, NicConfig &Nic, std::string &Error);
// Six hexadecimal pairs separated by ':'; a unicast address.
std::optional<MacAddressBytes> ParseMacAddress(std::string_view Text, std::string &Error);
// The MAC address of controller Index when none is given: locally administered, the
// same for the same state folder and index at every run.
MacAddressBytes DefaultNicMac(const std::filesystem::path &StateDir, UINT32 Index);
// The configuration without --config and --fs: STATE_DIR/fs0, made if missing.
std::optional<BoardConfig> DefaultBoardConfig(const std::filesystem::path &StateDir, std::string &Error);

// The folder of the volume a board without --fs and --config mounts.
std::filesystem::path DefaultVolumeFolder(const std::filesystem::path &StateDir);
// The configuration of a run: the file's devices, then those of the device options in
// their order; with neither a file nor a folder option, the default one.
std::optional<BoardConfig> BoardConfigFor(const std::filesystem::path &ConfigFile,
                                          const std::vector<DeviceOptionValue> &Options,
                                          const std::filesystem::path &StateDir, std::string &Error);
// Numbers the ports of each kind: volumes first, then disks, in order.
void AssignPorts(BoardConfig &Config);

// The partition GUID of a volume over Folder, the same for the same absolute path.
EFI_GUID VolumePartitionGuid(const std::filesystem::path &Folder);
std::vector<UINT8> VolumeDevicePath(const VolumeConfig &Volume);

// Mounts a configured disk; the block-device driver's part of the board.
using DiskMounter = std::function<bool(Board &B, const DiskConfig &Disk, std::string &Error)>;

// The devices made from a configuration, with the file system driver, connected.
class BoardStorage {
public:
  // Nullptr with Error set when a folder is missing or a disk cannot be mounted.
  static std::unique_ptr<BoardStorage> Mount(Board &B, const BoardConfig &Config, const DiskMounter &MountDisk,
                                             std::string &Error);
  ~BoardStorage();
  BoardStorage(const BoardStorage &) = delete;
  BoardStorage &operator=(const BoardStorage &) = delete;

  const std::vector<std::unique_ptr<HostFolderDevice>> &Volumes() const { return Volumes_; }
  HostFileSystemDriver &FileSystemDriver() { return *Driver_; }

private:
  explicit BoardStorage(Board &B);

  std::unique_ptr<HostFileSystemDriver> Driver_;
  std::vector<std::unique_ptr<HostFolderDevice>> Volumes_;
  // The disk information or USB I/O on each volume's handle, removed before the volumes end.
  std::vector<std::unique_ptr<DiskKindProtocols>> Kinds_;
};

} // namespace Host
