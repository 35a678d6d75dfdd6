// The routines shared by the setup pages: the no-storage access pair, the console modes
// over a graphics and a text output of the test's own, the reset reminder on the terminal
// console, and device paths as text.
#include "FirmwareTest.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "KeyScriptConsole.h"
#include "Memory.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePathText.h>
#include <Protocol/FormBrowserExtras.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Serves twice: as the GUID of the package list that AddEmptyList registers and as the vendor GUID
// inside VendorPath. That is why the expected device-path text further down spells out
// 4b7d2e90-61a3-4f08-9c5e-213243546576.
constexpr EFI_GUID kListGuid = {0x4B7D2E90, 0x61A3, 0x4F08, {0x9C, 0x5E, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};
// Installed with a null interface just to bring a handle into being when a test needs one without
// graphics, text output or a device path.
constexpr EFI_GUID kMarkerGuid = {0x4B7D2E91, 0x61A3, 0x4F08, {0x9C, 0x5E, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};

// Copies the firmware string into a value gtest can compare and print. A null pointer becomes the
// text (null), so a routine that returned nothing shows up as a mismatch instead of a read through
// null.
std::u16string Text(const CHAR16 *String)
{
  return String != nullptr ? std::u16string(String) : std::u16string(u"(null)");
}

// ---- A console output handle with graphics and text modes of the test's choice ----

struct Resolution {
  UINT32 Horizontal;
  UINT32 Vertical;
};
struct TextSize {
  UINTN Columns;
  UINTN Rows;
};

// Embeds the two protocol structures the library calls through. The callbacks receive only the
// protocol pointer and use Of to step back to the whole object, where the mode lists, the forced
// failures and the call log live. Graphics.Mode, GraphicsMode.Info and TextOut.Mode point into the
// object itself, so a copy would still refer to the original's modes.
struct FakeConsole {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Graphics{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE GraphicsMode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION CurrentInfo{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE TextMode{};
  std::vector<Resolution> Resolutions;
  std::vector<TextSize> TextSizes;
  // Mode numbers that SetGraphics logs and then refuses with EFI_DEVICE_ERROR.
  std::vector<UINT32> RefusedGraphicsModes;
  // Returned by SetText; an error value also leaves TextMode.Mode as it was.
  EFI_STATUS TextSetModeStatus = EFI_SUCCESS;
  // Set requests in the order they came, refused ones included. Queries are not logged.
  std::vector<std::string> Calls;
  UINTN InfosOut = 0;

  // Subtracts the offset of Graphics from the protocol pointer to reach the enclosing object. This
  // works only for a pointer to the member of a FakeConsole, which is what UseConsole installs.
  static FakeConsole *Of(EFI_GRAPHICS_OUTPUT_PROTOCOL *This)
  {
    return reinterpret_cast<FakeConsole *>(reinterpret_cast<UINT8 *>(This) - offsetof(FakeConsole, Graphics));
  }
  static FakeConsole *Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This)
  {
    return reinterpret_cast<FakeConsole *>(reinterpret_cast<UINT8 *>(This) - offsetof(FakeConsole, TextOut));
  }

  // Keeps to the UEFI contract of QueryMode: the information is a new pool buffer that the caller
  // has to free. A mode number at or above the list size is refused before anything is allocated
  // or written.
  static EFI_STATUS EFIAPI QueryGraphics(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode, UINTN *Size,
                                         EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info)
  {
    FakeConsole *Self = Of(This);
    if (Mode >= Self->Resolutions.size()) {
      return EFI_INVALID_PARAMETER;
    }
    auto *Copy = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(PoolAllocZeroed(sizeof(**Info)));
    Copy->HorizontalResolution = Self->Resolutions[Mode].Horizontal;
    Copy->VerticalResolution = Self->Resolutions[Mode].Vertical;
    *Size = sizeof(**Info);
    *Info = Copy;
    Self->InfosOut++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetGraphics(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode)
  {
    FakeConsole *Self = Of(This);
    // Logged before the refusal check, so that an attempt at a refused mode is visible to the test
    // as well.
    Self->Calls.push_back("graphics " + std::to_string(Mode));
    for (UINT32 Refused : Self->RefusedGraphicsModes) {
      if (Refused == Mode) {
        return EFI_DEVICE_ERROR;
      }
    }
    Self->UseGraphicsMode(Mode);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI QueryText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows)
  {
    FakeConsole *Self = Of(This);
    if (Mode >= Self->TextSizes.size()) {
      return EFI_UNSUPPORTED;
    }
    *Columns = Self->TextSizes[Mode].Columns;
    *Rows = Self->TextSizes[Mode].Rows;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode)
  {
    FakeConsole *Self = Of(This);
    Self->Calls.push_back("text " + std::to_string(Mode));
    if (!EFI_ERROR(Self->TextSetModeStatus)) {
      // The mode changes only on a successful set; after a forced error the caller still sees the
      // old one.
      Self->TextMode.Mode = static_cast<INT32>(Mode);
    }
    return Self->TextSetModeStatus;
  }

  // The initializers have moved both lists into the object before the body reads them. Current
  // must be an index into Resolutions, because UseGraphicsMode reads that entry without a bounds
  // check; CurrentText is stored as given.
  FakeConsole(std::vector<Resolution> Modes, UINT32 Current, std::vector<TextSize> Sizes, INT32 CurrentText)
      : Resolutions(std::move(Modes)), TextSizes(std::move(Sizes))
  {
    Graphics.QueryMode = QueryGraphics;
    Graphics.SetMode = SetGraphics;
    Graphics.Mode = &GraphicsMode;
    // Modes are numbered from 0, so the count is the limit: three resolutions give modes 0, 1 and
    // 2.
    GraphicsMode.MaxMode = static_cast<UINT32>(Resolutions.size());
    GraphicsMode.Info = &CurrentInfo;
    GraphicsMode.SizeOfInfo = sizeof(CurrentInfo);
    UseGraphicsMode(Current);
    TextOut.QueryMode = QueryText;
    TextOut.SetMode = SetText;
    TextOut.Mode = &TextMode;
    TextMode.MaxMode = static_cast<INT32>(TextSizes.size());
    TextMode.Mode = CurrentText;
  }
  // Changes the current mode without a log entry. SetGraphics calls it after logging, and a test
  // can call it to change the mode without the library taking part.
  void UseGraphicsMode(UINT32 Mode)
  {
    GraphicsMode.Mode = Mode;
    CurrentInfo.HorizontalResolution = Resolutions[Mode].Horizontal;
    CurrentInfo.VerticalResolution = Resolutions[Mode].Vertical;
  }
};

// Sets up the HII services and offers two consoles: a FakeConsole for the mode tests and a
// scripted terminal for what is drawn and typed. The destructor takes back the process-wide
// pointers, so that the next test does not start with leftovers of this one.
class SetupPageTest : public FirmwareTest {
protected:
  SetupPageTest() : Database_(B()) { EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS); }
  ~SetupPageTest() override
  {
    Terminal_.Stop();
    // A non-null FakeHandle_ means that UseConsole replaced the console handle. Without that call
    // SavedConsoleOut_ is still null and must not be written back.
    if (FakeHandle_ != nullptr) {
      gST->ConsoleOutHandle = SavedConsoleOut_;
    }
    gHiiStringProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
  }

  // The fake becomes the console's output handle.
  void UseConsole(FakeConsole &Console, bool WithGraphics = true, bool WithText = true)
  {
    // While FakeHandle_ is null an install creates the handle; the next install adds to it.
    // Graphics and text output thus end up on the same handle.
    if (WithGraphics) {
      ASSERT_EQ(gBS->InstallProtocolInterface(&FakeHandle_, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Console.Graphics),
                EFI_SUCCESS);
    }
    if (WithText) {
      ASSERT_EQ(gBS->InstallProtocolInterface(&FakeHandle_, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Console.TextOut),
                EFI_SUCCESS);
    }
    // A handle exists only as long as some protocol is on it, so with neither output wanted the
    // marker creates it.
    if (!WithGraphics && !WithText) {
      ASSERT_EQ(gBS->InstallProtocolInterface(&FakeHandle_, &kMarkerGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    }
    // Saved before the overwrite. A second call without restoring the handle in between would save
    // the fake one as the original.
    SavedConsoleOut_ = gST->ConsoleOutHandle;
    gST->ConsoleOutHandle = FakeHandle_;
  }

  // The terminal console as the system console, its keys from Script.
  TerminalConsole &Terminal(const std::string &Script)
  {
    Terminal_.Start(Script);
    return *Terminal_;
  }

  HiiDatabase Database_;
  KeyScriptConsole Terminal_{B()};
  EFI_HANDLE FakeHandle_ = nullptr;
  EFI_HANDLE SavedConsoleOut_ = nullptr;
};

// ---- The configuration-access pair of a page without storage ----

TEST_F(SetupPageTest, NoStoragePairRefusesMissingOutputsAndKeepsNothing)
{
  const CHAR16 *Request = u"GUID=00&NAME=0041&PATH=00";
  const CHAR16 *Progress = nullptr;
  CHAR16 *Results = nullptr;
  EXPECT_EQ(NoStorageExtractConfig(nullptr, Request, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NoStorageExtractConfig(nullptr, Request, &Progress, nullptr), EFI_INVALID_PARAMETER);
  // The call just above had a valid Progress but no Results, so the null here shows that a refused
  // call wrote nothing.
  EXPECT_EQ(Progress, nullptr);
  EXPECT_EQ(NoStorageExtractConfig(nullptr, Request, &Progress, &Results), EFI_NOT_FOUND);
  // Progress at the very start of the request says that not even its first element was handled.
  EXPECT_EQ(Progress, Request);
  EXPECT_EQ(Results, nullptr);
  // A request for every store is not there either.
  Progress = Request;
  EXPECT_EQ(NoStorageExtractConfig(nullptr, nullptr, &Progress, &Results), EFI_NOT_FOUND);
  // Progress held Request before the call, so null proves that the call wrote it.
  EXPECT_EQ(Progress, nullptr);

  Progress = nullptr;
  // For routing, the string is the input itself, so a null one is a bad parameter, unlike the null
  // request to extract above.
  EXPECT_EQ(NoStorageRouteConfig(nullptr, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NoStorageRouteConfig(nullptr, Request, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
  EXPECT_EQ(NoStorageRouteConfig(nullptr, Request, &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Request);
}

// ---- Console modes ----

TEST_F(SetupPageTest, RecordKeepsTheModesOfTheFirstCallAndTheSetupSettings)
{
  // Both outputs start in mode 1, so a record that simply took mode 0 would fail. The boot values
  // must be 1024x768 and 128x40, the setup values 800x600 and 80x25.
  FakeConsole Console({{640, 480}, {1024, 768}, {800, 600}}, 1, {{80, 25}, {128, 40}}, 1);
  UseConsole(Console);
  SETUP_PAGE Page = {};
  RecordConsoleModes(&Page);
  EXPECT_TRUE(Page.ConsoleModes.Recorded);
  EXPECT_EQ(Page.ConsoleModes.BootHorizontalResolution, 1024u);
  EXPECT_EQ(Page.ConsoleModes.BootVerticalResolution, 768u);
  EXPECT_EQ(Page.ConsoleModes.BootColumns, 128u);
  EXPECT_EQ(Page.ConsoleModes.BootRows, 40u);
  EXPECT_EQ(Page.ConsoleModes.SetupHorizontalResolution, 800u);
  EXPECT_EQ(Page.ConsoleModes.SetupVerticalResolution, 600u);
  EXPECT_EQ(Page.ConsoleModes.SetupColumns, 80u);
  EXPECT_EQ(Page.ConsoleModes.SetupRows, 25u);

  // A later call, after the mode changed, keeps the first record; another page's record
  // is its own.
  Console.UseGraphicsMode(0);
  // Both current modes now differ from the record. Recording again would give 640 and 80, which is
  // what the fresh page gets below.
  Console.TextMode.Mode = 0;
  RecordConsoleModes(&Page);
  EXPECT_EQ(Page.ConsoleModes.BootHorizontalResolution, 1024u);
  EXPECT_EQ(Page.ConsoleModes.BootColumns, 128u);
  SETUP_PAGE Other = {};
  RecordConsoleModes(&Other);
  EXPECT_EQ(Other.ConsoleModes.BootHorizontalResolution, 640u);
  EXPECT_EQ(Other.ConsoleModes.BootColumns, 80u);
}

TEST_F(SetupPageTest, RecordWithoutGraphicsKeepsTheTextModeOnly)
{
  FakeConsole Console({{640, 480}}, 0, {{80, 25}, {100, 31}}, 1);
  UseConsole(Console, false, true);
  SETUP_PAGE Page = {};
  RecordConsoleModes(&Page);
  EXPECT_TRUE(Page.ConsoleModes.Recorded);
  // There was no graphics output to ask, so the resolution is 0, yet the record counts as made.
  EXPECT_EQ(Page.ConsoleModes.BootHorizontalResolution, 0u);
  EXPECT_EQ(Page.ConsoleModes.BootColumns, 100u);
  EXPECT_EQ(Page.ConsoleModes.BootRows, 31u);
  // Without graphics the switch is unsupported and touches nothing.
  EXPECT_EQ(SwitchConsoleMode(&Page, TRUE), EFI_UNSUPPORTED);
  EXPECT_THAT(Console.Calls, IsEmpty());
}

// One console and what a switch to setup mode should make of it. Calls lists the set requests in
// order, and the two After fields the modes left in force; a case that must not touch the console
// has no calls and ends in its starting modes.
struct SwitchCase {
  const char *Name;
  std::vector<Resolution> Modes;
  UINT32 CurrentGraphics;
  std::vector<TextSize> Sizes;
  INT32 CurrentText;
  std::vector<UINT32> RefusedGraphics;
  EFI_STATUS TextSetModeStatus;
  EFI_STATUS Expected;
  std::vector<std::string> Calls;
  UINT32 GraphicsAfter;
  INT32 TextAfter;
};

// Setup mode is 800x600 with 80x25 text.
const SwitchCase kSwitchCases[] = {
    {"already in both setup modes",
     {{640, 480}, {800, 600}},
     1,
     {{100, 31}, {80, 25}},
     1,
     {},
     EFI_SUCCESS,
     EFI_SUCCESS,
     {},
     1,
     1},
    {"resolution current, text mode follows",
     {{640, 480}, {800, 600}},
     1,
     {{100, 31}, {128, 40}, {80, 25}},
     0,
     {},
     EFI_SUCCESS,
     EFI_SUCCESS,
     {"text 2"},
     1,
     2},
    {"resolution current, no text mode fits",
     {{640, 480}, {800, 600}},
     1,
     {{100, 31}, {128, 40}},
     0,
     {},
     EFI_SUCCESS,
     EFI_UNSUPPORTED,
     {},
     1,
     0},
    {"resolution current, text mode refused",
     {{640, 480}, {800, 600}},
     1,
     {{100, 31}, {80, 25}},
     0,
     {},
     EFI_DEVICE_ERROR,
     EFI_DEVICE_ERROR,
     {"text 1"},
     1,
     0},
    {"graphics mode set",
     {{640, 480}, {800, 600}},
     0,
     {{80, 25}},
     0,
     {},
     EFI_SUCCESS,
     EFI_SUCCESS,
     {"graphics 1"},
     1,
     0},
    {"refused graphics mode, the next that fits",
     {{800, 600}, {640, 480}, {800, 600}},
     1,
     {{80, 25}},
     0,
     {0},
     EFI_SUCCESS,
     EFI_SUCCESS,
     {"graphics 0", "graphics 2"},
     2,
     0},
    {"every fitting mode refused",
     {{800, 600}, {640, 480}},
     1,
     {{80, 25}},
     0,
     {0},
     EFI_SUCCESS,
     EFI_UNSUPPORTED,
     {"graphics 0"},
     1,
     0},
    {"no mode of the resolution",
     {{640, 480}, {1024, 768}},
     0,
     {{80, 25}},
     0,
     {},
     EFI_SUCCESS,
     EFI_UNSUPPORTED,
     {},
     0,
     0},
};

// The table shows the order of work. A wrong resolution leads to graphics requests only; a text
// mode is looked for once the resolution is already current. In the case with 800x600 as modes 0
// and 2 and mode 0 refused, the log is graphics 0, graphics 2, and mode 2 stays.
TEST_F(SetupPageTest, SwitchToSetupModeFindsTheModesOrSaysWhy)
{
  for (const SwitchCase &Case : kSwitchCases) {
    SCOPED_TRACE(Case.Name);
    FakeConsole Console(Case.Modes, Case.CurrentGraphics, Case.Sizes, Case.CurrentText);
    Console.RefusedGraphicsModes = Case.RefusedGraphics;
    Console.TextSetModeStatus = Case.TextSetModeStatus;
    // Null makes the install create a new handle; the value from the previous round belongs to a
    // handle that lost its protocols.
    FakeHandle_ = nullptr;
    UseConsole(Console);
    SETUP_PAGE Page = {};
    RecordConsoleModes(&Page);
    // Taken after the console and the record are in place, so that the difference covers the
    // switch alone.
    const size_t PoolBefore = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
    EXPECT_EQ(SwitchConsoleMode(&Page, TRUE), Case.Expected);
    EXPECT_EQ(Console.Calls, Case.Calls);
    EXPECT_EQ(Console.GraphicsMode.Mode, Case.GraphicsAfter);
    EXPECT_EQ(Console.TextMode.Mode, Case.TextAfter);
    // Every mode information the switch queried went back to the pool.
    EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), PoolBefore);
    // The count starts when the console is built. Zero would mean that no buffer was ever handed
    // out and that the pool comparison proved nothing.
    EXPECT_GT(Console.InfosOut, 0u);
    // Restored in each round before the protocols go, since the next UseConsole saves whatever
    // handle is current.
    gST->ConsoleOutHandle = SavedConsoleOut_;
    ASSERT_EQ(gBS->UninstallProtocolInterface(FakeHandle_, &gEfiGraphicsOutputProtocolGuid, &Console.Graphics),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->UninstallProtocolInterface(FakeHandle_, &gEfiSimpleTextOutProtocolGuid, &Console.TextOut),
              EFI_SUCCESS);
  }
  // The loop has already restored the console handle, so the destructor has nothing left to do for
  // it.
  FakeHandle_ = nullptr;
}

// Each direction takes two calls: the first finds the wrong resolution and sets only graphics, the
// second finds it current and sets the text mode. That gives graphics 1 and text 1 on the way to
// setup, then graphics 0 and text 0 on the way back.
TEST_F(SetupPageTest, SwitchBackRestoresTheRecordedBootModes)
{
  FakeConsole Console({{1024, 768}, {800, 600}}, 0, {{128, 40}, {80, 25}}, 0);
  UseConsole(Console);
  SETUP_PAGE Page = {};
  RecordConsoleModes(&Page);
  ASSERT_EQ(SwitchConsoleMode(&Page, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Console.GraphicsMode.Mode, 1u);
  // Reconnecting does not pick a text mode here: the second switch does.
  EXPECT_EQ(SwitchConsoleMode(&Page, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Console.TextMode.Mode, 1);
  EXPECT_EQ(SwitchConsoleMode(&Page, FALSE), EFI_SUCCESS);
  EXPECT_EQ(SwitchConsoleMode(&Page, FALSE), EFI_SUCCESS);
  EXPECT_THAT(Console.Calls, ElementsAre("graphics 1", "text 1", "graphics 0", "text 0"));
  EXPECT_EQ(Console.GraphicsMode.Mode, 0u);
  EXPECT_EQ(Console.TextMode.Mode, 0);
}

TEST_F(SetupPageTest, SwitchWithoutTextOutputIsUnsupported)
{
  FakeConsole Console({{640, 480}, {800, 600}}, 0, {{80, 25}}, 0);
  UseConsole(Console, true, false);
  SETUP_PAGE Page = {};
  RecordConsoleModes(&Page);
  // 800x600 is on offer as mode 1, so the refusal is due to the missing text output, and it comes
  // before a graphics mode is set.
  EXPECT_EQ(SwitchConsoleMode(&Page, TRUE), EFI_UNSUPPORTED);
  EXPECT_THAT(Console.Calls, IsEmpty());
  EXPECT_EQ(Console.GraphicsMode.Mode, 0u);
}

// ---- The reset reminder ----

struct ResetSeen {
  int Count = 0;
  // The starting type and status differ from the cold reset with EFI_SUCCESS that the tests
  // expect, so a reset that never came cannot pass those checks.
  EFI_RESET_TYPE Type = EfiResetShutdown;
  EFI_STATUS Status = EFI_ABORTED;
};
// RecordReset gets no context argument, so the running test leaves its record here.
ResetSeen *gResetSeen = nullptr;

// Returns to its caller, where the real ResetSystem would not. ShowResetReminder therefore comes
// back to the test, and Count tells whether it asked more than once.
VOID EFIAPI RecordReset(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *)
{
  gResetSeen->Count++;
  gResetSeen->Type = Type;
  gResetSeen->Status = Status;
}

// A global, because the callback takes no argument. It keeps its value from one test to the next,
// so a test has to set it before relying on it.
BOOLEAN gPageFlag = FALSE;
BOOLEAN EFIAPI PageFlag(VOID)
{
  return gPageFlag;
}

BOOLEAN gBrowserFlag = FALSE;
BOOLEAN EFIAPI BrowserFlag(VOID)
{
  return gBrowserFlag;
}

class ResetReminderTest : public SetupPageTest {
protected:
  ResetReminderTest()
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    // RecordReset writes through this pointer unchecked, so it is set before the callback enters
    // the runtime table and cleared after the callback has left it.
    gResetSeen = &Seen_;
    SavedReset_ = gRT->ResetSystem;
    gRT->ResetSystem = RecordReset;
  }
  ~ResetReminderTest() override
  {
    gRT->ResetSystem = SavedReset_;
    gResetSeen = nullptr;
  }
  // Kept out of the constructor so that a test can also show what happens while no browser extras
  // exist.
  void InstallExtras()
  {
    Extras_.BrowserResetRequired = BrowserFlag;
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&ExtrasHandle_, &gFormBrowserExtrasProtocolGuid, EFI_NATIVE_INTERFACE, &Extras_),
        EFI_SUCCESS);
  }
  ResetSeen Seen_;
  EFI_RESET_SYSTEM SavedReset_ = nullptr;
  FORM_BROWSER_EXTRAS_PROTOCOL Extras_{};
  EFI_HANDLE ExtrasHandle_ = nullptr;
};

TEST_F(ResetReminderTest, NothingShownNorResetWhenNoResetIsRequired)
{
  TerminalConsole &Console = Terminal("");
  gPageFlag = FALSE;
  // The second member is the page's own query for a pending reset; null makes the reminder ask the
  // browser's extras.
  SETUP_PAGE OwnFlag = {{}, PageFlag, 200};
  ShowResetReminder(&OwnFlag);
  // Without the browser's extras there is nobody to ask: no reset.
  SETUP_PAGE AskBrowser = {{}, nullptr, 200};
  ShowResetReminder(&AskBrowser);
  InstallExtras();
  gBrowserFlag = FALSE;
  ShowResetReminder(&AskBrowser);
  EXPECT_EQ(Seen_.Count, 0);
  // Row 11 is where the box puts its message, so 80 spaces there show that none was drawn.
  EXPECT_EQ(Console.Grid().RowText(11), std::u16string(80, u' '));
}

TEST_F(ResetReminderTest, EveryKeyButEnterShowsTheBoxAgainAndEnterResetsCold)
{
  struct Case {
    const char *Name;
    bool OwnFlag;
    UINTN LineLength;
  };
  const Case Cases[] = {{"front page flag", true, 200}, {"browser asks", false, 480}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Seen_ = {};
    // The keys x, Escape and a must each bring the box back, the line feed acts as Enter, and z
    // must stay unread.
    TerminalConsole &Console = Terminal("x{esc}a\nz");
    gPageFlag = TRUE;
    gBrowserFlag = TRUE;
    // The first case runs before the extras exist, which shows that the page's own flag is enough.
    // Once installed they stay, so a further case must not install them again.
    if (!C.OwnFlag && ExtrasHandle_ == nullptr) {
      InstallExtras();
    }
    SETUP_PAGE Page = {{}, C.OwnFlag ? PageFlag : nullptr, C.LineLength};
    const size_t PoolBefore = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
    ShowResetReminder(&Page);
    EXPECT_EQ(Seen_.Count, 1);
    EXPECT_EQ(Seen_.Type, EfiResetCold);
    EXPECT_EQ(Seen_.Status, EFI_SUCCESS);
    const ScreenGrid &Grid = Console.Grid();
    // The message has 45 characters, 47 with both borders. Centred in 80 columns that leaves (80 -
    // 47) / 2 = 16 on the left, hence the substring from 16.
    EXPECT_EQ(Grid.RowText(11).substr(16, 47), u"\u2502Configuration changed. Reset to apply it Now.\u2502");
    EXPECT_NE(Grid.RowText(12).find(u"Press ENTER to reset"), std::u16string::npos);
    // The left border is at column 16, so column 17 is the first character of the message itself.
    EXPECT_EQ(Grid.Cell(17, 11).Attribute, 0x17);
    // The reset came at Enter: the key after it is still there.
    UINTN Index = 0;
    ASSERT_EQ(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index), EFI_SUCCESS);
    EFI_INPUT_KEY Next = {};
    ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Next), EFI_SUCCESS);
    EXPECT_EQ(Next.UnicodeChar, u'z');
    // The box came up several times, and none of those rounds may leave a buffer behind.
    EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), PoolBefore);
  }
}

TEST_F(ResetReminderTest, RefusedBuffersFallBackToTheTexts)
{
  TerminalConsole &Console = Terminal("\n");
  gPageFlag = TRUE;
  // A line length of 0 leaves no room for a copy.
  SETUP_PAGE Page = {{}, PageFlag, 0};
  ShowResetReminder(&Page);
  EXPECT_EQ(Seen_.Count, 1);
  EXPECT_EQ(Console.Grid().RowText(11).substr(16, 47), u"\u2502Configuration changed. Reset to apply it Now.\u2502");
}

// ---- Device paths as text ----

std::vector<UINT8> VendorPath(UINT8 Marker)
{
  // The node length 21 is 4 header bytes, 16 GUID bytes and 1 marker byte, stored low byte first.
  // With the 4-byte end node the whole path is 25 bytes.
  std::vector<UINT8> Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 21, 0};
  const UINT8 *Guid = reinterpret_cast<const UINT8 *>(&kListGuid);
  Path.insert(Path.end(), Guid, Guid + sizeof(EFI_GUID));
  Path.push_back(Marker);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// An empty package list on a handle of its own.
EFI_HII_HANDLE AddEmptyList(EFI_HANDLE Driver)
{
  // Two header-sized slots: the first is the list header, the start of the second holds the end
  // package. PackageLength counts only the used part, 20 + 4 = 24 bytes, not the whole array.
  EFI_HII_PACKAGE_LIST_HEADER List[2] = {};
  List[0].PackageListGuid = kListGuid;
  List[0].PackageLength = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  auto *End = reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(&List[1]);
  End->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  End->Type = EFI_HII_PACKAGE_END;
  EFI_HII_HANDLE Handle = nullptr;
  if (EFI_ERROR(gHiiDbProtocol->NewPackageList(gHiiDbProtocol, List, Driver, &Handle))) {
    return nullptr;
  }
  return Handle;
}

TEST_F(SetupPageTest, HiiHandleTextIsTheOwningDriversPathInFull)
{
  EXPECT_EQ(HiiHandleDevicePathText(nullptr), nullptr);

  std::vector<UINT8> Path = VendorPath(0x5A);
  EFI_HANDLE WithPath = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&WithPath, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data()),
            EFI_SUCCESS);
  EFI_HII_HANDLE Listed = AddEmptyList(WithPath);
  ASSERT_NE(Listed, nullptr);
  CHAR16 *Expected = DevicePathAsText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), FALSE, FALSE);
  ASSERT_NE(Expected, nullptr);
  CHAR16 *Shown = HiiHandleDevicePathText(Listed);
  EXPECT_EQ(Text(Shown), Text(Expected));
  // Pins the text itself; the comparison above takes both sides from the same library and would
  // not notice an error they share.
  EXPECT_EQ(Text(Shown), u"VenHw(4b7d2e90-61a3-4f08-9c5e-213243546576,5a)");
  PoolFree(Shown);
  PoolFree(Expected);

  // A driver without a path, and a handle the database does not know.
  EFI_HANDLE NoPath = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&NoPath, &kMarkerGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EFI_HII_HANDLE Unplaced = AddEmptyList(NoPath);
  ASSERT_NE(Unplaced, nullptr);
  EXPECT_EQ(HiiHandleDevicePathText(Unplaced), nullptr);
  // Once the list is removed, the same handle value is unknown to the database, which is the
  // second way to get null.
  gHiiDbProtocol->RemovePackageList(gHiiDbProtocol, Unplaced);
  EXPECT_EQ(HiiHandleDevicePathText(Unplaced), nullptr);
  gHiiDbProtocol->RemovePackageList(gHiiDbProtocol, Listed);
}

