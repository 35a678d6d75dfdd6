// edit in process: the Ctrl-key forms of consoles with and without a shift state, the
// pointing device, a line holding a NUL, and a key script that ends in the editor.
#include "Clock.h"
#include "ConsoleCommandTest.h"
#include "EditorBars.h"
#include "KeyDecoder.h"
#include "TextEditor.h"
#include "UefiShellDebug1CommandsLib.h"

#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

namespace Host::Test {
namespace {

// For Ctrl-Q, Board gives 0x11 with left Ctrl, Letter gives q with right Ctrl, and NoShiftState
// gives 0x11 with a shift state of 0.
enum class KeyForm {
  Board,        // the control character with Ctrl, as the board's terminal sends it
  Letter,       // the letter with Ctrl
  NoShiftState, // the control character, no shift state at all
};

// Keys and pointer reports in the order the editor is to see them.
using InputEvent = std::variant<EFI_KEY_DATA, EFI_SIMPLE_POINTER_STATE>;

// A keyboard and a pointer fed from one queue. Each device reports not ready while the front event
// belongs to the other, so the editor gets keys and pointer reports in exactly the scripted order.
// InputEx must stay the first member, because Of casts its address straight to the whole object.
struct FakeInput {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InputEx;
  EFI_SIMPLE_POINTER_PROTOCOL Pointer;
  EFI_SIMPLE_POINTER_MODE Mode;
  std::deque<InputEvent> Events;
  // Set when a key is asked for after the last event and not cleared again, so Edit can fail a
  // script that did not leave the editor itself.
  bool RanOut = false;

  static FakeInput &Of(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) { return *reinterpret_cast<FakeInput *>(This); }
  static FakeInput &Of(EFI_SIMPLE_POINTER_PROTOCOL *This)
  {
    // Pointer lies inside the object, so its offset is taken off to get back to the start.
    return *reinterpret_cast<FakeInput *>(reinterpret_cast<char *>(This) - offsetof(FakeInput, Pointer));
  }

  // An empty queue gives false, so callers that treat running out as readiness must test for it
  // separately.
  bool KeyNext() const { return !Events.empty() && std::holds_alternative<EFI_KEY_DATA>(Events.front()); }

