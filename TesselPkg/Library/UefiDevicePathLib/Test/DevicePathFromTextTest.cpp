// Text to device path: every keyword to its bytes, separators and instances, the
// file-path fallback, and malformed or hostile texts.
#include "DevicePathBuilder.h"
#include "FirmwareTest.h"
#include "Images.h"
#include "Memory.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/DevicePath.h>

#include <string>
#include <vector>

namespace {

using namespace Host::Test;

// GUID_TEXT below spells this same value, so the two must change together. The leading fields are
// numbers: on a little-endian host GuidBytes gives 78 56 34 12 BC 9A F0 DE, then the last eight
// bytes in the order written.
constexpr EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// A macro rather than a constant, so that it can be spliced between adjacent string literals.
#define GUID_TEXT u"12345678-9abc-def0-0123-456789abcdef"

Bytes Zeros(size_t Count)
{
  return Bytes(Count, 0);
}

Bytes Ipv4(UINT8 A, UINT8 B, UINT8 C, UINT8 D)
{
  return {A, B, C, D};
}

// An address slot of the DNS node: the bytes given, then zeros to 16.
Bytes Slot(Bytes Address)
{
  // An IPv4 address fills 4 bytes and leaves 12 zeros, so a DNS node with two servers holds one
  // address-type byte and 32 bytes of slots.
  Address.resize(16, 0);
  return Address;
}

// The GUID comes first and the data runs to the end of the node, so a node without data has length
// 20.
Bytes VendorNode(UINT8 Type, UINT8 SubType, const EFI_GUID &Guid, const Bytes &Data = {})
{
  return Node(Type, SubType, Cat({GuidBytes(Guid), Data}));
}

// The body is 7 bytes. Keywords such as UsbAudio take no class from the text; their cases pass the
// class that the keyword implies.
Bytes UsbClassNode(UINT16 Vendor, UINT16 Product, UINT8 Class, UINT8 SubClass, UINT8 Protocol)
{
  return Node(3, 15, Cat({U16(Vendor), U16(Product), {Class, SubClass, Protocol}}));
}

// Each 64-bit address is written as two 32-bit halves, low half first: 0x100000000 becomes 00 00
// 00 00 01 00 00 00. The text gives the instance before the type, while the node stores it last.
Bytes RamDiskNode(UINT64 Start, UINT64 End, UINT16 Instance, const EFI_GUID &Type)
{
  return Node(4, 9,
              Cat({U32((UINT32)Start), U32((UINT32)(Start >> 32)), U32((UINT32)End), U32((UINT32)(End >> 32)),
                   GuidBytes(Type), U16(Instance)}));
}

// The bytes of a returned path, or an empty vector for NULL.
Bytes ResultBytes(EFI_DEVICE_PATH_PROTOCOL *Path)
{
  // Keeps failure apart from an empty path, which is the 4 bytes of its end node. A malformed path
  // also comes out empty, because its size reads as 0.
  if (Path == nullptr) {
    return {};
  }
  UINTN Size = DevicePathByteSize(Path);
  Bytes Out = PathBytes(Path, Size);
  // Consumes the path, so a caller can pass a conversion result straight in and must not use that
  // pointer afterwards.
  PoolFree(Path);
  return Out;
}

// Expected is the whole path, end node included.
struct TextCase {
  const CHAR16 *Text;
  Bytes Expected;
};

// Serves failure messages only; units outside ASCII become '?'.
std::string Narrow(const CHAR16 *Text)
{
  std::string Out;
  for (; *Text != 0; Text++) {
    Out += *Text < 0x80 ? (char)*Text : '?';
  }
  return Out;
}

// Runs tables of texts through the converter, comparing both the bytes produced and the number of
// pool blocks left over. ResultBytes frees each returned path, so a block still held after a case
// is a temporary that the conversion did not release.
class DevicePathFromTextTest : public FirmwareTest {
protected:
  // Each text gives exactly its bytes and leaves no pool block behind.
  void ExpectTexts(const std::vector<TextCase> &Cases)
  {
    // Taken once, before the first case: a leaked block therefore fails its own case and the later
    // ones too, and the first failure names the text to look at.
    const size_t Blocks = PoolBlocks();
    for (const TextCase &Case : Cases) {
      EXPECT_EQ(ResultBytes(TextAsDevicePath(Case.Text)), Case.Expected) << Narrow(Case.Text);
      EXPECT_EQ(PoolBlocks(), Blocks) << Narrow(Case.Text);
    }
  }