struct ToTextSeen {
  int Calls = 0;
  // Both flags start opposite to the values the test expects, so its checks pass only if the
  // callback was really given FALSE and TRUE.
  BOOLEAN DisplayOnly = TRUE;
  BOOLEAN AllowShortcuts = FALSE;
};
ToTextSeen gToText;

CHAR16 *EFIAPI FakePathToText(const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  gToText.Calls++;
  gToText.DisplayOnly = DisplayOnly;
  gToText.AllowShortcuts = AllowShortcuts;
  // The caller frees the text with PoolFree, so it must be a pool copy and not the literal. The
  // size includes the terminating null.
  return static_cast<CHAR16 *>(PoolAllocCopy(sizeof(u"from the protocol"), u"from the protocol"));
}

TEST_F(SetupPageTest, DisplayTextComesFromTheProtocolWithShortcuts)
{
  std::vector<UINT8> Path = VendorPath(0x11);
  const auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());

  // Without the protocol: the library's own text, with the same flags.
  CHAR16 *Own = DevicePathDisplayText(DevicePath);
  CHAR16 *Expected = DevicePathAsText(DevicePath, FALSE, TRUE);
  ASSERT_NE(Own, nullptr);
  EXPECT_EQ(Text(Own), Text(Expected));
  PoolFree(Own);
  PoolFree(Expected);

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL ToText = {nullptr, FakePathToText};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE, &ToText),
            EFI_SUCCESS);
  gToText = {};
  // A null path is answered before the protocol is asked, as the call count of 0 shows.
  EXPECT_EQ(DevicePathDisplayText(nullptr), nullptr);
  EXPECT_EQ(gToText.Calls, 0);
  CHAR16 *Shown = DevicePathDisplayText(DevicePath);
  EXPECT_EQ(Text(Shown), u"from the protocol");
  EXPECT_EQ(gToText.Calls, 1);
  EXPECT_FALSE(gToText.DisplayOnly);
  EXPECT_TRUE(gToText.AllowShortcuts);
  PoolFree(Shown);
}

} // namespace
} // namespace Host::Test
