// mm: reads or writes one unit of memory, memory-mapped I/O, I/O, PCI or PCI Express
// configuration space, once or interactively over consecutive units.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/CpuIo2.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// Moves one unit of 1, 2, 4 or 8 bytes between the command line and an address in one of five
// address spaces. The entry point settles the argument count and the address space; RunMm then
// checks width, address and alignment, and looks up the root bridge and CPU I/O protocol once.
// These travel in an MM_TARGET through AccessUnit to AccessMemoryUnit, which picks the way to
// reach the address. Given a value, the command writes it and ends; otherwise it reads once or
// enters a loop that shows a unit, takes an answer and steps to the next.
enum MM_ACCESS_TYPE { ShellMmMemory, ShellMmMemoryMappedIo, ShellMmIo, ShellMmPci, ShellMmPciExpress };

constexpr PARAM_DEFINITION mMmParams[] = {
    {u"-mmio", PARAM_KIND_FLAG}, {u"-mem", PARAM_KIND_FLAG}, {u"-io", PARAM_KIND_FLAG}, {u"-pci", PARAM_KIND_FLAG},
    {u"-pcie", PARAM_KIND_FLAG}, {u"-n", PARAM_KIND_FLAG},   {u"-w", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

struct MM_ACCESS_FLAG {
  const CHAR16 *Flag;
  MM_ACCESS_TYPE Type;
  EFI_STRING_ID Label;
};

// Rows must stay in the order of MM_ACCESS_TYPE, because PrintUnit uses the type as the index:
// ShellMmIo is 2 and its row is the third.
constexpr MM_ACCESS_FLAG mAccessFlags[] = {
    {u"-mem", ShellMmMemory, STR_MM_MEM},
    {u"-mmio", ShellMmMemoryMappedIo, STR_MM_MMIO},
    {u"-io", ShellMmIo, STR_MM_IO},
    {u"-pci", ShellMmPci, STR_MM_PCI},
    {u"-pcie", ShellMmPciExpress, STR_MM_PCIE},
};

// ACPI resource descriptors of a root bridge's configuration.
constexpr UINT8 ACPI_QWORD_ADDRESS_SPACE = 0x8A;
constexpr UINT8 ACPI_END_TAG = 0x79;
constexpr UINT8 RESOURCE_MEMORY = 0;
constexpr UINT8 RESOURCE_IO = 1;
constexpr UINT8 RESOURCE_BUS = 2;

#pragma pack(push, 1)
// Packed to match the bytes the bridge returns: 6 bytes of small fields plus five 8-byte fields
// make 46. With padding, the fields and the step to the next descriptor would both be off.
struct ACPI_QWORD_DESCRIPTOR {
  UINT8 Descriptor;
  UINT16 Length;
  UINT8 ResourceType;
  UINT8 GeneralFlags;
  UINT8 SpecificFlags;
  UINT64 Granularity;
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 TranslationOffset;
  UINT64 RangeLength;
};
#pragma pack(pop)
static_assert(sizeof(ACPI_QWORD_DESCRIPTOR) == 46, "a QWORD address space descriptor is 46 bytes");

constexpr UINT64 MaxValueOfWidth(UINTN Size)
{
  // Size 8 is a case of its own because shifting a 64-bit value by 64 is undefined. Size 2 gives
  // (1 << 16) - 1 = 0xFFFF.
  return Size == 8 ? MAX_UINT64 : (UINT64(1) << (8 * Size)) - 1;
}

// Width code of the root bridge and CPU I/O protocols for a unit size.
constexpr UINTN WidthCode(UINTN Size)
{
  return Size == 1 ? 0 : Size == 2 ? 1 : Size == 4 ? 2 : 3;
}

// TRUE when one of the bridge's descriptors of that resource type holds the value.
BOOLEAN ConfigurationHolds(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, UINT8 ResourceType, UINT64 Value)
{
  VOID *Resources = nullptr;
  if (EFI_ERROR(RootBridge->Configuration(RootBridge, &Resources)) || Resources == NULL) {
    return FALSE;
  }
  const UINT8 *Cursor = static_cast<const UINT8 *>(Resources);
  while (*Cursor == ACPI_QWORD_ADDRESS_SPACE) {
    ACPI_QWORD_DESCRIPTOR Descriptor;
    CopyBuffer(&Descriptor, Cursor, sizeof(Descriptor));
    // Both bounds are inclusive: a bridge with buses 0 to 0x1F holds bus 0x1F but not 0x20.
    if (Descriptor.ResourceType == ResourceType && Descriptor.Minimum <= Value && Value <= Descriptor.Maximum) {
      return TRUE;
    }
    Cursor += sizeof(ACPI_QWORD_DESCRIPTOR);
  }
  return FALSE;
}

UINT64 RootBridgePciAddress(BOOLEAN PciForm, UINT64 Address)
{
  UINT16 Segment = 0;
  UINT8 Bus = 0;
  UINT8 Device = 0;
  UINT8 Function = 0;
  UINT32 Register = 0;
  SplitPciAddress(PciForm, Address, &Segment, &Bus, &Device, &Function, &Register);
  // Bus, device and function go to bits 24, 16 and 8. A register up to 0xFF fits in the low byte,
  // a larger one goes to the upper 32 bits: bus 2, device 3, function 1 gives 0x02030110 for
  // register 0x10 and 0x0000010402030100 for register 0x104. The segment is left out, since the
  // chosen root bridge already fixes it.
  UINT64 Result = (UINT64(Bus) << 24) | (UINT64(Device) << 16) | (UINT64(Function) << 8);
  if (Register > 0xFF) {
    return Result | (UINT64(Register) << 32);
  }
  return Result | Register;
}

VOID PrintUnit(MM_ACCESS_TYPE Type, UINT64 Address, UINTN Size, UINT64 Value, BOOLEAN WithAddress)
{
  if (WithAddress) {
    PrintHiiMessage(-1, -1, nullptr, mAccessFlags[Type].Label, gShellDebug1HiiHandle);
    PrintHiiMessage(-1, -1, nullptr, STR_MM_ADDRESS, gShellDebug1HiiHandle, Address);
  }
  PrintHiiMessage(-1, -1, nullptr, STR_MM_BUF, gShellDebug1HiiHandle, UINTN(2 * Size), Value & MaxValueOfWidth(Size));
}

struct MM_TARGET {
  MM_ACCESS_TYPE Type;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge;
  EFI_CPU_IO2_PROTOCOL *CpuIo;
  UINTN Size;
};

// A memory unit nothing backs is refused before it is touched (AccessMemoryRange).
EFI_STATUS AccessUnit(const MM_TARGET &Target, BOOLEAN Read, UINT64 Address, UINT64 *Value)
{
  // A narrow read fills only Size bytes of the 64-bit value, so the rest is cleared first. On a
  // write the value is input and must stay as it is.
  if (Read) {
    *Value = 0;
  }
  return AccessMemoryUnit(Target.Type, Target.RootBridge, Target.CpuIo, Read, Address, Target.Size, Value);
}

// The interactive loop over consecutive units from Address.
SHELL_STATUS InteractiveLoop(const MM_TARGET &Target, UINT64 Address)
{
  CHAR16 *Answer = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  while (TRUE) {
    UINT64 Value = 0;
    if (EFI_ERROR(AccessUnit(Target, TRUE, Address, &Value))) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_ER, gShellDebug1HiiHandle, u"mm");
      Result = SHELL_NOT_FOUND;
      break;
    }
    PrintUnit(Target.Type, Address, Target.Size, Value, TRUE);
    PrintFormatted(-1, -1, u" > ");
    // The previous round's answer is freed here and the pointer cleared, so that a failed prompt
    // cannot lead to a second free after the loop.
    if (Answer != NULL) {
      PoolFree(Answer);
      Answer = nullptr;
    }
    if (EFI_ERROR(PromptForAnswer(PROMPT_KIND_FREE_TEXT, nullptr, reinterpret_cast<VOID **>(&Answer))) ||
        IsBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
    const CHAR16 *Text = Answer != NULL ? Answer : u"";
    while (*Text == u' ' || *Text == u'\t') {
      Text++;
    }
    if (*Text == u'.' || *Text == u'q' || *Text == u'Q') {
      break;
    }
    // A blank answer skips the write and goes on to the next unit.
    if (*Text != u'\0') {
      UINT64 NewValue = 0;
      // Text that is no number, or a value too wide for the unit, such as 0x100 at size 1, writes
      // nothing; the same unit is read and shown again.
      if (EFI_ERROR(StringToUint64(Text, &NewValue, TRUE, TRUE)) || NewValue > MaxValueOfWidth(Target.Size)) {
        PrintHiiMessage(-1, -1, nullptr, STR_MM_ERROR, gShellDebug1HiiHandle, u"mm");
        continue;
      }
      if (EFI_ERROR(AccessUnit(Target, FALSE, Address, &NewValue))) {
        PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_ER, gShellDebug1HiiHandle, u"mm");
        Result = SHELL_NOT_FOUND;
        break;
      }
    }
    // The last unit of the address space has no next one.
    if (Address + Target.Size < Address || Address + Target.Size == 0) {
      break;
    }
    Address += Target.Size;
    PrintFormatted(-1, -1, u"\r\n");
  }
  if (Answer != NULL) {
    PoolFree(Answer);
  }
  return Result;
}

