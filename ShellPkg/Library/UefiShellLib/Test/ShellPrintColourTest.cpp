// Printing with colour escapes: text on standard output, colours on the console's grid.
#include "Images.h"
#include "Faults.h"
#include "Memory.h"
#include "ShellTest.h"
#include "TerminalConsole.h"

#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <string>

namespace Host::Test {
namespace {

// The macro puts the foreground in the low four bits and the background above them, so this is
// 0x17. An escape changes the foreground and must leave the blue background, 0x10, in place.
constexpr UINTN Normal = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE);

// What the test shell's standard output does when it is the console.
EFI_STATUS EFIAPI WriteToConsole(SHELL_FILE_HANDLE, UINTN *BufferSize, VOID *Buffer)
{
  // BufferSize counts bytes, so it is halved to get characters. The copy also supplies the
  // terminating null that OutputString needs, which the buffer itself is not required to hold.
  std::u16string Text(static_cast<const char16_t *>(Buffer), *BufferSize / sizeof(CHAR16));
  return gST->ConOut->OutputString(gST->ConOut, Text.data());
}

EFI_STATUS EFIAPI FailingWrite(SHELL_FILE_HANDLE, UINTN *, VOID *)
{
  return EFI_DEVICE_ERROR;
}

// Help texts of a few commands, as the shell's help reader would give them.
EFI_STATUS EFIAPI HelpTextFor(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText)
{
  // The command name chooses the outcome: an error, success without a text, a text with trailing
  // blanks, blanks alone, or for other names an empty text.
  const std::u16string Name(Command);
  if (Name == u"broken") {
    return EFI_DEVICE_ERROR;
  }
  if (Name == u"none") {
    *HelpText = nullptr;
    // Success with a null text is a separate way of having no help, and PrintCommandHelp must
    // report it as not found.
    return EFI_SUCCESS;
  }
  std::u16string Text = Name == u"ls" ? u"Lists a directory. \r\n\r\n" : Name == u"blank" ? u" \r\n " : u"";
  if (Sections != nullptr) {
    // Putting the section names into the text lets a test see that they reached the help reader.
    Text = std::u16string(Sections) + u": " + Text;
  }
  VOID *Copy = nullptr;
  // The size is in bytes and includes the terminating null, which the copy below takes along from
  // c_str.
  const UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  if (gBS->AllocatePool(EfiBootServicesData, Size, &Copy) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Copy, Text.c_str(), Size);
  *HelpText = static_cast<CHAR16 *>(Copy);
  return EFI_SUCCESS;
}

// The console keeps its cells in a grid that tests can read, text and attributes alike. Standard
// output is caught separately by default, so a test that looks at printed cells first has to
// install WriteToConsole.
class ShellPrintColourTest : public ShellTest {
protected:
  ShellPrintColourTest()
  {
    ConsoleOptions Options;
    Options.OutputFd = -1;
    Console_ = std::make_unique<TerminalConsole>(B(), Options);
    // From here on gST->ConOut is this console, which the SetAttribute call below and the tests
    // rely on.
    Console_->BecomeSystemConsole();
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    // A known starting attribute is what the letter n stands for, and what the tests expect to
    // find again after a print.
    gST->ConOut->SetAttribute(gST->ConOut, Normal);
  }
  // The console was built on B(), so it is taken down before the base fixture is.
  ~ShellPrintColourTest() override { Console_.reset(); }

  // The grid's first row as text, and one letter per cell for its attribute: n the
  // attribute from before, h white, e yellow, b light blue, v light green on its background.
  std::u16string RowText(UINTN Row, UINTN Length) const { return Console_->Grid().RowText(Row).substr(0, Length); }
  std::string RowColours(UINTN Row, UINTN Length) const
  {
    std::string Letters;
    for (UINTN Column = 0; Column < Length; Column++) {
      const UINT8 Attribute = Console_->Grid().Cell(Column, Row).Attribute;
      // The mask keeps the background bits, 0x17 & 0x70 = 0x10, so a cell printed after %H must
      // hold 0x1F.
      const UINT8 Background = Normal & 0x70;
      if (Attribute == Normal) {
        Letters += 'n';
      } else if (Attribute == (Background | EFI_WHITE)) {
        Letters += 'h';
      } else if (Attribute == (Background | EFI_YELLOW)) {
        Letters += 'e';
      } else if (Attribute == (Background | EFI_LIGHTBLUE)) {
        Letters += 'b';
      } else if (Attribute == (Background | EFI_LIGHTGREEN)) {
        Letters += 'v';
      } else {
        // An unexpected attribute still yields a letter, so the string keeps one letter per column
        // and the comparison fails at the right place.
        Letters += '?';
      }
    }
    return Letters;
  }

