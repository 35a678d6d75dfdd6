// hostboard chooses "PlatformLang" only when nobody has chosen one yet.
#include "BoardProcess.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace Host::Test {
namespace {

// Checks a start of the board program against a variable store prepared beforehand. Where a case
// has an earlier choice, a Board inside the test writes it; the program then runs on the same
// state directory, and a second Board reads back what is stored. That directory is all the three
// share.
struct LanguageCase {
  const char *Name;
  std::optional<std::string> Chosen; // PlatformLang before the run
  std::string After;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of
// LanguageCase.
void PrintTo(const LanguageCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

const LanguageCase kLanguageCases[] = {
    {"DefaultWhenNoneChosen", std::nullopt, "en-US"},
    {"ChosenLanguageKept", std::string("fr-FR"), "fr-FR"},
};

// A variable's data as text without its terminator; nullopt when absent.
std::optional<std::string> ReadText(Board &B, const CHAR16 *Name)
{
  char Data[64] = {};
  UINTN Size = sizeof(Data);
  // Size goes in as the buffer's capacity and comes back as the data's length. Any error counts as
  // absent, a value over 64 bytes included.
  if (EFI_ERROR(B.Variables().GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, Data))) {
    return std::nullopt;
  }
  std::string Text(Data, Size);
  // "fr-FR" is stored as 6 bytes and comes back as 5 characters.
  if (!Text.empty() && Text.back() == '\0') {
    Text.pop_back();
  }
  return Text;
}

class PlatformLanguageTest : public ::testing::TestWithParam<LanguageCase> {
protected:
  static BoardOptions OptionsFor(const std::filesystem::path &State)
  {
    BoardOptions Options;
    Options.StateDir = State;
    Options.ManualClock = true;
    return Options;
  }
  TempDir State_;
};

TEST_P(PlatformLanguageTest, BoardSetsTheLanguageVariablesAtStart)
{
  const LanguageCase &Case = GetParam();
  if (Case.Chosen) {
    // Destroyed at the end of this block, before the program opens the same directory.
    Board Before(OptionsFor(State_.Path()));
    const std::string Value = *Case.Chosen;
    // Without the non-volatile attribute the choice would not outlast this Board.
    ASSERT_EQ(Before.Variables().SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                 EFI_VARIABLE_RUNTIME_ACCESS,
                                             Value.size() + 1, Value.c_str()),
              EFI_SUCCESS);
  }
  const BoardResult Result = RunBoardProgram(State_.Path(), {"--boot", "Hello.efi"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;

  Board After(OptionsFor(State_.Path()));
  EXPECT_EQ(ReadText(After, u"PlatformLang"), Case.After);
}

// GoogleTest accepts only unique names of letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Cases, PlatformLanguageTest, ::testing::ValuesIn(kLanguageCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace Host::Test
