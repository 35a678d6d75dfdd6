// The shell image's debug library: reports go to the UART, then the breakpoint returns.
#include "FirmwareTest.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace Host::Test {
namespace {

// Drives the shell image's debug library through its functions and macros and compares what
// arrives on the emulated serial line. Most tests make a call and then read SerialLog, Assertions
// or Breakpoints. ClearSerialLog separates the cases within one test, but the breakpoint count
// runs on across it. Since the breakpoint returns here, several failing assertions can follow each
// other in a single test.
class DebugLibShellTest : public FirmwareTest {};

// Used to recognise a report raised inside the library itself, so it must match the path the
// library is compiled under.
constexpr const char *kDebugLibFile = "TesselPkg/Library/BaseDebugLibSerialPort/DebugLib.cpp";

// Line is the expected report without its line end; the test adds the "\r\n" that the serial log
// holds.
struct ReportCase {
  const CHAR8 *FileName;
  UINTN LineNumber;
  const CHAR8 *Description;
  const char *Line;
};

TEST_F(DebugLibShellTest, AssertionReportIsOneLineThenABreakpointThatReturns)
{
  const ReportCase Cases[] = {
      {"TesselPkg/Library/BaseLib/String.cpp", 42, "String != ((void *) 0)",
       "ASSERT [Shell] TesselPkg/Library/BaseLib/String.cpp(42): String != ((void *) 0)"},
      {"a.c", 1, "((BOOLEAN)(0==1))", "ASSERT [Shell] a.c(1): ((BOOLEAN)(0==1))"},
      {"Big.cpp", 2147483647, "Big", "ASSERT [Shell] Big.cpp(2147483647): Big"},
      {"Empty.cpp", 0, "", "ASSERT [Shell] Empty.cpp(0): "},
      // The description is text, not a format.
      {"Percent.cpp", 7, "Value % 2 == 0 && %a", "ASSERT [Shell] Percent.cpp(7): Value % 2 == 0 && %a"},
  };
  // Counts up over the loop because clearing the log does not reset Breakpoints; it is 5 after the
  // last case.
  unsigned Expected = 0;
  for (const ReportCase &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    ClearSerialLog();
    ReportAssertion(Case.FileName, Case.LineNumber, Case.Description);
    Expected++;
    EXPECT_EQ(SerialLog(), std::string(Case.Line) + "\r\n");
    EXPECT_EQ(Assertions(), std::vector<std::string>{Case.Line});
    EXPECT_EQ(Breakpoints(), Expected);
  }
}

TEST_F(DebugLibShellTest, AssertionReportReachesTheLogFileAtOnce)
{
  ReportAssertion("File.cpp", 9, "Ready");
  // The file is read while the image is still running, so a report held back in a buffer would
  // fail here. Binary mode keeps "\r\n" as written.
  std::ifstream In(SerialLogFile(), std::ios::binary);
  std::string Content{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  EXPECT_EQ(Content, "ASSERT [Shell] File.cpp(9): Ready\r\n");
}

TEST_F(DebugLibShellTest, AssertMacroReportsTheConditionAsWrittenAfterExpansion)
{
  UINTN Address = 6;
  // The three failing assertions must stay on consecutive lines right below this one, since the
  // expected numbers are Line, Line + 1 and Line + 2.
  const UINTN Line = __LINE__ + 1;
  ASSERT(Address == 7);
  ASSERT((Address & 3) == 0);
  // FALSE is expanded before it is turned into text, so the report shows ((BOOLEAN)(0==1)) and not
  // the word FALSE.
  ASSERT(FALSE);
  ASSERT(Address == 6);
  const std::string Prefix = std::string("ASSERT [Shell] ") + __FILE__ + "(";
  const std::vector<std::string> Expected = {
      Prefix + std::to_string(Line) + "): Address == 7",
      Prefix + std::to_string(Line + 1) + "): (Address & 3) == 0",
      Prefix + std::to_string(Line + 2) + "): ((BOOLEAN)(0==1))",
  };
  EXPECT_EQ(Assertions(), Expected);
  EXPECT_EQ(Breakpoints(), 3u);
}

TEST_F(DebugLibShellTest, LongAssertionReportIsCutTo255Characters)
{
  const std::string Description(300, 'd');
  ReportAssertion("Long.cpp", 5, Description.c_str());
  // The part before the description is 28 characters long, so 227 of the 300 letters survive and
  // the line end is lost.
  const std::string Full = "ASSERT [Shell] Long.cpp(5): " + Description;
  EXPECT_EQ(SerialLog(), Full.substr(0, 255));
  EXPECT_EQ(Breakpoints(), 1u);
}

struct LevelCase {
  UINTN Level;
  bool Printed;
};

TEST_F(DebugLibShellTest, DebugMessagePrintsOnlyLevelsOfTheRuntimeMask)
{
  // The mask is 0x8000000F: 0x00000008 is its highest low bit and prints, 0x00000010 lies just
  // above and does not. A combined level prints as soon as one of its bits is in the mask.
  const LevelCase Cases[] = {
      {DEBUG_ERROR, true}, {DEBUG_VERBOSE, false}, {DEBUG_INFO, false},
      {DEBUG_WARN, true},  {DEBUG_INIT, true},     {0x00000008, true},
      {0x00000010, false}, {0x40000000, false},    {DEBUG_ERROR | DEBUG_VERBOSE, true},
      {0, false},
  };
  for (const LevelCase &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "level 0x" << std::hex << Case.Level);
    ClearSerialLog();
    DebugMessage(Case.Level, "Count %d of %a\n", 3, "items");
    EXPECT_EQ(SerialLog(), Case.Printed ? "Count 3 of items\r\n" : "");
  }
}

TEST_F(DebugLibShellTest, DebugMacroPrintsErrorsAndDropsDetail)
{
  DEBUG((DEBUG_VERBOSE, "detail %d\n", 1));
  DEBUG((DEBUG_ERROR, "error %d\n", 2));
  EXPECT_EQ(SerialLog(), "error 2\r\n");
}

TEST_F(DebugLibShellTest, LongDebugMessageIsCutTo255Characters)
{
  const std::string Text(400, 'x');
  DebugMessage(DEBUG_ERROR, "%a", Text.c_str());
  EXPECT_EQ(SerialLog(), Text.substr(0, 255));
  ClearSerialLog();
  // The 254 letters leave room for one more character, so 789 is cut to "7": the limit applies to
  // the formatted text, not to the format.
  const std::string Format = std::string(254, 'f') + "%d";
  DebugMessage(DEBUG_ERROR, Format.c_str(), 789);
  EXPECT_EQ(SerialLog(), std::string(254, 'f') + "7");
}

// Turns variable arguments into a VA_LIST, the form DebugMessageV takes.
VOID EFIAPI ForwardThroughVaList(UINTN Level, const CHAR8 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  DebugMessageV(Level, Format, Marker);
  VA_END(Marker);
}

TEST_F(DebugLibShellTest, DebugMessageTakesArgumentListsAndPackedLists)
{
  ForwardThroughVaList(DEBUG_ERROR, "[%d|%a]", 17, "va");
  EXPECT_EQ(SerialLog(), "[17|va]");

  ClearSerialLog();
  // A packed list holds one UINTN per argument, and a string goes in as its address.
  UINTN Packed[] = {23, (UINTN) "packed"};
  DebugMessageWorker(DEBUG_ERROR, "[%d|%a]", nullptr, Packed);
  EXPECT_EQ(SerialLog(), "[23|packed]");

  ClearSerialLog();
  // The same list with a masked level: the worker returns before it formats anything.
  DebugMessageWorker(DEBUG_VERBOSE, "[%d|%a]", nullptr, Packed);
  EXPECT_EQ(SerialLog(), "");
}

TEST_F(DebugLibShellTest, DebugMessageWithoutFormatAssertsAndPrintsNothingElse)
{
  // The breakpoint returns, so the worker runs on to its own null check and leaves without a
  // second line.
  DebugMessage(DEBUG_ERROR, nullptr);
  const std::vector<std::string> Reports = Assertions();
  // Ends the test on a wrong count, so Reports[0] below exists.
  ASSERT_EQ(Reports.size(), 1u);
  // Only the start and the end are compared, which leaves the line number in DebugLib.cpp free to
  // change.
  EXPECT_TRUE(Reports[0].starts_with(std::string("ASSERT [Shell] ") + kDebugLibFile + "("));
  EXPECT_TRUE(Reports[0].ends_with("): Format != ((void *) 0)"));
  EXPECT_EQ(SerialLog(), Reports[0] + "\r\n");
}

TEST_F(DebugLibShellTest, StatusAssertionPrintsTheStatusThenTheReport)
{
  EFI_STATUS Status = EFI_NOT_FOUND;
  // ASSERT_EFI_ERROR must stay on the very next line for this number to match.
  const UINTN Line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);
  const std::string Report =
      std::string("ASSERT [Shell] ") + __FILE__ + "(" + std::to_string(Line) + "): !EFI_ERROR (Status)";
  EXPECT_EQ(SerialLog(), "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" + Report + "\r\n");

