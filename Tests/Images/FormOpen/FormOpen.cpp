// Reaches forms before the front page exists. Without arguments it lists every form set
// of the HII database: its number, title, GUID and the device path of the handle that
// owns its package list. "FormOpen.efi NUMBER|GUID [FORMID]" opens that form set through
// the form browser (form 0: its first) and prints the action request returned.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/FormPresentation.h>
#include <Protocol/ShellParameters.h>

namespace {

// Flattens the form sets of the HII database into one array, then prints the array or opens one
// entry of it. CollectFormSets fills it, ListFormSets shows the entries numbered from 1, and
// FindEntry takes such a number or a GUID back to an entry for OpenFormSet. The array is collected
// anew on each run, so a number holds only while the database order stays the same. A title is
// kept as a string ID and looked up through the entry's handle when printed.
struct FORM_SET_ENTRY {
  EFI_HII_HANDLE Handle;
  EFI_GUID Guid;
  EFI_STRING_ID Title;
};

// Form sets beyond this number are neither listed nor found.
constexpr UINTN kMaxFormSets = 128;

// Every form set of every package list, in database order; the count found.
UINTN CollectFormSets(FORM_SET_ENTRY *Entries, UINTN Capacity)
{
  EFI_HII_HANDLE *Handles = HiiCollectHandles(nullptr);
  if (Handles == nullptr) {
    return 0;
  }
  UINTN Count = 0;
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    EFI_IFR_FORM_SET *Buffer = nullptr;
    UINTN Size = 0;
    // A package list whose form sets cannot be collected is passed over, and the search goes on
    // with the next one.
    if (EFI_ERROR(HiiCollectFormSetOps(Handles[Index], &Buffer, &Size))) {
      continue;
    }
    UINTN Offset = 0;
    // The form set opcodes lie back to back, each with its class GUIDs behind the 23-byte fixed
    // part. One with a single class GUID is 23 + 16 = 39 bytes long, so the next begins at offset
    // 39.
    while (Offset + sizeof(EFI_IFR_FORM_SET) <= Size && Count < Capacity) {
      const EFI_IFR_FORM_SET *FormSet = (const EFI_IFR_FORM_SET *)((UINT8 *)Buffer + Offset);
      // A length of 0 would leave Offset where it is and add the same form set until the array is
      // full.
      if (FormSet->Header.Length < sizeof(EFI_IFR_FORM_SET)) {
        break;
      }
      Entries[Count].Handle = Handles[Index];
      // The opcodes are packed, so the GUID may lie at any address; it is copied because Buffer is
      // freed below.
      CopyBuffer(&Entries[Count].Guid, &FormSet->Guid, sizeof(EFI_GUID));
      Entries[Count].Title = FormSet->FormSetTitle;
      Count++;
      Offset += FormSet->Header.Length;
    }
    PoolFree(Buffer);
  }
  PoolFree(Handles);
  return Count;
}

VOID PrintOwner(EFI_HII_HANDLE Handle)
{
  EFI_HANDLE Driver = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  // The way goes from the HII handle to the driver handle that owns the package list, then to that
  // handle's device path. A failure in either step prints the same line.
  if (EFI_ERROR(gHiiDbProtocol->GetPackageListHandle(gHiiDbProtocol, Handle, &Driver)) ||
      EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, (VOID **)&Path))) {
    ConsolePrint(u"    (no device path)\r\n");
    return;
  }
  CHAR16 *Text = DevicePathAsText(Path, FALSE, FALSE);
  ConsolePrint(u"    %s\r\n", Text != nullptr ? Text : u"?");
  if (Text != nullptr) {
    PoolFree(Text);
  }
}

VOID ListFormSets(const FORM_SET_ENTRY *Entries, UINTN Count)
{
  if (Count == 0) {
    ConsolePrint(u"No form sets.\r\n");
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Title = FetchHiiString(Entries[Index].Handle, Entries[Index].Title, nullptr);
    ConsolePrint(u"%2u. %s {%g}\r\n", Index + 1, Title != nullptr ? Title : u"!", &Entries[Index].Guid);
    if (Title != nullptr) {
      PoolFree(Title);
    }
    PrintOwner(Entries[Index].Handle);
  }
}

