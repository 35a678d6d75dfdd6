// The file explorer over a host folder and the board's HII database, with a browser
// double whose SendForm plays the user: the question ids of the pages it builds, what is
// open on the volume while and after PickFile runs, a failed listing, the texts of its
// paths and filter, and information that cannot be read.
#define FIRMWARE_TEST_MODULE_NAME "Vestibule"
#include "FirmwareTest.h"

#include "Faults.h"
#include "HiiDatabase.h"
#include "HostFileSystemDriver.h"
#include "Images.h"
#include "Memory.h"

#include "FileExplorer.h"

#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Host;
using namespace Host::Test;
namespace fs = std::filesystem;

using Bytes = std::vector<UINT8>;

// An entry of the page as the browser would read it: opcode, question id, prompt.
struct PageRow {
  UINT8 OpCode;
  EFI_QUESTION_ID Question;
  std::u16string Prompt;
  // Lets a test compare a whole page with its expected rows in one EXPECT_EQ.
  bool operator==(const PageRow &) const = default;
};

// The steps a test wants done while the form is on screen; when empty, the user leaves the page at
// once.
std::function<void()> mUser;
UINTN mSendForms = 0;

// Runs mUser before returning, so a test's steps happen inside PickFile, between the moment it
// shows the page and its clean-up. The count shows whether a form was displayed at all.
EFI_STATUS EFIAPI SendFormDouble(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                                 EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *Screen,
                                 EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  mSendForms++;
  if (mUser) {
    mUser();
  }
  return EFI_SUCCESS;
}

// Only SendForm is supplied; the null member after it must not be called in these tests.
EFI_FORM_BROWSER2_PROTOCOL mBrowserDouble = {SendFormDouble, nullptr};

UINTN mHandlerCalls = 0;
// Turns down whatever is chosen and counts the calls, so that a test can prove a choice never got
// as far as the handler.
BOOLEAN EFIAPI RefuseChoice(EFI_DEVICE_PATH_PROTOCOL *)
{
  mHandlerCalls++;
  return FALSE;
}

