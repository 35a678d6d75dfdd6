// Device path to text: one printer per node kind, a generic form for every other node.
//
// Device-path text writes hexadecimal numbers and GUIDs in lower case, so the printers
// format through the small formatter below rather than the print engine, whose
// hexadecimal is upper case. It knows the conversions the printers use: %d, %x, %X, %c,
// %s, %a, %g, with a '0' flag, a width and an 'l' size.
#include <Library/DevicePathLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseLibStrings.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Growing text that every printer appends to. Str stays NULL until the first print allocates it.
// Count is in characters and leaves out the terminator, while Capacity is in bytes, so the two
// must not be compared without a sizeof(CHAR16) factor.
struct TEXT_BUFFER {
  CHAR16 *Str;
  UINTN Count;
  UINTN Capacity;
  // Set when the buffer could not grow; nothing more is written and there is no result.
  BOOLEAN Failed;
};

// A printer gets the zero-tailed copy made by DevicePathAsText, not the caller's node.
// FindNodePrinter has already checked it against the table's MinLength, so the fixed fields can be
// read at once. DisplayOnly asks for a shorter form where a printer has one; AllowShortcuts
// matters only to PrintMsgVendor.
typedef VOID (*NODE_PRINTER_FN)(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// One row of NodePrinterTable: the type and subtype select the row, and MinLength decides whether
// its Printer may be used.
struct NODE_PRINTER_ENTRY {
  UINT8 Type;
  UINT8 SubType;
  // A shorter node lacks fields of its kind and takes the generic form.
  UINT16 MinLength;
  // Runs only when the node is at least MinLength bytes long, which is what lets printers subtract
  // their structure size from the node length without wrapping below zero.
  NODE_PRINTER_FN Printer;
};

// Zero bytes after each node copy, so that a string the node fails to terminate ends at
// the node's end (ASCII or CHAR16, at any offset).
constexpr UINTN kNodeCopyTail = 4;

constexpr CHAR8 mLowerDigits[] = "0123456789abcdef";
constexpr CHAR8 mUpperDigits[] = "0123456789ABCDEF";

// Writes one character, or only counts it when Out is NULL.
struct TEXT_SINK {
  CHAR16 *Out;
  // Counts in both modes, so a counting pass yields the exact length that a writing pass over the
  // same arguments will produce.
  UINTN Count;
};

// Does no bounds check: when Out is set, the caller must already have made room for every
// character plus the terminator.
VOID SinkChar(TEXT_SINK *Sink, CHAR16 Char)
{
  if (Sink->Out != NULL) {
    Sink->Out[Sink->Count] = Char;
  }
  Sink->Count++;
}

// Builds the digits from the lowest up and then emits them in reverse. Value is the magnitude and
// the sign comes separately. Base may be at most 16, the size of the digit tables. Width is a
// minimum, so longer numbers are not cut.
VOID SinkNumber(TEXT_SINK *Sink, UINT64 Value, BOOLEAN Negative, UINTN Base, BOOLEAN Upper, UINTN Width,
                BOOLEAN ZeroPad)
{
  // A 64-bit value needs at most 20 decimal or 16 hexadecimal digits, so this array suffices for
  // the two bases in use.
  CHAR16 Digits[24];
  UINTN Length = 0;
  const CHAR8 *Table = Upper ? mUpperDigits : mLowerDigits;
  // The test sits at the end so that zero still gives one digit, "0".
  do {
    Digits[Length++] = (CHAR16)Table[Value % Base];
    Value /= Base;
  } while (Value != 0);
  // The sign counts towards the width. For 5 with Negative set and width 4, Total is 2 and two pad
  // characters follow: "-005" with ZeroPad, where the sign must precede the zeros, and "  -5"
  // without it, where the sign must follow the spaces.
  UINTN Total = Length + (Negative ? 1 : 0);
  if (Negative && ZeroPad) {
    SinkChar(Sink, u'-');
  }
  for (UINTN Pad = Total; Pad < Width; Pad++) {
    SinkChar(Sink, ZeroPad ? u'0' : u' ');
  }
  if (Negative && !ZeroPad) {
    SinkChar(Sink, u'-');
  }
  while (Length > 0) {
    SinkChar(Sink, Digits[--Length]);
  }
}

// Writes the 8-4-4-4-12 digit form in lower case. A NULL Guid adds nothing to the text. The first
// three fields print as numbers and Data4 prints byte by byte in stored order.
VOID SinkGuid(TEXT_SINK *Sink, const EFI_GUID *Guid)
{
  if (Guid == NULL) {
    return;
  }
  EFI_GUID Copy;
  // Callers pass pointers into nodes, where a GUID need not be aligned, so the fields are read
  // from a local copy.
  CopyBuffer(&Copy, Guid, sizeof(Copy));
  SinkNumber(Sink, Copy.Data1, FALSE, 16, FALSE, 8, TRUE);
  SinkChar(Sink, u'-');
  SinkNumber(Sink, Copy.Data2, FALSE, 16, FALSE, 4, TRUE);
  SinkChar(Sink, u'-');
  SinkNumber(Sink, Copy.Data3, FALSE, 16, FALSE, 4, TRUE);
  SinkChar(Sink, u'-');
  for (UINTN Index = 0; Index < 8; Index++) {
    // The first two bytes of Data4 form the fourth group, and the dash before the third byte
    // starts the twelve-digit last group.
    if (Index == 2) {
      SinkChar(Sink, u'-');
    }
    SinkNumber(Sink, Copy.Data4[Index], FALSE, 16, FALSE, 2, TRUE);
  }
}

// Formats into Out (room checked by the caller) or only counts; returns the characters.
UINTN FormatText(CHAR16 *Out, const CHAR16 *Format, VA_LIST Marker)
{
  TEXT_SINK Sink = {Out, 0};
  for (const CHAR16 *Cursor = Format; *Cursor != 0; Cursor++) {
    if (*Cursor != u'%') {
      SinkChar(&Sink, *Cursor);
      continue;
    }
    Cursor++;
    BOOLEAN ZeroPad = FALSE;
    // The flag must be taken before the width loop, or its zero would be read as part of the
    // width. For "%016lx" this gives ZeroPad, then Width 16, then Long.
    if (*Cursor == u'0') {
      ZeroPad = TRUE;
      Cursor++;
    }
    UINTN Width = 0;
    while (*Cursor >= u'0' && *Cursor <= u'9') {
      Width = Width * 10 + (UINTN)(*Cursor - u'0');
      Cursor++;
    }
    BOOLEAN Long = FALSE;
    // The 'l' size decides how wide an argument is fetched. A format that leaves it out for a
    // 64-bit field, or adds it for a smaller one, would misread that argument and possibly those
    // after it.
    if (*Cursor == u'l' || *Cursor == u'L') {
      Long = TRUE;
      Cursor++;
    }
    switch (*Cursor) {
    case u'd': {
      // UINT8 and UINT16 fields are promoted to int when passed through the variable arguments, so
      // the 32-bit fetch is right for them as well.
      INT64 Value = Long ? VA_ARG(Marker, INT64) : (INT64)VA_ARG(Marker, INT32);
      BOOLEAN Negative = Value < 0;
      // Subtracting in unsigned arithmetic gives the magnitude without signed overflow, even for
      // the lowest INT64, whose positive counterpart does not fit in INT64. For -5 the result is
      // 5.
      UINT64 Magnitude = Negative ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
      SinkNumber(&Sink, Magnitude, Negative, 10, FALSE, Width, ZeroPad);
      break;
    }
    case u'x':
    case u'X': {
      UINT64 Value = Long ? VA_ARG(Marker, UINT64) : (UINT64)VA_ARG(Marker, UINT32);
      SinkNumber(&Sink, Value, FALSE, 16, *Cursor == u'X', Width, ZeroPad);
      break;
    }
    case u'c':
      SinkChar(&Sink, (CHAR16)VA_ARG(Marker, UINTN));
      break;
    case u's': {
      const CHAR16 *String = VA_ARG(Marker, const CHAR16 *);
      // A NULL string prints as nothing, the same as an empty one.
      for (; String != NULL && *String != 0; String++) {
        SinkChar(&Sink, *String);
      }
      break;
    }
    case u'a': {
      const CHAR8 *String = VA_ARG(Marker, const CHAR8 *);
      for (; String != NULL && *String != 0; String++) {
        // Going through UINT8 keeps bytes from 0x80 up as 0x0080 to 0x00FF; a signed CHAR8 would
        // otherwise be extended to 0xFFxx.
        SinkChar(&Sink, (CHAR16)(UINT8)*String);
      }
      break;
    }
    case u'g':
      SinkGuid(&Sink, VA_ARG(Marker, const EFI_GUID *));
      break;
    case u'%':
      SinkChar(&Sink, u'%');
      break;
    default:
      // Only the printers' own formats come here; stop rather than misread arguments.
      if (Out != NULL) {
        Out[Sink.Count] = 0;
      }
      return Sink.Count;
    }
  }
  if (Out != NULL) {
    Out[Sink.Count] = 0;
  }
  return Sink.Count;
}

// Appends formatted text at Count and keeps the buffer terminated. It measures first, grows if
// needed and then writes, so FormatText always has room. After a failure every further call
// returns at once, which lets printers make a series of calls without checking each result.
CHAR16 *EFIAPI TextBufferPrint(TEXT_BUFFER *Str, const CHAR16 *Format, ...)
{
  if (Str->Failed) {
    return nullptr;
  }
  VA_LIST Marker;
  VA_LIST CountMarker;
  VA_START(Marker, Format);
  // The counting pass uses up its argument list, so the writing pass needs a list of its own that
  // still stands at the first argument.
  VA_COPY(CountMarker, Marker);
  UINTN Length = FormatText(nullptr, Format, CountMarker);
  VA_END(CountMarker);

  // The 1 is for the terminator, which Count does not include. In EisaIdText this test must come
  // out false, because the buffer there is a caller's array and not pool memory.
  if (Str->Capacity < (Str->Count + Length + 1) * sizeof(CHAR16)) {
    // Room for twice the new text avoids a reallocation on each small append. Starting empty, the
    // 13 characters of "Pci(0x1f,0x2)" need 28 bytes and get 56; a following "/" needs 30 bytes
    // and fits without growing.
    UINTN NewCapacity = (Str->Count + Length * 2 + 2) * sizeof(CHAR16);
    // Only the Count characters are handed over as old content, without their terminator; the
    // writing pass below puts a new one at the end.
    CHAR16 *NewStr = (CHAR16 *)PoolRealloc(Str->Count * sizeof(CHAR16), NewCapacity, Str->Str);
    if (NewStr == NULL && Str->Str != NULL) {
      // When growth fails the old text is released here and the pointer becomes NULL, so that
      // DevicePathAsText, which frees Str when it is set, does not free the same block again.
      PoolFree(Str->Str);
    }
    Str->Str = NewStr;
    // clang-format off
    ASSERT (Str->Str != NULL);
    // clang-format on
    if (Str->Str == NULL) {
      Str->Count = 0;
      Str->Capacity = 0;
      Str->Failed = TRUE;
      VA_END(Marker);
      return nullptr;
    }
    Str->Capacity = NewCapacity;
  }
  // Writing starts on the old terminator, which is how the pieces join into one string.
  FormatText(Str->Str + Str->Count, Format, Marker);
  VA_END(Marker);
  Str->Count += Length;
  return Str->Str;
}

UINTN NodeLength(const VOID *Node)
{
  return DevicePathNodeSize(Node);
}

const UINT8 *NodeBytes(const VOID *Node)
{
  return (const UINT8 *)Node;
}

// Writes two digits per byte in stored order with no separators, so the bytes 0x01, 0xAB become
// "01ab". A Count of zero writes nothing.
VOID PrintBytes(TEXT_BUFFER *Str, const UINT8 *Bytes, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    TextBufferPrint(Str, u"%02x", Bytes[Index]);
  }
}

