// The Level3 frame and its console commands: registration, echo, alias, cls, ver,
// getmtc and pause, run through the framework's dispatch as the shell runs them.
#include "Faults.h"
#include "Level3Test.h"

#include <Library/HiiLib.h>

#include <cstdio>
#include <regex>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// Exercises the console commands end to end: a test hands words to Run, then checks the returned
// status, the captured text and whatever the command changed, such as the screen, the alias store
// or the exit request. Failure paths are reached by arming a fault on a named service before the
// run. Tests that look for command output on the screen grid call OutputToConsole first. The pause
// tests that get past the script check must set the batch state, and they queue their keys before
// the command starts.
class ConsoleCommandsTest : public Level3Test {
protected:
  // The console's current attribute.
  static UINTN Attribute() { return static_cast<UINTN>(gST->ConOut->Mode->Attribute); }
  void WriteOnScreen(const char16_t *Text)
  {
    // OutputString takes a non-const CHAR16 pointer, so the text needs one cast for its character
    // type and one to drop const.
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Text)));
  }
  bool ScreenBlank() const
  {
    for (UINTN Row = 0; Row < 25; Row++) {
      // A row passes when it holds nothing but spaces. Colours are not looked at, which is why the
      // cls tests check attributes separately.
      if (Grid().RowText(Row).find_first_not_of(u' ') != std::u16string::npos) {
        return false;
      }
    }
    return true;
  }
};

struct Registration {
  const char16_t *Name;
  bool CanAffectLastError;
};

TEST_F(ConsoleCommandsTest, ConstructorRegistersEveryCommandWithItsPageAndTheCatAlias)
{
  const Registration Commands[] = {{u"type", true},  {u"touch", true},  {u"ver", true},
                                   {u"alias", true}, {u"cls", true},    {u"echo", false},
                                   {u"pause", true}, {u"getmtc", true}, {u"help", true}};
  for (const auto &Command : Commands) {
    SCOPED_TRACE(Narrow(Command.Name));
    // Internal lookup, help page and manual file name are checked before dispatch, so a missing
    // registration shows up by command name in the trace.
    EXPECT_TRUE(IsInternalCommand(Command.Name));
    CHAR16 *Page = GetInternalCommandHelp(Command.Name);
    ASSERT_NE(Page, nullptr);
    // Searching backwards from position 0 can match only at index 0, so this is a starts-with
    // test: the page for type must begin with ".TH type 0 ".
    EXPECT_EQ(std::u16string(Page).rfind(u".TH " + std::u16string(Command.Name) + u" 0 ", 0), 0u);
    gBS->FreePool(Page);
    EXPECT_EQ(std::u16string(GetCommandManFileName(Command.Name)), u"ShellCommands");

    // The unknown flag makes a command stop at its parse, and pause stops even earlier because no
    // script is active. Dispatch can thus be checked without the command doing its work.
    SetArgs({Command.Name, u"-zz"});
    SHELL_STATUS Result = SHELL_SUCCESS;
    // Starts as the opposite of the expected value, so a dispatch that leaves it unwritten fails
    // the comparison below.
    BOOLEAN CanAffect = !Command.CanAffectLastError;
    ASSERT_EQ(DispatchCommand(Command.Name, &Result, &CanAffect), EFI_SUCCESS);
    EXPECT_EQ(bool(CanAffect), Command.CanAffectLastError);
  }
  EXPECT_TRUE(IsBuiltInAlias(u"cat"));
}

