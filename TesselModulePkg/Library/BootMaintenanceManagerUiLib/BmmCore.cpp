// The boot maintenance manager's life and its configuration access: the form set on its
// handle, "BmmData" handed to and taken from the browser, the routing of a submission to
// the writers in their fixed order, and the question callbacks.
#include "BootMaintenanceManager.h"
#include "BootMaintenanceManagerForms.h"
#include "BootMaintenanceManagerStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiConfigRouting.h>

// Keeps one settings block in step with the setup browser and with the boot variables. Init
// installs the config access protocol on a new handle, adds the forms to that handle and loads the
// menus and settings; exit undoes this. While a page is open, BmmCallback reads the browser's
// answers into BmmFakeNvData, acts on the question and writes the block back. A submission reaches
// BmmRouteConfig, which parses it into BmmFakeNvData and runs a fixed table of route functions.
// Each of them compares its fields with SavedSettings and writes only on a difference, so
// SavedSettings must hold what has already been routed.
extern const UINT8 BootMaintenanceManagerStrings[];
extern const UINT8 BootMaintenanceManagerForms[];

namespace {

// The protocol structure is embedded in this static block, which is how
// BMM_CALLBACK_INFO_FROM_THIS gets from a This pointer back to the whole block. The initialisers
// are positional: a member added to the type needs its value at the same place here.
BMM_CALLBACK_INFO mBmmCallbackBlock = {
    BMM_CALLBACK_INFO_SIGNATURE,
    nullptr,
    nullptr,
    {BmmExtractConfig, BmmRouteConfig, BmmCallback},
    nullptr,
    nullptr,
    0,
    BMM_FORM_MAIN,
    BMM_FORM_MAIN,
    {},
    {},
};

#pragma pack(push, 1)
// Packed because a device path is walked by node lengths: the end node must start right where the
// vendor node's stated length ends. The vendor node takes 20 bytes (a 4-byte header and a 16-byte
// GUID), so End lies at offset 20.
struct BMM_HII_VENDOR_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Each node's length is stored as a low and a high byte. Both sizes are below 256, so the high
// byte is 0.
BMM_HII_VENDOR_PATH mBmmHiiVendorPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, BMM_VENDOR_PATH_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

// Set by the first FORM_OPEN of the main form's hidden question.
BOOLEAN mBootOptionsRefreshed = FALSE;
// The main page's Boot Next list, whose values are positions in BootOptionMenu, was built
// from another menu: the first opening's refresh or a submission deleted, moved or added
// options since.
BOOLEAN mBootMenuMoved = FALSE;

constexpr UINTN kBmmSize = sizeof(BMM_SETTINGS);
// The empty u"" literal makes the joined literal a CHAR16 string even if the macro is a plain one.
constexpr CHAR16 kBmmStoreName[] = u"" BMM_VARSTORE_NAME;

} // namespace

// The way in for code that gets no This pointer, such as the file explorer's handlers and
// BuildMainPage.
BMM_CALLBACK_INFO *mBmmCallbackInfo = &mBmmCallbackBlock;
// Shared with the file handlers, which switch the console mode through it around a boot.
// RecordConsoleModes is given it during init, ahead of any such switch.
SETUP_PAGE mBmmSetupPage = {{}, nullptr, 480};

// ---------------------------------------------------------------------------------------
// Library life.

