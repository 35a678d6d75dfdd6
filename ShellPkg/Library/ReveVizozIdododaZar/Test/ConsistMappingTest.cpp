// Consistent names from device-path node data: the two value codings, hardware-independent
// paths and the names of paths of each node kind.
#include "FirmwareTest.h"
#include "ProtocolDatabase.h"
#include "SortCollation.h"
#include "UnicodeCollation.h"

#include "../ConsistMapping.h"

#include <Library/DevicePathLib.h>
#include <Library/SortLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UsbIo.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Host::Test {
namespace {

// Each character loses its high byte, which is enough for the ASCII names and paths used here. A
// null pointer gives an empty string, so a failure message can stream a missing name and an item
// with no string yet compares equal to "".
std::string Narrow(const CHAR16 *Text)
{
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) {
    Result += char(*Text);
  }
  return Result;
}

class ConsistMappingTest : public FirmwareTest {
protected:
  ConsistMappingTest()
  {
    // The fixture builds a collation of its own only when KeepFirstSortCollation reports false;
    // otherwise Collation_ stays null. A collation built here lives as long as the test.
    if (!KeepFirstSortCollation(B())) {
      Collation_ = std::make_unique<UnicodeCollation>(B());
    }
  }

  // The caller owns the result and releases it with PoolFree. The expectation here records a
  // failure but does not stop the test, so callers still assert that the pointer is not null
  // before they use it.
  static EFI_DEVICE_PATH_PROTOCOL *Path(const char16_t *Text)
  {
    EFI_DEVICE_PATH_PROTOCOL *Parsed = TextAsDevicePath(Text);
    EXPECT_NE(Parsed, nullptr) << Narrow(Text);
    return Parsed;
  }

  // The (type, sub-type) of each node up to the end of the whole path.
  static std::vector<std::pair<UINT8, UINT8>> Kinds(const EFI_DEVICE_PATH_PROTOCOL *Path)
  {
    std::vector<std::pair<UINT8, UINT8>> Result;
    // The walk stops only at the end of the whole path. End-of-instance nodes are recorded like
    // other nodes, which is how the placeholders in a hardware path become visible to the
    // comparison.
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
      Result.emplace_back(DevicePathType(Node), DevicePathSubType(Node));
    }
    return Result;
  }

private:
  std::unique_ptr<UnicodeCollation> Collation_;
};

// Letters are a base-25 coding with digits a to y, so z does not occur; the other coding is plain
// decimal. An append uses the coding the item holds and then flips it, so neighbouring numbers in
// a name stay apart without a separator.
TEST_F(ConsistMappingTest, NumbersAlternateBetweenLettersAndDigits)
{
  struct Case {
    BOOLEAN AsDigits;
    UINT64 Value;
    const char *Text;
  };
  // 65535 is 4*15625 + 4*625 + 21*25 + 10, which gives e, e, v, k. 25 is 1*25 + 0 and gives "ba".
  // The last value needs 33 bits, so a cut to 32 bits would show as "0".
  const Case Cases[] = {
      {FALSE, 0, "a"},   {FALSE, 24, "y"},       {FALSE, 25, "ba"},
      {FALSE, 26, "bb"}, {FALSE, 625, "baa"},    {FALSE, 65535, "eevk"},
      {TRUE, 0, "0"},    {TRUE, 65535, "65535"}, {TRUE, 4294967296, "4294967296"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Value);
    // The item starts with no buffer and size 0, so the first append has to allocate the string
    // that is freed at the end of the round.
    CONSIST_NAME_ITEM Item = {0, MediaTypeUnknown, {nullptr, 0}, C.AsDigits};
    ASSERT_EQ(AppendCsdNumber(&Item, C.Value), EFI_SUCCESS);
    EXPECT_EQ(Narrow(Item.Csd.Str), C.Text);
    // Size counts bytes and includes the terminator: "ba" takes (2 + 1) * 2 = 6.
    EXPECT_EQ(Item.Csd.Size, (std::string(C.Text).size() + 1) * sizeof(CHAR16));
    EXPECT_EQ(Item.NumberAsDigits, BOOLEAN(!C.AsDigits)) << "the coding switches";
    PoolFree(Item.Csd.Str);
  }
}

