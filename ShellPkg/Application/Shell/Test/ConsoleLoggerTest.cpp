// The console logger over the board's terminal console: forwarding, scroll-back history,
// page break and the Ctrl-S pause.
#include "ConsoleLogger.h"
#include "Clock.h"
#include "Events.h"
#include "Faults.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "KeyScriptConsole.h"
#include "Memory.h"
#include "ShellStrDefs.h"
#include "ShellTest.h"

#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <algorithm>
#include <functional>
#include <string>

namespace Host::Test {
namespace {

// The geometry the expected numbers below rest on: 25 rows times 3 screens gives 75 history rows.
constexpr UINTN kColumns = 80;
constexpr UINTN kRows = 25;
constexpr UINTN kScreens = 3;
constexpr UINTN kHistoryRows = kRows * kScreens;
// PromptsShown searches the output for this text, so it has to match the prompt's wording exactly.
const std::u16string kPrompt = u"Press ENTER to continue or 'Q' break:";

// Widening char by char is enough because the text is plain ASCII.
std::u16string LineText(unsigned Index)
{
  const std::string Text = "line " + std::to_string(Index);
  return std::u16string(Text.begin(), Text.end());
}

// A UEFI table's checksum is taken with its own CRC field set to zero. The stored value is put
// back afterwards, so callers can compare it with the result.
UINT32 TableCrc()
{
  const UINT32 Stored = gST->Hdr.CRC32;
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Stored;
  return Crc;
}

// Puts a logger over a key-scripted console for each test. Tests write through the logger, then
// compare three views: the screen grid, the history buffers and the logger's own fields. A test
// that needs typed keys, or a clean start for a table case, calls Keys again.
class ConsoleLoggerTest : public ShellTest {
protected:
  ConsoleLoggerTest() : Hii_(B())
  {
    ResetShellInfo();
    // Failures here use EXPECT because a fatal googletest assertion returns from its function,
    // which a constructor does not allow.
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    gRT = B().RuntimeServices();
    // The HII protocol pointers are set before the string package is added, and the package before
    // the logger goes in, because prompts are printed from those strings.
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    ShellInfoObject.ShellHiiHandle = AddHiiPackageList(&gShellImageFileGuid, nullptr, ShellStrings, nullptr);
    EXPECT_NE(ShellInfoObject.ShellHiiHandle, nullptr);
    ShellInfoObject.NewEfiShellProtocol = &Shell();
    Keys("");
  }
  ~ConsoleLoggerTest() override
  {
    // The logger goes before the console it forwards to is stopped.
    RemoveLogger();
    Console_.Stop();
    RemoveHiiPackageList(ShellInfoObject.ShellHiiHandle);
    ShellInfoObject.ShellHiiHandle = nullptr;
    ShellInfoObject.NewEfiShellProtocol = nullptr;
    // These settings are global, so they are put back here; otherwise a paused or silenced shell
    // would carry over into the next test.
    ShellInfoObject.PageBreakEnabled = FALSE;
    ShellInfoObject.OutputPaused = FALSE;
    ShellInfoObject.ShellInitSettings.OptionBits = 0;
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
  }

  // A fresh console whose keys come from Script, with the logger over it.
  void Keys(const std::string &Script)
  {
    // An earlier logger sits over the console that is about to be replaced, so it is taken out
    // first.
    RemoveLogger();
    // A fatal failure inside Start returns from Start alone; the wrapper stops this function too,
    // before a logger is put over a console that did not start.
    ASSERT_NO_FATAL_FAILURE(Console_.Start(Script));
    ASSERT_EQ(InstallConsoleLogger(ShellInfoObject.LogScreenCount, &Logger_), EFI_SUCCESS);
    ASSERT_NE(Logger_, nullptr);
  }

  void RemoveLogger()
  {
    // Makes a second call harmless: a test may remove the logger itself, and both Keys and the
    // destructor do it again.
    if (Logger_ == NULL) {
      return;
    }
    EXPECT_EQ(UninstallConsoleLogger(Logger_), EFI_SUCCESS);
    // Uninstalling leaves the state block allocated; the caller frees it.
    gBS->FreePool(Logger_);
    Logger_ = nullptr;
  }

  EFI_STATUS Out(const std::u16string &Text) { return Logger().OutputString(&Logger(), Text.c_str()); }