TEST_F(ConsoleCommandsTest, DestructorRemovesTheStringPackage)
{
  // Keep a copy of the handle: the library's exit sets the global to null, and the last check
  // needs the old value to show that its strings are gone.
  EFI_HII_HANDLE Handle = gShellLevel3HiiHandle;
  ASSERT_NE(Handle, nullptr);
  CHAR16 *Language = FetchHiiString(Handle, 1, nullptr);
  ASSERT_NE(Language, nullptr);
  EXPECT_EQ(std::u16string(Language), u"english");
  gBS->FreePool(Language);

  EXPECT_EQ(Level3LibraryExit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(gShellLevel3HiiHandle, nullptr);
  EXPECT_EQ(FetchHiiString(Handle, 1, nullptr), nullptr);
}

TEST_F(ConsoleCommandsTest, EveryCommandRefusesAnUnknownFlagNamingItself)
{
  // pause is absent from this list because outside a script it is refused before its flags are
  // looked at.
  for (const char16_t *Name : {u"type", u"touch", u"ver", u"alias", u"cls", u"echo", u"getmtc", u"help"}) {
    SCOPED_TRACE(Narrow(Name));
    EXPECT_EQ(Run({Name, u"-zz"}), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(StdOutText(), std::u16string(Name) + u": Unknown flag - '-zz'\r\n");
    EXPECT_EQ(LeftBlocks(), 0);
  }
}

// ---- echo

struct EchoCase {
  std::vector<std::u16string> Words;
  // The ver test reuses this struct with a null Output and keeps its expected texts in a parallel
  // array.
  const char16_t *Output;
};

TEST_F(ConsoleCommandsTest, EchoJoinsItsArgumentsWithOneBlankAndTakesSignedNumbersAsText)
{
  // The command word is not printed, and a blank inside an argument survives, so "a b" and "c"
  // give "a b c". A leading minus does not make -5 an unknown flag, unlike -zz.
  const EchoCase Cases[] = {
      {{u"echo", u"hello", u"world"}, u"hello world\r\n"},
      {{u"echo", u"-5"}, u"-5\r\n"},
      {{u"echo", u"+12", u"a"}, u"+12 a\r\n"},
      {{u"echo", u"one"}, u"one\r\n"},
      {{u"echo", u"a b", u"c"}, u"a b c\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Output));
    EXPECT_EQ(Run(Case.Words), SHELL_SUCCESS);
    EXPECT_EQ(StdOutText(), Case.Output);
  }
}

TEST_F(ConsoleCommandsTest, EchoSwitchesTheEchoStateSilentlyAndReportsIt)
{
  EXPECT_EQ(Run({u"echo", u"-off"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"");
  EXPECT_FALSE(IsEchoOn());
  EXPECT_EQ(Run({u"echo"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"Echo is off.\r\n");

  // Echo is off at this point, so finding it on afterwards shows that -on took effect although
  // -off was given too.
  EXPECT_EQ(Run({u"echo", u"-off", u"-on"}), SHELL_SUCCESS);
  EXPECT_TRUE(IsEchoOn());
  EXPECT_EQ(Run({u"echo"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"Echo is on.\r\n");
}

TEST_F(ConsoleCommandsTest, EchoColourEscapesColourTheText)
{
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  gST->ConOut->ClearScreen(gST->ConOut);
  OutputToConsole();
  // %E switches to yellow and %N back to normal. The escapes take up no cells, so a, h, i and b
  // land in columns 0 to 3 and only columns 1 and 2 are yellow.
  EXPECT_EQ(Run({u"echo", u"a%Ehi%Nb"}), SHELL_SUCCESS);
  EXPECT_EQ(Grid().RowText(0).substr(0, 4), u"ahib");
  const UINT8 Normal = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  EXPECT_EQ(Grid().Cell(0, 0).Attribute, Normal);
  EXPECT_EQ(Grid().Cell(1, 0).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
  EXPECT_EQ(Grid().Cell(2, 0).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
  EXPECT_EQ(Grid().Cell(3, 0).Attribute, Normal);
}

// ---- alias

class AliasTest : public ConsoleCommandsTest {
protected:
  // Gives the alias text with its volatile flag, or nullopt when the store has no such name, so
  // one comparison covers presence, text and kind.
  static std::optional<std::pair<std::u16string, bool>> Stored(const char16_t *Name)
  {
    BOOLEAN Volatile = FALSE;
    const CHAR16 *Command = AliasStore::Get(Name, &Volatile);
    if (Command == nullptr) {
      return std::nullopt;
    }
    return std::make_pair(std::u16string(Command), bool(Volatile));
  }
};

TEST_F(AliasTest, DefinesNonVolatileAndVolatileAliasesAndShowsThem)
{
  EXPECT_EQ(Run({u"alias", u"ll", u"ls"}), SHELL_SUCCESS);
  EXPECT_EQ(Stored(u"ll"), std::make_pair(std::u16string(u"ls"), false));
  // Defined as LV and looked up as lv, so the case of a name does not matter here. The quotes only
  // group the words and are not stored.
  EXPECT_EQ(Run({u"alias", u"-v", u"LV", u"\"ls -l\""}), SHELL_SUCCESS);
  EXPECT_EQ(Stored(u"lv"), std::make_pair(std::u16string(u"ls -l"), true));

  EXPECT_EQ(Run({u"alias", u"ll"}), SHELL_SUCCESS);
  // The mark and the right-aligned name fill 12 columns together: ten blanks and ll here, or a
  // star, nine blanks and lv below.
  EXPECT_EQ(StdOutText(), u"          ll:ls\r\n");
  EXPECT_EQ(Run({u"alias", u"lv"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"*         lv:ls -l\r\n");
}

TEST_F(AliasTest, ListsEveryAliasMarkingOnlyVolatileOnesThatAreNotBuiltIn)
{
  // The shell writes its built-in aliases volatile at start-up.
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"cat"), &kAliasGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                             sizeof(u"type"), const_cast<CHAR16 *>(u"type")),
            EFI_SUCCESS);
  EXPECT_EQ(Run({u"alias", u"-v", u"tmp", u"echo"}), SHELL_SUCCESS);
  EXPECT_EQ(Run({u"alias", u"keep", u"ver"}), SHELL_SUCCESS);

  EXPECT_EQ(Run({u"alias"}), SHELL_SUCCESS);
  // The added line feed lets each search anchor at a line start, even for the first line listed.
  // It also explains the count of 4 below: three aliases plus this one.
  const std::u16string Out = u"\n" + StdOutText();
  EXPECT_NE(Out.find(u"\n         cat:type\r\n"), std::u16string::npos) << Narrow(Out);
  EXPECT_NE(Out.find(u"\n*        tmp:echo\r\n"), std::u16string::npos) << Narrow(Out);
  EXPECT_NE(Out.find(u"\n        keep:ver\r\n"), std::u16string::npos) << Narrow(Out);
  EXPECT_EQ(std::count(Out.begin(), Out.end(), u'\n'), 4) << Narrow(Out);
}

TEST_F(AliasTest, WithoutAnyAliasListsNothing)
{
  EXPECT_EQ(Run({u"alias"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"");
}

TEST_F(AliasTest, DeletesAnAliasAndReportsAMissingOne)
{
  ASSERT_EQ(Run({u"alias", u"ll", u"ls"}), SHELL_SUCCESS);
  EXPECT_EQ(Run({u"alias", u"-d", u"ll"}), SHELL_SUCCESS);
  EXPECT_EQ(Stored(u"ll"), std::nullopt);
  EXPECT_EQ(Run({u"alias", u"-d", u"ll"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"alias: 'll' does not exist.\r\n");
}

struct AliasRefusal {
  std::vector<std::u16string> Words;
  SHELL_STATUS Result;
  const char16_t *Output;
};

TEST_F(AliasTest, RefusesBadFormsAndKeepsTheAliases)
{
  ASSERT_EQ(Run({u"alias", u"ll", u"ls"}), SHELL_SUCCESS);
  // cat is refused as an alias name although this test never stores it. Combining -d with -v is
  // reported as too many arguments, not as a flag conflict.
  const AliasRefusal Cases[] = {
      {{u"alias", u"cat", u"xyz"}, SHELL_ACCESS_DENIED, u"alias: Access denied.\r\n"},
      {{u"alias", u"-d", u"cat"}, SHELL_ACCESS_DENIED, u"alias: Access denied.\r\n"},
      {{u"alias", u"-d", u"ll", u"-v"}, SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {{u"alias", u"-d", u"ll", u"extra"}, SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {{u"alias", u"-d"}, SHELL_INVALID_PARAMETER, u"alias: Too few arguments\r\n"},
      {{u"alias", u"-v", u"ll"}, SHELL_INVALID_PARAMETER, u"alias: Too few arguments\r\n"},
      {{u"alias", u"-v"}, SHELL_INVALID_PARAMETER, u"alias: Too few arguments\r\n"},
      {{u"alias", u"-v", u"a", u"b", u"c"}, SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {{u"alias", u"a", u"b", u"c"}, SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {{u"alias", u"nothere"}, SHELL_INVALID_PARAMETER, u"alias: Invalid argument - 'nothere'\r\n"},
  };
  // The store is shared by all cases, so ll, defined once above, has to survive every refusal in
  // turn.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Output));
    EXPECT_EQ(Run(Case.Words), Case.Result);
    EXPECT_EQ(StdOutText(), Case.Output);
    EXPECT_EQ(Stored(u"ll"), std::make_pair(std::u16string(u"ls"), false));
    EXPECT_EQ(LeftBlocks(), 0);
  }
  // Two of the refused lines tried to define a, so neither may have left it behind.
  EXPECT_EQ(Stored(u"a"), std::nullopt);
}

TEST_F(AliasTest, OtherStoreFailuresAreDeviceErrorsWithTheirStatus)
{
  // Fails the first SetVariable call. The user sees the underlying status in the message, while
  // the command's result is the general device error.
  B().Faults().Arm("SetVariable", 1, EFI_WRITE_PROTECTED);
  EXPECT_EQ(Run({u"alias", u"ll", u"ls"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(StdOutText(), u"alias: Status: Write Protected\r\n");
  EXPECT_EQ(Stored(u"ll"), std::nullopt);
}

TEST_F(AliasTest, ExhaustedPoolForTheCommandCopyIsOutOfResources)
{
  // The parse takes its blocks first; fail the copy of the command text after it.
  SetArgs({u"alias", u"ll", u"ls"});
  unsigned Failing = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // Each pass fails a later allocation than the one before, first the 1st, then the 2nd and so on,
  // until the command completes. The bound of 40 keeps the loop finite if it never does.
  for (unsigned Nth = 1; Nth < 40; Nth++) {
    B().Faults().Clear();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    // This loop dispatches directly instead of using Run, so the words are set once above and the
    // output is cleared by hand.
    ClearOutput();
    const UINTN Before = PoolBlocks();
    ASSERT_EQ(DispatchCommand(u"alias", &Result, nullptr), EFI_SUCCESS);
    // Whichever allocation failed, the blocks taken during the run must have been given back.
    EXPECT_EQ(PoolBlocks(), Before) << Nth;
    if (Result == SHELL_OUT_OF_RESOURCES) {
      Failing++;
      EXPECT_EQ(StdOutText(), u"");
      EXPECT_EQ(Stored(u"ll"), std::nullopt);
    }
    // Success alone does not end the sweep: the alias must also be stored, so a run that reports
    // success without doing its work moves on to the next allocation.
    if (Result == SHELL_SUCCESS && Stored(u"ll").has_value()) {
      break;
    }
  }
  B().Faults().Clear();
  // Without this check the test would pass even if no armed failure ever came back as out of
  // resources.
  EXPECT_GT(Failing, 0u);
  EXPECT_EQ(Result, SHELL_SUCCESS);
  // A parse that ran out of pool is reported by the frame's assertion, and only that.
  for (const std::string &Line : Assertions()) {
    EXPECT_THAT(Line, ::testing::HasSubstr("UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.cpp")) << Line;
  }
}

// ---- cls

TEST_F(ConsoleCommandsTest, ClsSetsTheColoursAndClearsTheScreen)
{
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  WriteOnScreen(u"old text");
  EXPECT_EQ(Run({u"cls", u"1", u"14"}), SHELL_SUCCESS);
  // The background sits in the high four bits and the foreground in the low four: 1 * 16 + 14 =
  // 0x1E.
  EXPECT_EQ(Attribute(), 0x1Eu);
  EXPECT_TRUE(ScreenBlank());
  EXPECT_EQ(Grid().Cell(0, 0).Attribute, 0x1E);
  // Column 79 of row 24 is the far corner of the 80 by 25 screen, so the new colour must reach all
  // the way across.
  EXPECT_EQ(Grid().Cell(79, 24).Attribute, 0x1E);

  WriteOnScreen(u"more");
  // With only a background given, the foreground 14 from the first run stays, so 0x1E becomes
  // 0x0E. A bare cls then keeps both.
  EXPECT_EQ(Run({u"cls", u"0"}), SHELL_SUCCESS);
  EXPECT_EQ(Attribute(), 0x0Eu);
  EXPECT_TRUE(ScreenBlank());

  WriteOnScreen(u"again");
  EXPECT_EQ(Run({u"cls"}), SHELL_SUCCESS);
  EXPECT_EQ(Attribute(), 0x0Eu);
  EXPECT_TRUE(ScreenBlank());
}

struct ClsRefusal {
  std::vector<std::u16string> Words;
  const char16_t *Output;
};

TEST_F(ConsoleCommandsTest, ClsRefusesBadColoursAndLeavesTheScreen)
{
  // The background has three bits and the foreground four, so 8 and 16 are the first values too
  // large. "01" is refused for its form, although its value would fit.
  const ClsRefusal Cases[] = {
      {{u"cls", u"8"}, u"cls: Invalid argument - '8'\r\n"},
      {{u"cls", u"01"}, u"cls: Invalid argument - '01'\r\n"},
      {{u"cls", u"a"}, u"cls: Invalid argument - 'a'\r\n"},
      {{u"cls", u"1", u"16"}, u"cls: Invalid argument - '16'\r\n"},
      {{u"cls", u"1", u"100"}, u"cls: Invalid argument - '100'\r\n"},
      {{u"cls", u"1", u"x1"}, u"cls: Invalid argument - 'x1'\r\n"},
      {{u"cls", u"1", u"2", u"3"}, u"cls: Too many arguments\r\n"},
      {{u"cls", u"-sfo", u"1"}, u"cls: Too many arguments\r\n"},
  };
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Output));
    // Redrawn for each case, so text found afterwards shows that this particular refusal did not
    // clear the screen.
    gST->ConOut->ClearScreen(gST->ConOut);
    WriteOnScreen(u"kept");
    EXPECT_EQ(Run(Case.Words), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(StdOutText(), Case.Output);
    EXPECT_EQ(Attribute(), 0x07u);
    EXPECT_EQ(Grid().RowText(0).substr(0, 4), u"kept");
  }
}

TEST_F(ConsoleCommandsTest, ClsSfoReportsTheAttributeWithoutClearing)
{
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  gST->ConOut->ClearScreen(gST->ConOut);
  WriteOnScreen(u"kept");
  EXPECT_EQ(Run({u"cls", u"-sfo"}), SHELL_SUCCESS);
  // The three numbers are decimal: the whole attribute, the foreground and the background. Yellow
  // on blue is 0x1E, printed as 30, 14 and 1.
  EXPECT_EQ(StdOutText(), u"ShellCommand,\"cls\"\r\nConOutAttribInfo,\"30\",\"14\",\"1\"\r\n");
  EXPECT_EQ(Grid().RowText(0).substr(0, 4), u"kept");
}

// ---- ver

TEST_F(ConsoleCommandsTest, VerPrintsTheShellAndFirmwareVersionsByFlag)
{
  // The table revision holds the major number in its upper 16 bits and the minor in its lower 16,
  // so 0x00020046 prints as v2.70.
  std::vector<char> Narrowed(200);
  std::snprintf(Narrowed.data(), Narrowed.size(), "UEFI v%u.%02u (%s, 0x%08x)\r\n", gST->Hdr.Revision >> 16,
                gST->Hdr.Revision & 0xFFFF, Narrow(std::u16string(gST->FirmwareVendor)).c_str(), gST->FirmwareRevision);
  std::u16string FirmwareLine(Narrowed.data(), Narrowed.data() + std::strlen(Narrowed.data()));
  // Adding the number to u'0' yields one character, so the expected text is right only for version
  // parts from 0 to 9.
  const std::u16string ShellLine = u"UEFI Interactive Shell v" + std::u16string(1, u'0' + Shell().MajorVersion) + u"." +
                                   std::u16string(1, u'0' + Shell().MinorVersion) + u"\r\n";
  const std::u16string Short =
      std::u16string(1, u'0' + Shell().MajorVersion) + u"." + std::u16string(1, u'0' + Shell().MinorVersion) + u"\r\n";

  const EchoCase Cases[] = {
      {{u"ver"}, nullptr},        {{u"ver", u"-terse"}, nullptr}, {{u"ver", u"-t"}, nullptr},
      {{u"ver", u"-s"}, nullptr}, {{u"ver", u"-_pa"}, nullptr},
  };
  const std::u16string Expected[] = {
      ShellLine + u"Vorna\r\n" + FirmwareLine,
      ShellLine,
      ShellLine,
      Short,
      ShellLine + u"Vorna\r\n" + FirmwareLine + u"64\r\n",
  };
  // Cases and Expected are matched by index, so a new case needs its text at the same place in the
  // other array.
  for (size_t Index = 0; Index < std::size(Cases); Index++) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(Run(Cases[Index].Words), SHELL_SUCCESS);
    EXPECT_EQ(StdOutText(), Expected[Index]);
  }
}

TEST_F(ConsoleCommandsTest, VerRefusesConflictingFlagsAndArguments)
{
  EXPECT_EQ(Run({u"ver", u"-s", u"-t"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"ver: Flags conflict with - '-t or -terse' and '-s'\r\n");
  // The flag conflict does not stop -_pa: its 64 line still follows the message, though the result
  // remains an invalid parameter.
  EXPECT_EQ(Run({u"ver", u"-terse", u"-s", u"-_pa"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"ver: Flags conflict with - '-t or -terse' and '-s'\r\n64\r\n");
  EXPECT_EQ(Run({u"ver", u"extra"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"ver: Too many arguments\r\n");
}

TEST_F(ConsoleCommandsTest, VerStartsItsVersionLineAtTheLeftOfTheCursorRow)
{
  gST->ConOut->ClearScreen(gST->ConOut);
  // Starting at column 20 makes the move visible: without a return to column 0, the text compared
  // at the start of row 3 would not match.
  gST->ConOut->SetCursorPosition(gST->ConOut, 20, 3);
  OutputToConsole();
  EXPECT_EQ(Run({u"ver", u"-s"}), SHELL_SUCCESS);
  const std::u16string Short =
      std::u16string(1, u'0' + Shell().MajorVersion) + u"." + std::u16string(1, u'0' + Shell().MinorVersion);
  EXPECT_EQ(Grid().RowText(3).substr(0, Short.size()), Short);
}

// ---- getmtc

TEST_F(ConsoleCommandsTest, GetMtcPrintsSixteenHexDigitsThatIncrease)
{
  EXPECT_EQ(Run({u"getmtc"}), SHELL_SUCCESS);
  const std::string First = Narrow(StdOutText());
  EXPECT_EQ(Run({u"getmtc"}), SHELL_SUCCESS);
  const std::string Second = Narrow(StdOutText());
  const std::regex Line("[0-9a-f]{16}\r\n");
  ASSERT_TRUE(std::regex_match(First, Line)) << First;
  ASSERT_TRUE(std::regex_match(Second, Line)) << Second;
  // Sixteen hex digits fill 64 bits exactly, so stoull cannot overflow, and it stops at the CR.
  // The comparison is strict: an equal second count fails.
  EXPECT_LT(std::stoull(First, nullptr, 16), std::stoull(Second, nullptr, 16));
}

TEST_F(ConsoleCommandsTest, GetMtcMapsCounterFailuresWithoutAMessage)
{
  // Only the security violation keeps its own result. Not ready has no matching result here and
  // falls to device error.
  const std::pair<EFI_STATUS, SHELL_STATUS> Cases[] = {{EFI_DEVICE_ERROR, SHELL_DEVICE_ERROR},
                                                       {EFI_SECURITY_VIOLATION, SHELL_SECURITY_VIOLATION},
                                                       {EFI_NOT_READY, SHELL_DEVICE_ERROR}};
  for (const auto &[Failure, Result] : Cases) {
    B().Faults().Arm("GetNextMonotonicCount", 1, Failure);
    EXPECT_EQ(Run({u"getmtc"}), Result);
    EXPECT_EQ(StdOutText(), u"");
  }
  EXPECT_EQ(Run({u"getmtc", u"x"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"getmtc: Too many arguments\r\n");
}

// ---- pause

TEST_F(ConsoleCommandsTest, PauseOutsideAScriptIsRefused)
{
  EXPECT_EQ(Run({u"pause"}), SHELL_UNSUPPORTED);
  EXPECT_EQ(StdOutText(), u"The command 'pause' is not allowed outside of a script\r\n");
  // Refused before its line is parsed.
  EXPECT_EQ(Run({u"pause", u"-zz"}), SHELL_UNSUPPORTED);
  EXPECT_FALSE(IsExitRequested());
}

struct PauseCase {
  const char *Keys;
  std::vector<std::u16string> Words;
  SHELL_STATUS Result;
  bool PromptShown;
  bool ScriptEnds;
};

TEST_F(ConsoleCommandsTest, PauseInAScriptEndsItOnQAndGoesOnOnAnyOtherKey)
{
  const PauseCase Cases[] = {
      {"q", {u"pause"}, SHELL_ABORTED, true, true},         {"Q", {u"pause"}, SHELL_ABORTED, true, true},
      {"x", {u"pause"}, SHELL_SUCCESS, true, false},        {"\r", {u"pause"}, SHELL_SUCCESS, true, false},
      {"q", {u"pause", u"-q"}, SHELL_ABORTED, false, true}, {"k", {u"pause", u"-q"}, SHELL_SUCCESS, false, false},
  };
  SetBatchActive(true);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Keys) + (Case.Words.size() > 1 ? " -q" : ""));
    // A fresh run-time state: no exit requested yet.
    Level3LibraryExit(gImageHandle, gST);
    // Level 3 registers its commands with the command library, so it is taken down first and
    // brought up last.
    CommandLibExit(gImageHandle, gST);
    ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    ASSERT_EQ(Level3LibraryInit(gImageHandle, gST), EFI_SUCCESS);
    Keys(Case.Keys);
    EXPECT_EQ(Run(Case.Words), Case.Result);
    // Both sides are booleans: the prompt must appear without -q and must be absent with it,
    // whatever key was pressed.
    EXPECT_EQ(StdOutText().find(u"Enter 'q' to quit, any other key to continue:") != std::u16string::npos,
              Case.PromptShown)
        << Narrow(StdOutText());
    EXPECT_EQ(bool(IsExitRequested()), Case.ScriptEnds);
    // Matches RequestExit(TRUE, 0) in WaitForAnswer: the exit covers the script only and carries
    // code 0.
    if (Case.ScriptEnds) {
      EXPECT_TRUE(ShellCommandGetScriptExit());
      EXPECT_EQ(GetExitCode(), 0u);
    }
    EXPECT_EQ(LeftBlocks(), 0);
  }
}

TEST_F(ConsoleCommandsTest, PauseEndsTheScriptWhenTheKeyCannotBeRead)
{
  SetBatchActive(true);
  // x would normally let the script go on, so the abort can come only from the failed wait, which
  // WaitForAnswer treats as quit.
  Keys("x");
  B().Faults().Arm("WaitForEvent", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"pause"}), SHELL_ABORTED);
  EXPECT_TRUE(IsExitRequested());
  EXPECT_TRUE(ShellCommandGetScriptExit());
  EXPECT_EQ(LeftBlocks(), 0);
}

TEST_F(ConsoleCommandsTest, PauseTakesNoArgument)
{
  SetBatchActive(true);
  // The queued key is not needed for the expected result: the extra word is refused before any
  // prompt.
  Keys("x");
  EXPECT_EQ(Run({u"pause", u"now"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"pause: Too many arguments\r\n");
}

} // namespace
} // namespace Host::Test
