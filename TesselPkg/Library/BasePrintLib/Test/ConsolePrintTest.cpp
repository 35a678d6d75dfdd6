// Console printing and string building, in an image with the shell's print limit.
#include "ConsoleCapture.h"
#include "FirmwareTest.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLibPrint.h>

#include "Faults.h"

#include <string>
#include <vector>

namespace {

using Host::Test::FirmwareTest;

// Checks console printing and string building by recording what reaches a captured console. The
// fixture installs the capture as ConOut, so ConsolePrint output lands in it as one string per
// OutputString call, while PrintTo drives PrintToConsoleV against a chosen target. Tests compare
// the returned count with the recorded text, then look at cutting, console errors, failed
// allocations and refused arguments. The AppendFormat tests use no console and free each string
// they are given.
class ConsolePrintTest : public FirmwareTest {
protected:
  // ConsolePrint takes no target, so the capture must be in place before a test prints. Console is
  // a member and is already constructed when this body runs.
  ConsolePrintTest() { St()->ConOut = Console.Protocol(); }

  // Turns a variable argument call into the VA_LIST that PrintToConsoleV expects. EFIAPI is needed
  // because the UEFI VA_LIST macros follow that calling convention.
  static UINTN EFIAPI PrintTo(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Target, const CHAR16 *Format, ...)
  {
    VA_LIST Marker;
    VA_START(Marker, Format);
    const UINTN Count = PrintToConsoleV(Format, Target, Marker);
    VA_END(Marker);
    return Count;
  }