// Everything after the parse; the flags are known to be consistent.
SHELL_STATUS RunMm(const LIST_LINK *Package, MM_ACCESS_TYPE Type)
{
  MM_TARGET Target = {Type, nullptr, nullptr, 1};
  // In a script there is no prompt, even without -n, and the value is printed without its address.
  const BOOLEAN InScript = mShellProtocol->BatchIsActive();
  const BOOLEAN Interactive = !InScript && !GetFlagPresent(Package, u"-n");
  const CHAR16 *WidthText = GetFlagValue(Package, u"-w");
  if (WidthText != NULL) {
    Target.Size = StringToUintn(WidthText);
    if (Target.Size != 1 && Target.Size != 2 && Target.Size != 4 && Target.Size != 8) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PROBLEM_VAL, gShellDebug1HiiHandle, u"mm", WidthText, u"-w");
      return SHELL_INVALID_PARAMETER;
    }
  }
  const CHAR16 *AddressText = GetPositionalArg(Package, 1);
  UINT64 Address = 0;
  if (EFI_ERROR(StringToUint64(AddressText, &Address, TRUE, FALSE))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"mm", AddressText);
    return SHELL_INVALID_PARAMETER;
  }
  // Relies on Size being a power of two by now: with size 4 the mask is 3, so 0x1006 leaves 2 and
  // is refused, while 0x1008 leaves 0.
  if ((Address & (Target.Size - 1)) != 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_MM_NOT_ALIGNED, gShellDebug1HiiHandle, u"mm", Address);
    return SHELL_INVALID_PARAMETER;
  }
  // Run for every type, since it also fetches the CPU I/O protocol. Only the PCI types need a
  // bridge: FALSE means that none was found, TRUE with a NULL bridge that none covers the segment
  // and bus.
  const BOOLEAN Located = FindRootBridgeForAddress(Type, Address, &Target.CpuIo, &Target.RootBridge);
  if (Type == ShellMmPci || Type == ShellMmPciExpress) {
    if (!Located) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_NF, gShellDebug1HiiHandle, u"mm");
      return SHELL_NOT_FOUND;
    }
    if (Target.RootBridge == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_MM_PCIE_ADDRESS_RANGE, gShellDebug1HiiHandle, u"mm", Address);
      return SHELL_INVALID_PARAMETER;
    }
  }
  UINT64 Probe = 0;
  // A memory address nothing backs is reported as a bad parameter before any write or prompt. The
  // test is a real read of the unit. Only EFI_UNSUPPORTED counts here; another error is left to
  // the access that follows.
  if (Type == ShellMmMemory && AccessMemoryRange(TRUE, Address, Target.Size, 1, &Probe) == EFI_UNSUPPORTED) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"mm", AddressText);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *ValueText = GetPositionalArg(Package, 2);
  if (ValueText != NULL) {
    UINT64 Value = 0;
    if (EFI_ERROR(StringToUint64(ValueText, &Value, TRUE, FALSE)) || Value > MaxValueOfWidth(Target.Size)) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"mm", ValueText);
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(AccessUnit(Target, FALSE, Address, &Value))) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_ER, gShellDebug1HiiHandle, u"mm");
      return SHELL_NOT_FOUND;
    }
    return SHELL_SUCCESS;
  }
  if (Interactive) {
    return InteractiveLoop(Target, Address);
  }
  UINT64 Value = 0;
  if (EFI_ERROR(AccessUnit(Target, TRUE, Address, &Value))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_ER, gShellDebug1HiiHandle, u"mm");
    return SHELL_NOT_FOUND;
  }
  PrintUnit(Type, Address, Target.Size, Value, !InScript);
  PrintFormatted(-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}

} // namespace

