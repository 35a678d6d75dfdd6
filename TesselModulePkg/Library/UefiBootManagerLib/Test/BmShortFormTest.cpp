// Short-form load-option paths expanded on the board's devices: host-folder volumes as
// file systems (some with block I/O, one a USB stick), partitions through the HDDP
// cache, LoadFile providers and the RAM disks they deliver; the file read and the
// image chosen.
#include "BmTestDrivers.h"
#include "DiskKinds.h"
#include "FirmwareVolumeDevice.h"
#include "FirmwareVolumeImage.h"
#include "FirmwareTest.h"
#include "HostFileSystemDriver.h"
#include "Images.h"
#include "LoadFileDevice.h"
#include "LoadOptionBytes.h"
#include "Memory.h"
#include "RamDiskService.h"

#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/UsbIo.h>

#include <fstream>
#include <optional>
#include <string>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<UINT8>;

// A short form: the file node has no device in front of it. It carries its end node, so it serves
// both as an option path and as a tail for Append.
const Bytes kAppFile = Join({FileNode(u"\\EFI\\app.efi"), EndNode()});
// Has no end node, so each use joins EndNode() after it.
const Bytes kRemovableNode = FileNode(u"\\EFI\\BOOT\\BOOTAA64.EFI");

// Drops the last four bytes, the size of an end node, so Path must be a complete path of at least
// that length.
Bytes WithoutEnd(const Bytes &Path)
{
  return Bytes(Path.begin(), Path.end() - 4);
}
// Path loses its end node and the result ends with Tail's, so Tail must bring its own.
Bytes Append(const Bytes &Path, const Bytes &Tail)
{
  return Join({WithoutEnd(Path), Tail});
}

// Takes ownership of a pool-allocated path: copies it with its end node, then frees it. A null
// path gives an empty vector, so a comparison fails instead of the test crashing.
Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path)
{
  if (Path == nullptr) {
    return {};
  }
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  Bytes Copy(Start, Start + DevicePathByteSize(Path));
  PoolFree(Path);
  return Copy;
}

// A fake block I/O beside a volume's file system, for the removable or fixed test.
struct MediaOnly {
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  // Protocol.Media points here, so the struct must not move once AddVolume has filled it; Volume
  // holds it on the heap for that reason.
  EFI_BLOCK_IO_MEDIA Media{};
};

// A host folder mounted as a volume with the given path.
struct Volume {
  // Members are destroyed in reverse order, so the device goes before the folder that it serves is
  // removed.
  TempDir Folder;
  Bytes Path;
  std::unique_ptr<HostFolderDevice> Device;
  std::unique_ptr<MediaOnly> Block;
  // Empty unless a test installs USB I/O on the volume; the fixture's destructor uninstalls it
  // when set.
  std::unique_ptr<UsbIoDevice> Usb;

  // Name is relative to the folder, with forward slashes. Missing parent folders are created and
  // an existing file is replaced; the temporary stream closes at the end of the statement, so the
  // data is on disk on return.
  void Write(const std::string &Name, const Bytes &Data)
  {
    fs::path File = Folder.Path() / Name;
    fs::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());
  }
};

