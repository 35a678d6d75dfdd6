// The front page's entries for the form sets of a class: one cross-form-set goto each,
// titled as the form set is, in the order of the HII database.
#include "FrontPage.h"

#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

#include "FrontPageStrDefs.h"

namespace {

// The list behind the entries: the image's own, beside other pages' lists of that name.
FRONT_PAGE_FORMSET_ENTRY *gHiiDriverList = nullptr;

// Entries added to the list each time it fills up: 8, 16, 24 and so on.
constexpr UINTN kListGrowth = 8;
// The class GUIDs follow the fixed part of the form-set opcode: 2 bytes of header, 16 of GUID, 2
// each of title and help and 1 of flags, which makes 23.
constexpr UINTN kClassGuidsOffset = sizeof(EFI_IFR_FORM_SET);

// A string of SourceHandle added to HiiHandle as a new one: 0 when neither it nor the
// "Missing String" text can be had.
EFI_STRING_ID CopyFormSetString(EFI_HII_HANDLE SourceHandle, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle)
{
  // String 0 names no string: it is missing.
  CHAR16 *String = StringId == 0 ? nullptr : FetchHiiString(SourceHandle, StringId, nullptr);
  // A form set without a readable string still gets an entry, under the replacement text.
  if (String == nullptr) {
    String = StringPackageText(STR_MISSING_STRING);
  }
  if (String == nullptr) {
    return 0;
  }
  const EFI_STRING_ID NewId = StoreHiiString(HiiHandle, 0, String, nullptr);
  PoolFree(String);
  return NewId;
}

// Returns 0 when the source handle yields no device path text. ListClassFormSets still lists such
// a form set, unlike one without a title.
EFI_STRING_ID DevicePathString(EFI_HII_HANDLE SourceHandle, EFI_HII_HANDLE HiiHandle)
{
  CHAR16 *Text = HiiHandleDevicePathText(SourceHandle);
  if (Text == nullptr) {
    return 0;
  }
  const EFI_STRING_ID NewId = StoreHiiString(HiiHandle, 0, Text, nullptr);
  PoolFree(Text);
  return NewId;
}

} // namespace

// Walks the form-set opcodes of one package list and compares their class GUIDs with ClassGuid.
// The outputs are written only on a match, and a later matching opcode overwrites an earlier one.
BOOLEAN EFIAPI FormSetOfClass(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                              EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid)
{
  EFI_IFR_FORM_SET *Buffer = nullptr;
  UINTN BufferSize = 0;
  if (EFI_ERROR(HiiCollectFormSetOps(HiiHandle, &Buffer, &BufferSize)) || Buffer == nullptr) {
    return FALSE;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Buffer);
  BOOLEAN Found = FALSE;
  UINTN Offset = 0;
  while (Offset + sizeof(EFI_IFR_OP_HEADER) <= BufferSize) {
    const UINT8 *OpCode = Bytes + Offset;
    // The second header byte holds the length in its low 7 bits; the top bit is the scope flag and
    // has to be masked off.
    const UINTN Length = OpCode[1] & 0x7F;
    // A length below the header size could keep the walk from moving on, and one past the buffer
    // would be read outside it, so either ends the walk.
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Offset + Length > BufferSize) {
      break;
    }
    if (Length > kClassGuidsOffset - 1) {
      // The low two bits of the flags byte at offset 22 give the number of class GUIDs, 0 to 3.
      // With a length of 39 only the first fits, since 23 + 16 = 39 and a second would need 55.
      const UINTN Count = OpCode[kClassGuidsOffset - 1] & 0x3;
      // Only the GUIDs that lie inside the opcode.
      for (UINTN Index = 0; Index < Count && kClassGuidsOffset + (Index + 1) * sizeof(EFI_GUID) <= Length; Index++) {
        EFI_GUID Class;
        // The GUIDs start at an odd offset, so they are copied out instead of being read in place.
        CopyBuffer(&Class, OpCode + kClassGuidsOffset + Index * sizeof(EFI_GUID), sizeof(Class));
        if (!CompareGuid(&Class, ClassGuid)) {
          continue;
        }
        // Title and help lie behind the 2-byte header and the 16-byte GUID, at 18 and 20.
        CopyBuffer(FormSetTitle, OpCode + 18, sizeof(*FormSetTitle));
        CopyBuffer(FormSetHelp, OpCode + 20, sizeof(*FormSetHelp));
        CopyBuffer(FormSetGuid, OpCode + 2, sizeof(*FormSetGuid));
        Found = TRUE;
        // Leaves only the loop over the GUIDs; the walk goes on with the next opcode.
        break;
      }
    }
    Offset += Length;
  }
  PoolFree(Buffer);
  return Found;
}

