// pci: lists every function the PCI root bridges reach, or dumps one function's
// configuration space and explains its common header (and, through PciExpress, its PCI
// Express capability and extended capabilities).
#include "Pci.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

// Reads PCI configuration space through the root bridge I/O protocol and prints either a line per
// function found or the details of a single function. The entry point parses the line, RunPci
// checks it and collects the root-bridge handles, and ListAll or ShowFunction does the work; both
// learn the bus ranges from the same descriptor reader. ShowFunction copies the registers into a
// local array and points CurrentConfigSpace at it before explaining them, because the printed
// offsets are differences from that pointer. The entry point resets the pointer once RunPci is
// back.
const UINT8 *CurrentConfigSpace = nullptr;

namespace {

constexpr PARAM_DEFINITION mPciParams[] = {
    {u"-s", PARAM_KIND_VALUE}, {u"-i", PARAM_KIND_FLAG}, {u"-ec", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

constexpr UINT8 ACPI_QWORD_ADDRESS_SPACE = 0x8A;
constexpr UINT8 ACPI_END_TAG = 0x79;
constexpr UINT8 RESOURCE_BUS = 2;
// An ACPI QWORD descriptor has 3 header bytes, 3 type and flag bytes and five 8-byte numbers: 3 +
// 3 + 40 = 46.
constexpr UINTN QWORD_DESCRIPTOR_SIZE = 46;
// Bounds the capability walk: 48 capabilities fill the space past the header.
constexpr UINTN MAX_CAPABILITY_STEPS = 48;

constexpr const CHAR16 *UNDEFINED_TEXT = u"UNDEFINED";

// Packs the address as the root bridge protocol expects it: bus 0, device 0x1F, function 3,
// register 0 gives 0x001F0300. Register has to stay below 0x100 here, or it would run into the
// function byte; extended offsets go into the upper 32 bits instead.
UINT64 PciAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32 Register)
{
  return UINT64(Bus) << 24 | UINT64(Device) << 16 | UINT64(Function) << 8 | Register;
}

// Copying the bytes avoids an unaligned 16-bit access, as the argument may point anywhere in a
// byte buffer.
UINT16 Read16(const UINT8 *Bytes)
{
  UINT16 Value = 0;
  CopyBuffer(&Value, Bytes, sizeof(Value));
  return Value;
}

// Field must point into the buffer CurrentConfigSpace refers to, otherwise the difference is
// meaningless. The status register at Config + 6 yields 6.
UINTN OffsetOf(const UINT8 *Field)
{
  return UINTN(Field - CurrentConfigSpace);
}

// Text is tested before Code, so the terminator, whose code is 0, is not taken for a match when
// code 0 is looked up. Level itself must not be null; GetClassText checks that before going down a
// level.
const PCI_CLASS_NODE *FindClassNode(const PCI_CLASS_NODE *Level, UINT8 Code)
{
  for (; Level->Text != NULL; Level++) {
    if (Level->Code == Code) {
      return Level;
    }
  }
  return nullptr;
}

// Bit is a position counted from 0, not a mask.
struct BIT_LINE {
  UINT16 Bit;
  EFI_STRING_ID Message;
};

constexpr BIT_LINE mCommandBits[] = {
    {0, STR_PCI2_IO_SPACE},
    {1, STR_PCI2_MEMORY_SPACE},
    {2, STR_PCI2_BUS_MASTER},
    {3, STR_PCI2_SPECIAL_CYCLE},
    {4, STR_PCI2_MEM_WRITE_INVALIDATE},
    {5, STR_PCI2_PALETTE_SNOOPING},
    {6, STR_PCI2_PARITY_ERROR_RESPONSE},
    {7, STR_PCI2_STEPPING},
    {8, STR_PCI2_SERR_ENABLE},
    {9, STR_PCI2_FAST_BACK_TO_BACK},
};

// The status lines are split into two tables because bits 9 and 10 form one DEVSEL timing field,
// which is printed as a text between them.
constexpr BIT_LINE mStatusBitsLow[] = {
    {4, STR_PCI2_NEW_CAPABILITIES},
    {5, STR_PCI2_66_CAPABLE},
    {7, STR_PCI2_FAST_BACK},
    {8, STR_PCI2_MASTER_DATA},
};

constexpr BIT_LINE mStatusBitsHigh[] = {
    {11, STR_PCI2_SIGNALED_TARGET}, {12, STR_PCI2_RECEIVED_TARGET}, {13, STR_PCI2_RECEIVED_MASTER},
    {14, STR_PCI2_SIGNALED_ERROR},  {15, STR_PCI2_DETECTED_ERROR},
};

// Indexed by a two-bit field, so it needs exactly four entries; the value 3 selects the reserved
// text.
constexpr EFI_STRING_ID mDevselTexts[] = {STR_PCI2_FAST, STR_PCI2_MEDIUM, STR_PCI2_SLOW, STR_PCI2_RESERVED};

// The array length is deduced, so a table can grow without a count to maintain. A command value of
// 0x0006 prints 0 for bit 0, 1 for bits 1 and 2, and 0 for the rest.
template <UINTN Count> VOID PrintBits(UINT16 Value, const BIT_LINE (&Lines)[Count])
{
  for (const BIT_LINE &Line : Lines) {
    PrintHiiMessage(-1, -1, nullptr, Line.Message, gShellDebug1HiiHandle, UINTN((Value >> Line.Bit) & 1));
  }
}

// Reads one UINT16 or the first 16 bytes of a function.
EFI_STATUS ReadConfig(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                      UINT64 Address, UINTN Count, VOID *Buffer)
{
  // Count is in units of Width, not bytes: four 32-bit units fetch 16 bytes.
  return RootBridge->Pci.Read(RootBridge, Width, Address, Count, Buffer);
}

// Lists the functions below one root bridge; SHELL_ABORTED when the user breaks.
SHELL_STATUS ListRootBridge(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, VOID *Descriptors, BOOLEAN *HeaderPrinted)
{
  // One pass handles one bus range. Descriptors is this function's own copy of the pointer, and
  // the reader moves it forward.
  while (TRUE) {
    UINT16 MinBus = 0;
    UINT16 MaxBus = 0;
    BOOLEAN IsEnd = FALSE;
    if (EFI_ERROR(ReadNextBusRangeDescriptor(&Descriptors, &MinBus, &MaxBus, &IsEnd)) || IsEnd) {
      return SHELL_SUCCESS;
    }
    // The counter is wider than a bus number on purpose: an 8-bit one would wrap from 0xFF to 0
    // and never pass a MaxBus of 0xFF. The second bound keeps the narrowing to UINT8 exact.
    for (UINT16 Bus = MinBus; Bus <= MaxBus && Bus <= 0xFF; Bus++) {
      for (UINT8 Device = 0; Device <= 0x1F; Device++) {
        for (UINT8 Function = 0; Function <= 7; Function++) {
          if (IsBreakRequested()) {
            return SHELL_ABORTED;
          }
          // An absent function reads as all ones. Starting from that value makes a read that
          // leaves the variable alone count as absent too, which matters because the status is not
          // looked at.
          UINT16 VendorId = 0xFFFF;
          ReadConfig(RootBridge, EfiPciWidthUint16, PciAddress(UINT8(Bus), Device, Function, 0), 1, &VendorId);
          if (VendorId == 0xFFFF) {
            // PCI requires function 0 on a present device, so its absence rules out the other
            // seven. A gap at a higher number skips just that number, since functions need not be
            // contiguous.
            if (Function == 0) {
              break;
            }
            continue;
          }
          // The flag belongs to ListAll and is shared by its bridges, so the title appears once,
          // and not at all when nothing is found.
          if (!*HeaderPrinted) {
            PrintHiiMessage(-1, -1, nullptr, STR_PCI_LIST_TITLE, gShellDebug1HiiHandle);
            *HeaderPrinted = TRUE;
          }
          UINT32 Header[4] = {};
          ReadConfig(RootBridge, EfiPciWidthUint32, PciAddress(UINT8(Bus), Device, Function, 0), 4, Header);
          const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Header);
          PrintHiiMessage(-1, -1, nullptr, STR_PCI_LINE_P1, gShellDebug1HiiHandle, UINTN(RootBridge->SegmentNumber),
                          UINTN(Bus), UINTN(Device), UINTN(Function));
          // The class code is the three bytes at offsets 9 to 11, lowest first; the programming
          // interface at offset 9 is printed as a number further down.
          PrintPciClassNames(Bytes + 9, FALSE);
          PrintHiiMessage(-1, -1, nullptr, STR_PCI_LINE_P2, gShellDebug1HiiHandle, UINTN(Read16(Bytes)),
                          UINTN(Read16(Bytes + 2)), UINTN(Bytes[9]));
          // Bit 7 of the header type marks a multi-function device. It is consulted on function 0,
          // and when clear the other numbers are not probed, as such a device may answer to them
          // as well.
          if (Function == 0 && (Bytes[14] & 0x80) == 0) {
            break;
          }
        }
      }
    }
    // With no descriptors the reader reports buses 0 to 0xFF on each call and has nothing to
    // advance. Without this exit the same buses would be listed forever.
    if (Descriptors == NULL) {
      return SHELL_SUCCESS;
    }
  }
}

SHELL_STATUS ListAll(EFI_HANDLE *Handles, UINTN HandleCount)
{
  BOOLEAN HeaderPrinted = FALSE;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = nullptr;
    VOID *Descriptors = nullptr;
    if (EFI_ERROR(GetRootBridgeAndResources(Handles[Index], &RootBridge, &Descriptors))) {
      PrintHiiMessage(-1, -1, nullptr, STR_PCI_HANDLE_CFG_ERR, gShellDebug1HiiHandle, u"pci");
      return SHELL_NOT_FOUND;
    }
    const SHELL_STATUS Result = ListRootBridge(RootBridge, Descriptors, &HeaderPrinted);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  return SHELL_SUCCESS;
}

// A hexadecimal number argument's low 16 bits; FALSE (539 printed) when it is none.
BOOLEAN ReadHexArgument(const CHAR16 *Text, UINT16 *Value)
{
  UINT64 Number = 0;
  if (EFI_ERROR(StringToUint64(Text, &Number, TRUE, TRUE))) {
    PrintHiiMessage(-1, -1, nullptr, STR_PCI_INVALID_HEX, gShellDebug1HiiHandle, u"pci", Text);
    return FALSE;
  }
  *Value = UINT16(Number);
  return TRUE;
}

// The fields are 16 bits wide because ReadHexArgument stores through a UINT16 pointer;
// ShowFunction narrows bus, device and function after ReadLocation has checked their limits.
struct PCI_LOCATION {
  UINT16 Segment;
  UINT16 Bus;
  UINT16 Device;
  UINT16 Function;
  UINT16 ExtendedId;
};

// Segment, bus, device, function and "-ec" of the command line.
BOOLEAN ReadLocation(LIST_LINK *Package, PCI_LOCATION *Location)
{
  *Location = {0, 0, 0, 0, 0xFFFF};
  const CHAR16 *Segment = GetFlagValue(Package, u"-s");
  if (Segment != NULL && !ReadHexArgument(Segment, &Location->Segment)) {
    return FALSE;
  }
  struct {
    UINTN Position;
    UINT16 *Value;
    UINT16 Limit;
  } const Numbers[] = {{1, &Location->Bus, 0xFF}, {2, &Location->Device, 0x1F}, {3, &Location->Function, 7}};
  // Position 0 is the command name, so the numbers start at 1. A missing one keeps its preset 0:
  // "pci 0 1F" selects function 0 of device 0x1F. The limits are the largest values PCI can
  // address.
  for (const auto &Number : Numbers) {
    const CHAR16 *Text = GetPositionalArg(Package, Number.Position);
    if (Text == NULL) {
      continue;
    }
    if (!ReadHexArgument(Text, Number.Value)) {
      return FALSE;
    }
    if (*Number.Value > Number.Limit) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"pci", Text);
      return FALSE;
    }
  }
  // Without "-ec" the preset 0xFFFF stays in ExtendedId and is passed on to ExplainPcieCapability.
  const CHAR16 *ExtendedId = GetFlagValue(Package, u"-ec");
  return ExtendedId == NULL || ReadHexArgument(ExtendedId, &Location->ExtendedId);
}