  static EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Key)
  {
    FakeInput &Self = Of(This);
    if (Self.Events.empty()) {
      // Nothing left: leave the editor without saving, and say so.
      Self.RanOut = true;
      // Ctrl-Q and then n, the answer to the question about saving. They alternate for as long as
      // keys are asked for, so a script that is too short ends in a failed check and not in a
      // hang.
      static const EFI_KEY_DATA Quit[] = {{{0, 0x11}, {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}},
                                          {{0, u'n'}, {EFI_SHIFT_STATE_VALID, 0}}};
      static unsigned Next = 0;
      *Key = Quit[Next++ % 2];
      return EFI_SUCCESS;
    }
    // A pointer report is in front, so the keyboard stays silent until GetState has taken it.
    if (!Self.KeyNext()) {
      return EFI_NOT_READY;
    }
    *Key = std::get<EFI_KEY_DATA>(Self.Events.front());
    Self.Events.pop_front();
    return EFI_SUCCESS;
  }
  // Takes one report from the queue; with a key in front or nothing left there is no news from the
  // pointer.
  static EFI_STATUS EFIAPI GetState(EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State)
  {
    FakeInput &Self = Of(This);
    if (Self.Events.empty() || !std::holds_alternative<EFI_SIMPLE_POINTER_STATE>(Self.Events.front())) {
      return EFI_NOT_READY;
    }
    *State = std::get<EFI_SIMPLE_POINTER_STATE>(Self.Events.front());
    Self.Events.pop_front();
    return EFI_SUCCESS;
  }
  static VOID EFIAPI WaitNotify(EFI_EVENT Event, VOID *Context)
  {
    FakeInput &Self = *static_cast<FakeInput *>(Context);
    // An empty queue also counts as ready: the editor then calls ReadKey, which starts the way
    // out, instead of waiting for good. A pointer report in front does not signal the key event.
    if (Self.KeyNext() || Self.Events.empty()) {
      gBS->SignalEvent(Event);
    }
  }
  // Both resets leave Events alone, so resetting a device does not lose scripted input.
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI PointerReset(EFI_SIMPLE_POINTER_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
};

// Reads in binary so that line ends, NULs and byte order marks compare exactly; a missing file
// gives an empty string.
std::string ReadFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The keys of a script as the board decodes them, then put in the given form.
std::deque<InputEvent> KeysOf(const std::string &Script, KeyForm Form)
{
  std::string Error;
  const auto Steps = ParseKeyScript(Script, Error);
  // A script that does not parse is reported here and then goes on as one without steps.
  EXPECT_TRUE(Steps.has_value()) << Error;
  std::deque<EFI_KEY_DATA> Keys;
  KeyDecoder Decoder;
  for (const KeyScriptStep &Step : Steps.value_or(std::vector<KeyScriptStep>{})) {
    Decoder.Feed(Step.Bytes, Keys);
  }
  // Must follow the last step, so that keys the decoder still holds back join the queue.
  Decoder.Flush(Keys);
  std::deque<InputEvent> Events;
  for (EFI_KEY_DATA Key : Keys) {
    const bool Ctrl = (Key.KeyState.KeyShiftState & EFI_LEFT_CONTROL_PRESSED) != 0;
    if (Form == KeyForm::Letter && Ctrl) {
      // Control characters count from 1 for Ctrl-A, so 0x11 becomes 'a' + 17 - 1, which is q.
      Key.Key.UnicodeChar = CHAR16(u'a' + Key.Key.UnicodeChar - 1);
      // Uses the right Ctrl key where the board reports the left, so this form also covers the
      // other modifier bit.
      Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
    } else if (Form == KeyForm::NoShiftState) {
      // Applies to every key, plain letters included, and clears the valid bit as well.
      Key.KeyState.KeyShiftState = 0;
    }
    Events.push_back(Key);
  }
  return Events;
}

class EditTest : public ConsoleCommandTest {
protected:
  // The library registers its commands with the framework, so the framework is set up first; the
  // destructor takes them down in reverse.
  EditTest()
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Debug1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
    Keys("");
  }
  ~EditTest() override
  {
    // The handle is set only by UseFakeInput, so tests that use the board's own console skip this
    // part. The console handle is put back before its protocols go, and the event is closed last.
    if (FakeHandle_ != nullptr) {
      gST->ConsoleInHandle = SavedConsoleIn_;
      gBS->UninstallProtocolInterface(FakeHandle_, &gEfiSimpleTextInputExProtocolGuid, &Fake_.InputEx);
      if (PointerInstalled_) {
        gBS->UninstallProtocolInterface(FakeHandle_, &gEfiSimplePointerProtocolGuid, &Fake_.Pointer);
      }
      gBS->CloseEvent(Fake_.InputEx.WaitForKeyEx);
    }
    Debug1LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
  }

  // The editor reads Fake_ from now on; with a pointer of those resolutions when given.
  void UseFakeInput(std::optional<std::pair<UINT64, UINT64>> Resolution = std::nullopt)
  {
    // The wait event starts as null and CreateEvent fills it in next; assigning the structure
    // after that call would lose the event.
    Fake_.InputEx = {FakeInput::Reset, FakeInput::ReadKey, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, FakeInput::WaitNotify, &Fake_, &Fake_.InputEx.WaitForKeyEx),
              EFI_SUCCESS);
    // A null handle makes the firmware create one, and the pointer below joins the same handle.
    ASSERT_EQ(gBS->InstallProtocolInterface(&FakeHandle_, &gEfiSimpleTextInputExProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Fake_.InputEx),
              EFI_SUCCESS);
    // A resolution of 0 stands for an axis the device does not have, and tests use it to switch
    // one off.
    if (Resolution) {
      Fake_.Mode = {Resolution->first, Resolution->second, 0, TRUE, TRUE};
      // The pointer has no wait event, so its reports are found only by asking for its state.
      Fake_.Pointer = {FakeInput::PointerReset, FakeInput::GetState, nullptr, &Fake_.Mode};
      ASSERT_EQ(gBS->InstallProtocolInterface(&FakeHandle_, &gEfiSimplePointerProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Fake_.Pointer),
                EFI_SUCCESS);
      PointerInstalled_ = true;
    }
    // To be called once per test: a second call would save the fake handle as the real console.
    SavedConsoleIn_ = gST->ConsoleInHandle;
    gST->ConsoleInHandle = FakeHandle_;
  }

