// Text to device path: the node parsers, one per keyword, and the path parser that
// splits a text into nodes and instances. Unknown node texts become file-path nodes.
#include <Library/DevicePathLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseLibStrings.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// A parser gets a private, writable copy of the text between the parentheses and may cut it up in
// place, which is how NextParam works. It returns a newly made node that the caller must free, or
// NULL when no node could be made. The node must hold its own bytes and keep no pointer into the
// text, because TextToNodeWorker frees that copy as soon as the parser returns.
typedef EFI_DEVICE_PATH_PROTOCOL *(*NODE_PARSER_FN)(CHAR16 *TextDeviceNode);

// One row of NodeParserTable. The search in TextToNodeWorker stops at the first row whose Parser
// is NULL, so that row has to stay last.
typedef struct {
  // Stored without the "(", which KeywordMatch demands separately. Letter case counts, since the
  // match compares character by character.
  const CHAR16 *Keyword;
  NODE_PARSER_FN Parser;
} NODE_PARSER_ENTRY;

// Node lengths are 16 bits; a longer node cannot be made.
constexpr UINTN kMaxNodeLength = 0xFFFF;
// LoginOption bits of the iSCSI node.
constexpr UINT16 kIscsiHeaderDigestCrc32c = 0x0002;
constexpr UINT16 kIscsiDataDigestCrc32c = 0x0008;
constexpr UINT16 kIscsiAuthenticationNone = 0x0800;
constexpr UINT16 kIscsiAuthenticationChapUni = 0x1000;
// Uri() keeps at most this many characters, the most a node holds after its header.
constexpr UINTN kMaxUriLength = 65531;

// ---------------------------------------------------------------------------------------
// Text helpers.

BOOLEAN TextEqual(const CHAR16 *Text, const CHAR16 *Word)
{
  return StrCompare(Text, Word) == 0;
}

