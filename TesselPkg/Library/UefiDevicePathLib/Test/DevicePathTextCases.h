// Device paths of every node kind the text forms know, with their full and display
// texts: shared by the text tests and the comparison with an independent decoder.
#pragma once

#include "DevicePathBuilder.h"

#include <string>
#include <vector>

namespace Host::Test {

// Builds device paths byte by byte and pairs each with the exact text expected for it. The small
// helpers lay out the fields of one node body and hand it to Node with its type and subtype, and
// TextCases joins such nodes into whole paths in one shared table. The expected texts are literals
// rather than computed values, so a change to a helper's fixed fields must be matched by hand in
// the rows that use it. The round-trip test picks its exceptions by case name, so names and that
// test's skip list have to change together.
inline const EFI_GUID mVendorGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// A macro rather than a constant, because the table relies on adjacent string literals being
// joined, as in u"VenHw(" VENDOR_TEXT u")". It must spell mVendorGuid in lower-case hex. All
// sixteen bytes of that GUID differ, so a swapped or dropped byte shows up in the text.
#define VENDOR_TEXT u"12345678-9abc-def0-0123-456789abcdef"
// The address texts are written in full, eight groups of four lower-case digits, with no run of
// zeros shortened to a double colon.
#define FE80_1 u"fe80:0000:0000:0000:0000:0000:0000:0001"
#define FE80_2 u"fe80:0000:0000:0000:0000:0000:0000:0002"
#define FE80_FE u"fe80:0000:0000:0000:0000:0000:0000:00fe"

// Same address as FE80_1, as sixteen bytes with the most significant first. The byte and text
// forms must be edited as a pair.
inline const Bytes mFe80_1 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
inline const Bytes mFe80_2 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
// Serves as the gateway. Its last byte differs from those of the local and remote addresses, so a
// mix-up of the three would change the text.
inline const Bytes mFe80_Fe = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE};

// The numbers are stored as HID, UID, CID, and the strings follow in that same order, but the text
// prints CID before UID in both groups. For example, the strings "ABCD0001", "U1", "CID9" are
// expected as ABCD0001,CID9,U1.
inline Bytes AcpiEx(UINT32 Hid, UINT32 Uid, UINT32 Cid, const Bytes &Strings)
{
  // Strings goes in as given, with no terminators added here. Three empty strings are therefore
  // passed as {0, 0, 0}, and a caller can leave the terminator off to test a body that ends inside
  // its first string.
  return Node(2, 2, Cat({U32(Hid), U32(Uid), U32(Cid), Strings}));
}

// Only the topology word varies between the cases. For 0x0272, the 7 in the low byte gives SATA,
// External and Expanded, and the high byte 2 is expected as 0x3, one higher than stored. For
// 0x0083 the low byte is expected as a plain number, 0x83, followed by zeros.
inline Bytes SasEx(UINT16 Topology)
{
  // Eight address bytes, eight zero LUN bytes, the topology and a last word of 1. The address is a
  // byte list because the text shows it in stored order, 0x5000000000000001. The last word is
  // printed ahead of the topology.
  return Node(3, 22, Cat({{0x50, 0, 0, 0, 0, 0, 0, 1}, Bytes(8, 0), U16(Topology), U16(1)}));
}

// Parity and StopBits are codes, not the printed values: stop bits 1, 2 and 3 read as 1, 1.5 and
// 2, and parity 1 to 5 as N, O or E and so on, with 2 for E and 3 for O. Zero means the default in
// all four fields, and codes outside the known range print as x.
inline Bytes Uart(UINT64 Baud, UINT8 DataBits, UINT8 Parity, UINT8 StopBits)
{
  // The leading four zero bytes are a reserved field that never reaches the text, but without them
  // each later field would sit four bytes too early.
  return Node(3, 14, Cat({U32(0), U64(Baud), {DataBits, Parity, StopBits}}));
}

// The GUID decides how the node is read: some GUIDs have a short name such as VenVt100(), others
// print as VenMsg with the GUID and then Data in hex. With Data left out, the body is the bare
// sixteen-byte GUID.
inline Bytes MsgVendor(const EFI_GUID &Guid, const Bytes &Data = {})
{
  return Node(3, 10, Cat({GuidBytes(Guid), Data}));
}