// Owns the volumes and the file-system driver that serves them. Tests add volumes, expand a path
// with Candidates and compare the resulting bytes; Hddp and PutHddp read and seed the partition
// cache, and PoolBlocks taken before and after a call shows leaks.
class BmShortFormTest : public FirmwareTest {
protected:
  BmShortFormTest() : FileSystems_(B())
  {
    // The library code under test reaches the board through gRT and gDS, which these two calls
    // set; the destructor clears them.
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(DxeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
  }
  ~BmShortFormTest() override
  {
    for (auto &V : Volumes_) {
      // The block and USB interfaces live inside the Volume, so they must leave the handle before
      // Volumes_.clear() frees their memory.
      if (V->Block) {
        Bs()->UninstallProtocolInterface(V->Device->Handle(), &gEfiBlockIoProtocolGuid, &V->Block->Protocol);
      }
      if (V->Usb) {
        Bs()->UninstallProtocolInterface(V->Device->Handle(), &gEfiUsbIoProtocolGuid, V->Usb->Protocol());
      }
      Bs()->DisconnectController(V->Device->Handle(), nullptr, nullptr);
    }
    // Done here rather than by member destruction, so that the devices go while FileSystems_ and
    // the board still stand.
    Volumes_.clear();
    // The tables belong to this test's board, so no pointer to them may survive into the next
    // test.
    gRT = nullptr;
    gDS = nullptr;
  }

  // A volume; Removable: no block I/O (nullopt), a fixed or a removable medium.
  Volume &AddVolume(const Bytes &Path, std::optional<bool> Removable = std::nullopt)
  {
    auto V = std::make_unique<Volume>();
    V->Path = Path;
    HostFolderSettings Settings;
    Settings.Folder = V->Folder.Path();
    V->Device = std::make_unique<HostFolderDevice>(B(), Settings, Path);
    // Tests whether a value was given, not the value itself: false still installs block I/O, with
    // a medium marked as fixed.
    if (Removable) {
      V->Block = std::make_unique<MediaOnly>();
      V->Block->Media.RemovableMedia = *Removable;
      V->Block->Media.MediaPresent = TRUE;
      V->Block->Media.BlockSize = 512;
      V->Block->Protocol.Media = &V->Block->Media;
      // A handle that is not null makes the call add the protocol to the existing device instead
      // of creating a new handle.
      EFI_HANDLE Handle = V->Device->Handle();
      EXPECT_EQ(
          Bs()->InstallProtocolInterface(&Handle, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, &V->Block->Protocol),
          EFI_SUCCESS);
    }
    // Comes after the block I/O is installed, so drivers are offered the handle with its
    // interfaces in place.
    EXPECT_EQ(Bs()->ConnectController(V->Device->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    Volumes_.push_back(std::move(V));
    return *Volumes_.back();
  }
  // Every candidate of FilePath, in order.
  std::vector<Bytes> Candidates(const Bytes &FilePath)
  {
    std::vector<Bytes> All;
    EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
    // The limit of 20 ends the loop if the iteration never returns null; the caller's comparison
    // then fails instead of the test hanging.
    while (All.size() < 20) {
      EFI_DEVICE_PATH_PROTOCOL *Next = BootMgrNextLoadOptionPath(AsPath(FilePath), Previous);
      // Previous is the position to continue from, so it can be freed only after this call. When
      // the call returns null, the last path has been freed already and nothing is left over.
      if (Previous != nullptr) {
        PoolFree(Previous);
      }
      if (Next == nullptr) {
        break;
      }
      const UINT8 *Start = reinterpret_cast<const UINT8 *>(Next);
      All.emplace_back(Start, Start + DevicePathByteSize(Next));
      Previous = Next;
    }
    return All;
  }
  // Returns the raw bytes of the cache variable, or nullopt when there is none, so a test can tell
  // a missing cache from an empty or wrong one.
  std::optional<Bytes> Hddp(UINT32 *Attributes = nullptr)
  {
    UINTN Size = 0;
    // A query with size zero: an existing variable answers EFI_BUFFER_TOO_SMALL and stores the
    // needed size, which the second call then uses.
    if (Rt()->GetVariable(u"HDDP", &gHddpVendorGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    Bytes Data(Size);
    EXPECT_EQ(Rt()->GetVariable(u"HDDP", &gHddpVendorGuid, Attributes, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
  // The default of 3 is non-volatile plus boot-service access (1 | 2), the same attributes that
  // the scan test expects on a cache written by the library.
  void PutHddp(const Bytes &Data, UINT32 Attributes = 3)
  {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(Rt()->SetVariable(u"HDDP", &gHddpVendorGuid, Attributes, Data.size(), Data.data()), EFI_SUCCESS);
  }
  // Counts the memory records held for the current image. Only the difference between two calls
  // matters, so take the first one directly before the code being measured.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  HostFileSystemDriver FileSystems_;
  std::vector<std::unique_ptr<Volume>> Volumes_;
};

// Joins complete paths into one multi-instance path. Each input must end in its own end node; an
// empty list gives empty bytes.
Bytes MultiInstance(const std::vector<Bytes> &Paths)
{
  Bytes All;
  for (const Bytes &Path : Paths) {
    if (!All.empty()) {
      // An end node is type, subtype and two length bytes, so the subtype sits three bytes from
      // the end. Three paths thus give two instance ends and one final end of the entire path.
      All[All.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    All.insert(All.end(), Path.begin(), Path.end());
  }
  return All;
}

// ---- Whole devices and file paths ----

TEST_F(BmShortFormTest, WholeFileSystemGetsTheRemovableMediaFileName)
{
  // The option path names just the device, with no file node, so the default boot file has to be
  // supplied by the expansion.
  Volume &Stick = AddVolume(PathOf({ControllerNode(1)}), true);
  EXPECT_EQ(Candidates(Stick.Path), std::vector<Bytes>{Append(Stick.Path, Join({kRemovableNode, EndNode()}))});
}

TEST_F(BmShortFormTest, FileShortFormTriesRemovableThenFixedThenOtherVolumes)
{
  Volume &Fixed = AddVolume(PathOf({ControllerNode(1)}), false);
  Volume &Plain = AddVolume(PathOf({ControllerNode(2)}));
  Volume &Stick = AddVolume(PathOf({ControllerNode(3)}), true);
  // The volumes were added as fixed, plain, stick, so the expected order can come only from the
  // kind of medium, not from the order of creation.
  EXPECT_EQ(Candidates(kAppFile), (std::vector<Bytes>{Append(Stick.Path, kAppFile), Append(Fixed.Path, kAppFile),
                                                      Append(Plain.Path, kAppFile)}));

  // The stick holds a driver, the fixed disk the application: the application is chosen.
  Stick.Write("EFI/app.efi", PeImage(11));
  Fixed.Write("EFI/app.efi", PeImage(10));
  Plain.Write("EFI/app.efi", PeImage(10));
  // Taken after the files are written and before the first load, so it covers both successful
  // loads below.
  size_t Blocks = PoolBlocks();
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  UINTN Size = 0;
  VOID *File = BootMgrLoadOptionImage(LoadOptionTypeBoot, AsPath(kAppFile), &Full, &Size);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Size, PeImage(10).size());
  EXPECT_EQ(Take(Full), Append(Fixed.Path, kAppFile));
  PoolFree(File);
  // The driver type takes the stick's file.
  Full = nullptr;
  // The same short form and the same files as before; only the option type changes which candidate
  // is accepted.
  File = BootMgrLoadOptionImage(LoadOptionTypeDriver, AsPath(kAppFile), &Full, &Size);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Take(Full), Append(Stick.Path, kAppFile));
  PoolFree(File);
  // Both returned files and paths are freed by now, so equality also shows that the buffer of the
  // rejected stick file was released in the first load.
  EXPECT_EQ(PoolBlocks(), Blocks);
  // No image of the type anywhere: nothing, and no path.
  Full = nullptr;
  EXPECT_EQ(
      BootMgrLoadOptionImage(LoadOptionTypeBoot, AsPath(Join({FileNode(u"\\none.efi"), EndNode()})), &Full, &Size),
      nullptr);
  EXPECT_EQ(Full, nullptr);
  // Size still held the length of the last image before the call, so zero shows that a failed load
  // resets it.
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(PoolBlocks(), Blocks);
}

TEST_F(BmShortFormTest, FileBufferReadsFilesButNotDirectories)
{
  Volume &V = AddVolume(PathOf({ControllerNode(1)}));
  V.Write("EFI/app.efi", {1, 2, 3, 4, 5});
  fs::create_directories(V.Folder.Path() / "EFI" / "dir");
  // Both outputs start at 99, so the values checked below must have been written by the call.
  UINTN Size = 99;
  UINT32 Authentication = 99;
  const Bytes File = Append(V.Path, kAppFile);
  // The five bytes are no PE image; this call returns the contents as they are and leaves the
  // check of the type to BootMgrLoadOptionImage.
  VOID *Buffer = FileBufferFromDevicePath(TRUE, AsPath(File), &Size, &Authentication);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Bytes(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + Size), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(Authentication, 0u);
  PoolFree(Buffer);
  const Bytes Directory = Append(V.Path, Join({FileNode(u"\\EFI\\dir"), EndNode()}));
  EXPECT_EQ(FileBufferFromDevicePath(TRUE, AsPath(Directory), &Size, &Authentication), nullptr);
  // Size was 5 from the read above, so a refused directory must have cleared it.
  EXPECT_EQ(Size, 0u);
  const Bytes Missing = Append(V.Path, Join({FileNode(u"\\EFI\\gone.efi"), EndNode()}));
  EXPECT_EQ(FileBufferFromDevicePath(TRUE, AsPath(Missing), &Size, &Authentication), nullptr);
  // A null path and, below, a null size pointer are both refused with a null result.
  EXPECT_EQ(FileBufferFromDevicePath(TRUE, nullptr, &Size, &Authentication), nullptr);
  EXPECT_EQ(FileBufferFromDevicePath(TRUE, AsPath(File), nullptr, &Authentication), nullptr);
}

// ---- Partitions and the HDDP cache ----

class BmPartitionTest : public BmShortFormTest {
protected:
  // Adds three fixed disks with the partition signatures 0x10, 0x20 and 0x30, under controllers 0,
  // 1 and 2. A test that wants another layout must seed the cache, since the disks exist before
  // its body runs.
  BmPartitionTest()
  {
    for (UINT8 Index = 0; Index < 3; Index++) {
      Disks_.push_back(&AddVolume(PathOf({ControllerNode(Index), HardDriveNode(1, 0x10 * (Index + 1))}), false));
    }
  }
  // The short form naming the second volume's partition.
  const Bytes ShortForm = Join({HardDriveNode(1, 0x20, 1, 1), FileNode(u"\\EFI\\app.efi"), EndNode()});
  // The one full path that ShortForm may expand to: signature 0x20 belongs to index 1.
  Bytes Resolved() const { return Append(Disks_[1]->Path, kAppFile); }
  // Points into Volumes_, which keeps each volume at a fixed address until the fixture is
  // destroyed.
  std::vector<Volume *> Disks_;
};

TEST_F(BmPartitionTest, ScanFindsThePartitionAndCachesIt)
{
  // There is no HDDP variable yet, so the partition must be found among the connected devices.
  EXPECT_EQ(Candidates(ShortForm), std::vector<Bytes>{Resolved()}) << "one candidate only";
  UINT32 Attributes = 0;
  // The cache receives the partition's path alone, without the file node, so it can serve other
  // files on the same partition.
  EXPECT_EQ(Hddp(&Attributes), Disks_[1]->Path);
  EXPECT_EQ(Attributes, 3u);
  // Start and size are not compared; the signature is.
  const Bytes Other = Join({HardDriveNode(1, 0x70), FileNode(u"\\EFI\\app.efi"), EndNode()});
  // No disk carries the signature 0x70, and the entry just cached for 0x20 must not be taken for
  // it.
  EXPECT_TRUE(Candidates(Other).empty());
}

TEST_F(BmPartitionTest, ThirdCachedInstanceMovesToTheFront)
{
  // The wanted partition is last of three. After the move the order is 1, 0, 2: the other two keep
  // their relative order.
  PutHddp(MultiInstance({Disks_[0]->Path, Disks_[2]->Path, Disks_[1]->Path}));
  EXPECT_EQ(Candidates(ShortForm), std::vector<Bytes>{Resolved()});
  EXPECT_EQ(Hddp(), MultiInstance({Disks_[1]->Path, Disks_[0]->Path, Disks_[2]->Path}));
}

TEST_F(BmPartitionTest, FirstCachedInstanceLeavesTheCacheUnwritten)
{
  // A rewrite would drop the second instance, a prefix of the first.
  const Bytes Cache = MultiInstance({Disks_[1]->Path, PathOf({ControllerNode(1)})});
  PutHddp(Cache);
  EXPECT_EQ(Candidates(ShortForm), std::vector<Bytes>{Resolved()});
  EXPECT_EQ(Hddp(), Cache);
}

TEST_F(BmPartitionTest, ThirteenthPartitionPushesTheOldestOut)
{
  std::vector<Bytes> Cached;
  // Twelve entries with the signatures 0x80 to 0x8B, none of them the wanted 0x20, so the
  // partition has to be scanned for and added.
  for (UINT8 Index = 0; Index < 12; Index++) {
    Cached.push_back(PathOf({ControllerNode(100 + Index), HardDriveNode(2, 0x80 + Index)}));
  }
  PutHddp(MultiInstance(Cached));
  EXPECT_EQ(Candidates(ShortForm), std::vector<Bytes>{Resolved()});
  std::vector<Bytes> Expected = {Disks_[1]->Path};
  // The found partition plus the first 11 old entries makes 12 again; the entry dropped is the
  // last one, with signature 0x8B.
  Expected.insert(Expected.end(), Cached.begin(), Cached.begin() + 11);
  EXPECT_EQ(Hddp(), MultiInstance(Expected));
}

TEST_F(BmPartitionTest, MalformedCacheIsDeletedAndThePartitionScanned)
{
  struct CacheCase {
    const char *Name;
    Bytes Data;
  };
  // Each entry breaks a walk over the nodes in its own way: a length of zero never advances, a
  // missing end node leads past the data, and the last is a valid path followed by one stray byte.
  const CacheCase Cases[] = {
      {"NodeOfLengthZero", Bytes{1, 5, 0, 0, 0x7F, 0xFF, 4, 0}},
      {"NoEndNode", ControllerNode(4)},
      {"TrailingBytes", Join({Disks_[0]->Path, Bytes{0xAA}})},
  };
  for (const CacheCase &Case : Cases) {
    // Overwrites what the previous round left in the cache, so each case starts from its own
    // malformed data.
    PutHddp(Case.Data);
    EXPECT_EQ(Candidates(ShortForm), std::vector<Bytes>{Resolved()}) << Case.Name;
    // Nothing of the malformed data survives, not even the well-formed path of disk 0 at the start
    // of the last case.
    EXPECT_EQ(Hddp(), Disks_[1]->Path) << Case.Name;
  }
}

// ---- USB devices ----

class BmUsbTest : public BmShortFormTest {
protected:
  // The base fixture is complete at this point, so AddVolume can initialise the reference. The
  // second node is a USB node for parent port 1, interface 0.
  BmUsbTest() : Stick(AddVolume(PathOf({ControllerNode(0x1D), Node(3, 5, {1, 0})}), true))
  {
    Stick.Usb = std::make_unique<UsbIoDevice>(B(), u"Tessel", DiskIdentity{"Stick", "SN0042XYZ"});
    EFI_HANDLE Handle = Stick.Device->Handle();
    // AddVolume has already connected the handle, so USB I/O joins a running volume. Stick.Usb is
    // set first, which is what tells the base destructor to uninstall it.
    EXPECT_EQ(
        Bs()->InstallProtocolInterface(&Handle, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE, Stick.Usb->Protocol()),
        EFI_SUCCESS);
  }
  // A USB short form names a device and no file, so a match expands to the stick's path plus the
  // default boot file.
  Bytes Boot() const { return Append(Stick.Path, Join({kRemovableNode, EndNode()})); }
  Volume &Stick;
};

// Builds a USB class node: two little-endian 16-bit ids, then three single bytes, 7 bytes of
// payload. 0xFFFF in an id or 0xFF in a byte field matches anything.
Bytes UsbClass(UINT16 Vendor, UINT16 Product, UINT8 Class, UINT8 SubClass, UINT8 Protocol)
{
  Bytes Payload;
  PutLe(Payload, Vendor, 2);
  PutLe(Payload, Product, 2);
  Payload.insert(Payload.end(), {Class, SubClass, Protocol});
  return Node(3, 0x0F, Payload);
}

// Builds a USB WWID node. The serial number fills the rest of the node, so its length follows from
// the node's length; Terminated chooses whether a closing NUL is part of it.
Bytes UsbWwid(UINT16 Interface, UINT16 Vendor, UINT16 Product, const std::u16string &Serial, bool Terminated)
{
  Bytes Payload;
  PutLe(Payload, Interface, 2);
  PutLe(Payload, Vendor, 2);
  PutLe(Payload, Product, 2);
  Bytes Text = Utf16Bytes(Serial, Terminated);
  Payload.insert(Payload.end(), Text.begin(), Text.end());
  return Node(3, 0x10, Payload);
}

TEST_F(BmUsbTest, ClassNodesMatchByFieldOrWildcard)
{
  struct ClassCase {
    const char *Name;
    Bytes Node;
    bool Matches;
  };
  // The cases that fail have one field that differs from the stick. OtherProtocol is the
  // narrowest: class 0x08 and subclass 0x06 agree, and 0x62 instead of 0x50 is enough to refuse
  // it.
  const ClassCase Cases[] = {
      {"AllWildcards", UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF), true},
      {"MassStorage", UsbClass(kBoardVendorId, kBoardUsbProductId, 0x08, 0x06, 0x50), true},
      {"ClassOnly", UsbClass(0xFFFF, 0xFFFF, 0x08, 0xFF, 0xFF), true},
      {"OtherVendor", UsbClass(0x1234, 0xFFFF, 0xFF, 0xFF, 0xFF), false},
      {"OtherProduct", UsbClass(0xFFFF, 0x0001, 0xFF, 0xFF, 0xFF), false},
      {"HidClass", UsbClass(0xFFFF, 0xFFFF, 0x03, 0xFF, 0xFF), false},
      {"OtherProtocol", UsbClass(0xFFFF, 0xFFFF, 0x08, 0x06, 0x62), false},
  };
  for (const ClassCase &Case : Cases) {
    std::vector<Bytes> Expected;
    if (Case.Matches) {
      Expected.push_back(Boot());
    }
    EXPECT_EQ(Candidates(Join({Case.Node, EndNode()})), Expected) << Case.Name;
  }
}

TEST_F(BmUsbTest, WwidNodesMatchTheSerialNumberEnd)
{
  struct WwidCase {
    const char *Name;
    Bytes Node;
    bool Matches;
  };
  // The stick's serial has nine characters and the node's text is compared with its end. "42XYZ"
  // equals the last five and matches; "SN0042" is compared with "042XYZ" and fails; the ten
  // characters of "XSN0042XYZ" cannot fit.
  const WwidCase Cases[] = {
      {"WholeSerial", UsbWwid(0, kBoardVendorId, kBoardUsbProductId, u"SN0042XYZ", false), true},
      {"TrailingNul", UsbWwid(0, kBoardVendorId, kBoardUsbProductId, u"SN0042XYZ", true), true},
      {"SerialEnd", UsbWwid(0, kBoardVendorId, kBoardUsbProductId, u"42XYZ", false), true},
      {"SerialStart", UsbWwid(0, kBoardVendorId, kBoardUsbProductId, u"SN0042", false), false},
      {"LongerThanSerial", UsbWwid(0, kBoardVendorId, kBoardUsbProductId, u"XSN0042XYZ", false), false},
      {"OtherInterface", UsbWwid(1, kBoardVendorId, kBoardUsbProductId, u"SN0042XYZ", false), false},
      {"OtherVendor", UsbWwid(0, 0x1234, kBoardUsbProductId, u"SN0042XYZ", false), false},
  };
  for (const WwidCase &Case : Cases) {
    std::vector<Bytes> Expected;
    if (Case.Matches) {
      Expected.push_back(Boot());
    }
    EXPECT_EQ(Candidates(Join({Case.Node, EndNode()})), Expected) << Case.Name;
  }
  // Below a parent part: only devices under it.
  EXPECT_EQ(Candidates(Join({ControllerNode(0x1D), UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF), EndNode()})),
            std::vector<Bytes>{Boot()});
  // Every class field is a wildcard, so the parent node 0x1E, which no device has, is the sole
  // reason for the empty result.
  EXPECT_TRUE(Candidates(Join({ControllerNode(0x1E), UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF), EndNode()})).empty());
}

// ---- LoadFile providers ----

Bytes Ipv4Node(UINT8 LastOctet)
{
  // Four bytes of local address come first, so index 3 is its last octet. The remaining address,
  // port, protocol and mask fields stay zero.
  Bytes Payload(23, 0);
  Payload[3] = LastOctet;
  return Node(3, 0x0C, Payload);
}
// 32 bytes of address field and one byte of interface type.
const Bytes kMacNode = Node(3, 0x0B, Bytes(33, 0x5A));
// One byte for the address family and one 16-byte server address, all zero.
const Bytes kDnsNode = Node(3, 0x1F, Bytes(17, 0));

TEST_F(BmShortFormTest, LoadFilePathsMatchAddressNodesAsWildcards)
{
  const Bytes ProviderPath = PathOf({ControllerNode(0x30), kMacNode, Ipv4Node(1)});
  LoadFileDevice Provider(B(), ProviderPath, PeImage(10), LoadFileKind::Image, gEfiLoadFileProtocolGuid);
  ASSERT_EQ(Provider.Status(), EFI_SUCCESS);
  struct MatchCase {
    const char *Name;
    Bytes OptionPath;
    bool Matches;
  };
  // An IPv4 node matches whatever its contents, and a DNS node in the option path is skipped. The
  // MAC bytes must be equal, IPv6 does not stand in for IPv4, and a node left over after the
  // provider's path prevents the match.
  const MatchCase Cases[] = {
      {"OtherIpv4Contents", PathOf({ControllerNode(0x30), kMacNode, Ipv4Node(9)}), true},
      {"ExtraDnsNode", PathOf({ControllerNode(0x30), kMacNode, kDnsNode, Ipv4Node(9)}), true},
      {"OtherMac", PathOf({ControllerNode(0x30), Node(3, 0x0B, Bytes(33, 0x11)), Ipv4Node(1)}), false},
      {"Ipv6ForIpv4", PathOf({ControllerNode(0x30), kMacNode, Node(3, 0x0D, Bytes(56, 0))}), false},
      {"LongerPath", PathOf({ControllerNode(0x30), kMacNode, Ipv4Node(1), Node(3, 0x18, {})}), false},
  };
  for (const MatchCase &Case : Cases) {
    std::vector<Bytes> Expected;
    if (Case.Matches) {
      // The candidate is the provider's own path, not the option path with its differing address
      // nodes.
      Expected.push_back(ProviderPath);
    }
    EXPECT_EQ(Candidates(Case.OptionPath), Expected) << Case.Name;
  }
  // The provider's file is read through it, with the boot policy.
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  UINTN Size = 0;
  // Case 0 ends in octet 9 while the provider has 1, so the returned path shows that the match was
  // resolved to the provider.
  VOID *File = BootMgrLoadOptionImage(LoadOptionTypeBoot, AsPath(Cases[0].OptionPath), &Full, &Size);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Take(Full), ProviderPath);
  // The count is still 1 after all the expansions above, so matching paths does not load the file.
  EXPECT_EQ(Provider.Loads(), 1u);
  EXPECT_TRUE(Provider.LastBootPolicy());
  PoolFree(File);
}

TEST_F(BmShortFormTest, LoadFile2ProvidersServeOnlyWithoutBootPolicy)
{
  const Bytes ProviderPath = PathOf({ControllerNode(0x31)});
  LoadFileDevice Provider(B(), ProviderPath, {7, 7, 7}, LoadFileKind::Image, gEfiLoadFile2ProtocolGuid);
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // LoadFile2 is not meant for boot selections, so the same path fails with a boot policy of TRUE
  // and succeeds with FALSE below.
  EXPECT_EQ(FileBufferFromDevicePath(TRUE, AsPath(ProviderPath), &Size, &Authentication), nullptr);
  VOID *File = FileBufferFromDevicePath(FALSE, AsPath(ProviderPath), &Size, &Authentication);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Size, 3u);
  EXPECT_FALSE(Provider.LastBootPolicy());
  PoolFree(File);
}

TEST_F(BmShortFormTest, UriShortFormAsksEveryLoadFileProvider)
{
  const Bytes First = PathOf({ControllerNode(0x50), kMacNode, Ipv4Node(1)});
  const Bytes Second = PathOf({ControllerNode(0x51), kMacNode, Ipv4Node(2)});
  LoadFileDevice A(B(), First, PeImage(11), LoadFileKind::Image, gEfiLoadFileProtocolGuid);
  LoadFileDevice C(B(), Second, PeImage(10), LoadFileKind::Image, gEfiLoadFileProtocolGuid);
  Bytes Uri = Utf16Bytes(u"", false);
  // Appends one byte per character; the loop leaves out the string's terminating NUL, so the URI's
  // length is the node's payload length.
  for (char C : std::string("http://boot/app.efi")) {
    Uri.push_back(static_cast<UINT8>(C));
  }
  const Bytes ShortForm = Join({Node(3, 0x18, Uri), EndNode()});
  // The candidates are the providers' own paths, in the order in which they were created; the URI
  // node does not appear in them.
  EXPECT_EQ(Candidates(ShortForm), (std::vector<Bytes>{First, Second}));
  // The first provider's file is a driver: the second's application is chosen.
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  UINTN Size = 0;
  VOID *File = BootMgrLoadOptionImage(LoadOptionTypeBoot, AsPath(ShortForm), &Full, &Size);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Take(Full), Second);
  PoolFree(File);
}

constexpr EFI_GUID kVolumeA = {0x1E5A0C01, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01}};
constexpr EFI_GUID kVolumeB = {0x1E5A0C02, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x02}};
constexpr EFI_GUID kAppGuid = {0x1E5A0C10, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x10}};
constexpr EFI_GUID kOtherGuid = {0x1E5A0C11, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x11}};

