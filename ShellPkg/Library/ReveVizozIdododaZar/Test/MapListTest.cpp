// Drive mappings on a board with file systems and disks of every kind: default names in
// device-path text order, consistent names, the "path" variable, updates and rebuilds.
#include "BoardConfig.h"
#include "BoardDisks.h"
#include "HostFileSystemDriver.h"
#include "Faults.h"
#include "FirmwareTest.h"
#include "Images.h"
#include "Memory.h"
#include "ProtocolDatabase.h"
#include "SortCollation.h"
#include "UnicodeCollation.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/SortLib.h>
#include <Library/HostPlatformLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Restart installs this GUID with a null interface only to obtain a handle that the test can run
// as.
constexpr EFI_GUID kImageMarkGuid = {0x61C0D1A4, 0x2B7E, 0x4C35, {0x9A, 0x18, 0x44, 0xE2, 0x0F, 0x7D, 0xB3, 0x5C}};

// Only ASCII letters change. The environment map uses the result as its key, which makes variable
// names independent of case. Text must not be null.
std::u16string Fold(const CHAR16 *Text)
{
  std::u16string Folded;
  for (; *Text != 0; Text++) {
    Folded += (*Text >= u'a' && *Text <= u'z') ? CHAR16(*Text - u'a' + u'A') : *Text;
  }
  return Folded;
}

// The converted text is freed before returning, so listing the entries does not disturb the pool
// counts that some tests compare.
std::u16string TextOf(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  CHAR16 *Text = DevicePathAsText(Path, FALSE, FALSE);
  if (Text == nullptr) {
    return u"(none)";
  }
  std::u16string Result(Text);
  PoolFree(Text);
  return Result;
}

std::string Narrow(const std::u16string &Text)
{
  return std::string(Text.begin(), Text.end());
}

struct VolumeSpec {
  StorageKind Kind;
};

// Partitioned decides whether the image gets a partition table, and with it whether the disk
// yields one block device or two.
struct DiskOption {
  StorageKind Kind;
  bool Partitioned;
};

// Mount describes devices in Config_ and attaches them, then a test calls the mapping functions,
// which reach the fixture through a small shell protocol. Its callbacks are static and find the
// running test through Current. Bind and Unbind frame each life of the board; Restart goes through
// both, and devices have to be mounted again after it.
class MapListTest : public FirmwareTest {
protected:
  MapListTest()
  {
    Current = this;
    if (!KeepFirstSortCollation(B())) {
      Collation_ = std::make_unique<UnicodeCollation>(B());
    }
    Bind();
  }

  ~MapListTest() override
  {
    // Unbinding comes first because the shell callbacks depend on Current for as long as they are
    // installed.
    Unbind();
    Current = nullptr;
  }

  // The devices of a run; the same specs give the same folders and images every time.
  void Mount(const std::vector<VolumeSpec> &Volumes, const std::vector<DiskOption> &Disks)
  {
    // The old storage goes before the old disks, since its disks were mounted through Disks_. Both
    // go before the configuration they were built from is cleared.
    Storage_.reset();
    Disks_.reset();
    Config_ = {};
    // Folders are only ever added, so a second mount in the same test, also after a restart, finds
    // its earlier folders at the same indexes.
    while (Folders_.size() < Volumes.size()) {
      Folders_.push_back(std::make_unique<TempDir>());
    }
    for (size_t Index = 0; Index < Volumes.size(); Index++) {
      VolumeConfig Volume;
      Volume.Folder.Folder = Folders_[Index]->Path();
      Volume.Kind = Volumes[Index].Kind;
      Config_.Volumes.push_back(Volume);
    }
    for (size_t Index = 0; Index < Disks.size(); Index++) {
      DiskConfig Disk;
      Disk.Image = MakeImage("disk" + std::to_string(Index) + ".img", Disks[Index].Partitioned);
      Disk.Kind = Disks[Index].Kind;
      Config_.Disks.push_back(Disk);
    }
    // Ports are assigned once all volumes and disks are listed. The expected names show the
    // effect: two SATA volumes take ports 0 and 1, so the SATA disk gets port 2. VolumePathOf
    // reads the same configuration later.
    AssignPorts(Config_);
    Disks_ = std::make_unique<BoardDisks>(B());
    const DiskMounter MountDisk = [this](Board &, const DiskConfig &Disk, std::string &Error) {
      return Disks_->Mount({.Image = Disk.Image, .ReadOnly = Disk.ReadOnly, .Bus = Disk.Kind, .Port = Disk.Port},
                           Error);
    };
    std::string Error;
    Storage_ = BoardStorage::Mount(B(), Config_, MountDisk, Error);
    // This assertion ends only Mount, not the test that called it.
    ASSERT_NE(Storage_, nullptr) << Error;
  }