  // Blocks held by the code running now (the test's firmware code runs as no image).
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
};

// Covers field order as well as values. AcpiEx text runs HID, CID, UID and then the HID, CID and
// UID strings, while the node stores HID, UID, CID and the strings as HID, UID, CID. An AcpiAdr
// list ends at its first empty entry, so "1,,2" keeps one address. Odd hex digits differ by
// keyword: Path drops the last digit of "01a" and keeps one byte, while VenHw turns "010" into two
// zero bytes.
TEST_F(DevicePathFromTextTest, HardwareAndAcpiKeywordsGiveTheirNodes)
{
  // The low half packs three letters at five bits each, counting A as 1, and the high half holds
  // the number. PNP is (16 << 10) | (14 << 5) | 16 = 0x41D0, so this ID is 0x0A0341D0.
  const UINT32 Pnp0A03 = EISA_PNP_ID(0x0A03);
  const UINT32 Pnp0A08 = EISA_PNP_ID(0x0A08);
  ExpectTexts({
      {u"Path(3,200,01ab)", Path({Node(3, 200, {0x01, 0xAB})})},
      {u"Path(3,200,01a)", Path({Node(3, 200, {0x01})})},
      {u"HardwarePath(9,ff00)", Path({Node(1, 9, {0xFF, 0x00})})},
      {u"Pci(0x1c,2)", Path({PciNode(0x1C, 2)})},
      {u"Pci(0x1F,31)", Path({PciNode(0x1F, 0x1F)})},
      {u"PcCard(0x5)", Path({Node(1, 2, {5})})},
      {u"MemoryMapped(0xb,0x1000,0x1fff)", Path({Node(1, 3, Cat({U32(0xB), U64(0x1000), U64(0x1FFF)}))})},
      {u"VenHw(" GUID_TEXT u")", Path({VendorNode(1, 4, kGuid)})},
      {u"VenHw(" GUID_TEXT u",0102ff)", Path({VendorNode(1, 4, kGuid, {0x01, 0x02, 0xFF})})},
      {u"VenHw(" GUID_TEXT u",010)", Path({VendorNode(1, 4, kGuid, {0x00, 0x00})})},
      {u"Ctrl(3)", Path({Node(1, 5, U32(3))})},
      {u"BMC(1,1000)", Path({Node(1, 6, Cat({{1}, U64(0x1000)}))})},
      {u"AcpiPath(5,0102)", Path({Node(2, 5, {0x01, 0x02})})},
      {u"Acpi(PNP0A03,0x2)", Path({AcpiNode(Pnp0A03, 2)})},
      {u"Acpi(pnp0a03,0)", Path({AcpiNode(Pnp0A03, 0)})},
      {u"PciRoot(0x0)", Path({AcpiNode(Pnp0A03, 0)})},
      {u"PcieRoot(1)", Path({AcpiNode(Pnp0A08, 1)})},
      {u"Floppy(0x0)", Path({AcpiNode(EISA_PNP_ID(0x0604), 0)})},
      {u"Keyboard(0x1)", Path({AcpiNode(EISA_PNP_ID(0x0301), 1)})},
      {u"Serial(0x2)", Path({AcpiNode(EISA_PNP_ID(0x0501), 2)})},
      {u"ParallelPort(0x3)", Path({AcpiNode(EISA_PNP_ID(0x0401), 3)})},
      {u"AcpiEx(PNP0A03,PNP0A08,0x5,HS,CS,US)",
       Path({Node(2, 2, Cat({U32(Pnp0A03), U32(5), U32(Pnp0A08), Ascii("HS"), Ascii("US"), Ascii("CS")}))})},
      {u"AcpiExp(PNP0A03,0,UID00)",
       Path({Node(2, 2, Cat({U32(Pnp0A03), U32(0), U32(0), Ascii(""), Ascii("UID00"), Ascii("")}))})},
      {u"AcpiExp(PNP0A03,PNP0A08,u)",
       Path({Node(2, 2, Cat({U32(Pnp0A03), U32(0), U32(Pnp0A08), Ascii(""), Ascii("u"), Ascii("")}))})},
      {u"AcpiAdr(0x80010100)", Path({Node(2, 3, U32(0x80010100))})},
      {u"AcpiAdr(0x80010100,0x80010200,7)", Path({Node(2, 3, Cat({U32(0x80010100), U32(0x80010200), U32(7)}))})},
      {u"AcpiAdr(1,,2)", Path({Node(2, 3, U32(1))})},
      {u"AcpiAdr()", Path({Node(2, 3, U32(0))})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// Number layout varies by keyword. Fibre stores its numbers low byte first, while FibreEx and
// SasEx keep the order of the text. NVMe reverses its pairs, so the first pair lands in the last
// byte and "ab-cd" ends in CD AB. Empty fields are not always 0: an empty second Sata field gives
// 0xFFFF, and empty UsbClass fields give all ones. UsbWwid moves its third number to the front and
// strips quotes only as a pair. SasEx packs 1 | (1 << 5) | (2 << 6) into 0x00A1.
TEST_F(DevicePathFromTextTest, StorageAndBusKeywordsGiveTheirNodes)
{
  ExpectTexts({
      {u"Msg(200,01ab)", Path({Node(3, 200, {0x01, 0xAB})})},
      {u"Ata(Secondary,Slave,0x3)", Path({Node(3, 1, Cat({{1, 1}, U16(3)}))})},
      {u"Ata(Primary,Master,0)", Path({Node(3, 1, Cat({{0, 0}, U16(0)}))})},
      {u"Ata(2,3,0x104)", Path({Node(3, 1, Cat({{2, 3}, U16(0x104)}))})},
      {u"Scsi(0x2,0x3)", Path({Node(3, 2, Cat({U16(2), U16(3)}))})},
      {u"Fibre(0x1122,0x33)", Path({Node(3, 3, Cat({U32(0), U64(0x1122), U64(0x33)}))})},
      {u"FibreEx(0x0102030405060708,0x1)",
       Path({Node(3, 21, Cat({U32(0), {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 1}}))})},
      {u"I1394(0011223344556677)", Path({Node(3, 4, Cat({U32(0), U64(0x0011223344556677)}))})},
      {u"USB(0x1,0x2)", Path({Node(3, 5, {1, 2})})},
      {u"I2O(0x7)", Path({Node(3, 6, U32(7))})},
      {u"Infiniband(0x1," GUID_TEXT u",0x2,0x3,0x4)",
       Path({Node(3, 9, Cat({U32(1), GuidBytes(kGuid), U64(2), U64(3), U64(4)}))})},
      {u"SasEx(0x0102030405060708,0x1,0x3,SAS,1,2,0)",
       Path({Node(3, 22, Cat({{1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 1}, U16(0x00A1), U16(3)}))})},
      {u"NVMe(0x1,01-02-03-04-05-06-07-08)", Path({Node(3, 23, Cat({U32(1), {8, 7, 6, 5, 4, 3, 2, 1}}))})},
      {u"NVMe(0x1,ab-cd)", Path({Node(3, 23, Cat({U32(1), {0, 0, 0, 0, 0, 0, 0xCD, 0xAB}}))})},
      {u"UFS(0x1,0x2)", Path({Node(3, 25, {1, 2})})},
      {u"SD(0x3)", Path({Node(3, 26, {3})})},
      {u"eMMC(0x4)", Path({Node(3, 29, {4})})},
      {u"Unit(0x5)", Path({Node(3, 17, {5})})},
      {u"Sata(0x1,,0x2)", Path({Node(3, 18, Cat({U16(1), U16(0xFFFF), U16(2)}))})},
      {u"Sata(0x1,0x0,0x0)", Path({Node(3, 18, Cat({U16(1), U16(0), U16(0)}))})},
      {u"UsbWwid(0x1,0x2,0x3,\"AB\")", Path({Node(3, 16, Cat({U16(3), U16(1), U16(2), Utf16(u"AB", false)}))})},
      {u"UsbWwid(0x1,0x2,0x3,AB)", Path({Node(3, 16, Cat({U16(3), U16(1), U16(2), Utf16(u"AB", false)}))})},
      {u"UsbWwid(0x1,0x2,0x3,\")", Path({Node(3, 16, Cat({U16(3), U16(1), U16(2), Utf16(u"\"", false)}))})},
      {u"UsbClass(0x1,0x2,0x3,0x4,0x5)", Path({UsbClassNode(1, 2, 3, 4, 5)})},
      {u"UsbClass(,,,,)", Path({UsbClassNode(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF)})},
      {u"UsbAudio(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 1, 3, 4)})},
      {u"UsbCDCControl(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 2, 3, 4)})},
      {u"UsbHID(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 3, 3, 4)})},
      {u"UsbImage(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 6, 3, 4)})},
      {u"UsbPrinter(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 7, 3, 4)})},
      {u"UsbMassStorage(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 8, 3, 4)})},
      {u"UsbHub(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 9, 3, 4)})},
      {u"UsbCDCData(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 10, 3, 4)})},
      {u"UsbSmartCard(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 11, 3, 4)})},
      {u"UsbVideo(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 14, 3, 4)})},
      {u"UsbDiagnostic(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 0xDC, 3, 4)})},
      {u"UsbWireless(0x1,0x2,0x3,0x4)", Path({UsbClassNode(1, 2, 0xE0, 3, 4)})},
      {u"UsbDeviceFirmwareUpdate(0x1,0x2,0x3)", Path({UsbClassNode(1, 2, 0xFE, 1, 3)})},
      {u"UsbIrdaBridge(0x1,0x2,0x3)", Path({UsbClassNode(1, 2, 0xFE, 2, 3)})},
      {u"UsbTestAndMeasurement(0x1,0x2,0x3)", Path({UsbClassNode(1, 2, 0xFE, 3, 3)})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// The last SAS number goes first in the node, and the words between are packed into one 16-bit
// value. With bay 0, SAS, Internal and Direct leave just 1. NoTopology gives 0 whatever words
// follow it, and a number in its place, such as 0x5, is stored as the whole value. The terminal
// keywords and DebugPort add no data after their GUID.
TEST_F(DevicePathFromTextTest, VendorShortcutAndSasKeywordsGiveTheirNodes)
{
  ExpectTexts({
      {u"VenMsg(" GUID_TEXT u",aa)", Path({VendorNode(3, 10, kGuid, {0xAA})})},
      {u"VenPcAnsi()", Path({VendorNode(3, 10, gEfiPcAnsiGuid)})},
      {u"VenVt100()", Path({VendorNode(3, 10, gEfiVT100Guid)})},
      {u"VenVt100Plus()", Path({VendorNode(3, 10, gEfiVT100PlusGuid)})},
      {u"VenUtf8()", Path({VendorNode(3, 10, gEfiVTUTF8Guid)})},
      {u"DebugPort()", Path({VendorNode(3, 10, gEfiDebugPortDevicePathGuid)})},
      {u"UartFlowCtrl(XonXoff)", Path({VendorNode(3, 10, gEfiUartDevicePathGuid, U32(2))})},
      {u"UartFlowCtrl(Hardware)", Path({VendorNode(3, 10, gEfiUartDevicePathGuid, U32(1))})},
      {u"UartFlowCtrl(None)", Path({VendorNode(3, 10, gEfiUartDevicePathGuid, U32(0))})},
      // Bay 2, SATA, external, expanded: ((2 - 1) << 8) | 2 | 0x10 | 0x20 | 0x40.
      {u"SAS(0x1,0x2,0x3,SATA,External,Expanded,0x2,0x0)",
       Path({VendorNode(3, 10, gEfiSasDevicePathGuid, Cat({U32(0), U64(1), U64(2), U16(0x0172), U16(3)}))})},
      {u"SAS(0x1,0x2,0x3,SAS,Internal,Direct,0,0x9)",
       Path({VendorNode(3, 10, gEfiSasDevicePathGuid, Cat({U32(9), U64(1), U64(2), U16(0x0001), U16(3)}))})},
      {u"SAS(0x1,0x2,0x3,NoTopology,External,Expanded,5,0x7)",
       Path({VendorNode(3, 10, gEfiSasDevicePathGuid, Cat({U32(7), U64(1), U64(2), U16(0), U16(3)}))})},
      {u"SAS(0x1,0x2,0x3,0x5,0,0,0,0x0)",
       Path({VendorNode(3, 10, gEfiSasDevicePathGuid, Cat({U32(0), U64(1), U64(2), U16(5), U16(3)}))})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// IPv4 and IPv6 texts name the remote address first, but the node stores the local one first. An
// empty subnet mask, or an empty IPv6 prefix length, drops the gateway as well, hence the zeros in
// those cases. Uart stop bits are codes: "1.5" is 2 and "2" is 3, while an unlisted 9 passes
// through. iSCSI options add up: a CRC32C header digest (2) with CHAP_UNI (0x1000) gives 0x1002.
// Dns() yields no node, so its path is only the end node. Wi-Fi names are padded or cut to 32
// bytes.
TEST_F(DevicePathFromTextTest, NetworkKeywordsGiveTheirNodes)
{
  // The address field is 32 bytes wide whatever the address length: 6 bytes given, 26 zeros.
  Bytes Mac6 = Cat({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, Zeros(26)});
  Bytes Mac32;
  // Fills the whole field with distinct values, so that a shifted, dropped or repeated byte shows
  // up.
  for (UINT8 Index = 0; Index < 32; Index++) {
    Mac32.push_back(Index);
  }
  const Bytes V6Remote = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes V6Local = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  // The last group, fffe, is stored high byte first, and "::" supplies the zeros before it.
  const Bytes V6Gateway = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE};
  ExpectTexts({
      {u"MAC(001122334455,0x1)", Path({Node(3, 11, Cat({Mac6, {1}}))})},
      {u"MAC(000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f,0x6)",
       Path({Node(3, 11, Cat({Mac32, {6}}))})},
      {u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)",
       Path({Node(3, 12,
                  Cat({Ipv4(192, 168, 0, 2),
                       Ipv4(192, 168, 0, 1),
                       U16(0),
                       U16(0),
                       U16(6),
                       {1},
                       Ipv4(192, 168, 0, 254),
                       Ipv4(255, 255, 255, 0)}))})},
      {u"IPv4(10.0.0.1,UDP,DHCP,10.0.0.2,10.0.0.254,)",
       Path({Node(3, 12, Cat({Ipv4(10, 0, 0, 2), Ipv4(10, 0, 0, 1), U16(0), U16(0), U16(17), {0}, Zeros(8)}))})},
      {u"IPv4(10.0.0.1)", Path({Node(3, 12, Cat({Zeros(4), Ipv4(10, 0, 0, 1), Zeros(6), {0}, Zeros(8)}))})},
      {u"IPv4(10.0.0.1,0x2f,Static,10.0.0.2)",
       Path({Node(3, 12, Cat({Ipv4(10, 0, 0, 2), Ipv4(10, 0, 0, 1), U16(0), U16(0), U16(0x2F), {1}, Zeros(8)}))})},
      {u"IPv6(2001:db8::1,UDP,StatelessAutoConfigure,fe80::2,64,fe80::fffe)",
       Path({Node(3, 13, Cat({V6Local, V6Remote, U16(0), U16(0), U16(17), {1, 64}, V6Gateway}))})},
      {u"IPv6(2001:db8::1,TCP,Static,fe80::2,,fe80::fffe)",
       Path({Node(3, 13, Cat({V6Local, V6Remote, U16(0), U16(0), U16(6), {0, 0}, Zeros(16)}))})},
      {u"IPv6(2001:db8::1,TCP,StatefulAutoConfigure,fe80::2)",
       Path({Node(3, 13, Cat({V6Local, V6Remote, U16(0), U16(0), U16(6), {2, 0}, Zeros(16)}))})},
      {u"Uart(DEFAULT,DEFAULT,N,1)", Path({Node(3, 14, Cat({U32(0), U64(115200), {8, 1, 1}}))})},
      {u"Uart(9600,7,E,1.5)", Path({Node(3, 14, Cat({U32(0), U64(9600), {7, 2, 2}}))})},
      {u"Uart(0x4b00,8,S,2)", Path({Node(3, 14, Cat({U32(0), U64(0x4B00), {8, 5, 3}}))})},
      {u"Uart(1,5,D,D)", Path({Node(3, 14, Cat({U32(0), U64(1), {5, 0, 0}}))})},
      {u"Uart(1,5,O,9)", Path({Node(3, 14, Cat({U32(0), U64(1), {5, 3, 9}}))})},
      {u"Uart(1,5,M,1)", Path({Node(3, 14, Cat({U32(0), U64(1), {5, 4, 1}}))})},
      {u"Uart(1,5,7,1)", Path({Node(3, 14, Cat({U32(0), U64(1), {5, 7, 1}}))})},
      {u"iSCSI(iqn.x,0x1,0x0102030405060708,CRC32C,None,CHAP_UNI,TCP)",
       Path({Node(3, 19, Cat({U16(0), U16(0x1002), {1, 2, 3, 4, 5, 6, 7, 8}, U16(1), Ascii("iqn.x")}))})},
      {u"iSCSI(t,0,0,None,CRC32C,None,UDP)",
       Path({Node(3, 19, Cat({U16(1), U16(0x0808), Zeros(8), U16(0), Ascii("t")}))})},
      {u"iSCSI(t,0,0,None,None,CHAP_BI,)", Path({Node(3, 19, Cat({U16(0), U16(0), Zeros(8), U16(0), Ascii("t")}))})},
      {u"Vlan(100)", Path({Node(3, 20, U16(100))})},
      {u"Dns(192.168.0.1,10.0.0.1)",
       Path({Node(3, 31, Cat({{0}, Slot(Ipv4(192, 168, 0, 1)), Slot(Ipv4(10, 0, 0, 1))}))})},
      {u"Dns(fe80::2)", Path({Node(3, 31, Cat({{1}, V6Local}))})},
      {u"Dns()", Path({})},
      {u"Uri(x/y,z)", Path({Node(3, 24, Ascii("x/y", false))})},
      {u"Uri()", Path({Node(3, 24)})},
      {u"Bluetooth(001122334455)", Path({Node(3, 27, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55})})},
      {u"Wi-Fi(home)", Path({Node(3, 28, Cat({Ascii("home", false), Zeros(28)}))})},
      {u"Wi-Fi(abcdefghijklmnopqrstuvwxyz0123456789)",
       Path({Node(3, 28, Ascii("abcdefghijklmnopqrstuvwxyz012345", false))})},
      {u"BluetoothLE(001122334455,0x1)", Path({Node(3, 30, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01})})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// HD text puts the signature before start and size, while the node stores it after them. An MBR
// signature takes 4 of the 16 signature bytes and a GPT one all 16; an unnamed type such as 7
// leaves them zero and is stored with format 0. BBS text ends with the status flag, which the node
// places before the description, and an empty description still has its terminator.
TEST_F(DevicePathFromTextTest, MediaAndBbsKeywordsGiveTheirNodes)
{
  ExpectTexts({
      {u"MediaPath(8,0102)", Path({Node(4, 8, {0x01, 0x02})})},
      {u"HD(1,MBR,0xAABBCCDD,0x800,0x1000)",
       Path({Node(4, 1, Cat({U32(1), U64(0x800), U64(0x1000), U32(0xAABBCCDD), Zeros(12), {1, 1}}))})},
      {u"HD(2,GPT," GUID_TEXT u",0x22,0x100)",
       Path({Node(4, 1, Cat({U32(2), U64(0x22), U64(0x100), GuidBytes(kGuid), {2, 2}}))})},
      {u"HD(3,7,0x5,0x1,0x2)", Path({Node(4, 1, Cat({U32(3), U64(1), U64(2), Zeros(16), {0, 7}}))})},
      {u"CDROM(0x1,0x2,0x3)", Path({Node(4, 2, Cat({U32(1), U64(2), U64(3)}))})},
      {u"VenMedia(" GUID_TEXT u",ff)", Path({VendorNode(4, 3, kGuid, {0xFF})})},
      {u"Media(" GUID_TEXT u")", Path({Node(4, 5, GuidBytes(kGuid))})},
      {u"Fv(" GUID_TEXT u")", Path({Node(4, 7, GuidBytes(kGuid))})},
      {u"FvFile(" GUID_TEXT u")", Path({Node(4, 6, GuidBytes(kGuid))})},
      {u"Offset(0x1,0x2)", Path({Node(4, 8, Cat({U32(0), U64(1), U64(2)}))})},
      {u"RamDisk(0x100000000,0x1ffffffff,1," GUID_TEXT u")", Path({RamDiskNode(0x100000000, 0x1FFFFFFFF, 1, kGuid)})},
      {u"VirtualDisk(0x1000,0x1fff,0)", Path({RamDiskNode(0x1000, 0x1FFF, 0, gEfiVirtualDiskGuid)})},
      {u"VirtualCD(0x1000,0x1fff,2)", Path({RamDiskNode(0x1000, 0x1FFF, 2, gEfiVirtualCdGuid)})},
      {u"PersistentVirtualDisk(0x1000,0x1fff,0)",
       Path({RamDiskNode(0x1000, 0x1FFF, 0, gEfiPersistentVirtualDiskGuid)})},
      {u"PersistentVirtualCD(0x1000,0x1fff,0)", Path({RamDiskNode(0x1000, 0x1FFF, 0, gEfiPersistentVirtualCdGuid)})},
      {u"BbsPath(1,00)", Path({Node(5, 1, {0x00})})},
      {u"BBS(Floppy,a,0x1)", Path({Node(5, 1, Cat({U16(1), U16(1), Ascii("a")}))})},
      {u"BBS(HD,boot,0x0)", Path({Node(5, 1, Cat({U16(2), U16(0), Ascii("boot")}))})},
      {u"BBS(CDROM,,0)", Path({Node(5, 1, Cat({U16(3), U16(0), Ascii("")}))})},
      {u"BBS(PCMCIA,p,0)", Path({Node(5, 1, Cat({U16(4), U16(0), Ascii("p")}))})},
      {u"BBS(USB,u,0)", Path({Node(5, 1, Cat({U16(5), U16(0), Ascii("u")}))})},
      {u"BBS(Network,n,0)", Path({Node(5, 1, Cat({U16(6), U16(0), Ascii("n")}))})},
      {u"BBS(0x80,x,0x2)", Path({Node(5, 1, Cat({U16(0x80), U16(2), Ascii("x")}))})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// A messaging vendor node printed without shortcuts reads back as the node its keyword
// gives.
TEST_F(DevicePathFromTextTest, ShortcutAndVendorFormsGiveOneNode)
{
  // Both texts must convert to the same bytes, so the expected value is not spelled out a second
  // time.
  struct FormPair {
    const CHAR16 *Shortcut;
    const CHAR16 *Vendor;
  };
  // Vendor data is in node byte order: XonXoff is the 32-bit value 2, written 02000000. The SAS
  // data reads as 4 reserved bytes, the address 1, the LUN 2, the packed value 1 and the port 3.
  const FormPair Pairs[] = {
      {u"VenPcAnsi()", u"VenMsg(e0c14753-f9be-11d2-9a0c-0090273fc14d)"},
      {u"VenVt100()", u"VenMsg(dfa66065-b419-11d3-9a2d-0090273fc14d)"},
      {u"VenVt100Plus()", u"VenMsg(7baec70b-57e0-4c76-8e87-2f9e28088343)"},
      {u"VenUtf8()", u"VenMsg(ad15a0d6-8bec-4acf-a073-d01de77e2d88)"},
      {u"DebugPort()", u"VenMsg(EBA4E8D2-3858-41EC-A281-2647BA9660D0)"},
      {u"UartFlowCtrl(XonXoff)", u"VenMsg(37499a9d-542f-4c89-a026-35da142094e4,02000000)"},
      {u"SAS(0x1,0x2,0x3,SAS,Internal,Direct,0,0x0)",
       u"VenMsg(d487ddb4-008b-11d9-afdc-001083ffca4d,00000000010000000000000002000000000000000100"
       u"0300)"},
  };
  for (const FormPair &Pair : Pairs) {
    Bytes Shortcut = ResultBytes(TextAsDevicePath(Pair.Shortcut));
    // Two failed conversions would compare equal as empty vectors, and so would two paths without
    // nodes. More than 4 bytes means that at least one node was made.
    EXPECT_GT(Shortcut.size(), 4u) << Narrow(Pair.Shortcut);
    EXPECT_EQ(Shortcut, ResultBytes(TextAsDevicePath(Pair.Vendor))) << Narrow(Pair.Shortcut);
  }
}

// Paths whose printed forms keep every field read back byte for byte, whichever form
// printed them.
TEST_F(DevicePathFromTextTest, PrintedPathsReadBackByteForByte)
{
  // Includes a separator, a type and a subtype without keywords, and a vendor node that has a
  // shortcut, so both the generic and the named forms are read back.
  const Bytes Paths[] = {
      Path({AcpiNode(EISA_PNP_ID(0x0A03), 0), PciNode(0x1C, 2), Node(3, 5, {1, 0})}),
      Path({AcpiNode(EISA_PNP_ID(0x0A08), 1), EndInstanceNode(), AcpiNode(EISA_PNP_ID(0x0A03), 2)}),
      Path({Node(4, 1, Cat({U32(1), U64(0x800), U64(0x1000), GuidBytes(kGuid), {2, 2}})), FileNode(u"\\EFI")}),
      Path({VendorNode(3, 10, gEfiVT100Guid), Node(3, 20, U16(5)), Node(4, 7, GuidBytes(kGuid))}),
      Path({Node(0x20, 3, {0x00, 0xFF}), Node(3, 200, {0x01, 0xAB})}),
  };
  struct Form {
    BOOLEAN DisplayOnly;
    BOOLEAN AllowShortcuts;
  };
  // These are the four combinations of the two flags; the text may differ between them, but the
  // bytes read back may not.
  constexpr Form Forms[] = {{FALSE, FALSE}, {FALSE, TRUE}, {TRUE, FALSE}, {TRUE, TRUE}};
  for (const Bytes &Original : Paths) {
    for (const Form &F : Forms) {
      CHAR16 *Text = DevicePathAsText(AsPath(Original), F.DisplayOnly, F.AllowShortcuts);
      ASSERT_NE(Text, nullptr);
      EXPECT_EQ(ResultBytes(TextAsDevicePath(Text)), Original) << Narrow(Text);
      // Freed after the comparison because the failure message still reads Text.
      PoolFree(Text);
    }
  }
  EXPECT_TRUE(Assertions().empty());
}

// A "/" ends a node and a "," also starts a new instance. Leading separators are skipped, so
// "//,Pci(0,1)" begins with its node, and repeated slashes add nothing. A trailing comma does
// leave a separator, directly before the end node. A backslash separates nothing:
// "\\EFI\\BOOT\\BOOTAA64.EFI" is one file node, whereas "EFI/BOOT" becomes two.
TEST_F(DevicePathFromTextTest, SeparatorsInstancesAndFileNames)
{
  const UINT32 Pnp0A03 = EISA_PNP_ID(0x0A03);
  ExpectTexts({
      {u"PciRoot(0x0)/Pci(0x1c,0x2)", Path({AcpiNode(Pnp0A03, 0), PciNode(0x1C, 2)})},
      {u"/Pci(0,1)", Path({PciNode(0, 1)})},
      {u"//,Pci(0,1)", Path({PciNode(0, 1)})},
      {u"Pci(0,1)//Pci(0,2)", Path({PciNode(0, 1), PciNode(0, 2)})},
      {u"Pci(0,1),Pci(0,2)", Path({PciNode(0, 1), EndInstanceNode(), PciNode(0, 2)})},
      {u"Pci(0,1),", Path({PciNode(0, 1), EndInstanceNode()})},
      {u"PciRoot(0x0),PciRoot(0x1)/Pci(0,1)",
       Path({AcpiNode(Pnp0A03, 0), EndInstanceNode(), AcpiNode(Pnp0A03, 1), PciNode(0, 1)})},
      {u"\\EFI\\BOOT\\BOOTAA64.EFI", Path({FileNode(u"\\EFI\\BOOT\\BOOTAA64.EFI")})},
      {u"EFI/BOOT", Path({FileNode(u"EFI"), FileNode(u"BOOT")})},
      {u"HD(1,MBR,0x1,0x2,0x3)/\\a b.txt",
       Path({Node(4, 1, Cat({U32(1), U64(2), U64(3), U32(1), Zeros(12), {1, 1}})), FileNode(u"\\a b.txt")})},
      // Keywords are case-sensitive and need their "(".
      {u"pci(0,1)", Path({FileNode(u"pci(0,1)")})},
      {u"Pci", Path({FileNode(u"Pci")})},
      {u"PciX(0,1)", Path({FileNode(u"PciX(0,1)")})},
      // The parameters end at the first ")"; what follows it is ignored.
      {u"Pci(1,2)tail", Path({PciNode(1, 2)})},
      {u"Uri(a(b)c)", Path({Node(3, 24, Ascii("a(b", false))})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// A 0x or 0X prefix selects hexadecimal, even after extra zeros, so "00x10" is 16; reading stops
// at the first character that is no digit of the base. Values are read wider than the field and
// then cut: 0x123456789 keeps its low 32 bits, 0x23456789. A number too large for 64 bits becomes
// all ones before the cut, which is why the long run of nines gives 0xFFFFFFFF. Missing fields are
// 0 and surplus ones are ignored.
TEST_F(DevicePathFromTextTest, NumbersFollowTheirBaseAndFieldWidth)
{
  ExpectTexts({
      {u"Ctrl(31)", Path({Node(1, 5, U32(31))})},
      {u"Ctrl(0x1F)", Path({Node(1, 5, U32(31))})},
      {u"Ctrl(0X1f)", Path({Node(1, 5, U32(31))})},
      {u"Ctrl(  007)", Path({Node(1, 5, U32(7))})},
      {u"Ctrl(00x10)", Path({Node(1, 5, U32(16))})},
      {u"Ctrl(12ab)", Path({Node(1, 5, U32(12))})},
      {u"Ctrl(0x12zz)", Path({Node(1, 5, U32(0x12))})},
      {u"Ctrl(zz)", Path({Node(1, 5, U32(0))})},
      {u"Ctrl()", Path({Node(1, 5, U32(0))})},
      {u"Ctrl(0x123456789)", Path({Node(1, 5, U32(0x23456789))})},
      {u"Ctrl(99999999999999999999999)", Path({Node(1, 5, U32(0xFFFFFFFF))})},
      {u"Offset(0xffffffffffffffffff,1)", Path({Node(4, 8, Cat({U32(0), U64(~0ull), U64(1)}))})},
      {u"Pci(0x1234,0x101)", Path({PciNode(0x34, 0x01)})},
      {u"Pci(5)", Path({PciNode(5, 0)})},
      {u"Pci(1,2,3,4)", Path({PciNode(1, 2)})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// A field that cannot be read becomes zeros as a whole, not a partial value, and the fields after
// it are still taken: VenHw(zz,01) keeps its data byte 01. The node also keeps its normal size, so
// MAC(0011,0x1) has 32 zero bytes ahead of the type. Dns(1.2.3,) has two entries, one unreadable
// and one empty, and so two zero slots.
TEST_F(DevicePathFromTextTest, MalformedFieldsLeaveZeros)
{
  ExpectTexts({
      {u"VenHw(zz,01)", Path({VendorNode(1, 4, EFI_GUID{}, {0x01})})},
      {u"VenHw(12345678-9abc,01)", Path({VendorNode(1, 4, EFI_GUID{}, {0x01})})},
      {u"VenHw(12345678-9abc-def0-0123-456789abcdeZ)", Path({VendorNode(1, 4, EFI_GUID{})})},
      {u"VenHw(" GUID_TEXT u",0g)", Path({VendorNode(1, 4, kGuid, {0x00})})},
      {u"MAC(0011,0x1)", Path({Node(3, 11, Cat({Zeros(32), {1}}))})},
      {u"Bluetooth(0011223344)", Path({Node(3, 27, Zeros(6))})},
      {u"BluetoothLE(00112233445g,2)", Path({Node(3, 30, Cat({Zeros(6), {2}}))})},
      {u"IPv4(300.1.1.1)", Path({Node(3, 12, Zeros(23))})},
      // An origin that is no word reads as stateful.
      {u"IPv6(zz::1)", Path({Node(3, 13, Cat({Zeros(38), {2, 0}, Zeros(16)}))})},
      {u"Dns(1.2.3,)", Path({Node(3, 31, Cat({{0}, Zeros(32)}))})},
      {u"HD(1,GPT,nonsense,0x1,0x2)", Path({Node(4, 1, Cat({U32(1), U64(1), U64(2), Zeros(16), {2, 2}}))})},
      {u"NVMe(1,1-2-3-4-5-6-7-8-9-10)", Path({Node(3, 23, Cat({U32(1), {8, 7, 6, 5, 4, 3, 2, 1}}))})},
      // Letters missing from an EISA ID count as 0; nothing past the text is read.
      {u"Acpi(P,0)", Path({AcpiNode(0x10 << 10, 0)})},
      {u"Acpi(,0)", Path({AcpiNode(0, 0)})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// The HID parameter is read as letters followed by a number, even when the text looks like a
// hexadecimal value.
TEST_F(DevicePathFromTextTest, HexHidTextDoesNotReadBackAsThatHid)
{
  Bytes Result = ResultBytes(TextAsDevicePath(u"Acpi(0x0a0341d0,0x0)"));
  // A 12-byte ACPI node and the 4-byte end node; checked first because the bytes are indexed
  // below.
  ASSERT_EQ(Result.size(), 16u);
  // The HID follows the 4-byte header, low byte first. The top byte is widened to unsigned before
  // the shift, so a value of 0x80 or more does not reach the sign bit of an int.
  UINT32 Hid = Result[4] | (Result[5] << 8) | (Result[6] << 16) | ((UINT32)Result[7] << 24);
  EXPECT_NE(Hid, 0x0A0341D0u);
  // The letters are "0", "x" and "0" taken five bits each.
  EXPECT_EQ(Hid & 0xFFFF, (UINT32)((0x10 << 10) | (0x18 << 5) | 0x10));
}

// The piece whose parentheses do not balance is dropped together with all the text after it, while
// earlier nodes are kept. Inside an open parenthesis a "/" does not separate, so "a(b/Pci(0,2)" is
// one unbalanced piece. When nothing is left, the result is an empty path and not NULL.
TEST_F(DevicePathFromTextTest, UnbalancedParenthesesEndThePath)
{
  ExpectTexts({
      {u"Pci(0,1)/Pci(0x1c", Path({PciNode(0, 1)})},
      {u"Pci((0", Path({})},
      {u"Pci(0,1)/a(b/Pci(0,2)", Path({PciNode(0, 1)})},
      {u"Pci(0,1)/Pci(0,2))", Path({PciNode(0, 1)})},
      {u"((((", Path({})},
      {u"))))", Path({})},
      {u"//,,", Path({})},
  });
  EXPECT_TRUE(Assertions().empty());
}

// Only a missing or zero-length text gives NULL; a text made of separators alone gives an empty
// path. The pointers are compared directly, as ResultBytes would report a malformed path the same
// way as NULL.
TEST_F(DevicePathFromTextTest, MissingOrEmptyTextGivesNoPath)
{
  EXPECT_EQ(TextAsDevicePath(nullptr), nullptr);
  EXPECT_EQ(TextAsDevicePath(u""), nullptr);
  EXPECT_EQ(TextToNodeWorker(nullptr), nullptr);
  EXPECT_EQ(TextToNodeWorker(u""), nullptr);
  EXPECT_TRUE(Assertions().empty());
}

// Handles a single node text, without the balance check of the path converter: "Pci(1,2" ends a
// path in TextAsDevicePath but becomes a file name here.
TEST_F(DevicePathFromTextTest, NodeWorkerFallsBackToFileNodeWithoutClosingParenthesis)
{
  struct WorkerCase {
    const CHAR16 *Text;
    Bytes Expected;
  };
  const WorkerCase Cases[] = {
      {u"Pci(1,2)", PciNode(1, 2)},
      {u"Pci(1,2", FileNode(u"Pci(1,2")},
      {u"Dns(", FileNode(u"Dns(")},
      {u"Dns()", {}},
  };
  for (const WorkerCase &Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Node = TextToNodeWorker(Case.Text);
    Bytes Got;
    // "Dns()" gives NULL here, so Got stays empty, as its case expects.
    if (Node != nullptr) {
      // The worker returns a bare node without an end node, so the size comes from the node's own
      // length field.
      Got = PathBytes(Node, DevicePathNodeSize(Node));
      PoolFree(Node);
    }
    EXPECT_EQ(Got, Case.Expected) << Narrow(Case.Text);
  }
}

// The text uses both separators and parentheses, so a parser that cut the caller's buffer in place
// at one of them would change it. The copy is compared after the conversion.
TEST_F(DevicePathFromTextTest, InputTextIsLeftUnchanged)
{
  std::u16string Text = u"PciRoot(0x0)/Pci(0x1c,0x2),USB(1,2)/EFI/x";
  std::u16string Copy = Text;
  ResultBytes(TextAsDevicePath((const CHAR16 *)Text.c_str()));
  EXPECT_EQ(Text, Copy);
}

// Oversized texts and fields: each node that cannot be made is left out, a text longer
// than the string limit is refused, and the rest of the path is kept.
TEST_F(DevicePathFromTextTest, OversizedNodesAreLeftOutAndTheRestKept)
{
  // Failures print Name, as the texts run to many thousands of characters. Text owns its string
  // because it is built at run time.
  struct OversizeCase {
    const char *Name;
    std::u16string Text;
    Bytes Expected;
  };
  // As UTF-16 this takes 80000 bytes, past the 65535 that a node length can express. Fields stored
  // as one byte per character use the name twice, since 40000 bytes would still fit.
  const std::u16string LongName(40000, u'a');
  // Two digits make a byte, so this stands for 70000 bytes.
  const std::u16string LongHex(140000, u'0');
  std::u16string ManyDns = u"Dns(1.1.1.1";
  // With the first address that makes 4101 slots of 16 bytes, 65616 in all, while a node has room
  // for 4095.
  for (int Index = 0; Index < 4100; Index++) {
    ManyDns += u",1.1.1.1";
  }
  ManyDns += u")";
  // The neighbours of the bad node matter: where the text goes on, the node after it must still be
  // appended. Path(4,4,4100) is a file node whose last bytes are 41 00, so its name has no
  // terminator, and Path(127,255,00) is an end node of length 5.
  const OversizeCase Cases[] = {
      {"file name", u"Pci(0,1)/" + LongName + u"/Pci(0,2)", Path({PciNode(0, 1), PciNode(0, 2)})},
      {"generic data", u"Pci(0,1)/Path(3,1," + LongHex + u")", Path({PciNode(0, 1)})},
      {"vendor data", u"VenHw(" GUID_TEXT u"," + LongHex + u")", Path({})},
      {"iSCSI name", u"iSCSI(" + LongName + LongName + u",1,1,None,None,None,TCP)", Path({})},
      {"dns servers", ManyDns, Path({})},
      {"acpi ex strings", u"AcpiEx(PNP0A03,0,0," + LongName + u"," + LongName + u",)", Path({})},
      {"usb serial", u"UsbWwid(1,2,3," + LongName + u")", Path({})},
      {"bbs description", u"BBS(HD," + LongName + LongName + u",0)", Path({})},
      // A file-path node whose name is not terminated, and a second end node of the wrong
      // length, are malformed nodes that the join refuses.
      {"unterminated file node", u"Pci(0,0)/Path(4,4,4100)/Pci(0,1)", Path({PciNode(0, 0), PciNode(0, 1)})},
      {"end node of length 5", u"Pci(0,0)/Path(127,255,00)/Pci(0,1)", Path({PciNode(0, 0), PciNode(0, 1)})},
  };
  for (const OversizeCase &Case : Cases) {
    EXPECT_EQ(ResultBytes(TextAsDevicePath((const CHAR16 *)Case.Text.c_str())), Case.Expected) << Case.Name;
  }

  std::u16string TooLong(1000001, u'a');
  // The whole text is refused with NULL here, unlike the cases above, which still return a path.
  EXPECT_EQ(TextAsDevicePath((const CHAR16 *)TooLong.c_str()), nullptr);
  EXPECT_TRUE(Assertions().empty());
}

// Shows that the 16-bit length limits a node and not a path: the mixed case has 29 bytes per unit,
// 145000 in all. The 5000 units also rely on DevicePathNodeCountLimit being 0 in this image.
TEST_F(DevicePathFromTextTest, ManyNodesAndInstancesAreAllKept)
{
  struct ManyCase {
    const char *Name;
    std::u16string Unit;
    Bytes UnitBytes;
  };
  const ManyCase Cases[] = {
      {"file names", u"a/", FileNode(u"a")},
      {"instances", u"Pci(0x1,0x2),", Cat({PciNode(1, 2), EndInstanceNode()})},
      {"mixed", u"Ctrl(7)/VenHw(" GUID_TEXT u",01)/", Cat({Node(1, 5, U32(7)), VendorNode(1, 4, kGuid, {1})})},
  };
  const size_t Blocks = PoolBlocks();
  for (const ManyCase &Case : Cases) {
    std::u16string Text;
    Bytes Expected;
    for (int Index = 0; Index < 5000; Index++) {
      Text += Case.Unit;
      Expected.insert(Expected.end(), Case.UnitBytes.begin(), Case.UnitBytes.end());
    }
    // Adds the end node once, after the repeated units. In the instance case it directly follows
    // the last separator, which the trailing comma leaves behind.
    Expected = Path({Expected});
    EFI_DEVICE_PATH_PROTOCOL *Result = TextAsDevicePath(Text.c_str());
    ASSERT_NE(Result, nullptr) << Case.Name;
    // Stops the test on a mismatch, because the next line reads Expected.size() bytes from Result.
    ASSERT_EQ(DevicePathByteSize(Result), Expected.size()) << Case.Name;
    EXPECT_EQ(PathBytes(Result, Expected.size()), Expected) << Case.Name;
    PoolFree(Result);
    // Thousands of intermediate paths may be built while the text is read; after the final free,
    // none of them may remain.
    EXPECT_EQ(PoolBlocks(), Blocks) << Case.Name;
  }
}

// Unlike the oversized fields that cost the whole node, a URI and an AcpiAdr list are cut to what
// fits, and the node is kept.
TEST_F(DevicePathFromTextTest, LongFieldsAreCutToTheLargestNode)
{
  std::u16string Uri = u"Uri(" + std::u16string(70000, u'u') + u")";
  Bytes UriPath = ResultBytes(TextAsDevicePath((const CHAR16 *)Uri.c_str()));
  // The largest node, 65535 bytes, followed by its end node; 65531 of the 70000 characters remain.
  ASSERT_EQ(UriPath.size(), 65535u + 4);
  EXPECT_EQ(UriPath[2] | (UriPath[3] << 8), 65535);
  // The last byte of the node is still text, as a URI has no terminator.
  EXPECT_EQ(UriPath[65534], 'u');

  std::u16string Adr = u"AcpiAdr(1";
  for (int Index = 0; Index < 20000; Index++) {
    Adr += u",2";
  }
  Adr += u")";
  Bytes AdrPath = ResultBytes(TextAsDevicePath((const CHAR16 *)Adr.c_str()));
  // Guards the reads of the length bytes below, since a failed conversion gives an empty vector.
  ASSERT_GE(AdrPath.size(), 8u);
  UINTN Length = AdrPath[2] | (AdrPath[3] << 8);
  // The header and first address take 8 bytes, leaving 65527, which is room for 16381 more
  // addresses of 4 bytes. The length is then 65532; one more address would make 65536. The cut
  // falls between addresses and never inside one.
  EXPECT_EQ(Length, 8u + 4 * 16381);
  EXPECT_EQ(AdrPath.size(), Length + 4);
  EXPECT_TRUE(Assertions().empty());
}

} // namespace
