// The boot manager menu's option list: BootOrder with its legacy options grouped by
// device type, each option an action whose question id is its 1-based position.
#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "BootManager.h"

// Builds the list of boot options on the menu's form. UpdateBootManager refreshes the options,
// lets GroupLegacyBootOptions reorder BootOrder, then fetches the options and hands each one not
// hidden to AddOptionEntry. That appends op-codes to one buffer, which finally replaces the
// section between the form's two labels. gBootOptionKey and gBootOptionNumbers are renewed in the
// same pass; the callback uses them to get from a question id back to an option number.
UINT16 gBootOptionKey = 0;
UINT16 *gBootOptionNumbers = nullptr;

namespace {

// Names of the BBS device types by their low four bits; 7 and above share the last.
constexpr const CHAR16 *kLegacyDeviceNames[] = {
    u"Legacy BEV",    u"Legacy Floppy", u"Legacy Hard Drive",       u"Legacy CD ROM",
    u"Legacy PCMCIA", u"Legacy USB",    u"Legacy Embedded Network", u"Legacy Unknown Device",
};
constexpr UINTN kLegacyNameCount = sizeof(kLegacyDeviceNames) / sizeof(kLegacyDeviceNames[0]);
// Device types 0 to 6 keep a grouping mark.
constexpr UINTN kLegacyMarkCount = 7;
constexpr UINTN kNoMark = (UINTN)-1;

constexpr CHAR16 kHelpPrefix[] = u"Device Path : ";

BOOLEAN AddLabel(VOID *OpCodes, UINT16 Number)
{
  auto *Label =
      (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(OpCodes, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  if (Label == nullptr) {
    return FALSE;
  }
  Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label->Number = Number;
  return TRUE;
}

// "Device Path : " and the path's text as a new string of the menu; 0 when it cannot
// be made.
EFI_STRING_ID AddHelpString(const EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  POOL_GUARD<CHAR16> PathText(DevicePathDisplayText(FilePath));
  const CHAR16 *Shown = PathText ? PathText.Get() : u"";
  // One terminator serves both parts: a path text of 1 character needs 14 + 1 + 1 characters, 32
  // bytes. A path without text leaves the prefix alone.
  const UINTN Size = (StrLen(kHelpPrefix) + StrLen(Shown) + 1) * sizeof(CHAR16);
  POOL_GUARD<CHAR16> Help((CHAR16 *)PoolAllocZeroed(Size));
  if (!Help) {
    return 0;
  }
  UnicodeFormat(Help.Get(), Size, u"%s%s", kHelpPrefix, Shown);
  return StoreHiiString(gBootManagerPrivate.HiiHandle, 0, Help.Get(), nullptr);
}

// The option's entry: a subtitle opening its legacy group first when it starts one.
VOID AddOptionEntry(VOID *OpCodes, const BOOT_MGR_LOAD_OPTION *Option, BOOLEAN *GroupOpen, UINT16 *GroupType)
{
  UINT16 DeviceType = 0;
  const BOOLEAN Legacy = IsLegacyBootPath(Option->FilePath, &DeviceType);
  // A group's subtitle opens a scope that needs one end op-code: added here before an option that
  // is not legacy, below before another device type, and in UpdateBootManager after the last
  // option.
  if (!Legacy && *GroupOpen) {
    HiiOpBufferAddEnd(OpCodes);
    *GroupOpen = FALSE;
  }
  if (Legacy && DeviceType != *GroupType) {
    if (*GroupOpen) {
      HiiOpBufferAddEnd(OpCodes);
      *GroupOpen = FALSE;
    }
    *GroupType = DeviceType;
    UINTN NameIndex = DeviceType & 0xF;
    if (NameIndex >= kLegacyNameCount) {
      NameIndex = kLegacyNameCount - 1;
    }
    const EFI_STRING_ID Name = StoreHiiString(gBootManagerPrivate.HiiHandle, 0, kLegacyDeviceNames[NameIndex], nullptr);
    // The group counts as open only once its subtitle is in the buffer, so no end op-code is added
    // for a scope that never began.
    if (Name != 0 && HiiOpBufferAddSubtitle(OpCodes, Name, 0, 0, 1) != nullptr) {
      *GroupOpen = TRUE;
    }
  }
  if (Option->Description == nullptr) {
    return;
  }
  const EFI_STRING_ID Prompt = StoreHiiString(gBootManagerPrivate.HiiHandle, 0, Option->Description, nullptr);
  const EFI_STRING_ID Help = AddHelpString(Option->FilePath);
  // Without both strings the option is left off the form, though its question id stays taken.
  if (Prompt == 0 || Help == 0) {
    return;
  }
  HiiOpBufferAddAction(OpCodes, gBootOptionKey, Prompt, Help, EFI_IFR_FLAG_CALLBACK, 0);
}

} // namespace

BOOLEAN EFIAPI IsLegacyBootPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINT16 *DeviceType)
{
  // The size test comes before the read: the node must reach as far as String for DeviceType to
  // lie inside it. On FALSE the caller's DeviceType is unchanged.
  if (FilePath == nullptr || DevicePathType(FilePath) != BBS_DEVICE_PATH || DevicePathSubType(FilePath) != BBS_BBS_DP ||
      DevicePathNodeSize(FilePath) < OFFSET_OF(BBS_BBS_DEVICE_PATH, String)) {
    return FALSE;
  }
  *DeviceType = LoadUnaligned16(&((const BBS_BBS_DEVICE_PATH *)FilePath)->DeviceType);
  return TRUE;
}

// Works in one pass, each mark holding the place just behind the last option of its type. With
// types 5, 3, 5 at places 0 to 2, the marks for 5 and 3 become 1 and 2; the third option then
// moves to place 1, the type 3 option to place 2, and the marks end at 2 and 3.
VOID EFIAPI GroupLegacyBootOptions(VOID)
{
  UINTN Marks[kLegacyMarkCount];
  for (UINTN &Mark : Marks) {
    Mark = kNoMark;
  }
  UINT16 *Order = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableCopy(u"BootOrder", (VOID **)&Order, &Size)) || Order == nullptr) {
    return;
  }
  POOL_GUARD<UINT16> OrderGuard(Order);
  const UINTN Count = Size / sizeof(UINT16);
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Name[sizeof("Boot####")];
    UnicodeFormat(Name, sizeof(Name), u"Boot%04x", (UINT32)Order[Index]);
    BOOT_MGR_LOAD_OPTION Option;
    // An entry whose variable cannot be read stays in BootOrder and sets no mark.
    if (EFI_ERROR(BootMgrReadOptionVariable(Name, &Option))) {
      continue;
    }
    UINT16 DeviceType = 0;
    if (IsLegacyBootPath(Option.FilePath, &DeviceType)) {
      DEBUG((DEBUG_ERROR, "[BootManagerDxe] ==== Find Legacy Boot Option  0x%x! ==== \n", (UINT32)Index));
      const UINTN Type = DeviceType & 0xF;
      if (Type < kLegacyMarkCount && Marks[Type] == kNoMark) {
        Marks[Type] = Index + 1;
      } else if (Type < kLegacyMarkCount) {
        // Behind the last option of its type: the ones between move up one place.
        const UINT16 Kept = Order[Index];
        CopyBuffer(&Order[Marks[Type] + 1], &Order[Marks[Type]], (Index - Marks[Type]) * sizeof(UINT16));
        Order[Marks[Type]] = Kept;
        for (UINTN Mark = 0; Mark < kLegacyMarkCount; Mark++) {
          // Marks at or behind the insertion point move along with the options they follow. No two
          // marks are equal, so the test still holds for later marks once Marks[Type] itself has
          // been raised.
          if (Marks[Mark] != kNoMark && Marks[Mark] >= Marks[Type]) {
            Marks[Mark]++;
          }
        }
      }
    }
    BootMgrFreeOption(&Option);
  }
  gRT->SetVariable((CHAR16 *)u"BootOrder", (EFI_GUID *)&gEfiGlobalVariableGuid,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Size,
                   Order);
}