SHELL_STATUS ShowFunction(LIST_LINK *Package, EFI_HANDLE *Handles, UINTN HandleCount)
{
  PCI_LOCATION Location;
  if (!ReadLocation(Package, &Location)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = nullptr;
  if (EFI_ERROR(FindRootBridge(Handles, HandleCount, Location.Segment, Location.Bus, &RootBridge))) {
    PrintHiiMessage(-1, -1, nullptr, STR_PCI_NO_FIND, gShellDebug1HiiHandle, u"pci", UINTN(Location.Segment),
                    UINTN(Location.Bus));
    return SHELL_NOT_FOUND;
  }
  const UINT8 Bus = UINT8(Location.Bus);
  const UINT8 Device = UINT8(Location.Device);
  const UINT8 Function = UINT8(Location.Function);
  UINT8 Config[PCI_CONFIG_SIZE] = {};
  if (EFI_ERROR(
          ReadConfig(RootBridge, EfiPciWidthUint8, PciAddress(Bus, Device, Function, 0), PCI_CONFIG_SIZE, Config))) {
    PrintHiiMessage(-1, -1, nullptr, STR_PCI_NO_CFG, gShellDebug1HiiHandle, u"pci");
    return SHELL_ACCESS_DENIED;
  }
  // This must precede the explain calls, which reach OffsetOf. Config lives on this function's
  // stack, so the pointer is of no use after the return.
  CurrentConfigSpace = Config;
  PrintHiiMessage(-1, -1, nullptr, STR_PCI_INFO, gShellDebug1HiiHandle, UINTN(Location.Segment), UINTN(Bus),
                  UINTN(Device), UINTN(Function), UINTN(Location.Segment), UINTN(Bus), UINTN(Device), UINTN(Function));
  DumpHexToConsole(2, 0, 0x40, Config);
  PrintFormatted(-1, -1, u"\r\n");
  // The dump is split at 0x40, where the standard header ends and the area that holds the
  // capabilities starts.
  DumpHexToConsole(2, 0x40, PCI_CONFIG_SIZE - 0x40, Config + 0x40);

  const UINT8 ExpressOffset = FindCapability(Config, PCI_CAPABILITY_ID_PCIEXP);
  UINT8 *Extended = nullptr;
  // Extended space is read just for functions with a PCI Express capability. Extended stays null
  // without one, and also when the allocation or the read fails; the ordinary registers are still
  // shown then.
  if (ExpressOffset != 0) {
    Extended = static_cast<UINT8 *>(PoolAllocZeroed(PCI_EXTENDED_SIZE));
    // Offsets from 0x100 up do not fit the register byte, so the protocol takes them in the upper
    // 32 bits. For bus 0, device 0x1F, function 3 the result is 0x00000100001F0300.
    const UINT64 ExtendedAddress = PciAddress(Bus, Device, Function, 0) | (UINT64(0x100) << 32);
    // The read counts 32-bit units: 0xF00 / 4 = 0x3C0.
    if (Extended != NULL &&
        EFI_ERROR(ReadConfig(RootBridge, EfiPciWidthUint32, ExtendedAddress, PCI_EXTENDED_SIZE / 4, Extended))) {
      PoolFree(Extended);
      Extended = nullptr;
    }
    if (Extended != NULL && !IsBreakRequested()) {
      PrintFormatted(-1, -1, u"\r\n%HStart dumping PCIex extended configuration space (0x100 - 0xFFF).%N\r\n\r\n");
      DumpHexToConsole(2, 0x100, PCI_EXTENDED_SIZE, Extended);
    }
  }
  if (GetFlagPresent(Package, u"-i")) {
    ExplainConfigHeader(Config);
    // A non-null Extended implies a nonzero ExpressOffset, so the pointer passed below does refer
    // to the capability.
    if (Extended != NULL && !IsBreakRequested()) {
      ExplainPcieCapability(Config + ExpressOffset, Extended, Location.ExtendedId);
    }
  }
  if (Extended != NULL) {
    PoolFree(Extended);
  }
  return SHELL_SUCCESS;
}

// The root-bridge handles, in a buffer grown once to the size the lookup asks for.
EFI_STATUS LocateRootBridges(EFI_HANDLE **Handles, UINTN *HandleCount)
{
  UINTN Size = sizeof(EFI_HANDLE);
  *HandleCount = 0;
  *Handles = static_cast<EFI_HANDLE *>(PoolAllocZeroed(Size));
  if (*Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size goes in as the room available and comes back as the bytes needed or used. One handle fits
  // at first; with more, the call reports EFI_BUFFER_TOO_SMALL and is repeated with the larger
  // buffer.
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Size, *Handles);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    EFI_HANDLE *Larger = static_cast<EFI_HANDLE *>(PoolRealloc(sizeof(EFI_HANDLE), Size, *Handles));
    *Handles = Larger;
    if (Larger == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gBS->LocateHandle(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Size, *Handles);
  }
  // Other failures become EFI_NOT_FOUND, which keeps them apart from lack of memory for RunPci.
  // The buffer may still be allocated here, so the caller frees it whenever it is not null.
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  *HandleCount = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

SHELL_STATUS RunPci(LIST_LINK *Package)
{
  const UINTN Count = CountPositionalArgs(Package);
  // The command name is counted, so 2 means a bus without a device. Valid counts are 1 to list, 3
  // for bus and device, and 4 with a function.
  if (Count == 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"pci");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count >= 5) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"pci");
    return SHELL_INVALID_PARAMETER;
  }
  constexpr const CHAR16 *ValueFlags[] = {u"-ec", u"-s"};
  // Checked before the handles are allocated, so these early returns have nothing to release.
  for (const CHAR16 *Flag : ValueFlags) {
    if (GetFlagPresent(Package, Flag) && GetFlagValue(Package, Flag) == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"pci", Flag);
      return SHELL_INVALID_PARAMETER;
    }
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN HandleCount = 0;
  const EFI_STATUS Status = LocateRootBridges(&Handles, &HandleCount);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"pci");
    Result = SHELL_OUT_OF_RESOURCES;
  } else if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_NF, gShellDebug1HiiHandle, u"pci");
    Result = SHELL_NOT_FOUND;
  } else if (Count == 1) {
    Result = ListAll(Handles, HandleCount);
  } else {
    Result = ShowFunction(Package, Handles, HandleCount);
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Result;
}

} // namespace