// The payload is the GUID exactly as it lies in memory, 16 bytes, which makes a node of 20 with
// its header.
Bytes FvFileNode(const EFI_GUID &Guid)
{
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(&Guid);
  return Node(4, 6, Bytes(Start, Start + sizeof(Guid)));
}

TEST_F(BmShortFormTest, FirmwareVolumeFileIsFoundInTheVolumeThatHoldsIt)
{
  // Volume A holds only a file with another GUID and is registered first, so the search has to
  // pass over it to reach volume B.
  const FvFile Other[] = {RawFile(kOtherGuid, {1, 2, 3})};
  const FvFile App[] = {ImageFile(kAppGuid, EFI_FV_FILETYPE_APPLICATION, PeImage(10), u"App")};
  const std::vector<UINT8> ImageA = BuildFirmwareVolume(kVolumeA, Other);
  const std::vector<UINT8> ImageB = BuildFirmwareVolume(kVolumeB, App);
  FirmwareVolumeDevice VolumeA(B(), ImageA);
  FirmwareVolumeDevice VolumeB(B(), ImageB);
  ASSERT_EQ(VolumeB.Status(), EFI_SUCCESS);

  // A memory-mapped node and the file: the volume's own path then the file.
  Bytes MemoryMapped(20, 0);
  // The payload is a memory type (0x0B, memory-mapped I/O) and a start and end address of eight
  // bytes each. Both addresses stay zero, so only the file's GUID can lead to the volume.
  MemoryMapped[0] = 0x0B;
  const Bytes ShortForm = Join({Node(1, 3, MemoryMapped), FvFileNode(kAppGuid), EndNode()});
  const Bytes Full = Append(VolumeB.DevicePath(), Join({FvFileNode(kAppGuid), EndNode()}));
  EXPECT_EQ(Candidates(ShortForm), std::vector<Bytes>{Full});
  // A full path through a volume is its own candidate.
  EXPECT_EQ(Candidates(Full), std::vector<Bytes>{Full});
  // The firmware file must be the last node before the end; a file path behind it leaves no
  // candidate.
  EXPECT_TRUE(Candidates(Join({Node(1, 3, MemoryMapped), FvFileNode(kAppGuid), FileNode(u"\\x"), EndNode()})).empty());
  UINTN Size = 0;
  UINT32 Authentication = 0;
  VOID *File = FileBufferFromDevicePath(TRUE, AsPath(Full), &Size, &Authentication);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Bytes(static_cast<UINT8 *>(File), static_cast<UINT8 *>(File) + Size), PeImage(10)) << "its PE32 section";
  PoolFree(File);
  // A file without a PE32 section is read whole.
  const Bytes Raw = Append(VolumeA.DevicePath(), Join({FvFileNode(kOtherGuid), EndNode()}));
  File = FileBufferFromDevicePath(TRUE, AsPath(Raw), &Size, &Authentication);
  ASSERT_NE(File, nullptr);
  // A loose bound: the result must hold more than the three bytes that were given to RawFile.
  EXPECT_GT(Size, 3u);
  PoolFree(File);

  EXPECT_TRUE(
      BootMgrIsMenuPath(AsPath(Append(VolumeB.DevicePath(), Join({FvFileNode(gBootManagerMenuFileGuid), EndNode()})))));
  // The right volume with a different file is not the menu, and below, the menu's GUID without a
  // volume path in front is not enough either.
  EXPECT_FALSE(BootMgrIsMenuPath(AsPath(Full)));
  EXPECT_FALSE(BootMgrIsMenuPath(AsPath(Join({FvFileNode(gBootManagerMenuFileGuid), EndNode()}))));
}