VOID PrintIpv4Address(TEXT_BUFFER *Str, const EFI_IPv4_ADDRESS *Address)
{
  TextBufferPrint(Str, u"%d.%d.%d.%d", Address->Addr[0], Address->Addr[1], Address->Addr[2], Address->Addr[3]);
}

// Writes all eight groups with their leading zeros and never shortens a run of zeros to "::". The
// bytes are in network order, so each pair prints high byte first, and only groups after the first
// carry a colon.
VOID PrintIpv6Address(TEXT_BUFFER *Str, const EFI_IPv6_ADDRESS *Address)
{
  for (UINTN Group = 0; Group < 8; Group++) {
    TextBufferPrint(Str, Group == 0 ? u"%02x%02x" : u":%02x%02x", Address->Addr[Group * 2],
                    Address->Addr[Group * 2 + 1]);
  }
}

// 6 and 17 are the IP protocol numbers of TCP and UDP; any other value appears as a hexadecimal
// number.
VOID PrintTransportProtocol(TEXT_BUFFER *Str, UINT16 Protocol)
{
  if (Protocol == 6) {
    TextBufferPrint(Str, u"TCP");
    return;
  }
  if (Protocol == 17) {
    TextBufferPrint(Str, u"UDP");
    return;
  }
  TextBufferPrint(Str, u"0x%x", Protocol);
}

// The three letters and the product number of a compressed EISA ID.
VOID EisaIdText(UINT32 Id, CHAR16 Text[11])
{
  constexpr UINTN Size = 11 * sizeof(CHAR16);
  // Wraps the caller's array as a text buffer so the common formatter can fill it. The text is
  // seven characters, three letters and four digits, and needs 16 of the 22 bytes, so
  // TextBufferPrint never tries to reallocate an array that did not come from the pool.
  TEXT_BUFFER Fixed = {Text, 0, Size, FALSE};
  TextBufferPrint(&Fixed, u"%c%c%c%04X", ((Id >> 10) & 0x1F) + 0x40, ((Id >> 5) & 0x1F) + 0x40, (Id & 0x1F) + 0x40,
                  Id >> 16);
}

