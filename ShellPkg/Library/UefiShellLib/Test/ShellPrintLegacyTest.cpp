// Output and arguments through the older per-image shell interface, and with no shell.
#include "ShellTest.h"

#include <Library/ShellLib.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

// The sizes the standard-output file was asked to write.
struct WriteRecord {
  // One entry per call, so an empty list means that the file was not written to.
  std::vector<UINTN> Sizes;
};
// The write function gets no context pointer, so the running test's record is reached through this
// global.
WriteRecord *gRecord = nullptr;

EFI_STATUS EFIAPI RecordWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, const VOID *)
{
  gRecord->Sizes.push_back(*BufferSize);
  return EFI_SUCCESS;
}

// With neither the shell nor the parameters protocol installed, the library has to use the older
// interface or report that there is none.
ShellTestOptions NoShell()
{
  ShellTestOptions Options;
  Options.InstallShell = false;
  Options.InstallParameters = false;
  return Options;
}

// The older interface is filled in here but not made known to the library. Tests that want it set
// mEfiShellInterface themselves, and the last one leaves it unset.
class ShellPrintLegacyTest : public ShellTest {
protected:
  ShellPrintLegacyTest() : ShellTest(NoShell())
  {
    gRecord = &Record_;
    StdOut_.Write = RecordWrite;
    Interface_.StdOut = &StdOut_;
  }
  ~ShellPrintLegacyTest() override
  {
    // Both globals point at members of this fixture, so they are cleared before the members are
    // destroyed.
    mEfiShellInterface = nullptr;
    gRecord = nullptr;
  }

  WriteRecord Record_;
  EFI_FILE_PROTOCOL StdOut_ = {};
  LEGACY_SHELL_INTERFACE Interface_ = {};
};

TEST_F(ShellPrintLegacyTest, SizeIsInCharactersWithoutRedirectionArguments)
{
  // For abc the size is 3, in characters, when RedirArgc is 0, and 6, in bytes, when it is 2. An
  // empty text succeeds without a write.
  const struct {
    UINTN RedirArgc;
    const CHAR16 *Text;
    std::vector<UINTN> Sizes;
  } Cases[] = {{0, u"abc", {3}}, {2, u"abc", {6}}, {0, u"", {}}};
  mEfiShellInterface = &Interface_;
  for (const auto &Case : Cases) {
    Record_ = {};
    Interface_.RedirArgc = Case.RedirArgc;
    EXPECT_EQ(WriteToStdOut(Case.Text), EFI_SUCCESS);
    EXPECT_EQ(Record_.Sizes, Case.Sizes) << Case.RedirArgc;
  }
}

TEST_F(ShellPrintLegacyTest, ArgumentsComeFromTheOlderInterface)
{
  // Argv takes pointers to writable characters, so the words are arrays and not literals.
  CHAR16 Name[] = u"ls";
  CHAR16 Flag[] = u"-r";
  CHAR16 Word[] = u"foo";
  CHAR16 *Argv[] = {Name, Flag, Word};
  Interface_.Argv = Argv;
  Interface_.Argc = 3;
  mEfiShellInterface = &Interface_;
  const PARAM_DEFINITION List[] = {{u"-r", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};
  LIST_LINK *Package = nullptr;
  ASSERT_EQ(ParseCommandLine(List, &Package, nullptr, FALSE, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(GetFlagPresent(Package, u"-r"));
  // Index 0 is the command name, so foo is at 1. The u16string makes this a comparison of texts
  // and not of pointers.
  EXPECT_EQ(GetPositionalArg(Package, 1), std::u16string(u"foo"));
  FreeParsedLine(Package);
}

TEST_F(ShellPrintLegacyTest, WithoutAnyShellNothingIsWrittenOrParsed)
{
  EXPECT_EQ(WriteToStdOut(u"x"), EFI_UNSUPPORTED);
  EXPECT_THAT(Assertions(), ::testing::Contains(::testing::HasSubstr("ShellPrint.cpp")));
  // The start value is not null, so the check below proves that a failed parse clears the pointer.
  LIST_LINK *Package = reinterpret_cast<LIST_LINK *>(1);
  EXPECT_EQ(ParseCommandLine(EMPTY_CHECK_LIST, &Package, nullptr, FALSE, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(Package, nullptr);
}

} // namespace
} // namespace Host::Test