  // Builds the board anew on the same state folder; the devices must be mounted again.
  void Restart()
  {
    // Storage, disks and collation were built on the old board and must be gone before it is
    // replaced.
    Unbind();
    RestartBoard();
    HostPlatformSetup(St());
    // The new board needs a handle for the test's image before the boot services library can be
    // set up with it.
    ASSERT_EQ(B().Protocols().InstallProtocolInterface(&Image_, &kImageMarkGuid, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(BootServicesTableSetup(Image_, St()), EFI_SUCCESS);
    Collation_ = std::make_unique<UnicodeCollation>(B());
    EXPECT_EQ(Collation_->Status(), EFI_SUCCESS);
    // Binding comes last because it uses the new board's runtime services and the library globals
    // set up above.
    Bind();
  }

  // The map list as (name, device-path text), in list order.
  std::vector<std::pair<std::string, std::string>> Entries()
  {
    std::vector<std::pair<std::string, std::string>> Result;
    for (LIST_LINK *Node = GetFirstNode(&gMapList); !IsHeadNode(&gMapList, Node);
         Node = GetNodeAfter(&gMapList, Node)) {
      // The list links are embedded in the entries, so the entry is recovered from the position of
      // its Link field.
      const MAP_ENTRY *Entry = BASE_CR(Node, MAP_ENTRY, Link);
      Result.emplace_back(Narrow(Entry->MapName), Narrow(TextOf(Entry->DevicePath)));
    }
    return Result;
  }

  std::string VolumeText(size_t Index) { return Narrow(TextOf(VolumePathOf(Index))); }

  const EFI_DEVICE_PATH_PROTOCOL *VolumePathOf(size_t Index)
  {
    // The bytes are stored in Paths_ because the returned pointer must outlive this call. Growing
    // the outer vector moves the inner vectors but not their bytes, so pointers handed out earlier
    // stay valid.
    Paths_.push_back(VolumeDevicePath(Config_.Volumes[Index]));
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Paths_.back().data());
  }

  std::optional<std::u16string> Env(const std::u16string &Name) const
  {
    // An unset variable gives nullopt, so a test can tell it apart from any stored text.
    auto Found = Environment_.find(Fold(Name.c_str()));
    if (Found == Environment_.end()) {
      return std::nullopt;
    }
    return Found->second;
  }

  // An empty value removes the variable, as the shell does.
  void SetEnv(const std::u16string &Name, const std::u16string &Value)
  {
    if (Value.empty()) {
      Environment_.erase(Fold(Name.c_str()));
      return;
    }
    Environment_[Fold(Name.c_str())] = Value;
  }

  BoardStorage &Storage() { return *Storage_; }

  // Pool blocks of the image the test runs as.
  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Empties the map list as the framework's destructor does.
  void FreeMapList()
  {
    // Exit drops the entries and Init makes the list usable again, so a test can carry on with an
    // empty list.
    CommandLibExit(gImageHandle, gST);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  }

  // An error value here makes the shell's SetEnv refuse without touching the environment.
  EFI_STATUS SetEnvStatus_ = EFI_SUCCESS;
  // Counts refused SetMap calls as well as successful ones.
  unsigned SetMapCalls_ = 0;
  EFI_STATUS SetMapStatus_ = EFI_SUCCESS;

private:
  void Bind()
  {
    // Restart replaces the board, so the global runtime services pointer is fetched again at each
    // binding.
    gRT = B().RuntimeServices();
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    // The protocol is cleared and only four functions are filled in. Mapping code that starts to
    // use another shell function needs a callback added here, as the remaining pointers are null.
    Shell_ = {};
    Shell_.GetEnv = ShGetEnv;
    Shell_.SetEnv = ShSetEnv;
    Shell_.SetMap = ShSetMap;
    Shell_.GetMapFromDevicePath = ShGetMapFromDevicePath;
    mShellProtocol = &Shell_;
  }

  void Unbind()
  {
    // The library is closed first, while the devices and the collation still exist. Storage then
    // goes before the disks beneath it, as in Mount.
    CommandLibExit(gImageHandle, gST);
    mShellProtocol = nullptr;
    Storage_.reset();
    Disks_.reset();
    Collation_.reset();
  }

  // A disk of 256 zero blocks, or with one MBR partition from block 64 to its end.
  std::filesystem::path MakeImage(const std::string &Name, bool Partitioned)
  {
    std::vector<UINT8> Data(256 * 512);
    if (Partitioned) {
      // The partition table of an MBR starts at byte 446. Within the entry, byte 4 is the type,
      // bytes 8 to 11 the first block and bytes 12 to 15 the number of blocks.
      UINT8 *Entry = &Data[446];
      Entry[4] = 0x83;
      const UINT32 Start = 64;
      // 256 - 64 = 192 blocks, which appear as 0x40 and 0xc0 in the partition's device path.
      const UINT32 Size = 256 - Start;
      std::memcpy(Entry + 8, &Start, 4);
      std::memcpy(Entry + 12, &Size, 4);
      // Without these two signature bytes at the end of the first block, the sector does not count
      // as an MBR.
      Data[510] = 0x55;
      Data[511] = 0xAA;
    }
    const std::filesystem::path Path = Images_.Path() / Name;
    // The stream is a temporary and closes at the end of the statement, so the image is completely
    // written before its path is returned.
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
    return Path;
  }

  // The pointer leads into the stored string, so it is good only until that variable is changed or
  // removed.
  static const CHAR16 *EFIAPI ShGetEnv(const CHAR16 *Name)
  {
    auto Found = Current->Environment_.find(Fold(Name));
    return Found == Current->Environment_.end() ? nullptr : Found->second.c_str();
  }

  // The configured error is returned before anything else happens. A null or empty value removes
  // the variable, matching SetEnv of the fixture.
  static EFI_STATUS EFIAPI ShSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile)
  {
    if (EFI_ERROR(Current->SetEnvStatus_)) {
      return Current->SetEnvStatus_;
    }
    EXPECT_TRUE(Volatile) << "mapping variables are volatile";
    if (Value == nullptr || Value[0] == 0) {
      Current->Environment_.erase(Fold(Name));
    } else {
      Current->Environment_[Fold(Name)] = Value;
    }
    return EFI_SUCCESS;
  }