// In the PCI form, 0x102030110 splits into segment 1, bus 2, device 3, function 1 and register
// 0x10. The PCI Express form has a 12-bit register, which moves the other fields up by 4 bits:
// 0x20301104 is bus 2, device 3, function 1, register 0x104. Segment and Bus are always written
// and must not be NULL; the other outputs may be.
VOID EFIAPI SplitPciAddress(BOOLEAN PciForm, UINT64 Address, UINT16 *Segment, UINT8 *Bus, UINT8 *Device,
                            UINT8 *Function, UINT32 *Register)
{
  if (PciForm) {
    *Segment = UINT16(Address >> 32);
    *Bus = UINT8(Address >> 24);
    if (Device != NULL) {
      *Device = UINT8(Address >> 16);
    }
    if (Function != NULL) {
      *Function = UINT8(Address >> 8);
    }
    if (Register != NULL) {
      *Register = UINT32(Address & 0xFF);
    }
    return;
  }
  *Segment = UINT16(Address >> 36);
  *Bus = UINT8(Address >> 28);
  if (Device != NULL) {
    *Device = UINT8(Address >> 20);
  }
  if (Function != NULL) {
    *Function = UINT8((Address >> 12) & 0xFF);
  }
  if (Register != NULL) {
    *Register = UINT32(Address & 0xFFF);
  }
}