// Text is coded one hex digit at a time, not as one number. With letters "9aF" becomes j, k, p for
// 9, 10, 15; with digits "ABCDEF" becomes 10, 11, 12, 13, 14, 15 run together. Characters that are
// not hex digits vanish, so "-g:x 7" leaves only h. The coding flips once per text, even for an
// empty one.
TEST_F(ConsistMappingTest, TextKeepsHexDigitsInTheCurrentCoding)
{
  struct Case {
    BOOLEAN AsDigits;
    const char16_t *Text;
    const char *Csd;
  };
  const Case Cases[] = {
      {TRUE, u"1f0", "16150"}, {FALSE, u"1f0", "bpa"},  {TRUE, u"ABCDEF", "101112131415"},
      {FALSE, u"9aF", "jkp"},  {FALSE, u"-g:x 7", "h"}, {TRUE, u"2-3", "23"},
      {FALSE, u"", ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(C.Text));
    CONSIST_NAME_ITEM Item = {0, MediaTypeUnknown, {nullptr, 0}, C.AsDigits};
    ASSERT_EQ(AppendCsdText(&Item, C.Text), EFI_SUCCESS);
    EXPECT_EQ(Narrow(Item.Csd.Str), C.Csd);
    EXPECT_EQ(Item.NumberAsDigits, BOOLEAN(!C.AsDigits)) << "one switch for the whole text";
    // Empty text may leave the item without a buffer, and then there is nothing to free.
    if (Item.Csd.Str != nullptr) {
      PoolFree(Item.Csd.Str);
    }
  }
}

// A hardware path keeps the PCI nodes and some ACPI nodes, and puts end-of-instance nodes where
// other nodes were skipped. Skipped nodes after the last kept one leave no trace, so a disk and
// its partitions share the path of their controller.
TEST_F(ConsistMappingTest, HiPathKeepsHardwareNodesWithPlaceholders)
{
  constexpr std::pair<UINT8, UINT8> Pci = {HARDWARE_DEVICE_PATH, HW_PCI_DP};
  constexpr std::pair<UINT8, UINT8> Acpi = {ACPI_DEVICE_PATH, ACPI_DP};
  constexpr std::pair<UINT8, UINT8> Gap = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE};
  struct Case {
    const char16_t *Path;
    std::vector<std::pair<UINT8, UINT8>> Hi;
  };
  // In the second case one gap stands before Pci(0x2) for the Sata node, and two stand before
  // Pci(0x3), for Sata and USB together: the number of gaps equals all nodes skipped so far. ACPI
  // nodes such as PNP0501 and PNP0604 count as skipped, while PNP0A08 and PNP0502 are kept.
  const Case Cases[] = {
      {u"PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x0,0x40,0x100)", {Acpi, Pci}},
      {u"Pci(0x1,0x0)/Sata(0x0,0x0,0x0)/Pci(0x2,0x0)/USB(0x1,0x0)/Pci(0x3,0x0)", {Pci, Gap, Pci, Gap, Gap, Pci}},
      {u"Acpi(PNP0501,0x0)/Pci(0x1,0x0)", {Gap, Pci}},
      {u"Acpi(PNP0301,0x0)/Acpi(PNP0401,0x0)/Acpi(PNP0604,0x0)/Pci(0x1,0x0)", {Gap, Gap, Gap, Pci}},
      {u"Acpi(PNP0A08,0x0)/Acpi(PNP0502,0x0)", {Acpi, Acpi}},
      {u"Sata(0x0,0x0,0x0)/HD(1,MBR,0x0,0x40,0x100)", {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(C.Path));
    EFI_DEVICE_PATH_PROTOCOL *Full = Path(C.Path);
    ASSERT_NE(Full, nullptr);
    EFI_DEVICE_PATH_PROTOCOL *Hi = BuildHiDevicePath(Full);
    // A path without hardware nodes still gives an allocated result that holds just the end node;
    // the last case relies on this.
    ASSERT_NE(Hi, nullptr);
    EXPECT_EQ(Kinds(Hi), C.Hi);
    EXPECT_TRUE(IsDevicePathWellFormed(Hi, 0));
    PoolFree(Hi);
    PoolFree(Full);
  }
}

