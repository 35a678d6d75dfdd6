// Protocol dumps: the texts of the board's own instances (disks, the console, driver
// images) and of test instances of protocols the board does not publish.
#include "BlockDeviceDriver.h"
#include "DiskDevice.h"
#include "DriverModel.h"
#include "HandleParsingTest.h"
#include "TerminalConsole.h"

#include <Library/DevicePathLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BusSpecificDriverOverride.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DiskIo.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/UsbIo.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class ProtocolDumpsTest : public HandleParsingTest {
protected:
  // A new handle carrying Interface under Guid.
  EFI_HANDLE Install(const EFI_GUID &Guid, VOID *Interface)
  {
    EFI_HANDLE Handle = nullptr;
    // The null handle makes the call create a new one. The database keeps the pointer and not a
    // copy, so the instance has to live as long as it may be dumped.
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }

  std::optional<std::u16string> Dump(EFI_HANDLE Handle, const EFI_GUID &Guid, BOOLEAN Verbose)
  {
    // TakeText frees the pool text, so nullopt in a test stands for a NULL result of the dump.
    return TakeText(DumpProtocolOnHandle(Handle, &Guid, Verbose));
  }

  DiskDevice &MakeDisk(DiskOptions Options)
  {
    Options.Image = Files_.Path() / "disk.img";
    // Writes 64 * 512 = 32,768 zero bytes. The stream is a temporary that closes at the end of
    // this statement, so the file is complete before the disk is created from it.
    std::ofstream(Options.Image, std::ios::binary) << std::string(64 * 512, '\0');
    std::string Error;
    Disks_.push_back(DiskDevice::Create(B(), Options, Error));
    EXPECT_NE(Disks_.back(), nullptr) << Error;
    // Connecting recursively lets the drivers start on the disk's handle, so its protocols are
    // there before a test dumps them.
    EXPECT_EQ(B().Drivers().ConnectController(Disks_.back()->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    return *Disks_.back();
  }

  // Members are destroyed in reverse order: the disks go first, then the driver, and the directory
  // with their image file last.
  TempDir Files_;
  BlockDeviceDriver Driver_{B()};
  std::vector<std::unique_ptr<DiskDevice>> Disks_;
};

// ---- the board's own instances ----

TEST_F(ProtocolDumpsTest, BlockIoDescribesTheBoardsDisks)
{
  struct Case {
    DiskOptions Options;
    bool RemoveMedia;
    // The '0' after "MId:%H" only holds the place of the media id, which is known once the disk
    // exists.
    const char16_t *Text;
  };
  // The image has 32,768 bytes in each case, so the last block follows from the block size: 32,768
  // / 512 = 64 blocks gives 3F, and 32,768 / 4096 = 8 blocks gives 7.
  const Case Cases[] = {
      {{.Bus = DiskBus::Sata}, false, u"  Fixed MId:%H0%N bsize %H200%N, lblock 3F (32,768), raw rw !cached"},
      {{.ReadOnly = true, .Bus = DiskBus::Nvme},
       false,
       u"  Fixed MId:%H0%N bsize %H200%N, lblock 3F (32,768), raw ro !cached"},
      {{.Bus = DiskBus::Usb, .BlockSize = 4096},
       false,
       u"  Removable MId:%H0%N bsize %H1000%N, lblock 7 (32,768), raw rw !cached"},
      {{.Bus = DiskBus::Usb},
       true,
       u"  Removable not-present MId:%H0%N bsize %H200%N, lblock 3F (32,768), raw rw !cached"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(std::u16string(C.Text)));
    DiskDevice &Disk = MakeDisk(C.Options);
    if (C.RemoveMedia) {
      // Removal adds "not-present" to the text, while the block size and last block are still
      // reported as before.
      Disk.RemoveMedia();
    }
    // The media id is the device's; the text shows it in hexadecimal.
    std::u16string Expected(C.Text);
    // "MId:%H" is six characters long, so Id is the index of the placeholder digit, and the
    // replacement below takes out just that one character.
    const size_t Id = Expected.find(u"MId:%H") + 6;
    char Digits[16];
    std::snprintf(Digits, sizeof(Digits), "%X", unsigned(Disk.BlockIo()->Media->MediaId));
    Expected.replace(Id, 1, std::u16string(Digits, Digits + std::strlen(Digits)));
    EXPECT_EQ(Dump(Disk.Handle(), gEfiBlockIoProtocolGuid, TRUE), Expected);
    // There is no brief form for this protocol: without Verbose the dump is NULL.
    EXPECT_EQ(Dump(Disk.Handle(), gEfiBlockIoProtocolGuid, FALSE), std::nullopt);
    // The next case writes the same image path again, so this disk is destroyed first.
    Disks_.clear();
  }
}

TEST_F(ProtocolDumpsTest, DevicePathIsTrimmedUnlessVerbose)
{
  DiskDevice &Disk = MakeDisk({.Bus = DiskBus::Sata, .Port = 2});
  // Port 2 from the options shows up as the first number of the Sata node.
  const std::u16string Full = u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x2,0xffff,0x0)";
  // Checking the path on its own first means that a failure further down concerns the trimming and
  // not the path.
  ASSERT_EQ(TakeText(DevicePathAsText(Disk.DevicePath(), TRUE, TRUE)), Full) << "the disk's path";
  // The brief form is two dots and the last 28 characters. The path has 47, so the text is
  // "..1f,0x2)/Sata(0x2,0xffff,0x0)", cut without regard to node boundaries.
  EXPECT_EQ(Dump(Disk.Handle(), gEfiDevicePathProtocolGuid, FALSE), u".." + Full.substr(Full.size() - 28));
  // The verbose form keeps the whole path and only indents it by two spaces.
  EXPECT_EQ(Dump(Disk.Handle(), gEfiDevicePathProtocolGuid, TRUE), u"  " + Full);
  // The image device path is a protocol of its own: the disk has none.
  EXPECT_EQ(Dump(Disk.Handle(), gEfiLoadedImageDevicePathProtocolGuid, TRUE), std::nullopt);
}