EFI_STATUS EFIAPI BmmLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  BMM_CALLBACK_INFO *Block = mBmmCallbackInfo;
  // A null handle makes the boot services create a new one, which the form set is then attached
  // to.
  Block->FormHandle = nullptr;
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Block->FormHandle, &gEfiDevicePathProtocolGuid, &mBmmHiiVendorPath,
                                             &gEfiHiiConfigAccessProtocolGuid, &Block->ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  // Without the handle there is nothing to hang the forms on, so init stops here but still reports
  // success. FormHandle stays null, and BmmLibraryExit then skips the uninstall.
  if (EFI_ERROR(Status)) {
    Block->FormHandle = nullptr;
    return EFI_SUCCESS;
  }
  // Comes after the protocols are installed, because the package list is tied to the handle on
  // which the browser looks for the config access protocol.
  Block->BmmHiiHandle = AddHiiPackageList(&gBmmFormSetGuid, Block->FormHandle, BootMaintenanceManagerStrings,
                                          BootMaintenanceManagerForms, nullptr);
  ASSERT(Block->BmmHiiHandle != NULL);
  Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Block->FormBrowser);
  ASSERT_EFI_ERROR(Status);
  Block->CurrentLoadContext = static_cast<BMM_LOAD_CONTEXT *>(PoolAllocZeroed(sizeof(BMM_LOAD_CONTEXT)));
  ASSERT(Block->CurrentLoadContext != NULL);
  Block->PageId = BMM_FORM_MAIN;
  Block->PreviousPageId = BMM_FORM_MAIN;
  BuildAllMenus(Block);
  CreatePageBuffers();
  LoadBmmSettings(Block);
  RecordConsoleModes(&mBmmSetupPage);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BmmLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  BMM_CALLBACK_INFO *Block = mBmmCallbackInfo;
  if (mStartOpCodeHandle != nullptr) {
    HiiOpBufferDelete(mStartOpCodeHandle);
    mStartOpCodeHandle = nullptr;
  }
  if (mEndOpCodeHandle != nullptr) {
    HiiOpBufferDelete(mEndOpCodeHandle);
    mEndOpCodeHandle = nullptr;
  }
  FreeAllMenus();
  // The forms go before the protocols: uninstalling the last protocol on a handle destroys the
  // handle, and the package list still refers to it until it is removed.
  if (Block->BmmHiiHandle != NULL) {
    RemoveHiiPackageList(Block->BmmHiiHandle);
    Block->BmmHiiHandle = nullptr;
  }
  if (Block->FormHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(Block->FormHandle, &gEfiDevicePathProtocolGuid, &mBmmHiiVendorPath,
                                             &gEfiHiiConfigAccessProtocolGuid, &Block->ConfigAccess, nullptr);
    Block->FormHandle = nullptr;
  }
  if (Block->CurrentLoadContext != nullptr) {
    // The context owns its copy of the chosen file's path, so the path has to be freed while the
    // context can still be read.
    if (Block->CurrentLoadContext->FilePathList != nullptr) {
      PoolFree(Block->CurrentLoadContext->FilePathList);
    }
    PoolFree(Block->CurrentLoadContext);
    Block->CurrentLoadContext = nullptr;
  }
  // Both flags go back to their starting state, so that a later init treats the next opening of
  // the main form as the first one again.
  mBootOptionsRefreshed = FALSE;
  mBootMenuMoved = FALSE;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// ExtractConfig and RouteConfig.

EFI_STATUS EFIAPI BmmExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                   const CHAR16 **Progress, CHAR16 **Results)
{
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  // A null request is let through, as it asks for the whole store. A request for another store is
  // refused with Progress left at its start.
  if (Request != NULL && !HiiConfigHeaderMatches((EFI_STRING)Request, &gBmmFormSetGuid, kBmmStoreName)) {
    return EFI_NOT_FOUND;
  }
  const BMM_CALLBACK_INFO *Block = BMM_CALLBACK_INFO_FROM_THIS(This);
  // The answer comes from BmmFakeNvData, the working copy, and not from a fresh read of the
  // variables.
  return HiiExtractBufferStore(&gBmmFormSetGuid, kBmmStoreName, Block->FormHandle, (const UINT8 *)&Block->BmmFakeNvData,
                               kBmmSize, Request, Progress, Results);
}

// Finds the element of a configuration string that starts at a given store offset, for reporting
// where a submission failed. Returns null when there is no memory for the pattern or no element
// starts exactly there, for example when the field lies inside a larger element; the caller then
// falls back to the start of the string.
const CHAR16 *EFIAPI BmmProgressAt(UINTN Offset, const CHAR16 *Configuration)
{
  // "&OFFSET=" is 8 characters, four hex digits make 12, and the terminator makes 13. Offset 26
  // gives the digits 001a, in one case or the other.
  constexpr UINTN kPatternChars = 13;
  auto *Pattern = static_cast<CHAR16 *>(PoolAllocZeroed(kPatternChars * sizeof(CHAR16)));
  if (Pattern == nullptr) {
    return nullptr;
  }
  UnicodeFormat(Pattern, kPatternChars * sizeof(CHAR16), u"&OFFSET=%04x", Offset);
  const CHAR16 *Found = StrStr(Configuration, Pattern);
  // The search is case sensitive and a submission may carry its hex digits in either case, so a
  // miss is tried again after the pattern is lowered.
  if (Found == nullptr) {
    HiiLowerConfigHex(Pattern);
    Found = StrStr(Configuration, Pattern);
  }
  PoolFree(Pattern);
  return Found;
}