// A name is the media prefix, the table index in decimal, the node data in alternating codings and
// a colon. The first datum uses letters, because the index before it is in digits.
TEST_F(ConsistMappingTest, NameFollowsMediaTypeIndexAndNodeData)
{
  struct Case {
    const char16_t *Path;
    const char *Name; // nullptr: no name
  };
  // Sata(0x0,0xFFFF,0x0) with partition 1 gives a, 65535, a, 1. The baud rate 115200 is 7*15625 +
  // 9*625 + 8*25 + 0, hence "hjia". 0x1A is the number 26 for I2O, "bb", but the hex text "1A" for
  // I1394, "bk". The NVMe node adds nothing, so partition 2 comes first as c. A partition behind a
  // CDROM node keeps the CD prefix. Vendor data after the GUID is left out, and the GUID flips the
  // coding only once.
  const Case Cases[] = {
      {u"PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x0,0x40,0x100)", "HD0a65535a1:"},
      {u"PciRoot(0x0)/Pci(0x1,0x0)", "F0:"},
      {u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0604,0x1)", "FP0b:"},
      {u"PciRoot(0x0)/Pci(0x1,0x0)/Scsi(0x1,0x2)/CDROM(0x3,0x0,0x10)", "CD0b2d:"},
      {u"PciRoot(0x0)/Pci(0x1,0x0)/Scsi(0x1,0x2)/CDROM(0x3,0x0,0x10)/HD(1,MBR,0x0,0x40,0x100)", "CD0b2d1:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/MAC(001122334455,0x1)", "F0aabbccddeeff:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/Uart(115200,8,N,1)", "F0hjia8b1:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/Unit(0x3)", "F0d:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/I2O(0x1A)", "F0bb:"},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/HD(2,MBR,0x0,0x40,0x100)", "HD0c:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/Ata(Primary,Slave,0x0)", "F0b:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/Fibre(0x1A,0x2)", "F0bb2:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/I1394(0x1A)", "F0bk:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/VenMsg(12345678-9ABC-DEF0-1122-334455667788)",
       "F0bcdefghijklmnopabbccddeeffgghhii:"},
      {u"PciRoot(0x0)/Pci(0x2,0x0)/VenMsg(12345678-9ABC-DEF0-1122-334455667788,0102)/Unit(0x3)",
       "F0bcdefghijklmnopabbccddeeffgghhii3:"},
      {u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x0,0x0)", nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(C.Path));
    EFI_DEVICE_PATH_PROTOCOL *Full = Path(C.Path);
    ASSERT_NE(Full, nullptr);
    // The table ends with a null entry and holds only this device's own hardware path, so the
    // index in these names is 0.
    EFI_DEVICE_PATH_PROTOCOL *Table[] = {BuildHiDevicePath(Full), nullptr};
    ASSERT_NE(Table[0], nullptr);
    CHAR16 *Name = BuildConsistentName(Full, Table);
    if (C.Name == nullptr) {
      EXPECT_EQ(Name, nullptr) << Narrow(Name);
    } else {
      EXPECT_EQ(Narrow(Name), C.Name);
    }
    if (Name != nullptr) {
      PoolFree(Name);
    }
    PoolFree(Table[0]);
    PoolFree(Full);
  }
}

