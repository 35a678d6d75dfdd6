// dmem: hex dump of memory, through the PCI root bridge with -mmio, and the system
// table's summary when no address is given.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// Switches handed to the line parser; the null entry ends the list. With -mmio the command reads
// through DumpMmioRange instead of DumpMemoryRange.
constexpr PARAM_DEFINITION mDmemParams[] = {{u"-mmio", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// Bytes dumped when an address is given without a size. With no address either, the size of the
// system table is used instead.
constexpr UINT64 DEFAULT_DUMP_SIZE = 512;

constexpr EFI_GUID mAcpi20TableGuid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID mAcpi10TableGuid = {0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID mSmbiosTableGuid = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID mSmbios3TableGuid = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
constexpr EFI_GUID mMpsTableGuid = {0xEB9D2D2F, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Addresses of the configuration tables shown in the summary. A field stays 0 when the firmware
// lists no such table.
struct SYSTEM_TABLE_LINKS {
  UINT64 Acpi10;
  UINT64 Acpi20;
  UINT64 Mps;
  UINT64 Smbios;
};

// Walks the whole configuration table once and sorts entries by GUID. There is no early exit, so
// when a GUID occurs twice the later entry is kept.
SYSTEM_TABLE_LINKS FindSystemTableLinks(VOID)
{
  SYSTEM_TABLE_LINKS Links = {};
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    const UINT64 Table = UINT64(UINTN(Entry.VendorTable));
    if (CompareGuid(&Entry.VendorGuid, &mAcpi20TableGuid)) {
      Links.Acpi20 = Table;
    } else if (CompareGuid(&Entry.VendorGuid, &mAcpi10TableGuid)) {
      Links.Acpi10 = Table;
    } else if (CompareGuid(&Entry.VendorGuid, &mSmbiosTableGuid) ||
               CompareGuid(&Entry.VendorGuid, &mSmbios3TableGuid)) {
      // Both SMBIOS GUIDs share this field; if the firmware publishes both tables, the one listed
      // last is shown.
      Links.Smbios = Table;
    } else if (CompareGuid(&Entry.VendorGuid, &mMpsTableGuid)) {
      Links.Mps = Table;
    }
  }
  return Links;
}

VOID PrintSystemTableSummary(VOID)
{
  const SYSTEM_TABLE_LINKS Links = FindSystemTableLinks();
  // The values are matched by position with the placeholders of the message string, so the order
  // here and there must change together. Pointers are widened to UINT64 to give them one width on
  // 32-bit and 64-bit builds.
  PrintHiiMessage(-1, -1, nullptr, STR_DMEM_SYSTEM_TABLE, gShellDebug1HiiHandle, UINT64(UINTN(gST)),
                  gST->Hdr.HeaderSize, gST->Hdr.Revision, UINT64(UINTN(gST->ConIn)), UINT64(UINTN(gST->ConOut)),
                  UINT64(UINTN(gST->StdErr)), UINT64(UINTN(gST->RuntimeServices)), UINT64(UINTN(gST->BootServices)),
                  UINT64(0), Links.Acpi10, Links.Acpi20, Links.Mps, Links.Smbios);
}

// Copies the range into a pool buffer first and prints from the copy, so a failed access produces
// an error message and no partial dump. AddressText is used only for that message. The summary
// follows when the range was taken straight from the system table.
SHELL_STATUS DumpMemoryRange(UINT64 Address, UINT64 Size, const CHAR16 *AddressText)
{
  // The system table is no memory of the map: only its own bytes are read directly, and
  // a longer dump from its address is checked as any other.
  const BOOLEAN SystemTable = Address == UINT64(UINTN(gST)) && Size <= sizeof(EFI_SYSTEM_TABLE);
  // At least one byte is allocated, because a dump of size 0 still reads one byte into Copy as its
  // address check.
  UINT8 *Copy = static_cast<UINT8 *>(PoolAllocZeroed(Size != 0 ? UINTN(Size) : 1));
  if (Copy == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"dmem");
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (SystemTable) {
    CopyBuffer(Copy, gST, UINTN(Size));
  } else {
    // An empty dump still needs its address backed.
    Status = AccessMemoryRange(TRUE, Address, 1, Size != 0 ? UINTN(Size) : 1, Copy);
  }
  // EFI_UNSUPPORTED is blamed on the address the user typed; other errors are reported as a failed
  // access through the PCI root bridge. Both paths release Copy before leaving.
  if (Status == EFI_UNSUPPORTED) {
    PoolFree(Copy);
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dmem", AddressText);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Copy);
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_ER, gShellDebug1HiiHandle, u"dmem");
    return SHELL_NOT_FOUND;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_DMEM_HEADER_ROW, gShellDebug1HiiHandle, Address, UINTN(Size));
  // The rows are labelled with the original address while the bytes come from Copy. Size is passed
  // unchanged, so the byte read for an empty dump is not printed.
  DumpHexToConsole(2, UINTN(Address), UINTN(Size), Copy);
  PoolFree(Copy);
  if (SystemTable) {
    PrintSystemTableSummary();
  }
  return SHELL_SUCCESS;
}

} // namespace

// Reads the range through the PCI root bridge's memory access rather than by pointer, into a
// buffer that is freed on success and failure alike. A missing bridge and a failed read both
// return SHELL_NOT_FOUND, each with its own message.
SHELL_STATUS EFIAPI DumpMmioRange(UINT64 Address, UINTN Size)
{
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = nullptr;
  // LocateProtocol returns the first instance it finds, so on a machine with several root bridges
  // the others are not tried.
  if (EFI_ERROR(
          gBS->LocateProtocol(&gEfiPciRootBridgeIoProtocolGuid, nullptr, reinterpret_cast<VOID **>(&RootBridge))) ||
      RootBridge == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_NF, gShellDebug1HiiHandle, u"dmem");
    return SHELL_NOT_FOUND;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(PoolAllocZeroed(Size != 0 ? Size : 1));
  if (Buffer == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The width is one byte, so the count equals Size: 512 means 512 single-byte reads, not wider
  // accesses to the device.
  if (EFI_ERROR(RootBridge->Mem.Read(RootBridge, EfiPciWidthUint8, Address, Size, Buffer))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PCIRBIO_ER, gShellDebug1HiiHandle, u"dmem");
    Result = SHELL_NOT_FOUND;
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_DMEM_MMIO_HEADER_ROW, gShellDebug1HiiHandle, Address, Size);
    DumpHexToConsole(2, UINTN(Address), Size, Buffer);
  }
  PoolFree(Buffer);
  return Result;
}

