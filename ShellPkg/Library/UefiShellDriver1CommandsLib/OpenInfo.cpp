// openinfo: the open records of every named protocol on one handle.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Prints who has opened each protocol of one handle, and how. The command parses one handle
// argument, prints a header and calls ShowOpenRecords, which asks boot services for the handle's
// protocols and then for the open records of each one that has a name. Every record becomes one
// line, with its attributes turned into text by a lookup in a fixed table.
struct OPEN_ATTRIBUTE_NAME {
  UINT32 Attributes;
  const CHAR16 *Name;
};

// The names are padded to nine characters so that the column after them lines up. The last entry
// is the one combination with a name: 0x10 | 0x20 = 0x30.
constexpr OPEN_ATTRIBUTE_NAME mOpenAttributeNames[] = {
    {EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, u"HandProt "},
    {EFI_OPEN_PROTOCOL_GET_PROTOCOL, u"GetProt  "},
    {EFI_OPEN_PROTOCOL_TEST_PROTOCOL, u"TestProt "},
    {EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, u"Child    "},
    {EFI_OPEN_PROTOCOL_BY_DRIVER, u"Driver   "},
    {EFI_OPEN_PROTOCOL_EXCLUSIVE, u"Exclusive"},
    {EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE, u"DriverEx "},
};

VOID ShowOpenRecord(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry)
{
  const CHAR16 *Attribute = OpenAttributeName(Entry.Attributes);
  const UINTN Agent = HandleToIndex(Entry.AgentHandle);
  const UINTN Controller = HandleToIndex(Entry.ControllerHandle);
  // The driver's own string: not freed.
  const CHAR16 *DriverName = DriverNameOf(Entry.AgentHandle, nullptr);
  // Index 0 means there is no controller to show, so the shorter line without that column is used.
  if (Controller == 0) {
    DRIVER1_PRINT(STR_OPENINFO_MIN_LINE, Agent, (UINTN)Entry.OpenCount, Attribute, DriverName);
  } else {
    DRIVER1_PRINT(STR_OPENINFO_LINE, Agent, Controller, (UINTN)Entry.OpenCount, Attribute, DriverName);
  }
}

SHELL_STATUS OpenInfoOf(const LIST_LINK *Package)
{
  EFI_HANDLE Handle = nullptr;
  const CHAR16 *Argument = nullptr;
  const SHELL_STATUS Arguments = OneHandleArgument(u"openinfo", Package, &Handle, &Argument);
  if (Arguments != SHELL_SUCCESS) {
    return Arguments;
  }
  DRIVER1_PRINT(STR_OPENINFO_HEADER_LINE, HandleToIndex(Handle), Handle);
  if (EFI_ERROR(ShowOpenRecords(Handle))) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"openinfo", Argument);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

} // namespace

// Compares the whole value instead of testing bits: 0x30 finds "DriverEx " and not "Driver   ",
// and 0x03 matches no entry. The returned text is a constant and must not be freed.
const CHAR16 *EFIAPI OpenAttributeName(UINT32 Attributes)
{
  for (const OPEN_ATTRIBUTE_NAME &Entry : mOpenAttributeNames) {
    if (Entry.Attributes == Attributes) {
      return Entry.Name;
    }
  }
  return u"Unknown  ";
}

EFI_STATUS EFIAPI ShowOpenRecords(EFI_HANDLE Handle)
{
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < ProtocolCount; Index++) {
    CHAR16 *Name = GuidToName(Protocols[Index], nullptr);
    // Protocols without a known name are left out altogether, with no heading and no records.
    if (Name == NULL) {
      continue;
    }
    PrintFormatted(-1, -1, u"%H%s%N\r\n", Name);
    PoolFree(Name);
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN EntryCount = 0;
    Status = gBS->OpenProtocolInformation(Handle, Protocols[Index], &Entries, &EntryCount);
    if (EFI_ERROR(Status)) {
      continue;
    }
    for (UINTN Entry = 0; Entry < EntryCount; Entry++) {
      ShowOpenRecord(Entries[Entry]);
    }
    if (Entries != NULL) {
      PoolFree(Entries);
    }
  }
  // Only the array belongs to the caller. The GUIDs it points to stay with the firmware and must
  // not be freed.
  PoolFree(Protocols);
  return Status;
}

SHELL_STATUS EFIAPI OpenInfoCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"openinfo", EMPTY_CHECK_LIST, &Package, &ParseStatus, &Result)) {
    // A failed parse that left no shell status of its own is reported as lack of resources, so the
    // command cannot return success without having run.
    return Result == SHELL_SUCCESS ? SHELL_OUT_OF_RESOURCES : Result;
  }
  Result = OpenInfoOf(Package);
  FreeParsedLine(Package);
  return Result;
}
