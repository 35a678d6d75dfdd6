// The board console through its protocol members, with pipes for the terminal.
#include "Events.h"
#include "TerminalConsole.h"
#include "TestBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace Host::Test {
namespace {

// Drives a TerminalConsole through its UEFI protocol members on a test board. In the first
// fixture, bytes written to one pipe act as typing and a second pipe collects what the console
// prints, while the grid and the screen dump show what it keeps itself. The second fixture
// replaces typed input with a key script, so the arrival of keys depends on the board clock, on
// text shown and on reads by the caller. In both, the protocol pointers come from the console
// object and are usable only while it lives.
class TerminalConsoleTest : public BoardTest {
protected:
  TerminalConsoleTest()
  {
    // EXPECT is used because GoogleTest's fatal ASSERT checks return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(pipe2(Input_, O_CLOEXEC), 0);
    // Non-blocking, so that Printed can tell an empty pipe from one with more to come.
    EXPECT_EQ(pipe2(Output_, O_CLOEXEC | O_NONBLOCK), 0);
    ConsoleOptions Options;
    Options.InputFd = Input_[0];
    Options.OutputFd = Output_[1];
    Options.ScreenDump = StateDir() / "screen.txt";
    Console_ = std::make_unique<TerminalConsole>(B(), Options);
    Out_ = Console_->Output();
    In_ = Console_->Input();
    InEx_ = Console_->InputEx();
  }
  ~TerminalConsoleTest() override
  {
    // The console goes first because it was given two of the descriptors closed below.
    Console_.reset();
    for (int Fd : {Input_[0], Input_[1], Output_[0], Output_[1]}) {
      close(Fd);
    }
  }