  // Runs one whole editor session and expects it to end by its own keys with as many pool blocks
  // as before.
  SHELL_STATUS Edit(const std::u16string &Name)
  {
    SetArgs({u"edit", Name});
    // Starts as a failure, so a command that never sets its result is not taken for a success.
    SHELL_STATUS Result = SHELL_NOT_FOUND;
    const size_t Before = PoolBlocks();
    EXPECT_EQ(DispatchCommand(u"edit", &Result, nullptr), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Before) << "pool left behind";
    EXPECT_FALSE(Fake_.RanOut) << "the keys ran out in the editor";
    return Result;
  }

  // Movement is relative, in the device's counts. A click is a report of its own with no movement
  // and Left set.
  static EFI_SIMPLE_POINTER_STATE Move(INT32 X, INT32 Y, bool Left = false)
  {
    return {X, Y, 0, Left ? BOOLEAN(TRUE) : BOOLEAN(FALSE), FALSE};
  }

  // The installed protocols and the event point into this member, so it must stay in place until
  // the destructor has removed them.
  FakeInput Fake_{};
  EFI_HANDLE FakeHandle_ = nullptr;
  EFI_HANDLE SavedConsoleIn_ = nullptr;
  bool PointerInstalled_ = false;
};

EFI_KEY_DATA KeyOf(CHAR16 Char, UINT32 Shift, UINT16 Scan = 0)
{
  EFI_KEY_DATA Key{};
  Key.Key.ScanCode = Scan;
  Key.Key.UnicodeChar = Char;
  Key.KeyState.KeyShiftState = Shift;
  return Key;
}

// The slot is the letter's place in the alphabet, 17 for Q, and 0 means no Ctrl command.
// Backspace, Tab, line feed and Enter share their codes with Ctrl-H, I, J and M, so a valid shift
// state without Ctrl decides for the key itself; without any shift state the code is read as Ctrl.
TEST(EditorKeysTest, CtrlKeysInEveryFormAndTheKeysThatAreTheirOwn)
{
  constexpr UINT32 Valid = EFI_SHIFT_STATE_VALID;
  struct Case {
    EFI_KEY_DATA Key;
    UINTN Slot;
  } Cases[] = {
      {KeyOf(0x11, Valid | EFI_LEFT_CONTROL_PRESSED), 17},                            // the board's Ctrl-Q
      {KeyOf(u'q', Valid | EFI_LEFT_CONTROL_PRESSED), 17},                            // letter with Ctrl
      {KeyOf(u'Q', Valid | EFI_RIGHT_CONTROL_PRESSED), 17},                           // capital, right Ctrl
      {KeyOf(0x11, 0), 17},                                                           // no shift state
      {KeyOf(0x11, Valid), 17},                                                       // valid, no modifier
      {KeyOf(0x05, Valid | EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED), 5}, // both Ctrl keys
      {KeyOf(CHAR_BACKSPACE, Valid), 0},                                              // Backspace
      {KeyOf(CHAR_TAB, Valid), 0},                                                    // Tab
      {KeyOf(CHAR_LINEFEED, Valid), 0},                                               // line feed
      {KeyOf(CHAR_CARRIAGE_RETURN, Valid), 0},                                        // Enter
      {KeyOf(CHAR_TAB, 0), 9},                                                   // without a shift state Tab is Ctrl-I
      {KeyOf(CHAR_CARRIAGE_RETURN, 0), 13},                                      // and Enter Ctrl-M
      {KeyOf(u'q', Valid | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_ALT_PRESSED), 0}, // Ctrl and Alt
      {KeyOf(u'Q', Valid | EFI_LEFT_SHIFT_PRESSED), 0},                          // Shift only
      {KeyOf(u'1', Valid | EFI_LEFT_CONTROL_PRESSED), 0},                        // no letter
      {KeyOf(u'q', 0), 0},                                                       // a plain letter
      {KeyOf(0, 0, SCAN_UP), 0},                                                 // an arrow
      {KeyOf(27, Valid | EFI_LEFT_CONTROL_PRESSED), 0},                          // past Ctrl-Z
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CtrlKeySlot(&C.Key), C.Slot)
        << "char " << unsigned(C.Key.Key.UnicodeChar) << " shift " << std::hex << C.Key.KeyState.KeyShiftState;
  }
}