  // The call is counted before a refusal is considered. Accepted names go into the list with the
  // last argument FALSE, so names added this way leave the "path" variable alone.
  static EFI_STATUS EFIAPI ShSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping)
  {
    Current->SetMapCalls_++;
    if (EFI_ERROR(Current->SetMapStatus_)) {
      return Current->SetMapStatus_;
    }
    return AddMapEntry(Mapping, DevicePath, 0, FALSE);
  }

  // Paths match only if their size and all their bytes are equal. The first matching entry in list
  // order supplies the name, and null means the device has none yet.
  static const CHAR16 *EFIAPI ShGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath)
  {
    const UINTN Size = DevicePathByteSize(*DevicePath);
    for (LIST_LINK *Node = GetFirstNode(&gMapList); !IsHeadNode(&gMapList, Node);
         Node = GetNodeAfter(&gMapList, Node)) {
      const MAP_ENTRY *Entry = BASE_CR(Node, MAP_ENTRY, Link);
      if (DevicePathByteSize(Entry->DevicePath) == Size && std::memcmp(Entry->DevicePath, *DevicePath, Size) == 0) {
        return Entry->MapName;
      }
    }
    return nullptr;
  }

  // Points to the running test, because the shell callbacks carry no context of their own.
  static MapListTest *Current;

  EFI_HANDLE Image_ = nullptr;
  EFI_SHELL_PROTOCOL Shell_{};
  // Keys are folded to upper case; the values keep their case.
  std::map<std::u16string, std::u16string> Environment_;
  std::unique_ptr<UnicodeCollation> Collation_;
  TempDir Images_;
  std::vector<std::unique_ptr<TempDir>> Folders_;
  BoardConfig Config_;
  std::unique_ptr<BoardDisks> Disks_;
  std::unique_ptr<BoardStorage> Storage_;
  std::vector<std::vector<UINT8>> Paths_;
};

