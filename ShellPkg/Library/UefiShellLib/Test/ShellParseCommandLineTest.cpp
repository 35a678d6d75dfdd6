// Command lines parsed against check lists: the packages they give and the errors they report.
#include "Images.h"
#include "Faults.h"
#include "Memory.h"
#include "ShellTest.h"

#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

using Args = std::vector<const CHAR16 *>;

// Runs argument vectors through the parser against check lists and compares status, package and
// problem text, then covers queries, duplicate flags, very long arguments, failing allocations and
// the route through the shell parameters. Render flattens a package into one string, so a single
// comparison covers names, kinds, values, positions and node order. Packages go back through
// FreeParsedLine, problem and duplicate texts through gBS->FreePool, and two tests count pool
// blocks around the parse to catch leaks.
constexpr PARAM_DEFINITION LsList[] = {
    {u"-r", PARAM_KIND_FLAG}, {u"-a", PARAM_KIND_ATTACHED}, {u"-sfo", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// One option for each kind the tests need, with "-s" and "-section" sharing a prefix so that a
// match on the beginning alone would show up. The entry with the null name has to stay last, since
// the parser is given no length for the list.
constexpr PARAM_DEFINITION FullList[] = {
    {u"-d", PARAM_KIND_VALUE},      {u"-s", PARAM_KIND_CLOCK_VALUE}, {u"-section", PARAM_KIND_ALL_VALUES},
    {u"-verbose", PARAM_KIND_FLAG}, {u"-t", PARAM_KIND_TWO_VALUES},  {u"-p", PARAM_KIND_POSITIONAL},
    {u"/q", PARAM_KIND_FLAG},       {u"-z", PARAM_KIND_ATTACHED},    {nullptr, PARAM_KIND_END},
};

// The package front to back: options as Name/Kind[=Value], positionals as #Position=Value.
std::u16string Render(const LIST_LINK *Package)
{
  std::u16string Text;
  // Package is the list head and carries no argument, so the walk starts behind it and ends on
  // coming back to it. The newest argument is at the front, which is why the expected strings read
  // backwards: "ls -r foo" gives "#1=foo -r/0 #0=ls".
  for (const LIST_LINK *Link = Package->ForwardLink; Link != Package; Link = Link->ForwardLink) {
    // The cast holds only while the link is the first member of PARSED_ARGUMENT.
    const auto *Node = reinterpret_cast<const PARSED_ARGUMENT *>(Link);
    if (!Text.empty()) {
      Text += u' ';
    }
    // A null name is what marks a positional argument.
    if (Node->Name == nullptr) {
      EXPECT_EQ(Node->Kind, PARAM_KIND_POSITIONAL);
      // One character is enough for positions 0 to 9; a longer vector would need real number
      // formatting.
      Text += u'#' + std::u16string(1, char16_t(u'0' + Node->Position)) + u'=' + Node->Value;
      continue;
    }
    EXPECT_EQ(Node->Position, PARSED_OPTION_POSITION);
    // The name appears as typed, not as listed: "-D" stays "-D", and an attached option keeps its
    // whole text, as in "-aRH/3". The digit is the numeric kind, so renumbering the kinds breaks
    // the expected strings.
    Text += std::u16string(Node->Name) + u'/' + char16_t(u'0' + Node->Kind);
    // A missing value and an empty one must stay apart: "-d/1" has none, while "-d/1=" would have
    // an empty one.
    if (Node->Value != nullptr) {
      Text += u'=' + std::u16string(Node->Value);
    }
  }
  return Text;
}

// Cuts each unit to a char, which is enough for the ASCII texts passed here. A null pointer must
// not reach it, because the argument is first turned into a std::u16string.
std::string Narrow(const std::u16string &Text)
{
  return std::string(Text.begin(), Text.end());
}

struct ParseCase {
  const PARAM_DEFINITION *List;
  // Holds bare pointers, so the texts must outlive the vector; string literals do.
  Args Argv;
  bool AllowNumbers;
  EFI_STATUS Status;
  const char16_t *Expected; // the package, or the problem text on EFI_VOLUME_CORRUPTED
};

class ShellParseCommandLineTest : public ShellTest {
protected:
  // Counts the pool blocks on record for the current image. Only the difference between two calls
  // matters, since other blocks may be live.
  UINTN PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
};

// An option that takes values stops collecting at the next option: "-t a -d b" gives "-t" only
// "a". With AllowNumbers a text like "-5" is a value or positional instead of an unknown option,
// but "-08:00" is accepted only behind the clock option "-s".
TEST_F(ShellParseCommandLineTest, ArgumentVectorsAgainstEveryKindOfOption)
{
  // Listed names match in any case, while the unlisted "-b" and "-?" pass and "-B" does not. A
  // caret before '-', '/' or '+' is dropped from a positional, so "^-x" becomes "-x", but "^z" and
  // a lone "^" stay, and so does the caret in an option's value. A null entry is skipped without
  // using up a position: "foo" behind it is still #1.
  const ParseCase Cases[] = {
      {LsList, {u"ls", u"-r", u"-sfo", u"foo"}, false, EFI_SUCCESS, u"#1=foo -sfo/0 -r/0 #0=ls"},
      {LsList, {u"ls", u"-aRH"}, false, EFI_SUCCESS, u"-aRH/3 #0=ls"},
      {LsList, {u"ls", u"-Ar"}, false, EFI_SUCCESS, u"-Ar/3 #0=ls"},
      {LsList, {u"ls", u"-R", u"-SFO"}, false, EFI_SUCCESS, u"-SFO/0 -R/0 #0=ls"},
      {LsList, {u"ls", u"-x"}, false, EFI_VOLUME_CORRUPTED, u"-x"},
      {LsList, {u"ls", u"foo", u"-x", u"bar"}, false, EFI_VOLUME_CORRUPTED, u"-x"},
      {LsList, {u"ls", u"^-x"}, false, EFI_SUCCESS, u"#1=-x #0=ls"},
      {LsList, {u"ls", u"^/x", u"^+y", u"^z", u"^"}, false, EFI_SUCCESS, u"#4=^ #3=^z #2=+y #1=/x #0=ls"},
      {LsList, {u"ls", u"/x"}, false, EFI_VOLUME_CORRUPTED, u"/x"},
      {LsList, {u"ls", u"+x"}, false, EFI_VOLUME_CORRUPTED, u"+x"},
      {LsList, {u"ls", u"-"}, true, EFI_VOLUME_CORRUPTED, u"-"},
      {LsList, {u"ls", u"-?", u"-b"}, false, EFI_SUCCESS, u"-b/0 -?/0 #0=ls"},
      {LsList, {u"ls", u"-B"}, false, EFI_VOLUME_CORRUPTED, u"-B"},
      {LsList, {u"ls", nullptr, u"foo"}, false, EFI_SUCCESS, u"#1=foo #0=ls"},
      {LsList, {u"ls", u""}, false, EFI_SUCCESS, u"#1= #0=ls"},
      {LsList, {u"ls", u"-5"}, false, EFI_VOLUME_CORRUPTED, u"-5"},
      {LsList, {u"ls", u"-5"}, true, EFI_SUCCESS, u"#1=-5 #0=ls"},
      {FullList, {u"cmd", u"-d"}, false, EFI_SUCCESS, u"-d/1 #0=cmd"},
      {FullList, {u"cmd", u"-d", u"a", u"-d", u"b"}, false, EFI_SUCCESS, u"-d/1=b -d/1=a #0=cmd"},
      {FullList, {u"cmd", u"-D", u"X", u"y"}, false, EFI_SUCCESS, u"#1=y -D/1=X #0=cmd"},
      {FullList, {u"cmd", u"-d", u"-verbose"}, false, EFI_SUCCESS, u"-verbose/0 -d/1 #0=cmd"},
      {FullList, {u"cmd", u"-d", u"^-x"}, false, EFI_SUCCESS, u"-d/1=^-x #0=cmd"},
      {FullList, {u"cmd", u"-d", u"-5"}, true, EFI_SUCCESS, u"-d/1=-5 #0=cmd"},
      {FullList, {u"cmd", u"-d", u"-5"}, false, EFI_VOLUME_CORRUPTED, u"-5"},
      {FullList, {u"cmd", u"-d", u"-0x1F"}, true, EFI_SUCCESS, u"-d/1=-0x1F #0=cmd"},
      {FullList, {u"cmd", u"-d", u"-08:00"}, true, EFI_VOLUME_CORRUPTED, u"-08:00"},
      {FullList, {u"cmd", u"-s", u"-08:00"}, true, EFI_SUCCESS, u"-s/6=-08:00 #0=cmd"},
      {FullList, {u"cmd", u"-s", u"-08:00"}, false, EFI_VOLUME_CORRUPTED, u"-08:00"},
      {FullList, {u"cmd", u"-s", u"08:00", u"x"}, false, EFI_SUCCESS, u"#1=x -s/6=08:00 #0=cmd"},
      {FullList,
       {u"cmd", u"-section", u"NAME", u"OPTIONS", u"-verbose"},
       false,
       EFI_SUCCESS,
       u"-verbose/0 -section/5=NAME OPTIONS #0=cmd"},
      {FullList, {u"cmd", u"-section"}, false, EFI_SUCCESS, u"-section/5 #0=cmd"},
      {FullList, {u"cmd", u"-section", u"a", u"b", u"c"}, false, EFI_SUCCESS, u"-section/5=a b c #0=cmd"},
      {FullList, {u"cmd", u"-t", u"a", u"b", u"c"}, false, EFI_SUCCESS, u"#1=c -t/4=a b #0=cmd"},
      {FullList, {u"cmd", u"-t", u"a", u"-d", u"b"}, false, EFI_SUCCESS, u"-d/1=b -t/4=a #0=cmd"},
      {FullList, {u"cmd", u"-p", u"x"}, false, EFI_SUCCESS, u"#1=x -p/2 #0=cmd"},
      {FullList, {u"cmd", u"/Q", u"-x"}, false, EFI_VOLUME_CORRUPTED, u"-x"},
      {FullList, {u"cmd", u"/Q"}, false, EFI_SUCCESS, u"/Q/0 #0=cmd"},
      {EMPTY_CHECK_LIST, {u"cmd", u"-sfo"}, false, EFI_VOLUME_CORRUPTED, u"-sfo"},
      {SFO_CHECK_LIST, {u"cmd", u"-sfo", u"a"}, false, EFI_SUCCESS, u"#1=a -sfo/0 #0=cmd"},
      {nullptr, {u"cmd", u"-b", u"a"}, false, EFI_SUCCESS, u"#1=a -b/0 #0=cmd"},
  };
  for (const ParseCase &Case : Cases) {
    std::string Line;
    for (const CHAR16 *Arg : Case.Argv) {
      Line += (Arg == nullptr ? std::string("(null)") : Narrow(Arg)) + " ";
    }
    SCOPED_TRACE(Line);
    const UINTN Before = PoolBlocks();
    // Starts as a bad non-null pointer so that a failed parse must set it to null itself; starting
    // from null would hide a missing write.
    LIST_LINK *Package = reinterpret_cast<LIST_LINK *>(1);
    CHAR16 *Problem = nullptr;
    EXPECT_EQ(ParseArgumentVector(Case.List, &Package, &Problem, FALSE, Case.Argv.data(), Case.Argv.size(),
                                  Case.AllowNumbers),
              Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      ASSERT_NE(Package, nullptr);
      EXPECT_EQ(Problem, nullptr);
      EXPECT_EQ(Narrow(Render(Package)), Narrow(Case.Expected));
    } else {
      EXPECT_EQ(Package, nullptr);
      ASSERT_NE(Problem, nullptr);
      EXPECT_EQ(Narrow(Problem), Narrow(Case.Expected));
      // The problem text is a pool block owned by the caller. It has to go before the count below,
      // or it would look like a leak.
      gBS->FreePool(Problem);
    }
    // Runs after failed parses too, where Package is null.
    FreeParsedLine(Package);
    EXPECT_EQ(PoolBlocks(), Before) << "every block of the package freed";
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(ShellParseCommandLineTest, QueriesReadOptionsValuesAndPositionals)
{
  // When an option is repeated the later value wins, so "-d a -d b" reads "b". The key "-a" finds
  // "-aRH" and yields "RH", and a bare "-a" yields an empty string, not null. The positional count
  // includes the command name, hence 1 for "ls -r".
  const struct {
    const PARAM_DEFINITION *List;
    Args Argv;
    const CHAR16 *Key;
    bool Present;
    const CHAR16 *Value; // nullptr: none
    UINTN Positionals;
  } Cases[] = {
      {LsList, {u"ls", u"-r", u"-sfo", u"foo"}, u"-r", true, nullptr, 2},
      {LsList, {u"ls", u"-r"}, u"-R", true, nullptr, 1},
      {LsList, {u"ls", u"-r"}, u"-sfo", false, nullptr, 1},
      {LsList, {u"ls", u"-aRH"}, u"-a", true, u"RH", 1},
      {LsList, {u"ls", u"-Ar"}, u"-a", true, u"r", 1},
      {LsList, {u"ls", u"-a"}, u"-a", true, u"", 1},
      {LsList, {u"ls", u"-aRH"}, u"-aRHS", false, nullptr, 1},
      {FullList, {u"cmd", u"-d"}, u"-d", true, nullptr, 1},
      {FullList, {u"cmd", u"-d", u"a", u"-d", u"b"}, u"-d", true, u"b", 1},
      {FullList, {u"cmd", u"-D", u"x"}, u"-d", true, u"x", 1},
      {FullList, {u"cmd", u"-section", u"NAME", u"OPTIONS", u"-verbose"}, u"-section", true, u"NAME OPTIONS", 1},
      {FullList, {u"cmd", u"a", u"b", u"c"}, u"-d", false, nullptr, 4},
      {FullList, {u"cmd"}, nullptr, false, nullptr, 1},
  };
  for (const auto &Case : Cases) {
    LIST_LINK *Package = nullptr;
    ASSERT_EQ(ParseArgumentVector(Case.List, &Package, nullptr, FALSE, Case.Argv.data(), Case.Argv.size(), FALSE),
              EFI_SUCCESS);
    const std::string Key = Case.Key == nullptr ? "(null)" : Narrow(Case.Key);
    EXPECT_EQ(GetFlagPresent(Package, Case.Key), Case.Present) << Key;
    const CHAR16 *Value = GetFlagValue(Package, Case.Key);
    if (Case.Value == nullptr) {
      EXPECT_EQ(Value, nullptr) << Key;
    } else {
      ASSERT_NE(Value, nullptr) << Key;
      EXPECT_EQ(Narrow(Value), Narrow(Case.Value)) << Key;
    }
    EXPECT_EQ(CountPositionalArgs(Package), Case.Positionals) << Key;
    // Positions run from 0 without gaps, so the count is also the first position that has no
    // argument, as checked below.
    for (UINTN Position = 0; Position < Case.Positionals; Position++) {
      ASSERT_NE(GetPositionalArg(Package, Position), nullptr);
    }
    EXPECT_EQ(Narrow(GetPositionalArg(Package, 0)), Narrow(Case.Argv[0]));
    EXPECT_EQ(GetPositionalArg(Package, Case.Positionals), nullptr);
    EXPECT_EQ(GetPositionalArg(Package, PARSED_OPTION_POSITION), nullptr) << "options have no position";
    FreeParsedLine(Package);
  }
}

TEST_F(ShellParseCommandLineTest, EmptyVectorGivesNoPackageAndQueriesAnswerNothing)
{
  LIST_LINK *Package = reinterpret_cast<LIST_LINK *>(1);
  const CHAR16 *Argv[] = {u"ls"};
  // The count decides, not the array: Argv has an entry, but a count of 0 gives success with a
  // null package. Callers can therefore hold a null package after success, which is why the
  // queries below must accept one.
  EXPECT_EQ(ParseArgumentVector(LsList, &Package, nullptr, TRUE, Argv, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Package, nullptr);
  EXPECT_FALSE(GetFlagPresent(nullptr, u"-r"));
  EXPECT_EQ(GetFlagValue(nullptr, u"-r"), nullptr);
  EXPECT_EQ(GetPositionalArg(nullptr, 0), nullptr);
  EXPECT_EQ(CountPositionalArgs(nullptr), 0u);
  EXPECT_EQ(FindDuplicateFlag(nullptr, nullptr), EFI_SUCCESS);
  FreeParsedLine(nullptr);
  // The package pointer is required, whereas the problem pointer may be null, as in the call
  // above.
  EXPECT_EQ(ParseArgumentVector(LsList, nullptr, nullptr, TRUE, Argv, 1, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(ShellParseCommandLineTest, DuplicateFlagsAreFoundCaseSensitively)
{
  // This check is stricter about case than the lookups: "-d" and "-D" are no duplicates here,
  // although GetFlagValue finds either by the key "-d". Repeated positionals such as "a a" are not
  // reported.
  const struct {
    Args Argv;
    EFI_STATUS Status;
    const char *Duplicate;
  } Cases[] = {
      {{u"set", u"-d", u"a", u"-d", u"b"}, EFI_DEVICE_ERROR, "-d"},
      {{u"set", u"-d", u"a", u"-D", u"b"}, EFI_SUCCESS, nullptr},
      {{u"set", u"-verbose", u"x", u"-verbose"}, EFI_DEVICE_ERROR, "-verbose"},
      {{u"set", u"a", u"a"}, EFI_SUCCESS, nullptr},
  };
  for (const auto &Case : Cases) {
    LIST_LINK *Package = nullptr;
    ASSERT_EQ(ParseArgumentVector(FullList, &Package, nullptr, FALSE, Case.Argv.data(), Case.Argv.size(), FALSE),
              EFI_SUCCESS);
    CHAR16 *Duplicate = nullptr;
    EXPECT_EQ(FindDuplicateFlag(Package, &Duplicate), Case.Status);
    if (Case.Duplicate == nullptr) {
      EXPECT_EQ(Duplicate, nullptr);
    } else {
      ASSERT_NE(Duplicate, nullptr);
      EXPECT_EQ(Narrow(Duplicate), Case.Duplicate);
      // The caller owns the returned name, so each found duplicate has to be freed.
      gBS->FreePool(Duplicate);
    }
    // The name is optional; leaving it out must not change the status.
    EXPECT_EQ(FindDuplicateFlag(Package, nullptr), Case.Status);
    FreeParsedLine(Package);
  }
}

TEST_F(ShellParseCommandLineTest, OverLongArgumentsParseWhole)
{
  // Long enough to show up a fixed-size buffer or a cut-off copy on the way into the package.
  const std::u16string Word(20000, u'w');
  const std::u16string Flag = u"-" + std::u16string(20000, u'y');
  // The vector borrows the buffer of Word, which must stay unchanged until the parse and the
  // comparisons are done.
  const Args Argv = {u"cmd", u"-d", Word.c_str(), Word.c_str()};
  LIST_LINK *Package = nullptr;
  ASSERT_EQ(ParseArgumentVector(FullList, &Package, nullptr, FALSE, Argv.data(), Argv.size(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(GetFlagValue(Package, u"-d"), Word);
  EXPECT_EQ(GetPositionalArg(Package, 1), Word);
  FreeParsedLine(Package);

  // The same length on the error path: the unknown option must come back in the problem text with
  // all 20001 characters.
  const Args Bad = {u"cmd", Flag.c_str()};
  CHAR16 *Problem = nullptr;
  EXPECT_EQ(ParseArgumentVector(FullList, &Package, &Problem, FALSE, Bad.data(), Bad.size(), FALSE),
            EFI_VOLUME_CORRUPTED);
  ASSERT_NE(Problem, nullptr);
  EXPECT_EQ(std::u16string(Problem), Flag);
  gBS->FreePool(Problem);
}

TEST_F(ShellParseCommandLineTest, PoolExhaustionAtAnyStepLeavesNothingBehind)
{
  // Mixes option kinds and positionals so that the failures fall at different stages of building
  // the package.
  const Args Argv = {u"cmd", u"-Zap", u"-d", u"a", u"x", u"-section", u"p", u"q", u"-verbose", u"-t", u"m"};
  // Fail the Nth allocation for every N until the parse no longer needs to fail.
  for (unsigned Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    const UINTN Before = PoolBlocks();
    // Makes allocation number Nth fail. Once Nth is larger than the number of allocations the
    // parse makes, the fault is never reached and the parse succeeds, which ends the loop.
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    LIST_LINK *Package = reinterpret_cast<LIST_LINK *>(1);
    CHAR16 *Problem = nullptr;
    EFI_STATUS Status = ParseArgumentVector(FullList, &Package, &Problem, FALSE, Argv.data(), Argv.size(), FALSE);
    // Disarmed before anything else runs, so that an unused fault can't hit a later allocation.
    B().Faults().Clear();
    // Running out of memory is not the fault of one argument, so no problem text is given.
    EXPECT_EQ(Problem, nullptr);
    if (Status == EFI_SUCCESS) {
      // Success at Nth means at least Nth - 1 allocations went through. An early success would
      // suggest that a failed allocation had been swallowed.
      ASSERT_GT(Nth, 5u) << "the package needs several blocks";
      EXPECT_EQ(Narrow(Render(Package)), "-t/4=m -verbose/0 -section/5=p q #1=x -d/1=a -Zap/3 #0=cmd");
      FreeParsedLine(Package);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Package, nullptr);
    // A failed parse must release the nodes it had already built, since the caller gets no package
    // to free.
    EXPECT_EQ(PoolBlocks(), Before);
    // Bounds the loop in case the parse never succeeds.
    ASSERT_LT(Nth, 200u);
  }
}

TEST_F(ShellParseCommandLineTest, CommandLineComesFromTheShellParameters)
{
  // ParseCommandLine takes no vector and reads the arguments from the shell, so access has to be
  // set up first.
  ASSERT_EQ(InitShellAccess(), EFI_SUCCESS);
  // "-b" turns page breaks on only with AutoPageBreak set and a parse that succeeds: the second
  // row lacks the first, the third fails on "-q". The row that turns them on stands last, so the
  // rows expecting false run before anything has switched them on.
  const struct {
    std::vector<std::u16string> Args;
    BOOLEAN AutoPageBreak;
    EFI_STATUS Status;
    bool PageBreak;
  } Cases[] = {
      {{u"ls", u"-r", u"x"}, TRUE, EFI_SUCCESS, false},
      {{u"ls", u"-b", u"x"}, FALSE, EFI_SUCCESS, false},
      {{u"ls", u"-q", u"-b"}, TRUE, EFI_VOLUME_CORRUPTED, false},
      {{u"ls", u"-b", u"x"}, TRUE, EFI_SUCCESS, true},
  };
  for (const auto &Case : Cases) {
    SetArgs(Case.Args);
    LIST_LINK *Package = nullptr;
    CHAR16 *Problem = nullptr;
    EXPECT_EQ(ParseCommandLine(LsList, &Package, &Problem, Case.AutoPageBreak, FALSE), Case.Status);
    EXPECT_EQ(PageBreak(), Case.PageBreak);
    if (Case.Status == EFI_SUCCESS) {
      // Both successful forms count "ls" and "x"; the option between them takes no position, so
      // "x" is at 1.
      EXPECT_EQ(CountPositionalArgs(Package), 2u);
      EXPECT_EQ(GetPositionalArg(Package, 1), std::u16string(u"x"));
    } else {
      ASSERT_NE(Problem, nullptr);
      EXPECT_EQ(std::u16string(Problem), u"-q");
      gBS->FreePool(Problem);
    }
    FreeParsedLine(Package);
  }
}

} // namespace
} // namespace Host::Test