TEST_F(ProtocolDumpsTest, LoadedImageShowsFilePathAndFields)
{
  EFI_DEVICE_PATH_PROTOCOL *FilePath = TextAsDevicePath(u"\\EFI\\Tools\\Probe.efi");
  ASSERT_NE(FilePath, nullptr);
  // ImageBase and Unload stay zero from this initialiser. The expected text shows them as 0, and
  // the PDB name as a null string.
  EFI_LOADED_IMAGE_PROTOCOL Image = {};
  Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  // Handles and buffers above 4 GiB show all their digits.
  Image.ParentHandle = reinterpret_cast<EFI_HANDLE>(UINTN(0x7F001111A000));
  // The handle and pointer values all differ, so a value printed beside the wrong label makes the
  // comparison fail. This one fits in 32 bits and is printed without leading zeros.
  Image.SystemTable = reinterpret_cast<EFI_SYSTEM_TABLE *>(UINTN(0x2222B000));
  Image.DeviceHandle = reinterpret_cast<EFI_HANDLE>(UINTN(0x55003333C000));
  Image.FilePath = FilePath;
  Image.LoadOptionsSize = 0x10;
  Image.LoadOptions = reinterpret_cast<VOID *>(UINTN(0x10444D000));
  Image.ImageSize = 0x12000;
  Image.ImageCodeType = EfiLoaderCode;
  Image.ImageDataType = EfiBootServicesData;
  const EFI_HANDLE Handle = Install(gEfiLoadedImageProtocolGuid, &Image);
  // No firmware-volume file behind it: no user-interface name, and the brief form is the path.
  EXPECT_EQ(Dump(Handle, gEfiLoadedImageProtocolGuid, FALSE), u"\\EFI\\Tools\\Probe.efi");
  EXPECT_EQ(Dump(Handle, gEfiLoadedImageProtocolGuid, TRUE),
            u"  Revision......: %H0x00001000%N\r\n  ParentHandle..: %H7F001111A000%N\r\n"
            u"  SystemTable...: %H2222B000%N\r\n  DeviceHandle..: %H55003333C000%N\r\n"
            u"  FilePath......: %H\\EFI\\Tools\\Probe.efi%N\r\n  PdbFileName...: %H<null string>%N\r\n"
            u"  OptionsSize...: %H10%N\r\n  LoadOptions...: %H10444D000%N\r\n  ImageBase.....: %H0%N\r\n"
            u"  ImageSize.....: %H12000%N\r\n  CodeType......: %HEfiLoaderCode%N\r\n"
            u"  DataType......: %HEfiBootServicesData%N\r\n  Unload........: %H0%N");
  // Image is a local object and FilePath a pool block that it points to, so the protocol leaves
  // the handle before either goes away.
  gBS->UninstallProtocolInterface(Handle, &gEfiLoadedImageProtocolGuid, &Image);
  PoolFree(FilePath);
}

TEST_F(ProtocolDumpsTest, TextOutputListsTheConsoleModes)
{
  int Input[2];
  int Output[2];
  ASSERT_EQ(pipe2(Input, O_CLOEXEC), 0);
  // Nobody reads the output pipe. Being non-blocking, a write to a full pipe returns instead of
  // hanging the test.
  ASSERT_EQ(pipe2(Output, O_CLOEXEC | O_NONBLOCK), 0);
  {
    ConsoleOptions Options;
    Options.InputFd = Input[0];
    Options.OutputFd = Output[1];
    // The console lives in this inner block, so it is destroyed before the descriptors it uses are
    // closed below.
    TerminalConsole Console(B(), Options);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console.Output();
    // Selecting mode 1 moves the asterisk away from the first line of the list, and the attribute
    // set next is expected as "1E" in the heading.
    ASSERT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
    ASSERT_EQ(Out->SetAttribute(Out, 0x1E), EFI_SUCCESS);

    char Header[64];
    // "%%" puts a single percent sign in the buffer, so the heading contains the display codes %H
    // and %N literally. The address is that of the protocol instance, in upper-case hexadecimal.
    std::snprintf(Header, sizeof(Header), "  Address: %%H%llX%%N Attrib 1E", (unsigned long long)UINTN(Out));
    std::string Expected = Header;
    // The expected lines are built from the console's own answers, so the test holds for any set
    // of modes as long as each can be queried.
    for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
      UINTN Columns = 0;
      UINTN Rows = 0;
      ASSERT_EQ(Out->QueryMode(Out, UINTN(Mode), &Columns, &Rows), EFI_SUCCESS);
      // Each line starts with its line break, so the text ends without one. With mode 1 selected,
      // mode 0 has a space where mode 1 has the asterisk.
      Expected += "\r\n  " + std::string(Mode == 1 ? "*" : " ") + "  mode " + std::to_string(Mode) + ": Col " +
                  std::to_string(Columns) + " Row " + std::to_string(Rows);
    }
    // The expected text was built from narrow strings, so the dump is narrowed to be compared with
    // it.
    EXPECT_EQ(Narrow(Dump(Console.Handle(), gEfiSimpleTextOutProtocolGuid, TRUE)), Expected);
    EXPECT_EQ(Dump(Console.Handle(), gEfiSimpleTextOutProtocolGuid, FALSE), std::nullopt);
  }
  for (int Fd : {Input[0], Input[1], Output[0], Output[1]}) {
    close(Fd);
  }
}

TEST_F(ProtocolDumpsTest, DumpsNeedAKnownGuidWithADumpAndTheProtocol)
{
  DiskDevice &Disk = MakeDisk({.Bus = DiskBus::Sata});
  const EFI_GUID Unknown = GuidFromText("0BADF00D-1234-5678-9ABC-DEF012345678");
  struct Case {
    const EFI_GUID *Guid;
    const char *What;
  };
  // Four different reasons for a NULL result. None of them may raise an assertion, which the exact
  // list at the end of the test checks.
  const Case Cases[] = {
      {&Unknown, "a GUID no table knows"},
      {&gEfiDiskIoProtocolGuid, "an entry without a dump"},
      {&gEfiPciIoProtocolGuid, "a protocol the handle does not carry"},
      {&gEfiUsbIoProtocolGuid, "another protocol the handle does not carry"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Dump(Disk.Handle(), *C.Guid, TRUE), std::nullopt) << C.What;
  }
  // A null handle or a null GUID gives NULL as well, but each also raises an assertion.
  EXPECT_EQ(DumpProtocolOnHandle(nullptr, &gEfiBlockIoProtocolGuid, TRUE), nullptr);
  EXPECT_EQ(DumpProtocolOnHandle(Disk.Handle(), nullptr, TRUE), nullptr);
  // ElementsAre wants exactly these two, in the order of the calls above; one more from the
  // earlier cases would fail here.
  EXPECT_THAT(Assertions(),
              testing::ElementsAre(EndsWith(": TheHandle != ((void *) 0)"), EndsWith(": Guid != ((void *) 0)")));
}

// ---- test instances ----

TEST_F(ProtocolDumpsTest, DebugSupportNamesTheInstructionSet)
{
  struct Case {
    EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
    const char16_t *Text;
  };
  // Just three instruction sets have a name. The others, known to the specification or not, are
  // printed as a number padded to four hexadecimal digits, so IsaArm gives 0x01C2.
  const Case Cases[] = {
      {IsaIa32, u"  Isa = IA-32"},
      {IsaIpf, u"  Isa = IPF"},
      {IsaEbc, u"  Isa = EBC"},
      // Any other value is printed as the number it is.
      {IsaAArch64, u"  Unknown (%H0xAA64%N)"},
      {IsaX64, u"  Unknown (%H0x8664%N)"},
      {IsaArm, u"  Unknown (%H0x01C2%N)"},
  };
  for (const Case &C : Cases) {
    EFI_DEBUG_SUPPORT_PROTOCOL Support = {};
    // The dump reads nothing but this member, so all the function pointers may stay null.
    Support.Isa = C.Isa;
    const EFI_HANDLE Handle = Install(gEfiDebugSupportProtocolGuid, &Support);
    EXPECT_EQ(Dump(Handle, gEfiDebugSupportProtocolGuid, TRUE), std::u16string(C.Text));
    EXPECT_EQ(Dump(Handle, gEfiDebugSupportProtocolGuid, FALSE), std::nullopt);
  }
}