  void Type(const std::string &Bytes)
  {
    // The bytes stay in the pipe until the console polls or is asked for a key. The test is
    // single-threaded at this point, so input must stay small enough for the pipe's buffer.
    ASSERT_EQ(write(Input_[1], Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
  }

  std::string Printed()
  {
    std::string Text;
    char Buffer[4096];
    ssize_t Count;
    // Ends when read fails on the empty pipe. The write end stays open, so there is no end of file
    // to stop at, and a blocking pipe would hang here. Each call returns only what was printed
    // since the last one.
    while ((Count = read(Output_[0], Buffer, sizeof(Buffer))) > 0) {
      Text.append(Buffer, size_t(Count));
    }
    return Text;
  }

  int Input_[2] = {-1, -1};
  int Output_[2] = {-1, -1};
  std::unique_ptr<TerminalConsole> Console_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out_ = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In_ = nullptr;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx_ = nullptr;
};

TEST_F(TerminalConsoleTest, OutputLandsInTheGridWithItsAttributes)
{
  ASSERT_EQ(Out_->SetAttribute(Out_, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out_->OutputString(Out_, u"Hi\r\n"), EFI_SUCCESS);
  ASSERT_EQ(Out_->SetAttribute(Out_, EFI_LIGHTGRAY), EFI_SUCCESS);
  ASSERT_EQ(Out_->OutputString(Out_, u"there"), EFI_SUCCESS);
  const ScreenGrid &Grid = Console_->Grid();
  EXPECT_EQ(Grid.RowText(0).substr(0, 2), u"Hi");
  EXPECT_EQ(Grid.RowText(1).substr(0, 5), u"there");
  EXPECT_EQ(Grid.Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Grid.Cell(0, 1).Attribute, EFI_LIGHTGRAY);
  EXPECT_EQ(Out_->Mode->CursorColumn, 5);
  EXPECT_EQ(Out_->Mode->CursorRow, 1);
  EXPECT_EQ(Printed(), "Hi\nthere") << "a pipe gets plain text";
}

// Controls in text a command shows (a file's bytes) reach no terminal as controls: on a
// pipe and on a terminal they arrive as the replacement character (the screen drops ESC
// and keeps the others).
TEST_F(TerminalConsoleTest, ControlsInShownTextReachNoTerminal)
{
  // The literal is cut after some escapes because a hex escape takes in every hex digit that
  // follows: "\x9b2" would be read as one character.
  const char16_t Text[] = u"a\x1b]0;x\x07"
                          u"b\x9b"
                          u"2Jc\x7f"
                          u"d\x85"
                          u"e\r\n";
  const std::string Replacement = "\xEF\xBF\xBD";
  // On a pipe, ESC, 0x9B, 0x7F and 0x85 are each replaced, BEL passes through, and CR LF becomes a
  // single line feed.
  const std::string Expected = "a" + Replacement +
                               "]0;x\x07"
                               "b" +
                               Replacement + "2Jc" + Replacement + "d" + Replacement + "e\n";
  ASSERT_EQ(Out_->OutputString(Out_, const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Text))), EFI_SUCCESS);
  EXPECT_EQ(Printed(), Expected);
  // ESC and BEL take no cell, so "a]0;xb" fills columns 0 to 5 and 0x9B sits in column 6.
  EXPECT_EQ(Console_->Grid().Cell(6, 0).Char, 0x9B);

  int Controller = -1;
  int Terminal = -1;
  // A pseudo-terminal makes the console see a real terminal on its output, which a pipe cannot do.
  ASSERT_EQ(openpty(&Controller, &Terminal, nullptr, nullptr, nullptr), 0);
  {
    ConsoleOptions Options;
    Options.InputFd = Input_[0];
    Options.OutputFd = Terminal;
    // Lives only in this block, so anything it writes while being destroyed is also there to read
    // below.
    TerminalConsole OnTerminal(B(), Options);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = OnTerminal.Output();
    ASSERT_EQ(Out->OutputString(Out, const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Text))), EFI_SUCCESS);
  }
  std::string Shown;
  char Buffer[4096];
  pollfd Ready = {Controller, POLLIN, 0};
  // A timeout of zero ends the loop as soon as nothing is left. Terminal is closed only after
  // this, because on Linux reading the controller fails once the other side has no open
  // descriptor.
  while (poll(&Ready, 1, 0) > 0 && (Ready.revents & POLLIN) != 0) {
    const ssize_t Count = read(Controller, Buffer, sizeof(Buffer));
    if (Count <= 0) {
      break;
    }
    Shown.append(Buffer, size_t(Count));
  }
  close(Terminal);
  close(Controller);
  EXPECT_NE(Shown.find("a]0;xb" + Replacement + "2Jc" + Replacement + "d" + Replacement + "e"), std::string::npos)
      << Shown;
  // C2 9B and C2 85 are the UTF-8 forms of U+009B and U+0085, which a terminal could act on if
  // they arrived unreplaced.
  EXPECT_EQ(Shown.find("\xC2\x9B"), std::string::npos);
  EXPECT_EQ(Shown.find("\xC2\x85"), std::string::npos);
  EXPECT_EQ(Shown.find("\x7F"), std::string::npos);
}