  std::unique_ptr<TerminalConsole> Console_;
};

// Colours has one letter for each character of Text, without the line end. First and Second are
// null where the format takes no argument.
struct ColourCase {
  const CHAR16 *Format;
  const CHAR16 *First;
  const CHAR16 *Second;
  const char16_t *Text;
  const char *Colours;
};

TEST_F(ShellPrintColourTest, EscapesColourTheCellsThatFollowThem)
{
  Shell().WriteFile = WriteToConsole;
  // In the first case the two letters of ls are white, the 18 characters after %N are normal, -x
  // is white again and the last quote is normal. Escapes inside an argument work too: a%Hb prints
  // ab with a white b. A caret protects the escape and is dropped, so ^%H prints as %H, while a
  // lone percent sign stays.
  const ColourCase Cases[] = {
      {u"%H%s%N: Unknown flag - '%H%s%N'\r\n", u"ls", u"-x", u"ls: Unknown flag - '-x'", "hhnnnnnnnnnnnnnnnnnnhhn"},
      {u"%E%s%N!", u"warn", nullptr, u"warn!", "eeeen"},
      {u"%B%s%V%s", u"ab", u"cd", u"abcd", "bbvv"},
      {u"%Hab%Ncd%Eef", nullptr, nullptr, u"abcdef", "hhnnee"},
      {u"%s", u"50%", nullptr, u"50%", "nnn"},
      {u"%s", u"a%Hb", nullptr, u"ab", "nh"},
      {u"a^%Hb", nullptr, nullptr, u"a%Hb", "nnnn"},
      {u"100%% done", nullptr, nullptr, u"100% done", "nnnnnnnnn"},
      {u"%s", u"x%", nullptr, u"x%", "nn"},
      {u"%V%s", u"^%H", nullptr, u"%H", "vv"},
  };
  for (const ColourCase &Case : Cases) {
    const std::u16string Expected(Case.Text);
    SCOPED_TRACE(std::string(Expected.begin(), Expected.end()));
    // Clearing also takes the cursor home, so row 0 holds the output of this case alone.
    gST->ConOut->ClearScreen(gST->ConOut);
    ASSERT_EQ(PrintFormatted(-1, -1, Case.Format, Case.First, Case.Second), EFI_SUCCESS);
    // One cell more than the text is read and must be blank, which catches characters left over
    // from an escape.
    EXPECT_EQ(RowText(0, Expected.size() + 1), Expected + u" ");
    EXPECT_EQ(RowColours(0, Expected.size()), Case.Colours);
    EXPECT_EQ(UINTN(gST->ConOut->Mode->Attribute), Normal) << "the attribute from before is set again";
  }
}

TEST_F(ShellPrintColourTest, ColumnAndRowMoveTheCursorOnlyWhenBothAreGiven)
{
  Shell().WriteFile = WriteToConsole;
  // A negative column or row cancels the whole move. With {-1, 3} the text stays at 1,1 and does
  // not go to row 3.
  const struct {
    INT32 Column;
    INT32 Row;
    INT32 ExpectColumn;
    INT32 ExpectRow;
  } Cases[] = {{4, 2, 4, 2}, {-1, 3, 1, 1}, {6, -1, 1, 1}, {-1, -1, 1, 1}};
  for (const auto &Case : Cases) {
    gST->ConOut->ClearScreen(gST->ConOut);
    // The start at 1,1 differs from the home position and from the requested ones, so a wrong or
    // partial move shows.
    gST->ConOut->SetCursorPosition(gST->ConOut, 1, 1);
    ASSERT_EQ(PrintFormatted(Case.Column, Case.Row, u"%Hxy"), EFI_SUCCESS);
    // The row is read up to the end of the text and then cut at the start column: for column 4,
    // six cells are read and the last two must be xy.
    EXPECT_EQ(RowText(UINTN(Case.ExpectRow), UINTN(Case.ExpectColumn) + 2).substr(UINTN(Case.ExpectColumn)), u"xy")
        << Case.Column << "," << Case.Row;
    EXPECT_EQ(Console_->Grid().Cell(UINTN(Case.ExpectColumn), UINTN(Case.ExpectRow)).Attribute,
              (Normal & 0x70) | EFI_WHITE);
  }
}

TEST_F(ShellPrintColourTest, TextGoesToStandardOutputWithoutItsEscapes)
{
  // WriteFile is not replaced here, so the text lands in the caught output. The escapes must be
  // missing from it, since a redirected file should hold plain text.
  ASSERT_EQ(PrintFormatted(-1, -1, u"%H%s%N: Unknown flag - '%H%s%N'\r\n", u"ls", u"-x"), EFI_SUCCESS);
  EXPECT_EQ(StdOutText(), u"ls: Unknown flag - '-x'\r\n");
  EXPECT_EQ(RowText(0, 4), u"    ") << "nothing written to the console itself";
  EXPECT_EQ(UINTN(gST->ConOut->Mode->Attribute), Normal);
}

TEST_F(ShellPrintColourTest, StandardFormatLinesPrintExactly)
{
  // These lines are read by programs, so arguments must go through untouched: the quote inside a"b
  // is not escaped, and the percent sign of 50% stays.
  const struct {
    const CHAR16 *Format;
    const CHAR16 *First;
    const CHAR16 *Second;
    const char16_t *Line;
  } Cases[] = {
      {u"ShellCommand,\"%s\"\r\n", u"vol", nullptr, u"ShellCommand,\"vol\"\r\n"},
      {u"VolumeInfo,\"%s\",\"%s\"\r\n", u"FS0", u"", u"VolumeInfo,\"FS0\",\"\"\r\n"},
      {u"FileInfo,\"%s\",\"%s\"\r\n", u"a\"b", u"50%", u"FileInfo,\"a\"b\",\"50%\"\r\n"},
  };
  for (const auto &Case : Cases) {
    ClearOutput();
    ASSERT_EQ(PrintFormatted(-1, -1, Case.Format, Case.First, Case.Second), EFI_SUCCESS);
    EXPECT_EQ(StdOutText(), Case.Line);
  }
}

TEST_F(ShellPrintColourTest, OutputIsCutAtTheWorkBufferSize)
{
  // The buffer size is in bytes and one character is kept for the terminating null, so 16000 bytes
  // hold 7999 characters of text.
  const UINTN Characters = ShellPrintBufferSize / sizeof(CHAR16) - 1;
  ASSERT_EQ(Characters, 7999u);
  // The lengths sit around the limit: 7998 and 7999 print whole, 8000 loses one character, and
  // 20000 is cut to the same 7999.
  const struct {
    UINTN Length;
    UINTN Printed;
  } Cases[] = {
      {Characters - 1, Characters - 1}, {Characters, Characters}, {Characters + 1, Characters}, {20000, Characters}};
  for (const auto &Case : Cases) {
    ClearOutput();
    const std::u16string Long(Case.Length, u'k');
    ASSERT_EQ(PrintFormatted(-1, -1, u"%s", Long.c_str()), EFI_SUCCESS);
    EXPECT_EQ(StdOutText(), std::u16string(Case.Printed, u'k')) << Case.Length;
  }
  // This check has to come before the long format below, which adds an assertion of its own.
  EXPECT_TRUE(Assertions().empty()) << "long arguments are cut quietly";

  // A format that cannot be protected within the buffer is an assertion; what fitted prints.
  ClearOutput();
  const std::u16string LongFormat(Characters + 100, u'f');
  EXPECT_EQ(PrintFormatted(-1, -1, LongFormat.c_str()), EFI_SUCCESS);
  EXPECT_EQ(StdOutText(), std::u16string(Characters, u'f'));
  EXPECT_THAT(Assertions(), ::testing::Contains(::testing::HasSubstr("!EFI_ERROR (Status)")));
}

TEST_F(ShellPrintColourTest, WriteFailureStopsAndRestoresTheAttribute)
{
  Shell().WriteFile = FailingWrite;
  // The failing write comes after %H, so the next check shows that the attribute is put back on
  // the error path too.
  EXPECT_EQ(PrintFormatted(-1, -1, u"%Hhigh%N low"), EFI_DEVICE_ERROR);
  EXPECT_EQ(UINTN(gST->ConOut->Mode->Attribute), Normal);
  EXPECT_EQ(PrintFormatted(-1, -1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellPrintColourTest, EmptyFormatPrintsNothing)
{
  // An empty format is a success that prints nothing, whereas CopyWithReplacement refuses an empty
  // source.
  EXPECT_EQ(PrintFormatted(-1, -1, u""), EFI_SUCCESS);
  EXPECT_EQ(StdOutText(), u"");
  EXPECT_TRUE(Assertions().empty());
}

// Size is in bytes and includes the terminating null, so 10 leaves room for four characters. A
// null Result means that the buffer is not looked at after the call.
struct ReplaceCase {
  const CHAR16 *Source;
  const CHAR16 *Find;
  const CHAR16 *Replace;
  bool SkipAfterCaret;
  bool Quote;
  UINTN Size;
  EFI_STATUS Status;
  const char16_t *Result;
};

TEST_F(ShellPrintColourTest, ReplacementHonoursCaretsQuotesAndTheBufferSize)
{
  // With SkipAfterCaret the text ^%1 stays whole, caret included; without it %1 is replaced and
  // the caret remains. Quote adds quotes just for a replacement with a blank in it, so "a b" gets
  // them and ab does not. A replacement goes in whole or not at all: abcdef does not fit after x
  // in 10 bytes, which leaves x alone and EFI_BUFFER_TOO_SMALL.
  const ReplaceCase Cases[] = {
      {u"%1 and ^%1", u"%1", u"a b", true, true, 100, EFI_SUCCESS, u"\"a b\" and ^%1"},
      {u"%1 and ^%1", u"%1", u"a b", false, true, 100, EFI_SUCCESS, u"\"a b\" and ^\"a b\""},
      {u"%1 and ^%1", u"%1", u"a b", true, false, 100, EFI_SUCCESS, u"a b and ^%1"},
      {u"%1%1", u"%1", u"ab", true, true, 100, EFI_SUCCESS, u"abab"},
      {u"no match", u"%1", u"x", false, false, 100, EFI_SUCCESS, u"no match"},
      {u"%N%H", u"%N", u"%%N", false, false, 100, EFI_SUCCESS, u"%%N%H"},
      {u"abcdefgh", u"%1", u"x", false, false, 10, EFI_BUFFER_TOO_SMALL, u"abcd"},
      {u"abcd", u"%1", u"x", false, false, 10, EFI_SUCCESS, u"abcd"},
      {u"x%1", u"%1", u"abcdef", false, false, 10, EFI_BUFFER_TOO_SMALL, u"x"},
      {u"x", u"%1", u"y", false, false, 1, EFI_BUFFER_TOO_SMALL, u""},
      {u"", u"%1", u"x", false, false, 100, EFI_INVALID_PARAMETER, nullptr},
      {u"abc", u"", u"x", false, false, 100, EFI_INVALID_PARAMETER, nullptr},
      {u"abc", u"b", nullptr, false, false, 100, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const ReplaceCase &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Source, Case.Source + std::char_traits<char16_t>::length(Case.Source)));
    // The filler makes a missing terminator visible as extra characters. The 64 characters are 128
    // bytes, more than the largest Size in the table, and a new case has to stay below that.
    std::u16string Buffer(64, u'#');
    EXPECT_EQ(CopyWithReplacement(Case.Source, Buffer.data(), Case.Size, Case.Find, Case.Replace, Case.SkipAfterCaret,
                                  Case.Quote),
              Case.Status);
    if (Case.Result != nullptr) {
      EXPECT_EQ(std::u16string(Buffer.c_str()), Case.Result);
    }
  }
}

TEST_F(ShellPrintColourTest, CommandHelpPrintsTheTrimmedTextWithOrWithoutTheName)
{
  Shell().GetHelpText = HelpTextFor;
  // Trailing blanks and line ends are trimmed and one line end is added; with PrintName the padded
  // name and a dash come first. A text of blanks alone still counts as help and prints an empty
  // line, while an empty or null text is EFI_NOT_FOUND.
  const struct {
    const CHAR16 *Command;
    const CHAR16 *Sections;
    BOOLEAN PrintName;
    EFI_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"ls", nullptr, TRUE, EFI_SUCCESS, u"ls            - Lists a directory.\r\n"},
      {u"ls", nullptr, FALSE, EFI_SUCCESS, u"Lists a directory.\r\n"},
      {u"ls", u"NAME", FALSE, EFI_SUCCESS, u"NAME: Lists a directory.\r\n"},
      {u"blank", nullptr, FALSE, EFI_SUCCESS, u"\r\n"},
      {u"empty", nullptr, TRUE, EFI_NOT_FOUND, u""},
      {u"none", nullptr, TRUE, EFI_NOT_FOUND, u""},
      {u"broken", nullptr, TRUE, EFI_DEVICE_ERROR, u""},
  };
  for (const auto &Case : Cases) {
    ClearOutput();
    // The count is taken before the call, so a help text left behind shows on the failing paths as
    // well as on success.
    const UINTN Before = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
    EXPECT_EQ(PrintCommandHelp(Case.Command, Case.Sections, Case.PrintName), Case.Status);
    EXPECT_EQ(StdOutText(), Case.Output);
    EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Before) << "the help text is freed";
  }
}

TEST_F(ShellPrintColourTest, NoWorkBuffersMeansNothingPrinted)
{
  // Printing takes two work buffers. Refusing the first leaves nothing to free; refusing the
  // second requires the first to be given back.
  for (unsigned Nth : {1u, 2u}) {
    ClearOutput();
    const UINTN Before = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(PrintFormatted(-1, -1, u"%Hx"), EFI_OUT_OF_RESOURCES) << Nth;
    // The fault is cleared before the checks so that it cannot hit an allocation made by the test
    // itself.
    B().Faults().Clear();
    EXPECT_EQ(StdOutText(), u"");
    EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Before) << "the other buffer is freed";
    EXPECT_EQ(UINTN(gST->ConOut->Mode->Attribute), Normal);
  }
}

} // namespace
} // namespace Host::Test