// Sets up a volume on a temporary folder, the HII services and the browser double, then starts the
// explorer on top of them. The destructor stops the explorer, checks for leaked pool blocks and
// only then takes the surroundings down, so each test also checks that start and exit balance.
class FileExplorerTest : public FirmwareTest {
protected:
  FileExplorerTest() : Hii_(B()), Driver_(B())
  {
    // The root holds a directory and a file, which gives both kinds of row on one page; EFI in
    // turn holds BOOT and X.EFI.
    fs::create_directories(Folder_.Path() / "EFI" / "BOOT");
    std::ofstream(Folder_.Path() / "EFI" / "X.EFI") << "image";
    std::ofstream(Folder_.Path() / "notes.txt") << "text";
    HostFolderSettings Settings;
    Settings.Folder = Folder_.Path();
    Bytes Path = {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, 2, 0x1F, END_DEVICE_PATH_TYPE,
                  END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
    Device_ = std::make_unique<HostFolderDevice>(B(), Settings, Path);
    EXPECT_EQ(Device_->InstallStatus(), EFI_SUCCESS);
    EXPECT_EQ(gBS->ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    gRT = B().RuntimeServices();
    // The browser has to be there before FileExplorerUiInit runs; when it is missing at that
    // point, PickFile answers EFI_NOT_READY.
    EXPECT_EQ(gBS->InstallProtocolInterface(&BrowserHandle_, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &mBrowserDouble),
              EFI_SUCCESS);
    // Taken after the set-up's own allocations and just before the explorer starts, so that
    // whatever the explorer allocates must be gone again after its exit.
    Baseline_ = PoolBlocks();
    EXPECT_EQ(FileExplorerUiInit(gImageHandle, St()), EFI_SUCCESS);
    // These are globals and would otherwise carry values over from the test before.
    mUser = nullptr;
    mSendForms = 0;
    mHandlerCalls = 0;
  }
  ~FileExplorerTest() override
  {
    // The stored lambda refers to locals of the test body, which no longer exist here.
    mUser = nullptr;
    EXPECT_EQ(FileExplorerUiExit(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Baseline_) << "every pool block is freed";
    gBS->UninstallProtocolInterface(BrowserHandle_, &gEfiFormBrowser2ProtocolGuid, &mBrowserDouble);
    // These globals outlive the fixture, so they must not keep pointing at services that go away
    // with it.
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
    gRT = nullptr;
  }

  // Counts the pool records held by the current image, the figure that the leak checks compare.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  size_t OpenFiles() { return Driver_.VolumeOn(Device_->Handle())->OpenFiles(); }

  // A missing string becomes "(none)", so a comparison fails with readable text instead of a null
  // pointer being read. The fetched copy is freed here to keep the pool count unchanged.
  std::u16string Text(EFI_STRING_ID Id)
  {
    CHAR16 *Fetched = FetchHiiString(gFileExplorerPrivate.FeHiiHandle, Id, "en-US");
    if (Fetched == nullptr) {
      return u"(none)";
    }
    std::u16string Out((const char16_t *)Fetched);
    PoolFree(Fetched);
    return Out;
  }

  // The gotos and actions of the entry page between its labels.
  std::vector<PageRow> Page()
  {
    // The first call passes a size of zero and is expected to fail, returning the size needed for
    // the second.
    UINTN Size = 0;
    EXPECT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, gFileExplorerPrivate.FeHiiHandle, &Size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    Bytes List(Size);
    EXPECT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, gFileExplorerPrivate.FeHiiHandle, &Size,
                                                 (EFI_HII_PACKAGE_LIST_HEADER *)List.data()),
              EFI_SUCCESS);
    std::vector<PageRow> Rows;
    // Packages follow the list header back to back. Each starts with four bytes, a 24-bit length
    // and an 8-bit type, so the type is at Offset + 3.
    for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= List.size();) {
      UINT32 Length = 0;
      // Copies just the three length bytes; the fourth byte of Length stays zero from its
      // initialiser.
      std::memcpy(&Length, List.data() + Offset, 3);
      // A length shorter than the package header is malformed, and zero would keep the loop at the
      // same place for ever.
      if (Length < 4) {
        break;
      }
      if (List[Offset + 3] == EFI_HII_PACKAGE_FORMS) {
        ReadPage(List.data() + Offset, Length, Rows);
      }
      Offset += Length;
    }
    return Rows;
  }

  // Walks the opcodes of one forms package. Form holds the id of the form opcode seen last, so
  // gotos and actions are collected only while the walk is in the explorer's entry form.
  void ReadPage(const UINT8 *Package, UINT32 Length, std::vector<PageRow> &Rows)
  {
    EFI_FORM_ID Form = 0;
    for (UINT32 Offset = 4; Offset + 2 <= Length;) {
      const UINT8 *Op = Package + Offset;
      // The low seven bits are the opcode's length; the top bit marks the opening of a scope and
      // has to be masked off.
      const UINT8 OpLength = Op[1] & 0x7F;
      // An opcode is at least its two-byte header long; a smaller value would stall the walk.
      if (OpLength < 2) {
        return;
      }
      if (Op[0] == EFI_IFR_FORM_OP) {
        std::memcpy(&Form, Op + 2, sizeof(Form));
      }
      if (Form == kFileExplorerForm && (Op[0] == EFI_IFR_REF_OP || Op[0] == EFI_IFR_ACTION_OP)) {
        EFI_STRING_ID Prompt = 0;
        EFI_QUESTION_ID Question = 0;
        // Gotos and actions share their beginning: a two-byte header, then the prompt, help and
        // question ids of two bytes each. That puts the prompt at 2 and the question at 6.
        std::memcpy(&Prompt, Op + 2, sizeof(Prompt));
        std::memcpy(&Question, Op + 6, sizeof(Question));
        Rows.push_back({Op[0], Question, Text(Prompt)});
      }
      Offset += OpLength;
    }
  }

