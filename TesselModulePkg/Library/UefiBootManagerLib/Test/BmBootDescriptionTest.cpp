// Descriptions of automatic boot options from the board's SATA, NVMe and USB disks, from
// network and load-file paths, and by device kind; duplicates numbered.
#include "BoardDisks.h"
#include "FirmwareTest.h"
#include "Memory.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadFile.h>
#include <Protocol/UsbIo.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Checks the text the boot manager gives a boot option by building handles and asking for their
// descriptions. The fixture makes a handle either by mounting a blank disk image on a board bus or
// by installing a device path parsed from text; DescriptionOf then copies the resulting string and
// frees the pool buffer. A USB device with chosen strings covers the cases a mounted disk cannot
// show. Device kinds, duplicate numbering and blank squeezing are tested by direct calls without a
// handle. Null strings become "(null)" here, so a missing description fails a comparison instead
// of crashing the test.
std::u16string Text(const CHAR16 *String)
{
  return String != nullptr ? std::u16string(String) : std::u16string(u"(null)");
}

class BmBootDescriptionTest : public FirmwareTest {
protected:
  ~BmBootDescriptionTest() override
  {
    for (VOID *Path : Paths_) {
      PoolFree(Path);
    }
  }

  // Mounts a blank image and returns the newest entry of the disk list. Callers hold the reference
  // across later mounts, which works because the list holds pointers and the reference is to the
  // disk itself.
  const DiskDevice &AddDisk(DiskBus Bus, const char *Model, const char *Serial, UINT16 Port = 0)
  {
    // Made on first use, so tests that need no disk do not set up any.
    if (!Disks_) {
      Disks_ = std::make_unique<BoardDisks>(B());
    }
    // The counter gives each image its own name, disk0.img, then disk1.img, so several disks in
    // one test do not share a file.
    const auto Image = Files_.Path() / ("disk" + std::to_string(Count_++) + ".img");
    // Writes 64 * 512 = 32768 zero bytes. The temporary stream closes at the end of the statement,
    // so the data is in the file before Mount opens it.
    std::ofstream(Image, std::ios::binary) << std::string(64 * 512, '\0');
    std::string Error;
    EXPECT_TRUE(Disks_->Mount({.Image = Image, .Bus = Bus, .Port = Port, .Model = Model, .Serial = Serial}, Error))
        << Error;
    return *Disks_->Disks().back();
  }

  // A handle with the device path of the text and, when asked, a load-file protocol.
  EFI_HANDLE Device(const CHAR16 *PathText, bool LoadFile)
  {
    EFI_DEVICE_PATH_PROTOCOL *Path = TextAsDevicePath(PathText);
    EXPECT_NE(Path, nullptr) << std::string(PathText, PathText + Text(PathText).size());
    Paths_.push_back(Path);
    // A null handle asks the first install for a new handle; the second install then adds the
    // load-file protocol to that same handle.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path),
              EFI_SUCCESS);
    if (LoadFile) {
      // The interface holds only null pointers, so the description has to come from the protocol's
      // presence and the path, not from a call through it.
      EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiLoadFileProtocolGuid, EFI_NATIVE_INTERFACE, &LoadFile_),
                EFI_SUCCESS);
    }
    return Handle;
  }

  std::u16string DescriptionOf(EFI_HANDLE Handle)
  {
    CHAR16 *Description = BootMgrBootDescription(Handle);
    std::u16string Result = Text(Description);
    PoolFree(Description);
    return Result;
  }

  TempDir Files_;
  std::unique_ptr<BoardDisks> Disks_;
  int Count_ = 0;
  // Installing a protocol records the pointer and makes no copy, so the paths must outlive Device
  // and are freed by the destructor.
  std::vector<VOID *> Paths_;
  EFI_LOAD_FILE_PROTOCOL LoadFile_{};
};

TEST_F(BmBootDescriptionTest, BoardDisksAreDescribedByWhatTheyReport)
{
  const DiskDevice &Sata = AddDisk(DiskBus::Sata, "Tessel  SSD", "SN-0042", 0);
  const DiskDevice &Nvme = AddDisk(DiskBus::Nvme, "Tessel NVMe", "NV-7", 1);
  const DiskDevice &Usb = AddDisk(DiskBus::Usb, "Stick", "U-1", 0);
  // ATA fields are blank-padded: the runs of blanks, doubled one included, become one.
  EXPECT_EQ(DescriptionOf(Sata.Handle()), u"UEFI Tessel SSD SN-0042 ");
  EXPECT_EQ(DescriptionOf(Nvme.Handle()), u"UEFI Tessel NVMe NV-7 2");
  // The manufacturer part is taken from the board's options rather than written out, so the test
  // holds for any firmware vendor setting.
  EXPECT_EQ(DescriptionOf(Usb.Handle()), u"UEFI " + B().Options().FirmwareVendor + u" Stick U-1");
}