// The entry a number (from 1) or a GUID names; NULL when none does.
const FORM_SET_ENTRY *FindEntry(const FORM_SET_ENTRY *Entries, UINTN Count, const CHAR16 *Word)
{
  GUID Guid;
  // A GUID is tried first. One that is well formed but matches no entry ends the search here and
  // is not read as a number.
  if (!RETURN_ERROR(StrToGuid(Word, &Guid))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      if (CompareGuid(&Entries[Index].Guid, &Guid)) {
        return &Entries[Index];
      }
    }
    return nullptr;
  }
  UINTN Number = 0;
  CHAR16 *End = nullptr;
  // The check of End refuses trailing text: "3x" parses as 3 but leaves End at the x. Number 0
  // must be refused because Number - 1 is the index.
  if (RETURN_ERROR(StrDecimalToUintnS(Word, &End, &Number)) || *End != CHAR_NULL || Number == 0 || Number > Count) {
    return nullptr;
  }
  return &Entries[Number - 1];
}

EFI_STATUS OpenFormSet(const FORM_SET_ENTRY *Entry, EFI_FORM_ID FormId)
{
  VOID *Engine = nullptr;
  // The engine is looked up just to learn that it is there; Engine is not used afterwards.
  if (EFI_ERROR(gBS->LocateProtocol(&gFormPresentationProtocolGuid, nullptr, &Engine))) {
    ConsolePrint(u"No display engine is installed: forms cannot be shown.\r\n");
    return EFI_UNSUPPORTED;
  }
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"No form browser: %r\r\n", Status);
    return Status;
  }
  // SendForm takes pointers to a handle and a GUID that are not const, so it gets copies instead
  // of the fields of the const entry.
  EFI_HII_HANDLE Handle = Entry->Handle;
  EFI_GUID Guid = Entry->Guid;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status = Browser->SendForm(Browser, &Handle, 1, &Guid, FormId, nullptr, &Request);
  ConsolePrint(u"SendForm: %r, action request %u\r\n", Status, (UINT32)Request);
  return Status;
}

} // namespace

EFI_STATUS EFIAPI FormOpenMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  // Stays 1 when the image has no shell parameters. That leads to the listing below, which does
  // not touch Parameters, still null in that case.
  UINTN Argc = 1;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters))) {
    Argc = Parameters->Argc;
  }
  FORM_SET_ENTRY *Entries = (FORM_SET_ENTRY *)PoolAllocZeroed(kMaxFormSets * sizeof(FORM_SET_ENTRY));
  if (Entries == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Count = CollectFormSets(Entries, kMaxFormSets);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Argc < 2 || Argc > 3) {
    // With too many words the usage line comes first, the list still follows, and the status is an
    // error.
    if (Argc > 3) {
      ConsolePrint(u"Usage: FormOpen.efi [NUMBER|GUID [FORMID]]\r\n");
      Status = EFI_INVALID_PARAMETER;
    }
    ListFormSets(Entries, Count);
    PoolFree(Entries);
    return Status;
  }
  const FORM_SET_ENTRY *Entry = FindEntry(Entries, Count, Parameters->Argv[1]);
  // Stays 0 without a third word. A given form ID is read as hexadecimal, so "10" is form 16, and
  // it may not exceed 0xFFFF because EFI_FORM_ID has 16 bits.
  UINTN FormId = 0;
  CHAR16 *End = nullptr;
  if (Entry == nullptr) {
    ConsolePrint(u"No form set '%s'.\r\n", Parameters->Argv[1]);
    Status = EFI_NOT_FOUND;
  } else if (Argc == 3 && (RETURN_ERROR(StrHexToUintnS(Parameters->Argv[2], &End, &FormId)) || *End != CHAR_NULL ||
                           FormId > 0xFFFF)) {
    ConsolePrint(u"Bad form id '%s'.\r\n", Parameters->Argv[2]);
    Status = EFI_INVALID_PARAMETER;
  } else {
    Status = OpenFormSet(Entry, (EFI_FORM_ID)FormId);
  }
  PoolFree(Entries);
  return Status;
}