  ClearSerialLog();
  Status = EFI_SUCCESS;
  // Success values print nothing and raise no breakpoint, so the count stays at the 1 from the
  // failure above.
  ASSERT_EFI_ERROR(Status);
  RETURN_STATUS Returned = RETURN_SUCCESS;
  ASSERT_RETURN_ERROR(Returned);
  EXPECT_EQ(SerialLog(), "");
  EXPECT_EQ(Breakpoints(), 1u);
}

struct SwitchCase {
  const char *Name;
  // The pointer type carries EFIAPI so that the call uses the same calling convention as the
  // library functions.
  BOOLEAN(EFIAPI *Query)(VOID);
};

TEST_F(DebugLibShellTest, ShellSwitchesEnableEverything)
{
  const SwitchCase Cases[] = {
      {"assert", IsAssertEnabled}, {"print", IsDebugPrintEnabled}, {"code", IsDebugCodeEnabled}};
  for (const SwitchCase &Case : Cases) {
    EXPECT_TRUE(Case.Query()) << Case.Name;
  }
  EXPECT_EQ(DebugLevelMask(), 0x8000000Fu);
  // This query uses DebugLevelFilter, which has all bits set, and not the print mask.
  // DEBUG_VERBOSE therefore counts as enabled although DebugMessage drops it.
  EXPECT_TRUE(IsDebugLevelEnabled(DEBUG_VERBOSE));
  EXPECT_TRUE(IsDebugLevelEnabled(0x40000000));
  EXPECT_FALSE(IsDebugLevelEnabled(0));
}

TEST_F(DebugLibShellTest, SetUpKeepsAProgrammedUart)
{
  // Forgets earlier accesses, so the loop sees only those made by DebugLibSetup.
  Uart().ClearAccesses();
  EXPECT_EQ(DebugLibSetup(gImageHandle, gST), EFI_SUCCESS);
  for (const Uart16550::Access &Access : Uart().Accesses()) {
    if (Access.IsWrite) {
      // On a 16550 the divisor can be read only while a bit in the line control register is set,
      // so writes to that register are allowed. A write to any other register would mean the port
      // was programmed again.
      EXPECT_EQ(Access.Index, Uart16550::Lcr);
    }
  }
  EXPECT_EQ(Uart().Divisor(), 109);
  // The divisor latch bit is clear in 0x03, so setup has to leave the register as it found it.
  EXPECT_EQ(Uart().LineControl(), 0x03);
}

} // namespace
} // namespace Host::Test