TEST_F(ProtocolDumpsTest, PartitionInfoShowsTypeAndSystemFlag)
{
  struct Case {
    UINT32 Type;
    UINT8 System;
    std::optional<std::u16string> Text;
  };
  // The system flag means "Yes" only when it is exactly 1: the value 2 gives "No". A type above
  // the three known ones gives no text at all, even with the flag set.
  const Case Cases[] = {
      {PARTITION_TYPE_OTHER, 0, u"  Partition Type       : Other\r\n  EFI System Partition : No"},
      {PARTITION_TYPE_MBR, 0, u"  Partition Type       : MBR\r\n  EFI System Partition : No"},
      {PARTITION_TYPE_GPT, 1, u"  Partition Type       : GPT\r\n  EFI System Partition : Yes"},
      {PARTITION_TYPE_GPT, 2, u"  Partition Type       : GPT\r\n  EFI System Partition : No"},
      {3, 1, std::nullopt},
  };
  for (const Case &C : Cases) {
    EFI_PARTITION_INFO_PROTOCOL Info = {};
    Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    Info.Type = C.Type;
    Info.System = C.System;
    // Each case gets a handle of its own, so the instances of earlier cases have no part in its
    // dump.
    const EFI_HANDLE Handle = Install(gEfiPartitionInfoProtocolGuid, &Info);
    EXPECT_EQ(Dump(Handle, gEfiPartitionInfoProtocolGuid, TRUE), C.Text) << C.Type << " " << int(C.System);
  }
}

TEST_F(ProtocolDumpsTest, EdidShowsSizeAndHexDump)
{
  // 16 bytes on the first line; '{', '|' and '}' show as '.', 'z' as itself.
  UINT8 Bytes[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'A', 'B',
                   'C',  'D',  'E',  'F',  'G',  'H',  '{',  '|',  '}', 'z'};
  // The 20 bytes fill one line of 16 and one of 4, which starts at offset 0x10 and is padded so
  // that the text column stays aligned. A dash separates the two halves of a full line. The first
  // eight bytes are not printable and show as eight dots.
  const std::u16string Lines = u"    00000000: 00 FF FF FF FF FF FF 00-41 42 43 44 45 46 47 48  *........ABCDEFGH*\r\n"
                               u"    00000010: 7B 7C 7D 7A                                      *...z*\r\n";
  struct Case {
    const EFI_GUID *Guid;
    UINT32 Size;
    const char16_t *Brief;
    std::u16string Verbose;
  };
  // With size 0 the verbose text ends after the size line, without a data heading. With data the
  // size appears as 0x14, which is the 20 bytes above.
  const Case Cases[] = {
      {&gEfiEdidDiscoveredProtocolGuid, 0, u"EDIDDiscovered", u"  EDID Discovered Size : %H0x00000000%N\r\n"},
      {&gEfiEdidDiscoveredProtocolGuid, sizeof(Bytes), u"EDIDDiscovered",
       u"  EDID Discovered Size : %H0x00000014%N\r\n  EDID Discovered Data :\r\n" + Lines},
      {&gEfiEdidActiveProtocolGuid, 0, u"EDIDActive", u"  EDID Active Size : %H0x00000000%N\r\n"},
      {&gEfiEdidActiveProtocolGuid, sizeof(Bytes), u"EDIDActive",
       u"  EDID Active Size : %H0x00000014%N\r\n  EDID Active Data :\r\n" + Lines},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(std::u16string(C.Brief)));
    // The discovered and the active protocol have the same layout, a size and a pointer, so one
    // structure serves both GUIDs. An empty one has a null data pointer.
    EFI_EDID_DISCOVERED_PROTOCOL Edid = {C.Size, C.Size != 0 ? Bytes : nullptr};
    const EFI_HANDLE Handle = Install(*C.Guid, &Edid);
    EXPECT_EQ(Dump(Handle, *C.Guid, FALSE), std::u16string(C.Brief));
    EXPECT_EQ(Dump(Handle, *C.Guid, TRUE), C.Verbose);
  }
}

EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor)
{
  // The third value is the interface number, and the sixth to eighth are class, subclass and
  // protocol. These four are what the dump shows: 02, 03, 01, 02.
  const EFI_USB_INTERFACE_DESCRIPTOR Interface = {9, 4, 0x02, 0x00, 1, 0x03, 0x01, 0x02, 0};
  *Descriptor = Interface;
  return EFI_SUCCESS;
}

// Stands for a device that does not answer; the dump must then be NULL and not a partly filled
// text.
EFI_STATUS EFIAPI FailInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor)
{
  return EFI_DEVICE_ERROR;
}

TEST_F(ProtocolDumpsTest, UsbIoShowsTheInterfaceDescriptor)
{
  struct Case {
    EFI_USB_IO_GET_INTERFACE_DESCRIPTOR Get;
    std::optional<std::u16string> Text;
  };
  const Case Cases[] = {
      {GetInterfaceDescriptor, u"  Interface Number #.....: 02\r\n  Interface Class #......: 03\r\n"
                               u"  Interface Subclass #...: 01\r\n  Interface Protocol #...: 02"},
      {FailInterfaceDescriptor, std::nullopt},
  };
  for (const Case &C : Cases) {
    EFI_USB_IO_PROTOCOL UsbIo = {};
    // The other members are null, so the text has to come from this one call.
    UsbIo.UsbGetInterfaceDescriptor = C.Get;
    const EFI_HANDLE Handle = Install(gEfiUsbIoProtocolGuid, &UsbIo);
    EXPECT_EQ(Dump(Handle, gEfiUsbIoProtocolGuid, TRUE), C.Text);
  }
}

// Answers configuration reads with bytes that equal their own offsets, so the expected text shows
// where each field was read from.
EFI_STATUS EFIAPI ReadConfiguration(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                    UINTN Count, VOID *Buffer)
{
  // Only byte-wide reads inside the 256 bytes are served. With any other width the dump would get
  // an error and no data.
  if (Width != EfiPciIoWidthUint8 || Offset + Count > 256) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The two bytes at offset 0 are 00 and 01, which read as a little-endian number give the
    // vendor id 0100; those at offset 2 give the device id 0302.
    static_cast<UINT8 *>(Buffer)[Index] = UINT8(Offset + Index);
  }
  return EFI_SUCCESS;
}

