// The shell protocol's environment and aliases over the board's variable store.
#include "ShellProtocolFixture.h"

#include <algorithm>

namespace Host::Test {
namespace {

using ShellProtocolEnvTest = ShellProtocolTest;

// Unpacks names stored back to back, each with its own terminator, up to an empty string. For
// "ab", "c" the steps are 3 and 2 characters. Null and an empty list give the same result, so a
// caller can't tell them apart.
std::vector<std::u16string> NameList(const CHAR16 *Names)
{
  std::vector<std::u16string> Result;
  if (Names == nullptr) {
    return Result;
  }
  for (const CHAR16 *Name = Names; *Name != 0; Name += StrLen(Name) + 1) {
    Result.emplace_back(Name);
  }
  return Result;
}

TEST_F(ShellProtocolEnvTest, SetEnvStoresVolatileAndNonVolatileValuesWithoutTerminator)
{
  ASSERT_EQ(Shell_->SetEnv(u"alpha", u"one", TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"beta", u"two words", FALSE), EFI_SUCCESS);
  // The store holds just the characters of each value. The terminated strings seen through GetEnv
  // and GetEnvEx therefore can't be the stored bytes used as they are.
  EXPECT_EQ(Stored(), (VariableSet{{u"alpha", {u"one", kVolatile}}, {u"beta", {u"two words", kNonVolatile}}}));

  // Zero matches neither expected attribute value, so GetEnvEx must have filled it in.
  UINT32 Attributes = 0;
  EXPECT_EQ(TextOrNone(Shell_->GetEnvEx(u"beta", &Attributes)), u"two words");
  EXPECT_EQ(Attributes, kNonVolatile);
  EXPECT_EQ(TextOrNone(Shell_->GetEnv(u"alpha")), u"one");
  // Names in the list match exactly.
  EXPECT_EQ(Shell_->GetEnv(u"ALPHA"), nullptr);
}

// UEFI does not let a write change the attributes of an existing variable, so the old one has to
// be deleted before the new one is written. Both directions are tried, and exactly one variable
// may remain each time.
TEST_F(ShellProtocolEnvTest, ChangingVolatilityReplacesTheStoredVariable)
{
  ASSERT_EQ(Shell_->SetEnv(u"gamma", u"first", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"gamma", u"second", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Stored(), (VariableSet{{u"gamma", {u"second", kVolatile}}}));
  ASSERT_EQ(Shell_->SetEnv(u"gamma", u"third", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Stored(), (VariableSet{{u"gamma", {u"third", kNonVolatile}}}));
  UINT32 Attributes = 0;
  EXPECT_EQ(TextOrNone(Shell_->GetEnvEx(u"gamma", &Attributes)), u"third");
  EXPECT_EQ(Attributes, kNonVolatile);
}

// An empty value and a null one both delete. The variable must vanish from the store as well as
// from the shell's own list, or GetEnv would go on returning it.
TEST_F(ShellProtocolEnvTest, EmptyOrNullValueDeletesTheVariable)
{
  ASSERT_EQ(Shell_->SetEnv(u"one", u"1", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"two", u"2", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Shell_->SetEnv(u"one", u"", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Shell_->SetEnv(u"two", nullptr, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(Shell_->GetEnv(u"one"), nullptr);
  EXPECT_EQ(Shell_->GetEnv(u"two"), nullptr);
  EXPECT_EQ(NameList(Shell_->GetEnv(nullptr)), std::vector<std::u16string>{});
}

// A name, the shell setting it is tried under and the status SetEnv must give. EFI_SUCCESS marks
// names that look reserved but can be written.
struct RefusedName {
  const char16_t *Name;
  bool NoNest; // the shell was started with -nonest
  EFI_STATUS Expected;
};

class ShellProtocolRefusedNameTest : public ShellProtocolTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(ShellProtocolRefusedNameTest, SetEnvRefusesTheShellsOwnNamesWhileTheShellStillWritesThem)
{
  const RefusedName &Case = GetParam();
  if (Case.NoNest) {
    // Changes only the option bit. It is set before the first SetEnv, which has to see it when
    // deciding about "nonesting".
    ShellInfoObject.ShellInitSettings.OptionBits |= SHELL_OPTION_NO_NEST;
  }
  // Writes past the check in SetEnv, as the shell does for its own variables. This gives the
  // refused calls below an existing value that they must leave alone.
  ASSERT_EQ(StoreEnvVariable(Case.Name, u"kept", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Shell_->SetEnv(Case.Name, u"changed", TRUE), Case.Expected);
  // An empty value would delete the variable, so the refusal has to cover deletion as well as
  // change.
  EXPECT_EQ(Shell_->SetEnv(Case.Name, u"", TRUE), Case.Expected);
  const std::u16string Expected = Case.Expected == EFI_SUCCESS ? u"" : u"kept";
  // Where SetEnv is allowed, the second call has deleted the variable. Indexing the map then
  // creates an entry with an empty value, which is why the expected text is empty and no separate
  // lookup is needed.
  EXPECT_EQ(Stored()[Case.Name].Value, Expected);
  if (Case.Expected != EFI_SUCCESS) {
    EXPECT_EQ(TextOrNone(Shell_->GetEnv(Case.Name)), u"kept");
    // The ">v" file of a refused name cannot be written either, only read.
    SHELL_FILE_HANDLE File = nullptr;
    // Opening the variable as a file for writing would be a way round SetEnv, so it follows the
    // same rule, and so does CreateFile. The handle stays null on refusal.
    EXPECT_EQ(Shell_->OpenFileByName((u">v" + std::u16string(Case.Name)).c_str(), &File,
                                     EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(File, nullptr);
    EXPECT_EQ(Shell_->CreateFile((u">v" + std::u16string(Case.Name)).c_str(), 0, &File), EFI_INVALID_PARAMETER);
    ASSERT_EQ(Shell_->OpenFileByName((u">v" + std::u16string(Case.Name)).c_str(), &File, EFI_FILE_MODE_READ),
              EFI_SUCCESS);
    EXPECT_EQ(Shell_->CloseFile(File), EFI_SUCCESS);
  }
}

// "nonesting" appears twice: it is refused normally and writable once the no-nest option is set,
// while "lasterror" stays refused under that option. "LastError" and "cwd2" show that neither
// another case nor a longer name matches.
INSTANTIATE_TEST_SUITE_P(Names, ShellProtocolRefusedNameTest,
                         ::testing::Values(RefusedName{u"cwd", false, EFI_INVALID_PARAMETER},
                                           RefusedName{u"lasterror", false, EFI_INVALID_PARAMETER},
                                           RefusedName{u"profiles", false, EFI_INVALID_PARAMETER},
                                           RefusedName{u"uefishellsupport", false, EFI_INVALID_PARAMETER},
                                           RefusedName{u"uefishellversion", false, EFI_INVALID_PARAMETER},
                                           RefusedName{u"uefiversion", false, EFI_INVALID_PARAMETER},
                                           RefusedName{u"nonesting", false, EFI_INVALID_PARAMETER},
                                           RefusedName{u"lasterror", true, EFI_INVALID_PARAMETER},
                                           RefusedName{u"nonesting", true, EFI_SUCCESS},
                                           // Exact names only.
                                           RefusedName{u"LastError", false, EFI_SUCCESS},
                                           RefusedName{u"cwd2", false, EFI_SUCCESS}));

TEST_F(ShellProtocolEnvTest, SetEnvRefusesMissingOrEmptyNames)
{
  EXPECT_EQ(Shell_->SetEnv(nullptr, u"x", TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->SetEnv(u"", u"x", TRUE), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Stored().empty());
}

TEST_F(ShellProtocolEnvTest, NullNameListsEveryNameAsConsecutiveStringsEndingInAnEmptyOne)
{
  ASSERT_EQ(Shell_->SetEnv(u"first", u"1", TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"second", u"2", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"third", u"3", TRUE), EFI_SUCCESS);
  // The names take 5, 6 and 5 characters plus three terminators, so the closing empty string is at
  // index 19.
  const CHAR16 *Names = Shell_->GetEnv(nullptr);
  EXPECT_EQ(NameList(Names), (std::vector<std::u16string>{u"first", u"second", u"third"}));
  // After the last name an empty string.
  const UINTN Length = StrLen(u"first") + StrLen(u"second") + StrLen(u"third") + 3;
  EXPECT_EQ(Names[Length], 0);
}

TEST_F(ShellProtocolEnvTest, VariableWrittenBehindTheListIsFoundAndTheListReloaded)
{
  ASSERT_EQ(Shell_->SetEnv(u"known", u"k", TRUE), EFI_SUCCESS);
  // Goes straight to the variable store, so the shell's list in memory does not know the name yet.
  // GetEnvEx has to fall back to the store to find it.
  Store(u"other", u"from the store", kNonVolatile);
  UINT32 Attributes = 0;
  EXPECT_EQ(TextOrNone(Shell_->GetEnvEx(u"other", &Attributes)), u"from the store");
  EXPECT_EQ(Attributes, kNonVolatile);
  auto Names = NameList(Shell_->GetEnv(nullptr));
  // Sorted because a reload may list the names in another order than they were set; only the set
  // of names matters here.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"known", u"other"}));
  EXPECT_EQ(Shell_->GetEnv(u"missing"), nullptr);
}

// The volatility before and after the change, and the store call that fails. A change of
// volatility takes two calls, delete and write, so both positions can be tried.
struct FailedStore {
  bool OldVolatile;
  bool NewVolatile;
  unsigned FailingSetVariable; // which SetVariable call of the store fails
};

class ShellProtocolFailedStoreTest : public ShellProtocolTest, public ::testing::WithParamInterface<FailedStore> {};

TEST_P(ShellProtocolFailedStoreTest, FailedStoreKeepsTheOldValueInMemoryAndInTheStore)
{
  const FailedStore &Case = GetParam();
  ASSERT_EQ(Shell_->SetEnv(u"keep", u"old value", Case.OldVolatile), EFI_SUCCESS);
  // Taken after the old value is in place and before the fault is armed, so it is the exact state
  // that the failed call must leave.
  const VariableSet Before = Stored();
  B().Faults().Arm("SetVariable", Case.FailingSetVariable, EFI_DEVICE_ERROR);
  EXPECT_EQ(Shell_->SetEnv(u"keep", u"new value", Case.NewVolatile), EFI_DEVICE_ERROR);
  B().Faults().Clear();
  // When the second call fails, the old variable has already been deleted. This comparison then
  // holds only if SetEnv writes it back with its former attributes.
  EXPECT_EQ(Stored(), Before);
  UINT32 Attributes = 0;
  EXPECT_EQ(TextOrNone(Shell_->GetEnvEx(u"keep", &Attributes)), u"old value");
  EXPECT_EQ(Attributes, Case.OldVolatile ? kVolatile : kNonVolatile);
}

INSTANTIATE_TEST_SUITE_P(Writes, ShellProtocolFailedStoreTest,
                         ::testing::Values(
                             // Same attributes: the one write fails.
                             FailedStore{true, true, 1}, FailedStore{false, false, 1},
                             // Other attributes: the old variable is removed first, then the write fails.
                             FailedStore{false, true, 2}, FailedStore{true, false, 2},
                             // Other attributes: removing the old variable fails.
                             FailedStore{false, true, 1}));

// With no earlier value there is nothing to go back to, so the name must not stay in the shell's
// list either.
TEST_F(ShellProtocolEnvTest, FailedFirstStoreLeavesNoVariable)
{
  B().Faults().Arm("SetVariable", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Shell_->SetEnv(u"fresh", u"value", FALSE), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(Shell_->GetEnv(u"fresh"), nullptr);
}

TEST_F(ShellProtocolEnvTest, ExhaustedPoolDuringAStoreKeepsTheOldValue)
{
  ASSERT_EQ(Shell_->SetEnv(u"keep", u"old", FALSE), EFI_SUCCESS);
  const VariableSet Before = Stored();
  // Fails one allocation after the other. SetEnv may need fewer than three; the first round in
  // which it succeeds ends the loop, since the fault then lay beyond its last allocation.
  for (unsigned Nth = 1; Nth <= 3; Nth++) {
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    const EFI_STATUS Status = Shell_->SetEnv(u"keep", u"a much longer new value", FALSE);
    B().Faults().Clear();
    if (Status == EFI_SUCCESS) {
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Nth;
    EXPECT_EQ(Stored(), Before) << Nth;
    // Checks the list in memory apart from the store, because a store that ran out of pool could
    // have altered just one of them.
    EXPECT_EQ(TextOrNone(Shell_->GetEnv(u"keep")), u"old") << Nth;
  }
}

// Aliases.

using ShellProtocolAliasTest = ShellProtocolTest;

TEST_F(ShellProtocolAliasTest, AliasIsStoredLowerCaseWithTheCommandAndItsTerminator)
{
  // The command comes first and the alias second, then the replace flag and the volatile flag.
  // Only the alias name is turned to lower case; the command keeps its spelling.
  ASSERT_EQ(Shell_->SetAlias(u"ls -b", u"LB", FALSE, TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetAlias(u"echo kept", u"Keep", FALSE, FALSE), EFI_SUCCESS);
  // Unlike environment values, an alias is stored with its terminator: "ls -b" takes 6 characters
  // and "echo kept" takes 10. The explicit counts keep that terminator in the expected strings.
  EXPECT_EQ(Stored(gShellAliasVendorGuid),
            (VariableSet{{u"lb", {std::u16string(u"ls -b\0", 6), kVolatile}},
                         {u"keep", {std::u16string(u"echo kept\0", 10), kNonVolatile}}}));
  BOOLEAN Volatile = FALSE;
  EXPECT_EQ(TextOrNone(Shell_->GetAlias(u"lB", &Volatile)), u"ls -b");
  EXPECT_TRUE(Volatile);
  // Volatile still holds TRUE from the lookup before, so the FALSE below must have been written by
  // this call.
  EXPECT_EQ(TextOrNone(Shell_->GetAlias(u"KEEP", &Volatile)), u"echo kept");
  EXPECT_FALSE(Volatile);
  EXPECT_EQ(TextOrNone(Shell_->GetAlias(u"keep", nullptr)), u"echo kept");
  EXPECT_EQ(Shell_->GetAlias(u"none", &Volatile), nullptr);
}

TEST_F(ShellProtocolAliasTest, NullAliasListsEveryAliasNameEachEndingInASemicolon)
{
  // With no aliases the list is an empty string, not null.
  EXPECT_EQ(TextOrNone(Shell_->GetAlias(nullptr, nullptr)), u"");
  ASSERT_EQ(Shell_->SetAlias(u"one", u"a1", FALSE, TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetAlias(u"two", u"a2", FALSE, FALSE), EFI_SUCCESS);
  // An environment variable is no alias.
  ASSERT_EQ(Shell_->SetEnv(u"a3", u"three", TRUE), EFI_SUCCESS);
  const std::u16string List = TextOrNone(Shell_->GetAlias(nullptr, nullptr)).value_or(u"(none)");
  // Both orders are accepted, as the order of the names is not part of the rule. The environment
  // variable set above must not appear in either.
  EXPECT_TRUE(List == u"a1;a2;" || List == u"a2;a1;") << Narrow(List);
}

TEST_F(ShellProtocolAliasTest, OnlyAnAliasNamedLikeTheCommandBlocksAnAliasWithoutReplace)
{
  ASSERT_EQ(Shell_->SetAlias(u"first", u"word", FALSE, TRUE), EFI_SUCCESS);
  // An existing alias of the same name is redefined.
  EXPECT_EQ(Shell_->SetAlias(u"second", u"word", FALSE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(TextOrNone(Shell_->GetAlias(u"word", nullptr)), u"second");
  // A command that is itself an alias's name is refused unless replacing.
  EXPECT_EQ(Shell_->SetAlias(u"Word", u"other", FALSE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Shell_->GetAlias(u"other", nullptr), nullptr);
  EXPECT_EQ(Shell_->SetAlias(u"Word", u"other", TRUE, TRUE), EFI_SUCCESS);
  // The alias now stands for "Word" in the case it was given, although the check for an alias of
  // that name ignored case.
  EXPECT_EQ(TextOrNone(Shell_->GetAlias(u"other", nullptr)), u"Word");
}

// Without an alias argument the first argument is the name of the alias to delete, again in any
// case. A second deletion reports EFI_NOT_FOUND, so a caller can tell that nothing was removed.
TEST_F(ShellProtocolAliasTest, NullAliasDeletesTheAliasNamedByTheCommand)
{
  ASSERT_EQ(Shell_->SetAlias(u"echo gone", u"Gone", FALSE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Shell_->SetAlias(u"GONE", nullptr, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Stored(gShellAliasVendorGuid).empty());
  EXPECT_EQ(Shell_->SetAlias(u"gone", nullptr, TRUE, FALSE), EFI_NOT_FOUND);
}

TEST_F(ShellProtocolAliasTest, BuiltInAliasAndItsCommandCannotBeSetOrDeleted)
{
  // Registers "dir" as a built-in alias of "ls". It never enters the variable store, which is why
  // the store must still be empty at the end.
  ASSERT_EQ(RegisterAlias(u"ls", u"dir"), EFI_SUCCESS);
  EXPECT_EQ(Shell_->SetAlias(u"echo", u"dir", TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Shell_->SetAlias(u"echo", u"DIR", TRUE, TRUE), EFI_ACCESS_DENIED);
  // Taking the built-in's command "ls" as an alias name is refused too. The replace flag is TRUE
  // in all four calls and doesn't lift the refusal.
  EXPECT_EQ(Shell_->SetAlias(u"echo", u"ls", TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Shell_->SetAlias(u"dir", nullptr, TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Stored(gShellAliasVendorGuid).empty());
}

// The command is required in both uses, as the text to run or as the alias to delete. The refusals
// must come before anything is written.
TEST_F(ShellProtocolAliasTest, MissingOrEmptyCommandIsRefused)
{
  EXPECT_EQ(Shell_->SetAlias(nullptr, nullptr, TRUE, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->SetAlias(nullptr, u"x", TRUE, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->SetAlias(u"", u"x", TRUE, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Stored(gShellAliasVendorGuid).empty());
}

TEST_F(ShellProtocolAliasTest, StartUpAliasesAreWrittenWithoutChecks)
{
  ASSERT_EQ(RegisterAlias(u"ls", u"dir"), EFI_SUCCESS);
  // SetAlias would refuse this name because it is a registered built-in. This lower-level call has
  // no such check, so the start-up code can store the built-in aliases themselves, and the lookup
  // by "dir" then finds the entry.
  EXPECT_EQ(WriteAliasVariable(u"ls", u"Dir", TRUE), EFI_SUCCESS);
  EXPECT_EQ(TextOrNone(Shell_->GetAlias(u"dir", nullptr)), u"ls");
}

} // namespace
} // namespace Host::Test