EFI_STATUS EFIAPI GetRootBridgeAndResources(EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridge,
                                            VOID **Descriptors)
{
  EFI_STATUS Status =
      gBS->HandleProtocol(Handle, &gEfiPciRootBridgeIoProtocolGuid, reinterpret_cast<VOID **>(RootBridge));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = (*RootBridge)->Configuration(*RootBridge, Descriptors);
  // A bridge that cannot report its resources is not an error. The null descriptor pointer tells
  // the callers to treat it as covering buses 0 to 0xFF.
  if (Status == EFI_UNSUPPORTED) {
    *Descriptors = nullptr;
    return EFI_SUCCESS;
  }
  return Status;
}

// Works as an iterator: a found range moves *Descriptors past its entry, so the next call
// continues from there. At the end tag the pointer is left unchanged and IsEnd is set, with MinBus
// and MaxBus untouched. A null list yields the full range and never sets IsEnd, so callers that
// loop must handle it themselves.
EFI_STATUS EFIAPI ReadNextBusRangeDescriptor(VOID **Descriptors, UINT16 *MinBus, UINT16 *MaxBus, BOOLEAN *IsEnd)
{
  *IsEnd = FALSE;
  if (*Descriptors == NULL) {
    *MinBus = 0;
    *MaxBus = 0xFF;
    return EFI_SUCCESS;
  }
  const UINT8 *Cursor = static_cast<const UINT8 *>(*Descriptors);
  while (Cursor[0] != ACPI_END_TAG) {
    // Byte 3 holds the resource type; memory and I/O ranges are passed over. The minimum follows
    // at offset 14 and the maximum at 22, after the 8-byte granularity at 6.
    if (Cursor[0] == ACPI_QWORD_ADDRESS_SPACE && Cursor[3] == RESOURCE_BUS) {
      UINT64 Minimum = 0;
      UINT64 Maximum = 0;
      CopyBuffer(&Minimum, Cursor + 14, sizeof(Minimum));
      CopyBuffer(&Maximum, Cursor + 22, sizeof(Maximum));
      *MinBus = UINT16(Minimum);
      *MaxBus = UINT16(Maximum);
      *Descriptors = const_cast<UINT8 *>(Cursor + QWORD_DESCRIPTOR_SIZE);
      return EFI_SUCCESS;
    }
    Cursor += QWORD_DESCRIPTOR_SIZE;
  }
  *IsEnd = TRUE;
  return EFI_SUCCESS;
}