// Common form of the hardware, messaging and media vendor nodes, with Kind as the part that
// differs, such as "VenHw(" or "VenMsg(". Bytes after the GUID follow as one hexadecimal run; a
// node with no such bytes gets no comma. The node must hold a whole VENDOR_DEVICE_PATH, which the
// table's MinLength ensures.
VOID PrintVendorForm(TEXT_BUFFER *Str, const VOID *Node, const CHAR16 *Kind)
{
  const VENDOR_DEVICE_PATH *Vendor = (const VENDOR_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Ven%s(%g", Kind, &Vendor->Guid);
  UINTN Length = NodeLength(Node);
  if (Length > sizeof(VENDOR_DEVICE_PATH)) {
    TextBufferPrint(Str, u",");
    PrintBytes(Str, NodeBytes(Node) + sizeof(VENDOR_DEVICE_PATH), Length - sizeof(VENDOR_DEVICE_PATH));
  }
  TextBufferPrint(Str, u")");
}

// Topology words of a SAS or SAS Ex node; the SAS form ends with a comma.
VOID PrintSasTopology(TEXT_BUFFER *Str, UINT16 Topology, BOOLEAN SasStyle)
{
  const CHAR16 *Tail = SasStyle ? u"," : u"";
  // The mask 0x8F covers the low four bits and bit 7 together, so this branch needs both to be
  // zero; the other bits are ignored.
  if ((Topology & 0x8F) == 0) {
    TextBufferPrint(Str, u"NoTopology,0,0,0%s", Tail);
    return;
  }
  // After this test the low four bits can only be 1 or 2, which the rest of the function relies
  // on.
  if ((Topology & 0x0F) > 2 || (Topology & 0x80) != 0) {
    TextBufferPrint(Str, u"0x%x,0,0,0%s", Topology, Tail);
    return;
  }
  TextBufferPrint(Str, u"%s,%s,%s,", (Topology & BIT4) != 0 ? u"SATA" : u"SAS",
                  (Topology & BIT5) != 0 ? u"External" : u"Internal", (Topology & BIT6) != 0 ? u"Expanded" : u"Direct");
  if ((Topology & 0x0F) == 1) {
    TextBufferPrint(Str, u"0%s", Tail);
    return;
  }
  // The high byte is stored as one less than the number it stands for. Topology 0x0312 has low
  // bits 2 and bit 4 set, so it prints "SATA,Internal,Direct,0x4".
  TextBufferPrint(Str, u"0x%x%s", (Topology >> 8) + 1, Tail);
}

// --- Hardware nodes ---

VOID PrintPci(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const PCI_DEVICE_PATH *Pci = (const PCI_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Pci(0x%x,0x%x)", Pci->Device, Pci->Function);
}

VOID PrintPcCard(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const PCCARD_DEVICE_PATH *PcCard = (const PCCARD_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"PcCard(0x%x)", PcCard->FunctionNumber);
}

VOID PrintMemMap(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const MEMMAP_DEVICE_PATH *MemMap = (const MEMMAP_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"MemoryMapped(0x%x,0x%lx,0x%lx)", MemMap->MemoryType, MemMap->StartingAddress,
                  MemMap->EndingAddress);
}

VOID PrintHwVendor(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  PrintVendorForm(Str, Node, u"Hw");
}

VOID PrintController(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const CONTROLLER_DEVICE_PATH *Controller = (const CONTROLLER_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Ctrl(0x%x)", Controller->ControllerNumber);
}

VOID PrintBmc(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const BMC_DEVICE_PATH *Bmc = (const BMC_DEVICE_PATH *)Node;
  // BaseAddress is loaded through the unaligned helper because its place in the packed node need
  // not suit a 64-bit read.
  TextBufferPrint(Str, u"BMC(0x%x,0x%lx)", Bmc->InterfaceType, LoadUnaligned64((const UINT64 *)Bmc->BaseAddress));
}

// --- ACPI nodes ---

struct PNP_NAME_ENTRY {
  UINT16 Product;
  const CHAR16 *Format;
};

constexpr PNP_NAME_ENTRY mPnpNames[] = {
    {0x0A03, u"PciRoot(0x%x)"},  {0x0A08, u"PcieRoot(0x%x)"}, {0x0604, u"Floppy(0x%x)"},
    {0x0301, u"Keyboard(0x%x)"}, {0x0501, u"Serial(0x%x)"},   {0x0401, u"ParallelPort(0x%x)"},
};

// The low 16 bits of HID name the vendor and the high 16 bits the product. With the PNP vendor,
// HID 0x0A0341D0 and UID 0 give "PciRoot(0x0)", while a product not in mPnpNames, such as 0x0C02,
// gives "Acpi(PNP0c02,0x0)".
VOID PrintAcpi(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const ACPI_HID_DEVICE_PATH *Acpi = (const ACPI_HID_DEVICE_PATH *)Node;
  // With another vendor the product number alone would mean something else, so the whole HID is
  // printed and the names are not tried.
  if ((Acpi->HID & 0xFFFF) != PNP_EISA_ID_CONST) {
    TextBufferPrint(Str, u"Acpi(0x%08x,0x%x)", Acpi->HID, Acpi->UID);
    return;
  }
  UINT16 Product = (UINT16)(Acpi->HID >> 16);
  for (const PNP_NAME_ENTRY &Entry : mPnpNames) {
    if (Entry.Product == Product) {
      TextBufferPrint(Str, Entry.Format, Acpi->UID);
      return;
    }
  }
  TextBufferPrint(Str, u"Acpi(PNP%04x,0x%x)", Product, Acpi->UID);
}

// Chooses between several forms in a fixed order: a root bridge name for display, then AcpiExp
// when the UID string is the only string, then AcpiEx. The display forms show one value per ID,
// the number or else its string; the full AcpiEx form shows all six.
VOID PrintAcpiExtended(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const ACPI_EXTENDED_HID_DEVICE_PATH *Acpi = (const ACPI_EXTENDED_HID_DEVICE_PATH *)Node;
  // The node copy's zeroed tail terminates the strings.
  const CHAR8 *HidStr = (const CHAR8 *)(NodeBytes(Node) + sizeof(ACPI_EXTENDED_HID_DEVICE_PATH));
  // The strings are stored in the order HID, UID, CID, though the text puts CID before UID. If the
  // HID string runs unterminated to the node's end, the zero tail ends it and the next two strings
  // start inside the tail as empty ones, which takes three of the four zero bytes.
  const CHAR8 *UidStr = HidStr + AsciiLength(HidStr) + 1;
  const CHAR8 *CidStr = UidStr + AsciiLength(UidStr) + 1;
  UINT16 HidProduct = (UINT16)(Acpi->HID >> 16);
  UINT16 CidProduct = (UINT16)(Acpi->CID >> 16);

  if (DisplayOnly) {
    const CHAR16 *Root = nullptr;
    // HID has precedence over CID: a node with HID product 0x0A08 and CID product 0x0A03 is a
    // PcieRoot, which is why the CID match is refused for that HID.
    if (HidProduct == 0x0A03 || (CidProduct == 0x0A03 && HidProduct != 0x0A08)) {
      Root = u"PciRoot";
    } else if (HidProduct == 0x0A08 || CidProduct == 0x0A08) {
      Root = u"PcieRoot";
    }
    if (Root != NULL) {
      // A zero UID means the identity is in the string, so the string is printed instead, even if
      // it is empty.
      if (Acpi->UID != 0) {
        TextBufferPrint(Str, u"%s(0x%x)", Root, Acpi->UID);
      } else {
        TextBufferPrint(Str, u"%s(%a)", Root, UidStr);
      }
      return;
    }
  }

  CHAR16 HidText[11];
  CHAR16 CidText[11];
  EisaIdText(Acpi->HID, HidText);
  EisaIdText(Acpi->CID, CidText);

  // AcpiExp has no place for a HID or CID string, so it is used only when both are empty and the
  // UID string is not. The numeric UID does not appear in this form.
  if (*HidStr == 0 && *CidStr == 0 && *UidStr != 0) {
    if (Acpi->CID == 0) {
      TextBufferPrint(Str, u"AcpiExp(%s,0,%a)", HidText, UidStr);
    } else {
      TextBufferPrint(Str, u"AcpiExp(%s,%s,%a)", HidText, CidText, UidStr);
    }
    return;
  }
  if (DisplayOnly) {
    if (Acpi->HID == 0) {
      TextBufferPrint(Str, u"AcpiEx(%a,", HidStr);
    } else {
      TextBufferPrint(Str, u"AcpiEx(%s,", HidText);
    }
    if (Acpi->CID == 0) {
      TextBufferPrint(Str, u"%a,", CidStr);
    } else {
      TextBufferPrint(Str, u"%s,", CidText);
    }
    if (Acpi->UID == 0) {
      TextBufferPrint(Str, u"%a)", UidStr);
    } else {
      TextBufferPrint(Str, u"0x%x)", Acpi->UID);
    }
    return;
  }
  TextBufferPrint(Str, u"AcpiEx(%s,%s,0x%x,%a,%a,%a)", HidText, CidText, Acpi->UID, HidStr, CidStr, UidStr);
}

// A node can carry more than one _ADR value: the first is in the structure and the others follow
// it as 32-bit words. The division drops a trailing part of fewer than four bytes.
VOID PrintAcpiAdr(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const ACPI_ADR_DEVICE_PATH *AcpiAdr = (const ACPI_ADR_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"AcpiAdr(0x%x", AcpiAdr->ADR);
  UINTN Further = (NodeLength(Node) - sizeof(ACPI_ADR_DEVICE_PATH)) / sizeof(UINT32);
  const UINT8 *Next = NodeBytes(Node) + sizeof(ACPI_ADR_DEVICE_PATH);
  for (UINTN Index = 0; Index < Further; Index++) {
    TextBufferPrint(Str, u",0x%x", LoadUnaligned32((const UINT32 *)(Next + Index * sizeof(UINT32))));
  }
  TextBufferPrint(Str, u")");
}

// --- Messaging nodes ---

VOID PrintAtapi(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const ATAPI_DEVICE_PATH *Atapi = (const ATAPI_DEVICE_PATH *)Node;
  if (DisplayOnly) {
    TextBufferPrint(Str, u"Ata(0x%x)", Atapi->Lun);
    return;
  }
  // Only the value 1 selects Secondary or Slave; other values print as Primary or Master.
  TextBufferPrint(Str, u"Ata(%s,%s,0x%x)", Atapi->PrimarySecondary == 1 ? u"Secondary" : u"Primary",
                  Atapi->SlaveMaster == 1 ? u"Slave" : u"Master", Atapi->Lun);
}

VOID PrintScsi(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const SCSI_DEVICE_PATH *Scsi = (const SCSI_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Scsi(0x%x,0x%x)", Scsi->Pun, Scsi->Lun);
}

VOID PrintFibre(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const FIBRECHANNEL_DEVICE_PATH *Fibre = (const FIBRECHANNEL_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Fibre(0x%lx,0x%lx)", Fibre->WWN, Fibre->Lun);
}

// WWN and Lun are byte arrays here and print in stored order, unlike PrintFibre, where both are
// 64-bit numbers printed without leading zeros.
VOID PrintFibreEx(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const FIBRECHANNELEX_DEVICE_PATH *Fibre = (const FIBRECHANNELEX_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"FibreEx(0x");
  PrintBytes(Str, Fibre->WWN, sizeof(Fibre->WWN));
  TextBufferPrint(Str, u",0x");
  PrintBytes(Str, Fibre->Lun, sizeof(Fibre->Lun));
  TextBufferPrint(Str, u")");
}

VOID PrintSasEx(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const SASEX_DEVICE_PATH *Sas = (const SASEX_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"SasEx(0x");
  PrintBytes(Str, Sas->SasAddress, sizeof(Sas->SasAddress));
  TextBufferPrint(Str, u",0x");
  PrintBytes(Str, Sas->Lun, sizeof(Sas->Lun));
  TextBufferPrint(Str, u",0x%x,", Sas->RelativeTargetPort);
  // The plain style leaves out the trailing comma because the closing parenthesis comes directly
  // after the topology.
  PrintSasTopology(Str, Sas->DeviceTopology, FALSE);
  TextBufferPrint(Str, u")");
}

VOID PrintNvme(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const NVME_NAMESPACE_DEVICE_PATH *Nvme = (const NVME_NAMESPACE_DEVICE_PATH *)Node;
  const UINT8 *Uuid = NodeBytes(Node) + OFFSET_OF(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid);
  // The identifier prints from its last stored byte to its first, so stored bytes 01 02 03 04 05
  // 06 07 08 appear as 08-07-06-05-04-03-02-01.
  TextBufferPrint(Str, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", Nvme->NamespaceId, Uuid[7], Uuid[6],
                  Uuid[5], Uuid[4], Uuid[3], Uuid[2], Uuid[1], Uuid[0]);
}

VOID PrintUfs(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const UFS_DEVICE_PATH *Ufs = (const UFS_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"UFS(0x%x,0x%x)", Ufs->Pun, Ufs->Lun);
}

VOID PrintSd(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const SD_DEVICE_PATH *Sd = (const SD_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"SD(0x%x)", Sd->SlotNumber);
}

VOID PrintEmmc(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const EMMC_DEVICE_PATH *Emmc = (const EMMC_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"eMMC(0x%x)", Emmc->SlotNumber);
}

VOID Print1394(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const F1394_DEVICE_PATH *F1394 = (const F1394_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"I1394(%016lx)", F1394->Guid);
}

VOID PrintUsb(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const USB_DEVICE_PATH *Usb = (const USB_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"USB(0x%x,0x%x)", Usb->ParentPortNumber, Usb->InterfaceNumber);
}

// The serial number follows the fixed fields and may or may not carry a terminator. A terminated
// one is printed in place; otherwise it is copied to a buffer with room for the zero.
VOID PrintUsbWwid(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const USB_WWID_DEVICE_PATH *Wwid = (const USB_WWID_DEVICE_PATH *)Node;
  const CHAR16 *Serial = (const CHAR16 *)(NodeBytes(Node) + sizeof(USB_WWID_DEVICE_PATH));
  // Counts whole characters only. With five bytes after the fixed part, Length is 2 and the odd
  // byte is left out; reading on in the node would have joined that byte with a zero from the tail
  // into a third character.
  UINTN Length = (NodeLength(Node) - sizeof(USB_WWID_DEVICE_PATH)) / sizeof(CHAR16);
  CHAR16 *NewStr = nullptr;
  if (Length != 0 && Serial[Length - 1] != 0) {
    NewStr = (CHAR16 *)PoolAllocZeroed((Length + 1) * sizeof(CHAR16));
    // clang-format off
    ASSERT (NewStr != NULL);
    // clang-format on
    if (NewStr == NULL) {
      // Marking the buffer as failed makes DevicePathAsText drop the whole result, rather than
      // return a path in which this node is missing. It also frees the text gathered so far.
      Str->Failed = TRUE;
      return;
    }
    CopyBuffer(NewStr, Serial, Length * sizeof(CHAR16));
    Serial = NewStr;
  }
  // With no complete character present, Serial may point at a lone byte, so an empty string is
  // passed instead.
  TextBufferPrint(Str, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", Wwid->VendorId, Wwid->ProductId, Wwid->InterfaceNumber,
                  Length != 0 ? Serial : u"");
  if (NewStr != NULL) {
    PoolFree(NewStr);
  }
}

VOID PrintLogicalUnit(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const DEVICE_LOGICAL_UNIT_DEVICE_PATH *Unit = (const DEVICE_LOGICAL_UNIT_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Unit(0x%x)", Unit->Lun);
}

struct USB_CLASS_NAME_ENTRY {
  UINT8 DeviceClass;
  const CHAR16 *Name;
};

// Classes that have a name of their own. Their text leaves out the class number, because the name
// already tells it.
constexpr USB_CLASS_NAME_ENTRY mUsbClassNames[] = {
    {1, u"UsbAudio"},      {2, u"UsbCDCControl"},  {3, u"UsbHID"},           {6, u"UsbImage"},
    {7, u"UsbPrinter"},    {8, u"UsbMassStorage"}, {9, u"UsbHub"},           {10, u"UsbCDCData"},
    {11, u"UsbSmartCard"}, {14, u"UsbVideo"},      {0xDC, u"UsbDiagnostic"}, {0xE0, u"UsbWireless"},
};

// Indexed by the subclass minus one, for subclasses 1 to 3 of device class 0xFE.
constexpr const CHAR16 *mUsbApplicationNames[] = {u"UsbDeviceFirmwareUpdate", u"UsbIrdaBridge",
                                                  u"UsbTestAndMeasurement"};

// Tries the named classes first, then the named subclasses of class 0xFE, and last the UsbClass
// form. Each step leaves out the numbers its name already implies, so the forms have four, three
// and five values. Class 0xFE with subclass 5, for example, ends in the UsbClass form.
VOID PrintUsbClass(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const USB_CLASS_DEVICE_PATH *Usb = (const USB_CLASS_DEVICE_PATH *)Node;
  for (const USB_CLASS_NAME_ENTRY &Entry : mUsbClassNames) {
    if (Entry.DeviceClass == Usb->DeviceClass) {
      TextBufferPrint(Str, u"%s(0x%x,0x%x,0x%x,0x%x)", Entry.Name, Usb->VendorId, Usb->ProductId, Usb->DeviceSubClass,
                      Usb->DeviceProtocol);
      return;
    }
  }
  if (Usb->DeviceClass == 0xFE && Usb->DeviceSubClass >= 1 && Usb->DeviceSubClass <= 3) {
    TextBufferPrint(Str, u"%s(0x%x,0x%x,0x%x)", mUsbApplicationNames[Usb->DeviceSubClass - 1], Usb->VendorId,
                    Usb->ProductId, Usb->DeviceProtocol);
    return;
  }
  TextBufferPrint(Str, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", Usb->VendorId, Usb->ProductId, Usb->DeviceClass,
                  Usb->DeviceSubClass, Usb->DeviceProtocol);
}

VOID PrintSata(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const SATA_DEVICE_PATH *Sata = (const SATA_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Sata(0x%x,0x%x,0x%x)", Sata->HBAPortNumber, Sata->PortMultiplierPortNumber, Sata->Lun);
}

VOID PrintI2O(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const I2O_DEVICE_PATH *I2O = (const I2O_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"I2O(0x%x)", I2O->Tid);
}

VOID PrintMacAddr(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const MAC_ADDR_DEVICE_PATH *Mac = (const MAC_ADDR_DEVICE_PATH *)Node;
  // Interface types 0 and 1 use a six-byte address. For other types the length is not known here,
  // so the whole address field is printed, including any padding.
  UINTN Size = (Mac->IfType == 0 || Mac->IfType == 1) ? 6 : sizeof(EFI_MAC_ADDRESS);
  TextBufferPrint(Str, u"MAC(");
  PrintBytes(Str, Mac->MacAddress.Addr, Size);
  TextBufferPrint(Str, u",0x%x)", Mac->IfType);
}

// The node before gateway and mask were added ends at the static flag.
constexpr UINT16 kIpv4ShortLength = OFFSET_OF(IPv4_DEVICE_PATH, GatewayIpAddress);
// The same for IPv6, where the earlier node ends before the prefix length. Both constants serve as
// MinLength in NodePrinterTable, so the short nodes still reach their own printers.
constexpr UINT16 kIpv6ShortLength = OFFSET_OF(IPv6_DEVICE_PATH, PrefixLength);

// For display only the remote address is shown. The full form adds protocol, address origin and
// local address, and then gateway and mask if the node has them.
VOID PrintIpv4(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const IPv4_DEVICE_PATH *Ip = (const IPv4_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"IPv4(");
  PrintIpv4Address(Str, &Ip->RemoteIpAddress);
  if (!DisplayOnly) {
    TextBufferPrint(Str, u",");
    PrintTransportProtocol(Str, Ip->Protocol);
    TextBufferPrint(Str, u",%s,", Ip->StaticIpAddress != 0 ? u"Static" : u"DHCP");
    PrintIpv4Address(Str, &Ip->LocalIpAddress);
    // Fields past the short length may be read only after this check, since MinLength guarantees
    // no more than kIpv4ShortLength. It asks for the exact full size.
    if (NodeLength(Node) == sizeof(IPv4_DEVICE_PATH)) {
      TextBufferPrint(Str, u",");
      PrintIpv4Address(Str, &Ip->GatewayIpAddress);
      TextBufferPrint(Str, u",");
      PrintIpv4Address(Str, &Ip->SubnetMask);
    }
  }
  TextBufferPrint(Str, u")");
}

VOID PrintIpv6(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const IPv6_DEVICE_PATH *Ip = (const IPv6_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"IPv6(");
  PrintIpv6Address(Str, &Ip->RemoteIpAddress);
  if (!DisplayOnly) {
    TextBufferPrint(Str, u",");
    PrintTransportProtocol(Str, Ip->Protocol);
    if (Ip->IpAddressOrigin == 0) {
      TextBufferPrint(Str, u",Static,");
    } else if (Ip->IpAddressOrigin == 1) {
      TextBufferPrint(Str, u",StatelessAutoConfigure,");
    } else {
      TextBufferPrint(Str, u",StatefulAutoConfigure,");
    }
    PrintIpv6Address(Str, &Ip->LocalIpAddress);
    // As in PrintIpv4, the prefix length and gateway are present only in the full-size node and
    // must not be read from a short one.
    if (NodeLength(Node) == sizeof(IPv6_DEVICE_PATH)) {
      TextBufferPrint(Str, u",0x%x,", Ip->PrefixLength);
      PrintIpv6Address(Str, &Ip->GatewayIpAddress);
    }
  }
  TextBufferPrint(Str, u")");
}

VOID PrintInfiniband(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const INFINIBAND_DEVICE_PATH *Ib = (const INFINIBAND_DEVICE_PATH *)Node;
  // The port GID is 16 bytes, the size of a GUID, and is written in GUID form. SinkGuid copies it
  // first, so the cast puts no alignment demand on the node.
  TextBufferPrint(Str, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", Ib->ResourceFlags, (const EFI_GUID *)Ib->PortGid,
                  Ib->ServiceId, Ib->TargetPortId, Ib->DeviceId);
}

// Indexed by the parity value, 0 to 5. The string's terminator is also an array element, so
// PrintUart subtracts one from the size when it checks the index.
constexpr CHAR16 mParityLetters[] = u"DNEOMS";
// Indexed by the stop bits value. Each text carries the closing parenthesis, and so does the
// fallback in PrintUart, which therefore prints none of its own.
constexpr const CHAR16 *mStopBitsTexts[] = {u"D)", u"1)", u"1.5)", u"2)"};

// Zero for the baud rate or data bits means the default and is written as a word. Parity or stop
// bits outside their tables print as 'x' instead of indexing past the end. A rate of 115200 with 8
// data bits, parity 1 and stop bits 1 gives "Uart(115200,8,N,1)".
VOID PrintUart(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const UART_DEVICE_PATH *Uart = (const UART_DEVICE_PATH *)Node;
  if (Uart->BaudRate == 0) {
    TextBufferPrint(Str, u"Uart(DEFAULT,");
  } else {
    TextBufferPrint(Str, u"Uart(%ld,", Uart->BaudRate);
  }
  if (Uart->DataBits == 0) {
    TextBufferPrint(Str, u"DEFAULT,");
  } else {
    TextBufferPrint(Str, u"%d,", Uart->DataBits);
  }
  TextBufferPrint(Str, u"%c,", Uart->Parity < ARRAY_SIZE(mParityLetters) - 1 ? mParityLetters[Uart->Parity] : u'x');
  TextBufferPrint(Str, u"%s", Uart->StopBits < ARRAY_SIZE(mStopBitsTexts) ? mStopBitsTexts[Uart->StopBits] : u"x)");
}

struct VENDOR_SHORTCUT_ENTRY {
  const EFI_GUID *Guid;
  const CHAR16 *Text;
};

// Vendor GUIDs whose text needs nothing but the GUID. Any bytes that follow the GUID in such a
// node do not show in the short text.
constexpr VENDOR_SHORTCUT_ENTRY mTerminalShortcuts[] = {
    {&gEfiPcAnsiGuid, u"VenPcAnsi()"},
    {&gEfiVT100Guid, u"VenVt100()"},
    {&gEfiVT100PlusGuid, u"VenVt100Plus()"},
    {&gEfiVTUTF8Guid, u"VenUtf8()"},
    {&gEfiDebugPortDevicePathGuid, u"DebugPort()"},
};

constexpr const CHAR16 *mFlowControlNames[] = {u"None", u"Hardware", u"XonXoff"};

// With AllowShortcuts, a known GUID gives a named form; otherwise, or when nothing matches, the
// node prints as VenMsg with its GUID and data.
VOID PrintMsgVendor(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const VENDOR_DEVICE_PATH *Vendor = (const VENDOR_DEVICE_PATH *)Node;
  UINTN Length = NodeLength(Node);
  if (AllowShortcuts) {
    for (const VENDOR_SHORTCUT_ENTRY &Entry : mTerminalShortcuts) {
      if (CompareGuid(&Vendor->Guid, Entry.Guid)) {
        TextBufferPrint(Str, u"%s", Entry.Text);
        return;
      }
    }
    // The table only guarantees a plain vendor node, so the larger structure needs its own length
    // check. A node with this GUID that is too short falls through to the VenMsg form, and the SAS
    // case below works the same way.
    if (CompareGuid(&Vendor->Guid, &gEfiUartDevicePathGuid) && Length >= sizeof(UART_FLOW_CONTROL_DEVICE_PATH)) {
      const UART_FLOW_CONTROL_DEVICE_PATH *Flow = (const UART_FLOW_CONTROL_DEVICE_PATH *)Node;
      UINT32 Map = Flow->FlowControlMap & 0x3;
      if (Map < ARRAY_SIZE(mFlowControlNames)) {
        TextBufferPrint(Str, u"UartFlowCtrl(%s)", mFlowControlNames[Map]);
      }
      return;
    }
    if (CompareGuid(&Vendor->Guid, &gEfiSasDevicePathGuid) && Length >= sizeof(SAS_DEVICE_PATH)) {
      const SAS_DEVICE_PATH *Sas = (const SAS_DEVICE_PATH *)Node;
      TextBufferPrint(Str, u"SAS(0x%lx,0x%lx,0x%x,", Sas->SasAddress, Sas->Lun, Sas->RelativeTargetPort);
      // The comma-ending style is asked for because the Reserved field still follows the topology.
      PrintSasTopology(Str, Sas->DeviceTopology, TRUE);
      TextBufferPrint(Str, u"0x%x)", Sas->Reserved);
      return;
    }
  }
  PrintVendorForm(Str, Node, u"Msg");
}

// Login option bits.
constexpr UINT16 kIscsiHeaderDigest = 0x0002;
constexpr UINT16 kIscsiDataDigest = 0x0008;
constexpr UINT16 kIscsiNoAuthentication = 0x0800;
constexpr UINT16 kIscsiChapUnidirectional = 0x1000;

// The target name sits after the fixed fields and ends at its own zero or at the zero tail of the
// node copy. The LUN prints as bytes in stored order. A LoginOption of 0x1002 with NetworkProtocol
// 0 ends the text with ",CRC32C,None,CHAP_UNI,TCP)".
VOID PrintIscsi(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const ISCSI_DEVICE_PATH *Iscsi = (const ISCSI_DEVICE_PATH *)Node;
  const CHAR8 *TargetName = (const CHAR8 *)(NodeBytes(Node) + sizeof(ISCSI_DEVICE_PATH));
  TextBufferPrint(Str, u"iSCSI(%a,0x%x,0x", TargetName, Iscsi->TargetPortalGroupTag);
  PrintBytes(Str, NodeBytes(Node) + OFFSET_OF(ISCSI_DEVICE_PATH, Lun), sizeof(Iscsi->Lun));
  UINT16 Options = Iscsi->LoginOption;
  // Two-way CHAP is what remains when neither bit below is set. The no-authentication bit is
  // tested first and so wins if both are set.
  const CHAR16 *Authentication = u"CHAP_BI";
  if ((Options & kIscsiNoAuthentication) != 0) {
    Authentication = u"None";
  } else if ((Options & kIscsiChapUnidirectional) != 0) {
    Authentication = u"CHAP_UNI";
  }
  TextBufferPrint(Str, u",%s,%s,%s,%s)", (Options & kIscsiHeaderDigest) != 0 ? u"CRC32C" : u"None",
                  (Options & kIscsiDataDigest) != 0 ? u"CRC32C" : u"None", Authentication,
                  Iscsi->NetworkProtocol == 0 ? u"TCP" : u"reserved");
}

VOID PrintVlan(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const VLAN_DEVICE_PATH *Vlan = (const VLAN_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Vlan(%d)", Vlan->VlanId);
}

// Each address takes 16 bytes in the node, also an IPv4 address, which uses only the first four of
// them.
constexpr UINTN kDnsSlotSize = 16;

VOID PrintDns(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  UINTN Length = NodeLength(Node);
  TextBufferPrint(Str, u"Dns(");
  // MinLength for this kind is just the node header, so IsIPv6 may be missing altogether; such a
  // node prints as "Dns()".
  if (Length >= sizeof(DNS_DEVICE_PATH)) {
    const DNS_DEVICE_PATH *Dns = (const DNS_DEVICE_PATH *)Node;
    // Only complete slots count: 32 to 47 bytes after the fixed part give two addresses, and none
    // are read past the node's end.
    UINTN Count = (Length - sizeof(DNS_DEVICE_PATH)) / kDnsSlotSize;
    const UINT8 *Slot = NodeBytes(Node) + sizeof(DNS_DEVICE_PATH);
    for (UINTN Index = 0; Index < Count; Index++, Slot += kDnsSlotSize) {
      if (Index != 0) {
        TextBufferPrint(Str, u",");
      }
      if (Dns->IsIPv6 != 0) {
        PrintIpv6Address(Str, (const EFI_IPv6_ADDRESS *)Slot);
      } else {
        PrintIpv4Address(Str, (const EFI_IPv4_ADDRESS *)Slot);
      }
    }
  }
  TextBufferPrint(Str, u")");
}

// The URI is the rest of the node and need not be terminated. One extra zeroed byte ends the copy,
// so a node with no URI bytes prints as "Uri()".
VOID PrintUri(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  UINTN Length = NodeLength(Node) - sizeof(URI_DEVICE_PATH);
  CHAR8 *UriStr = (CHAR8 *)PoolAllocZeroed(Length + 1);
  // clang-format off
  ASSERT (UriStr != NULL);
  // clang-format on
  if (UriStr == NULL) {
    // As in PrintUsbWwid, lack of memory fails the whole conversion and not just this node.
    Str->Failed = TRUE;
    return;
  }
  CopyBuffer(UriStr, NodeBytes(Node) + sizeof(URI_DEVICE_PATH), Length);
  TextBufferPrint(Str, u"Uri(%a)", UriStr);
  PoolFree(UriStr);
}

VOID PrintBluetooth(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const BLUETOOTH_DEVICE_PATH *Bt = (const BLUETOOTH_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", Bt->BDAddr[0], Bt->BDAddr[1], Bt->BDAddr[2],
                  Bt->BDAddr[3], Bt->BDAddr[4], Bt->BDAddr[5]);
}

VOID PrintWifi(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const WIFI_DEVICE_PATH *Wifi = (const WIFI_DEVICE_PATH *)Node;
  // The SSID may fill its array completely and then has no terminator, so the local copy is one
  // byte longer and always ends in zero.
  CHAR8 SSId[sizeof(Wifi->SSId) + 1];
  CopyBuffer(SSId, Wifi->SSId, sizeof(Wifi->SSId));
  SSId[sizeof(Wifi->SSId)] = 0;
  TextBufferPrint(Str, u"Wi-Fi(%a)", SSId);
}

VOID PrintBluetoothLe(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const BLUETOOTH_LE_DEVICE_PATH *Ble = (const BLUETOOTH_LE_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", Ble->Address[0], Ble->Address[1],
                  Ble->Address[2], Ble->Address[3], Ble->Address[4], Ble->Address[5], Ble->AddressType);
}

// --- Media nodes ---

VOID PrintHardDrive(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const HARDDRIVE_DEVICE_PATH *Hd = (const HARDDRIVE_DEVICE_PATH *)Node;
  switch (Hd->SignatureType) {
  case SIGNATURE_TYPE_MBR:
    TextBufferPrint(Str, u"HD(%d,%s,0x%08x,", Hd->PartitionNumber, u"MBR",
                    LoadUnaligned32((const UINT32 *)Hd->Signature));
    break;
  case SIGNATURE_TYPE_GUID:
    TextBufferPrint(Str, u"HD(%d,%s,%g,", Hd->PartitionNumber, u"GPT", (const EFI_GUID *)Hd->Signature);
    break;
  default:
    TextBufferPrint(Str, u"HD(%d,%d,0,", Hd->PartitionNumber, Hd->SignatureType);
    break;
  }
  TextBufferPrint(Str, u"0x%lx,0x%lx)", Hd->PartitionStart, Hd->PartitionSize);
}

VOID PrintCdrom(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const CDROM_DEVICE_PATH *Cd = (const CDROM_DEVICE_PATH *)Node;
  if (DisplayOnly) {
    TextBufferPrint(Str, u"CDROM(0x%x)", Cd->BootEntry);
    return;
  }
  TextBufferPrint(Str, u"CDROM(0x%x,0x%lx,0x%lx)", Cd->BootEntry, Cd->PartitionStart, Cd->PartitionSize);
}

VOID PrintMediaVendor(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  PrintVendorForm(Str, Node, u"Media");
}

VOID PrintMediaProtocol(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const MEDIA_PROTOCOL_DEVICE_PATH *Media = (const MEDIA_PROTOCOL_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Media(%g)", &Media->Protocol);
}

// Prints the path name alone, with no node name or parentheses. A name without a terminator ends
// in the zero tail. If the node has an odd number of name bytes, the last one pairs with the first
// zero and the next two zeros end the string.
VOID PrintFilePath(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const FILEPATH_DEVICE_PATH *File = (const FILEPATH_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"%s", File->PathName);
}

VOID PrintFv(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const MEDIA_FW_VOL_DEVICE_PATH *Fv = (const MEDIA_FW_VOL_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Fv(%g)", &Fv->FvName);
}

VOID PrintFvFile(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *FvFile = (const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"FvFile(%g)", &FvFile->FvFileName);
}

VOID PrintOffsetRange(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *Range = (const MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *)Node;
  TextBufferPrint(Str, u"Offset(0x%lx,0x%lx)", Range->StartingOffset, Range->EndingOffset);
}

// Links a RAM disk type GUID to its format. The formats share one argument order: 64-bit start,
// 64-bit end, then the instance number.
struct RAM_DISK_NAME_ENTRY {
  const EFI_GUID *TypeGuid;
  const CHAR16 *Format;
};

constexpr RAM_DISK_NAME_ENTRY mRamDiskNames[] = {
    {&gEfiVirtualDiskGuid, u"VirtualDisk(0x%lx,0x%lx,%d)"},
    {&gEfiVirtualCdGuid, u"VirtualCD(0x%lx,0x%lx,%d)"},
    {&gEfiPersistentVirtualDiskGuid, u"PersistentVirtualDisk(0x%lx,0x%lx,%d)"},
    {&gEfiPersistentVirtualCdGuid, u"PersistentVirtualCD(0x%lx,0x%lx,%d)"},
};

VOID PrintRamDisk(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const MEDIA_RAM_DISK_DEVICE_PATH *RamDisk = (const MEDIA_RAM_DISK_DEVICE_PATH *)Node;
  // Each address is stored as two 32-bit halves, low half first. The upper one is widened before
  // the shift, since shifting a 32-bit value by 32 is undefined. Halves 0x80000000 and 0x1 give
  // 0x180000000.
  UINT64 Start = (UINT64)RamDisk->StartingAddr[0] | ((UINT64)RamDisk->StartingAddr[1] << 32);
  UINT64 End = (UINT64)RamDisk->EndingAddr[0] | ((UINT64)RamDisk->EndingAddr[1] << 32);
  for (const RAM_DISK_NAME_ENTRY &Entry : mRamDiskNames) {
    if (CompareGuid(&RamDisk->TypeGuid, Entry.TypeGuid)) {
      TextBufferPrint(Str, Entry.Format, Start, End, RamDisk->Instance);
      return;
    }
  }
  // A type that is not in the table is shown by its GUID as an extra last field, so no information
  // is lost.
  TextBufferPrint(Str, u"RamDisk(0x%lx,0x%lx,%d,%g)", Start, End, RamDisk->Instance, &RamDisk->TypeGuid);
}

// --- BBS and end nodes ---

constexpr const CHAR16 *mBbsTypeNames[] = {u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};

// Type 3 prints as "CDROM"; zero and types past the table print as numbers. The description string
// may be missing or unterminated, and then the node copy's zero tail ends it.
VOID PrintBbs(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  const BBS_BBS_DEVICE_PATH *Bbs = (const BBS_BBS_DEVICE_PATH *)Node;
  if (Bbs->DeviceType >= 1 && Bbs->DeviceType <= ARRAY_SIZE(mBbsTypeNames)) {
    TextBufferPrint(Str, u"BBS(%s,%a", mBbsTypeNames[Bbs->DeviceType - 1], Bbs->String);
  } else {
    TextBufferPrint(Str, u"BBS(0x%x,%a", Bbs->DeviceType, Bbs->String);
  }
  if (DisplayOnly) {
    TextBufferPrint(Str, u")");
    return;
  }
  TextBufferPrint(Str, u",0x%x)", Bbs->StatusFlag);
}

// The comma separates device path instances. DevicePathAsText puts no slash before this text and,
// seeing the comma at the end, none after it, so two instances read "A,B".
VOID PrintEndInstance(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  TextBufferPrint(Str, u",");
}

struct TYPE_NAME_ENTRY {
  UINT8 Type;
  const CHAR16 *Name;
};

constexpr TYPE_NAME_ENTRY mGenericTypeNames[] = {
    {HARDWARE_DEVICE_PATH, u"HardwarePath"}, {ACPI_DEVICE_PATH, u"AcpiPath"}, {MESSAGING_DEVICE_PATH, u"Msg"},
    {MEDIA_DEVICE_PATH, u"MediaPath"},       {BBS_DEVICE_PATH, u"BbsPath"},
};

// Fallback for kinds without a table row and for nodes too short for theirs. It touches only the
// node header and the bytes the node length covers, so it works for any contents. A hardware node
// of subtype 9 with data 01 AB gives "HardwarePath(9,01ab)"; a type without a name, say 10, gives
// "Path(10,9,01ab)".
VOID PrintGenericNode(TEXT_BUFFER *Str, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  UINT8 Type = DevicePathType(Node);
  UINT8 SubType = DevicePathSubType(Node);
  const CHAR16 *Name = nullptr;
  for (const TYPE_NAME_ENTRY &Entry : mGenericTypeNames) {
    if (Entry.Type == Type) {
      Name = Entry.Name;
      break;
    }
  }
  if (Name != NULL) {
    TextBufferPrint(Str, u"%s(%d", Name, SubType);
  } else {
    TextBufferPrint(Str, u"Path(%d,%d", Type, SubType);
  }
  UINTN Length = NodeLength(Node);
  if (Length > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    TextBufferPrint(Str, u",");
    PrintBytes(Str, NodeBytes(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), Length - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  }
  TextBufferPrint(Str, u")");
}

// MinLength is the fixed part that a printer reads without checking. Most rows use the structure
// size; IPv4, IPv6, DNS, file path and BBS accept less, and their printers must cope with what may
// be absent. A new printer that reads further fields has to check the node length itself.
constexpr NODE_PRINTER_ENTRY NodePrinterTable[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), PrintPci},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof(PCCARD_DEVICE_PATH), PrintPcCard},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH), PrintMemMap},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintHwVendor},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH), PrintController},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof(BMC_DEVICE_PATH), PrintBmc},
    {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), PrintAcpi},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, sizeof(ACPI_EXTENDED_HID_DEVICE_PATH), PrintAcpiExtended},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH), PrintAcpiAdr},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), PrintAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), PrintScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), PrintFibre},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof(FIBRECHANNELEX_DEVICE_PATH), PrintFibreEx},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, sizeof(SASEX_DEVICE_PATH), PrintSasEx},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH), PrintNvme},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof(UFS_DEVICE_PATH), PrintUfs},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, sizeof(SD_DEVICE_PATH), PrintSd},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, sizeof(EMMC_DEVICE_PATH), PrintEmmc},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH), Print1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), PrintUsb},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH), PrintUsbWwid},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH), PrintLogicalUnit},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH), PrintUsbClass},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), PrintSata},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), PrintI2O},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), PrintMacAddr},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, kIpv4ShortLength, PrintIpv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, kIpv6ShortLength, PrintIpv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH), PrintInfiniband},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), PrintUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintMsgVendor},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH), PrintIscsi},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH), PrintVlan},
    {MESSAGING_DEVICE_PATH, MSG_DNS_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL), PrintDns},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH), PrintUri},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, sizeof(BLUETOOTH_DEVICE_PATH), PrintBluetooth},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH), PrintWifi},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, sizeof(BLUETOOTH_LE_DEVICE_PATH), PrintBluetoothLe},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), PrintHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), PrintCdrom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintMediaVendor},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, sizeof(MEDIA_PROTOCOL_DEVICE_PATH), PrintMediaProtocol},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH, PrintFilePath},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH), PrintFv},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), PrintFvFile},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH),
     PrintOffsetRange},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH), PrintRamDisk},
    {BBS_DEVICE_PATH, BBS_BBS_DP, OFFSET_OF(BBS_BBS_DEVICE_PATH, String), PrintBbs},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, PrintEndInstance},
};
static_assert(ARRAY_SIZE(NodePrinterTable) == 49, "one printer per known node kind");