// The return value tells only whether root bridge handles were found; the match, if there is one,
// is in RootBridge, so PCI callers have to check both. CpuIo is set on either path, to NULL when
// the protocol cannot be located.
BOOLEAN EFIAPI FindRootBridgeForAddress(UINTN AccessType, UINT64 Address, EFI_CPU_IO2_PROTOCOL **CpuIo,
                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridge)
{
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(CpuIo)))) {
    *CpuIo = nullptr;
  }
  *RootBridge = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Count, &Handles)) ||
      Count == 0) {
    return FALSE;
  }
  const BOOLEAN PciSpace = AccessType == ShellMmPci || AccessType == ShellMmPciExpress;
  UINT16 Segment = 0;
  UINT8 Bus = 0;
  if (PciSpace) {
    SplitPciAddress(AccessType == ShellMmPci, Address, &Segment, &Bus, nullptr, nullptr, nullptr);
  }
  for (UINTN Index = 0; Index < Count && *RootBridge == NULL; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Candidate = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid,
                                      reinterpret_cast<VOID **>(&Candidate))) ||
        Candidate == NULL) {
      continue;
    }
    // Plain memory never gets a bridge. A PCI address must match the segment before its bus is
    // compared, since bus numbers repeat across segments.
    if (AccessType == ShellMmMemory || (PciSpace && Candidate->SegmentNumber != Segment)) {
      continue;
    }
    const UINT8 Resource = PciSpace ? RESOURCE_BUS : AccessType == ShellMmIo ? RESOURCE_IO : RESOURCE_MEMORY;
    if (ConfigurationHolds(Candidate, Resource, PciSpace ? Bus : Address)) {
      *RootBridge = Candidate;
    }
  }
  gBS->FreePool(Handles);
  return TRUE;
}