// *RootBridge is overwritten for each handle tried, so it names the wanted bridge only when
// EFI_SUCCESS is returned. A handle that cannot be opened ends the search with its error.
EFI_STATUS EFIAPI FindRootBridge(EFI_HANDLE *Handles, UINTN HandleCount, UINT16 Segment, UINT16 Bus,
                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridge)
{
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    VOID *Descriptors = nullptr;
    EFI_STATUS Status = GetRootBridgeAndResources(Handles[Index], RootBridge, &Descriptors);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((*RootBridge)->SegmentNumber != Segment) {
      continue;
    }
    if (Descriptors == NULL) {
      return EFI_SUCCESS;
    }
    while (TRUE) {
      UINT16 MinBus = 0;
      UINT16 MaxBus = 0;
      BOOLEAN IsEnd = FALSE;
      ReadNextBusRangeDescriptor(&Descriptors, &MinBus, &MaxBus, &IsEnd);
      if (IsEnd) {
        break;
      }
      // Both ends are inclusive: a range of 0 to 0x3F contains bus 0x3F but not 0x40.
      if (MinBus <= Bus && Bus <= MaxBus) {
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

// Returns the offset of the capability, or 0 when there is none; 0 is unambiguous because
// capabilities lie at 0x40 or above. ConfigSpace must hold the full 256 bytes.
UINT8 EFIAPI FindCapability(const UINT8 *ConfigSpace, UINT8 CapabilityId)
{
  if ((ConfigSpace[6] & 0x10) == 0) {
    return 0;
  }
  // Masking off the multi-function bit leaves the layout number, which decides where the list
  // pointer is: 0x34 for devices and PCI bridges, 0x14 for CardBus bridges.
  const UINT8 HeaderType = ConfigSpace[14] & 0x7F;
  UINT8 Pointer = 0;
  if (HeaderType == 0 || HeaderType == 1) {
    Pointer = ConfigSpace[0x34];
  } else if (HeaderType == 2) {
    Pointer = ConfigSpace[0x14];
  } else {
    return 0;
  }
  // A pointer below 0x40, such as the terminating 0, or one not on a 4-byte boundary ends the
  // walk. The largest one accepted is 0xFC, so the link byte after it is still inside the buffer.
  for (UINTN Step = 0; Step < MAX_CAPABILITY_STEPS && Pointer >= 0x40 && Pointer % 4 == 0; Step++) {
    if (ConfigSpace[Pointer] == CapabilityId) {
      return Pointer;
    }
    const UINT8 Next = ConfigSpace[Pointer + 1];
    // An entry linked to itself ends the search at once; longer loops run until the step bound.
    if (Next == Pointer) {
      return 0;
    }
    Pointer = Next;
  }
  return 0;
}

// Presetting the three outputs lets each return below leave the unmatched levels as
// UNDEFINED_TEXT. 0x0C0330 gives "Serial Bus Controllers", "USB" and "xHCI"; 0x0C0331 keeps the
// first two and leaves the interface undefined.
VOID EFIAPI GetClassText(UINT32 ClassCode, const CHAR16 **Base, const CHAR16 **Sub, const CHAR16 **Interface)
{
  *Base = UNDEFINED_TEXT;
  *Sub = UNDEFINED_TEXT;
  *Interface = UNDEFINED_TEXT;
  const PCI_CLASS_NODE *Node = FindClassNode(PciClassTreeRoot(), UINT8(ClassCode >> 16));
  if (Node == NULL) {
    return;
  }
  *Base = Node->Text;
  // The condition also moves Node down a level, so the null test has to come first.
  if (Node->Next == NULL || (Node = FindClassNode(Node->Next, UINT8(ClassCode >> 8))) == NULL) {
    return;
  }
  *Sub = Node->Text;
  if (Node->Next == NULL || (Node = FindClassNode(Node->Next, UINT8(ClassCode))) == NULL) {
    return;
  }
  *Interface = Node->Text;
}

VOID EFIAPI PrintPciClassNames(const UINT8 *ClassCode, BOOLEAN IncludeInterface)
{
  // The bytes are stored lowest first: 30 03 0C becomes 0x0C0330.
  const UINT32 Code = UINT32(ClassCode[0]) | UINT32(ClassCode[1]) << 8 | UINT32(ClassCode[2]) << 16;
  const CHAR16 *Base = nullptr;
  const CHAR16 *Sub = nullptr;
  const CHAR16 *Interface = nullptr;
  GetClassText(Code, &Base, &Sub, &Interface);
  if (IncludeInterface) {
    PrintFormatted(-1, -1, u"%s - %s - %s", Base, Sub, Interface);
  } else {
    PrintFormatted(-1, -1, u"%s - %s", Base, Sub);
  }
}

VOID EFIAPI ExplainCommandRegister(const UINT8 *Command)
{
  const UINT16 Value = Read16(Command);
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_COMMAND, gShellDebug1HiiHandle, OffsetOf(Command), UINTN(Value));
  PrintBits(Value, mCommandBits);
}

VOID EFIAPI ExplainStatusRegister(const UINT8 *Status)
{
  const UINT16 Value = Read16(Status);
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_STATUS, gShellDebug1HiiHandle, OffsetOf(Status), UINTN(Value));
  PrintBits(Value, mStatusBitsLow);
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_DEVSEL_TIMING, gShellDebug1HiiHandle);
  // Bits 9 and 10 choose the text: for 0x0210 the shift leaves 1, which is the medium timing.
  PrintHiiMessage(-1, -1, nullptr, mDevselTexts[(Value >> 9) & 3], gShellDebug1HiiHandle);
  PrintBits(Value, mStatusBitsHigh);
}