// Vendor and product are fixed at 0x1234 and 0x5678, so only the class triple selects the text.
// Class 8 prints as UsbMassStorage with subclass and protocol. Class 0xFE needs subclass 1, 2 or 3
// for a name of its own, which then leaves just the protocol to print; subclass 4 falls back to
// UsbClass with all three numbers.
inline Bytes UsbClass(UINT8 Class, UINT8 SubClass, UINT8 Protocol)
{
  return Node(3, 15, Cat({U16(0x1234), U16(0x5678), {Class, SubClass, Protocol}}));
}

inline Bytes Ipv4(const Bytes &Local, const Bytes &Remote, UINT16 Protocol, UINT8 Static, const Bytes &GatewayMask = {})
{
  // Local and Remote must be four bytes each, since nothing here pads them and the later fields
  // would shift. Ports 68 and 67 do not appear in any expected text.
  return Node(3, 12, Cat({Local, Remote, U16(68), U16(67), U16(Protocol), {Static}, GatewayMask}));
}

// Origin 0, 1 and 2 stand for Static, StatelessAutoConfigure and StatefulAutoConfigure.
// PrefixGateway is one prefix-length byte and then the sixteen gateway bytes, so a prefix of 64 is
// expected as 0x40.
inline Bytes Ipv6(UINT16 Protocol, UINT8 Origin, const Bytes &PrefixGateway = {})
{
  // Local address ending in 2 comes first and remote ending in 1 second; the text shows them the
  // other way round, as for IPv4.
  return Node(3, 13, Cat({mFe80_2, mFe80_1, U16(0), U16(0), U16(Protocol), {Origin}, PrefixGateway}));
}

// Options packs the digests and the login method. In 0x0802, bit 0x0002 turns on the header digest
// and 0x0800 gives None for the login; in 0x1008, bit 0x0008 turns on the data digest and 0x1000
// gives CHAP_UNI. Zero means no digests but still CHAP_BI. NetworkProtocol 0 is TCP, and 1 is
// expected as reserved.
inline Bytes Iscsi(UINT16 NetworkProtocol, UINT16 Options, const Bytes &Lun, UINT16 Tag, const std::string &Name)
{
  // Lun must be exactly eight bytes, because the tag follows it directly. The name comes last in
  // the node, where its length can vary, yet first in the text.
  return Node(3, 19, Cat({U16(NetworkProtocol), U16(Options), Lun, U16(Tag), Ascii(Name)}));
}

// The first byte of the closing pair is 2 in every case, the MBR one included, so the words MBR
// and GPT in the expected texts follow SignatureType. An MBR signature is given in little-endian
// order: 78 56 34 12 is expected as 0x12345678.
inline Bytes HardDrive(UINT32 Partition, UINT64 Start, UINT64 Size, const Bytes &Signature, UINT8 SignatureType)
{
  Bytes Sig = Signature;
  // The signature field always takes sixteen bytes. A four-byte MBR signature gets twelve zeros
  // and an empty one sixteen, which keeps the two bytes after it in place.
  Sig.resize(16, 0);
  return Node(4, 1, Cat({U32(Partition), U64(Start), U64(Size), Sig, {2, SignatureType}}));
}

// Type selects the word in the text, such as VirtualDisk or PersistentVirtualCD. A GUID without a
// word of its own gives RamDisk, with the GUID added after the instance number. The instance is
// printed in decimal.
inline Bytes RamDisk(UINT64 Start, UINT64 End, const EFI_GUID &Type, UINT16 Instance)
{
  // Each 64-bit address is written as two 32-bit halves, low half first. For 0x100001000 these are
  // 0x00001000 and 0x00000001, which tests that the high half is not lost.
  return Node(4, 9,
              Cat({U32((UINT32)Start), U32((UINT32)(Start >> 32)), U32((UINT32)End), U32((UINT32)(End >> 32)),
                   GuidBytes(Type), U16(Instance)}));
}

// The address field is 32 bytes whatever the interface, here six address bytes and 26 zeros.
// IfType 1 prints just the six bytes, while type 6 prints the whole field, hence the 52 extra zero
// digits in its expected text.
inline Bytes Mac(UINT8 IfType)
{
  return Node(3, 11, Cat({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, Bytes(26, 0), {IfType}}));
}