  // Lines First .. First + Count - 1, each ending with a line end, in one call.
  EFI_STATUS OutLines(unsigned First, unsigned Count)
  {
    // The text goes out in one call, so page breaks and scrolling have to happen in the middle of
    // a string.
    std::u16string Text;
    for (unsigned Index = First; Index < First + Count; Index++) {
      Text += LineText(Index) + u"\r\n";
    }
    return Out(Text);
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &Logger() { return Logger_->LoggerConOut; }
  const ScreenGrid &Grid() const { return Console_->Grid(); }

  // Screen and history pad short rows differently, with blanks or NULs, so both are trimmed before
  // they are compared.
  static std::u16string Trimmed(std::u16string Text)
  {
    while (!Text.empty() && (Text.back() == u' ' || Text.back() == u'\0')) {
      Text.pop_back();
    }
    return Text;
  }
  std::u16string ScreenRow(UINTN Row) const { return Trimmed(Grid().RowText(Row)); }
  // A history row takes 82 characters, two more than its 80 columns, so row 2 starts at character
  // 164. This holds only for modes of 80 columns.
  std::u16string HistoryRow(UINTN Row) const
  {
    // Cells never written hold NUL and are drawn as blanks.
    std::u16string Text(Logger_->TextBuffer + Row * (kColumns + 2), kColumns);
    // Done before trimming so that a gap in the middle of a row, such as a line feed leaves, also
    // compares equal to the screen's blanks.
    std::replace(Text.begin(), Text.end(), u'\0', u' ');
    return Trimmed(Text);
  }

  // The screen shows the numbered lines from First on (one per row), blank rows after Last.
  void ExpectScreenOfLines(unsigned First, unsigned Last)
  {
    for (UINTN Row = 0; Row < kRows; Row++) {
      const unsigned Index = First + unsigned(Row);
      EXPECT_EQ(ScreenRow(Row), Index <= Last ? LineText(Index) : u"") << "screen row " << Row;
    }
  }

  // CheckEvent clears the signal it reports, so a second call would not see the same break again.
  bool BreakSignalled() { return gBS->CheckEvent(BreakEvent()) == EFI_SUCCESS; }

  size_t PromptsShown() const
  {
    const std::u16string Text = StdOutText();
    size_t Count = 0;
    for (size_t At = Text.find(kPrompt); At != std::u16string::npos; At = Text.find(kPrompt, At + 1)) {
      Count++;
    }
    return Count;
  }

  // Counts the pool blocks the current image holds. Equal counts before and after a call show that
  // the call leaked nothing.
  UINTN PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  HiiDatabase Hii_;
  KeyScriptConsole Console_{B()};
  // Starts as NULL so that the first Keys call, made from the constructor, finds no logger to
  // remove.
  CONSOLE_LOGGER_STATE *Logger_ = nullptr;
};

TEST_F(ConsoleLoggerTest, TakesThePlaceOfConOutAndGivesItBack)
{
  // Taken from the console itself, since gST->ConOut already points to the logger at this moment.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = Console_->Output();
  EXPECT_EQ(gST->ConOut, &Logger());
  EXPECT_EQ(gST->ConsoleOutHandle, gImageHandle);
  EXPECT_EQ(gST->Hdr.CRC32, TableCrc());
  EXPECT_EQ(Logger().Mode, Console->Mode);
  EXPECT_EQ(Logger_->OldConOut, Console);
  EXPECT_EQ(Logger_->Signature, 0x44506F63u);
  EXPECT_EQ(Logger_->ScreenCount, kScreens) << "the shell keeps three screens";
  // In bytes: 75 rows of 82 two-byte characters are 12300, and 75 rows of 80 four-byte attributes
  // are 24000. The attributes have no extra cells at the row's end.
  EXPECT_EQ(Logger_->BufferSize, kHistoryRows * (kColumns + 2) * 2);
  EXPECT_EQ(Logger_->AttribSize, kHistoryRows * kColumns * 4);
  VOID *Found = nullptr;
  // The logger is also published on the image handle, which has become the table's console output
  // handle, so a lookup by handle must give the same interface.
  ASSERT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiSimpleTextOutProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Logger());

  RemoveLogger();
  EXPECT_EQ(gST->ConOut, Console);
  EXPECT_EQ(gST->ConsoleOutHandle, Console_->Handle());
  EXPECT_EQ(gST->Hdr.CRC32, TableCrc());
  // After removal the handle must no longer carry the protocol; a leftover would point into the
  // state block that was just freed.
  EXPECT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiSimpleTextOutProtocolGuid, &Found), EFI_UNSUPPORTED);
  ASSERT_EQ(gST->ConOut->OutputString(gST->ConOut, u"direct"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(0), u"direct");
}

// Makes three pool allocations and the protocol installation fail one at a time, and checks that
// each partial installation is undone completely.
TEST_F(ConsoleLoggerTest, InstallFailureLeavesTheTableAndFreesEverything)
{
  // The fixture has already installed a logger, which has to go so that the table holds the plain
  // console the failures must leave in place.
  RemoveLogger();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST->ConOut;
  const struct {
    const char *Service;
    unsigned Nth;
    EFI_STATUS Status;
  } Cases[] = {
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES},
      {"AllocatePool", 2, EFI_OUT_OF_RESOURCES},
      {"AllocatePool", 3, EFI_OUT_OF_RESOURCES},
      {"InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Service) + " " + std::to_string(Case.Nth));
    const UINTN Before = PoolBlocks();
    const UINT32 Crc = gST->Hdr.CRC32;
    B().Faults().Arm(Case.Service, Case.Nth, Case.Status);
    // A deliberately odd non-null value: the check for nullptr below passes only if the failing
    // call really writes its output.
    CONSOLE_LOGGER_STATE *Logger = reinterpret_cast<CONSOLE_LOGGER_STATE *>(1);
    EXPECT_EQ(InstallConsoleLogger(kScreens, &Logger), Case.Status);
    // Disarmed before the checks, so that an armed fault cannot hit a later call.
    B().Faults().Clear();
    EXPECT_EQ(Logger, nullptr);
    EXPECT_EQ(gST->ConOut, Console);
    EXPECT_EQ(gST->Hdr.CRC32, Crc);
    EXPECT_EQ(PoolBlocks(), Before);
  }
}

TEST_F(ConsoleLoggerTest, OutputReachesTheScreenAndTheHistoryWithColours)
{
  const UINTN Yellow = EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE);
  ASSERT_EQ(Logger().SetAttribute(&Logger(), Yellow), EFI_SUCCESS);
  ASSERT_EQ(Out(u"Hi\r\n"), EFI_SUCCESS);
  ASSERT_EQ(Logger().SetAttribute(&Logger(), EFI_LIGHTGRAY), EFI_SUCCESS);
  // The backspace steps back onto the c and X overwrites it, which leaves abX in row 1.
  ASSERT_EQ(Out(u"abc\bX"), EFI_SUCCESS);
  // A row longer than the screen wraps in both.
  ASSERT_EQ(Out(u"\r\n" + std::u16string(kColumns + 3, u'w')), EFI_SUCCESS);