TEST_F(TerminalConsoleTest, ModesAndCursorBounds)
{
  struct {
    UINTN Mode;
    EFI_STATUS Status;
    UINTN Columns;
    UINTN Rows;
  } const Modes[] = {
      {0, EFI_SUCCESS, 80, 25}, {1, EFI_SUCCESS, 80, 50}, {2, EFI_SUCCESS, 100, 31}, {3, EFI_UNSUPPORTED, 0, 0}};
  EXPECT_EQ(Out_->Mode->MaxMode, 3) << "a pipe has no terminal size to offer";
  for (const auto &Case : Modes) {
    UINTN Columns = 0, Rows = 0;
    EXPECT_EQ(Out_->QueryMode(Out_, Case.Mode, &Columns, &Rows), Case.Status) << Case.Mode;
    EXPECT_EQ(Columns, Case.Columns);
    EXPECT_EQ(Rows, Case.Rows);
  }
  Out_->OutputString(Out_, u"x");
  ASSERT_EQ(Out_->SetMode(Out_, 2), EFI_SUCCESS);
  EXPECT_EQ(Out_->Mode->Mode, 2);
  EXPECT_EQ(Console_->Grid().Columns(), 100u);
  EXPECT_EQ(Console_->Grid().Text().find(u'x'), std::u16string::npos) << "a mode change clears";
  EXPECT_EQ(Out_->SetMode(Out_, 7), EFI_UNSUPPORTED);
  // Positions count from zero, so in the 100 x 31 mode 99, 30 is the last cell, and column 100 or
  // row 31 is already outside.
  EXPECT_EQ(Out_->SetCursorPosition(Out_, 99, 30), EFI_SUCCESS);
  EXPECT_EQ(Out_->SetCursorPosition(Out_, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out_->SetCursorPosition(Out_, 0, 31), EFI_UNSUPPORTED);
  EXPECT_EQ(Out_->SetAttribute(Out_, 0x100), EFI_UNSUPPORTED);
  EXPECT_EQ(Out_->OutputString(Out_, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(TerminalConsoleTest, WideAttributeWritesGlyphsTwoColumnsWide)
{
  // The wide bit is 0x80, so the mode reports 0x80 | 0x1F = 0x9F while the cells store 0x1F. Two
  // glyphs of two columns and one narrow letter leave the cursor at column 5.
  ASSERT_EQ(Out_->SetAttribute(Out_, EFI_WIDE_ATTRIBUTE | 0x1F), EFI_SUCCESS);
  EXPECT_EQ(Out_->Mode->Attribute, 0x9F) << "the mode keeps the bit";
  Out_->OutputString(Out_, u"\x4E2D\x6587");
  ASSERT_EQ(Out_->SetAttribute(Out_, 0x1F), EFI_SUCCESS);
  Out_->OutputString(Out_, u"a");
  const ScreenGrid &Grid = Console_->Grid();
  const struct {
    UINTN Column;
    CHAR16 Char;
    bool Wide;
    bool Continuation;
  } Cells[] = {{0, 0x4E2D, true, false},
               {1, u' ', false, true},
               {2, 0x6587, true, false},
               {3, u' ', false, true},
               {4, u'a', false, false}};
  for (const auto &Cell : Cells) {
    EXPECT_EQ(Grid.Cell(Cell.Column, 0).Char, Cell.Char) << Cell.Column;
    EXPECT_EQ(Grid.Cell(Cell.Column, 0).Wide, Cell.Wide) << Cell.Column;
    EXPECT_EQ(Grid.Cell(Cell.Column, 0).Continuation, Cell.Continuation) << Cell.Column;
    EXPECT_EQ(Grid.Cell(Cell.Column, 0).Attribute, 0x1F) << "cells keep the colours only";
  }
  EXPECT_EQ(Out_->Mode->CursorColumn, 5);
}

TEST_F(TerminalConsoleTest, NarrowMarkerEndsWideGlyphs)
{
  // The literal is cut before b, which would otherwise be read as a further hex digit of \xFFF0.
  Out_->OutputString(Out_, u"\xFFF1\x4E2D\xFFF0"
                           u"b");
  const ScreenGrid &Grid = Console_->Grid();
  EXPECT_TRUE(Grid.Cell(0, 0).Wide);
  EXPECT_EQ(Grid.Cell(2, 0).Char, u'b');
  EXPECT_FALSE(Grid.Cell(2, 0).Wide);
}

TEST_F(TerminalConsoleTest, ScreenDumpShowsTextCursorAndAttributes)
{
  Out_->SetAttribute(Out_, 0x1E);
  Out_->OutputString(Out_, u"ab");
  // Read while the console is still alive, so the dump must already be up to date when
  // OutputString returns.
  std::ifstream Dump(StateDir() / "screen.txt");
  std::string Header, First;
  std::getline(Dump, Header);
  std::getline(Dump, First);
  // The header gives columns, rows, cursor column, cursor row and cursor visibility.
  EXPECT_EQ(Header, "screen 80 25 cursor 2 0 visible");
  EXPECT_EQ(First.substr(0, 3), "ab ");
  // Row 0 is already in First, so 24 more lines lead to the attribute rows.
  for (int Row = 1; Row < 25; Row++) {
    std::string Skip;
    std::getline(Dump, Skip);
  }
  std::string Attributes;
  std::getline(Dump, Attributes);
  // Two cells were written with 1E; the third was never touched and keeps 07.
  EXPECT_EQ(Attributes.substr(0, 9), "1E 1E 07 ");
}

TEST_F(TerminalConsoleTest, KeysArriveAsTyped)
{
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_NOT_READY);
  // Both keys arrive in one write. They are then read through the two input protocols in turn,
  // which must share one queue for the order to hold.
  Type("a\x1b[B");
  ASSERT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  EFI_KEY_DATA Data{};
  ASSERT_EQ(InEx_->ReadKeyStrokeEx(InEx_, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.ScanCode, SCAN_DOWN);
  EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID);
  EXPECT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_NOT_READY);
  EXPECT_EQ(In_->ReadKeyStroke(In_, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(TerminalConsoleTest, WaitForKeyReturnsWhenAKeyIsThere)
{
  Type("q");
  // Starts at a value that is no valid index here, so the 0 checked below must come from
  // WaitForEvent.
  UINTN Index = 99;
  EFI_EVENT Events[] = {In_->WaitForKey};
  ASSERT_EQ(Bs()->WaitForEvent(1, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EFI_INPUT_KEY Key{};
  // Waiting does not consume the key; it is still there to be read.
  EXPECT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'q');
}

// Globals, because the notification function receives only the key data and has no context
// pointer.
EFI_TPL gNotifiedAt = 0;
UINTN gNotifications = 0;
EFI_STATUS EFIAPI CountCtrlC(EFI_KEY_DATA *Key)
{
  gNotifications++;
  gNotifiedAt = Board::Current().Events().CurrentTpl();
  return EFI_SUCCESS;
}

TEST_F(TerminalConsoleTest, CtrlCReachesItsNotificationAtNotifyLevel)
{
  gNotifications = 0;
  EFI_KEY_DATA CtrlC{};
  // Has to match what the decoder makes of byte 0x03: character 3 with the left Control state.
  CtrlC.Key.UnicodeChar = 3;
  CtrlC.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  VOID *First = nullptr, *Second = nullptr;
  ASSERT_EQ(InEx_->RegisterKeyNotify(InEx_, &CtrlC, CountCtrlC, &First), EFI_SUCCESS);
  ASSERT_EQ(InEx_->RegisterKeyNotify(InEx_, &CtrlC, CountCtrlC, &Second), EFI_SUCCESS);
  EXPECT_EQ(First, Second) << "the same key and function register once";

  // The x before Ctrl-C matches no registration, so the count must be exactly 1.
  Type("x\x03");
  Console_->Poll();
  EXPECT_EQ(gNotifications, 1u);
  EXPECT_EQ(gNotifiedAt, EFI_TPL(TPL_NOTIFY));
  // The raised level must be dropped again once the notification has run.
  EXPECT_EQ(B().Events().CurrentTpl(), EFI_TPL(TPL_APPLICATION));

  // One call removes the registration although it was requested twice, so the handle is invalid
  // for the second call and a later Ctrl-C is not counted.
  ASSERT_EQ(InEx_->UnregisterKeyNotify(InEx_, First), EFI_SUCCESS);
  EXPECT_EQ(InEx_->UnregisterKeyNotify(InEx_, First), EFI_INVALID_PARAMETER);
  Type("\x03");
  Console_->Poll();
  EXPECT_EQ(gNotifications, 1u);
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// A console on the test board whose keys come from a key script and whose output goes
// nowhere, or to a screen dump in the state folder.
class TerminalConsoleScript : public BoardTest {
protected:
  // Must run before a test uses the pointers, which are null until then. A script that does not
  // parse ends only this helper and leaves Console_ empty.
  void Start(const char *Script, bool WithScreenDump = false)
  {
    std::string Error;
    ConsoleOptions Setup;
    Setup.OutputFd = -1;
    if (WithScreenDump) {
      Setup.ScreenDump = StateDir() / "screen.txt";
    }
    Setup.KeyScript = ParseKeyScript(Script, Error);
    ASSERT_TRUE(Setup.KeyScript.has_value()) << Error;
    Console_ = std::make_unique<TerminalConsole>(B(), Setup);
    In_ = Console_->Input();
    Out_ = Console_->Output();
  }

  std::unique_ptr<TerminalConsole> Console_;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In_ = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out_ = nullptr;
};

TEST_F(TerminalConsoleScript, KeysArriveOnTheBoardClock)
{
  Start("a{wait 1s}b");

  EFI_INPUT_KEY Key{};
  ASSERT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  EXPECT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_NOT_READY);
  // Stall counts microseconds: 999999 + 1 is exactly the one second the script waits.
  Bs()->Stall(999999);
  EXPECT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_NOT_READY) << "one microsecond early";
  Bs()->Stall(1);
  ASSERT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'b');
}

TEST_F(TerminalConsoleScript, SnapshotIsTakenWhenTheFirmwareNextWaitsForAKey)
{
  Start("a{snap first}b", true);

  EFI_INPUT_KEY Key{};
  ASSERT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  Out_->OutputString(Out_, u"drawn");
  EXPECT_FALSE(std::filesystem::exists(StateDir() / "first")) << "no wait for a key yet";
  // This read is what triggers the snapshot. It still returns no key, and b comes only with the
  // next read.
  EXPECT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_NOT_READY) << "the keys after the snapshot wait for it";
  ASSERT_TRUE(std::filesystem::exists(StateDir() / "first"));
  // Drawn after the snapshot, so the file must not contain it.
  Out_->OutputString(Out_, u" later");
  std::ifstream Snapshot(StateDir() / "first");
  std::string Header, First;
  std::getline(Snapshot, Header);
  std::getline(Snapshot, First);
  EXPECT_EQ(Header, "screen 80 25 cursor 5 0 visible");
  EXPECT_EQ(First.substr(0, 12), "drawn       ") << "the grid as it was at the wait";
  ASSERT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'b');
}

TEST_F(TerminalConsoleScript, TextWaitSeesWhatWasShownBeforeTheFirstRead)
{
  // On the manual clock nothing reads keys until the firmware first asks: a page drawn
  // before that still counts for a wait at the start, and the wait after a key only
  // counts what is shown after it.
  Start("{wait \"Continue\" 1s}a{wait \"Continue\" 1s}b");

  // Nothing here moves the clock, so both waits end because the text is shown and not because
  // their second has passed.
  Out_->OutputString(Out_, u"Continue");
  EFI_INPUT_KEY Key{};
  ASSERT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  EXPECT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_NOT_READY) << "the text was shown before a was typed";
  Out_->OutputString(Out_, u"Continue");
  ASSERT_EQ(In_->ReadKeyStroke(In_, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'b');
}

TEST_F(TerminalConsoleScript, WaitingForAKeyAfterTheScriptStopsTheBoard)
{
  // The statement runs in a child process, so the exit does not end the test program. The first
  // wait returns for x, the read consumes it, and the second wait finds the script used up. If
  // that wait returned, exit code 0 would fail the check for 3.
  EXPECT_EXIT(
      {
        Start("x");
        B().Events().SetIdleHandler([this](UINT64) { return Console_->Poll(); });
        EFI_EVENT Wait[] = {In_->WaitForKey};
        UINTN Index = 0;
        EFI_INPUT_KEY Key{};
        Bs()->WaitForEvent(1, Wait, &Index);
        In_->ReadKeyStroke(In_, &Key);
        Bs()->WaitForEvent(1, Wait, &Index);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "would wait forever");
}

} // namespace
} // namespace Host::Test