VOID EFIAPI ExplainConfigHeader(const UINT8 *ConfigSpace)
{
  PrintFormatted(-1, -1, u"\r\n");
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_VENDOR_ID, gShellDebug1HiiHandle, OffsetOf(ConfigSpace),
                  UINTN(Read16(ConfigSpace)), OffsetOf(ConfigSpace + 2), UINTN(Read16(ConfigSpace + 2)));
  ExplainCommandRegister(ConfigSpace + 4);
  ExplainStatusRegister(ConfigSpace + 6);
  PrintFormatted(-1, -1, u"\r\n");
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_REVISION_ID, gShellDebug1HiiHandle, OffsetOf(ConfigSpace + 8),
                  UINTN(ConfigSpace[8]));
  const UINT8 Bist = ConfigSpace[0x0F];
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_BIST, gShellDebug1HiiHandle, OffsetOf(ConfigSpace + 0x0F));
  // Bit 7 says whether a self-test exists; the low four bits, its completion code, mean something
  // only in that case.
  if ((Bist & 0x80) != 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_PCI2_CAPABLE_RETURN, gShellDebug1HiiHandle, UINTN(Bist & 0x0F));
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_PCI2_INCAPABLE, gShellDebug1HiiHandle);
  }
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_CACHE_LINE_SIZE, gShellDebug1HiiHandle, OffsetOf(ConfigSpace + 0x0C),
                  UINTN(ConfigSpace[0x0C]));
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_LATENCY_TIMER, gShellDebug1HiiHandle, OffsetOf(ConfigSpace + 0x0D),
                  UINTN(ConfigSpace[0x0D]));
  const UINT8 HeaderType = ConfigSpace[0x0E];
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_HEADER_TYPE, gShellDebug1HiiHandle, OffsetOf(ConfigSpace + 0x0E),
                  UINTN(HeaderType));
  PrintHiiMessage(-1, -1, nullptr, (HeaderType & 0x80) != 0 ? STR_PCI2_MULTI_FUNCTION : STR_PCI2_SINGLE_FUNCTION,
                  gShellDebug1HiiHandle);
  constexpr EFI_STRING_ID HeaderKinds[] = {STR_PCI2_PCI_DEVICE, STR_PCI2_P2P_BRIDGE, STR_PCI2_CARDBUS_BRIDGE};
  // The byte carries two facts: 0x81 is a multi-function device whose layout is 1, a PCI-to-PCI
  // bridge. Layouts past the table get the reserved text.
  const UINT8 Kind = HeaderType & 0x7F;
  PrintHiiMessage(-1, -1, nullptr, Kind < ARRAY_SIZE(HeaderKinds) ? HeaderKinds[Kind] : STR_PCI2_RESERVED_HEADER,
                  gShellDebug1HiiHandle);
  PrintHiiMessage(-1, -1, nullptr, STR_PCI2_CLASS, gShellDebug1HiiHandle);
  PrintPciClassNames(ConfigSpace + 9, TRUE);
  PrintFormatted(-1, -1, u"\r\n");
}

SHELL_STATUS EFIAPI PciCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"pci", mPciParams, &Package, &Result)) {
    return Result;
  }
  Result = RunPci(Package);
  // The pointer still holds the address of ShowFunction's array, which is gone by now, so it is
  // cleared.
  CurrentConfigSpace = nullptr;
  FreeParsedLine(Package);
  return Result;
}