  // The 83 w characters fill row 2 with 80 and put 3 in row 3, so both cursors end at row 3,
  // column 3.
  const struct {
    UINTN Row;
    std::u16string Text;
    UINTN Attribute;
  } Rows[] = {
      {0, u"Hi", Yellow},
      {1, u"abX", EFI_LIGHTGRAY},
      {2, std::u16string(kColumns, u'w'), EFI_LIGHTGRAY},
      {3, u"www", EFI_LIGHTGRAY},
  };
  for (const auto &Row : Rows) {
    EXPECT_EQ(ScreenRow(Row.Row), Row.Text) << Row.Row;
    EXPECT_EQ(HistoryRow(Row.Row), Row.Text) << Row.Row;
    EXPECT_EQ(Grid().Cell(0, Row.Row).Attribute, Row.Attribute) << Row.Row;
    // Attributes are stored 80 to a row, without the two extra cells of the text buffer, hence the
    // different row step from HistoryRow.
    EXPECT_EQ(UINTN(Logger_->AttribBuffer[Row.Row * kColumns]), Row.Attribute) << Row.Row;
  }
  EXPECT_EQ(Logger_->HistoryMode.CursorRow, 3);
  EXPECT_EQ(Logger_->HistoryMode.CursorColumn, 3);
  EXPECT_EQ(Grid().CursorRow(), 3u);
  EXPECT_EQ(Grid().CursorColumn(), 3u);
}