// Tries the ways to the address in a fixed order: AccessMemoryRange for plain memory, the root
// bridge for PCI, and for I/O and MMIO the bridge, then CPU I/O 2, then a direct access for MMIO
// alone. Size must be 1, 2, 4 or 8, and Buffer a full UINT64, since the direct path uses it as
// one.
EFI_STATUS EFIAPI AccessMemoryUnit(UINTN AccessType, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge,
                                   EFI_CPU_IO2_PROTOCOL *CpuIo, BOOLEAN Read, UINT64 Address, UINTN Size, VOID *Buffer)
{
  if (AccessType == ShellMmMemory) {
    return AccessMemoryRange(Read, Address, Size, 1, Buffer);
  }
  if (AccessType == ShellMmPci || AccessType == ShellMmPciExpress) {
    if (RootBridge == NULL) {
      return EFI_NOT_FOUND;
    }
    const UINT64 PciAddress = RootBridgePciAddress(AccessType == ShellMmPci, Address);
    const auto Width = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH(WidthCode(Size));
    return Read ? RootBridge->Pci.Read(RootBridge, Width, PciAddress, 1, Buffer)
                : RootBridge->Pci.Write(RootBridge, Width, PciAddress, 1, Buffer);
  }
  const BOOLEAN Io = AccessType == ShellMmIo;
  if (RootBridge != NULL) {
    const EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS &Access = Io ? RootBridge->Io : RootBridge->Mem;
    const auto Width = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH(WidthCode(Size));
    // A failure here is not returned: the same access is tried again through CPU I/O 2.
    if (!EFI_ERROR(Read ? Access.Read(RootBridge, Width, Address, 1, Buffer)
                        : Access.Write(RootBridge, Width, Address, 1, Buffer))) {
      return EFI_SUCCESS;
    }
  }
  // CPU I/O 2 reaches the whole bus: what it refuses, no device answers, and a direct
  // access would only read a value nothing gave.
  if (CpuIo != NULL) {
    const EFI_CPU_IO_PROTOCOL_ACCESS &Access = Io ? CpuIo->Io : CpuIo->Mem;
    const auto Width = EFI_CPU_IO_PROTOCOL_WIDTH(WidthCode(Size));
    return Read ? Access.Read(CpuIo, Width, Address, 1, Buffer) : Access.Write(CpuIo, Width, Address, 1, Buffer);
  }
  // This platform has no I/O ports: there is nothing a direct port access could reach.
  if (Io) {
    return EFI_UNSUPPORTED;
  }
  // Reached only for MMIO without a CPU I/O protocol. A read sets all 64 bits of the value
  // whatever the size, and a write takes its low bytes.
  UINT64 *Value = static_cast<UINT64 *>(Buffer);
  const UINTN Mmio = UINTN(Address);
  switch (Size) {
  case 1:
    Read ? void(*Value = ReadMmio8(Mmio)) : void(WriteMmio8(Mmio, UINT8(*Value)));
    break;
  case 2:
    Read ? void(*Value = ReadMmio16(Mmio)) : void(WriteMmio16(Mmio, UINT16(*Value)));
    break;
  case 4:
    Read ? void(*Value = ReadMmio32(Mmio)) : void(WriteMmio32(Mmio, UINT32(*Value)));
    break;
  default:
    Read ? void(*Value = ReadMmio64(Mmio)) : void(WriteMmio64(Mmio, *Value));
    break;
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI MmCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"mm", mMmParams, &Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(Package);
  // The command name is counted too: mm 1000 is 2, and mm 1000 5 is 3, the most allowed.
  if (Count < 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"mm");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count >= 4) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"mm");
    Result = SHELL_INVALID_PARAMETER;
  } else if (GetFlagPresent(Package, u"-w") && GetFlagValue(Package, u"-w") == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"mm", u"-w");
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Result != SHELL_SUCCESS) {
    FreeParsedLine(Package);
    return Result;
  }
  UINTN Flags = 0;
  MM_ACCESS_TYPE Type = ShellMmMemory;
  // With no flag the type stays ShellMmMemory. With several, Type holds the last match, but the
  // count rejects the line before it is used.
  for (const MM_ACCESS_FLAG &Flag : mAccessFlags) {
    if (GetFlagPresent(Package, Flag.Flag)) {
      Flags++;
      Type = Flag.Type;
    }
  }
  if (Flags > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"mm");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Result = RunMm(Package, Type);
  }
  FreeParsedLine(Package);
  return Result;
}