  // Enters the explorer through its configuration-access protocol, as a browser does. A caller
  // that passes no Request gets a local one, so the explorer is handed a valid pointer either way.
  EFI_STATUS Callback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE Value = {},
                      EFI_BROWSER_ACTION_REQUEST *Request = nullptr)
  {
    EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
    return gFileExplorerPrivate.ConfigAccess.Callback(&gFileExplorerPrivate.ConfigAccess, Action, Question,
                                                      EFI_IFR_TYPE_UNDEFINED, &Value,
                                                      Request != nullptr ? Request : &Ignored);
  }

  // The user chooses the entry with that id: CHANGING, then CHANGED for a file.
  EFI_STATUS Choose(EFI_QUESTION_ID Question, EFI_BROWSER_ACTION_REQUEST *Request = nullptr)
  {
    const EFI_STATUS Status = Callback(EFI_BROWSER_ACTION_CHANGING, Question);
    // When CHANGING fails, the choice ends there and no CHANGED follows.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    return Callback(EFI_BROWSER_ACTION_CHANGED, Question, {}, Request);
  }

  // The id of the page's row with that prompt; 0 when none.
  EFI_QUESTION_ID IdOf(const std::u16string &Prompt)
  {
    for (const PageRow &Row : Page()) {
      if (Row.Prompt == Prompt) {
        return Row.Question;
      }
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with id 0.
    ADD_FAILURE() << "no row " << std::string(Prompt.begin(), Prompt.end());
    return 0;
  }

  // Members are destroyed in reverse order: the device goes before the driver, and the folder
  // outlasts both.
  TempDir Folder_;
  HiiDatabase Hii_;
  HostFileSystemDriver Driver_;
  std::unique_ptr<HostFolderDevice> Device_;
  EFI_HANDLE BrowserHandle_ = nullptr;
  size_t Baseline_ = 0;
};

// Opens the only volume and compares both pages. The ids start 0xC8 (200) higher on the second
// page, so no id of the volume page turns up again on the directory page.
TEST_F(FileExplorerTest, FirstPageIdsStartAt80C8AndTheNextPageAt8190)
{
  std::vector<PageRow> Volumes;
  std::vector<PageRow> Root;
  mUser = [&] {
    Volumes = Page();
    // An ASSERT inside the lambda leaves only the lambda, which is why the size is asserted again
    // after PickFile returns.
    ASSERT_EQ(Volumes.size(), 1u);
    EXPECT_EQ(Choose(Volumes[0].Question), EFI_SUCCESS);
    Root = Page();
  };
  EFI_DEVICE_PATH_PROTOCOL *Picked = nullptr;
  ASSERT_EQ(PickFile(nullptr, nullptr, nullptr, &Picked), EFI_SUCCESS);
  EXPECT_EQ(mSendForms, 1u);
  ASSERT_EQ(Volumes.size(), 1u);
  EXPECT_EQ(Volumes[0].OpCode, EFI_IFR_REF_OP);
  EXPECT_EQ(Volumes[0].Question, 0x80C8);
  // Finding the text at position 0 tests the prefix only; the rest of the device path is left
  // open.
  EXPECT_EQ(Volumes[0].Prompt.rfind(u"NO VOLUME LABEL, [Pci(", 0), 0u);
  // The two rows for new entries have fixed ids outside the running count. Directories are gotos
  // and files are actions, and BOOT is absent because only one level is listed.
  const std::vector<PageRow> Expected = {{EFI_IFR_REF_OP, 0x5000, u"***NEW FILE***"},
                                         {EFI_IFR_REF_OP, 0x6000, u"***NEW FOLDER***"},
                                         {EFI_IFR_REF_OP, 0x8190, u"<EFI>"},
                                         {EFI_IFR_ACTION_OP, 0x8191, u"notes.txt"}};
  EXPECT_EQ(Root, Expected);
  ASSERT_NE(Picked, nullptr);
  // The caller owns the picked path; left unfreed, it would upset the pool count in the
  // destructor.
  PoolFree(Picked);
  EXPECT_EQ(OpenFiles(), 0u) << "the listed directory is closed when PickFile ends";
}