// Works out address and size from up to two positional arguments, then picks the reader by the
// -mmio switch. Package must be freed on each way out after a successful parse, including the
// early returns.
SHELL_STATUS EFIAPI DmemCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"dmem", mDmemParams, &Package, &Result)) {
    return Result;
  }
  // The command name is counted too, so 3 is the full form with address and size, and 4 is one
  // argument too many.
  if (CountPositionalArgs(Package) >= 4) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"dmem");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *AddressText = GetPositionalArg(Package, 1);
  const CHAR16 *SizeText = GetPositionalArg(Package, 2);
  // Defaults for a bare dmem: the system table itself at its exact size, which is what makes
  // DumpMemoryRange copy it directly and add the summary.
  UINT64 Address = UINT64(UINTN(gST));
  UINT64 Size = sizeof(EFI_SYSTEM_TABLE);
  if (AddressText != NULL) {
    // A typed address replaces the table size by the general default before the size argument is
    // looked at, so an explicit size still wins.
    Size = DEFAULT_DUMP_SIZE;
    if (!IsValidNumber(AddressText, TRUE, FALSE) || EFI_ERROR(StringToUint64(AddressText, &Address, TRUE, FALSE))) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dmem", AddressText);
      // Only recorded, not returned, so that a bad size is reported in the same run; the check of
      // Result below then skips the dump.
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  // The size is checked as a decimal number and read as hexadecimal.
  if (SizeText != NULL &&
      (!IsNumberText(SizeText, FALSE, FALSE, FALSE) || EFI_ERROR(StringToUint64(SizeText, &Size, TRUE, FALSE)))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dmem", SizeText);
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Result == SHELL_SUCCESS) {
    if (GetFlagPresent(Package, u"-mmio")) {
      Result = DumpMmioRange(Address, UINTN(Size));
    } else {
      Result = DumpMemoryRange(Address, Size, AddressText != NULL ? AddressText : u"");
    }
  }
  FreeParsedLine(Package);
  return Result;
}
