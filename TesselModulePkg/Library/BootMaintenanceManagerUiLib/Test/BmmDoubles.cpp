// Link-time doubles of the variable writers, the pages and the file explorer: each call
// is recorded by name, and a writer named in the failures answers with its status.
#include "BmmFixture.h"

#include <Library/BaseMemoryLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

namespace Host::Test {

// The log is a function-local static, so it is built on first use and shared by the doubles and
// the fixture. BmmTest's constructor assigns it a fresh value, which keeps one test's calls and
// failures out of the next.
BmmDoubleLog &BmmDoubles()
{
  static BmmDoubleLog Log;
  return Log;
}

namespace {

// The name is recorded before the failure lookup, so a failing call appears in Calls too. The key
// must match the function name exactly: an entry for "WriteConIn" makes each WriteConIn call
// return that status until the entry is removed.
EFI_STATUS Called(const char *Name)
{
  BmmDoubleLog &Log = BmmDoubles();
  Log.Calls.push_back(Name);
  const auto Failure = Log.Failures.find(Name);
  return Failure == Log.Failures.end() ? EFI_SUCCESS : Failure->second;
}

} // namespace

} // namespace Host::Test

using Host::Test::Called;

VOID *mStartOpCodeHandle = nullptr;
VOID *mEndOpCodeHandle = nullptr;

EFI_STATUS EFIAPI DeleteMarkedBootOptions(VOID)
{
  return Called("DeleteMarkedBootOptions");
}
EFI_STATUS EFIAPI DeleteMarkedDriverOptions(VOID)
{
  return Called("DeleteMarkedDriverOptions");
}
// Only the function name is logged, so writes of different consoles look alike in Calls and are
// told apart by their order alone.
EFI_STATUS EFIAPI WriteConsoleVariable(const CHAR16 *ConsoleName, BMM_MENU *ConsoleMenu, UINT16 PageId)
{
  return Called("WriteConsoleVariable");
}
EFI_STATUS EFIAPI WriteConIn(VOID)
{
  return Called("WriteConIn");
}
EFI_STATUS EFIAPI WriteConOut(VOID)
{
  return Called("WriteConOut");
}
EFI_STATUS EFIAPI WriteErrOut(VOID)
{
  return Called("WriteErrOut");
}
EFI_STATUS EFIAPI CreateBootOptionFromForm(BMM_CALLBACK_INFO *CallbackData)
{
  return Called("CreateBootOptionFromForm");
}
EFI_STATUS EFIAPI CreateDriverOptionFromForm(BMM_CALLBACK_INFO *CallbackData, EFI_HII_HANDLE HiiHandle,
                                             CHAR16 *Description, const CHAR16 *OptionalData, BOOLEAN Reconnect)
{
  return Called("CreateDriverOptionFromForm");
}
EFI_STATUS EFIAPI WriteBootNext(BMM_CALLBACK_INFO *CallbackData)
{
  return Called("WriteBootNext");
}
EFI_STATUS EFIAPI WriteBootOrderFromForm(BMM_CALLBACK_INFO *CallbackData)
{
  return Called("WriteBootOrderFromForm");
}
EFI_STATUS EFIAPI WriteDriverOrderFromForm(BMM_CALLBACK_INFO *CallbackData)
{
  return Called("WriteDriverOrderFromForm");
}
EFI_STATUS EFIAPI RecordTextMode(BMM_CALLBACK_INFO *CallbackData)
{
  return Called("RecordTextMode");
}
EFI_STATUS EFIAPI DeleteGlobalVar(const CHAR16 *VariableName, const EFI_GUID *VendorGuid)
{
  return Called("DeleteGlobalVar");
}
// The status from Called is dropped and the count is 0 for every path, null included, so a
// Failures entry under this name changes nothing.
UINTN EFIAPI PathInstanceCount(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  Called("PathInstanceCount");
  return 0;
}