namespace {

// Compares raw bytes, so a text field also counts as changed when only the characters behind its
// terminator differ. That is why discarding a draft clears the full buffers.
BOOLEAN FieldDiffers(const BMM_SETTINGS &Current, const BMM_SETTINGS &Saved, UINTN Offset, UINTN Size)
{
  return CompareBuffer((const UINT8 *)&Current + Offset, (const UINT8 *)&Saved + Offset, Size) != 0;
}

// Expands to two comma-separated values, offset and size, and so fills the last two arguments of
// FieldDiffers or the last two members of a route row.
#define BMM_FIELD(Field) OFFSET_OF(BMM_SETTINGS, Field), sizeof(BMM_SETTINGS::Field)

// One item of a submission: acts when its fields changed; *Offset names the field that
// a failure is reported at.
typedef EFI_STATUS (*BMM_ROUTE_ITEM)(BMM_CALLBACK_INFO *Block, UINTN *Offset);

// The menu positions that have a place in the store's arrays.
UINTN Placed(const BMM_MENU &Menu)
{
  // A menu can be longer than the store's arrays. With BMM_MAX_ENTRIES + 2 items the result is
  // BMM_MAX_ENTRIES, and the last two items are left out instead of indexing past an array.
  return Menu.MenuNumber < BMM_MAX_ENTRIES ? Menu.MenuNumber : BMM_MAX_ENTRIES;
}

// Like the other route functions, names its field before anything can fail, so that the caller has
// a position to report.
EFI_STATUS RouteBootNext(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, BootNextIndex);
  if (!FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(BootNextIndex))) {
    return EFI_SUCCESS;
  }
  return WriteBootNext(Block);
}

// Copies the delete check boxes into the menu's items and deletes the marked options.
EFI_STATUS RouteDeletes(BMM_MENU &Menu, UINT8 *Del, UINT8 *Confirm, EFI_STATUS(EFIAPI *DeleteMarked)(VOID))
{
  const UINTN Count = Placed(Menu);
  for (UINTN Index = 0; Index < Count; Index++) {
    BMM_MENU_ITEM *Item = MenuItemAt(&Menu, Index);
    // Written for unchecked boxes too, so a mark left over from an earlier attempt is overwritten
    // and that option is not deleted.
    static_cast<BMM_LOAD_CONTEXT *>(Item->Context)->MarkedForDelete = Del[Index];
    // The browser keeps the boxes it sent: cleared here, the next read of its data would
    // bring them back as a new change for the options that take these places now. The
    // page clears them when it is built again, its confirmations being gone.
    Confirm[Index] = 0;
  }
  return DeleteMarked();
}

EFI_STATUS RouteBootDeletes(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, BootOptionDel);
  if (!FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(BootOptionDel))) {
    return EFI_SUCCESS;
  }
  // Set before the outcome is known: a deletion that fails part way may already have moved
  // options, while a needless flag costs just one rebuild of the main page.
  mBootMenuMoved = TRUE;
  return RouteDeletes(BootOptionMenu, Block->BmmFakeNvData.BootOptionDel, Block->BmmFakeNvData.BootOptionDelConfirm,
                      DeleteMarkedBootOptions);
}

EFI_STATUS RouteBootOrder(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, BootOptionOrder);
  if (!FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(BootOptionOrder))) {
    return EFI_SUCCESS;
  }
  mBootMenuMoved = TRUE;
  return WriteBootOrderFromForm(Block);
}

EFI_STATUS RouteTimeout(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, TimeoutSeconds);
  if (!FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(TimeoutSeconds))) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status =
      gRT->SetVariable(u"Timeout", &gEfiGlobalVariableGuid,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                       sizeof(UINT16), &Block->BmmFakeNvData.TimeoutSeconds);
  // After a failure the saved value stays the old one, so the next submission still sees a
  // difference and tries the write again.
  if (!EFI_ERROR(Status)) {
    Block->SavedSettings.TimeoutSeconds = Block->BmmFakeNvData.TimeoutSeconds;
  }
  return Status;
}

EFI_STATUS RouteDriverDeletes(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, DriverOptionDel);
  if (!FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(DriverOptionDel))) {
    return EFI_SUCCESS;
  }
  // mBootMenuMoved is left alone here, as the Boot Next list holds positions in the boot menu and
  // not in the driver menu.
  return RouteDeletes(DriverOptionMenu, Block->BmmFakeNvData.DriverOptionDel,
                      Block->BmmFakeNvData.DriverOptionDelConfirm, DeleteMarkedDriverOptions);
}