// Puts a volume of Folder on each RAM disk the provider registers, as a file-system
// driver would when the disk is connected.
class RamDiskVolumes {
public:
  // Both lambdas capture this, so the object must stay where it is while the binding is installed.
  // They run only when a controller is connected, by which time Devices_ and LastPath_ are
  // constructed.
  RamDiskVolumes(Board &B, const fs::path &Folder)
      : Board_(B), Folder_(Folder), Binding_(
                                        B, [this](EFI_HANDLE Controller) { return IsRamDisk(Controller); },
                                        [this](EFI_HANDLE Controller) { Mount(Controller); })
  {
  }
  ~RamDiskVolumes()
  {
    // Stops the drivers on each volume's handle before Devices_ destroys the device behind it.
    for (auto &D : Devices_) {
      Board_.BootServices()->DisconnectController(D->Handle(), nullptr, nullptr);
    }
  }
  // Counts the mounts made so far. Entries stay after their RAM disk is unregistered, so the count
  // never falls.
  size_t Mounted() const { return Devices_.size(); }
  const Bytes &LastPath() const { return LastPath_; }

private:
  bool IsRamDisk(EFI_HANDLE Controller)
  {
    VOID *Path = nullptr;
    if (Board_.Protocols().HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &Path) != EFI_SUCCESS) {
      return false;
    }
    // The disk itself: its last node is the RAM-disk node.
    const UINT8 *Node = static_cast<const UINT8 *>(Path);
    // Stays null for a path made of nothing but an end node, which the return statement then
    // rejects.
    const UINT8 *Last = nullptr;
    while (Node[0] != END_DEVICE_PATH_TYPE) {
      Last = Node;
      Node += Node[2] | (Node[3] << 8);
    }
    // The volumes that Mount creates end in a hard-drive node, so they fail this test; otherwise
    // connecting them would mount another volume on each in turn.
    return Last != nullptr && Last[0] == MEDIA_DEVICE_PATH && Last[1] == MEDIA_RAM_DISK_DP;
  }
  // Called from TestBinding::Start, so IsRamDisk has already found a device path on the
  // controller.
  void Mount(EFI_HANDLE Controller)
  {
    VOID *Path = nullptr;
    Board_.Protocols().HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &Path);
    const UINT8 *Start = static_cast<const UINT8 *>(Path);
    Bytes Disk(Start, Start + DevicePathByteSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)));
    // The volume sits one node below the disk, like a partition on it, so the RAM disk's path is a
    // prefix of each boot candidate.
    LastPath_ = Append(Disk, Join({HardDriveNode(1, 0x55), EndNode()}));
    HostFolderSettings Settings;
    Settings.Folder = Folder_;
    Devices_.push_back(std::make_unique<HostFolderDevice>(Board_, Settings, LastPath_));
    // Connecting here, inside the disk's own connection, means the file system is ready when the
    // outer ConnectController call returns.
    Board_.BootServices()->ConnectController(Devices_.back()->Handle(), nullptr, nullptr, TRUE);
  }

  Board &Board_;
  fs::path Folder_;
  TestBinding Binding_;
  std::vector<std::unique_ptr<HostFolderDevice>> Devices_;
  Bytes LastPath_;
};