MapListTest *MapListTest::Current = nullptr;

// Volumes are mounted SATA, NVMe, USB, SATA; the names follow the text of their paths:
// Pci(0x1D,..) (USB) before Pci(0x1F,..) (SATA) before Pci(0x3,..) (NVMe).
const std::vector<VolumeSpec> kVolumes = {
    {StorageKind::Sata}, {StorageKind::Nvme}, {StorageKind::Usb}, {StorageKind::Sata}};
// The two partitioned disks give two block devices each and the USB disk gives one, which makes
// the five BLK names expected below.
const std::vector<DiskOption> kDisks = {
    {StorageKind::Sata, true}, {StorageKind::Nvme, true}, {StorageKind::Usb, false}};

// Each volume gets a default name directly followed by its consistent name, and the block devices
// come after all volumes: 4 * 2 + 5 = 13 entries.
TEST_F(MapListTest, EveryVolumeAndDiskGetsDefaultAndConsistentNamesInPathTextOrder)
{
  Mount(kVolumes, kDisks);
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  // The first number of a consistent name is the controller's place in text order: USB 0, SATA 1,
  // NVMe 2. The second SATA volume has port 1, written b, then 65535, a, and partition 1 as a
  // digit. NVMe adds no data of its own, so its partition number comes out as b.
  const std::vector<std::pair<std::string, std::string>> Expected = {
      {"FS0:", VolumeText(2)},
      {"HD0a0b:", VolumeText(2)},
      {"FS1:", VolumeText(0)},
      {"HD1a65535a1:", VolumeText(0)},
      {"FS2:", VolumeText(3)},
      {"HD1b65535a1:", VolumeText(3)},
      {"FS3:", VolumeText(1)},
      {"HD2b:", VolumeText(1)},
      {"BLK0:", "PciRoot(0x0)/Pci(0x1d,0x0)/USB(0x1,0x0)"},
      {"BLK1:", "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x2,0xffff,0x0)"},
      {"BLK2:", "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x2,0xffff,0x0)/HD(1,MBR,0x00000000,0x40,0xc0)"},
      {"BLK3:", "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x2,"},
      {"BLK4:", "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x2,"},
  };
  const auto Actual = Entries();
  ASSERT_EQ(Actual.size(), Expected.size());
  for (size_t Index = 0; Index < Expected.size(); Index++) {
    SCOPED_TRACE(Expected[Index].first);
    EXPECT_EQ(Actual[Index].first, Expected[Index].first);
    // Only the start is compared, because the expected NVMe text stops before the identifier in
    // the node. The disk and its partition share that start, and the check for "/HD(" after the
    // loop tells the partition apart.
    EXPECT_TRUE(Actual[Index].second.starts_with(Expected[Index].second)) << Actual[Index].second;
  }
  EXPECT_TRUE(Actual[11].second.ends_with(")")) << "the NVMe disk itself";
  EXPECT_NE(Actual[12].second.find("/HD(1,MBR,"), std::string::npos) << "its partition";
}

TEST_F(MapListTest, SameFoldersAndImagesGiveSameNamesAfterRestart)
{
  Mount(kVolumes, kDisks);
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  const auto Before = Entries();
  const auto PathBefore = Env(u"path");
  // Without this check, two empty lists would compare equal and the test would show nothing.
  ASSERT_FALSE(Before.empty());
  Restart();
  Mount(kVolumes, kDisks);
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  EXPECT_EQ(Entries(), Before);
  EXPECT_EQ(Env(u"path"), PathBefore);
}