// Takes the screen grid as the reference instead of listing expected rows: whatever the terminal
// makes of a control character or a full row, the history must make the same of it.
TEST_F(ConsoleLoggerTest, HistoryRowsAreThoseOfTheScreen)
{
  const std::u16string Full(kColumns, u'f');
  const struct {
    const char *Name;
    std::u16string Text;
  } Cases[] = {
      {"ExactWidthThenLineEnd", Full + u"\r\nnext"},
      {"TwoExactRows", Full + Full + u"z"},
      {"CarriageReturnOverwrites", u"abcdef\rXY\r\n"},
      {"BackspaceStopsAtColumnZero", u"\b\bq\bw"},
      {"LineFeedKeepsTheColumn", u"ab\ncd"},
      {"WrapInTheMiddle", std::u16string(kColumns + 5, u'm') + u"\r\nend"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A new console and logger for each case, so rows and cursor start from zero.
    Keys("");
    ASSERT_EQ(Out(Case.Text), EFI_SUCCESS);
    // Rows can be compared by the same number because these texts are too short to scroll, so the
    // live window still starts at history row 0.
    for (UINTN Row = 0; Row < kRows; Row++) {
      EXPECT_EQ(HistoryRow(Row), ScreenRow(Row)) << Row;
    }
    EXPECT_EQ(UINTN(Logger_->HistoryMode.CursorColumn), Grid().CursorColumn());
    EXPECT_EQ(UINTN(Logger_->HistoryMode.CursorRow), Grid().CursorRow());
  }
}

TEST_F(ConsoleLoggerTest, MembersUpdateTheHistoryCursorOnlyWhenTheConsoleAccepts)
{
  // The refused cases pass an attribute of 0x100 and column 80, one past the last column, 79. Both
  // must leave the default attribute 0x07 and the cursor at 0, 0.
  const struct {
    const char *Name;
    std::function<EFI_STATUS(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)> Call;
    EFI_STATUS Status;
    INT32 Attribute;
    INT32 Column;
    INT32 Row;
    BOOLEAN Visible;
  } Cases[] = {
      {"attribute", [](auto *P) { return P->SetAttribute(P, 0x1E); }, EFI_SUCCESS, 0x1E, 0, 0, TRUE},
      {"bad attribute", [](auto *P) { return P->SetAttribute(P, 0x100); }, EFI_UNSUPPORTED, 0x07, 0, 0, TRUE},
      {"cursor", [](auto *P) { return P->SetCursorPosition(P, 5, 7); }, EFI_SUCCESS, 0x07, 5, 7, TRUE},
      {"cursor off screen", [](auto *P) { return P->SetCursorPosition(P, 80, 1); }, EFI_UNSUPPORTED, 0x07, 0, 0, TRUE},
      {"hide", [](auto *P) { return P->EnableCursor(P, FALSE); }, EFI_SUCCESS, 0x07, 0, 0, FALSE},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Keys("");
    // With the live window at row 0, a history row equals a screen row, so the table can list
    // plain screen positions.
    Logger_->OriginalStartRow = 0;
    EXPECT_EQ(Case.Call(&Logger()), Case.Status);
    EXPECT_EQ(Logger_->HistoryMode.Attribute, Case.Attribute);
    EXPECT_EQ(Logger_->HistoryMode.CursorColumn, Case.Column);
    EXPECT_EQ(Logger_->HistoryMode.CursorRow, Case.Row);
    EXPECT_EQ(Logger_->HistoryMode.CursorVisible, Case.Visible);
    // Compares with the real console's mode as well, so that the table's numbers and the console
    // cannot drift apart unnoticed.
    EXPECT_EQ(Logger_->HistoryMode.Attribute, Console_->Output()->Mode->Attribute);
    EXPECT_EQ(Logger_->HistoryMode.CursorColumn, Console_->Output()->Mode->CursorColumn);
  }
  UINTN Columns = 0, Rows = 0;
  // The answer comes from the console underneath: its mode 2 has 100 columns and 31 rows, which
  // differs from the logger's current 80 by 25.
  EXPECT_EQ(Logger().QueryMode(&Logger(), 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
  EXPECT_EQ(Rows, 31u);
  EXPECT_EQ(Logger().TestString(&Logger(), u"plain"), EFI_SUCCESS);
}

TEST_F(ConsoleLoggerTest, MembersRefuseAnInterfaceWithoutTheSignature)
{
  // A plain copy that shares its buffers with the real logger. It is neither uninstalled nor
  // freed, as the buffers belong to the original.
  CONSOLE_LOGGER_STATE Forged = *Logger_;
  Forged.Signature = 0;
  // The members find their state from the interface pointer, so calling through this one leads
  // them to the copy with the cleared signature.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *P = &Forged.LoggerConOut;
  UINTN Columns = 0, Rows = 0;
  const struct {
    const char *Name;
    std::function<EFI_STATUS()> Call;
  } Cases[] = {
      {"Reset", [&] { return P->Reset(P, FALSE); }},
      {"OutputString", [&] { return P->OutputString(P, u"forged"); }},
      {"TestString", [&] { return P->TestString(P, u"forged"); }},
      {"QueryMode", [&] { return P->QueryMode(P, 0, &Columns, &Rows); }},
      {"SetMode", [&] { return P->SetMode(P, 0); }},
      {"SetAttribute", [&] { return P->SetAttribute(P, 0x1E); }},
      {"ClearScreen", [&] { return P->ClearScreen(P); }},
      {"SetCursorPosition", [&] { return P->SetCursorPosition(P, 1, 1); }},
      {"EnableCursor", [&] { return P->EnableCursor(P, FALSE); }},
  };
  ASSERT_EQ(Out(u"kept"), EFI_SUCCESS);
  for (const auto &Case : Cases) {
    EXPECT_EQ(Case.Call(), EFI_INVALID_PARAMETER) << Case.Name;
    // Each call must raise exactly one assertion, the signature check, besides returning the
    // error.
    EXPECT_THAT(Assertions(),
                ::testing::ElementsAre(::testing::HasSubstr("ConsoleInfo->Signature == CONSOLE_LOGGER_SIGNATURE")))
        << Case.Name;
  }
  // The screen, colour and cursor are as before, so none of the refused calls got through to the
  // console.
  EXPECT_EQ(ScreenRow(0), u"kept");
  EXPECT_EQ(Grid().Attribute(), EFI_LIGHTGRAY);
  EXPECT_TRUE(Grid().CursorVisible());
}

// One call of ScrollLogView and its expected result. As the steps below use it, MAX_UINTN rows
// asks for a full screen and 0 for half a screen.
struct ScrollStep {
  BOOLEAN Forward;
  UINTN Rows;
  UINTN StartRow; // CurrentStartRow afterwards
};

TEST_F(ConsoleLoggerTest, PagesBackAndForwardThroughTheHistory)
{
  // 40 lines: history rows 0..39, the live screen from row 16 with the cursor on row 40.
  ASSERT_EQ(OutLines(0, 40), EFI_SUCCESS);
  ASSERT_EQ(Logger_->OriginalStartRow, 16u);
  ExpectScreenOfLines(16, 39);

  // The steps build on each other: half of 25 rows moves from 0 to 12, three more give 15, a full
  // screen is held at 16, and five back give 11.
  const ScrollStep Steps[] = {
      {FALSE, MAX_UINTN, 0}, // a full screen back: only 16 rows of room
      {FALSE, 1, 0},         // nothing older
      {TRUE, 0, 12},         // half a screen forward
      {TRUE, 3, 15},         //
      {TRUE, MAX_UINTN, 16}, // no further than the live screen
      {FALSE, 5, 11},        //
  };
  for (const ScrollStep &Step : Steps) {
    SCOPED_TRACE(std::to_string(Step.Forward) + " " + std::to_string(Step.Rows));
    EXPECT_EQ(ScrollLogView(Step.Forward, Step.Rows, Logger_), EFI_SUCCESS);
    EXPECT_EQ(Logger_->CurrentStartRow, Step.StartRow);
    ExpectScreenOfLines(unsigned(Step.StartRow), 39);
    // On the live row itself the cursor's state is left open here; it is checked after
    // LeaveLogView.
    if (Step.StartRow != Logger_->OriginalStartRow) {
      EXPECT_FALSE(Grid().CursorVisible()) << "scrolled back, the cursor is hidden";
    }
  }

  ASSERT_EQ(LeaveLogView(Logger_), EFI_SUCCESS);
  EXPECT_EQ(Logger_->CurrentStartRow, 16u);
  ExpectScreenOfLines(16, 39);
  EXPECT_TRUE(Grid().CursorVisible());
  // The live cursor is on history row 40, and 40 - 16 puts it on screen row 24.
  EXPECT_EQ(Grid().CursorRow(), 24u);
  EXPECT_EQ(Grid().CursorColumn(), 0u);
  // Output goes on where it stopped.
  ASSERT_EQ(Out(u"next"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(24), u"next");
  EXPECT_EQ(HistoryRow(40), u"next");
}

TEST_F(ConsoleLoggerTest, RedrawKeepsColoursAndTheLiveCursor)
{
  ASSERT_EQ(Logger().SetAttribute(&Logger(), EFI_TEXT_ATTR(EFI_RED, EFI_BLACK)), EFI_SUCCESS);
  ASSERT_EQ(Out(u"red "), EFI_SUCCESS);
  ASSERT_EQ(Logger().SetAttribute(&Logger(), EFI_TEXT_ATTR(EFI_GREEN, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out(u"green\r\n"), EFI_SUCCESS);
  // The 30 lines fill history rows 1 to 30 and the tail lands on row 31, so the live window starts
  // at row 7, and a full screen back is held at row 0.
  ASSERT_EQ(OutLines(0, 30), EFI_SUCCESS);
  ASSERT_EQ(Out(u"tail"), EFI_SUCCESS);
  ASSERT_EQ(ScrollLogView(FALSE, MAX_UINTN, Logger_), EFI_SUCCESS);
  ASSERT_EQ(Logger_->CurrentStartRow, 0u);
  EXPECT_EQ(ScreenRow(0), u"red green");
  EXPECT_EQ(Grid().Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_RED, EFI_BLACK));
  // Column 4 is the first cell after "red ", where the second colour begins. A redraw with one
  // colour per row would fail here.
  EXPECT_EQ(Grid().Cell(4, 0).Attribute, EFI_TEXT_ATTR(EFI_GREEN, EFI_BLUE));
  // Redrawing switches colours many times; output that follows must still use the attribute set
  // last.
  EXPECT_EQ(Grid().Attribute(), EFI_TEXT_ATTR(EFI_GREEN, EFI_BLUE)) << "the console's attribute is restored";
  ASSERT_EQ(LeaveLogView(Logger_), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(kRows - 1), u"tail");
  EXPECT_EQ(Grid().CursorColumn(), 4u);
  EXPECT_EQ(Grid().CursorRow(), kRows - 1);
  EXPECT_EQ(Logger_->CurrentStartRow, Logger_->OriginalStartRow);
}

TEST_F(ConsoleLoggerTest, HistoryKeepsOnlyTheNewestRows)
{
  const unsigned Lines = 100;
  ASSERT_EQ(OutLines(0, Lines), EFI_SUCCESS);
  // The cursor sits on the last history row; the rows above hold the newest lines.
  EXPECT_EQ(Logger_->HistoryMode.CursorRow, INT32(kHistoryRows - 1));
  EXPECT_EQ(Logger_->OriginalStartRow, kHistoryRows - kRows);
  const unsigned Oldest = Lines - unsigned(kHistoryRows - 1);
  // The last history row is left out because it holds the cursor and no text yet.
  for (UINTN Row = 0; Row + 1 < kHistoryRows; Row++) {
    EXPECT_EQ(HistoryRow(Row), LineText(Oldest + unsigned(Row))) << Row;
  }
  // A count far beyond the history is cut to the room there is, 50 rows from the live window up to
  // row 0.
  ASSERT_EQ(ScrollLogView(FALSE, 1000, Logger_), EFI_SUCCESS);
  EXPECT_EQ(Logger_->CurrentStartRow, 0u);
  ExpectScreenOfLines(Oldest, Lines - 1);
  // Already at the oldest row, a further step back must succeed without moving or wrapping round.
  ASSERT_EQ(ScrollLogView(FALSE, MAX_UINTN, Logger_), EFI_SUCCESS);
  EXPECT_EQ(Logger_->CurrentStartRow, 0u);
}

TEST_F(ConsoleLoggerTest, ClearScreenLogsTheNextTextAtTheTopOfTheLiveWindow)
{
  ASSERT_EQ(OutLines(0, 30), EFI_SUCCESS);
  // After 30 lines the cursor is on history row 30, so the live window starts at row 6.
  const UINTN Live = Logger_->OriginalStartRow;
  ASSERT_EQ(Logger().ClearScreen(&Logger()), EFI_SUCCESS);
  ASSERT_EQ(Out(u"top"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(0), u"top");
  EXPECT_EQ(HistoryRow(Live), u"top");
  EXPECT_EQ(HistoryRow(Live + 1), u"");
  EXPECT_EQ(HistoryRow(Live - 1), LineText(unsigned(Live - 1)));
  // Two rows back shows history row 4 at the top, which brings the cleared window's first row to
  // screen row 2.
  ASSERT_EQ(ScrollLogView(FALSE, 2, Logger_), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(0), LineText(unsigned(Live - 2)));
  EXPECT_EQ(ScreenRow(2), u"top");
}

TEST_F(ConsoleLoggerTest, ResetEmptiesTheHistoryAndLogsOnTheLiveWindow)
{
  const struct {
    BOOLEAN ExtendedVerification;
    // Both kinds of reset empty the history, but a plain one leaves the live window at row 16
    // while extended verification moves it back to row 0.
    UINTN LiveRow; // history row at the top of the live screen afterwards
  } Cases[] = {{FALSE, 16}, {TRUE, 0}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.ExtendedVerification);
    Keys("");
    ASSERT_EQ(OutLines(0, 40), EFI_SUCCESS);
    ASSERT_EQ(Logger().Reset(&Logger(), Case.ExtendedVerification), EFI_SUCCESS);
    EXPECT_EQ(Logger_->OriginalStartRow, Case.LiveRow);
    for (UINTN Row = 0; Row < kHistoryRows; Row++) {
      EXPECT_EQ(HistoryRow(Row), u"") << Row;
    }
    ASSERT_EQ(Out(u"again"), EFI_SUCCESS);
    EXPECT_EQ(ScreenRow(0), u"again");
    EXPECT_EQ(HistoryRow(Case.LiveRow), u"again");
    ASSERT_EQ(Out(u"\r\n"), EFI_SUCCESS);
    // Scrolling and leaving the view redraw the screen from the history, so the text found
    // afterwards shows that the history logged it in the right row.
    ASSERT_EQ(ScrollLogView(FALSE, MAX_UINTN, Logger_), EFI_SUCCESS);
    ASSERT_EQ(LeaveLogView(Logger_), EFI_SUCCESS);
    EXPECT_EQ(ScreenRow(0), u"again");
    EXPECT_EQ(Grid().CursorRow(), 1u);
  }
}

TEST_F(ConsoleLoggerTest, SetModeEmptiesTheHistory)
{
  ASSERT_EQ(OutLines(0, 40), EFI_SUCCESS);
  // Mode 1 keeps 80 columns but has 50 rows, so the buffers have to be sized again: 150 rows of 82
  // two-byte characters are 24600 bytes.
  ASSERT_EQ(Logger().SetMode(&Logger(), 1), EFI_SUCCESS);
  EXPECT_EQ(Logger_->RowsPerScreen, 50u);
  EXPECT_EQ(Logger_->ColumnsPerScreen, 80u);
  EXPECT_EQ(Logger_->OriginalStartRow, 0u);
  EXPECT_EQ(Logger_->BufferSize, 50u * kScreens * (80 + 2) * 2);
  EXPECT_EQ(Logger().Mode, Console_->Output()->Mode);
  // The 40 earlier lines are gone, so there is nothing to scroll back to.
  ASSERT_EQ(ScrollLogView(FALSE, MAX_UINTN, Logger_), EFI_SUCCESS);
  EXPECT_EQ(Logger_->CurrentStartRow, 0u);
  for (UINTN Row = 0; Row < 50 * kScreens; Row++) {
    EXPECT_EQ(HistoryRow(Row), u"") << Row;
  }
  ASSERT_EQ(Out(u"fresh"), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(0), u"fresh");
  // The refusal must come before the history is touched, or the text just logged would be lost.
  EXPECT_EQ(Logger().SetMode(&Logger(), 9), EFI_UNSUPPORTED);
  EXPECT_EQ(HistoryRow(0), u"fresh") << "a refused mode keeps the history";
}

TEST_F(ConsoleLoggerTest, NoConsoleOutRefusesOutputClearAndCursor)
{
  ASSERT_EQ(Out(u"before"), EFI_SUCCESS);
  // The fixture's destructor clears the option again.
  ShellInfoObject.ShellInitSettings.OptionBits = SHELL_OPTION_NO_CONSOLE_OUT;
  EXPECT_EQ(Out(u"hidden"), EFI_UNSUPPORTED);
  EXPECT_EQ(Logger().ClearScreen(&Logger()), EFI_UNSUPPORTED);
  EXPECT_EQ(Logger().SetCursorPosition(&Logger(), 0, 3), EFI_UNSUPPORTED);
  EXPECT_EQ(ScreenRow(0), u"before");
  // Refused text must stay out of the history too, or it would appear on the next scroll back.
  EXPECT_EQ(HistoryRow(0), u"before");
  EXPECT_EQ(Grid().CursorRow(), 0u);
}

struct PageBreakCase {
  const char *Name;
  const char *Keys;
  unsigned LineWidth; // characters per line before its line end
  unsigned Lines;     // written in one call
  EFI_STATUS Status;
  size_t Prompts;
  unsigned LinesShown; // lines that reached the screen
  // Expected after an answer of q or Q: the break event is signalled and the logger's output is
  // switched off.
  bool Quit;
};

// A prompt comes after 24 rows, one fewer than the screen has. So 23 lines bring none, 50 lines
// bring two, and a quit on the second page leaves 48 lines shown.
const PageBreakCase kPageBreakCases[] = {
    {"EnterContinues", "\r", 8, 30, EFI_SUCCESS, 1, 30, false},
    {"AnyKeyContinues", "x", 8, 30, EFI_SUCCESS, 1, 30, false},
    {"QuitStops", "q", 8, 30, EFI_DEVICE_ERROR, 1, 24, true},
    {"UpperQuitStops", "Q", 8, 30, EFI_DEVICE_ERROR, 1, 24, true},
    {"TwoPages", "\r\r", 8, 50, EFI_SUCCESS, 2, 50, false},
    {"QuitOnSecondPage", "\rq", 8, 50, EFI_DEVICE_ERROR, 2, 48, true},
    {"NoPromptBelowAScreen", "", 8, 23, EFI_SUCCESS, 0, 23, false},
    // A line of 100 characters takes two rows: 12 lines fill a page.
    {"LongLinesCountTwice", "q", 100, 20, EFI_DEVICE_ERROR, 1, 12, true},
};

class PageBreakTest : public ConsoleLoggerTest, public ::testing::WithParamInterface<PageBreakCase> {};

TEST_P(PageBreakTest, PromptsEveryScreenAndHonoursTheAnswer)
{
  const PageBreakCase &Case = GetParam();
  Keys(Case.Keys);
  // Drops what was printed before, so PromptsShown counts this case's prompts alone.
  ClearOutput();
  ShellInfoObject.PageBreakEnabled = TRUE;
  Logger_->PageRowCount = 0;
  std::u16string Text;
  std::vector<std::u16string> Written;
  for (unsigned Index = 0; Index < Case.Lines; Index++) {
    std::u16string Line = LineText(Index);
    Line += std::u16string(Case.LineWidth - Line.size(), u'.');
    Written.push_back(Line);
    Text += Line + u"\r\n";
  }
  const UINTN Before = PoolBlocks();
  EXPECT_EQ(Out(Text), Case.Status);
  EXPECT_EQ(PoolBlocks(), Before);
  EXPECT_EQ(PromptsShown(), Case.Prompts);
  EXPECT_TRUE(ShellInfoObject.PageBreakEnabled) << "page break is on again after the prompt";
  EXPECT_EQ(BreakSignalled(), Case.Quit);
  EXPECT_EQ(Logger_->OutputEnabled, !Case.Quit);

  // The history holds exactly the lines that were written.
  std::u16string Logged;
  // Joining the rows puts a wrapped line of 80 and 20 characters together again. The comparison
  // also shows that the prompt itself is not logged.
  for (UINTN Row = 0; Row < kHistoryRows; Row++) {
    Logged += HistoryRow(Row);
  }
  std::u16string Expected;
  for (unsigned Index = 0; Index < Case.LinesShown; Index++) {
    Expected += Written[Index];
  }
  EXPECT_EQ(Logged, Expected);
  // Line starts (a long line wraps on the screen).
  const std::u16string Screen = Grid().Text();
  // Eight characters are enough to identify a line and cannot be split by the wrap at column 80.
  EXPECT_NE(Screen.find(Written[Case.LinesShown - 1].substr(0, 8)), std::u16string::npos);
  if (Case.LinesShown < Case.Lines) {
    EXPECT_EQ(Screen.find(Written[Case.LinesShown].substr(0, 8)), std::u16string::npos);
  }
  if (Case.Quit) {
    // A quit outlasts the call that was stopped: later output fails as well until OutputEnabled is
    // set again.
    EXPECT_EQ(Out(u"more"), EFI_DEVICE_ERROR) << "output stays off until the shell turns it on";
    Logger_->OutputEnabled = TRUE;
    // The page had just filled up, so the count is cleared along with the switch and the new text
    // starts a fresh page.
    Logger_->PageRowCount = 0;
    EXPECT_EQ(Out(u"more"), EFI_SUCCESS);
  }
}

// The table's names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Answers, PageBreakTest, ::testing::ValuesIn(kPageBreakCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ConsoleLoggerTest, PageBreakWithoutAnAnswerStopsTheOutput)
{
  Keys("\r");
  ShellInfoObject.PageBreakEnabled = TRUE;
  Logger_->PageRowCount = 0;
  // With page break on, the output works on a pool copy of the text. If that copy fails, nothing
  // may be written, so the history row stays empty.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Out(u"a\r\n"), EFI_OUT_OF_RESOURCES) << "no copy of the text";
  B().Faults().Clear();
  EXPECT_EQ(HistoryRow(0), u"");
  // The prompt cannot read its key.
  Logger_->PageRowCount = kRows - 2;
  const UINTN Before = PoolBlocks();
  // A key is waiting in the script, but the wait for it fails, so the prompt gets no answer.
  B().Faults().Arm("WaitForEvent", 1, EFI_DEVICE_ERROR);
  // The row count was set to 23, so the line end after b makes it 24 and the prompt comes before c
  // is written.
  EXPECT_EQ(Out(u"b\r\nc"), EFI_DEVICE_ERROR);
  B().Faults().Clear();
  // The copy of the text has to be freed on this error path as well.
  EXPECT_EQ(PoolBlocks(), Before);
  EXPECT_EQ(PromptsShown(), 1u);
  EXPECT_TRUE(ShellInfoObject.PageBreakEnabled);
  EXPECT_EQ(Logger_->OutputEnabled, TRUE) << "only a quit turns the output off";
  EXPECT_FALSE(BreakSignalled());
  EXPECT_EQ(HistoryRow(0), u"b");
  // The prompt has a c in "continue", so this check also requires the prompt to be gone from the
  // screen. PromptsShown can still count it, as it reads the output text and not the grid.
  EXPECT_EQ(Grid().Text().find(u'c'), std::u16string::npos);
}

TEST_F(ConsoleLoggerTest, PauseEndsWhenNoKeyCanBeRead)
{
  Keys("x");
  ShellInfoObject.OutputPaused = TRUE;
  // If the wait cannot work, the pause is lifted and the text still goes out with success; staying
  // paused would hold up all later output.
  B().Faults().Arm("WaitForEvent", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Out(u"on"), EFI_SUCCESS);
  B().Faults().Clear();
  EXPECT_EQ(ShellInfoObject.OutputPaused, FALSE);
  EXPECT_EQ(ScreenRow(0), u"on");
}

struct PauseCase {
  const char *Name;
  const char *Keys;
  // Shows how many keys the pause consumed: the resuming key and any Ctrl-S before it are taken,
  // later ones stay for the next reader.
  const char16_t *Left; // key still waiting after the output, or empty
};

// Ctrl-S arrives as the character 0x13, so a plain s counts as another key and resumes. In that
// last case the Ctrl-S typed after it is left waiting.
const PauseCase kPauseCases[] = {
    {"AnyKeyResumes", "x", u""},
    {"SecondCtrlSKeepsPaused", "{ctrl-s}x", u""},
    {"ManyCtrlS", "{ctrl-s}{ctrl-s}{ctrl-s}y", u""},
    {"OnlyTheResumingKeyIsTaken", "{ctrl-s}xz", u"z"},
    {"LetterSWithoutCtrlResumes", "s{ctrl-s}", u"\x13"},
};

class PauseTest : public ConsoleLoggerTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTest, PausedOutputWaitsForAKeyOtherThanCtrlS)
{
  Keys(GetParam().Keys);
  ShellInfoObject.OutputPaused = TRUE;
  ASSERT_EQ(Out(u"after pause"), EFI_SUCCESS);
  EXPECT_EQ(ShellInfoObject.OutputPaused, FALSE);
  EXPECT_EQ(ScreenRow(0), u"after pause");
  // Whatever is left arrives once the script has been typed.
  B().Clock().Advance(10'000'000);
  // Without this the leftover key might not have arrived yet, and an empty read would prove
  // nothing.
  Console_->Poll();
  EFI_INPUT_KEY Key = {};
  const std::u16string Left = GetParam().Left;
  if (Left.empty()) {
    // Nothing may be left here, so the pause took the resuming key itself and did not merely look
    // at it.
    EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_NOT_READY);
  } else {
    ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.UnicodeChar, Left[0]);
  }
  // Not paused: output goes straight on.
  ASSERT_EQ(Out(u" more"), EFI_SUCCESS);
  // The second text joins the first on the same row without any further key, which shows the pause
  // ended for good.
  EXPECT_EQ(ScreenRow(0), u"after pause more");
}

INSTANTIATE_TEST_SUITE_P(Keys, PauseTest, ::testing::ValuesIn(kPauseCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace Host::Test