// A USB device whose strings the test chooses; an index of 0 cannot be read.
struct TestUsb {
  // Must stay the first member: From casts the protocol pointer back to the whole struct.
  EFI_USB_IO_PROTOCOL Protocol{};
  std::vector<std::u16string> Strings; // by index from 1

  static TestUsb &From(EFI_USB_IO_PROTOCOL *This) { return *reinterpret_cast<TestUsb *>(This); }
  static EFI_STATUS EFIAPI GetDevice(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_DESCRIPTOR *Descriptor)
  {
    *Descriptor = {};
    // String indexes count from 1, so 1, 2 and 3 select Strings[0], Strings[1] and Strings[2].
    Descriptor->StrManufacturer = 1;
    Descriptor->StrProduct = 2;
    Descriptor->StrSerialNumber = 3;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetString(EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Index, CHAR16 **String)
  {
    TestUsb &Self = From(This);
    // An empty entry counts as unreadable, which lets a case drop one string while the others keep
    // their index. The checks on Index come before the lookup, so Index - 1 stays within the
    // vector.
    if (Language != 0x0409 || Index == 0 || Index > Self.Strings.size() || Self.Strings[Index - 1].empty()) {
      return EFI_NOT_FOUND;
    }
    // The caller gets its own pool copy with the terminator included: "Maker" takes (5 + 1) * 2 =
    // 12 bytes.
    const std::u16string &Value = Self.Strings[Index - 1];
    *String = (CHAR16 *)PoolAllocCopy((Value.size() + 1) * sizeof(CHAR16), Value.c_str());
    return EFI_SUCCESS;
  }
};

TEST_F(BmBootDescriptionTest, UsbStringsJoinedWithSingleBlanksAndUnreadableOnesSkipped)
{
  struct Case {
    const char *What;
    std::vector<std::u16string> Strings;
    std::u16string Expected;
  };
  // In the first case "Drive " plus the joining blank would give two blanks before "123"; one is
  // expected. In the last case nothing can be read, so the text falls back to the device kind.
  const Case kCases[] = {
      {"product with a trailing blank", {u"Maker", u"Drive ", u"123"}, u"UEFI Maker Drive 123"},
      {"no manufacturer", {u"", u"Drive", u"9"}, u"UEFI Drive 9"},
      {"nothing readable: the next builder names the kind", {u"", u"", u""}, u"UEFI USB Device"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    auto Usb = std::make_unique<TestUsb>();
    Usb->Protocol.UsbGetDeviceDescriptor = TestUsb::GetDevice;
    Usb->Protocol.UsbGetStringDescriptor = TestUsb::GetString;
    Usb->Strings = C.Strings;
    EFI_HANDLE Handle = Device(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)", false);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE, &Usb->Protocol),
              EFI_SUCCESS);
    EXPECT_EQ(DescriptionOf(Handle), C.Expected);
    // Usb is destroyed at the end of each round, so its protocol has to leave the handle first or
    // the handle would keep a dangling pointer.
    ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &gEfiUsbIoProtocolGuid, &Usb->Protocol), EFI_SUCCESS);
  }
}