  Host::Test::ConsoleCapture Console;
};

TEST_F(ConsolePrintTest, PrintsTheFormattedTextToTheSystemConsole)
{
  struct PrintCase {
    const CHAR16 *Format;
    UINT64 Argument;
    std::u16string Expected;
  };
  const PrintCase Cases[] = {
      {u"plain", 0, u"plain"},
      {u"%d-%d", 5, u"5-0"},
      {u"%s!", (UINT64)(UINTN)u"hi", u"hi!"},
      {u"line\n", 0, u"line\r\n"},
      {u"%r", 0x800000000000000EULL, u"Not Found"},
  };
  for (const PrintCase &Case : Cases) {
    const UINTN Before = Console.Calls().size();
    // Both arguments are passed whatever the format uses, so "%d-%d" takes 5 and then the fixed 0.
    // The count is that of the expanded text: "line\n" returns 6, as the line feed becomes CR LF.
    EXPECT_EQ(ConsolePrint(Case.Format, Case.Argument, (UINT64)0), Case.Expected.size());
    ASSERT_EQ(Console.Calls().size(), Before + 1);
    EXPECT_EQ(Console.Calls().back(), Case.Expected);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(ConsolePrintTest, EmptyTextIsNotSentToTheConsole)
{
  EXPECT_EQ(ConsolePrint(u""), 0u);
  // Precision 0 with value 0 yields no digits, so this format is not empty but its text is.
  EXPECT_EQ(ConsolePrint(u"%.0d", (UINTN)0), 0u);
  EXPECT_TRUE(Console.Calls().empty());
}

TEST_F(ConsolePrintTest, TextIsCutAtTheShellLimit)
{
  // The widths below are chosen around 8000, so another limit stops the test here.
  ASSERT_EQ(ConsolePrintMax, 8000u);
  struct CutCase {
    UINTN Width;
    UINTN Printed;
  };
  const CutCase Cases[] = {{7999, 7999}, {8000, 8000}, {8001, 8000}, {20000, 8000}};
  for (const CutCase &Case : Cases) {
    // The x is right-aligned at index Width - 1. With 8000 it is the last character kept; with
    // 8001 it would sit at index 8000, so just 8000 spaces are printed.
    EXPECT_EQ(ConsolePrint(u"%*a", Case.Width, "x"), Case.Printed) << Case.Width;
    ASSERT_FALSE(Console.Calls().empty());
    const std::u16string &Printed = Console.Calls().back();
    EXPECT_EQ(Printed.size(), Case.Printed) << Case.Width;
    // A cut text keeps its start.
    EXPECT_EQ(Printed.find_first_not_of(u' '), Case.Printed == Case.Width ? Case.Width - 1 : std::u16string::npos);
  }
}

TEST_F(ConsolePrintTest, ConsoleErrorMakesTheCountZero)
{
  Console.FailWith(EFI_DEVICE_ERROR);
  EXPECT_EQ(ConsolePrint(u"abc"), 0u);
  // The text did reach the console once; the zero count reports the failed status, not a skipped
  // call.
  ASSERT_EQ(Console.Calls().size(), 1u);
  EXPECT_EQ(Console.Calls()[0], u"abc");
  // A warning is no error.
  Console.FailWith(EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(ConsolePrint(u"abc"), 3u);
}

TEST_F(ConsolePrintTest, NothingIsPrintedWhenPoolIsExhausted)
{
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ConsolePrint(u"abc"), 0u);
  EXPECT_TRUE(Console.Calls().empty());
  const std::vector<std::string> Reported = Assertions();
  ASSERT_EQ(Reported.size(), 1u);
  EXPECT_TRUE(Reported[0].ends_with("): Buffer != ((void *) 0)")) << Reported[0];
  EXPECT_NE(Reported[0].find("TesselPkg/Library/UefiLib/UefiLibPrint"), std::string::npos) << Reported[0];
}

TEST_F(ConsolePrintTest, PrintToConsoleVRefusesMissingArguments)
{
  struct RefusedCase {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Target;
    const CHAR16 *Format;
    std::string Assertion;
  };
  const RefusedCase Cases[] = {
      {nullptr, u"abc", "Console != ((void *) 0)"},
      {Console.Protocol(), nullptr, "Format != ((void *) 0)"},
  };
  for (const RefusedCase &Case : Cases) {
    EXPECT_EQ(PrintTo(Case.Target, Case.Format), 0u) << Case.Assertion;
    // Assertions() hands over the reports gathered since the last call, so the first entry belongs
    // to this case.
    const std::vector<std::string> Reported = Assertions();
    ASSERT_FALSE(Reported.empty()) << Case.Assertion;
    EXPECT_TRUE(Reported[0].ends_with("): " + Case.Assertion)) << Reported[0];
  }
  EXPECT_TRUE(Console.Calls().empty());
  // Any console will do, not only the system's.
  Host::Test::ConsoleCapture Other;
  EXPECT_EQ(PrintTo(Other.Protocol(), u"%d", (UINTN)12), 2u);
  ASSERT_EQ(Other.Calls().size(), 1u);
  EXPECT_EQ(Other.Calls()[0], u"12");
}

TEST_F(ConsolePrintTest, AppendFormatBuildsANewStringAfterTheOldOne)
{
  const std::u16string Long(5000, u'q');
  struct AppendCase {
    const CHAR16 *String;
    const CHAR16 *Format;
    UINT64 Argument;
    std::u16string Expected;
  };
  const AppendCase Cases[] = {
      {nullptr, u"%d", 7, u"7"},
      {u"abc", u"%d", 7, u"abc7"},
      {u"abc", u"", 0, u"abc"},
      {nullptr, u"", 0, u""},
      {u"", u"x%sy", (UINT64)(UINTN)u"--", u"x--y"},
      {u"x", u"%%H%s%%N", (UINT64)(UINTN)u"y", u"x%Hy%N"},
      {u"a", u"\n", 0, u"a\r\n"},
      {Long.c_str(), u"%5d", 1, Long + u"    1"},
      {u"pre", u"%*a", 3000, std::u16string(u"pre") + std::u16string(2999, u' ') + u"z"},
  };
  for (const AppendCase &Case : Cases) {
    const std::u16string Before = Case.String != nullptr ? Case.String : u"";
    // The second argument serves the "%*a" row, where 3000 is the width and "z" the text. The
    // other rows leave it unread.
    CHAR16 *Result = AppendFormat(Case.String, Case.Format, Case.Argument, (UINT64)(UINTN) "z");
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(std::u16string(Result), Case.Expected);
    // The result is a separate allocation even when nothing is appended, so the caller frees it
    // and still owns the old string.
    EXPECT_NE(Result, Case.String);
    if (Case.String != nullptr) {
      EXPECT_EQ(std::u16string(Case.String), Before);
    }
    PoolFree(Result);
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(ConsolePrintTest, AppendFormatGivesNullWhenPoolIsExhausted)
{
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AppendFormat(u"abc", u"%d", (UINTN)1), nullptr);
  // The next call succeeds again.
  CHAR16 *Result = AppendFormat(u"abc", u"%d", (UINTN)1);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(std::u16string(Result), u"abc1");
  PoolFree(Result);
}

TEST_F(ConsolePrintTest, AppendFormatChainsAsTheHexDumpDoes)
{
  CHAR16 *Text = nullptr;
  for (UINTN Index = 0; Index < 4; Index++) {
    CHAR16 *Next = AppendFormat(Text, u"%02x ", Index * 0x11);
    ASSERT_NE(Next, nullptr);
    // The old text is freed after the new one is built, because AppendFormat reads it. The first
    // round starts from null and has nothing to free.
    if (Text != nullptr) {
      PoolFree(Text);
    }
    Text = Next;
  }
  EXPECT_EQ(std::u16string(Text), u"00 11 22 33 ");
  PoolFree(Text);
}

} // namespace