// Reports a fixed location whose bus, device and function numbers differ, so a mix-up between them
// would show in the text.
EFI_STATUS EFIAPI GetPciLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function)
{
  *Segment = 0;
  *Bus = 2;
  *Device = 0x1F;
  *Function = 1;
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumpsTest, PciIoShowsLocationIdsAndConfigurationHeader)
{
  EFI_PCI_IO_PROTOCOL PciIo = {};
  PciIo.Pci.Read = ReadConfiguration;
  PciIo.GetLocation = GetPciLocation;
  PciIo.RomSize = 0x8000;
  // Only the address is printed, so it does not have to point to real memory.
  PciIo.RomImage = reinterpret_cast<VOID *>(UINTN(0x12345678));
  const EFI_HANDLE Handle = Install(gEfiPciIoProtocolGuid, &PciIo);
  // The class code is shown byte by byte in the order of the offsets, 09 0A 0B. The header at the
  // end is the first 64 bytes, 16 to a row.
  EXPECT_EQ(Dump(Handle, gEfiPciIoProtocolGuid, TRUE),
            u"  Segment #.....: 00\r\n  Bus #.........: 02\r\n  Device #......: 1F\r\n  Function #....: 01\r\n"
            u"  ROM Size......: 8000\r\n  ROM Location..: 12345678\r\n  Vendor ID.....: 0100\r\n"
            u"  Device ID.....: 0302\r\n  Class Code....: 09 0A 0B\r\n  Configuration Header :"
            u"\r\n       000102030405060708090A0B0C0D0E0F\r\n       101112131415161718191A1B1C1D1E1F"
            u"\r\n       202122232425262728292A2B2C2D2E2F\r\n       303132333435363738393A3B3C3D3E3F");
  EXPECT_EQ(Dump(Handle, gEfiPciIoProtocolGuid, FALSE), std::nullopt);
}

#pragma pack(push, 1)
// Packed because the bytes are copied out as they lie in memory: padding after Desc or before
// Granularity would shift the fields. The size is 1 + 2 + 3 + 5 * 8 = 46 bytes, and the Len of 43
// used below counts those after the first three.
struct QwordDescriptor {
  UINT8 Desc;
  UINT16 Len;
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 Granularity;
  UINT64 Min;
  UINT64 Max;
  UINT64 Translation;
  UINT64 Length;
};
#pragma pack(pop)

// Protocol has to stay the first member: the callbacks get a pointer to it and BridgeOf turns that
// into the whole bridge.
struct RootBridge {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;
  bool Attributes;
  std::vector<UINT8> Resources; // empty: the configuration member fails
};

RootBridge *BridgeOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This)
{
  // Valid only for a protocol that sits inside a RootBridge, because the address of the first
  // member is taken as that of the structure.
  return reinterpret_cast<RootBridge *>(This);
}

EFI_STATUS EFIAPI BridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports, UINT64 *Attributes)
{
  // A refusal here must only drop the two attribute lines; the rest of the dump goes on.
  if (!BridgeOf(This)->Attributes) {
    return EFI_UNSUPPORTED;
  }
  *Supports = 0x7F;
  *Attributes = 0x3;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources)
{
  // When this fails the dump leaves out the resource table with its headings.
  if (BridgeOf(This)->Resources.empty()) {
    return EFI_UNSUPPORTED;
  }
  *Resources = BridgeOf(This)->Resources.data();
  // The pointer handed out leads into the vector, which keeps owning the bytes, so the vector must
  // not change while the dump reads them.
  return EFI_SUCCESS;
}

// Lays the descriptors one after another as raw bytes and closes the list with a two-byte end
// entry, on which a reader stops.
std::vector<UINT8> Descriptors(const std::vector<QwordDescriptor> &List)
{
  std::vector<UINT8> Bytes;
  for (const QwordDescriptor &Descriptor : List) {
    const auto *From = reinterpret_cast<const UINT8 *>(&Descriptor);
    Bytes.insert(Bytes.end(), From, From + sizeof(Descriptor));
  }
  Bytes.insert(Bytes.end(), {0x79, 0x00});
  return Bytes;
}

TEST_F(ProtocolDumpsTest, PciRootBridgeShowsItsResourceWindows)
{
  // Resource type 2 is shown as BUS and 0 as MEM. Each length is Max - Min + 1, for example
  // 0x8FFFFFFF - 0x80000000 + 1 = 0x10000000. The 6 in the third entry is its type-specific flag
  // and appears in the Flag column.
  const std::vector<UINT8> Windows = Descriptors({
      {0x8A, 43, 2, 0, 0, 0, 0x00, 0xFF, 0, 0x100},
      {0x8A, 43, 0, 0, 0, 32, 0x80000000, 0x8FFFFFFF, 0, 0x10000000},
      {0x8A, 43, 0, 0, 6, 64, 0x400000000, 0x7FFFFFFFF, 0, 0x400000000},
  });
  const std::u16string Head = u"  ParentHandle..: %H5500ABCD0000%N\r\n  Segment #.....: %H1%N\r\n";
  const std::u16string Attributes = u"  Attributes....: %H3%N\r\n  Supports......: %H7F%N\r\n";
  // Granularity is printed in hexadecimal, so 32 becomes 20 and 64 becomes 40. Each row starts
  // with its line break, so the table ends without one.
  const std::u16string Table = u"   Type  Flag  Base              Limit             Gran\r\n"
                               u"   ====  ====  ================  ================  ===="
                               u"\r\n   BUS : %H00    0000000000000000  00000000000000FF  00%N"
                               u"\r\n   MEM : %H00    0000000080000000  000000008FFFFFFF  20%N"
                               u"\r\n   MEM : %H06    0000000400000000  00000007FFFFFFFF  40%N";
  struct Case {
    bool Attributes;
    std::vector<UINT8> Resources;
    std::u16string Text;
  };
  // The attributes and the resources can fail independently. Without resources even the table
  // headings are missing, whereas a list that opens with a foreign descriptor still gets the
  // headings but no rows.
  const Case Cases[] = {
      {true, Windows, Head + Attributes + Table},
      {false, Windows, Head + Table},
      {true, {}, Head + Attributes},
      // A descriptor of another kind ends the table.
      {true,
       {0x87, 0x00},
       Head + Attributes +
           u"   Type  Flag  Base              Limit             Gran\r\n"
           u"   ====  ====  ================  ================  ===="},
  };
  for (const Case &C : Cases) {
    RootBridge Bridge = {};
    Bridge.Protocol.ParentHandle = reinterpret_cast<EFI_HANDLE>(UINTN(0x5500ABCD0000));
    Bridge.Protocol.SegmentNumber = 1;
    Bridge.Protocol.GetAttributes = BridgeAttributes;
    Bridge.Protocol.Configuration = BridgeConfiguration;
    Bridge.Attributes = C.Attributes;
    Bridge.Resources = C.Resources;
    const EFI_HANDLE Handle = Install(gEfiPciRootBridgeIoProtocolGuid, &Bridge.Protocol);
    // The brief form is the bare name, whichever of the bridge's members would fail.
    EXPECT_EQ(Dump(Handle, gEfiPciRootBridgeIoProtocolGuid, FALSE), u"PciRootBridgeIo");
    EXPECT_EQ(Dump(Handle, gEfiPciRootBridgeIoProtocolGuid, TRUE), C.Text);
    // Bridge ends with this pass of the loop, so its protocol is taken off the handle first.
    gBS->UninstallProtocolInterface(Handle, &gEfiPciRootBridgeIoProtocolGuid, &Bridge.Protocol);
  }
}