TEST_F(BmBootDescriptionTest, NetworkAndLoadFilePathsNameProtocolVersionMacAndFile)
{
  struct Case {
    const CHAR16 *Path;
    std::u16string Expected;
  };
  // An IPv4 node, or no IP node at all, gives PXEv4; IPv6 with a Uri node gives HTTPv6. The MAC is
  // printed as six lower-case bytes, and a Vlan node adds its number after it. The last path has
  // no MAC, so its file name is the description.
  const Case kCases[] = {
      {u"PciRoot(0x0)/Pci(0x2,0x0)/MAC(0A1B2C3D4E5F,0x1)/IPv4(0.0.0.0)", u"UEFI PXEv4 (MAC:0a1b2c3d4e5f)"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/MAC(0A1B2C3D4E5F,0x1)/Vlan(12)/IPv6(::)/Uri()",
       u"UEFI HTTPv6 (MAC:0a1b2c3d4e5f VLAN12)"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/MAC(001122334455,0x1)", u"UEFI PXEv4 (MAC:001122334455)"},
      {u"VenHw(3A4D8C60-5E7B-4F2A-9C1D-0E2F3A4B5C6D)/\\boot\\net.efi", u"UEFI \\boot\\net.efi"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(std::string(C.Path, C.Path + Text(C.Path).size()));
    EXPECT_EQ(DescriptionOf(Device(C.Path, true)), C.Expected);
  }
  // Without the load-file protocol a MAC path is no network boot device.
  EXPECT_EQ(DescriptionOf(Device(u"PciRoot(0x0)/Pci(0x2,0x0)/MAC(001122334455,0x1)", false)), u"UEFI Misc Device");
}

TEST_F(BmBootDescriptionTest, DeviceKindComesFromTheLastBusNodeOrAControllerOrFloppy)
{
  struct Case {
    const CHAR16 *Path;
    BOOT_MGR_DEVICE_KIND Kind;
  };
  // Unit nodes after SATA keep the SATA kind, but a partition node after it makes the kind Misc. A
  // controller node decides the kind even with a SATA node behind it. NVMe has no kind of its own
  // and ends as Misc.
  const Case kCases[] = {
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", DeviceKindSata},
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/Unit(0x0)/Unit(0x1)", DeviceKindSata},
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x12345678,0x40,0x100)", DeviceKindMisc},
      {u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x0,0x0)", DeviceKindUsb},
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)", DeviceKindAtapi},
      {u"PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x0,0x0)", DeviceKindScsi},
      {u"PciRoot(0x0)/Pci(0x5,0x0)/Ctrl(0x0)/Sata(0x0,0xFFFF,0x0)", DeviceKindHardwareController},
      {u"PciRoot(0x0)/Floppy(0x0)", DeviceKindAcpiFloppy},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-01)", DeviceKindMisc},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(std::string(C.Path, C.Path + Text(C.Path).size()));
    EFI_DEVICE_PATH_PROTOCOL *Path = TextAsDevicePath(C.Path);
    ASSERT_NE(Path, nullptr);
    EXPECT_EQ(BootMgrDeviceKind(Path), C.Kind);
    // No handle was given this path, so it can be freed at once instead of going into Paths_.
    PoolFree(Path);
  }
}

TEST_F(BmBootDescriptionTest, KindWordsDependOnBlockIoAndRemovableMedia)
{
  EXPECT_EQ(DescriptionOf(Device(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)", false)), u"UEFI Misc Device")
      << "a SATA path without block I/O";
  // Neither this handle nor the SCSI one has block I/O, so these two kinds need only the path,
  // unlike the SATA path above.
  EXPECT_EQ(DescriptionOf(Device(u"PciRoot(0x0)/Floppy(0x0)", false)), u"UEFI Floppy");
  EXPECT_EQ(DescriptionOf(Device(u"PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x0,0x0)", false)), u"UEFI SCSI Device");
}

TEST_F(BmBootDescriptionTest, DuplicateDescriptionsGetNumbersAfterTheFirst)
{
  // Entries 0, 2 and 4 are equal and become the plain text, "2" and "3" in list order. Entry 3
  // differs only in case and stays as it is, so the comparison is case-sensitive.
  const std::vector<std::u16string> Before = {u"UEFI Misc Device", u"UEFI Hard Drive", u"UEFI Misc Device",
                                              u"UEFI misc device", u"UEFI Misc Device"};
  std::vector<BOOT_MGR_LOAD_OPTION> Options(Before.size());
  for (size_t Index = 0; Index < Before.size(); Index++) {
    Options[Index] = {};
    // The strings come from the pool because the loop after the call frees whatever Description
    // then holds with PoolFree, whether renamed or not.
    Options[Index].Description =
        (CHAR16 *)PoolAllocCopy((Before[Index].size() + 1) * sizeof(CHAR16), Before[Index].c_str());
  }
  BootMgrMakeDescriptionsUnique(Options.data(), Options.size());
  std::vector<std::u16string> After;
  for (BOOT_MGR_LOAD_OPTION &Option : Options) {
    After.push_back(Text(Option.Description));
    PoolFree(Option.Description);
  }
  EXPECT_EQ(After, (std::vector<std::u16string>{u"UEFI Misc Device", u"UEFI Hard Drive", u"UEFI Misc Device 2",
                                                u"UEFI misc device", u"UEFI Misc Device 3"}));
  // An empty list with a null pointer must return without touching memory.
  BootMgrMakeDescriptionsUnique(nullptr, 0);
}

TEST_F(BmBootDescriptionTest, SqueezeDropsLeadingAndRepeatedBlanks)
{
  // A leading run vanishes while a trailing run shrinks to one blank, so "a   " gives "a ". A
  // string of blanks only is one leading run and ends empty.
  const std::pair<std::u16string, std::u16string> kCases[] = {
      {u"  a  b   c", u"a b c"}, {u"a b ", u"a b "}, {u"a   ", u"a "}, {u"   ", u""}, {u"", u""}};
  for (const auto &[In, Out] : kCases) {
    // The call takes a writable buffer, so each case works on a copy, which also stays alive while
    // the result is read.
    std::u16string Buffer = In;
    EXPECT_EQ(Text(BootMgrSqueezeSpaces(Buffer.data())), Out);
  }
}

} // namespace
} // namespace Host::Test