VOID EFIAPI FreeClassFormSets(VOID)
{
  if (gHiiDriverList != nullptr) {
    PoolFree(gHiiDriverList);
    gHiiDriverList = nullptr;
  }
}

// Works in two passes: it first collects the matching form sets and copies their strings into
// HiiHandle, then adds one goto for each. It returns EFI_SUCCESS even when memory runs out and
// nothing is listed.
EFI_STATUS EFIAPI ListClassFormSets(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, VOID *StartOpCodeHandle)
{
  FreeClassFormSets();
  EFI_HII_HANDLE *Handles = HiiCollectHandles(nullptr);
  UINTN Capacity = kListGrowth;
  gHiiDriverList =
      static_cast<FRONT_PAGE_FORMSET_ENTRY *>(PoolAllocZeroed(Capacity * sizeof(FRONT_PAGE_FORMSET_ENTRY)));
  if (gHiiDriverList == nullptr) {
    if (Handles != nullptr) {
      PoolFree(Handles);
    }
    return EFI_SUCCESS;
  }
  UINTN Count = 0;
  // The handle array ends with a null entry; without an array the loop does not start.
  for (UINTN Index = 0; Handles != nullptr && Handles[Index] != nullptr; Index++) {
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    EFI_GUID FormSetGuid = {};
    if (!FormSetOfClass(Handles[Index], ClassGuid, &Title, &Help, &FormSetGuid)) {
      continue;
    }
    FRONT_PAGE_FORMSET_ENTRY *Entry = &gHiiDriverList[Count];
    Entry->PromptId = CopyFormSetString(Handles[Index], Title, HiiHandle);
    if (Entry->PromptId == 0) {
      // Count has not moved, so the next match reuses this slot.
      continue;
    }
    Entry->HelpId = CopyFormSetString(Handles[Index], Help, HiiHandle);
    Entry->DevicePathId = DevicePathString(Handles[Index], HiiHandle);
    AssignGuid(&Entry->FormSetGuid, &FormSetGuid);
    Count++;
    // Growing straight after an entry is added keeps gHiiDriverList[Count] inside the list for the
    // next round: with the eighth entry, Count is 8 and the capacity becomes 16.
    if (Count == Capacity) {
      FRONT_PAGE_FORMSET_ENTRY *Grown = static_cast<FRONT_PAGE_FORMSET_ENTRY *>(
          PoolRealloc(Capacity * sizeof(FRONT_PAGE_FORMSET_ENTRY),
                      (Capacity + kListGrowth) * sizeof(FRONT_PAGE_FORMSET_ENTRY), gHiiDriverList));
      if (Grown == nullptr) {
        // What is listed stays; nothing more is added.
        break;
      }
      gHiiDriverList = Grown;
      Capacity += kListGrowth;
    }
  }
  if (Handles != nullptr) {
    PoolFree(Handles);
  }
  // The gotos are added once the list has stopped growing, because a reallocation can move the
  // entries they are built from.
  for (UINTN Index = 0; Index < Count && gHiiDriverList[Index].PromptId != 0; Index++) {
    const FRONT_PAGE_FORMSET_ENTRY &Entry = gHiiDriverList[Index];
    // The question ids count up from the base, so the third entry gets 0x2002, clear of the ids
    // 0x1000 to 0x1002 that FrontPageQuestionHandler answers to.
    HiiOpBufferAddCrossGoto(StartOpCodeHandle, 0, Entry.PromptId, Entry.HelpId, 0,
                            static_cast<EFI_QUESTION_ID>(kFrontPageFormSetIdBase + Index), 0, &Entry.FormSetGuid,
                            Entry.DevicePathId);
  }
  return EFI_SUCCESS;
}