EFI_STATUS RouteDriverOrder(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, DriverOptionOrder);
  if (!FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(DriverOptionOrder))) {
    return EFI_SUCCESS;
  }
  return WriteDriverOrderFromForm(Block);
}

EFI_STATUS RouteTextMode(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, ConOutModeIndex);
  if (!FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(ConOutModeIndex))) {
    return EFI_SUCCESS;
  }
  return RecordTextMode(Block);
}

// The terminal arrays in the order a change is reported.
constexpr UINTN kComArrayOffsets[] = {
    OFFSET_OF(BMM_SETTINGS, COMBaudRate), OFFSET_OF(BMM_SETTINGS, COMDataRate), OFFSET_OF(BMM_SETTINGS, COMStopBits),
    OFFSET_OF(BMM_SETTINGS, COMParity),   OFFSET_OF(BMM_SETTINGS, COMTermType), OFFSET_OF(BMM_SETTINGS, COMFlowCtl),
};

// Handles the six line-setting arrays as one item. The first array that differs gives the reported
// field: if baud rate and parity both changed, a failure is reported at the baud rate.
EFI_STATUS RouteTerminals(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  const UINTN Count = Placed(SerialTerminalMenu);
  BOOLEAN Changed = FALSE;
  for (UINTN Array : kComArrayOffsets) {
    // Count is used as a size in bytes, so with three terminals the first three bytes of each
    // array are compared and the unused tail cannot trigger a write.
    if (FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, Array, Count)) {
      *Offset = Array;
      Changed = TRUE;
      break;
    }
  }
  if (!Changed) {
    return EFI_SUCCESS;
  }
  // A serial terminal may serve as input, output and error console, so a changed setting rewrites
  // the three in turn. The first failure stops the rest, and the row then stays unrecorded and is
  // repeated as a whole.
  EFI_STATUS Status = WriteConIn();
  if (!EFI_ERROR(Status)) {
    Status = WriteConOut();
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteErrOut();
  }
  return Status;
}

EFI_STATUS RouteConIn(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, ConInCheck);
  return FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(ConInCheck)) ? WriteConIn() : EFI_SUCCESS;
}

EFI_STATUS RouteConOut(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, ConOutCheck);
  return FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(ConOutCheck)) ? WriteConOut() : EFI_SUCCESS;
}

EFI_STATUS RouteErrOut(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  *Offset = OFFSET_OF(BMM_SETTINGS, ErrOutCheck);
  return FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(ErrOutCheck)) ? WriteErrOut() : EFI_SUCCESS;
}

EFI_STATUS RouteNewBootOption(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  const BOOLEAN DescChanged = FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(NewBootDesc));
  // When neither field differs, Offset keeps the row's own start that the caller put there, and no
  // option is created.
  if (!DescChanged && !FieldDiffers(Block->BmmFakeNvData, Block->SavedSettings, BMM_FIELD(NewBootData))) {
    return EFI_SUCCESS;
  }
  *Offset = DescChanged ? OFFSET_OF(BMM_SETTINGS, NewBootDesc) : OFFSET_OF(BMM_SETTINGS, NewBootData);
  mBootMenuMoved = TRUE;
  const EFI_STATUS Status = CreateBootOptionFromForm(Block);
  // Cleared whether or not the option could be created; the menu, in contrast, is rebuilt only
  // after a success, when there is a new option to show.
  Block->BmmFakeNvData.BootOptionEdited = 0;
  if (!EFI_ERROR(Status)) {
    BuildBootOptionMenu(Block);
  }
  return Status;
}

EFI_STATUS RouteNewDriverOption(BMM_CALLBACK_INFO *Block, UINTN *Offset)
{
  BMM_SETTINGS &Current = Block->BmmFakeNvData;
  const BOOLEAN DescChanged = FieldDiffers(Current, Block->SavedSettings, BMM_FIELD(NewDriverDesc));
  if (!DescChanged && !FieldDiffers(Current, Block->SavedSettings, BMM_FIELD(NewDriverData))) {
    return EFI_SUCCESS;
  }
  *Offset = DescChanged ? OFFSET_OF(BMM_SETTINGS, NewDriverDesc) : OFFSET_OF(BMM_SETTINGS, NewDriverData);
  const EFI_STATUS Status = CreateDriverOptionFromForm(Block, Block->BmmHiiHandle, Current.NewDriverDesc,
                                                       Current.NewDriverData, Current.DriverReconnect != 0);
  Current.DriverOptionEdited = 0;
  // Goes back to 1 after each attempt, the same value that discarding the driver page restores, so
  // one option's choice does not carry over to the next.
  Current.DriverReconnect = 1;
  if (!EFI_ERROR(Status)) {
    BuildDriverOptionMenu(Block);
  }
  return Status;
}