// The board's Ctrl scenario with the keys of consoles that report Ctrl differently.
TEST_F(EditTest, EveryCtrlCommandInTheLetterAndNoShiftStateForms)
{
  for (const KeyForm Form : {KeyForm::Letter, KeyForm::NoShiftState, KeyForm::Board}) {
    SCOPED_TRACE(int(Form));
    // Written anew for each form, because the round before saved the file changed and as UCS-2.
    PutFile(u"fs0:", "c.txt", "one\ntwo\nthree\n");
    PutFile(u"fs0:", "b.txt", "b\n");
    // The fake stays installed for all three rounds; only its events are replaced.
    if (FakeHandle_ == nullptr) {
      UseFakeInput();
    }
    Fake_.Events = KeysOf("{ctrl-g}3\n{ctrl-k}{ctrl-g}1\n{ctrl-u}{ctrl-f}two\nn{ctrl-r}o\n0\na{ctrl-e}{ctrl-w}"
                          "{ctrl-t}{ctrl-s}\n{ctrl-o}b.txt\nX{ctrl-s}\n{ctrl-q}",
                          Form);
    EXPECT_EQ(Edit(u"c.txt"), SHELL_SUCCESS) << std::string(StdOutText().begin(), StdOutText().end());
    // The byte order mark comes first, then each character as its low byte and a zero.
    std::string Ucs2 = "\xFF\xFE";
    for (const char Char : std::string("three\none\ntw0\n")) {
      Ucs2 += Char;
      Ucs2 += '\0';
    }
    EXPECT_EQ(ReadFile(Folder() / "c.txt"), Ucs2);
    EXPECT_EQ(ReadFile(Folder() / "b.txt"), "Xb\n");
  }
}

TEST_F(EditTest, APointerAxisOfNoResolutionIsIgnoredAndAClickMovesTheCursor)
{
  PutFile(u"fs0:", "p.txt", "first\nsecond\nthird\n");
  // The X resolution is 0, so the 5000 counts sent along must leave the column alone.
  UseFakeInput(std::make_pair(UINT64(0), UINT64(2)));
  // Y: 8 counts x 25 rows / (2 x 50) = 2 rows down; X has no resolution.
  Fake_.Events = {Move(5000, 8), Move(0, 0, true)};
  for (const InputEvent &Key : KeysOf("Z{ctrl-s}\n{ctrl-q}", KeyForm::Board)) {
    Fake_.Events.push_back(Key);
  }
  EXPECT_EQ(Edit(u"p.txt"), SHELL_SUCCESS);
  // Two rows below first is third, and Z at its very start shows that the column did not move.
  EXPECT_EQ(ReadFile(Folder() / "p.txt"), "first\nsecond\nZthird\n");
}