TEST_F(FileExplorerTest, ATwentyCharacterNameMakesAnEmptyFileAndLeavesNoHandleOpen)
{
  const std::u16string Name = u"ABCDEFGHIJKLMNOPQRST";
  size_t OpenWhileListed = 0;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  mUser = [&] {
    ASSERT_EQ(Choose(IdOf(Page()[0].Prompt)), EFI_SUCCESS);
    ASSERT_EQ(Choose(IdOf(u"<EFI>")), EFI_SUCCESS);
    OpenWhileListed = OpenFiles();
    EFI_IFR_TYPE_VALUE Typed = {};
    // The answer carries a string id rather than text, so the typed name must first be stored in
    // the explorer's own package list.
    Typed.string = StoreHiiString(gFileExplorerPrivate.FeHiiHandle, 0, (const CHAR16 *)Name.c_str(), nullptr);
    ASSERT_NE(Typed.string, 0);
    // The name has to be delivered before the create question, whose callback carries no value of
    // its own.
    EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, kNewFileNameQuestion, Typed, &Request), EFI_SUCCESS);
    EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, kCreateFileQuestion, {}, &Request), EFI_SUCCESS);
  };
  EFI_DEVICE_PATH_PROTOCOL *Picked = nullptr;
  ASSERT_EQ(PickFile(nullptr, nullptr, nullptr, &Picked), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_EXIT);
  EXPECT_EQ(OpenWhileListed, 1u) << "only the listed directory is open";
  EXPECT_EQ(OpenFiles(), 0u);
  const fs::path Made = Folder_.Path() / "EFI" / "ABCDEFGHIJKLMNOPQRST";
  ASSERT_TRUE(fs::is_regular_file(Made));
  EXPECT_EQ(fs::file_size(Made), 0u);
  ASSERT_NE(Picked, nullptr);
  CHAR16 *PathText = DevicePathAsText(Picked, FALSE, FALSE);
  ASSERT_NE(PathText, nullptr);
  // Only the tail is compared, since the front describes the test device. The slash separates
  // device path nodes, and the backslash after it begins the file path.
  EXPECT_TRUE(std::u16string((const char16_t *)PathText).ends_with(u"/\\EFI\\ABCDEFGHIJKLMNOPQRST"));
  PoolFree(PathText);
  PoolFree(Picked);
}

TEST_F(FileExplorerTest, AfterAFailedListingThePageIdsChooseNothingAndTheDirectoryIsClosed)
{
  EFI_STATUS Entered = EFI_SUCCESS;
  // 99 is a count the test cannot reach, so the check below also fails if the lambda stops early.
  size_t OpenAfterFailure = 99;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  mUser = [&] {
    ASSERT_EQ(Choose(IdOf(Page()[0].Prompt)), EFI_SUCCESS);
    const EFI_QUESTION_ID Efi = IdOf(u"<EFI>");
    const EFI_QUESTION_ID Notes = IdOf(u"notes.txt");
    // Armed once the root page has been listed, so that the error strikes the reading of EFI.
    B().Faults().Arm("FileRead", 1, EFI_DEVICE_ERROR);
    Entered = Callback(EFI_BROWSER_ACTION_CHANGING, Efi);
    OpenAfterFailure = OpenFiles();
    // The page still has the old ids; none of them names an entry now.
    EXPECT_EQ(Choose(Notes, &Request), EFI_SUCCESS);
    EXPECT_EQ(Choose(Efi, &Request), EFI_SUCCESS);
  };
  EFI_DEVICE_PATH_PROTOCOL *Picked = nullptr;
  ASSERT_EQ(PickFile(nullptr, nullptr, RefuseChoice, &Picked), EFI_SUCCESS);
  EXPECT_EQ(Entered, EFI_DEVICE_ERROR);
  EXPECT_EQ(OpenAfterFailure, 0u);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  // Neither stale id reached the handler, though one of them had belonged to a file.
  EXPECT_EQ(mHandlerCalls, 0u);
  ASSERT_NE(Picked, nullptr); // \EFI, remembered as it was chosen
  PoolFree(Picked);
}