// Counts characters, not bytes, and leaves out the terminator. Text must not be NULL.
UINTN TextLength(const CHAR16 *Text)
{
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// Copies the first Length characters and adds the terminator itself, so the source may be a slice
// out of a longer text. TextToNodeWorker uses this to lift out the part between the parentheses.
// The caller frees the copy.
CHAR16 *DuplicateText(const CHAR16 *Text, UINTN Length)
{
  // The extra character is room for the terminator, so a Length of 0 still yields a valid empty
  // string.
  CHAR16 *Copy = (CHAR16 *)PoolAlloc((Length + 1) * sizeof(CHAR16));
  if (Copy == NULL) {
    return nullptr;
  }
  CopyBuffer(Copy, Text, Length * sizeof(CHAR16));
  Copy[Length] = 0;
  return Copy;
}

// The low byte of each character, then a terminator.
VOID TextToAscii(const CHAR16 *Text, UINTN Length, CHAR8 *Ascii)
{
  // Ascii must have room for Length + 1 bytes. Characters above 0xFF lose their high byte: 0x0141
  // is stored as 0x41.
  for (UINTN Index = 0; Index < Length; Index++) {
    Ascii[Index] = (CHAR8)(UINT8)Text[Index];
  }
  Ascii[Length] = 0;
}

// A node of exactly Length bytes, zero-filled; NULL when Length does not fit 16 bits.
EFI_DEVICE_PATH_PROTOCOL *CreateNode(UINT8 Type, UINT8 SubType, UINTN Length)
{
  // The check has to come before the cast below. A length of 65540 would otherwise wrap to 4 and
  // give a bare header, and the parser would then write its fields beyond the end of the node.
  if (Length > kMaxNodeLength) {
    return nullptr;
  }
  return MakeDevicePathNode(Type, SubType, (UINT16)Length);
}

// The body of a node, the bytes after its 4-byte header.
UINT8 *NodeBody(EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return (UINT8 *)Node + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

// Writes the low Width bytes of Value one at a time, so Bytes needs no alignment and may point
// into a packed node. With Width 4, the value 0x1234 is stored as 34 12 00 00.
VOID StoreLittleEndian(UINT8 *Bytes, UINT64 Value, UINTN Width)
{
  for (UINTN Index = 0; Index < Width; Index++) {
    Bytes[Index] = (UINT8)(Value >> (8 * Index));
  }
}

// Written as the text reads: the most significant byte first.
VOID StoreByteReversed64(UINT8 *Bytes, UINT64 Value)
{
  // The shift runs from 56 down to 0, so 0x0102030405060708 is stored as 01 02 03 04 05 06 07 08.
  // Byte-array fields such as the FibreEx WWN use this, whereas plain integer fields are assigned
  // directly.
  for (UINTN Index = 0; Index < 8; Index++) {
    Bytes[Index] = (UINT8)(Value >> (56 - 8 * Index));
  }
}

// Each conversion writes its field only on success, so bad text leaves zeros.
VOID GuidFromText(const CHAR16 *Text, VOID *Field)
{
  // Converting into a local first keeps a half-converted GUID out of the node. It also lets Field
  // be an unaligned or plain byte field, such as PortGid or the hard drive Signature.
  EFI_GUID Guid;
  if (RETURN_ERROR(StrToGuid(Text, &Guid))) {
    return;
  }
  CopyBuffer(Field, &Guid, sizeof(Guid));
}

// The result of the conversion is dropped on purpose: nodes start zero-filled, so a text that does
// not convert reads as an all-zero address and the rest of the node is still built.
VOID Ipv4FromText(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address)
{
  // The conversion reports where it stopped through this pointer; the value is not used here.
  CHAR16 *End;
  StrToIpv4Address(Text, &End, Address, nullptr);
}

// Same contract as Ipv4FromText, for the 16-byte address. The last argument would receive a prefix
// length, which the nodes take from a parameter of their own.
VOID Ipv6FromText(const CHAR16 *Text, EFI_IPv6_ADDRESS *Address)
{
  CHAR16 *End;
  StrToIpv6Address(Text, &End, Address, nullptr);
}

// Digits counts hexadecimal characters and Size counts bytes, so callers pass Digits as twice
// Size. When the text holds fewer digits than asked for, the conversion fails and Bytes keeps its
// zeros.
VOID HexBytesFromText(const CHAR16 *Text, UINTN Digits, UINT8 *Bytes, UINTN Size)
{
  StrHexToBytes(Text, Digits, Bytes, Size);
}

// ---------------------------------------------------------------------------------------
// Routines shared by the parsers.

// The text of the next node; ',' ends an instance. NULL at the end of the text or when
// the parentheses left do not balance.
CHAR16 *NextNodeText(CHAR16 **Cursor, BOOLEAN *IsInstanceEnd)
{
  // The text is cut in place. For "PciRoot(0x0)/Pci(0x1F,0x2)" the first call overwrites the '/'
  // with a terminator, returns "PciRoot(0x0)" and leaves Cursor at "Pci". The second call returns
  // the rest, because its ',' lies inside parentheses.
  CHAR16 *Text = *Cursor;
  *IsInstanceEnd = FALSE;
  if (*Text == 0) {
    return nullptr;
  }
  // Leading separators are skipped, so doubled ones such as "A//B" produce no empty node between A
  // and B. A text made up of separators alone gives an empty string, for which TextToNodeWorker
  // makes no node.
  while (*Text == u'(' || *Text == u')' || *Text == u',' || *Text == u'/') {
    Text++;
  }
  // Separators count only at depth 0, which keeps the commas between parameters, and any '/' in a
  // parameter such as a URI, from splitting a node.
  INTN Depth = 0;
  CHAR16 *Scan = Text;
  for (; *Scan != 0; Scan++) {
    if (*Scan == u'(') {
      Depth++;
    } else if (*Scan == u')') {
      Depth--;
    } else if (Depth == 0 && (*Scan == u',' || *Scan == u'/')) {
      *IsInstanceEnd = (*Scan == u',');
      *Scan = 0;
      *Cursor = Scan + 1;
      return Text;
    }
  }
  // Reaching the end with unbalanced parentheses returns NULL just like the end of the text, and
  // Cursor stays where it was. The caller then stops and keeps the nodes it has already read.
  if (Depth != 0) {
    return nullptr;
  }
  *Cursor = Scan;
  // The last node has no separator behind it. Cursor now rests on the terminator, so the next call
  // returns NULL.
  return Text;
}

// The next parameter of a list, cut off at its ','; the empty string at the end.
CHAR16 *NextParam(CHAR16 **List)
{
  // Missing parameters read as empty strings, so parsers can ask for more than the text holds.
  // From "1,,3" the calls give "1", "", "3" and from then on "". Each call moves List forward, so
  // the order of the calls in a parser is the order of the parameters in the text.
  CHAR16 *Param = *List;
  CHAR16 *Scan = Param;
  while (*Scan != 0 && *Scan != u',') {
    Scan++;
  }
  // Stepping over the ',' is done only when there is one. At the terminator List must stay put, or
  // the next call would read beyond the text.
  if (*Scan == u',') {
    *Scan = 0;
    *List = Scan + 1;
  } else {
    *List = Scan;
  }
  return Param;
}

// Hexadecimal when an 'x' follows the leading blanks and zeros, else decimal.
BOOLEAN IsHexNumberText(const CHAR16 *Text)
{
  // Skipping zeros is what lets "0x1F" reach its 'x'. A text like "010" has no 'x' after its zeros
  // and is therefore decimal ten, not octal or hexadecimal.
  while (*Text == u' ' || *Text == u'0') {
    Text++;
  }
  return *Text == u'x' || *Text == u'X';
}

// The number reader behind nearly all numeric parameters. Callers cast the result to the width of
// their field, so high bits that do not fit are dropped: 0x1FF put into an 8-bit field becomes
// 0xFF.
UINT64 ParamToUint64(const CHAR16 *Text)
{
  if (IsHexNumberText(Text)) {
    return HexTextToUint64(Text);
  }
  return DecimalTextToUint64(Text);
}

// Where UINTN is 32 bits wide this drops the upper half of the value. Fields of 64 bits therefore
// call ParamToUint64 directly.
UINTN ParamToUintn(const CHAR16 *Text)
{
  return (UINTN)ParamToUint64(Text);
}

// Three letters, five bits each, and a hexadecimal product number. A text shorter than
// three letters counts its missing letters as 0.
UINT32 EisaIdFromText(const CHAR16 *Text)
{
  // For "PNP0A03" the letters give 0x10, 0x0E and 0x10, which pack to 0x41D0. The product number
  // 0x0A03 goes into the upper 16 bits, so the identifier is 0x0A0341D0.
  UINT32 Letters[3] = {0, 0, 0};
  for (UINTN Index = 0; Index < 3 && *Text != 0; Index++, Text++) {
    // Keeping the low five bits maps 'A' to 1 and 'Z' to 26, and gives the same number for a
    // lower-case letter.
    Letters[Index] = *Text & 0x1F;
  }
  UINT32 Product = (UINT32)HexTextToUintnValue(Text);
  return (Letters[0] << 10) | (Letters[1] << 5) | Letters[2] | (Product << 16);
}

// Shared by the keywords that spell a node out as a subtype and raw hexadecimal data. Params must
// already be past the type, which the Path keyword reads itself and the other keywords imply.
EFI_DEVICE_PATH_PROTOCOL *ParseGenericNode(UINT8 Type, CHAR16 *Params)
{
  UINT8 SubType = (UINT8)ParamToUintn(NextParam(&Params));
  const CHAR16 *Data = NextParam(&Params);
  // Two digits make a byte, and an odd last digit is ignored: "ABC" gives the single byte 0xAB.
  // ParseVendorNode rounds the other way.
  UINTN ByteCount = TextLength(Data) / 2;
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateNode(Type, SubType, ByteCount + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (Node == NULL) {
    return nullptr;
  }
  HexBytesFromText(Data, ByteCount * 2, NodeBody(Node), ByteCount);
  return Node;
}

// The fallback for text that no keyword claims. The text is stored as it stands, as 16-bit
// characters with the terminator included.
EFI_DEVICE_PATH_PROTOCOL *ParseFilePathNode(const CHAR16 *Text)
{
  UINTN Length = TextLength(Text);
  // The trailing - 1 reserves a character for the terminator. With a 4-byte header the limit is
  // (65535 - 4) / 2 - 1 = 32764 characters, for a node of 65534 bytes.
  if (Length > (kMaxNodeLength - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16) - 1) {
    return nullptr;
  }
  FILEPATH_DEVICE_PATH *Node = (FILEPATH_DEVICE_PATH *)CreateNode(
      MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH + (Length + 1) * sizeof(CHAR16));
  if (Node == NULL) {
    return nullptr;
  }
  CopyBuffer(Node->PathName, Text, (Length + 1) * sizeof(CHAR16));
  return &Node->Header;
}

// ---------------------------------------------------------------------------------------
// Generic nodes.

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextPath(CHAR16 *Params)
{
  // NextParam moves the local Params past the type, so ParseGenericNode starts at the subtype.
  UINT8 Type = (UINT8)ParamToUintn(NextParam(&Params));
  return ParseGenericNode(Type, Params);
}

// The forms below fix the node type by keyword, so their first parameter is the subtype:
// HardwarePath(1,AB) builds the same node as Path with the hardware type written in front.
EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextHardwarePath(CHAR16 *Params)
{
  return ParseGenericNode(HARDWARE_DEVICE_PATH, Params);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextAcpiPath(CHAR16 *Params)
{
  return ParseGenericNode(ACPI_DEVICE_PATH, Params);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextMsg(CHAR16 *Params)
{
  return ParseGenericNode(MESSAGING_DEVICE_PATH, Params);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextMediaPath(CHAR16 *Params)
{
  return ParseGenericNode(MEDIA_DEVICE_PATH, Params);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextBbsPath(CHAR16 *Params)
{
  return ParseGenericNode(BBS_DEVICE_PATH, Params);
}

// Vendor nodes: a GUID and optional data bytes; an odd digit count leaves the data zero.
EFI_DEVICE_PATH_PROTOCOL *ParseVendorNode(UINT8 Type, UINT8 SubType, CHAR16 *Params)
{
  const CHAR16 *GuidText = NextParam(&Params);
  const CHAR16 *Data = NextParam(&Params);
  UINTN Digits = TextLength(Data);
  // Rounds up, so three digits ask for two bytes and four digits. The conversion then runs short
  // and the two bytes stay zero. With no data parameter the count is 0 and the node is just header
  // and GUID.
  UINTN ByteCount = (Digits + 1) / 2;
  VENDOR_DEVICE_PATH *Node = (VENDOR_DEVICE_PATH *)CreateNode(Type, SubType, sizeof(VENDOR_DEVICE_PATH) + ByteCount);
  if (Node == NULL) {
    return nullptr;
  }
  GuidFromText(GuidText, &Node->Guid);
  // The data follows the fixed part directly; CreateNode was given room for it in the length
  // above.
  HexBytesFromText(Data, ByteCount * 2, (UINT8 *)(Node + 1), ByteCount);
  return &Node->Header;
}

// A messaging vendor node of a well-known GUID.
EFI_DEVICE_PATH_PROTOCOL *MakeVendorMsgNode(const EFI_GUID *Guid, UINTN Length)
{
  // Length may be larger than VENDOR_DEVICE_PATH, as it is for the UART flow control and SAS
  // nodes, which put further fields after the GUID. Those bytes start at zero and are filled in by
  // the caller, so Length must not be smaller than VENDOR_DEVICE_PATH.
  VENDOR_DEVICE_PATH *Node = (VENDOR_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Length);
  if (Node == NULL) {
    return nullptr;
  }
  CopyBuffer(&Node->Guid, Guid, sizeof(EFI_GUID));
  return &Node->Header;
}

// ---------------------------------------------------------------------------------------
// Hardware nodes.

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextPci(CHAR16 *Params)
{
  PCI_DEVICE_PATH *Node = (PCI_DEVICE_PATH *)CreateNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  // The text gives the device first and then the function, so Pci(0x1F,0x2) is device 31, function
  // 2. Reading each parameter in its own statement is what fixes this order.
  Node->Device = (UINT8)ParamToUintn(NextParam(&Params));
  Node->Function = (UINT8)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextPcCard(CHAR16 *Params)
{
  PCCARD_DEVICE_PATH *Node =
      (PCCARD_DEVICE_PATH *)CreateNode(HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof(PCCARD_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->FunctionNumber = (UINT8)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextMemoryMapped(CHAR16 *Params)
{
  MEMMAP_DEVICE_PATH *Node =
      (MEMMAP_DEVICE_PATH *)CreateNode(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->MemoryType = (UINT32)ParamToUintn(NextParam(&Params));
  // Addresses take the 64-bit reader, so they are not cut down where UINTN is 32 bits wide.
  Node->StartingAddress = ParamToUint64(NextParam(&Params));
  Node->EndingAddress = ParamToUint64(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVenHw(CHAR16 *Params)
{
  return ParseVendorNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Params);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextCtrl(CHAR16 *Params)
{
  CONTROLLER_DEVICE_PATH *Node =
      (CONTROLLER_DEVICE_PATH *)CreateNode(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->ControllerNumber = (UINT32)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextBmc(CHAR16 *Params)
{
  BMC_DEVICE_PATH *Node = (BMC_DEVICE_PATH *)CreateNode(HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof(BMC_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->InterfaceType = (UINT8)ParamToUintn(NextParam(&Params));
  // The address is read as hexadecimal even without an "0x", unlike most other numbers. It is
  // written byte by byte because the field is a byte array behind a one-byte member.
  StoreLittleEndian(Node->BaseAddress, HexTextToUint64(NextParam(&Params)), sizeof(Node->BaseAddress));
  return &Node->Header;
}

// ---------------------------------------------------------------------------------------
// ACPI nodes.

EFI_DEVICE_PATH_PROTOCOL *MakeAcpiNode(UINT32 Hid, CHAR16 *UidText)
{
  // Common end of the ACPI keywords. Hid is already a packed identifier in the form EisaIdFromText
  // produces, while the UID is still text.
  ACPI_HID_DEVICE_PATH *Node =
      (ACPI_HID_DEVICE_PATH *)CreateNode(ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->HID = Hid;
  Node->UID = (UINT32)ParamToUintn(UidText);
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextAcpi(CHAR16 *Params)
{
  // Read in a statement of its own because C++ does not fix the order in which call arguments are
  // evaluated. With both NextParam calls in one argument list, HID and UID could change places.
  UINT32 Hid = EisaIdFromText(NextParam(&Params));
  return MakeAcpiNode(Hid, NextParam(&Params));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextPciRoot(CHAR16 *Params)
{
  // EISA_PNP_ID packs the number with the letters PNP, so PciRoot(0) gives the same node as
  // Acpi(PNP0A03,0). The shorthand keywords that follow differ only in this number, and the UID is
  // their only parameter.
  return MakeAcpiNode(EISA_PNP_ID(0x0A03), NextParam(&Params));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextPcieRoot(CHAR16 *Params)
{
  return MakeAcpiNode(EISA_PNP_ID(0x0A08), NextParam(&Params));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextFloppy(CHAR16 *Params)
{
  return MakeAcpiNode(EISA_PNP_ID(0x0604), NextParam(&Params));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextKeyboard(CHAR16 *Params)
{
  return MakeAcpiNode(EISA_PNP_ID(0x0301), NextParam(&Params));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextSerial(CHAR16 *Params)
{
  return MakeAcpiNode(EISA_PNP_ID(0x0501), NextParam(&Params));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextParallelPort(CHAR16 *Params)
{
  return MakeAcpiNode(EISA_PNP_ID(0x0401), NextParam(&Params));
}

// An expanded ACPI node; the strings are stored HIDSTR, UIDSTR, CIDSTR.
EFI_DEVICE_PATH_PROTOCOL *MakeAcpiExNode(UINT32 Hid, UINT32 Cid, UINT32 Uid, const CHAR16 *HidStr, const CHAR16 *UidStr,
                                         const CHAR16 *CidStr)
{
  // This is the storage order. Sizing and copying both walk this array, so they cannot disagree
  // about the layout.
  const CHAR16 *Strings[] = {HidStr, UidStr, CidStr};
  UINTN Length = sizeof(ACPI_EXTENDED_HID_DEVICE_PATH);
  for (const CHAR16 *String : Strings) {
    // The + 1 is for the terminator, which an empty string needs too. The strings "", "7" and ""
    // take 1 + 2 + 1 = 4 bytes.
    Length += TextLength(String) + 1;
  }
  ACPI_EXTENDED_HID_DEVICE_PATH *Node =
      (ACPI_EXTENDED_HID_DEVICE_PATH *)CreateNode(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, Length);
  if (Node == NULL) {
    return nullptr;
  }
  Node->HID = Hid;
  Node->UID = Uid;
  Node->CID = Cid;
  CHAR8 *Ascii = (CHAR8 *)(Node + 1);
  for (const CHAR16 *String : Strings) {
    UINTN StringLength = TextLength(String);
    TextToAscii(String, StringLength, Ascii);
    // Steps over the terminator TextToAscii has just written, to the start of the next string.
    Ascii += StringLength + 1;
  }
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextAcpiEx(CHAR16 *Params)
{
  UINT32 Hid = EisaIdFromText(NextParam(&Params));
  UINT32 Cid = EisaIdFromText(NextParam(&Params));
  UINT32 Uid = (UINT32)ParamToUintn(NextParam(&Params));
  // The text lists the strings as HID, CID, UID, while the node stores HID, UID, CID.
  // MakeAcpiExNode takes them in storage order, so the last two trade places in the call below.
  const CHAR16 *HidStr = NextParam(&Params);
  const CHAR16 *CidStr = NextParam(&Params);
  const CHAR16 *UidStr = NextParam(&Params);
  return MakeAcpiExNode(Hid, Cid, Uid, HidStr, UidStr, CidStr);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextAcpiExp(CHAR16 *Params)
{
  UINT32 Hid = EisaIdFromText(NextParam(&Params));
  const CHAR16 *CidText = NextParam(&Params);
  // A CID that is empty or begins with '0' means there is none. Without this test, EisaIdFromText
  // would take the '0' for a letter and return a value other than zero.
  UINT32 Cid = (*CidText == 0 || *CidText == u'0') ? 0 : EisaIdFromText(CidText);
  const CHAR16 *UidStr = NextParam(&Params);
  // In this short form the UID is always stored as a string and the numeric UID is 0. The empty
  // HID and CID strings still take up their terminators.
  return MakeAcpiExNode(Hid, Cid, 0, u"", UidStr, u"");
}

// Accepts a list of any length. The fixed part of the node holds the first number, and the node is
// grown by four bytes for each one after it.
EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextAcpiAdr(CHAR16 *Params)
{
  ACPI_ADR_DEVICE_PATH *AcpiAdr =
      (ACPI_ADR_DEVICE_PATH *)CreateNode(ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH));
  if (AcpiAdr == NULL) {
    return nullptr;
  }
  // Tracks both the size of the block and the length in the node header. The two must stay equal,
  // because PoolRealloc is told the old size from here.
  UINTN Length = sizeof(ACPI_ADR_DEVICE_PATH);
  for (UINTN Index = 0;; Index++) {
    const CHAR16 *AdrText = NextParam(&Params);
    // NextParam gives an empty string at the end of the list and also for an empty entry, so
    // AcpiAdr(1,,2) keeps only the 1. With no number at all the node is returned with ADR left at
    // zero.
    if (*AdrText == 0) {
      break;
    }
    UINT32 Adr = (UINT32)ParamToUintn(AdrText);
    if (Index == 0) {
      AcpiAdr->ADR = Adr;
      continue;
    }
    // A further number would no longer fit the 16-bit length. The list is cut here and the node so
    // far is returned.
    if (Length + sizeof(UINT32) > kMaxNodeLength) {
      break;
    }
    ACPI_ADR_DEVICE_PATH *Grown = (ACPI_ADR_DEVICE_PATH *)PoolRealloc(Length, Length + sizeof(UINT32), AcpiAdr);
    if (Grown == NULL) {
      // The old block is still owned here when growing fails, so it is released before the pointer
      // is overwritten with NULL.
      PoolFree(AcpiAdr);
    }
    AcpiAdr = Grown;
    // clang-format off
    ASSERT (AcpiAdr != NULL);
    // clang-format on
    if (AcpiAdr == NULL) {
      return nullptr;
    }
    // Writes at the old end of the node, so it has to come before Length is advanced.
    StoreLittleEndian((UINT8 *)AcpiAdr + Length, Adr, sizeof(UINT32));
    Length += sizeof(UINT32);
    // The header must follow the block: anything that walks the path steps by this length and
    // would otherwise not see the numbers added.
    SetDevicePathNodeSize(AcpiAdr, Length);
  }
  return &AcpiAdr->Header;
}

// ---------------------------------------------------------------------------------------
// Messaging nodes.

// A word of Words gives its index; any other text is a number.
UINTN WordOrNumber(const CHAR16 *Text, const CHAR16 *const *Words, UINTN WordCount)
{
  // Words are tried before numbers, which matters when a word is itself made of digits, as in the
  // UART stop bits.
  for (UINTN Index = 0; Index < WordCount; Index++) {
    if (TextEqual(Text, Words[Index])) {
      return Index;
    }
  }
  return ParamToUintn(Text);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextAta(CHAR16 *Params)
{
  // The position in the array is the stored value, so the order of these words must not change:
  // Primary is 0 and Secondary is 1.
  static constexpr const CHAR16 *Channels[] = {u"Primary", u"Secondary"};
  static constexpr const CHAR16 *Drives[] = {u"Master", u"Slave"};
  ATAPI_DEVICE_PATH *Node =
      (ATAPI_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->PrimarySecondary = (UINT8)WordOrNumber(NextParam(&Params), Channels, ARRAY_SIZE(Channels));
  Node->SlaveMaster = (UINT8)WordOrNumber(NextParam(&Params), Drives, ARRAY_SIZE(Drives));
  Node->Lun = (UINT16)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextScsi(CHAR16 *Params)
{
  SCSI_DEVICE_PATH *Node = (SCSI_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->Pun = (UINT16)ParamToUintn(NextParam(&Params));
  Node->Lun = (UINT16)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextFibre(CHAR16 *Params)
{
  FIBRECHANNEL_DEVICE_PATH *Node = (FIBRECHANNEL_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP,
                                                                          sizeof(FIBRECHANNEL_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  // Both values are stored as native integers. FibreEx takes the same two parameters but stores
  // them as byte arrays with the most significant byte first.
  Node->WWN = ParamToUint64(NextParam(&Params));
  Node->Lun = ParamToUint64(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextFibreEx(CHAR16 *Params)
{
  FIBRECHANNELEX_DEVICE_PATH *Node = (FIBRECHANNELEX_DEVICE_PATH *)CreateNode(
      MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof(FIBRECHANNELEX_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  StoreByteReversed64(Node->WWN, ParamToUint64(NextParam(&Params)));
  StoreByteReversed64(Node->Lun, ParamToUint64(NextParam(&Params)));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromText1394(CHAR16 *Params)
{
  F1394_DEVICE_PATH *Node =
      (F1394_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  // Read as hexadecimal with or without "0x", so I1394(10) stores 0x10.
  Node->Guid = HexTextToUint64(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUsb(CHAR16 *Params)
{
  USB_DEVICE_PATH *Node = (USB_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->ParentPortNumber = (UINT8)ParamToUintn(NextParam(&Params));
  Node->InterfaceNumber = (UINT8)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextI2O(CHAR16 *Params)
{
  I2O_DEVICE_PATH *Node = (I2O_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->Tid = (UINT32)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextInfiniband(CHAR16 *Params)
{
  INFINIBAND_DEVICE_PATH *Node =
      (INFINIBAND_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->ResourceFlags = (UINT32)ParamToUintn(NextParam(&Params));
  // The port identifier is written in GUID notation, so its 16 bytes take the layout of an
  // EFI_GUID.
  GuidFromText(NextParam(&Params), Node->PortGid);
  Node->ServiceId = ParamToUint64(NextParam(&Params));
  Node->TargetPortId = ParamToUint64(NextParam(&Params));
  Node->DeviceId = ParamToUint64(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVenMsg(CHAR16 *Params)
{
  return ParseVendorNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Params);
}

// The terminal keywords and DebugPort take no parameters. Params is there only because the parser
// table needs one signature, and anything between the parentheses is ignored.
EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVenPcAnsi(CHAR16 *Params)
{
  return MakeVendorMsgNode(&gEfiPcAnsiGuid, sizeof(VENDOR_DEVICE_PATH));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVenVt100(CHAR16 *Params)
{
  return MakeVendorMsgNode(&gEfiVT100Guid, sizeof(VENDOR_DEVICE_PATH));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVenVt100Plus(CHAR16 *Params)
{
  return MakeVendorMsgNode(&gEfiVT100PlusGuid, sizeof(VENDOR_DEVICE_PATH));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVenUtf8(CHAR16 *Params)
{
  return MakeVendorMsgNode(&gEfiVTUTF8Guid, sizeof(VENDOR_DEVICE_PATH));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextDebugPort(CHAR16 *Params)
{
  return MakeVendorMsgNode(&gEfiDebugPortDevicePathGuid, sizeof(VENDOR_DEVICE_PATH));
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUartFlowCtrl(CHAR16 *Params)
{
  // The structure begins like a vendor node, so MakeVendorMsgNode can fill the header and GUID
  // while the length makes room for FlowControlMap.
  UART_FLOW_CONTROL_DEVICE_PATH *Node = (UART_FLOW_CONTROL_DEVICE_PATH *)MakeVendorMsgNode(
      &gEfiUartDevicePathGuid, sizeof(UART_FLOW_CONTROL_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  const CHAR16 *Control = NextParam(&Params);
  // Any other word leaves FlowControlMap at the zero it was created with.
  if (TextEqual(Control, u"XonXoff")) {
    Node->FlowControlMap = UART_FLOW_CONTROL_XON_XOFF;
  } else if (TextEqual(Control, u"Hardware")) {
    Node->FlowControlMap = UART_FLOW_CONTROL_HARDWARE;
  }
  return &Node->Header;
}

// DeviceTopology from the SASSATA, Location, Connect and DriveBay texts.
UINT16 SasTopologyFromText(const CHAR16 *SasSata, const CHAR16 *Location, const CHAR16 *Connect, const CHAR16 *DriveBay)
{
  if (TextEqual(SasSata, u"NoTopology")) {
    return 0;
  }
  BOOLEAN IsSata = TextEqual(SasSata, u"SATA");
  // When the first text is none of the known words it is the whole topology value as a number, and
  // the other three texts are not looked at.
  if (!IsSata && !TextEqual(SasSata, u"SAS")) {
    return (UINT16)ParamToUintn(SasSata);
  }
  UINTN Bay = ParamToUintn(DriveBay);
  // The low bits hold how many topology bytes carry information: 1 without a drive bay, 2 with
  // one. The bay is stored less one in the high byte, so bay 3 gives 0x0202. With SATA, External
  // and Expanded the finished value is 0x0272.
  UINT16 Topology = Bay == 0 ? 0x0001 : (UINT16)(((Bay - 1) << 8) | 0x0002);
  if (IsSata) {
    Topology |= 0x0010;
  }
  if (TextEqual(Location, u"External")) {
    Topology |= 0x0020;
  } else if (!TextEqual(Location, u"Internal")) {
    // A location that is neither word is a number, of which only bit 0 is kept, in the same bit 5
    // that External sets.
    Topology |= (UINT16)((ParamToUintn(Location) & 1) << 5);
  }
  if (TextEqual(Connect, u"Expanded")) {
    Topology |= 0x0040;
  } else if (!TextEqual(Connect, u"Direct")) {
    // A number may use the whole two-bit field, bits 6 and 7, so the value 1 gives the same 0x0040
    // as Expanded.
    Topology |= (UINT16)((ParamToUintn(Connect) & 3) << 6);
  }
  return Topology;
}

// All four texts are taken from the list even when the first one settles the value, so that the
// parameter after them is found at its place. Separate statements fix the order in which they are
// read.
UINT16 NextSasTopology(CHAR16 **Params)
{
  const CHAR16 *SasSata = NextParam(Params);
  const CHAR16 *Location = NextParam(Params);
  const CHAR16 *Connect = NextParam(Params);
  const CHAR16 *DriveBay = NextParam(Params);
  return SasTopologyFromText(SasSata, Location, Connect, DriveBay);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextSas(CHAR16 *Params)
{
  SAS_DEVICE_PATH *Node = (SAS_DEVICE_PATH *)MakeVendorMsgNode(&gEfiSasDevicePathGuid, sizeof(SAS_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  // The plain SAS node stores address and LUN as native integers. SasEx stores the same two values
  // most significant byte first.
  Node->SasAddress = ParamToUint64(NextParam(&Params));
  Node->Lun = ParamToUint64(NextParam(&Params));
  Node->RelativeTargetPort = (UINT16)ParamToUintn(NextParam(&Params));
  Node->DeviceTopology = NextSasTopology(&Params);
  // The Reserved field can be set from the text, by the parameter after the four topology texts.
  Node->Reserved = (UINT32)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextSasEx(CHAR16 *Params)
{
  SASEX_DEVICE_PATH *Node =
      (SASEX_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_SASEX_DP, sizeof(SASEX_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  StoreByteReversed64(Node->SasAddress, ParamToUint64(NextParam(&Params)));
  StoreByteReversed64(Node->Lun, ParamToUint64(NextParam(&Params)));
  Node->RelativeTargetPort = (UINT16)ParamToUintn(NextParam(&Params));
  Node->DeviceTopology = NextSasTopology(&Params);
  return &Node->Header;
}

// The identifier's eight pieces run from its last byte to its first.
EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextNVMe(CHAR16 *Params)
{
  NVME_NAMESPACE_DEVICE_PATH *Node = (NVME_NAMESPACE_DEVICE_PATH *)CreateNode(
      MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->NamespaceId = (UINT32)ParamToUintn(NextParam(&Params));
  // All the pieces are one parameter, joined by '-' and not by ',', so they are split here and not
  // with NextParam.
  CHAR16 *Pieces = NextParam(&Params);
  UINT8 Uuid[8] = {0};
  // At most eight pieces are used and further ones are ignored. Missing pieces leave the
  // lower-indexed bytes of the array at zero.
  for (UINTN Index = 0; Index < ARRAY_SIZE(Uuid) && *Pieces != 0; Index++) {
    CHAR16 *Piece = Pieces;
    while (*Pieces != 0 && *Pieces != u'-') {
      Pieces++;
    }
    if (*Pieces == u'-') {
      *Pieces = 0;
      Pieces++;
    }
    // For 11-22-33-44-55-66-77-88 the first piece, 0x11, goes to byte 7 and the last, 0x88, to
    // byte 0.
    Uuid[ARRAY_SIZE(Uuid) - 1 - Index] = (UINT8)HexTextToUintnValue(Piece);
  }
  CopyBuffer(&Node->NamespaceUuid, Uuid, sizeof(Uuid));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUfs(CHAR16 *Params)
{
  UFS_DEVICE_PATH *Node = (UFS_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof(UFS_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->Pun = (UINT8)ParamToUintn(NextParam(&Params));
  Node->Lun = (UINT8)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextSd(CHAR16 *Params)
{
  SD_DEVICE_PATH *Node = (SD_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_SD_DP, sizeof(SD_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->SlotNumber = (UINT8)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextEmmc(CHAR16 *Params)
{
  EMMC_DEVICE_PATH *Node = (EMMC_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_EMMC_DP, sizeof(EMMC_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->SlotNumber = (UINT8)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextMac(CHAR16 *Params)
{
  MAC_ADDR_DEVICE_PATH *Node =
      (MAC_ADDR_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  // The address comes before the interface type in the text, but its length depends on that type.
  // It is therefore only remembered here and converted after the type is known.
  const CHAR16 *Address = NextParam(&Params);
  Node->IfType = (UINT8)ParamToUintn(NextParam(&Params));
  // Types 0 and 1 use a 6-byte address, which is 12 digits. Any other type must supply digits for
  // the whole field, or the address stays zero.
  UINTN ByteCount = (Node->IfType == 0 || Node->IfType == 1) ? 6 : sizeof(Node->MacAddress);
  HexBytesFromText(Address, ByteCount * 2, (UINT8 *)&Node->MacAddress, ByteCount);
  return &Node->Header;
}

// 17 and 6 are the IP protocol numbers of UDP and TCP. Any other text is taken as the number
// itself.
UINT16 NetworkProtocolFromText(const CHAR16 *Text)
{
  if (TextEqual(Text, u"UDP")) {
    return 17;
  }
  if (TextEqual(Text, u"TCP")) {
    return 6;
  }
  return (UINT16)ParamToUintn(Text);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextIPv4(CHAR16 *Params)
{
  IPv4_DEVICE_PATH *Node = (IPv4_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, sizeof(IPv4_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Ipv4FromText(NextParam(&Params), &Node->RemoteIpAddress);
  Node->Protocol = NetworkProtocolFromText(NextParam(&Params));
  // Every text other than "Static" gives FALSE, an omitted parameter included.
  Node->StaticIpAddress = TextEqual(NextParam(&Params), u"Static") ? TRUE : FALSE;
  Ipv4FromText(NextParam(&Params), &Node->LocalIpAddress);
  const CHAR16 *Gateway = NextParam(&Params);
  const CHAR16 *Mask = NextParam(&Params);
  // Gateway and mask count only as a pair. If either is missing, both fields stay zero.
  if (*Gateway != 0 && *Mask != 0) {
    Ipv4FromText(Gateway, &Node->GatewayIpAddress);
    Ipv4FromText(Mask, &Node->SubnetMask);
  }
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextIPv6(CHAR16 *Params)
{
  IPv6_DEVICE_PATH *Node = (IPv6_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, sizeof(IPv6_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Ipv6FromText(NextParam(&Params), &Node->RemoteIpAddress);
  Node->Protocol = NetworkProtocolFromText(NextParam(&Params));
  const CHAR16 *Origin = NextParam(&Params);
  if (TextEqual(Origin, u"Static")) {
    Node->IpAddressOrigin = 0;
  } else if (TextEqual(Origin, u"StatelessAutoConfigure")) {
    Node->IpAddressOrigin = 1;
  } else {
    // Whatever is neither of the two words is stored as 2, including an empty or omitted
    // parameter.
    Node->IpAddressOrigin = 2;
  }
  Ipv6FromText(NextParam(&Params), &Node->LocalIpAddress);
  const CHAR16 *Prefix = NextParam(&Params);
  const CHAR16 *Gateway = NextParam(&Params);
  // Prefix length and gateway are also taken only together, as in the IPv4 node.
  if (*Prefix != 0 && *Gateway != 0) {
    Node->PrefixLength = (UINT8)ParamToUintn(Prefix);
    Ipv6FromText(Gateway, &Node->GatewayIpAddress);
  }
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUart(CHAR16 *Params)
{
  // The index of a letter is the stored parity: D is 0, N is 1, E is 2, and so on. Reordering the
  // letters would change the nodes.
  static constexpr CHAR16 ParityLetters[] = {u'D', u'N', u'E', u'O', u'M', u'S'};
  // Indexes are the stored values here too, so "1.5" gives 2 and "2" gives 3. WordOrNumber looks
  // here first, and therefore "2" is never taken as the number 2.
  static constexpr const CHAR16 *StopBitTexts[] = {u"D", u"1", u"1.5", u"2"};
  UART_DEVICE_PATH *Node = (UART_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  const CHAR16 *Baud = NextParam(&Params);
  // The word DEFAULT is replaced by a real rate, 115200, and by 8 data bits further down. The node
  // keeps no mark that a default was asked for.
  Node->BaudRate = TextEqual(Baud, u"DEFAULT") ? 115200 : ParamToUint64(Baud);
  const CHAR16 *DataBits = NextParam(&Params);
  Node->DataBits = TextEqual(DataBits, u"DEFAULT") ? 8 : (UINT8)ParamToUintn(DataBits);

  const CHAR16 *Parity = NextParam(&Params);
  // Set as a number first; the loop overwrites it when the text begins with one of the letters.
  // Only the first character is compared.
  Node->Parity = (UINT8)ParamToUintn(Parity);
  for (UINTN Index = 0; Index < ARRAY_SIZE(ParityLetters); Index++) {
    if (*Parity == ParityLetters[Index]) {
      Node->Parity = (UINT8)Index;
      break;
    }
  }
  Node->StopBits = (UINT8)WordOrNumber(NextParam(&Params), StopBitTexts, ARRAY_SIZE(StopBitTexts));
  return &Node->Header;
}

// Empty identifiers stand for any vendor or product (0xFFFF), empty class fields for
// any class (0xFF).
UINT16 AnyIfEmpty16(const CHAR16 *Text)
{
  // An empty text must be told apart from "0", which stays 0.
  return *Text == 0 ? 0xFFFF : (UINT16)ParamToUintn(Text);
}

UINT8 AnyIfEmpty8(const CHAR16 *Text)
{
  return *Text == 0 ? 0xFF : (UINT8)ParamToUintn(Text);
}

// Fields of the USB class node a keyword fixes rather than reads.
enum class UsbClassFixed { None, Class, ClassAndSubClass };

// Reads the parameters for all the USB class keywords. A field fixed by the keyword has no place
// in the text, so the parameters behind it move up: UsbClass takes vendor, product, class,
// subclass, protocol; UsbHID leaves out the class; UsbIrdaBridge leaves out class and subclass.
EFI_DEVICE_PATH_PROTOCOL *ParseUsbClassNode(CHAR16 *Params, UsbClassFixed Fixed, UINT8 DeviceClass,
                                            UINT8 DeviceSubClass)
{
  USB_CLASS_DEVICE_PATH *Node =
      (USB_CLASS_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->VendorId = AnyIfEmpty16(NextParam(&Params));
  Node->ProductId = AnyIfEmpty16(NextParam(&Params));
  // Only the chosen branch of the conditional runs, so NextParam is not called for a fixed field.
  // Calling it anyway would use up the parameter of the next field.
  Node->DeviceClass = Fixed == UsbClassFixed::None ? AnyIfEmpty8(NextParam(&Params)) : DeviceClass;
  Node->DeviceSubClass = Fixed == UsbClassFixed::ClassAndSubClass ? DeviceSubClass : AnyIfEmpty8(NextParam(&Params));
  Node->DeviceProtocol = AnyIfEmpty8(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUsbClass(CHAR16 *Params)
{
  return ParseUsbClassNode(Params, UsbClassFixed::None, 0, 0);
}

// A template turns each class code into a function of its own with the table's signature, so the
// table needs no extra column for the code.
template <UINT8 DeviceClass> EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUsbClassOf(CHAR16 *Params)
{
  return ParseUsbClassNode(Params, UsbClassFixed::Class, DeviceClass, 0);
}

// Covers the keywords of USB class 0xFE, the application-specific class, where the subclass tells
// the devices apart.
template <UINT8 DeviceSubClass> EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUsbApplication(CHAR16 *Params)
{
  return ParseUsbClassNode(Params, UsbClassFixed::ClassAndSubClass, 0xFE, DeviceSubClass);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUsbWwid(CHAR16 *Params)
{
  const CHAR16 *VendorId = NextParam(&Params);
  const CHAR16 *ProductId = NextParam(&Params);
  const CHAR16 *InterfaceNumber = NextParam(&Params);
  const CHAR16 *Serial = NextParam(&Params);
  UINTN SerialLength = TextLength(Serial);
  // Surrounding quotes are not part of the serial number: "AB" with its quotes is four characters
  // and two are stored. The length test keeps a lone quote from counting as both the opening and
  // the closing one.
  if (SerialLength >= 2 && Serial[0] == u'"' && Serial[SerialLength - 1] == u'"') {
    Serial++;
    SerialLength -= 2;
  }
  USB_WWID_DEVICE_PATH *Node = (USB_WWID_DEVICE_PATH *)CreateNode(
      MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH) + SerialLength * sizeof(CHAR16));
  if (Node == NULL) {
    return nullptr;
  }
  // Here an empty identifier is not turned into 0xFFFF as it is in the USB class node.
  Node->VendorId = (UINT16)ParamToUintn(VendorId);
  Node->ProductId = (UINT16)ParamToUintn(ProductId);
  Node->InterfaceNumber = (UINT16)ParamToUintn(InterfaceNumber);
  // No terminator is stored; the length of the serial number follows from the length of the node.
  CopyBuffer(Node + 1, Serial, SerialLength * sizeof(CHAR16));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUnit(CHAR16 *Params)
{
  DEVICE_LOGICAL_UNIT_DEVICE_PATH *Node = (DEVICE_LOGICAL_UNIT_DEVICE_PATH *)CreateNode(
      MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->Lun = (UINT8)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextiSCSI(CHAR16 *Params)
{
  // The name is read before the node exists, because it decides how large the node must be.
  const CHAR16 *Name = NextParam(&Params);
  UINTN NameLength = TextLength(Name);
  ISCSI_DEVICE_PATH *Node =
      (ISCSI_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH) + NameLength + 1);
  if (Node == NULL) {
    return nullptr;
  }
  // The name sits behind the fixed part as single bytes with a terminator, which is the + 1 in the
  // length above.
  TextToAscii(Name, NameLength, (CHAR8 *)(Node + 1));
  Node->TargetPortalGroupTag = (UINT16)ParamToUintn(NextParam(&Params));
  UINT8 Lun[8];
  // The LUN is stored most significant byte first, then copied as bytes because the field need not
  // be aligned.
  StoreByteReversed64(Lun, ParamToUint64(NextParam(&Params)));
  CopyBuffer(&Node->Lun, Lun, sizeof(Lun));

  // The parameters are header digest, data digest and authentication, in that order. CRC32C,
  // CRC32C, None gives 0x0002 | 0x0008 | 0x0800 = 0x080A. Texts not recognised leave their bits
  // clear.
  UINT16 Options = 0;
  if (TextEqual(NextParam(&Params), u"CRC32C")) {
    Options |= kIscsiHeaderDigestCrc32c;
  }
  if (TextEqual(NextParam(&Params), u"CRC32C")) {
    Options |= kIscsiDataDigestCrc32c;
  }
  const CHAR16 *Authentication = NextParam(&Params);
  if (TextEqual(Authentication, u"None")) {
    Options |= kIscsiAuthenticationNone;
  } else if (TextEqual(Authentication, u"CHAP_UNI")) {
    Options |= kIscsiAuthenticationChapUni;
  }
  Node->LoginOption = Options;
  const CHAR16 *Protocol = NextParam(&Params);
  // An omitted protocol counts as TCP and is stored as 0. Any other text is stored as 1.
  Node->NetworkProtocol = (*Protocol == 0 || TextEqual(Protocol, u"TCP")) ? 0 : 1;
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVlan(CHAR16 *Params)
{
  VLAN_DEVICE_PATH *Node = (VLAN_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->VlanId = (UINT16)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

// One 16-byte slot per server; the kind of address is decided once for all of them.
EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextDns(CHAR16 *Params)
{
  // Without this, an empty list would count as one server, since Count is the number of commas
  // plus one.
  if (*Params == 0) {
    return nullptr;
  }
  UINTN Count = 1;
  BOOLEAN IsIpv6 = FALSE;
  BOOLEAN KindKnown = FALSE;
  for (const CHAR16 *Scan = Params; *Scan != 0; Scan++) {
    if (*Scan == u',') {
      Count++;
    }
    // The first ':' or '.' in the whole list decides. An address of the other kind later in the
    // list fails to convert and leaves its slot zero. With neither character present the list is
    // taken as IPv4.
    if (!KindKnown && (*Scan == u':' || *Scan == u'.')) {
      IsIpv6 = (*Scan == u':');
      KindKnown = TRUE;
    }
  }
  // IPv4 servers get the full 16 bytes as well. The address fills the first four and the other
  // twelve stay zero.
  constexpr UINTN kSlotSize = sizeof(EFI_IPv6_ADDRESS);
  // Dividing the room that is left, and not multiplying Count, keeps the test itself from
  // overflowing.
  if (Count > (kMaxNodeLength - sizeof(DNS_DEVICE_PATH)) / kSlotSize) {
    return nullptr;
  }
  DNS_DEVICE_PATH *Node =
      (DNS_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_DNS_DP, sizeof(DNS_DEVICE_PATH) + Count * kSlotSize);
  if (Node == NULL) {
    return nullptr;
  }
  Node->IsIPv6 = IsIpv6 ? 1 : 0;
  UINT8 *Slot = (UINT8 *)(Node + 1);
  for (UINTN Index = 0; Index < Count; Index++, Slot += kSlotSize) {
    const CHAR16 *Address = NextParam(&Params);
    if (IsIpv6) {
      // Converting into a cleared local keeps the slot all zero when the text is bad, and spares
      // the slot any alignment demands.
      EFI_IPv6_ADDRESS V6 = {};
      Ipv6FromText(Address, &V6);
      CopyBuffer(Slot, &V6, sizeof(V6));
    } else {
      EFI_IPv4_ADDRESS V4 = {};
      Ipv4FromText(Address, &V4);
      CopyBuffer(Slot, &V4, sizeof(V4));
    }
  }
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextUri(CHAR16 *Params)
{
  const CHAR16 *Uri = NextParam(&Params);
  // Longer text is shortened, not refused: 65531 is 65535 less the 4 header bytes. No terminator
  // is stored, so readers must take the length from the node.
  UINTN Length = MIN(TextLength(Uri), kMaxUriLength);
  URI_DEVICE_PATH *Node =
      (URI_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH) + Length);
  if (Node == NULL) {
    return nullptr;
  }
  CHAR8 *Ascii = (CHAR8 *)(Node + 1);
  for (UINTN Index = 0; Index < Length; Index++) {
    Ascii[Index] = (CHAR8)(UINT8)Uri[Index];
  }
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextBluetooth(CHAR16 *Params)
{
  BLUETOOTH_DEVICE_PATH *Node =
      (BLUETOOTH_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, sizeof(BLUETOOTH_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  // Expects two digits for each byte of the address without separators between them. Shorter text
  // leaves the address zero.
  HexBytesFromText(NextParam(&Params), sizeof(Node->BDAddr) * 2, Node->BDAddr, sizeof(Node->BDAddr));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextWiFi(CHAR16 *Params)
{
  WIFI_DEVICE_PATH *Node = (WIFI_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  const CHAR16 *SsId = NextParam(&Params);
  // A longer name is clipped to the field and a shorter one is followed by zeros. A name that
  // fills the field has no terminator.
  UINTN Length = MIN(TextLength(SsId), sizeof(Node->SSId));
  for (UINTN Index = 0; Index < Length; Index++) {
    Node->SSId[Index] = (UINT8)SsId[Index];
  }
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextBluetoothLE(CHAR16 *Params)
{
  BLUETOOTH_LE_DEVICE_PATH *Node = (BLUETOOTH_LE_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP,
                                                                          sizeof(BLUETOOTH_LE_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  HexBytesFromText(NextParam(&Params), sizeof(Node->Address) * 2, Node->Address, sizeof(Node->Address));
  Node->AddressType = (UINT8)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextSata(CHAR16 *Params)
{
  SATA_DEVICE_PATH *Node = (SATA_DEVICE_PATH *)CreateNode(MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->HBAPortNumber = (UINT16)ParamToUintn(NextParam(&Params));
  // An omitted port multiplier is stored as 0xFFFF, the value that marks a device connected
  // directly to the port.
  Node->PortMultiplierPortNumber = AnyIfEmpty16(NextParam(&Params));
  Node->Lun = (UINT16)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

// ---------------------------------------------------------------------------------------
// Media nodes.

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextHD(CHAR16 *Params)
{
  HARDDRIVE_DEVICE_PATH *Node =
      (HARDDRIVE_DEVICE_PATH *)CreateNode(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->PartitionNumber = (UINT32)ParamToUintn(NextParam(&Params));
  // Kind and signature are both taken off the list before the branches, so start and size are
  // found in the same places whichever branch runs.
  const CHAR16 *Kind = NextParam(&Params);
  const CHAR16 *Signature = NextParam(&Params);
  if (TextEqual(Kind, u"MBR")) {
    Node->MBRType = MBR_TYPE_PCAT;
    Node->SignatureType = SIGNATURE_TYPE_MBR;
    // An MBR signature fills only the first four bytes of the field; the others stay zero.
    StoreLittleEndian(Node->Signature, (UINT32)ParamToUintn(Signature), sizeof(UINT32));
  } else if (TextEqual(Kind, u"GPT")) {
    Node->MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Node->SignatureType = SIGNATURE_TYPE_GUID;
    GuidFromText(Signature, Node->Signature);
  } else {
    // Any other kind is stored as a signature type number. The signature text is then not used,
    // and Signature and MBRType stay zero.
    Node->SignatureType = (UINT8)ParamToUintn(Kind);
  }
  Node->PartitionStart = ParamToUint64(NextParam(&Params));
  Node->PartitionSize = ParamToUint64(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextCDROM(CHAR16 *Params)
{
  CDROM_DEVICE_PATH *Node =
      (CDROM_DEVICE_PATH *)CreateNode(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->BootEntry = (UINT32)ParamToUintn(NextParam(&Params));
  Node->PartitionStart = ParamToUint64(NextParam(&Params));
  Node->PartitionSize = ParamToUint64(NextParam(&Params));
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVenMedia(CHAR16 *Params)
{
  return ParseVendorNode(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, Params);
}

// The media protocol, firmware volume and firmware file nodes: a GUID only.
EFI_DEVICE_PATH_PROTOCOL *MakeMediaGuidNode(UINT8 SubType, CHAR16 *Params)
{
  // These nodes share the layout of a vendor node without data, a header and a GUID, so that
  // structure serves for all three and only the subtype differs.
  VENDOR_DEVICE_PATH *Node = (VENDOR_DEVICE_PATH *)CreateNode(MEDIA_DEVICE_PATH, SubType, sizeof(VENDOR_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  GuidFromText(NextParam(&Params), &Node->Guid);
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextMedia(CHAR16 *Params)
{
  return MakeMediaGuidNode(MEDIA_PROTOCOL_DP, Params);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextFv(CHAR16 *Params)
{
  return MakeMediaGuidNode(MEDIA_PIWG_FW_VOL_DP, Params);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextFvFile(CHAR16 *Params)
{
  return MakeMediaGuidNode(MEDIA_PIWG_FW_FILE_DP, Params);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextRelativeOffsetRange(CHAR16 *Params)
{
  MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *Node = (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *)CreateNode(
      MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  Node->StartingOffset = ParamToUint64(NextParam(&Params));
  Node->EndingOffset = ParamToUint64(NextParam(&Params));
  return &Node->Header;
}

// A RAM disk of the given type, or of the type its fourth parameter names.
EFI_DEVICE_PATH_PROTOCOL *ParseRamDiskNode(CHAR16 *Params, const EFI_GUID *TypeGuid)
{
  MEDIA_RAM_DISK_DEVICE_PATH *Node = (MEDIA_RAM_DISK_DEVICE_PATH *)CreateNode(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP,
                                                                              sizeof(MEDIA_RAM_DISK_DEVICE_PATH));
  if (Node == NULL) {
    return nullptr;
  }
  UINT64 Start = ParamToUint64(NextParam(&Params));
  UINT64 End = ParamToUint64(NextParam(&Params));
  // Each address is kept as two 32-bit halves, low half first: 0x123456789 becomes 0x23456789 and
  // 1.
  Node->StartingAddr[0] = (UINT32)Start;
  Node->StartingAddr[1] = (UINT32)(Start >> 32);
  Node->EndingAddr[0] = (UINT32)End;
  Node->EndingAddr[1] = (UINT32)(End >> 32);
  Node->Instance = (UINT16)ParamToUintn(NextParam(&Params));
  // With a type fixed by the keyword, the fourth parameter is never read.
  if (TypeGuid != NULL) {
    CopyBuffer(&Node->TypeGuid, TypeGuid, sizeof(EFI_GUID));
  } else {
    GuidFromText(NextParam(&Params), &Node->TypeGuid);
  }
  return &Node->Header;
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextRamDisk(CHAR16 *Params)
{
  // Passing no GUID makes the type come from the text.
  return ParseRamDiskNode(Params, nullptr);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVirtualDisk(CHAR16 *Params)
{
  return ParseRamDiskNode(Params, &gEfiVirtualDiskGuid);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextVirtualCd(CHAR16 *Params)
{
  return ParseRamDiskNode(Params, &gEfiVirtualCdGuid);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextPersistentVirtualDisk(CHAR16 *Params)
{
  return ParseRamDiskNode(Params, &gEfiPersistentVirtualDiskGuid);
}

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextPersistentVirtualCd(CHAR16 *Params)
{
  return ParseRamDiskNode(Params, &gEfiPersistentVirtualCdGuid);
}

// ---------------------------------------------------------------------------------------
// BBS nodes.

EFI_DEVICE_PATH_PROTOCOL *DevPathFromTextBBS(CHAR16 *Params)
{
  // Device types 1 to 6 by name.
  static constexpr const CHAR16 *DeviceTypes[] = {u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};
  const CHAR16 *TypeText = NextParam(&Params);
  const CHAR16 *Description = NextParam(&Params);
  UINTN DescriptionLength = TextLength(Description);
  // The length starts from the offset of String and not from the structure's size, because String
  // is itself a member and would otherwise be counted twice. The + 1 is for its terminator.
  BBS_BBS_DEVICE_PATH *Node = (BBS_BBS_DEVICE_PATH *)CreateNode(
      BBS_DEVICE_PATH, BBS_BBS_DP, OFFSET_OF(BBS_BBS_DEVICE_PATH, String) + DescriptionLength + 1);
  if (Node == NULL) {
    return nullptr;
  }
  // The number is a first guess that a matching name replaces. HD is the second name, so it gives
  // 2; the index is one less than the type.
  Node->DeviceType = (UINT16)ParamToUintn(TypeText);
  for (UINTN Index = 0; Index < ARRAY_SIZE(DeviceTypes); Index++) {
    if (TextEqual(TypeText, DeviceTypes[Index])) {
      Node->DeviceType = (UINT16)(Index + 1);
      break;
    }
  }
  TextToAscii(Description, DescriptionLength, Node->String);
  // The flag comes after the description in the text, and can be read only now that the node
  // exists.
  Node->StatusFlag = (UINT16)ParamToUintn(NextParam(&Params));
  return &Node->Header;
}

// ---------------------------------------------------------------------------------------

constexpr NODE_PARSER_ENTRY NodeParserTable[] = {
    {u"Path", DevPathFromTextPath},
    {u"HardwarePath", DevPathFromTextHardwarePath},
    {u"Pci", DevPathFromTextPci},
    {u"PcCard", DevPathFromTextPcCard},
    {u"MemoryMapped", DevPathFromTextMemoryMapped},
    {u"VenHw", DevPathFromTextVenHw},
    {u"Ctrl", DevPathFromTextCtrl},
    {u"BMC", DevPathFromTextBmc},
    {u"AcpiPath", DevPathFromTextAcpiPath},
    {u"Acpi", DevPathFromTextAcpi},
    {u"PciRoot", DevPathFromTextPciRoot},
    {u"PcieRoot", DevPathFromTextPcieRoot},
    {u"Floppy", DevPathFromTextFloppy},
    {u"Keyboard", DevPathFromTextKeyboard},
    {u"Serial", DevPathFromTextSerial},
    {u"ParallelPort", DevPathFromTextParallelPort},
    {u"AcpiEx", DevPathFromTextAcpiEx},
    {u"AcpiExp", DevPathFromTextAcpiExp},
    {u"AcpiAdr", DevPathFromTextAcpiAdr},
    {u"Msg", DevPathFromTextMsg},
    {u"Ata", DevPathFromTextAta},
    {u"Scsi", DevPathFromTextScsi},
    {u"Fibre", DevPathFromTextFibre},
    {u"FibreEx", DevPathFromTextFibreEx},
    {u"I1394", DevPathFromText1394},
    {u"USB", DevPathFromTextUsb},
    {u"I2O", DevPathFromTextI2O},
    {u"Infiniband", DevPathFromTextInfiniband},
    {u"VenMsg", DevPathFromTextVenMsg},
    {u"VenPcAnsi", DevPathFromTextVenPcAnsi},
    {u"VenVt100", DevPathFromTextVenVt100},
    {u"VenVt100Plus", DevPathFromTextVenVt100Plus},
    {u"VenUtf8", DevPathFromTextVenUtf8},
    {u"UartFlowCtrl", DevPathFromTextUartFlowCtrl},
    {u"SAS", DevPathFromTextSas},
    {u"SasEx", DevPathFromTextSasEx},
    {u"NVMe", DevPathFromTextNVMe},
    {u"UFS", DevPathFromTextUfs},
    {u"SD", DevPathFromTextSd},
    {u"eMMC", DevPathFromTextEmmc},
    {u"DebugPort", DevPathFromTextDebugPort},
    {u"MAC", DevPathFromTextMac},
    {u"IPv4", DevPathFromTextIPv4},
    {u"IPv6", DevPathFromTextIPv6},
    {u"Uart", DevPathFromTextUart},
    {u"UsbClass", DevPathFromTextUsbClass},
    {u"UsbAudio", DevPathFromTextUsbClassOf<1>},
    {u"UsbCDCControl", DevPathFromTextUsbClassOf<2>},
    {u"UsbHID", DevPathFromTextUsbClassOf<3>},
    {u"UsbImage", DevPathFromTextUsbClassOf<6>},
    {u"UsbPrinter", DevPathFromTextUsbClassOf<7>},
    {u"UsbMassStorage", DevPathFromTextUsbClassOf<8>},
    {u"UsbHub", DevPathFromTextUsbClassOf<9>},
    {u"UsbCDCData", DevPathFromTextUsbClassOf<10>},
    {u"UsbSmartCard", DevPathFromTextUsbClassOf<11>},
    {u"UsbVideo", DevPathFromTextUsbClassOf<14>},
    {u"UsbDiagnostic", DevPathFromTextUsbClassOf<0xDC>},
    {u"UsbWireless", DevPathFromTextUsbClassOf<0xE0>},
    {u"UsbDeviceFirmwareUpdate", DevPathFromTextUsbApplication<1>},
    {u"UsbIrdaBridge", DevPathFromTextUsbApplication<2>},
    {u"UsbTestAndMeasurement", DevPathFromTextUsbApplication<3>},
    {u"UsbWwid", DevPathFromTextUsbWwid},
    {u"Unit", DevPathFromTextUnit},
    {u"iSCSI", DevPathFromTextiSCSI},
    {u"Vlan", DevPathFromTextVlan},
    {u"Dns", DevPathFromTextDns},
    {u"Uri", DevPathFromTextUri},
    {u"Bluetooth", DevPathFromTextBluetooth},
    {u"Wi-Fi", DevPathFromTextWiFi},
    {u"BluetoothLE", DevPathFromTextBluetoothLE},
    {u"MediaPath", DevPathFromTextMediaPath},
    {u"HD", DevPathFromTextHD},
    {u"CDROM", DevPathFromTextCDROM},
    {u"VenMedia", DevPathFromTextVenMedia},
    {u"Media", DevPathFromTextMedia},
    {u"Fv", DevPathFromTextFv},
    {u"FvFile", DevPathFromTextFvFile},
    {u"Offset", DevPathFromTextRelativeOffsetRange},
    {u"RamDisk", DevPathFromTextRamDisk},
    {u"VirtualDisk", DevPathFromTextVirtualDisk},
    {u"VirtualCD", DevPathFromTextVirtualCd},
    {u"PersistentVirtualDisk", DevPathFromTextPersistentVirtualDisk},
    {u"PersistentVirtualCD", DevPathFromTextPersistentVirtualCd},
    {u"BbsPath", DevPathFromTextBbsPath},
    {u"BBS", DevPathFromTextBBS},
    {u"Sata", DevPathFromTextSata},
    {nullptr, nullptr},
};
// Whoever adds or removes a keyword must change this number too. The last row is the one that
// stops the search.
static_assert(ARRAY_SIZE(NodeParserTable) == 87, "86 keywords and the closing entry");

// The length of the keyword when Text starts with it and "(", else 0.
UINTN KeywordMatch(const CHAR16 *Text, const CHAR16 *Keyword)
{
  // The "(" must follow directly, so "AcpiEx(" does not match "Acpi" and the order of the table
  // rows does not matter. A text shorter than the keyword differs at its terminator, and the loop
  // ends there.
  UINTN Length = 0;
  for (; Keyword[Length] != 0; Length++) {
    if (Text[Length] != Keyword[Length]) {
      return 0;
    }
  }
  return Text[Length] == u'(' ? Length : 0;
}

// The path being read. Nodes go into a block that grows by doubling, so that a text of
// many nodes is read in linear time rather than copied once per node.
typedef struct {
  // Owned by the builder, and between calls always a complete path: its last bytes, up to Size,
  // are an end node.
  EFI_DEVICE_PATH_PROTOCOL *Path;
  UINTN Size;     // bytes of the path, end node included
  UINTN Capacity; // bytes of the block
} PATH_BUILDER;

// Appends Node (when there is one) and frees it. A node the join would refuse is left
// out and the path so far is kept.
VOID AppendAndFree(PATH_BUILDER *Builder, EFI_DEVICE_PATH_PROTOCOL *Node)
{
  // Lets callers pass on the result of a failed parse or allocation directly; the path is then
  // unchanged.
  if (Node == NULL) {
    return;
  }
  if (DevicePathNodeCountLimit != 0) {
    // The node count is checked by the join; let it decide.
    EFI_DEVICE_PATH_PROTOCOL *Joined = AppendNodeToDevicePath(Builder->Path, Node);
    // The join has made its own copy, so the node goes whether or not the join succeeded.
    PoolFree(Node);
    if (Joined == NULL) {
      return;
    }
    PoolFree(Builder->Path);
    Builder->Path = Joined;
    Builder->Size = DevicePathByteSize(Joined);
    // The joined path comes back in a new block, counted as having no room to spare. Setting
    // Capacity also keeps FinishPath from copying it again.
    Builder->Capacity = Builder->Size;
    return;
  }

  // The node and an end node, checked as the join checks its second path. Joined to a
  // well-formed path it gives a well-formed path, so the path needs no check again.
  EFI_DEVICE_PATH_PROTOCOL *Single = AppendNodeToDevicePath(nullptr, Node);
  PoolFree(Node);
  if (Single == NULL) {
    return;
  }
  UINTN SingleSize = DevicePathByteSize(Single);
  // The path's old end node is overwritten, so its bytes are not counted twice. Starting from a
  // bare 4-byte end node, a 6-byte node gives a Single of 10 bytes and a new size of 4 - 4 + 10 =
  // 10.
  UINTN NewSize = Builder->Size - END_DEVICE_PATH_LENGTH + SingleSize;
  if (NewSize > Builder->Capacity) {
    // Doubling alone may be too little for one long node, hence the MAX. In the same example the
    // block goes from 4 to 10 bytes, and a second 6-byte node needs 16 and gets 20.
    UINTN NewCapacity = MAX(Builder->Capacity * 2, NewSize);
    VOID *Grown = PoolRealloc(Builder->Capacity, NewCapacity, Builder->Path);
    // The node is given up but the path built so far is still intact, because Builder is updated
    // only after the growth has succeeded.
    if (Grown == NULL) {
      PoolFree(Single);
      return;
    }
    Builder->Path = (EFI_DEVICE_PATH_PROTOCOL *)Grown;
    Builder->Capacity = NewCapacity;
  }
  // The node's own end node takes the place of the path's.
  CopyBuffer((UINT8 *)Builder->Path + Builder->Size - END_DEVICE_PATH_LENGTH, Single, SingleSize);
  Builder->Size = NewSize;
  PoolFree(Single);
}

// The finished path in a block of its own size.
EFI_DEVICE_PATH_PROTOCOL *FinishPath(PATH_BUILDER *Builder)
{
  // No spare room means the block can be handed over as it is.
  if (Builder->Capacity == Builder->Size) {
    return Builder->Path;
  }
  EFI_DEVICE_PATH_PROTOCOL *Exact = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Builder->Size, Builder->Path);
  if (Exact == NULL) {
    // If the smaller copy cannot be made, the larger block is returned. It holds the same path
    // with unused bytes behind it.
    return Builder->Path;
  }
  PoolFree(Builder->Path);
  return Exact;
}

} // namespace

// Turns the text of one node into a node the caller must free. The first keyword that matches and
// has a closing parenthesis decides; its parser gets the text in between. Text without such a
// keyword becomes a file-path node. Empty or NULL text gives NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToNodeWorker(const CHAR16 *TextDeviceNode)
{
  if (TextDeviceNode == NULL || *TextDeviceNode == 0) {
    return nullptr;
  }
  CHAR16 *DeviceNodeStr = DuplicateText(TextDeviceNode, TextLength(TextDeviceNode));
  // clang-format off
  ASSERT (DeviceNodeStr != NULL);
  // clang-format on
  if (DeviceNodeStr == NULL) {
    return nullptr;
  }

  for (const NODE_PARSER_ENTRY *Entry = NodeParserTable; Entry->Parser != NULL; Entry++) {
    UINTN KeywordLength = KeywordMatch(DeviceNodeStr, Entry->Keyword);
    if (KeywordLength == 0) {
      continue;
    }
    const CHAR16 *ParamStart = DeviceNodeStr + KeywordLength + 1;
    const CHAR16 *ParamEnd = ParamStart;
    // The first ')' ends the parameters, and nothing after it is passed to the parser.
    while (*ParamEnd != 0 && *ParamEnd != u')') {
      ParamEnd++;
    }
    if (*ParamEnd == 0) {
      // Without a ')' the keyword does not count. The search goes on, and the text normally ends
      // up as a file path.
      continue;
    }
    // Parsers move their own copy of this pointer while they cut the text, so the start is still
    // known here for freeing.
    CHAR16 *Params = DuplicateText(ParamStart, (UINTN)(ParamEnd - ParamStart));
    EFI_DEVICE_PATH_PROTOCOL *Node = Params == NULL ? nullptr : Entry->Parser(Params);
    if (Params != NULL) {
      PoolFree(Params);
    }
    PoolFree(DeviceNodeStr);
    // A recognised keyword settles the matter even when its parser returned NULL. The text is not
    // tried again as a file path.
    return Node;
  }

  EFI_DEVICE_PATH_PROTOCOL *Node = ParseFilePathNode(DeviceNodeStr);
  PoolFree(DeviceNodeStr);
  return Node;
}

// Builds a whole path by alternating NextNodeText, which cuts off the next node's text, with
// TextToNodeWorker, which converts it, and AppendAndFree, which joins it on. The caller owns the
// result. Nodes that cannot be made are skipped, so the path may hold fewer nodes than the text.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextAsDevicePath(const CHAR16 *TextDevicePath)
{
  if (TextDevicePath == NULL || *TextDevicePath == 0) {
    return nullptr;
  }
  // Text longer than the string routines accept is refused before it is copied.
  UINTN Length = RSIZE_MAX == 0 ? TextLength(TextDevicePath) : StrnLenS(TextDevicePath, RSIZE_MAX + 1);
  // An RSIZE_MAX of 0 means there is no limit. Otherwise the count was allowed to run to one
  // beyond the limit, which is enough to tell a text that just fits from one that is too long.
  if (RSIZE_MAX != 0 && Length > RSIZE_MAX) {
    return nullptr;
  }

  // Building starts from a path that is only an end node, so the builder holds a complete path
  // from the first step on.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath =
      MakeDevicePathNode(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH);
  // clang-format off
  ASSERT (DevicePath != NULL);
  // clang-format on
  if (DevicePath == NULL) {
    return nullptr;
  }
  // NextNodeText writes terminators into the text, so it must work on a copy of the caller's
  // string.
  CHAR16 *DevicePathStr = DuplicateText(TextDevicePath, Length);
  if (DevicePathStr == NULL) {
    PoolFree(DevicePath);
    return nullptr;
  }

  // Size and Capacity both start at the 4 bytes of the end node, so the first append always grows
  // the block.
  PATH_BUILDER Builder = {DevicePath, END_DEVICE_PATH_LENGTH, END_DEVICE_PATH_LENGTH};
  CHAR16 *Cursor = DevicePathStr;
  BOOLEAN IsInstanceEnd;
  while (TRUE) {
    // NULL also covers unbalanced parentheses, in which case the nodes read before that point are
    // still returned.
    CHAR16 *NodeText = NextNodeText(&Cursor, &IsInstanceEnd);
    if (NodeText == NULL) {
      break;
    }
    AppendAndFree(&Builder, TextToNodeWorker(NodeText));
    // The separator comes after the node it was found behind, so the instance end must be appended
    // after that node. It is added even when the node itself could not be made.
    if (IsInstanceEnd) {
      EFI_DEVICE_PATH_PROTOCOL *DeviceNode =
          MakeDevicePathNode(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH);
      // clang-format off
      ASSERT (DeviceNode != NULL);
      // clang-format on
      AppendAndFree(&Builder, DeviceNode);
    }
  }

  // Every node has its own copy of its data by now, so nothing still points into this text.
  PoolFree(DevicePathStr);
  return FinishPath(&Builder);
}