TEST_F(MapListTest, PathListsEveryFileSystemInNameOrder)
{
  Mount({{StorageKind::Sata}, {StorageKind::Sata}}, {});
  // A rebuild replaces the old value instead of extending it, so "old:" must not appear in the
  // result.
  SetEnv(u"path", u"old:\\");
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  // Each file system contributes its tools folder, its boot folder and its root, in this order,
  // before the next one starts.
  EXPECT_EQ(Env(u"path"), u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
}

TEST_F(MapListTest, UpdateNamesOnlyNewFileSystemsAndLeavesPath)
{
  Mount({{StorageKind::Sata}, {StorageKind::Sata}}, {});
  // The second volume loses its file system but keeps its handle, so the first build finds only
  // one volume and makes two names.
  ASSERT_EQ(Bs()->DisconnectController(Storage().Volumes()[1]->Handle(), nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  ASSERT_EQ(Entries().size(), 2u);
  const auto PathBefore = Env(u"path");
  // The second volume's file system starts while the shell runs.
  ASSERT_EQ(Bs()->ConnectController(Storage().Volumes()[1]->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(UpdateMappings(), EFI_SUCCESS);
  const auto Actual = Entries();
  ASSERT_EQ(Actual.size(), 4u);
  EXPECT_EQ(Actual[0].first, "FS0:");
  EXPECT_EQ(Actual[1].first, "HD0a65535a1:");
  EXPECT_EQ(Actual[2].first, "FS1:");
  EXPECT_EQ(Actual[3].first, "HD0b65535a1:");
  EXPECT_EQ(Actual[2].second, VolumeText(1));
  // Both calls come from the update, one for the default and one for the consistent name. The
  // initial build adds its entries without the shell's SetMap.
  EXPECT_EQ(SetMapCalls_, 2u);
  EXPECT_EQ(Env(u"path"), PathBefore);

  // Nothing new: no further names.
  ASSERT_EQ(UpdateMappings(), EFI_SUCCESS);
  EXPECT_EQ(Entries().size(), 4u);
}

// An update passes a default and a consistent name per volume to SetMap, so two volumes need four
// calls. A refusal ends it at once: one call, no entry, and the refusal's status is returned.
// Having nothing to name counts as success.
TEST_F(MapListTest, UpdateStopsAtFirstRefusedName)
{
  struct Case {
    size_t Volumes;
    EFI_STATUS SetMapStatus;
    EFI_STATUS Status;
    unsigned SetMapCalls;
    size_t Entries;
  };
  const Case Cases[] = {
      {0, EFI_SUCCESS, EFI_SUCCESS, 0, 0},
      {2, EFI_SUCCESS, EFI_SUCCESS, 4, 4},
      {2, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED, 1, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Volumes);
    Mount(std::vector<VolumeSpec>(C.Volumes, VolumeSpec{StorageKind::Sata}), {});
    // Names left by the previous case or given during mounting would make a volume look already
    // known, so the list is emptied before the update is measured.
    FreeMapList();
    SetMapCalls_ = 0;
    SetMapStatus_ = C.SetMapStatus;
    EXPECT_EQ(UpdateMappings(), C.Status);
    EXPECT_EQ(SetMapCalls_, C.SetMapCalls);
    EXPECT_EQ(Entries().size(), C.Entries);
    SetMapStatus_ = EFI_SUCCESS;
  }
}

// The old entry shows that a rebuild clears the list even when it then finds no device to name.
TEST_F(MapListTest, NoDevicesGivesNotFoundAndEmptyList)
{
  // The path bytes are a temporary that lasts only until the end of this statement, so AddMapEntry
  // has to take its copy within the call.
  AddMapEntry(u"OLD:", reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(VolumeDevicePath(VolumeConfig{}).data()), 0,
              FALSE);
  EXPECT_EQ(CreateInitialMappings(), EFI_NOT_FOUND);
  EXPECT_TRUE(IsListEmpty(&gMapList));
  EXPECT_EQ(Env(u"path"), std::nullopt);
}

TEST_F(MapListTest, RebuildRestoresCurrentMappingFromCwd)
{
  struct Case {
    const char16_t *Cwd; // nullptr: unset
    EFI_STATUS Status;
    const char *Current; // nullptr: none
    size_t BlockNames;
  };
  // The drive is looked up without regard to case, by default or consistent name. An unknown drive
  // leaves no current mapping but is no error. A "cwd" without a colon is refused, and the rebuild
  // ends before any block device is named, hence 0.
  const Case Cases[] = {
      {u"fs1:\\dir", EFI_SUCCESS, "FS1:", 1},   {u"hd1a65535a1:\\", EFI_SUCCESS, "HD1a65535a1:", 1},
      {u"nosuch:\\x", EFI_SUCCESS, nullptr, 1}, {u"fs0", EFI_UNSUPPORTED, nullptr, 0},
      {nullptr, EFI_SUCCESS, nullptr, 1},
  };
  Mount({{StorageKind::Sata}, {StorageKind::Sata}}, {{StorageKind::Usb, false}});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Cwd == nullptr ? "(unset)" : Narrow(C.Cwd));
    ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
    // A current mapping is set by hand so that the rebuild has one to restore. The fifth case
    // shows that it matters: its first build succeeds although "cwd" still holds the "fs0" refused
    // in the fourth, because no mapping was current then.
    gCurrentMapping = FindMapByName(u"FS0:");
    if (C.Cwd != nullptr) {
      SetEnv(u"cwd", C.Cwd);
    } else {
      SetEnv(u"cwd", u"");
    }
    EXPECT_EQ(CreateInitialMappings(), C.Status);
    if (C.Current == nullptr) {
      EXPECT_EQ(gCurrentMapping, nullptr);
    } else {
      ASSERT_NE(gCurrentMapping, nullptr);
      EXPECT_EQ(Narrow(gCurrentMapping->MapName), C.Current);
    }
    // The number of BLK names tells how far the rebuild got: 1 for the single USB disk, or 0 if it
    // stopped early.
    size_t Blocks = 0;
    for (const auto &[Name, Path] : Entries()) {
      Blocks += Name.starts_with("BLK") ? 1 : 0;
    }
    EXPECT_EQ(Blocks, C.BlockNames);
  }
}

TEST_F(MapListTest, FindMatchesNamesWithoutCase)
{
  Mount({{StorageKind::Sata}, {StorageKind::Usb}}, {});
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  struct Case {
    const char16_t *Name;
    const char *Found; // nullptr: none
  };
  // A name must match as a whole, colon included, so "fs0" finds nothing. The entry returned keeps
  // the spelling it was stored with.
  const Case Cases[] = {
      {u"fs0:", "FS0:"},       {u"FS1:", "FS1:"}, {u"hd1a65535a1:", "HD1a65535a1:"},
      {u"Hd0A0B:", "HD0a0b:"}, {u"fs0", nullptr}, {u"fs2:", nullptr},
      {u"", nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(C.Name));
    const MAP_ENTRY *Entry = FindMapByName(C.Name);
    if (C.Found == nullptr) {
      EXPECT_EQ(Entry, nullptr);
    } else {
      ASSERT_NE(Entry, nullptr);
      EXPECT_EQ(Narrow(Entry->MapName), C.Found);
    }
  }
}

TEST_F(MapListTest, AddKeepsEntryWhenPathCannotBeSet)
{
  const auto Path = VolumeDevicePath(VolumeConfig{});
  const auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  ASSERT_EQ(AddMapEntry(u"FS7:", DevicePath, 0, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Env(u"path"), u"FS7:\\efi\\tools\\;FS7:\\efi\\boot\\;FS7:\\");
  SetEnvStatus_ = EFI_WRITE_PROTECTED;
  // The entry is added before the path is written, and the failed write does not take it back. A
  // caller that gets this error therefore still has FS8: in the list.
  EXPECT_EQ(AddMapEntry(u"FS8:", DevicePath, 0, TRUE), EFI_WRITE_PROTECTED);
  const auto Actual = Entries();
  ASSERT_EQ(Actual.size(), 2u);
  EXPECT_EQ(Actual[1].first, "FS8:");
  const MAP_ENTRY *Entry = FindMapByName(u"FS8:");
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->CurrentDirectoryPath, nullptr);
  EXPECT_EQ(Entry->Flags, 0u);
  // The entry must not share the caller's bytes, since callers may pass a path that does not live
  // long.
  EXPECT_NE(Entry->DevicePath, DevicePath) << "a copy";
}

// Each type has its own counter, so asking for a BLK name between two FS names does not disturb
// the FS numbers. The names are only handed out here, not added to the list, and the counter moves
// on regardless.
TEST_F(MapListTest, DefaultNamesCountOnPerTypeUntilRebuild)
{
  struct Step {
    MAPPING_TYPE Type;
    const char *Name;
  };
  // The volume holds FS0:.
  const Step Steps[] = {
      {MappingTypeFileSystem, "FS1:"}, {MappingTypeFileSystem, "FS2:"}, {MappingTypeBlockIo, "BLK0:"},
      {MappingTypeFileSystem, "FS3:"}, {MappingTypeBlockIo, "BLK1:"},
  };
  Mount({{StorageKind::Sata}}, {});
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  for (const Step &S : Steps) {
    CHAR16 *Name = NextDefaultMapName(S.Type);
    ASSERT_NE(Name, nullptr);
    EXPECT_EQ(Narrow(Name), S.Name);
    PoolFree(Name);
  }
  // A rebuild starts the counters again and its one volume takes FS0:, so the next free name is
  // FS1: and not FS4:.
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  CHAR16 *Name = NextDefaultMapName(MappingTypeFileSystem);
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(Narrow(Name), "FS1:");
  PoolFree(Name);
}

TEST_F(MapListTest, AddRefusesWhenPoolRunsOutAndKeepsNothing)
{
  // The vector stays in scope for the whole test because DevicePath points into its bytes.
  const auto Path = VolumeDevicePath(VolumeConfig{});
  const auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  const size_t Before = PoolHeld();
  // The entry, its name and its path are each the failing allocation once.
  for (unsigned Nth = 1; Nth <= 3; Nth++) {
    SCOPED_TRACE(Nth);
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(AddMapEntry(u"FS0:", DevicePath, 0, TRUE), EFI_OUT_OF_RESOURCES);
    B().Faults().Clear();
    EXPECT_TRUE(IsListEmpty(&gMapList));
    EXPECT_EQ(Env(u"path"), std::nullopt);
    EXPECT_EQ(PoolHeld(), Before);
  }
}

TEST_F(MapListTest, ExhaustedPoolAtAnyStepOfRebuildLeaksNothing)
{
  Mount(kVolumes, kDisks);
  FreeMapList();
  const size_t Before = PoolHeld();
  // An undisturbed run supplies the complete list for comparison, and the pool count after it is
  // freed shows that a normal build and release balance.
  ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  const auto Full = Entries();
  FreeMapList();
  ASSERT_EQ(PoolHeld(), Before);
  unsigned Shorter = 0;
  for (unsigned Nth = 1; Nth <= 300; Nth++) {
    SCOPED_TRACE(Nth);
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    const EFI_STATUS Status = CreateInitialMappings();
    // The fault is cleared before the entries are read, because turning device paths into text
    // allocates pool too.
    B().Faults().Clear();
    // A failed allocation need not fail the rebuild. It may also report success with a name
    // missing, so both results are accepted and the list itself is compared.
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES) << Status;
    Shorter += Entries() != Full ? 1 : 0;
    FreeMapList();
    EXPECT_EQ(PoolHeld(), Before);
  }
  // If no list ever differed, the injected failures would not have reached the rebuild, and the
  // leak checks above would have proved little.
  EXPECT_GT(Shorter, 0u) << "some failures cost names";
}

} // namespace
} // namespace Host::Test