// With neither a handler nor an out pointer a choice could not be delivered, so the call is
// refused before a form is sent.
TEST_F(FileExplorerTest, PickFileWithoutHandlerOrOutShowsNothing)
{
  EXPECT_EQ(PickFile(nullptr, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mSendForms, 0u);
}

// An image whose start-up finds no form browser still starts; asking for a file then
// shows nothing.
TEST_F(FileExplorerTest, WithoutABrowserTheInitialiserSucceedsAndPickFileIsNotReady)
{
  // Ends the fixture's start-up so that the explorer can start again without a browser; the
  // destructor's exit then pairs with the second start.
  ASSERT_EQ(FileExplorerUiExit(gImageHandle, St()), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(BrowserHandle_, &gEfiFormBrowser2ProtocolGuid, &mBrowserDouble),
            EFI_SUCCESS);
  // The destructor uninstalls once more but ignores the status, so the null handle does no harm to
  // the result.
  BrowserHandle_ = nullptr;
  EXPECT_EQ(FileExplorerUiInit(gImageHandle, St()), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *Picked = nullptr;
  EXPECT_EQ(PickFile(nullptr, nullptr, nullptr, &Picked), EFI_NOT_READY);
  EXPECT_EQ(Picked, nullptr);
  EXPECT_EQ(mSendForms, 0u);
}

// The step at the end of First is closed by the backslash that joining adds. \EFI\SUB\..\SUB\..\X
// folds first to \EFI\SUB\..\X and then to \EFI\X.
TEST_F(FileExplorerTest, JoinedPathsResolveDotSteps)
{
  const struct {
    const char16_t *First;
    const char16_t *Second;
    const char16_t *Joined;
  } Cases[] = {
      {u"\\EFI\\BOOT\\..", u"X", u"\\EFI\\X"},
      {u"\\", u"A", u"\\A"},
      {u"\\EFI", u"BOOT", u"\\EFI\\BOOT"},
      {u"\\EFI\\.", u"X.EFI", u"\\EFI\\X.EFI"},
      {u"\\EFI\\SUB\\..\\SUB\\..", u"X", u"\\EFI\\X"},
      {u"\\EFI", u"..", u"\\EFI\\.."}, // a step at the very end stays
      {u"\\EFI", u".", u"\\EFI\\."},
  };
  for (const auto &Case : Cases) {
    CHAR16 *Joined = JoinPathText((const CHAR16 *)Case.First, (const CHAR16 *)Case.Second);
    ASSERT_NE(Joined, nullptr);
    EXPECT_EQ(std::u16string((const char16_t *)Joined), Case.Joined);
    PoolFree(Joined);
  }
}

// README and .profile have no extension by the explorer's rule and therefore pass; a.b.TXT is
// judged by its last dot alone.
TEST_F(FileExplorerTest, TheFilterMatchesLowerCasedExtensionsAsPartsOfItself)
{
  const struct {
    const char16_t *Name;
    const char16_t *Filter;
    BOOLEAN Wanted;
  } Cases[] = {
      {u"BOOTAA64.EFI", u".efi", TRUE}, {u"notes.txt", u".efi", FALSE}, {u"README", u".efi", TRUE},
      {u".profile", u".efi", TRUE},     {u"x.ef", u".efi", TRUE},       {u"a.b.TXT", u".efi", FALSE},
      {u"notes.txt", nullptr, TRUE},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(IsWantedFileType((const CHAR16 *)Case.Name, (const CHAR16 *)Case.Filter), Case.Wanted)
        << std::string(Case.Name, Case.Name + std::char_traits<char16_t>::length(Case.Name));
  }
}

// A file whose information answers the size query and then fails.
EFI_STATUS EFIAPI GetInfoFailingSecond(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN *BufferSize, VOID *Buffer)
{
  // A null buffer is the size query. Answering it with 64 bytes leads the caller to allocate
  // before the second call fails.
  if (Buffer == nullptr) {
    *BufferSize = 64;
    return EFI_BUFFER_TOO_SMALL;
  }
  return EFI_DEVICE_ERROR;
}

// The unchanged pool count shows that the buffer allocated between the two calls is freed on the
// error path.
TEST_F(FileExplorerTest, InformationThatCannotBeReadIsNone)
{
  // Everything but GetInfo is null, so the query has to manage with that one call.
  EFI_FILE_PROTOCOL File = {};
  File.GetInfo = GetInfoFailingSecond;
  const size_t Before = PoolBlocks();
  EXPECT_EQ(QueryFileInfo(&File, &gEfiFileSystemVolumeLabelInfoIdGuid), nullptr);
  EXPECT_EQ(PoolBlocks(), Before);
}

} // namespace