TEST_F(ProtocolDumpsTest, SupportedEfiVersionIsTheFirmwareVersion)
{
  // Only the second member, the firmware version, is printed, as eight hexadecimal digits.
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version = {sizeof(Version), 0x0002004B};
  const EFI_HANDLE Handle = Install(gEfiDriverSupportedEfiVersionProtocolGuid, &Version);
  // The brief and the verbose form are the same for this protocol.
  for (BOOLEAN Verbose : {FALSE, TRUE}) {
    EXPECT_EQ(Dump(Handle, gEfiDriverSupportedEfiVersionProtocolGuid, Verbose), u"0x0002004B");
  }
}

// Keeps the protocol, its mode and the mode's information together, so the pointers that link them
// stay valid as long as the object does.
struct Graphics {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
};

EFI_STATUS EFIAPI QueryGraphicsMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info)
{
  // Mode 1 cannot be queried.
  const UINT32 Widths[] = {640, 0, 1024};
  const UINT32 Heights[] = {480, 0, 768};
  // The range is checked before the tables are indexed. Failing for mode 1 as well puts a gap in
  // the middle of the list and not at its end.
  if (ModeNumber >= 3 || ModeNumber == 1) {
    return EFI_UNSUPPORTED;
  }
  // Every successful call hands out a new pool block, which then belongs to the caller.
  auto *Mode = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
      PoolAllocZeroed(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  Mode->HorizontalResolution = Widths[ModeNumber];
  Mode->VerticalResolution = Heights[ModeNumber];
  *SizeOfInfo = sizeof(*Mode);
  *Info = Mode;
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumpsTest, GraphicsOutputShowsModeAndResolutions)
{
  struct Case {
    EFI_GRAPHICS_PIXEL_FORMAT Format;
    const char16_t *FormatName;
    const char16_t *Masks;
  };
  // The same three masks are stored in both cases, but they count only for PixelBitMask; for the
  // other format the dump has to print zeros.
  const Case Cases[] = {
      {PixelBlueGreenRedReserved8BitPerColor, u"PixelBlueGreenRedReserved8BitPerColor",
       u"      RedMask...........: %H0x00000000%N\r\n      GreenMask.........: %H0x00000000%N\r\n"
       u"      BlueMask..........: %H0x00000000%N\r\n"},
      {PixelBitMask, u"PixelBitMask",
       u"      RedMask...........: %H0x00FF0000%N\r\n      GreenMask.........: %H0x0000FF00%N\r\n"
       u"      BlueMask..........: %H0x000000FF%N\r\n"},
  };
  for (const Case &C : Cases) {
    Graphics Gop = {};
    Gop.Protocol.QueryMode = QueryGraphicsMode;
    Gop.Protocol.Mode = &Gop.Mode;
    // Three modes with number 2 selected. The size of the information is 4 * 4 + 16 + 4 = 36
    // bytes, the 0x24 in the expected text.
    Gop.Mode = {3, 2, &Gop.Info, sizeof(Gop.Info), 0x80000000, 0x300000};
    Gop.Info = {0, 1024, 768, C.Format, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, 1024};
    const EFI_HANDLE Handle = Install(gEfiGraphicsOutputProtocolGuid, &Gop.Protocol);
    EXPECT_EQ(Dump(Handle, gEfiGraphicsOutputProtocolGuid, FALSE), u"GraphicsOutput");
    // The resolution list goes through the modes 0 to 2. Mode 1 fails to answer and is left out,
    // and mode 2 keeps its own number in the brackets.
    EXPECT_EQ(Dump(Handle, gEfiGraphicsOutputProtocolGuid, TRUE),
              u"  Max Mode..............: %H0x00000003%N\r\n  Current Mode..........: %H0x00000002%N\r\n"
              u"  Frame Buffer Base.....: %H0x0000000080000000%N\r\n"
              u"  Frame Buffer Size.....: %H0x0000000000300000%N\r\n"
              u"  Mode Info Size........: %H0x0000000000000024%N\r\n  Information\r\n"
              u"    Version.............: %H0x00000000%N\r\n    HorizontalResolution: %H1024%N\r\n"
              u"    VerticalResolution..: %H768%N\r\n    Pixel Format........: %H" +
                  std::u16string(C.FormatName) + u"%N\r\n    Pixels / Scan Line..: %H1024%N\r\n    Pixel Info\r\n" +
                  C.Masks +
                  u"  Supported Resolution List"
                  u"\r\n    Resolution[%H0%N]:\r\n      Horizontal........: %H640%N\r\n"
                  u"      Vertical..........: %H480%N"
                  u"\r\n    Resolution[%H2%N]:\r\n      Horizontal........: %H1024%N\r\n"
                  u"      Vertical..........: %H768%N");
  }
}

// Protocol comes first so that NextOverrideDriver can get from the protocol pointer to the driver
// list.
struct Override {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Protocol;
  std::vector<EFI_HANDLE> Drivers;
};

// Works as an iterator whose state is the handle passed in: null gives the first driver, a handle
// from the list gives the one after it. The end of the list, or a handle that is not in it, gives
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI NextOverrideDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE *Driver)
{
  const std::vector<EFI_HANDLE> &Drivers = reinterpret_cast<Override *>(This)->Drivers;
  // The search finds the first match, so for a handle that is listed twice the walk goes on after
  // its earlier position.
  auto At = *Driver == nullptr ? Drivers.begin() : std::find(Drivers.begin(), Drivers.end(), *Driver);
  if (*Driver != nullptr && At != Drivers.end()) {
    ++At;
  }
  if (At == Drivers.end()) {
    return EFI_NOT_FOUND;
  }
  *Driver = *At;
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumpsTest, BusOverrideListsDriversUpToOneWithoutImage)
{
  // Two driver images with file paths, then a handle without a loaded image.
  EFI_DEVICE_PATH_PROTOCOL *Paths[] = {TextAsDevicePath(u"\\Drivers\\First.efi"),
                                       TextAsDevicePath(u"\\Drivers\\Second.efi")};
  EFI_LOADED_IMAGE_PROTOCOL Images[2] = {};
  std::vector<EFI_HANDLE> Drivers;
  for (size_t Index = 0; Index < std::size(Images); Index++) {
    // Both paths were allocated together in the array above, so each is checked just before it is
    // used.
    ASSERT_NE(Paths[Index], nullptr);
    Images[Index].Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Images[Index].FilePath = Paths[Index];
    Drivers.push_back(Install(gEfiLoadedImageProtocolGuid, &Images[Index]));
  }
  UINT32 Marker = 0;
  // This handle has a protocol but no loaded image, which is where the dump must end its list. The
  // dump reads nothing from the marker.
  Drivers.push_back(Install(gEfiDriverSupportedEfiVersionProtocolGuid, &Marker));
  // The first driver again, after the one without an image: if the walk went on past that one,
  // First.efi would appear a second time.
  Drivers.push_back(Drivers[0]);
  // Builds the expected text of one driver. The number is the shell's handle number, with at least
  // two hexadecimal digits, and is asked for here because it depends on the handles met before.
  auto Line = [](EFI_HANDLE Driver, const std::u16string &Path) {
    char Number[8];
    std::snprintf(Number, sizeof(Number), "%02X", unsigned(HandleToIndex(Driver)));
    return u"     Drv[" + std::u16string(Number, Number + std::strlen(Number)) + u"] File:%H" + Path + u"%N";
  };
  Override Bus = {};
  Bus.Protocol.GetDriver = NextOverrideDriver;
  Bus.Drivers = Drivers;
  const EFI_HANDLE Handle = Install(gEfiBusSpecificDriverOverrideProtocolGuid, &Bus.Protocol);
  EXPECT_EQ(Dump(Handle, gEfiBusSpecificDriverOverrideProtocolGuid, FALSE), std::nullopt);
  // The list stops at the third handle without an error text: only the two lines before it are
  // expected.
  EXPECT_EQ(Dump(Handle, gEfiBusSpecificDriverOverrideProtocolGuid, TRUE),
            Line(Drivers[0], u"\\Drivers\\First.efi") + Line(Drivers[1], u"\\Drivers\\Second.efi"));
  for (size_t Index = 0; Index < std::size(Images); Index++) {
    // The images are local objects that point to the paths, so they leave the database before the
    // paths are freed.
    gBS->UninstallProtocolInterface(Drivers[Index], &gEfiLoadedImageProtocolGuid, &Images[Index]);
    PoolFree(Paths[Index]);
  }
}

