// Hot keys: key sequences on every console input that select a Boot#### option or mean
// "continue booting", and the service's shutdown.
#include <Library/UefiBootManagerLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Stored in every entry, so that CR can check that a list link really belongs to a hot key entry.
constexpr UINT32 kHotkeySignature = SIGNATURE_32('b', 'm', 'h', 'k');
constexpr UINTN kHotkeyMaxKeys = 3;

// One registered key sequence. WaitingKey is the index of the key expected next; between callbacks
// it stays below KeyCount, which is 1 to 3. BootNumber has no effect when ContinueKey is set.
struct BOOT_MGR_HOT_KEY_ENTRY {
  UINT32 Signature;
  LIST_LINK Link;
  BOOLEAN ContinueKey;
  UINT16 BootNumber;
  UINT8 KeyCount;
  UINT8 WaitingKey;
  EFI_KEY_DATA KeyData[kHotkeyMaxKeys];
};

// An empty list head points to itself in both directions, so the list is usable without an
// initialisation call.
LIST_LINK mHotkeyList = {&mHotkeyList, &mHotkeyList};
TPL_LOCK mHotkeyLock = TPL_LOCK_INIT(TPL_NOTIFY);
// The option chosen by hot key. Its OptionNumber doubles as a flag: while unassigned, no choice
// has been made and key strokes are still evaluated.
BOOT_MGR_LOAD_OPTION mHotkeyBootOption = {
    LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 0, nullptr, nullptr, nullptr, 0, {}, EFI_SUCCESS, nullptr, 0};
EFI_EVENT mHotkeyTriggered = nullptr;

BOOLEAN KeyMatches(const EFI_KEY_DATA &Pressed, const EFI_KEY_DATA &Expected)
{
  if (Pressed.Key.ScanCode != Expected.Key.ScanCode || Pressed.Key.UnicodeChar != Expected.Key.UnicodeChar) {
    return FALSE;
  }
  // Shift state is compared only when the keyboard reports it as valid. When it does, the expected
  // state must be equal including the valid bit, so an expected value of 0 does not match.
  return (Pressed.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) == 0 ||
         Pressed.KeyState.KeyShiftState == Expected.KeyState.KeyShiftState;
}

// Called by BmHotkeyCallback with the list lock held, once the last key of a sequence has matched.
// A continue key signals the event but leaves the boot option unassigned.
VOID HotkeyCompleted(BOOT_MGR_HOT_KEY_ENTRY *Entry)
{
  if (mHotkeyTriggered != NULL) {
    EFI_STATUS Status = gBS->SignalEvent(mHotkeyTriggered);
    ASSERT_EFI_ERROR(Status);
  }
  if (Entry->ContinueKey) {
    DEBUG((DEBUG_INFO, "[Bds]Continue key pressed!\n"));
    return;
  }
  // Room for "Boot", four hex digits and the terminator: number 0x1A gives "Boot001A" or its
  // lower-case form, 8 characters in 9 elements.
  CHAR16 Name[sizeof("Boot####")];
  UnicodeFormat(Name, sizeof(Name), u"%s%04x", u"Boot", Entry->BootNumber);
  EFI_STATUS Status = BootMgrReadOptionVariable(Name, &mHotkeyBootOption);
  DEBUG((DEBUG_INFO, "[Bds]Hotkey for %s pressed - %r\n", Name, Status));
  if (EFI_ERROR(Status)) {
    // A failed read must not look like a choice, otherwise the callback would ignore all further
    // keys.
    mHotkeyBootOption.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  }
}

// Registers each key of the sequence separately, as the input protocol knows single keys only;
// BmHotkeyCallback puts the sequence together. A failure does not stop the loop, and the last one
// is returned. No input handle at all counts as success.
EFI_STATUS RegisterEntryKeys(BOOT_MGR_HOT_KEY_ENTRY *Entry)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = BootMgrGetConsoleInHandles(&Count);
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSimpleTextInputExProtocolGuid,
                                      reinterpret_cast<VOID **>(&InputEx)))) {
      continue;
    }
    for (UINTN Key = 0; Key < Entry->KeyCount; Key++) {
      VOID *Notify = nullptr;
      EFI_STATUS Status = InputEx->RegisterKeyNotify(InputEx, &Entry->KeyData[Key], BmHotkeyCallback, &Notify);
      if (EFI_ERROR(Status)) {
        Result = Status;
      }
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Result;
}

} // namespace

EFI_STATUS EFIAPI BmHotkeyCallback(EFI_KEY_DATA *KeyData)
{
  // The first boot option chosen wins; later key strokes are ignored.
  if (mHotkeyBootOption.OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "[Bds]BmHotkeyCallback: %04x:%04x\n", KeyData->Key.ScanCode, KeyData->Key.UnicodeChar));
  TplLockAcquire(&mHotkeyLock);
  for (LIST_LINK *Link = GetFirstNode(&mHotkeyList); !IsHeadNode(&mHotkeyList, Link);
       Link = GetNodeAfter(&mHotkeyList, Link)) {
    BOOT_MGR_HOT_KEY_ENTRY *Entry = CR(Link, BOOT_MGR_HOT_KEY_ENTRY, Link, kHotkeySignature);
    ASSERT(Entry->WaitingKey < kHotkeyMaxKeys);
    // A wrong key restarts the sequence and is not itself tried as its first key: for A, B the
    // input A, A, B does not complete. Every entry is advanced independently, so sequences may
    // share keys.
    if (Entry->WaitingKey >= kHotkeyMaxKeys || !KeyMatches(*KeyData, Entry->KeyData[Entry->WaitingKey])) {
      Entry->WaitingKey = 0;
      continue;
    }
    Entry->WaitingKey++;
    if (Entry->WaitingKey == Entry->KeyCount) {
      // Reset before completion, so the same sequence can be entered again, as with a continue
      // key.
      Entry->WaitingKey = 0;
      HotkeyCompleted(Entry);
    }
  }
  TplLockRelease(&mHotkeyLock);
  return EFI_SUCCESS;
}