// The body is the flag byte followed by one sixteen-byte slot per server, for IPv4 too. Two IPv4
// servers thus take 1 + 2 * 16 = 33 bytes. Since this helper fills up each slot, the case with a
// partial slot builds its node directly.
inline Bytes Dns(UINT8 IsIpv6, const std::vector<Bytes> &Servers)
{
  Bytes Body = {IsIpv6};
  // Slot is a copy on purpose: it is resized below, and the caller's list is const.
  for (Bytes Slot : Servers) {
    Slot.resize(16, 0);
    Body.insert(Body.end(), Slot.begin(), Slot.end());
  }
  return Node(3, 31, Body);
}

// The SSID field has a fixed 32 bytes. "home" is followed by 28 zeros, while a 32-character name
// fills the field and leaves no terminator, so the reader must stop at the field's end. A longer
// name would be cut here.
inline Bytes WifiSsid(const std::string &Ssid)
{
  Bytes Body(Ssid.begin(), Ssid.end());
  Body.resize(32, 0);
  return Node(3, 28, Body);
}

// Status is stored before the description but printed after it, and the display form leaves it
// out: BBS(HD,disk,0x10) becomes BBS(HD,disk).
inline Bytes Bbs(UINT16 Type, UINT16 Status, const std::string &Description)
{
  return Node(5, 1, Cat({U16(Type), U16(Status), Ascii(Description)}));
}

// The rows initialise this aggregate by position, so the order of the fields matters. A row that
// sets AllowShortcuts has to give Display first, even if it is empty.
struct TextCase {
  // Also the key that the round-trip test looks up in its skip list. Renaming a listed case makes
  // that test run on it again.
  const char *Name;
  // The complete path, closing end node included. Rows with several instances place their
  // separators and end node by hand.
  Bytes Path;
  // The text with every field, which is also what the round-trip test parses. That test passes
  // over a row whose full text is empty.
  std::u16string Full;
  // Empty: the display form equals the full form.
  std::u16string Display;
  // When false, nodes recognised by GUID are expected in the generic form: the VT100 node gives
  // VenMsg with its GUID instead of VenVt100().
  bool AllowShortcuts = true;
};

// Flow-control value 3, not the value 0 that prints as UartFlowCtrl(None). It adds no text, but
// the separators on both sides stay, which gives the double slash between the two Pci nodes.
inline const Bytes mFlowNone = MsgVendor(gEfiUartDevicePathGuid, U32(3));