// The items of a submission in the order they are written, and the fields each one
// records as routed once it succeeds.
struct BMM_ROUTE_ROW {
  BMM_ROUTE_ITEM Route;
  // Serves twice: as the start of the bytes copied to SavedSettings after a success, and as the
  // failure position for a route function that sets none itself.
  UINTN SavedOffset;
  UINTN SavedSize;
};

// The order matters. Boot Next and the delete boxes are positions in the boot menu as the user saw
// it, so they are used up before a new order moves the options, and new options are added last.
// The rows that give a range between two fields rely on the declaration order of BMM_SETTINGS: a
// field moved into such a range would be recorded as routed along with it.
constexpr BMM_ROUTE_ROW kRouteRows[] = {
    {RouteBootNext, BMM_FIELD(BootNextIndex)},
    {RouteBootDeletes, BMM_FIELD(BootOptionDel)},
    {RouteBootOrder, BMM_FIELD(BootOptionOrder)},
    {RouteTimeout, BMM_FIELD(TimeoutSeconds)},
    {RouteDriverDeletes, BMM_FIELD(DriverOptionDel)},
    {RouteDriverOrder, BMM_FIELD(DriverOptionOrder)},
    {RouteTextMode, BMM_FIELD(ConOutModeIndex)},
    {RouteTerminals, OFFSET_OF(BMM_SETTINGS, COMBaudRate),
     OFFSET_OF(BMM_SETTINGS, Reserved3) - OFFSET_OF(BMM_SETTINGS, COMBaudRate)},
    {RouteConIn, BMM_FIELD(ConInCheck)},
    {RouteConOut, BMM_FIELD(ConOutCheck)},
    {RouteErrOut, BMM_FIELD(ErrOutCheck)},
    {RouteNewBootOption, OFFSET_OF(BMM_SETTINGS, NewBootDesc),
     OFFSET_OF(BMM_SETTINGS, NewDriverDesc) - OFFSET_OF(BMM_SETTINGS, NewBootDesc)},
    {RouteNewDriverOption, OFFSET_OF(BMM_SETTINGS, NewDriverDesc),
     OFFSET_OF(BMM_SETTINGS, BootOptionEdited) - OFFSET_OF(BMM_SETTINGS, NewDriverDesc)},
};

} // namespace