VOID EFIAPI CreatePageBuffers(VOID)
{
  Called("CreatePageBuffers");
  // These are real op-code buffers, not just a log entry, so code that works on the two handles
  // after this call gets usable ones. Until then both are null.
  mStartOpCodeHandle = HiiOpBufferNew();
  mEndOpCodeHandle = HiiOpBufferNew();
}
// The page doubles that return VOID ignore the status from Called, so they can be recorded but not
// made to fail.
VOID EFIAPI RenewStartBuffer(VOID)
{
  Called("RenewStartBuffer");
}
VOID EFIAPI BeginPage(BMM_CALLBACK_INFO *CallbackData)
{
  Called("BeginPage");
}
VOID EFIAPI EndPage(BMM_CALLBACK_INFO *CallbackData)
{
  Called("EndPage");
}
VOID EFIAPI ClearPage(UINT16 FormId, BMM_CALLBACK_INFO *CallbackData)
{
  Called("ClearPage");
}
VOID EFIAPI TrackPageId(BMM_CALLBACK_INFO *CallbackData, EFI_QUESTION_ID QuestionId)
{
  Called("TrackPageId");
  // As the pages do: a page's question becomes the page shown.
  if (QuestionId >= 1 && QuestionId <= 0x10FE) {
    // The old page must be saved before PageId is overwritten, or both fields would name the new
    // page. With PageId 5 and QuestionId 9, PreviousPageId becomes 5 and PageId 9; question 0 or
    // 0x10FF leaves both as they were.
    CallbackData->PreviousPageId = CallbackData->PageId;
    CallbackData->PageId = QuestionId;
  }
}
VOID EFIAPI BuildPageBody(UINT16 FormId, BMM_CALLBACK_INFO *CallbackData)
{
  Called("BuildPageBody");
}
VOID EFIAPI BuildBootDeletePage(BMM_CALLBACK_INFO *CallbackData)
{
  Called("BuildBootDeletePage");
}
VOID EFIAPI BuildDriverDeletePage(BMM_CALLBACK_INFO *CallbackData)
{
  Called("BuildDriverDeletePage");
}
VOID EFIAPI BuildComListPage(BMM_CALLBACK_INFO *CallbackData)
{
  Called("BuildComListPage");
}
VOID EFIAPI BuildComSettingsPage(BMM_CALLBACK_INFO *CallbackData)
{
  Called("BuildComSettingsPage");
}
VOID EFIAPI BuildTextModePage(BMM_CALLBACK_INFO *CallbackData)
{
  Called("BuildTextModePage");
}
VOID EFIAPI BuildConsoleSelectPage(UINT16 FormId, BMM_MENU *ConsoleMenu, BMM_CALLBACK_INFO *CallbackData)
{
  Called("BuildConsoleSelectPage");
}
VOID EFIAPI BuildOrderPage(UINT16 FormId, BMM_MENU *OptionMenu, BMM_CALLBACK_INFO *CallbackData)
{
  Called("BuildOrderPage");
}
VOID EFIAPI BuildOptionDescriptionPage(BMM_CALLBACK_INFO *CallbackData, UINT16 FormId,
                                       const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  Called("BuildOptionDescriptionPage");
}
VOID EFIAPI AddMainPageItems(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle)
{
  Called("AddMainPageItems");
}
// This one passes on the status from Called, so a test can make it fail through Failures.
EFI_STATUS EFIAPI AddClassFormSetLinks(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid,
                                       BMM_FORMSET_NAME_HANDLER NameHandler, VOID *StartOpCodeHandle)
{
  return Called("AddClassFormSetLinks");
}
BOOLEAN EFIAPI FindClassFormSet(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_STRING_ID *TitleId,
                                EFI_STRING_ID *HelpId, EFI_GUID *FormSetGuid)
{
  Called("FindClassFormSet");
  // FALSE comes back with TitleId, HelpId and FormSetGuid unwritten, so a caller must not read
  // them after this answer.
  return FALSE;
}
CHAR16 *EFIAPI DriverPathTextOfHii(EFI_HII_HANDLE HiiHandle)
{
  Called("DriverPathTextOfHii");
  return nullptr;
}

// The explorer hands its handler a path of its own and frees it when it closes.
EFI_STATUS EFIAPI PickFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType, FILE_CHOOSE_HANDLER ChooseHandler,
                           EFI_DEVICE_PATH_PROTOCOL **File)
{
  Called("PickFile");
  Host::Test::BmmDoubleLog &Log = Host::Test::BmmDoubles();
  // An empty PickedPath stands for nothing chosen: the handler is not called and HandlerAnswer
  // keeps its earlier value. The status from Called is dropped above, so leaving the path empty is
  // how a test gets an error from here.
  if (Log.PickedPath.empty()) {
    return EFI_NOT_FOUND;
  }
  // The handler gets a pool copy, so the overwrite below leaves the test's PickedPath intact for
  // comparison afterwards.
  auto *Picked = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Log.PickedPath.size(), Log.PickedPath.data());
  // The handler's answer is kept for the test to check and does not affect the status returned
  // here.
  Log.HandlerAnswer = ChooseHandler(Picked);
  // The path is overwritten before it is freed, so a handler that kept the pointer instead of
  // copying the path finds garbage rather than bytes that still look right.
  FillBuffer(Picked, Log.PickedPath.size(), 0xAF);
  PoolFree(Picked);
  return EFI_SUCCESS;
}