// Version selects which descriptor layout the device claims to use; the images themselves are
// always filled in completely. Protocol is first for the cast in GetFirmwareImageInfo.
struct Firmware {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol;
  UINT32 Version;
  std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images;
};

EFI_STATUS EFIAPI GetFirmwareImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
                                       EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion,
                                       UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
                                       CHAR16 **PackageVersionName)
{
  const Firmware &Device = *reinterpret_cast<Firmware *>(This);
  const UINTN Needed = Device.Images.size() * sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  // Supports the usual two calls: the first, with too small a size or no buffer, only learns the
  // size needed, and the second gets the data. The other outputs are not written until the data
  // is.
  if (*ImageInfoSize < Needed || ImageInfo == nullptr) {
    *ImageInfoSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The descriptors are copied to the caller's buffer, but the name inside each still points to
  // the device's text. The package name is a new pool block, sized with its terminator.
  std::memcpy(ImageInfo, Device.Images.data(), Needed);
  *ImageInfoSize = Needed;
  *DescriptorVersion = Device.Version;
  *DescriptorCount = UINT8(Device.Images.size());
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = 7;
  *PackageVersionName = static_cast<CHAR16 *>(PoolAllocCopy(sizeof(u"Pkg7"), u"Pkg7"));
  return EFI_SUCCESS;
}

// Makes a descriptor in which only the index, the id and the attributes vary. Fields of later
// descriptor versions are filled as well, so a dump that shows them for an earlier version is
// caught.
EFI_FIRMWARE_IMAGE_DESCRIPTOR FirmwareImage(UINT8 Index, UINT64 ImageId, UINT64 Supported, UINT64 Setting)
{
  EFI_FIRMWARE_IMAGE_DESCRIPTOR Image = {};
  Image.ImageIndex = Index;
  Image.ImageTypeId = GuidFromText("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  Image.ImageId = ImageId;
  // The name is a string literal and not a pool block, so whoever reads the descriptor must not
  // free it.
  Image.ImageIdName = const_cast<CHAR16 *>(u"Main");
  Image.Version = 0x00010002;
  Image.VersionName = const_cast<CHAR16 *>(u"1.2");
  Image.Size = 0x1000;
  Image.AttributesSupported = Supported;
  Image.AttributesSetting = Setting;
  Image.LowestSupportedImageVersion = 0x00010000;
  Image.LastAttemptVersion = 0x00010001;
  Image.LastAttemptStatus = 2;
  Image.HardwareInstance = 5;
  return Image;
}

TEST_F(ProtocolDumpsTest, FirmwareManagementShowsEachImage)
{
  // The expected texts below contain this size as a number, so a change of the structure stops the
  // build here.
  static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 0x78);
  // The settings value 0x9 is 0x1 + 0x8, which the dump spells out as the two attribute names. A
  // version 1 descriptor has no line for the lowest supported version or the last attempt, though
  // the structure holds values for them.
  const std::u16string V1 =
      u"  ImageInfo[%H0%N]:\r\n  =============\r\n    ImageIndex                  : %H1%N\r\n"
      u"    ImageTypeId                 : %H8BE4DF61-93CA-11D2-AA0D-00E098032B8C%N\r\n"
      u"    ImageId                     : %H000000000000ABCD%N\r\n    ImageIdName                 : %HMain%N\r\n"
      u"    Version                     : %H0x00010002%N\r\n    VersionName                 : %H1.2%N\r\n"
      u"    Size                        : %H0x0000000000001000%N\r\n"
      u"    AttributesSupported         : %H0x000000000000001F%N\r\n"
      u"    AttributesSetting           : %H( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE )%N\r\n"
      u"    Compatibilities             : %H0x0000000000000000%N\r\n";
  // With a single image the total size equals the size of one descriptor, 0x78.
  const std::u16string Header1 =
      u"  ImageInfoSize: %H0x0000000000000078%N\r\n  DescriptorVersion: %H1%N\r\n  DescriptorCount : %H1%N\r\n"
      u"  DescriptorSize : %H0x78%N\r\n  PackageVersion : %H0x00000007%N\r\n  PackageVersionName : %HPkg7%N\r\n";
  const std::u16string NotUnique = u"  The ImageId value for each Firmware Image is not unique.\r\n";
  struct Case {
    const char *What;
    UINT32 Version;
    std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images;
    std::optional<std::u16string> Text; // nullopt: NULL; empty: only the checks below
    bool EndsNotUnique;
  };
  // The warning needs equal ids and an attribute that is set and also supported. In the fourth
  // case the second image sets 0x1 but supports nothing, so no warning appears. A descriptor
  // version above 4 gives NULL.
  const Case Cases[] = {
      {"version 1", 1, {FirmwareImage(1, 0xABCD, 0x1F, 0x9)}, Header1 + V1, false},
      {"a version above 4", 5, {FirmwareImage(1, 0xABCD, 0x1F, 0x9)}, std::nullopt, false},
      {"equal ids, one with settings",
       3,
       {FirmwareImage(1, 0xABCD, 0x1F, 0x1), FirmwareImage(2, 0xABCD, 0, 0)},
       u"",
       true},
      {"equal ids, none with settings",
       3,
       {FirmwareImage(1, 0xABCD, 0x1F, 0), FirmwareImage(2, 0xABCD, 0, 0x1)},
       u"",
       false},
      {"distinct ids", 2, {FirmwareImage(1, 0xABCD, 0x1F, 0x1), FirmwareImage(2, 0xABCE, 0x1F, 0x1)}, u"", false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Firmware Device = {};
    Device.Protocol.GetImageInfo = GetFirmwareImageInfo;
    Device.Version = C.Version;
    Device.Images = C.Images;
    const EFI_HANDLE Handle = Install(gEfiFirmwareManagementProtocolGuid, &Device.Protocol);
    EXPECT_EQ(Dump(Handle, gEfiFirmwareManagementProtocolGuid, FALSE), u"FirmwareManagement");
    // The text is taken and the protocol removed before any check, since the continue and the
    // ASSERT below can both leave this pass early, and Device ends with it.
    const auto Text = Dump(Handle, gEfiFirmwareManagementProtocolGuid, TRUE);
    gBS->UninstallProtocolInterface(Handle, &gEfiFirmwareManagementProtocolGuid, &Device.Protocol);
    // A case with an expected text, or with NULL, is compared as a whole. Only the empty text goes
    // on to the separate checks.
    if (!C.Text || !C.Text->empty()) {
      EXPECT_EQ(Text, C.Text);
      continue;
    }
    ASSERT_TRUE(Text);
    const std::string Narrowed = Narrow(Text);
    // The warning must be the very last line, after all the images.
    EXPECT_EQ(Narrowed.ends_with(Narrow(NotUnique)), C.EndsNotUnique) << Narrowed;
    // Every descriptor is shown, with the lines of its version.
    EXPECT_NE(Narrowed.find("  ImageInfo[%H1%N]:"), std::string::npos);
    // The last-attempt lines belong to descriptors from version 3 on, so the version 2 case must
    // not have them.
    EXPECT_EQ(Narrowed.find("    LastAttemptStatus           : %H0x00000002%N\r\n") != std::string::npos,
              C.Version >= 3);
    // The cases that get here use version 2 or 3, and both show the lowest supported version.
    EXPECT_NE(Narrowed.find("    LowestSupportedImageVersion : %H0x00010000%N\r\n"), std::string::npos);
  }
}

// Protocol is first, as the callbacks cast its address to the adapter. A zeroed TypesStatus means
// success, so only a test that wants the failure has to set it.
struct Adapter {
  EFI_ADAPTER_INFORMATION_PROTOCOL Protocol;
  std::vector<EFI_GUID> Types;
  EFI_STATUS TypesStatus;
};

EFI_STATUS EFIAPI AdapterTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **Types, UINTN *Count)
{
  // The status decides first. On success the list is a pool copy, so the caller can free it
  // without touching the adapter's own vector.
  const Adapter &Device = *reinterpret_cast<Adapter *>(This);
  if (EFI_ERROR(Device.TypesStatus)) {
    return Device.TypesStatus;
  }
  *Types = static_cast<EFI_GUID *>(PoolAllocCopy(Device.Types.size() * sizeof(EFI_GUID), Device.Types.data()));
  *Count = Device.Types.size();
  return EFI_SUCCESS;
}

// Gives a data block that depends on the type asked for, as a pool copy that the caller owns; the
// vector is just the place where it is put together.
EFI_STATUS EFIAPI AdapterInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *Type, VOID **Block,
                                     UINTN *Size)
{
  std::vector<UINT8> Data;
  if (SameGuid(*Type, gEfiAdapterInfoMediaStateGuid)) {
    // The state is an error status. The dump shows its code without the error bit, 0x0000000C, and
    // the matching text.
    const EFI_ADAPTER_INFO_MEDIA_STATE State = {EFI_NO_MEDIA};
    Data.assign(reinterpret_cast<const UINT8 *>(&State), reinterpret_cast<const UINT8 *>(&State + 1));
  } else if (SameGuid(*Type, gEfiAdapterInfoNetworkBootGuid)) {
    // Eight one-byte flags in the order in which the dump lists them. Ones and zeros are mixed so
    // that most swapped lines would show.
    Data = {1, 0, 1, 0, 0, 1, 0, 1};
  } else if (SameGuid(*Type, gEfiAdapterInfoSanMacAddressGuid)) {
    // The address field has 32 bytes, of which only the first six are set; the dump must print
    // those six and leave out the zeros behind them.
    Data.assign(32, 0);
    const UINT8 Mac[] = {0x02, 0x00, 0x5E, 0x10, 0xAB, 0xCD};
    std::memcpy(Data.data(), Mac, sizeof(Mac));
  } else if (SameGuid(*Type, gEfiAdapterInfoUndiIpv6SupportGuid)) {
    // A failure for one type must show as a line in the text, and the dump has to go on with the
    // next type.
    return EFI_DEVICE_ERROR;
  } else {
    // Success with a single byte for all other types, so that the dump is what decides whether it
    // can show them.
    Data = {0};
  }
  *Block = PoolAllocCopy(Data.size(), Data.data());
  *Size = Data.size();
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumpsTest, AdapterInfoShowsEachInformationType)
{
  const EFI_GUID Unknown = GuidFromText("0BADF00D-1234-5678-9ABC-DEF012345678");
  Adapter Device = {};
  Device.Protocol.GetInformation = AdapterInformation;
  Device.Protocol.GetSupportedTypes = AdapterTypes;
  // The order of the types gives the numbers Guid[1] to Guid[6]. The fifth has a name in the
  // tables but is no information type, and the sixth is in no table, so the two end in different
  // texts.
  Device.Types = {gEfiAdapterInfoMediaStateGuid,      gEfiAdapterInfoNetworkBootGuid, gEfiAdapterInfoSanMacAddressGuid,
                  gEfiAdapterInfoUndiIpv6SupportGuid, gEfiBlockIoProtocolGuid,        Unknown};
  const EFI_HANDLE Handle = Install(gEfiAdapterInformationProtocolGuid, &Device.Protocol);
  EXPECT_EQ(Dump(Handle, gEfiAdapterInformationProtocolGuid, FALSE), u"AdapterInfo");
  EXPECT_EQ(Dump(Handle, gEfiAdapterInformationProtocolGuid, TRUE),
            u"  Supported Information Types: \r\n"
            u"    Guid[%H1%N] : D7C74207-A831-4A26-B1F5-D193065CE8B6 - %BgEfiAdapterInfoMediaStateGuid%N\r\n"
            u"    MediaState: %H0x0000000C - No Media%N\r\n"
            u"    Guid[%H2%N] : 1FBD2960-4130-41E5-94AC-D2CF037FB37C - %BgEfiAdapterInfoNetworkBootGuid%N\r\n"
            u"    iSsciIpv4BootCapablity : %H1%N\r\n    iScsiIpv6BootCapablity : %H0%N\r\n"
            u"    FCoeBootCapablity      : %H1%N\r\n    OffloadCapability      : %H0%N\r\n"
            u"    iScsiMpioCapability    : %H0%N\r\n    iScsiIpv4Boot          : %H1%N\r\n"
            u"    iScsiIpv6Boot          : %H0%N\r\n    FCoeBoot               : %H1%N\r\n"
            u"    Guid[%H3%N] : 114DA5EF-2CF1-4E12-9BBB-C470B55205D9 - %BgEfiAdapterInfoSanMacAddressGuid%N\r\n"
            u"    SanMacAddress: %H02-00-5E-10-AB-CD%N \r\n"
            u"    Guid[%H4%N] : 4BD56BE3-4975-4D8A-A0AD-C491204B5D4D - %BgEfiAdapterInfoUndiIpv6SupportGuid%N\r\n"
            u"      Unable to get information - %HDevice Error%N\r\n"
            u"    Guid[%H5%N] : 964E5B21-6459-11D2-8E39-00A0C969723B - %BBlockIO%N\r\n"
            u"    The 'InformationType' - %H964E5B21-6459-11D2-8E39-00A0C969723B%N can't be recongnized\r\n"
            u"    Guid[%H6%N] : 0BADF00D-1234-5678-9ABC-DEF012345678 - %BUnknownInfoType%N\r\n");

  // The installed instance is this same object, so the change takes effect at the next dump
  // without installing it again.
  Device.TypesStatus = EFI_NOT_FOUND;
  // When the list of types cannot be had, the error line is the whole text, without the heading.
  EXPECT_EQ(Dump(Handle, gEfiAdapterInformationProtocolGuid, TRUE),
            u"Unable to get supported types - %HNot Found%N\r\n");
}