// Takes a submission in two stages: the whole string is parsed first, then the rows are written
// one by one until one fails. Rows done before a failure stay written, and Progress points at the
// element of the failing field where it can be found.
EFI_STATUS EFIAPI BmmRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                 const CHAR16 **Progress)
{
  if (Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (Configuration == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!HiiConfigHeaderMatches((EFI_STRING)Configuration, &gBmmFormSetGuid, kBmmStoreName)) {
    return EFI_NOT_FOUND;
  }
  BMM_CALLBACK_INFO *Block = BMM_CALLBACK_INFO_FROM_THIS(This);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **)&Routing);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The string is parsed into a copy: one that fails to parse changes nothing.
  auto *Parsed = static_cast<BMM_SETTINGS *>(PoolAllocCopy(kBmmSize, &Block->BmmFakeNvData));
  if (Parsed == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = kBmmSize;
  // The string may carry only some of the store's elements. Since the target began as a copy of
  // the current settings, the others keep their values.
  Status = Routing->ConfigToBlock(Routing, Configuration, (UINT8 *)Parsed, &Size, Progress);
  if (EFI_ERROR(Status)) {
    PoolFree(Parsed);
    // Progress must point into the string on failure, so a null left by the parser is replaced by
    // the start.
    if (*Progress == NULL) {
      *Progress = Configuration;
    }
    return Status;
  }
  // Must come before the rows run, because the route functions read the new values from the block
  // and not from the string.
  CopyBuffer(&Block->BmmFakeNvData, Parsed, kBmmSize);
  PoolFree(Parsed);

  for (const BMM_ROUTE_ROW &Row : kRouteRows) {
    UINTN Offset = Row.SavedOffset;
    Status = Row.Route(Block, &Offset);
    if (EFI_ERROR(Status)) {
      const CHAR16 *At = BmmProgressAt(Offset, Configuration);
      *Progress = At != nullptr ? At : Configuration;
      // Apart from lack of memory, a writer's own error code is folded into EFI_NOT_FOUND, and the
      // caller learns the place through Progress.
      return Status == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
    }
    // A later failure retries only what is not done yet.
    CopyBuffer((UINT8 *)&Block->SavedSettings + Row.SavedOffset, (const UINT8 *)&Block->BmmFakeNvData + Row.SavedOffset,
               Row.SavedSize);
  }
  // Takes in the fields that no row records, so that both copies are equal after a complete
  // submission.
  CopyBuffer(&Block->SavedSettings, &Block->BmmFakeNvData, kBmmSize);
  *Progress = Configuration + StrLen(Configuration);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Callbacks.

namespace {

// The callers differ just in the handler, which decides what becomes of the picked file: a new
// boot option, a new driver option or a boot.
VOID StartExplorer(FILE_CHOOSE_HANDLER Handler)
{
  PickFile(nullptr, (CHAR16 *)u".efi", Handler, nullptr);
}

// Runs when a question is about to be entered and builds the page it leads to, so the page is
// ready when the browser shows it. The tests go from special ranges to single questions, and the
// early returns keep the later tests from seeing those ids.
VOID Changing(BMM_CALLBACK_INFO *Block, EFI_QUESTION_ID QuestionId)
{
  if (QuestionId >= BMM_Q_EXPLORER_BASE) {
    return;
  }
  if (QuestionId >= BMM_Q_COM_LINK_BASE && QuestionId <= BMM_Q_COM_LINK_LAST) {
    const UINTN Terminal = QuestionId - BMM_Q_COM_LINK_BASE;
    // A link may be older than the menu. With two terminals, BMM_Q_COM_LINK_BASE + 1 opens the
    // second one, and + 2 is ignored before any page state changes.
    if (Terminal >= SerialTerminalMenu.MenuNumber) {
      return;
    }
    TrackPageId(Block, QuestionId);
    // Set before the page is built, and used again in Changed to tell which terminal an answer
    // belongs to.
    Block->CurrentTerminalIndex = Terminal;
    ClearPage(BMM_FORM_COM_SETTINGS, Block);
    BuildComSettingsPage(Block);
    return;
  }
  TrackPageId(Block, QuestionId);
  // Ids from here up are answers held in the store and lead to no page; the page tracking above
  // has still been told of them.
  if (QuestionId >= BMM_Q_VARSTORE_BASE) {
    return;
  }
  switch (QuestionId) {
  case BMM_Q_ADD_BOOT_OPTION:
    StartExplorer(AddBootOptionFromFile);
    break;
  case BMM_Q_DELETE_BOOT_OPTION:
    ClearPage(BMM_FORM_BOOT_DELETE, Block);
    BuildBootDeletePage(Block);
    break;
  case BMM_Q_CHANGE_BOOT_ORDER:
  case BMM_Q_CHANGE_DRIVER_ORDER:
  case BMM_Q_CON_IN:
  case BMM_Q_CON_OUT:
  case BMM_Q_ERR_OUT:
    // These five pages share one builder, which picks the body by the question id.
    BuildPageBody(QuestionId, Block);
    break;
  case BMM_Q_DELETE_DRIVER_OPTION:
    ClearPage(BMM_FORM_DRIVER_DELETE, Block);
    BuildDriverDeletePage(Block);
    break;
  case BMM_Q_ADD_DRIVER_FROM_FILE:
    StartExplorer(AddDriverOptionFromFile);
    break;
  case BMM_Q_COM_LIST:
    ClearPage(BMM_FORM_COM_LIST, Block);
    BuildComListPage(Block);
    break;
  case BMM_Q_TEXT_MODE:
    ClearPage(BMM_FORM_TEXT_MODE, Block);
    BuildTextModePage(Block);
    break;
  case BMM_Q_BOOT_FROM_FILE:
    StartExplorer(BootFromChosenFile);
    break;
  default:
    break;
  }
}

// The six line-setting questions of the terminal shown on the COM settings page.
constexpr EFI_QUESTION_ID kComQuestionBases[] = {
    BMM_Q_COM_BAUD_BASE,   BMM_Q_COM_DATA_BASE, BMM_Q_COM_STOP_BASE,
    BMM_Q_COM_PARITY_BASE, BMM_Q_COM_TYPE_BASE, BMM_Q_COM_FLOW_BASE,
};

// Ties a block of BMM_MAX_ENTRIES check box ids, starting at Base, to the console name that
// ApplyConsoleChecks expects.
struct BMM_CONSOLE_CHECK_RANGE {
  EFI_QUESTION_ID Base;
  const CHAR16 *Name;
};
constexpr BMM_CONSOLE_CHECK_RANGE kConsoleCheckRanges[] = {
    {BMM_Q_CON_IN_BASE, u"ConIn"},
    {BMM_Q_CON_OUT_BASE, u"ConOut"},
    {BMM_Q_ERR_OUT_BASE, u"ErrOut"},
};

VOID ZeroText(CHAR16 *Text, UINTN Chars)
{
  ZeroBuffer(Text, Chars * sizeof(CHAR16));
}

// Handles an answer the user has just given. It first updates flags or requests a submit or
// discard by question, then passes terminal and console answers on to their menus' apply
// functions. The settings it alters reach the browser when BmmCallback writes the block back.
VOID Changed(BMM_CALLBACK_INFO *Block, EFI_QUESTION_ID QuestionId, EFI_IFR_TYPE_VALUE *Value,
             EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  BMM_SETTINGS &Current = Block->BmmFakeNvData;
  switch (QuestionId) {
  case BMM_Q_BOOT_DESC:
  case BMM_Q_BOOT_DATA:
    Current.BootOptionEdited = 1;
    break;
  case BMM_Q_DRIVER_DESC:
  case BMM_Q_DRIVER_DATA:
    Current.DriverOptionEdited = 1;
    break;
  case BMM_Q_BOOT_COMMIT:
    // Done before the submit is requested, so that the data handed back to the browser, and then
    // submitted, already reflects it.
    DropUnconfirmedDeletes(Block);
    Current.BootOptionEdited = 0;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    break;
  case BMM_Q_BOOT_DISCARD:
    ZeroText(Current.NewBootData, BMM_DATA_CHARS);
    ZeroText(Current.NewBootDesc, BMM_DESC_CHARS);
    // The saved copy is cleared along with the working one. Clearing one alone would leave a
    // difference, and RouteNewBootOption would take that for a new option at the next submission.
    ZeroText(Block->SavedSettings.NewBootData, BMM_DATA_CHARS);
    ZeroText(Block->SavedSettings.NewBootDesc, BMM_DESC_CHARS);
    Current.BootOptionEdited = 0;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    break;
  case BMM_Q_DRIVER_COMMIT:
    DropUnconfirmedDeletes(Block);
    Current.DriverOptionEdited = 0;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    break;
  case BMM_Q_DRIVER_DISCARD:
    ZeroText(Current.NewDriverData, BMM_DATA_CHARS);
    ZeroText(Current.NewDriverDesc, BMM_DESC_CHARS);
    ZeroText(Block->SavedSettings.NewDriverData, BMM_DATA_CHARS);
    ZeroText(Block->SavedSettings.NewDriverDesc, BMM_DESC_CHARS);
    Current.DriverOptionEdited = 0;
    Current.DriverReconnect = 1;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    break;
  case BMM_Q_PAGE_COMMIT:
    DropUnconfirmedDeletes(Block);
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    break;
  case BMM_Q_PAGE_DISCARD:
    RevertPageChanges(Block, &Current);
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    break;
  default:
    if (QuestionId >= BMM_Q_BOOT_DEL_BASE && QuestionId < BMM_Q_BOOT_DEL_BASE + BMM_MAX_ENTRIES) {
      // Kept as exactly 0 or 1. The id's distance from the base is the array index:
      // BMM_Q_BOOT_DEL_BASE + 4 sets entry 4, and the range test above keeps it inside the array.
      Current.BootOptionDelConfirm[QuestionId - BMM_Q_BOOT_DEL_BASE] = Value->u8 != 0 ? 1 : 0;
    } else if (QuestionId >= BMM_Q_DRIVER_DEL_BASE && QuestionId < BMM_Q_DRIVER_DEL_BASE + BMM_MAX_ENTRIES) {
      Current.DriverOptionDelConfirm[QuestionId - BMM_Q_DRIVER_DEL_BASE] = Value->u8 != 0 ? 1 : 0;
    }
    break;
  }

  for (EFI_QUESTION_ID Base : kComQuestionBases) {
    // Just the terminal whose page is open can match. With CurrentTerminalIndex 2, the parity
    // question is BMM_Q_COM_PARITY_BASE + 2.
    if (QuestionId == Base + Block->CurrentTerminalIndex) {
      ApplyTerminalSettings(&Current);
      break;
    }
  }
  for (const BMM_CONSOLE_CHECK_RANGE &Range : kConsoleCheckRanges) {
    if (QuestionId >= Range.Base && QuestionId < Range.Base + BMM_MAX_ENTRIES) {
      ApplyConsoleChecks(Range.Name, &Current);
      break;
    }
  }
}

BOOLEAN ReadBrowserSettings(BMM_CALLBACK_INFO *Block)
{
  // The browser holds answers that are not submitted yet; without this read, the write at the end
  // of BmmCallback would put older values over them.
  return HiiReadBrowserData(&gBmmFormSetGuid, kBmmStoreName, kBmmSize, (UINT8 *)&Block->BmmFakeNvData);
}

} // namespace

// Wraps each handled action in a read and a write of the browser's data, so the helpers can work
// on BmmFakeNvData alone. A call refused for a null argument returns before the write, leaving the
// browser's answers as they were.
EFI_STATUS EFIAPI BmmCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED &&
      Action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return EFI_UNSUPPORTED;
  }
  BMM_CALLBACK_INFO *Block = BMM_CALLBACK_INFO_FROM_THIS(This);
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    const BOOLEAN MainForm = QuestionId == BMM_Q_MAIN_FORM_OPEN;
    const BOOLEAN FirstOpen = MainForm && !mBootOptionsRefreshed;
    if (FirstOpen) {
      // On the first opening the page is built from the menu as init left it, and the refresh
      // follows. The flag set below then makes the second opening rebuild the page from the
      // refreshed menu, and a third one leaves it alone unless a submission has moved options.
      BuildMainPage();
      BootMgrRefreshBootOptions();
      BuildBootOptionMenu(Block);
      mBootOptionsRefreshed = TRUE;
    }
    ReadBrowserSettings(Block);
    // Opened again after the menu changed, the page is built from the menu the Boot Next
    // choice will be looked up in, and the choice follows the option marked as BootNext
    // to its place in it.
    if (MainForm && mBootMenuMoved) {
      BuildMainPage();
      Block->BmmFakeNvData.BootNextIndex = MarkedBootNextPosition();
      // Set in both copies, so that the option's new position does not look like a choice by the
      // user and get written as Boot Next.
      Block->SavedSettings.BootNextIndex = Block->BmmFakeNvData.BootNextIndex;
    }
    // The refresh may have changed the menu the first page was built from.
    if (MainForm) {
      // Cleared on later openings, as the page now matches the menu.
      mBootMenuMoved = FirstOpen;
    }
  } else {
    ReadBrowserSettings(Block);
    if (Action == EFI_BROWSER_ACTION_CHANGING) {
      if (Value == NULL) {
        return EFI_INVALID_PARAMETER;
      }
      Changing(Block, QuestionId);
    } else {
      if (Value == NULL || ActionRequest == NULL) {
        return EFI_INVALID_PARAMETER;
      }
      Changed(Block, QuestionId, Value, ActionRequest);
    }
  }
  HiiWriteBrowserData(&gBmmFormSetGuid, kBmmStoreName, kBmmSize, (const UINT8 *)&Block->BmmFakeNvData, nullptr);
  return EFI_SUCCESS;
}