// Returns a pool array that the caller frees, or NULL with *Count 0. Before a console input is
// active it lists every extended input handle, afterwards just the active one if it supports the
// protocol.
EFI_HANDLE *EFIAPI BootMgrGetConsoleInHandles(UINTN *Count)
{
  *Count = 0;
  if (gST->ConsoleInHandle == NULL) {
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextInputExProtocolGuid, nullptr, Count, &Handles))) {
      *Count = 0;
      return nullptr;
    }
    return Handles;
  }
  // A pure test for the protocol: it opens nothing, so no matching close is needed.
  if (EFI_ERROR(gBS->OpenProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, nullptr, gImageHandle,
                                  gST->ConsoleInHandle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return nullptr;
  }
  EFI_HANDLE *Handles = static_cast<EFI_HANDLE *>(PoolAlloc(sizeof(EFI_HANDLE)));
  if (Handles == NULL) {
    return nullptr;
  }
  Handles[0] = gST->ConsoleInHandle;
  *Count = 1;
  return Handles;
}

// Removes the key notifications but neither unlinks nor frees the entry; BootMgrStopHotkeys does
// that afterwards.
EFI_STATUS EFIAPI BootMgrUnregisterHotkey(BOOT_MGR_HOT_KEY_ENTRY_HANDLE Hotkey)
{
  auto *Entry = static_cast<BOOT_MGR_HOT_KEY_ENTRY *>(Hotkey);
  UINTN Count = 0;
  EFI_HANDLE *Handles = BootMgrGetConsoleInHandles(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
    EFI_STATUS Status =
        gBS->HandleProtocol(Handles[Index], &gEfiSimpleTextInputExProtocolGuid, reinterpret_cast<VOID **>(&InputEx));
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      continue;
    }
    for (UINTN Key = 0; Key < Entry->KeyCount; Key++) {
      // Registering the same key and function again yields the existing notification.
      VOID *Notify = nullptr;
      Status = InputEx->RegisterKeyNotify(InputEx, &Entry->KeyData[Key], BmHotkeyCallback, &Notify);
      if (!EFI_ERROR(Status)) {
        Status = InputEx->UnregisterKeyNotify(InputEx, Notify);
      }
      DEBUG((DEBUG_INFO, "[Bds]UnregisterKeyNotify: %04x/%04x %r\n", Entry->KeyData[Key].Key.ScanCode,
             Entry->KeyData[Key].Key.UnicodeChar, Status));
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return EFI_SUCCESS;
}

// Has the form of an event notification and closes the event that triggered it, so it runs once
// for that event.
VOID EFIAPI BootMgrStopHotkeys(EFI_EVENT Event, VOID *Context)
{
  DEBUG((DEBUG_INFO, "[Bds]Stop Hotkey Service!\n"));
  gBS->CloseEvent(Event);
  TplLockAcquire(&mHotkeyLock);
  while (!IsListEmpty(&mHotkeyList)) {
    LIST_LINK *Link = GetFirstNode(&mHotkeyList);
    BOOT_MGR_HOT_KEY_ENTRY *Entry = CR(Link, BOOT_MGR_HOT_KEY_ENTRY, Link, kHotkeySignature);
    BootMgrUnregisterHotkey(Entry);
    // Unlinked before it is freed, because the link is part of the entry.
    UnlinkNode(Link);
    PoolFree(Entry);
  }
  TplLockRelease(&mHotkeyLock);
}

EFI_STATUS EFIAPI BootMgrAddHotkey(BOOLEAN ContinueKey, UINT16 BootNumber, UINT8 KeyCount, const EFI_KEY_DATA *Keys)
{
  // The upper limit protects the fixed KeyData array. A count of 0 could never complete, since
  // WaitingKey is compared after it has been incremented.
  if (KeyCount == 0 || KeyCount > kHotkeyMaxKeys || Keys == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Entry = static_cast<BOOT_MGR_HOT_KEY_ENTRY *>(PoolAllocZeroed(sizeof(BOOT_MGR_HOT_KEY_ENTRY)));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Signature = kHotkeySignature;
  Entry->ContinueKey = ContinueKey;
  Entry->BootNumber = BootNumber;
  Entry->KeyCount = KeyCount;
  CopyBuffer(Entry->KeyData, Keys, KeyCount * sizeof(EFI_KEY_DATA));
  TplLockAcquire(&mHotkeyLock);
  // Listed before its keys are registered, so the callback finds it from the first stroke. It
  // stays listed even if registration fails on some input.
  InsertAtListTail(&mHotkeyList, &Entry->Link);
  TplLockRelease(&mHotkeyLock);
  return RegisterEntryKeys(Entry);
}

VOID EFIAPI BootMgrSetHotkeyEvent(EFI_EVENT Event)
{
  // May be NULL, in which case a completed sequence signals nothing.
  mHotkeyTriggered = Event;
}

BOOT_MGR_LOAD_OPTION *EFIAPI BootMgrHotkeyBootOption(VOID)
{
  // Points to the shared option, not a copy; callers check OptionNumber to see whether a hot key
  // chose one.
  return &mHotkeyBootOption;
}