// The only test that reaches the RAM disk service: the image keeps the service it
// located first for its whole life.
TEST_F(BmShortFormTest, FileSystemImagesBootFromTheirRamDiskOrAreUnregistered)
{
  RamDiskService RamDisks(B());
  TempDir Image;
  fs::create_directories(Image.Path() / "EFI" / "BOOT");
  const fs::path BootFile = Image.Path() / "EFI" / "BOOT" / "BOOTAA64.EFI";
  const Bytes App = PeImage(10);
  std::ofstream(BootFile, std::ios::binary).write(reinterpret_cast<const char *>(App.data()), App.size());
  RamDiskVolumes Volumes(B(), Image.Path());
  const Bytes ProviderPath = PathOf({ControllerNode(0x40), kMacNode, Ipv4Node(1)});
  // The image is all zeros because its contents are not parsed here: RamDiskVolumes serves the
  // files from the host folder.
  LoadFileDevice Provider(B(), ProviderPath, Bytes(8192, 0), LoadFileKind::FileSystemImage, gEfiLoadFileProtocolGuid);

  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  UINTN Size = 0;
  VOID *File = BootMgrLoadOptionImage(LoadOptionTypeBoot, AsPath(ProviderPath), &Full, &Size);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Size, App.size());
  // A successful load leaves the RAM disk registered, since the chosen path still leads through
  // it.
  EXPECT_EQ(RamDisks.Count(), 1u);
  ASSERT_EQ(Volumes.Mounted(), 1u);
  // Take frees Full, so the steps below work on this copy.
  const Bytes Chosen = Take(Full);
  EXPECT_EQ(Chosen, Append(Volumes.LastPath(), Join({kRemovableNode, EndNode()})));
  PoolFree(File);

  // The RAM disk behind the chosen path is the caller's to destroy.
  EFI_DEVICE_PATH_PROTOCOL *RamDisk = BootMgrRamDiskPath(AsPath(Chosen));
  ASSERT_NE(RamDisk, nullptr);
  BootMgrDestroyRamDisk(RamDisk);
  // Destroying the RAM disk does not free the path that names it; the caller releases that
  // separately.
  PoolFree(RamDisk);
  EXPECT_EQ(RamDisks.Count(), 0u);

  // A file system whose boot file is a driver: the RAM disk is unregistered and its
  // pages freed.
  const Bytes Driver = PeImage(11);
  std::ofstream(BootFile, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(Driver.data()), Driver.size());
  const Bytes OtherPath = PathOf({ControllerNode(0x41)});
  LoadFileDevice Other(B(), OtherPath, Bytes(4096, 0), LoadFileKind::FileSystemImage, gEfiLoadFileProtocolGuid);
  // Taken after the provider is created, so the later comparison covers just the failed load.
  size_t Blocks = PoolBlocks();
  Full = nullptr;
  EXPECT_EQ(BootMgrLoadOptionImage(LoadOptionTypeBoot, AsPath(OtherPath), &Full, &Size), nullptr);
  EXPECT_EQ(Full, nullptr);
  EXPECT_EQ(Other.Loads(), 1u);
  // The second disk was registered and mounted before its boot file was refused, so the zero count
  // below comes from cleaning up and not from skipping the disk.
  EXPECT_EQ(Volumes.Mounted(), 2u);
  EXPECT_EQ(RamDisks.Count(), 0u) << "the RAM disk is unregistered";
  EXPECT_EQ(PoolBlocks(), Blocks);
  // No library assertion may have fired on either the successful or the failed run.
  EXPECT_THAT(Assertions(), ::testing::IsEmpty());
}

TEST_F(BmShortFormTest, FileSystemImageThatRegistersNoRamDiskGivesNothing)
{
  RamDiskService RamDisks(B());
  const Bytes ProviderPath = PathOf({ControllerNode(0x42)});
  LoadFileDevice Provider(B(), ProviderPath, Bytes(4096, 0), LoadFileKind::UnregisteredFileSystemImage,
                          gEfiLoadFileProtocolGuid);
  size_t Pages = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
  // Expanding the path is enough to load the provider's file, because an image has to become a RAM
  // disk before its boot file can be named. With no RAM disk registered there is no candidate,
  // though the load is counted.
  EXPECT_EQ(BootMgrNextLoadOptionPath(AsPath(ProviderPath), nullptr), nullptr);
  EXPECT_EQ(Provider.Loads(), 1u);
  EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Pages) << "the reserved pages are freed";
}

} // namespace
} // namespace Host::Test