inline const std::vector<TextCase> &TextCases()
{
  // An ACPI id such as 0x0A0341D0 holds the PNP letters in its low half and the product number
  // 0A03 in its high half; a low half of zero comes out as @@@. Hex digits in ids are lower case
  // in Acpi but upper case in AcpiEx. A node of unknown subtype, or one too short for its fields,
  // is expected in a generic form with a decimal subtype and the body in hex: a one-byte PCI body
  // of 7 gives HardwarePath(1,07). Nodes are joined by a slash and instances by a comma.
  static const std::vector<TextCase> Cases = {
      // Hardware.
      {"pci", Path({PciNode(0x1C, 2)}), u"Pci(0x1c,0x2)"},
      {"pc card", Path({Node(1, 2, {5})}), u"PcCard(0x5)"},
      {"memory mapped", Path({Node(1, 3, Cat({U32(11), U64(0x1000), U64(0x1FFF)}))}),
       u"MemoryMapped(0xb,0x1000,0x1fff)"},
      {"hardware vendor", Path({Node(1, 4, GuidBytes(mVendorGuid))}), u"VenHw(" VENDOR_TEXT u")"},
      {"hardware vendor data", Path({Node(1, 4, Cat({GuidBytes(mVendorGuid), {0x01, 0xAB}}))}),
       u"VenHw(" VENDOR_TEXT u",01ab)"},
      {"controller", Path({Node(1, 5, U32(3))}), u"Ctrl(0x3)"},
      {"bmc", Path({Node(1, 6, Cat({{1}, U64(0xFED40000)}))}), u"BMC(0x1,0xfed40000)"},
      // ACPI.
      {"pci root", Path({AcpiNode(0x0A0341D0, 0)}), u"PciRoot(0x0)"},
      {"pcie root", Path({AcpiNode(0x0A0841D0, 2)}), u"PcieRoot(0x2)"},
      {"floppy", Path({AcpiNode(0x060441D0, 0)}), u"Floppy(0x0)"},
      {"keyboard", Path({AcpiNode(0x030141D0, 0)}), u"Keyboard(0x0)"},
      {"serial", Path({AcpiNode(0x050141D0, 1)}), u"Serial(0x1)"},
      {"parallel port", Path({AcpiNode(0x040141D0, 0)}), u"ParallelPort(0x0)"},
      {"other pnp", Path({AcpiNode(0x0C0A41D0, 0x10)}), u"Acpi(PNP0c0a,0x10)"},
      {"non-pnp hid", Path({AcpiNode(0x00001234, 0)}), u"Acpi(0x00001234,0x0)"},
      {"expanded pcie root", Path({AcpiEx(0x0A0841D0, 1, 0x0A0341D0, {0, 0, 0})}), u"AcpiEx(PNP0A08,PNP0A03,0x1,,,)",
       u"PcieRoot(0x1)"},
      {"expanded pci root by cid",
       Path({AcpiEx(0x12340000, 0, 0x0A0341D0, Cat({Ascii("H"), Ascii("UID7"), Ascii("")}))}),
       u"AcpiEx(@@@1234,PNP0A03,0x0,H,,UID7)", u"PciRoot(UID7)"},
      {"expanded uid string only", Path({AcpiEx(0x050141D0, 0, 0, Cat({Ascii(""), Ascii("COM1"), Ascii("")}))}),
       u"AcpiExp(PNP0501,0,COM1)"},
      {"expanded uid string with cid",
       Path({AcpiEx(0x050141D0, 0, 0x050141D0, Cat({Ascii(""), Ascii("COM1"), Ascii("")}))}),
       u"AcpiExp(PNP0501,PNP0501,COM1)"},
      {"expanded strings", Path({AcpiEx(0, 0, 0, Cat({Ascii("ABCD0001"), Ascii("U1"), Ascii("CID9")}))}),
       u"AcpiEx(@@@0000,@@@0000,0x0,ABCD0001,CID9,U1)", u"AcpiEx(ABCD0001,CID9,U1)"},
      {"expanded numbers", Path({AcpiEx(0x050141D0, 3, 0x050141D0, Cat({Ascii("X"), Ascii(""), Ascii("")}))}),
       u"AcpiEx(PNP0501,PNP0501,0x3,X,,)", u"AcpiEx(PNP0501,PNP0501,0x3)"},
      {"expanded unterminated strings", Path({AcpiEx(0x050141D0, 3, 0, Ascii("XY", false))}),
       u"AcpiEx(PNP0501,@@@0000,0x3,XY,,)", u"AcpiEx(PNP0501,,0x3)"},
      {"acpi adr", Path({Node(2, 3, U32(1))}), u"AcpiAdr(0x1)"},
      {"acpi adr list", Path({Node(2, 3, Cat({U32(0x80010100), U32(0x80010200)}))}), u"AcpiAdr(0x80010100,0x80010200)"},
      // Messaging.
      {"ata secondary master", Path({Node(3, 1, Cat({{1, 0}, U16(0)}))}), u"Ata(Secondary,Master,0x0)", u"Ata(0x0)"},
      {"ata primary slave", Path({Node(3, 1, Cat({{0, 1}, U16(2)}))}), u"Ata(Primary,Slave,0x2)", u"Ata(0x2)"},
      {"scsi", Path({Node(3, 2, Cat({U16(1), U16(2)}))}), u"Scsi(0x1,0x2)"},
      {"fibre", Path({Node(3, 3, Cat({U32(0), U64(0x1122334455667788), U64(0)}))}), u"Fibre(0x1122334455667788,0x0)"},
      {"fibre ex", Path({Node(3, 21, Cat({U32(0), {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 1}}))}),
       u"FibreEx(0x0102030405060708,0x0000000000000001)"},
      {"sas ex no topology", Path({SasEx(0)}), u"SasEx(0x5000000000000001,0x0000000000000000,0x1,NoTopology,0,0,0)"},
      {"sas ex sata external expanded", Path({SasEx(0x0272)}),
       u"SasEx(0x5000000000000001,0x0000000000000000,0x1,SATA,External,Expanded,0x3)"},
      {"sas ex sas internal direct", Path({SasEx(0x0001)}),
       u"SasEx(0x5000000000000001,0x0000000000000000,0x1,SAS,Internal,Direct,0)"},
      {"sas ex reserved topology", Path({SasEx(0x0083)}),
       u"SasEx(0x5000000000000001,0x0000000000000000,0x1,0x83,0,0,0)"},
      {"nvme", Path({Node(3, 23, Cat({U32(1), {1, 2, 3, 4, 5, 6, 7, 8}}))}), u"NVMe(0x1,08-07-06-05-04-03-02-01)"},
      {"ufs", Path({Node(3, 25, {0, 1})}), u"UFS(0x0,0x1)"},
      {"sd", Path({Node(3, 26, {2})}), u"SD(0x2)"},
      {"emmc", Path({Node(3, 29, {0})}), u"eMMC(0x0)"},
      {"1394", Path({Node(3, 4, Cat({U32(0), U64(0x0011223344556677)}))}), u"I1394(0011223344556677)"},
      {"usb", Path({Node(3, 5, {1, 0})}), u"USB(0x1,0x0)"},
      {"usb wwid unterminated", Path({Node(3, 16, Cat({U16(0), U16(0x1234), U16(0x5678), Utf16(u"AB", false)}))}),
       u"UsbWwid(0x1234,0x5678,0x0,\"AB\")"},
      {"usb wwid terminated", Path({Node(3, 16, Cat({U16(2), U16(0x1234), U16(0x5678), Utf16(u"AB")}))}),
       u"UsbWwid(0x1234,0x5678,0x2,\"AB\")"},
      {"usb wwid no serial", Path({Node(3, 16, Cat({U16(0), U16(0x1234), U16(0x5678)}))}),
       u"UsbWwid(0x1234,0x5678,0x0,\"\")"},
      {"logical unit", Path({Node(3, 17, {3})}), u"Unit(0x3)"},
      {"usb mass storage", Path({UsbClass(8, 6, 0x50)}), u"UsbMassStorage(0x1234,0x5678,0x6,0x50)"},
      {"usb wireless", Path({UsbClass(0xE0, 1, 1)}), u"UsbWireless(0x1234,0x5678,0x1,0x1)"},
      {"usb firmware update", Path({UsbClass(0xFE, 1, 0)}), u"UsbDeviceFirmwareUpdate(0x1234,0x5678,0x0)"},
      {"usb irda", Path({UsbClass(0xFE, 2, 0)}), u"UsbIrdaBridge(0x1234,0x5678,0x0)"},
      {"usb test and measurement", Path({UsbClass(0xFE, 3, 1)}), u"UsbTestAndMeasurement(0x1234,0x5678,0x1)"},
      {"usb application other", Path({UsbClass(0xFE, 4, 0)}), u"UsbClass(0x1234,0x5678,0xfe,0x4,0x0)"},
      {"usb class other", Path({UsbClass(0xFF, 0, 0)}), u"UsbClass(0x1234,0x5678,0xff,0x0,0x0)"},
      {"sata", Path({Node(3, 18, Cat({U16(1), U16(0x8000), U16(0)}))}), u"Sata(0x1,0x8000,0x0)"},
      {"i2o", Path({Node(3, 6, U32(7))}), u"I2O(0x7)"},
      {"mac ethernet", Path({Mac(1)}), u"MAC(001122334455,0x1)"},
      {"mac other interface", Path({Mac(6)}), u"MAC(001122334455" + std::u16string(52, u'0') + u",0x6)"},
      {"ipv4 without gateway", Path({Ipv4({192, 168, 0, 2}, {192, 168, 0, 1}, 6, 0)}),
       u"IPv4(192.168.0.1,TCP,DHCP,192.168.0.2)", u"IPv4(192.168.0.1)"},
      {"ipv4 other protocol", Path({Ipv4({192, 168, 0, 2}, {192, 168, 0, 1}, 1, 0)}),
       u"IPv4(192.168.0.1,0x1,DHCP,192.168.0.2)", u"IPv4(192.168.0.1)"},
      {"ipv4 with gateway", Path({Ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 17, 1, {10, 0, 0, 254, 255, 255, 255, 0})}),
       u"IPv4(10.0.0.1,UDP,Static,10.0.0.2,10.0.0.254,255.255.255.0)", u"IPv4(10.0.0.1)"},
      {"ipv6 with gateway", Path({Ipv6(6, 0, Cat({{64}, mFe80_Fe}))}),
       u"IPv6(" FE80_1 u",TCP,Static," FE80_2 u",0x40," FE80_FE u")", u"IPv6(" FE80_1 u")"},
      {"ipv6 stateless", Path({Ipv6(17, 1)}), u"IPv6(" FE80_1 u",UDP,StatelessAutoConfigure," FE80_2 u")",
       u"IPv6(" FE80_1 u")"},
      {"ipv6 stateful", Path({Ipv6(6, 2)}), u"IPv6(" FE80_1 u",TCP,StatefulAutoConfigure," FE80_2 u")",
       u"IPv6(" FE80_1 u")"},
      {"infiniband", Path({Node(3, 9, Cat({U32(1), GuidBytes(gEfiVT100Guid), U64(2), U64(3), U64(4)}))}),
       u"Infiniband(0x1,dfa66065-b419-11d3-9a2d-0090273fc14d,0x2,0x3,0x4)"},
      {"uart", Path({Uart(115200, 8, 1, 1)}), u"Uart(115200,8,N,1)"},
      {"uart defaults", Path({Uart(0, 0, 0, 0)}), u"Uart(DEFAULT,DEFAULT,D,D)"},
      {"uart even one and a half", Path({Uart(9600, 8, 2, 2)}), u"Uart(9600,8,E,1.5)"},
      {"uart odd two", Path({Uart(9600, 8, 3, 3)}), u"Uart(9600,8,O,2)"},
      {"uart mark", Path({Uart(9600, 8, 4, 1)}), u"Uart(9600,8,M,1)"},
      {"uart space", Path({Uart(9600, 8, 5, 1)}), u"Uart(9600,8,S,1)"},
      {"uart unknown parity and stop bits", Path({Uart(9600, 7, 9, 7)}), u"Uart(9600,7,x,x)"},
      {"vt100", Path({MsgVendor(gEfiVT100Guid)}), u"VenVt100()"},
      {"vt100 without shortcuts", Path({MsgVendor(gEfiVT100Guid)}), u"VenMsg(dfa66065-b419-11d3-9a2d-0090273fc14d)",
       u"", false},
      {"pc ansi", Path({MsgVendor(gEfiPcAnsiGuid)}), u"VenPcAnsi()"},
      {"vt100 plus", Path({MsgVendor(gEfiVT100PlusGuid)}), u"VenVt100Plus()"},
      {"utf8", Path({MsgVendor(gEfiVTUTF8Guid)}), u"VenUtf8()"},
      {"debug port", Path({MsgVendor(gEfiDebugPortDevicePathGuid)}), u"DebugPort()"},
      {"messaging vendor data", Path({MsgVendor(mVendorGuid, {1, 2})}), u"VenMsg(" VENDOR_TEXT u",0102)"},
      {"flow control none", Path({MsgVendor(gEfiUartDevicePathGuid, U32(0))}), u"UartFlowCtrl(None)"},
      {"flow control hardware", Path({MsgVendor(gEfiUartDevicePathGuid, U32(1))}), u"UartFlowCtrl(Hardware)"},
      {"flow control xon xoff", Path({MsgVendor(gEfiUartDevicePathGuid, U32(2))}), u"UartFlowCtrl(XonXoff)"},
      {"flow control 3 prints nothing", Path({PciNode(0, 0), mFlowNone, PciNode(1, 0)}), u"Pci(0x0,0x0)//Pci(0x1,0x0)"},
      {"flow control without shortcuts", Path({MsgVendor(gEfiUartDevicePathGuid, U32(2))}),
       u"VenMsg(37499a9d-542f-4c89-a026-35da142094e4,02000000)", u"", false},
      {"sas", Path({MsgVendor(gEfiSasDevicePathGuid, Cat({U32(0), U64(0x5000C500AABBCCDD), U64(0), U16(1), U16(2)}))}),
       u"SAS(0x5000c500aabbccdd,0x0,0x2,SAS,Internal,Direct,0,0x0)"},
      {"sas no topology", Path({MsgVendor(gEfiSasDevicePathGuid, Cat({U32(5), U64(1), U64(2), U16(0), U16(3)}))}),
       u"SAS(0x1,0x2,0x3,NoTopology,0,0,0,0x5)"},
      {"sas without shortcuts",
       Path({MsgVendor(gEfiSasDevicePathGuid, Cat({U32(0), U64(0x5000C500AABBCCDD), U64(0), U16(1), U16(2)}))}),
       u"VenMsg(d487ddb4-008b-11d9-afdc-001083ffca4d,"
       u"00000000"
       u"ddccbbaa00c50050"
       u"0000000000000000"
       u"0100"
       u"0200)",
       u"", false},
      {"sas too short for its fields", Path({MsgVendor(gEfiSasDevicePathGuid, {7})}),
       u"VenMsg(d487ddb4-008b-11d9-afdc-001083ffca4d,07)"},
      {"iscsi header digest no auth", Path({Iscsi(0, 0x0802, {0, 0, 0, 0, 0, 0, 0, 1}, 1, "iqn.x")}),
       u"iSCSI(iqn.x,0x1,0x0000000000000001,CRC32C,None,None,TCP)"},
      {"iscsi data digest chap uni", Path({Iscsi(1, 0x1008, Bytes(8, 0), 0x10, "t")}),
       u"iSCSI(t,0x10,0x0000000000000000,None,CRC32C,CHAP_UNI,reserved)"},
      {"iscsi chap bi", Path({Iscsi(0, 0, Bytes(8, 0), 0, "t")}),
       u"iSCSI(t,0x0,0x0000000000000000,None,None,CHAP_BI,TCP)"},
      {"vlan", Path({Node(3, 20, U16(100))}), u"Vlan(100)"},
      {"dns ipv4", Path({Dns(0, {{8, 8, 8, 8}, {1, 1, 1, 1}})}), u"Dns(8.8.8.8,1.1.1.1)"},
      {"dns ipv6", Path({Dns(1, {mFe80_1})}), u"Dns(" FE80_1 u")"},
      {"dns without addresses", Path({Dns(0, {})}), u"Dns()"},
      {"dns shorter than its flag", Path({Node(3, 31)}), u"Dns()"},
      {"dns partial slot", Path({Node(3, 31, Cat({{0}, Bytes(10, 9)}))}), u"Dns()"},
      {"uri", Path({Node(3, 24, Ascii("http://a/b", false))}), u"Uri(http://a/b)"},
      {"uri empty", Path({Node(3, 24)}), u"Uri()"},
      {"bluetooth", Path({Node(3, 27, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55})}), u"Bluetooth(001122334455)"},
      {"wifi", Path({WifiSsid("home")}), u"Wi-Fi(home)"},
      {"wifi full ssid", Path({WifiSsid("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")}),
       u"Wi-Fi(ABCDEFGHIJKLMNOPQRSTUVWXYZ012345)"},
      {"bluetooth le", Path({Node(3, 30, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 1})}), u"BluetoothLE(001122334455,0x01)"},
      // Media.
      {"hard drive mbr", Path({HardDrive(1, 0x800, 0x100000, {0x78, 0x56, 0x34, 0x12}, 1)}),
       u"HD(1,MBR,0x12345678,0x800,0x100000)"},
      {"hard drive gpt", Path({HardDrive(2, 0x800, 0x1000, GuidBytes(mVendorGuid), 2)}),
       u"HD(2,GPT," VENDOR_TEXT u",0x800,0x1000)"},
      {"hard drive no signature", Path({HardDrive(3, 0, 0, {}, 0)}), u"HD(3,0,0,0x0,0x0)"},
      {"cdrom", Path({Node(4, 2, Cat({U32(1), U64(0x10), U64(0x20)}))}), u"CDROM(0x1,0x10,0x20)", u"CDROM(0x1)"},
      {"media vendor", Path({Node(4, 3, GuidBytes(mVendorGuid))}), u"VenMedia(" VENDOR_TEXT u")"},
      {"media protocol", Path({Node(4, 5, GuidBytes(mVendorGuid))}), u"Media(" VENDOR_TEXT u")"},
      {"file path", Path({FileNode(u"\\EFI\\BOOT\\BOOTAA64.EFI")}), u"\\EFI\\BOOT\\BOOTAA64.EFI"},
      {"firmware volume", Path({Node(4, 7, GuidBytes(mVendorGuid))}), u"Fv(" VENDOR_TEXT u")"},
      {"firmware file", Path({Node(4, 6, GuidBytes(mVendorGuid))}), u"FvFile(" VENDOR_TEXT u")"},
      {"offset range", Path({Node(4, 8, Cat({U32(0), U64(0), U64(0x1FF)}))}), u"Offset(0x0,0x1ff)"},
      {"virtual disk", Path({RamDisk(0x100001000, 0x100001FFF, gEfiVirtualDiskGuid, 0)}),
       u"VirtualDisk(0x100001000,0x100001fff,0)"},
      {"virtual cd", Path({RamDisk(0x1000, 0x1FFF, gEfiVirtualCdGuid, 1)}), u"VirtualCD(0x1000,0x1fff,1)"},
      {"persistent virtual disk", Path({RamDisk(0x2000, 0x2FFF, gEfiPersistentVirtualDiskGuid, 2)}),
       u"PersistentVirtualDisk(0x2000,0x2fff,2)"},
      {"persistent virtual cd", Path({RamDisk(0x3000, 0x3FFF, gEfiPersistentVirtualCdGuid, 3)}),
       u"PersistentVirtualCD(0x3000,0x3fff,3)"},
      {"ram disk other type", Path({RamDisk(0, 0, mVendorGuid, 1)}), u"RamDisk(0x0,0x0,1," VENDOR_TEXT u")"},
      // BBS.
      {"bbs hard disk", Path({Bbs(2, 0x10, "disk")}), u"BBS(HD,disk,0x10)", u"BBS(HD,disk)"},
      {"bbs network", Path({Bbs(6, 0, "net")}), u"BBS(Network,net,0x0)", u"BBS(Network,net)"},
      {"bbs other type", Path({Bbs(0x80, 1, "x")}), u"BBS(0x80,x,0x1)", u"BBS(0x80,x)"},
      // Generic forms.
      {"unknown type", Path({Node(0x20, 3, {0x00, 0xFF})}), u"Path(32,3,00ff)"},
      {"unknown messaging subtype", Path({Node(3, 200, {0x01, 0xAB})}), u"Msg(200,01ab)"},
      {"unknown hardware subtype no body", Path({Node(1, 0x77)}), u"HardwarePath(119)"},
      {"unknown acpi subtype", Path({Node(2, 9)}), u"AcpiPath(9)"},
      {"unknown media subtype", Path({Node(4, 10, {0xAB})}), u"MediaPath(10,ab)"},
      {"unknown bbs subtype", Path({Node(5, 2)}), u"BbsPath(2)"},
      {"short pci", Path({Node(1, 1, {7})}), u"HardwarePath(1,07)"},
      {"vendor too short for its guid", Path({Node(3, 10, {1, 2, 3, 4})}), u"Msg(10,01020304)"},
      {"short hard drive", Path({Node(4, 1, U32(1))}), u"MediaPath(1,01000000)"},
      {"short ipv4", Path({Node(3, 12, {10, 0, 0, 1, 10, 0})}), u"Msg(12,0a0000010a00)"},
      // Paths and instances.
      {"pci root and pci", Path({AcpiNode(0x0A0341D0, 0), PciNode(0x1C, 2)}), u"PciRoot(0x0)/Pci(0x1c,0x2)"},
      {"two instances", Cat({AcpiNode(0x0A0341D0, 0), EndInstanceNode(), AcpiNode(0x0A0341D0, 1), EndNode()}),
       u"PciRoot(0x0),PciRoot(0x1)"},
      {"two instances of two nodes",
       Cat({AcpiNode(0x0A0341D0, 0), PciNode(0x1C, 2), EndInstanceNode(), AcpiNode(0x0A0341D0, 1), PciNode(0, 0),
            EndNode()}),
       u"PciRoot(0x0)/Pci(0x1c,0x2),PciRoot(0x1)/Pci(0x0,0x0)"},
      {"trailing instance separator", Cat({PciNode(1, 0), EndInstanceNode(), EndNode()}), u"Pci(0x1,0x0),"},
      {"disk partition file",
       Path({AcpiNode(0x0A0341D0, 0), PciNode(1, 0), Node(3, 18, Cat({U16(0), U16(0xFFFF), U16(0)})),
             HardDrive(1, 0x800, 0x100000, GuidBytes(mVendorGuid), 2), FileNode(u"\\a.efi")}),
       u"PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xffff,0x0)/HD(1,GPT," VENDOR_TEXT u",0x800,0x100000)/\\a.efi"},
      {"end node only", EndNode(), u""},
  };
  // The table is built once, on the first call, and callers share it by reference, so nothing is
  // copied and the cases stay valid between calls.
  return Cases;
}

} // namespace Host::Test