VOID EFIAPI UpdateBootManager(VOID)
{
  BootMgrRefreshBootOptions();
  GroupLegacyBootOptions();
  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
  UINT16 *Numbers = Count == 0 ? nullptr : (UINT16 *)PoolAllocZeroed(Count * sizeof(UINT16));
  VOID *Start = HiiOpBufferNew();
  VOID *End = HiiOpBufferNew();
  // The old array is freed only after these checks, so on failure the form, gBootOptionKey and
  // gBootOptionNumbers still fit each other.
  if ((Count != 0 && Numbers == nullptr) || Start == nullptr || End == nullptr ||
      !AddLabel(Start, kBootOptionsStartLabel) || !AddLabel(End, kBootOptionsEndLabel)) {
    if (Numbers != nullptr) {
      PoolFree(Numbers);
    }
    HiiOpBufferDelete(Start);
    HiiOpBufferDelete(End);
    BootMgrFreeOptions(Options, Count);
    return;
  }
  if (gBootOptionNumbers != nullptr) {
    PoolFree(gBootOptionNumbers);
  }
  gBootOptionNumbers = Numbers;
  gBootOptionKey = 0;
  BOOLEAN GroupOpen = FALSE;
  UINT16 GroupType = 0xFFFF;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Hidden options take a question id too.
    gBootOptionKey++;
    // The key is one ahead of the index. With the second of three options hidden, the form shows
    // ids 1 and 3, and id 3 still finds its number in entry 2.
    Numbers[Index] = (UINT16)Options[Index].OptionNumber;
    if ((Options[Index].Attributes & LOAD_OPTION_HIDDEN) != 0) {
      continue;
    }
    AddOptionEntry(Start, &Options[Index], &GroupOpen, &GroupType);
  }
  if (GroupOpen) {
    HiiOpBufferAddEnd(Start);
  }
  HiiReplaceFormSection(gBootManagerPrivate.HiiHandle, &gBootManagerFormSetGuid, kBootManagerForm, Start, End);
  HiiOpBufferDelete(Start);
  HiiOpBufferDelete(End);
  BootMgrFreeOptions(Options, Count);
}
