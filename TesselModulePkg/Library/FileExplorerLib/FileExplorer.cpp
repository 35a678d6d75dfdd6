// The file explorer's form set: its publication, PickFile, the page of entries and the
// browser's callbacks.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "FileExplorer.h"
#include "FileExplorerForms.h"
#include "FileExplorerStrDefs.h"

// Runs a file picker in the UEFI setup browser. FileExplorerUiInit must first publish the forms
// and the callback; PickFile then lists the volumes or a start directory, builds the page and
// hands control to the browser. While the browser runs, it calls FileExplorerCallback: a changing
// directory entry replaces the listing and the page, and a changed file entry or a create action
// sets the selection. The selection travels back to PickFile in RetDevicePath. The menu, the
// listed directory, the page's id base and the selection are globals, so one pick has to end
// before another begins.
FILE_EXPLORER_PRIVATE gFileExplorerPrivate = {
    FILE_EXPLORER_PRIVATE_SIGNATURE,
    nullptr,
    nullptr,
    {NoStorageExtractConfig, NoStorageRouteConfig, FileExplorerCallback},
    nullptr,
    &gFileExplorerMenu,
    nullptr,
    nullptr,
    nullptr,
};

namespace {

#pragma pack(push, 1)
// Packed so that the end node follows the vendor node directly: a walk over a device path adds the
// node's length, 4 bytes of header plus 16 of GUID, and must land on End at offset 20.
struct HII_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node layout");

// The setup application's own file.
constexpr EFI_GUID kApplicationFileGuid = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

// Lengths are stored low byte first, hence {20, 0} and {4, 0}. The vendor GUID stays empty here
// and is filled in on the pool copy that FileExplorerUiInit makes.
constexpr HII_VENDOR_DEVICE_PATH kVendorPathTemplate = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, {}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Pool copy owned by this module. The handle database refers to it while the protocols are
// installed, so FileExplorerUiExit frees it after uninstalling them.
HII_VENDOR_DEVICE_PATH *gHiiVendorDevicePath = nullptr;

// Question-id base of the page shown; raised before every build.
UINT16 mQuestionIdBase = 0;
// Ids of the new-file and new-folder gotos, one more each time one is added.
UINTN mNewFileGotoId = 0x5000;
UINTN mNewFolderGotoId = 0x6000;
// The names are held here between two callbacks: the name question stores the text, and the later
// create action uses it. Create and discard both clear it, so an old name does not reach the next
// page.
CHAR16 mNewFileName[kNewNameCapacity] = {};
CHAR16 mNewFolderName[kNewNameCapacity] = {};
// Opcodes of the page shown. They live from one build to the next, and PickFile frees the last
// pair.
VOID *mStartOpCodes = nullptr;
VOID *mEndOpCodes = nullptr;

// Distance between the bases of two successive pages. With up to 200 entries on the old page, its
// ids all fall below the new base, so EntryOfQuestion does not take them for entries of the new
// page.
constexpr UINTN kQuestionIdStep = 200;
// The highest value the base plus an entry index may reach within the 16-bit id.
constexpr UINTN kLastEntryOffset = 0x7FFF;

// Accepts a half-made pair and repeated calls, because each pointer is tested and then reset.
// ResetPageOpcodes relies on this when only one buffer could be made.
VOID FreePageOpcodes()
{
  if (mStartOpCodes != nullptr) {
    HiiOpBufferDelete(mStartOpCodes);
    mStartOpCodes = nullptr;
  }
  if (mEndOpCodes != nullptr) {
    HiiOpBufferDelete(mEndOpCodes);
    mEndOpCodes = nullptr;
  }
}

BOOLEAN AddLabel(VOID *OpCodes, UINT16 Number)
{
  // The returned pointer refers to the opcode inside the buffer, so the label's fields are written
  // in place.
  auto *Label =
      (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(OpCodes, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  if (Label == nullptr) {
    return FALSE;
  }
  Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label->Number = Number;
  return TRUE;
}

EFI_STATUS ResetPageOpcodes()
{
  FreePageOpcodes();
  mStartOpCodes = HiiOpBufferNew();
  mEndOpCodes = HiiOpBufferNew();
  // Both buffers must open with the label numbers that BuildForms put into the entry form, since
  // those mark the section to be replaced. If any step fails, neither buffer is kept.
  if (mStartOpCodes == nullptr || mEndOpCodes == nullptr || !AddLabel(mStartOpCodes, kEntryListStartLabel) ||
      !AddLabel(mEndOpCodes, kEntryListEndLabel)) {
    FreePageOpcodes();
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// The entry an id of the page names; NULL for an id of no entry.
FILE_MENU_ENTRY *EntryOfQuestion(EFI_QUESTION_ID QuestionId)
{
  // Removes the 0x8000 that marks entry ids, leaving base plus index. With base 400, id 0x8193
  // gives 403 and so entry 3, while an offset of 203 lies below the base and names no entry.
  // MenuEntryAt rejects an index past the end.
  const UINTN Offset = QuestionId & 0x7FFF;
  if (Offset < mQuestionIdBase) {
    return nullptr;
  }
  return MenuEntryAt(gFileExplorerPrivate.Menu, Offset - mQuestionIdBase);
}

// The two gotos take a new id on every build, counted from 0x5000 and 0x6000. PickFile does not
// restart these counters, unlike the entry base.
VOID AddCreateGotos(VOID *OpCodes)
{
  HiiOpBufferAddGoto(OpCodes, kNewFileForm, STR_NEW_FILE, STR_NEW_FILE_HELP, EFI_IFR_FLAG_CALLBACK,
                     (EFI_QUESTION_ID)mNewFileGotoId);
  mNewFileGotoId++;
  HiiOpBufferAddGoto(OpCodes, kNewFolderForm, STR_NEW_FOLDER, STR_NEW_FOLDER_HELP, EFI_IFR_FLAG_CALLBACK,
                     (EFI_QUESTION_ID)mNewFolderGotoId);
  mNewFolderGotoId++;
  HiiOpBufferAddText(OpCodes, STR_NULL_STRING, STR_NULL_STRING, 0);
}

EFI_STATUS BuildFileExplorerPage()
{
  // The old opcodes are dropped first; on failure the form in the browser is left as it was.
  EFI_STATUS Status = ResetPageOpcodes();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FILE_MENU *Menu = gFileExplorerPrivate.Menu;
  // The first page of a pick has base 200, the next 400, and so on, because PickFile resets the
  // base to 0.
  mQuestionIdBase = (UINT16)(mQuestionIdBase + kQuestionIdStep);
  // Ids past 0xFFFF would wrap onto other pages' ids: the bases start again.
  if (mQuestionIdBase + Menu->MenuNumber > kLastEntryOffset) {
    // Example: a new base of 32600 with 168 entries gives 32768, which is over 32767, so the page
    // is built with base 200 instead.
    mQuestionIdBase = kQuestionIdStep;
  }
  BOOLEAN GotosAdded = FALSE;
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link);
       Link = GetNodeAfter(&Menu->Head, Link), Index++) {
    // Reached only by a huge listing: with base 200, entry 32567 gets the last id, 0xFFFF, and the
    // entries after it are left off the page.
    if (mQuestionIdBase + Index > kLastEntryOffset) {
      break;
    }
    const FILE_MENU_ENTRY *Entry = BASE_CR(Link, FILE_MENU_ENTRY, Link);
    // Volume entries have IsRoot set, so a page of volumes offers no creation. In a directory the
    // gotos are placed once, above the first entry.
    if (!Entry->Context->IsRoot && !GotosAdded) {
      AddCreateGotos(mStartOpCodes);
      GotosAdded = TRUE;
    }
    const auto QuestionId = (EFI_QUESTION_ID)(kEntryQuestionFirst + mQuestionIdBase + Index);
    // A directory is a goto back to this same form, whose contents the changing callback has
    // replaced by then. A file is an action, which leads to no other form and is answered by the
    // changed callback.
    if (Entry->Context->IsDir) {
      HiiOpBufferAddGoto(mStartOpCodes, kFileExplorerForm, Entry->DisplayStringToken, STR_NULL_STRING,
                         EFI_IFR_FLAG_CALLBACK, QuestionId);
    } else {
      HiiOpBufferAddAction(mStartOpCodes, QuestionId, Entry->DisplayStringToken, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK,
                           0);
    }
  }
  return HiiReplaceFormSection(gFileExplorerPrivate.FeHiiHandle, &gFileExplorerFormSetGuid, kFileExplorerForm,
                               mStartOpCodes, mEndOpCodes);
}

VOID RememberEntryPath(EFI_QUESTION_ID QuestionId)
{
  // An id that names no entry leaves the earlier selection in place.
  const FILE_MENU_ENTRY *Entry = EntryOfQuestion(QuestionId);
  if (Entry == nullptr) {
    return;
  }
  if (gFileExplorerPrivate.RetDevicePath != nullptr) {
    PoolFree(gFileExplorerPrivate.RetDevicePath);
  }
  // Cloned because the entry frees its own path when the menu is emptied, while the selection has
  // to outlive the page.
  gFileExplorerPrivate.RetDevicePath = CloneDevicePath(Entry->Context->DevicePath);
}

EFI_STATUS EnterDirectoryEntry(EFI_QUESTION_ID QuestionId)
{
  FILE_MENU_ENTRY *Entry = EntryOfQuestion(QuestionId);
  // A file, or an id from another page, needs no new listing, so the browser goes on as usual.
  if (Entry == nullptr || !Entry->Context->IsDir) {
    return EFI_SUCCESS;
  }
  FILE_MENU *Menu = gFileExplorerPrivate.Menu;
  // Taken out of the list before the list is freed, because its handle and path are still needed
  // to open the directory. From here on this function owns the entry, and every path below ends in
  // DestroyMenuEntry.
  UnlinkNode(&Entry->Link);
  FreeMenuEntries(Menu);
  EFI_FILE_PROTOCOL *Directory = nullptr;
  // Must come before ForgetListedDirectory: a listing entry borrows the listed directory's handle,
  // and closing that first would leave nothing to open from.
  EFI_STATUS Status = OpenEntryDirectory(Entry, &Directory);
  // The directory listed so far is done with: the entry's own handle is its root or it.
  ForgetListedDirectory();
  if (!EFI_ERROR(Status)) {
    // The new handle now belongs to gListedDirectory. The path text is duplicated since the
    // entry's own copy goes away with the entry.
    gListedDirectory.Handle = Directory;
    gListedDirectory.Volume = Entry->Context->DeviceHandle;
    gListedDirectory.PathText = DuplicateText(Entry->Context->FileName);
    Status = gListedDirectory.PathText == nullptr
                 ? EFI_OUT_OF_RESOURCES
                 : ListDirectory(Directory, gListedDirectory.PathText, gListedDirectory.Volume);
  }
  if (!EFI_ERROR(Status)) {
    Status = BuildFileExplorerPage();
  }
  // Also removes a partly read listing. The menu is then empty, so ids still shown by the browser
  // match no entry, and with no listed directory nothing can be created.
  if (EFI_ERROR(Status)) {
    FreeMenuEntries(Menu);
    ForgetListedDirectory();
  }
  DestroyMenuEntry(Entry);
  return Status;
}

// Makes the named file or folder in the listed directory; the new one becomes the
// selection.
EFI_STATUS CreateNewFileOrFolder(const CHAR16 *Name, BOOLEAN IsFile)
{
  // No directory is listed while the page shows volumes or after a listing has failed.
  if (gListedDirectory.Handle == nullptr) {
    return EFI_NOT_FOUND;
  }
  // For example, "\docs" and "a.txt" give "\docs\a.txt". The same full text serves to open the
  // file and to build its device path.
  CHAR16 *FullName = JoinPathText(gListedDirectory.PathText, Name);
  if (FullName == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_PROTOCOL *Created = nullptr;
  // With the create mode, a name that already exists is opened instead, so an existing file
  // becomes the selection with its contents kept.
  EFI_STATUS Status = gListedDirectory.Handle->Open(gListedDirectory.Handle, &Created, FullName,
                                                    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                                    IsFile ? 0 : EFI_FILE_DIRECTORY);
  if (EFI_ERROR(Status)) {
    PoolFree(FullName);
    return Status;
  }
  // Opening was needed only to make the file; the selection is passed on as a device path, not as
  // an open handle.
  Created->Close(Created);
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(gListedDirectory.Volume, FullName);
  PoolFree(FullName);
  // The file exists by now, but the earlier selection is left as it was. The old path is freed
  // only once its replacement is at hand.
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (gFileExplorerPrivate.RetDevicePath != nullptr) {
    PoolFree(gFileExplorerPrivate.RetDevicePath);
  }
  gFileExplorerPrivate.RetDevicePath = Path;
  return EFI_SUCCESS;
}

// The text the browser holds for a typed name, at most the name's length.
EFI_STATUS TakeTypedName(EFI_STRING_ID StringId, CHAR16 *Name)
{
  CHAR16 *Text = FetchHiiString(gFileExplorerPrivate.FeHiiHandle, StringId, nullptr);
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Clears the whole buffer first, so a shorter name leaves no tail of the one before. The
  // capacity of 21 holds 20 characters and the terminator.
  ZeroBuffer(Name, kNewNameCapacity * sizeof(CHAR16));
  StrnCpyS(Name, kNewNameCapacity, Text, kNewNameMaxLength);
  PoolFree(Text);
  return EFI_SUCCESS;
}

VOID CreateTypedName(CHAR16 *Name, BOOLEAN IsFile)
{
  // An empty name, as when the action is chosen before anything was typed, creates nothing.
  if (Name[0] != 0) {
    CreateNewFileOrFolder(Name, IsFile);
  }
  ZeroBuffer(Name, kNewNameCapacity * sizeof(CHAR16));
}

EFI_STATUS EntryChosen(EFI_QUESTION_ID QuestionId, EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  // Once a directory has been entered, the id of its goto belongs to the previous page: 0x8000 +
  // 203 is below the new base of 400. A changed callback for it therefore must not count as a
  // choice.
  if (EntryOfQuestion(QuestionId) == nullptr) {
    return EFI_SUCCESS;
  }
  RememberEntryPath(QuestionId);
  // Without a handler the first choice ends the browser. A handler may return false to keep it
  // open for another choice; the path it is given stays owned by the explorer, which later frees
  // it or passes it to PickFile's caller.
  if (gFileExplorerPrivate.ChooseHandler == nullptr ||
      gFileExplorerPrivate.ChooseHandler(gFileExplorerPrivate.RetDevicePath)) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ValueChanged(EFI_QUESTION_ID QuestionId, EFI_IFR_TYPE_VALUE *Value,
                        EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  // Entry ids are assigned at run time and fill the range from 0x8000 up, so they are sorted out
  // before the switch over the fixed ids. The ids of the create gotos fall to the default case and
  // need no action.
  if (QuestionId >= kEntryQuestionFirst) {
    return EntryChosen(QuestionId, ActionRequest);
  }
  switch (QuestionId) {
  case kNewFileNameQuestion:
    return TakeTypedName(Value->string, mNewFileName);
  case kNewFolderNameQuestion:
    return TakeTypedName(Value->string, mNewFolderName);
  case kCreateFileQuestion:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    CreateTypedName(mNewFileName, TRUE);
    break;
  case kCreateFolderQuestion:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    CreateTypedName(mNewFolderName, FALSE);
    break;
  case kDiscardFileQuestion:
    ZeroBuffer(mNewFileName, sizeof(mNewFileName));
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    break;
  case kDiscardFolderQuestion:
    ZeroBuffer(mNewFolderName, sizeof(mNewFolderName));
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    break;
  default:
    break;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI FileExplorerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  // Other browser actions, such as opening a form or asking for a default, are declined.
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  // A changing callback arrives before the browser follows a goto, which is the moment to swap the
  // listing. It uses no ActionRequest, so only Value is checked here.
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (Value == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (QuestionId < kEntryQuestionFirst) {
      return EFI_SUCCESS;
    }
    // Has to precede EnterDirectoryEntry, which frees the entries and raises the base, after which
    // the id could no longer be resolved.
    RememberEntryPath(QuestionId);
    return EnterDirectoryEntry(QuestionId);
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ValueChanged(QuestionId, Value, ActionRequest);
}

EFI_STATUS EFIAPI PickFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType, FILE_CHOOSE_HANDLER ChooseHandler,
                           EFI_DEVICE_PATH_PROTOCOL **File)
{
  // With neither a handler nor an output, a choice could not be reported to anyone.
  if (ChooseHandler == nullptr && File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (gFileExplorerPrivate.FeHiiHandle == nullptr || gFileExplorerPrivate.FormBrowser2 == nullptr) {
    return EFI_NOT_READY;
  }
  mQuestionIdBase = 0;
  gFileExplorerPrivate.ChooseHandler = ChooseHandler;
  // The selection is cleared, not freed: the previous call either gave the path to its caller or
  // released it.
  gFileExplorerPrivate.RetDevicePath = nullptr;
  gFileExplorerPrivate.FileType = nullptr;
  if (FileType != nullptr) {
    gFileExplorerPrivate.FileType = DuplicateText(FileType);
    if (gFileExplorerPrivate.FileType == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // IsWantedFileType expects a lower-case filter, so a private copy is converted and the
    // caller's text stays unchanged.
    LowerCaseText(gFileExplorerPrivate.FileType);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // No start directory means starting at the list of volumes, with gListedDirectory left empty.
  if (RootDirectory == nullptr) {
    Status = ListFileSystems();
  } else {
    // Fills gListedDirectory directly. On failure its handle and text are null, so the clean-up
    // below has nothing to close or free there.
    Status = OpenDirectoryOfPath(RootDirectory, &gListedDirectory.Handle, &gListedDirectory.PathText,
                                 &gListedDirectory.Volume);
    if (!EFI_ERROR(Status)) {
      Status = ListDirectory(gListedDirectory.Handle, gListedDirectory.PathText, gListedDirectory.Volume);
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = BuildFileExplorerPage();
    if (!EFI_ERROR(Status)) {
      EFI_GUID FormSet = gFileExplorerFormSetGuid;
      // Returns when the user leaves the browser. The callbacks run inside this call, so
      // RetDevicePath holds the final selection afterwards.
      gFileExplorerPrivate.FormBrowser2->SendForm(gFileExplorerPrivate.FormBrowser2, &gFileExplorerPrivate.FeHiiHandle,
                                                  1, &FormSet, 0, nullptr, nullptr);
    }
  }
  // On success the path passes to the caller, who then owns it; it is null when nothing was
  // selected. On an error *File is not written, and without File the path is freed here.
  if (File != nullptr && !EFI_ERROR(Status)) {
    *File = gFileExplorerPrivate.RetDevicePath;
  } else if (gFileExplorerPrivate.RetDevicePath != nullptr) {
    PoolFree(gFileExplorerPrivate.RetDevicePath);
  }
  gFileExplorerPrivate.RetDevicePath = nullptr;
  gFileExplorerPrivate.ChooseHandler = nullptr;
  if (gFileExplorerPrivate.FileType != nullptr) {
    PoolFree(gFileExplorerPrivate.FileType);
    gFileExplorerPrivate.FileType = nullptr;
  }
  // Runs after success and failure alike, so the next pick begins with an empty menu, no open
  // directory and no opcodes.
  FreeMenuEntries(gFileExplorerPrivate.Menu);
  ForgetListedDirectory();
  FreePageOpcodes();
  return Status;
}

EFI_STATUS EFIAPI FileExplorerUiInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Copied to the pool because the template is constant and its GUID has yet to be set.
  gHiiVendorDevicePath = (HII_VENDOR_DEVICE_PATH *)PoolAllocCopy(sizeof(kVendorPathTemplate), &kVendorPathTemplate);
  if (gHiiVendorDevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  gHiiVendorDevicePath->Vendor.Guid = kApplicationFileGuid;
  // DriverHandle is null at first, so a new handle is created to carry the device path and the
  // callback protocol.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gFileExplorerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, gHiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &gFileExplorerPrivate.ConfigAccess, nullptr);
  // Reported when the same device path is already installed. The image still starts, but no
  // package list is added here, so FeHiiHandle stays null and PickFile refuses to run.
  if (Status == EFI_ALREADY_STARTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without its package list or a browser the image still starts; PickFile then answers
  // EFI_NOT_READY.
  gFileExplorerPrivate.FeHiiHandle = AddHiiPackageList(&gFileExplorerFormSetGuid, gFileExplorerPrivate.DriverHandle,
                                                       FileExplorerStrings, FileExplorerForms, nullptr);
  if (EFI_ERROR(
          gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&gFileExplorerPrivate.FormBrowser2))) {
    gFileExplorerPrivate.FormBrowser2 = nullptr;
  }
  ResetListHead(&gFileExplorerPrivate.Menu->Head);
  gFileExplorerPrivate.Menu->MenuNumber = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileExplorerUiExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // A null DriverHandle means that nothing was installed, for instance because initialization
  // failed; only the pool copy may then remain to be freed.
  if (gFileExplorerPrivate.DriverHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(gFileExplorerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid,
                                             gHiiVendorDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                             &gFileExplorerPrivate.ConfigAccess, nullptr);
    if (gFileExplorerPrivate.FeHiiHandle != nullptr) {
      RemoveHiiPackageList(gFileExplorerPrivate.FeHiiHandle);
      gFileExplorerPrivate.FeHiiHandle = nullptr;
    }
    gFileExplorerPrivate.DriverHandle = nullptr;
  }
  if (gHiiVendorDevicePath != nullptr) {
    PoolFree(gHiiVendorDevicePath);
    gHiiVendorDevicePath = nullptr;
  }
  return EFI_SUCCESS;
}