// The number after the prefix is the position of the matching hardware path. Device matches the
// second entry, giving 1, and Sata(0x1,0x0,0x0) adds b, 0, a. A device whose controller is not
// listed gets no name, and neither does a null path.
TEST_F(ConsistMappingTest, IndexIsPositionOfHiPathInTable)
{
  EFI_DEVICE_PATH_PROTOCOL *First = Path(u"PciRoot(0x0)/Pci(0x1,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Second = Path(u"PciRoot(0x0)/Pci(0x2,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Other = Path(u"PciRoot(0x0)/Pci(0x3,0x0)/Sata(0x1,0x0,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Device = Path(u"PciRoot(0x0)/Pci(0x2,0x0)/Sata(0x1,0x0,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Table[] = {First, Second, nullptr};
  CHAR16 *Name = BuildConsistentName(Device, Table);
  EXPECT_EQ(Narrow(Name), "F1b0a:");
  EXPECT_EQ(BuildConsistentName(Other, Table), nullptr) << "not in the table";
  EXPECT_EQ(BuildConsistentName(nullptr, Table), nullptr);
  if (Name != nullptr) {
    PoolFree(Name);
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Each : {First, Second, Other, Device}) {
    PoolFree(Each);
  }
}

// A USB interface whose descriptor the test chooses.
struct FakeUsbInterface {
  EFI_STATUS Status;
  UINT8 Class;
  UINT8 SubClass;
};
// The protocol function gets no test context, so the current case is passed to it through this
// global.
FakeUsbInterface gFakeInterface = {};

// The descriptor is filled in even when Status is an error. The failing case therefore shows that
// the status alone prevents a name.
EFI_STATUS EFIAPI FakeGetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor)
{
  *Descriptor = {9, 4, 0, 0, 2, gFakeInterface.Class, gFakeInterface.SubClass, 0x50, 0};
  return gFakeInterface.Status;
}

// With class 8, subclasses 4 and 5 give FP, 2 gives CD and 6 gives HD. Other subclasses, and
// subclass 6 under class 3, stay at F. USB(0x2,0x0) adds c and 0 to each name.
TEST_F(ConsistMappingTest, UsbMassStorageSubClassChoosesMediaType)
{
  struct Case {
    FakeUsbInterface Interface;
    const char16_t *Path;
    const char *Name; // nullptr: no name
  };
  // The cases with a media node show which type wins: a hard-disk node leaves the CD type from USB
  // in place, while a CDROM node replaces FP with CD. In both, the node's number 1 follows as b.
  const Case Cases[] = {
      {{EFI_SUCCESS, 8, 4}, u"", "FP0c0:"},
      {{EFI_SUCCESS, 8, 5}, u"", "FP0c0:"},
      {{EFI_SUCCESS, 8, 2}, u"", "CD0c0:"},
      {{EFI_SUCCESS, 8, 6}, u"", "HD0c0:"},
      {{EFI_SUCCESS, 8, 1}, u"", "F0c0:"},
      {{EFI_SUCCESS, 3, 6}, u"", "F0c0:"},
      {{EFI_SUCCESS, 8, 2}, u"/HD(1,MBR,0x0,0x40,0x100)", "CD0c0b:"},
      {{EFI_SUCCESS, 8, 4}, u"/CDROM(0x1,0x0,0x10)", "CD0c0b:"},
      {{EFI_DEVICE_ERROR, 8, 6}, u"", nullptr},
  };
  EFI_DEVICE_PATH_PROTOCOL *UsbPath = Path(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x2,0x0)");
  ASSERT_NE(UsbPath, nullptr);
  EFI_USB_IO_PROTOCOL UsbIo = {};
  UsbIo.UsbGetInterfaceDescriptor = FakeGetInterfaceDescriptor;
  EFI_HANDLE Handle = nullptr;
  // Both protocols go on one handle, so the USB node can be resolved from its device path to the
  // fake interface. The handle keeps referring to UsbPath, which is why this path is not freed
  // with those of the cases.
  ASSERT_EQ(
      B().Protocols().InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, UsbPath),
      EFI_SUCCESS);
  ASSERT_EQ(B().Protocols().InstallProtocolInterface(&Handle, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE, &UsbIo),
            EFI_SUCCESS);
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(C.Path));
    gFakeInterface = C.Interface;
    // Each full path begins with the path installed above, so its USB node leads to the same
    // handle whatever media node follows.
    EFI_DEVICE_PATH_PROTOCOL *Full =
        Path((u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x2,0x0)" + std::u16string(C.Path)).c_str());
    ASSERT_NE(Full, nullptr);
    EFI_DEVICE_PATH_PROTOCOL *Table[] = {BuildHiDevicePath(Full), nullptr};
    CHAR16 *Name = BuildConsistentName(Full, Table);
    if (C.Name == nullptr) {
      EXPECT_EQ(Name, nullptr) << Narrow(Name);
    } else {
      EXPECT_EQ(Narrow(Name), C.Name);
    }
    if (Name != nullptr) {
      PoolFree(Name);
    }
    PoolFree(Table[0]);
    PoolFree(Full);
  }
}

} // namespace
} // namespace Host::Test