// Rebuilds the changeable part of the main form, the section between its start and end labels.
// Init must have set BmmHiiHandle before this is called.
VOID EFIAPI BuildMainPage(VOID)
{
  VOID *Start = HiiOpBufferNew();
  VOID *End = HiiOpBufferNew();
  ASSERT(Start != nullptr && End != nullptr);
  // Either allocation may have failed alone, so the one that succeeded is freed; the form then
  // keeps its present content.
  if (Start == nullptr || End == nullptr) {
    if (Start != nullptr) {
      HiiOpBufferDelete(Start);
    }
    if (End != nullptr) {
      HiiOpBufferDelete(End);
    }
    return;
  }
  EFI_IFR_GUID_LABEL *Label =
      (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(Start, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label->Number = BMM_LABEL_MAIN_START;
  Label = (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(End, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label->Number = BMM_LABEL_MAIN_END;
  // The items go in behind the start label, because the label has to be the first opcode of the
  // buffer for the matching place in the form to be found.
  AddMainPageItems(mBmmCallbackInfo->BmmHiiHandle, Start);
  HiiReplaceFormSection(mBmmCallbackInfo->BmmHiiHandle, &gBmmFormSetGuid, BMM_FORM_MAIN, Start, End);
  HiiOpBufferDelete(Start);
  HiiOpBufferDelete(End);
}