// The first row with this type and subtype decides. If the node is too short for it the search
// ends with the generic printer, so the function never returns NULL.
NODE_PRINTER_FN FindNodePrinter(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  UINTN Length = DevicePathNodeSize(Node);
  for (const NODE_PRINTER_ENTRY &Entry : NodePrinterTable) {
    if (Entry.Type == Node->Type && Entry.SubType == Node->SubType) {
      return Length >= Entry.MinLength ? Entry.Printer : PrintGenericNode;
    }
  }
  return PrintGenericNode;
}

} // namespace

// Joins the text of the nodes, with slashes within an instance and commas between instances. The
// result is pool memory that passes to the caller. NULL means no path, a malformed path or lack of
// memory; partial text is never returned.
CHAR16 *EFIAPI DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (DevicePath == NULL) {
    return nullptr;
  }
  // A path read from outside may be damaged; walk only a path whose nodes all fit.
  if (!IsDevicePathWellFormed(DevicePath, 0)) {
    return nullptr;
  }
  TEXT_BUFFER Str = {nullptr, 0, 0, FALSE};
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    NODE_PRINTER_FN Printer = FindNodePrinter(Node);
    // The Count test also protects the index, as Str.Str is NULL until something is printed. No
    // slash goes in front of the first node, before an instance end or directly after a comma.
    if (Printer != PrintEndInstance && Str.Count > 0 && Str.Str[Str.Count - 1] != u',') {
      TextBufferPrint(&Str, u"/");
    }
    UINTN Length = DevicePathNodeSize(Node);
    // Nodes lie back to back and can start at any address, while the printers read their fields
    // directly. A fresh copy gives an aligned start, and the zeroed extra bytes end unterminated
    // strings.
    VOID *AlignedNode = PoolAllocZeroed(Length + kNodeCopyTail);
    if (AlignedNode == NULL) {
      if (Str.Str != NULL) {
        PoolFree(Str.Str);
      }
      return nullptr;
    }
    CopyBuffer(AlignedNode, Node, Length);
    Printer(&Str, AlignedNode, DisplayOnly, AllowShortcuts);
    PoolFree(AlignedNode);
    // One check per node is enough. If adding the slash or any later piece failed, the remaining
    // prints did nothing, so the failure still shows here after the node copy has been freed.
    if (Str.Failed) {
      if (Str.Str != NULL) {
        PoolFree(Str.Str);
      }
      return nullptr;
    }
  }
  // A path holding only its end node prints nothing and leaves the buffer unallocated. It gets a
  // one-character empty string, so the caller can tell it from an error and free it like any other
  // result.
  if (Str.Str == NULL) {
    return (CHAR16 *)PoolAllocZeroed(sizeof(CHAR16));
  }
  return Str.Str;
}