// A volume that knows one file. Protocol is first, because ReadVolumeSection casts its address
// back to the volume.
struct Volume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
  EFI_GUID File;
};

EFI_STATUS EFIAPI ReadVolumeSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                    EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                    UINTN *BufferSize, UINT32 *AuthenticationStatus)
{
  const Volume &Fv = *reinterpret_cast<const Volume *>(This);
  // Answers one request only: the first user-interface section of the known file, with a null
  // buffer, which asks the volume to allocate it. Anything else is not found.
  if (!SameGuid(*NameGuid, Fv.File) || SectionType != EFI_SECTION_USER_INTERFACE || SectionInstance != 0 ||
      *Buffer != nullptr) {
    return EFI_NOT_FOUND;
  }
  *Buffer = PoolAllocCopy(sizeof(u"Probe Tool"), u"Probe Tool");
  *BufferSize = sizeof(u"Probe Tool");
  *AuthenticationStatus = 0;
  // The name is a pool block owned by the caller, and its size includes the terminator.
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumpsTest, LoadedImageFromAVolumeFileIsNamedByItsSection)
{
  const EFI_GUID File = GuidFromText("3A4B5C6D-7E8F-4091-A2B3-C4D5E6F70819");
  Volume Fv = {};
  Fv.Protocol.ReadSection = ReadVolumeSection;
  Fv.File = File;
  const EFI_HANDLE Device = Install(gEfiFirmwareVolume2ProtocolGuid, &Fv.Protocol);
  // FvFile(File), then the end of the path.
  UINT8 Path[24] = {0x04, 0x06, 20, 0};
  // The file node is 4 header bytes and the 16 bytes of the GUID, which makes its length 20. The
  // end node therefore starts at index 20 and takes the last 4 of the 24 bytes.
  std::memcpy(&Path[4], &File, sizeof(File));
  Path[20] = 0x7F;
  Path[21] = 0xFF;
  Path[22] = 4;
  EFI_LOADED_IMAGE_PROTOCOL Image = {};
  Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  // The name is found through this handle, which carries the volume, together with the file GUID
  // in the path; both are needed.
  Image.DeviceHandle = Device;
  Image.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  Image.ImageCodeType = EfiBootServicesCode;
  Image.ImageDataType = EfiBootServicesData;
  const EFI_HANDLE Handle = Install(gEfiLoadedImageProtocolGuid, &Image);
  EXPECT_EQ(TakeText(LoadedImageUiName(&Image)), u"Probe Tool");
  // The brief form prefers the section's name; the file path is used only when there is none.
  EXPECT_EQ(Dump(Handle, gEfiLoadedImageProtocolGuid, FALSE), u"Probe Tool");
  const auto Verbose = Dump(Handle, gEfiLoadedImageProtocolGuid, TRUE);
  ASSERT_TRUE(Verbose);
  // With a name, the verbose form gets an extra line in front of the revision. Only the start is
  // compared, as the remaining fields have a test of their own.
  EXPECT_THAT(Narrow(Verbose), StartsWith("  Name..........: %HProbe Tool%N\r\n  Revision......: %H0x00001000%N\r\n"));
  // Another file of the volume has no name.
  Fv.File.Data1++;
  // The path still holds the old GUID, which no longer matches the volume's file, so the section
  // read fails and there is no name.
  EXPECT_EQ(TakeText(LoadedImageUiName(&Image)), std::nullopt);
  gBS->UninstallProtocolInterface(Handle, &gEfiLoadedImageProtocolGuid, &Image);
}

TEST_F(ProtocolDumpsTest, TextOutputAndEfiVersionDumpsAssertWhenTheProtocolIsMissing)
{
  UINT32 Marker = 0;
  // The handle only has to exist, with some protocol other than the two dumped below.
  const EFI_HANDLE Handle = Install(gEfiPartitionInfoProtocolGuid, &Marker);
  EXPECT_EQ(Dump(Handle, gEfiSimpleTextOutProtocolGuid, TRUE), std::nullopt);
  // For these two protocols a handle without them raises an assertion as well as giving NULL,
  // unlike the PCI and USB dumps, which return NULL quietly.
  EXPECT_EQ(Assertions().size(), 1u);
  EXPECT_EQ(Dump(Handle, gEfiDriverSupportedEfiVersionProtocolGuid, FALSE), std::nullopt);
  EXPECT_EQ(Assertions().size(), 1u);
}

} // namespace
} // namespace Host::Test