TEST_F(EditTest, AClickOnAScrolledWindowLandsOnTheCharacterUnderThePointer)
{
  PutFile(u"fs0:", "w.txt", std::string(60, 'a') + std::string(40, 'b') + "\n");
  // Here Y has no resolution, so the 3 counts sent with the movement change nothing.
  UseFakeInput(std::make_pair(UINT64(1), UINT64(0)));
  // The cursor goes behind the 100th character, to column 101; the 80 columns that end there begin
  // at 22.
  Fake_.Events = KeysOf("{end}", KeyForm::Board);
  // The window now starts at column 22; X: 25 counts x 80 / 50 = 40 columns right, to
  // screen column 41, which shows column 62.
  Fake_.Events.push_back(Move(25, 3));
  Fake_.Events.push_back(Move(0, 0, true));
  for (const InputEvent &Key : KeysOf("Z{ctrl-s}\n{ctrl-q}", KeyForm::Board)) {
    Fake_.Events.push_back(Key);
  }
  EXPECT_EQ(Edit(u"w.txt"), SHELL_SUCCESS);
  // Column 62 holds the second b, so Z goes in after 60 a and one b.
  EXPECT_EQ(ReadFile(Folder() / "w.txt"), std::string(60, 'a') + "b" + "Z" + std::string(39, 'b') + "\n");
}

TEST_F(EditTest, ALineHoldingANulIsCutPastedAndSavedWhole)
{
  // The length is given because a string built from the literal alone would end at the NUL.
  PutFile(u"fs0:", "n.txt", std::string("a\0b\nc", 5));
  UseFakeInput();
  // The line is cut once and pasted twice, and the exclamation mark then marks the copy that holds
  // the cursor. Text kept only up to its NUL would lose the b in both.
  Fake_.Events = KeysOf("{ctrl-k}{ctrl-u}{ctrl-u}{end}!{ctrl-s}\n{ctrl-q}", KeyForm::Board);
  EXPECT_EQ(Edit(u"n.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ReadFile(Folder() / "n.txt"), std::string("a\0b!\na\0b\nc", 10));
}

// Replacing by nothing searches on where the match began, so no match is skipped.
TEST_F(EditTest, AnEmptyReplacementSkipsNoMatch)
{
  PutFile(u"fs0:", "r.txt", "xaaay\n");
  UseFakeInput();
  Fake_.Events = KeysOf("{ctrl-r}a\n\nyyyyyy{ctrl-s}\n{ctrl-q}", KeyForm::Board);
  EXPECT_EQ(Edit(u"r.txt"), SHELL_SUCCESS);
  // Had the search moved on one character after each removal, the second of the three a would have
  // been passed over, leaving xay.
  EXPECT_EQ(ReadFile(Folder() / "r.txt"), "xy\n");
}

// Thrown by the stop handler to carry the kind of stop out to the test.
struct StopSeen {
  BoardStop Stop;
};

TEST_F(EditTest, AScriptThatEndsInTheEditorStopsTheBoardAfterPolling)
{
  PutFile(u"fs0:", "s.txt", "text\n");
  // This test keeps the board's own console, since the fake one would answer an empty queue with
  // keys that leave the editor.
  Keys("abc");
  // The throw is the way out of the editor here, as the script holds no key that would end it.
  // Edit is not used because its checks after the call would never be reached.
  B().SetStopHandler([](BoardStop Stop, EFI_RESET_TYPE, EFI_STATUS) { throw StopSeen{Stop}; });
  SetArgs({u"edit", u"s.txt"});
  SHELL_STATUS Result = SHELL_NOT_FOUND;
  // Read before the command starts, so the difference below includes all the polling for keys that
  // never come.
  const UINT64 Start = B().Clock().Now();
  try {
    DispatchCommand(u"edit", &Result, nullptr);
    ADD_FAILURE() << "the editor returned";
  } catch (const StopSeen &Seen) {
    EXPECT_EQ(Seen.Stop, BoardStop::Halted);
  }
  // Removed at once, so that a later stop does not throw outside the try block.
  B().SetStopHandler(nullptr);
  EXPECT_GE(B().Clock().Now() - Start, TerminalConsole::PollingLimit);
  // The typed letters stand before the file's text, so the keys were handled before the board
  // stopped.
  EXPECT_NE(StdOutText().find(u"abctext"), std::u16string::npos);
  // The exception skipped the rest of the command, so the editor's state is released here.
  TextEditorCleanup();
}

} // namespace
} // namespace Host::Test
