// The command registry: order by collation, refused registrations, profiles, aliases,
// dispatch of internal and dynamic commands, help, and the collation choice.
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "CommandHelpStrDefs.h"
#include "HiiDatabase.h"
#include "ShellTest.h"

#include <Guid/GlobalVariable.h>
#include <Library/HiiLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

constexpr EFI_GUID kHelpListGuid = {0x2B8E61D4, 0x0C7F, 0x4A93, {0x8E, 0x15, 0x6D, 0x20, 0xB9, 0x47, 0xC3, 0x5A}};

// What the test command saw when it ran.
struct CommandRun {
  unsigned Calls = 0;
  // Starts at a value that differs from the null a dispatch is expected to pass, so the check can
  // tell that the command really stored it.
  EFI_HANDLE ImageHandle = reinterpret_cast<EFI_HANDLE>(1);
  EFI_SYSTEM_TABLE *SystemTable = nullptr;
  std::vector<std::u16string> Argv;
  // An input rather than a record: a test sets it before the dispatch and TestCommand returns it.
  SHELL_STATUS Result = SHELL_SUCCESS;
};
// Global because TestCommand is a plain function pointer with no context argument. The fixture's
// constructor clears it for each test.
CommandRun gRun;

SHELL_STATUS EFIAPI TestCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gRun.Calls++;
  gRun.ImageHandle = ImageHandle;
  gRun.SystemTable = SystemTable;
  gRun.Argv.clear();
  // Without shell parameters the loop ends at once and Argv stays empty.
  for (UINTN Index = 0; mShellParameters != nullptr && Index < mShellParameters->Argc; Index++) {
    gRun.Argv.emplace_back(mShellParameters->Argv[Index]);
  }
  // The chosen result is handed back so that a test can follow it through DispatchCommand to the
  // caller's RetVal.
  return gRun.Result;
}

const CHAR16 *EFIAPI TestManFile(VOID)
{
  return u"TestCommands";
}

// A dynamic command of another image.
struct DynamicRun {
  unsigned Calls = 0;
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  std::string HelpLanguage;
};
DynamicRun gDynamicRun;

SHELL_STATUS EFIAPI DynamicHandler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This, EFI_SYSTEM_TABLE *,
                                   EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, EFI_SHELL_PROTOCOL *Shell)
{
  gDynamicRun.Calls++;
  gDynamicRun.This = This;
  gDynamicRun.Parameters = ShellParameters;
  gDynamicRun.Shell = Shell;
  // A fixed result other than success, so a test can see that RetVal came from this handler and
  // not from a default.
  return SHELL_NOT_FOUND;
}

CHAR16 *EFIAPI DynamicHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, const CHAR8 *Language)
{
  // Kept so that the help test can check which language the library asked for.
  gDynamicRun.HelpLanguage = Language;
  static constexpr char16_t Text[] = u"Dynamic help.";
  VOID *Copy = nullptr;
  // The text must come from pool, since the receiver owns it and Take frees it with FreePool. The
  // size counts bytes and includes the terminator.
  if (gBS->AllocatePool(EfiBootServicesData, sizeof(Text), &Copy) != EFI_SUCCESS) {
    return nullptr;
  }
  std::memcpy(Copy, Text, sizeof(Text));
  return static_cast<CHAR16 *>(Copy);
}

// Takes over a pool string: copies it, frees it and returns the copy. Null becomes the text
// "<null>", so one comparison covers both a string and its absence.
std::u16string Take(CHAR16 *Pool)
{
  if (Pool == nullptr) {
    return u"<null>";
  }
  std::u16string Text(Pool);
  gBS->FreePool(Pool);
  return Text;
}

// Base fixture that brings the command library up around each test and takes it down afterwards.
// Tests may call CommandLibExit and CommandLibInit themselves, but should end with the library
// initialised, because the destructor calls CommandLibExit once more.
class CommandRegistryTest : public ShellTest {
protected:
  CommandRegistryTest() : Hii_(B())
  {
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    // The runtime services and HII globals are set before the library starts, as the library calls
    // below and the tests' help look-ups work through such globals.
    gRT = B().RuntimeServices();
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    gRun = {};
    gDynamicRun = {};
  }
  ~CommandRegistryTest() override
  {
    for (EFI_HANDLE Handle : DynamicHandles_) {
      gBS->UninstallProtocolInterface(Handle, &gEfiShellDynamicCommandProtocolGuid, Dynamic_.data());
    }
    CommandLibExit(gImageHandle, gST);
    // Hii_ is destroyed after this body ends, so the globals are cleared here and do not outlive
    // the database they point into.
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
  }

  // Registers TestCommand with harmless defaults: level 0, no profile, a result that may affect
  // the last error, and no help. A test then spells out just the values it is about.
  EFI_STATUS Register(const CHAR16 *Name, UINT32 Level = 0, const CHAR16 *Profile = u"", BOOLEAN CanAffect = TRUE,
                      EFI_HII_HANDLE Hii = nullptr, UINT16 HelpId = 0)
  {
    return RegisterCommand(Name, TestCommand, TestManFile, Level, Profile, CanAffect, Hii, HelpId);
  }

  void AddDynamic(const CHAR16 *Name)
  {
    auto &Record = Dynamic_.emplace_back();
    Record = {Name, DynamicHandler, DynamicHelp};
    // A null handle makes InstallProtocolInterface create a new one, so each dynamic command sits
    // on a handle of its own.
    EFI_HANDLE Handle = nullptr;
    // The address of Record is what gets installed, so the element must stay where it is in
    // Dynamic_ for as long as the protocol is installed.
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&Handle, &gEfiShellDynamicCommandProtocolGuid, EFI_NATIVE_INTERFACE, &Record),
        EFI_SUCCESS);
    DynamicHandles_.push_back(Handle);
  }

  // Reads the names straight from the registry's list, in list order, without the look-up
  // functions under test. The list is circular, so an empty one has its head as its own successor
  // and gives an empty vector.
  static std::vector<std::u16string> CommandNames()
  {
    std::vector<std::u16string> Names;
    const LIST_LINK *Head = CommandListHead();
    for (const LIST_LINK *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
      Names.emplace_back(BASE_CR(Node, COMMAND_ENTRY, Link)->CommandString);
    }
    return Names;
  }

  // Gives each alias as "alias=command", in list order, so that RegisterAlias(u"ls", u"dir") shows
  // up as "dir=ls".
  static std::vector<std::u16string> AliasWords()
  {
    std::vector<std::u16string> Words;
    const LIST_LINK *Head = AliasListHead();
    for (const LIST_LINK *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
      const ALIAS_ENTRY *Entry = BASE_CR(Node, ALIAS_ENTRY, Link);
      Words.push_back(std::u16string(Entry->Alias) + u"=" + Entry->CommandString);
    }
    return Words;
  }

  HiiDatabase Hii_;
  // Room reserved so that installed records never move.
  std::vector<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL> Dynamic_ = [] {
    std::vector<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL> V;
    // Eight is the limit for a test: a ninth AddDynamic would make the vector reallocate and leave
    // installed interfaces pointing at the old storage.
    V.reserve(8);
    return V;
  }();
  std::vector<EFI_HANDLE> DynamicHandles_;
};

struct OrderCase {
  const char *Name;
  std::vector<std::u16string> Registered;
  std::vector<std::u16string> Expected;
};

// CaseIgnored tells collation from plain code order, which would put "MKDIR" before "cd".
// IntoTheMiddle inserts at the front, the middle and the end: m, then m z, a m z, a m n z, and at
// last a b m n z.
const OrderCase kOrderCases[] = {
    {"ThreeLetters", {u"b", u"a", u"c"}, {u"a", u"b", u"c"}},
    {"Reversed", {u"ver", u"type", u"rm", u"ls", u"cd"}, {u"cd", u"ls", u"rm", u"type", u"ver"}},
    {"CaseIgnored", {u"Ls", u"cd", u"Attrib", u"MKDIR"}, {u"Attrib", u"cd", u"Ls", u"MKDIR"}},
    {"PrefixesFirst", {u"abc", u"a", u"ab"}, {u"a", u"ab", u"abc"}},
    {"AlreadySorted", {u"alias", u"cls", u"echo"}, {u"alias", u"cls", u"echo"}},
    {"IntoTheMiddle", {u"m", u"z", u"a", u"n", u"b"}, {u"a", u"b", u"m", u"n", u"z"}},
};

class CommandOrderTest : public CommandRegistryTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CommandOrderTest, ListStaysInCollationOrder)
{
  for (const auto &Name : GetParam().Registered) {
    ASSERT_EQ(Register(Name.c_str()), EFI_SUCCESS);
  }
  EXPECT_EQ(CommandNames(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Reuses the command cases for aliases. Every alias has the same command, "target", so only the
// alias word can decide the order.
TEST_P(CommandOrderTest, AliasesStayInCollationOrderOfTheirWords)
{
  for (const auto &Word : GetParam().Registered) {
    ASSERT_EQ(RegisterAlias(u"target", Word.c_str()), EFI_SUCCESS);
  }
  std::vector<std::u16string> Expected;
  for (const auto &Word : GetParam().Expected) {
    Expected.push_back(Word + u"=target");
  }
  EXPECT_EQ(AliasWords(), Expected);
}

// One registration and the status it should get. A null Existing means that the registry starts
// empty; otherwise that name is put there first, as a dynamic command if ExistingIsDynamic is set
// and as an internal one if not.
struct RefusalCase {
  const char *Name;
  const CHAR16 *Existing;
  bool ExistingIsDynamic;
  const CHAR16 *Command;
  UINT32 Level;
  EFI_STATUS Expected;
};

// Level 3 is the highest one accepted and 4 the first refused. Names clash without regard to case
// and also with dynamic commands, but "lsx" does not clash with "ls", so a shared prefix is no
// match.
const RefusalCase kRefusalCases[] = {
    {"LevelThreeAccepted", nullptr, false, u"ls", 3, EFI_SUCCESS},
    {"LevelZeroAccepted", nullptr, false, u"ls", 0, EFI_SUCCESS},
    {"LevelFourRefused", nullptr, false, u"ls", 4, EFI_UNSUPPORTED},
    {"HugeLevelRefused", nullptr, false, u"ls", 0xFFFFFFFF, EFI_UNSUPPORTED},
    {"SameNameOtherCase", u"ls", false, u"Ls", 0, EFI_ALREADY_STARTED},
    {"SameNameExactly", u"cd", false, u"cd", 0, EFI_ALREADY_STARTED},
    {"DynamicName", u"dyn", true, u"DYN", 0, EFI_ALREADY_STARTED},
    {"OtherName", u"ls", false, u"lsx", 0, EFI_SUCCESS},
};

class CommandRefusalTest : public CommandRegistryTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CommandRefusalTest, RefusedRegistrationStoresNothing)
{
  const RefusalCase &Case = GetParam();
  if (Case.Existing != nullptr) {
    if (Case.ExistingIsDynamic) {
      AddDynamic(Case.Existing);
    } else {
      ASSERT_EQ(Register(Case.Existing), EFI_SUCCESS);
    }
  }
  const auto Before = CommandNames();
  // The profile name is there to leave a trace: had a refused call stored it, GetProfileList would
  // no longer be null below.
  EXPECT_EQ(Register(Case.Command, Case.Level, u"Refused"), Case.Expected);
  if (Case.Expected == EFI_SUCCESS) {
    EXPECT_EQ(CommandNames().size(), Before.size() + 1);
    EXPECT_TRUE(IsInternalCommand(Case.Command));
  } else {
    EXPECT_EQ(CommandNames(), Before);
    // The existing command was registered with an empty profile, so it adds nothing to the list
    // itself.
    EXPECT_EQ(GetProfileList(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(CommandRegistryTest, RegistrationOutOfPoolLeavesListAndPoolAsTheyWere)
{
  ASSERT_EQ(Register(u"cd"), EFI_SUCCESS);
  // The number of pool blocks that the current image holds with one command registered. A failed
  // registration has to come back to exactly this number.
  const size_t Held = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
  // The entry, then the name copy.
  for (unsigned Nth : {1u, 2u}) {
    // Makes the Nth AllocatePool call from here on fail. With 1 there is nothing to undo; with 2
    // the entry already exists and has to be freed again.
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Register(u"ls"), EFI_OUT_OF_RESOURCES) << Nth;
    // Cleared before the checks so that an armed fault cannot reach later allocations.
    B().Faults().Clear();
    EXPECT_EQ(CommandNames(), std::vector<std::u16string>{u"cd"});
    EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Held);
  }
}

TEST_F(CommandRegistryTest, AliasOutOfPoolLeavesListAndPoolAsTheyWere)
{
  ASSERT_EQ(RegisterAlias(u"ls", u"dir"), EFI_SUCCESS);
  const size_t Held = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
  // The entry, the command copy, the alias copy.
  for (unsigned Nth : {1u, 2u, 3u}) {
    // The third round is the hardest one: both the entry and the command copy exist by then and
    // must be given back.
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(RegisterAlias(u"rm", u"del"), EFI_OUT_OF_RESOURCES) << Nth;
    B().Faults().Clear();
    EXPECT_EQ(AliasWords(), std::vector<std::u16string>{u"dir=ls"});
    EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Held);
  }
}

TEST_F(CommandRegistryTest, DestructorFreesCommandsAliasesAndProfiles)
{
  // The fixture has already started the library, so it is shut down first. Before then counts the
  // blocks held without it, and the exit below must return to that count.
  CommandLibExit(gImageHandle, gST);
  const size_t Before = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
  ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  ASSERT_EQ(Register(u"ls", 0, u"Install"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"cd", 0, u"Debug1"), EFI_SUCCESS);
  ASSERT_EQ(RegisterAlias(u"ls", u"dir"), EFI_SUCCESS);
  CommandLibExit(gImageHandle, gST);
  EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Before);
  EXPECT_EQ(GetProfileList(), nullptr);
  EXPECT_EQ(gUnicodeCollation, nullptr);
  // Starting again shows that no command or alias survived, and leaves the library initialised for
  // the fixture's destructor.
  ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_TRUE(CommandNames().empty());
  EXPECT_TRUE(AliasWords().empty());
}

// A library's rows as RegisterCommand registers them: one row a command, each with the
// library's values, a refused row leaving the others.
TEST_F(CommandRegistryTest, CommandRowsAreRegisteredWithTheirLibrarysValues)
{
  // Rows out of order, with help ids 7 to 10. "Alpha" differs from "alpha" in case alone, so its
  // row is refused and "mid" after it must still be registered.
  static constexpr SHELL_COMMAND_ROW kRows[] = {
      {u"zeta", TestCommand, 7},
      {u"alpha", TestCommand, 8, FALSE},
      {u"Alpha", TestCommand, 9},
      {u"mid", TestCommand, 10},
  };
  // WithHelp decides whether the rows' help ids are stored. Level 4 is refused for every row, so
  // that case expects no names and no profile.
  struct Case {
    UINT32 Level;
    BOOLEAN WithHelp;
    std::vector<std::u16string> Names;
  };
  const Case kCases[] = {
      {3, TRUE, {u"alpha", u"mid", u"zeta"}},
      {3, FALSE, {u"alpha", u"mid", u"zeta"}},
      {4, TRUE, {}},
  };
  for (const Case &C : kCases) {
    // Each case starts from an empty registry, or the names of the case before would be refused as
    // duplicates.
    CommandLibExit(gImageHandle, gST);
    ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    RegisterCommandRows(kRows, {TestManFile, C.Level, u"Rows", nullptr, C.WithHelp});
    EXPECT_EQ(CommandNames(), C.Names) << C.Level;
    const LIST_LINK *Head = CommandListHead();
    for (const LIST_LINK *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
      const COMMAND_ENTRY *Entry = BASE_CR(Node, COMMAND_ENTRY, Link);
      const std::u16string Name(Entry->CommandString);
      // Finds the row an entry came from; what is neither "alpha" nor "mid" is taken as "zeta".
      // The second spelling of alpha has no branch, so an entry made from it would fail here: its
      // help id would be 9 where 8 is expected.
      const SHELL_COMMAND_ROW &Row = Name == u"alpha" ? kRows[1] : Name == u"mid" ? kRows[3] : kRows[0];
      EXPECT_EQ(Entry->CanAffectLastError, Row.CanAffectLastError) << std::string(Name.begin(), Name.end());
      EXPECT_EQ(Entry->HelpStringId, C.WithHelp ? Row.HelpId : 0);
      EXPECT_EQ(Entry->GetManFileName, TestManFile);
    }
    if (C.Names.empty()) {
      EXPECT_EQ(GetProfileList(), nullptr);
    } else {
      ASSERT_NE(GetProfileList(), nullptr);
      // Three commands were registered with this profile, yet it is listed once.
      EXPECT_EQ(std::u16string(GetProfileList()), u";Rows;");
    }
  }
}

struct ProfileCase {
  const char *Name;
  std::vector<std::u16string> Profiles;
  const CHAR16 *Expected;
};

// The list opens with a semicolon and closes each entry with one. A profile whose text already
// occurs in the list is not added: "Debug" after "Debug1" leaves ";Debug1;", and "network" after
// "network1" changes nothing. A null Expected means that no list exists at all, rather than an
// empty string.
const ProfileCase kProfileCases[] = {
    {"TwoProfilesOnce", {u"Driver1", u"network1", u"Driver1"}, u";Driver1;network1;"},
    {"PartOfAnEntryNotAdded", {u"Driver1", u"network1", u"network"}, u";Driver1;network1;"},
    {"PrefixNotAdded", {u"Debug1", u"Debug"}, u";Debug1;"},
    {"EmptyAddsNothing", {u""}, nullptr},
    {"EmptyBetween", {u"Install", u"", u"Debug1"}, u";Install;Debug1;"},
};

class ProfileListTest : public CommandRegistryTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileListTest, ProfilesAreListedOnceInRegistrationOrder)
{
  unsigned Index = 0;
  for (const auto &Profile : GetParam().Profiles) {
    // Gives the commands the names cmda, cmdb, cmdc and so on, so that a repeated profile is not
    // hidden behind a refused duplicate name.
    const std::u16string Name = u"cmd" + std::u16string(1, u'a' + Index++);
    ASSERT_EQ(Register(Name.c_str(), 0, Profile.c_str()), EFI_SUCCESS);
  }
  if (GetParam().Expected == nullptr) {
    EXPECT_EQ(GetProfileList(), nullptr);
  } else {
    // A fatal check, because building a string from a null pointer on the next line would be
    // undefined.
    ASSERT_NE(GetProfileList(), nullptr);
    EXPECT_EQ(std::u16string(GetProfileList()), GetParam().Expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileListTest, ::testing::ValuesIn(kProfileCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct AliasLookupCase {
  const CHAR16 *Name;
  bool Expected;
};

// Both the alias and the command it stands for count as a match, so "del" and "rm" are found
// alike. Parts such as "de", extensions such as "dirx", the empty string and null are not.
TEST_F(CommandRegistryTest, BuiltInAliasMatchesEitherWordWithoutCase)
{
  ASSERT_EQ(RegisterAlias(u"rm", u"del"), EFI_SUCCESS);
  ASSERT_EQ(RegisterAlias(u"ls", u"dir"), EFI_SUCCESS);
  const AliasLookupCase Cases[] = {
      {u"del", true}, {u"DEL", true},   {u"rm", true},  {u"Dir", true}, {u"LS", true},
      {u"de", false}, {u"dirx", false}, {u"cp", false}, {u"", false},
  };
  for (size_t Index = 0; Index < std::size(Cases); Index++) {
    EXPECT_EQ(IsBuiltInAlias(Cases[Index].Name), Cases[Index].Expected) << "case " << Index;
  }
  EXPECT_FALSE(IsBuiltInAlias(nullptr));
}

// Typed is the name given to DispatchCommand and Args the argument list the command should see.
// Result is what the command returns, and CanAffect the flag it is registered with.
struct DispatchCase {
  const char *Name;
  const CHAR16 *Typed;
  std::vector<std::u16string> Args;
  SHELL_STATUS Result;
  BOOLEAN CanAffect;
};

// The cases vary the spelling of the name, the number of arguments, the result and the flag.
// HighStatus expects 0xFFFFFFFF to reach the caller unchanged.
const DispatchCase kDispatchCases[] = {
    {"Success", u"hello", {u"hello", u"-a", u"fs0:\\x"}, SHELL_SUCCESS, TRUE},
    {"OtherCase", u"HELLO", {u"HELLO"}, SHELL_INVALID_PARAMETER, TRUE},
    {"NoLastError", u"Hello", {u"Hello", u"one", u"two", u"three"}, SHELL_NOT_FOUND, FALSE},
    {"HighStatus", u"hello", {u"hello"}, 0xFFFFFFFF, TRUE},
};

class DispatchTest : public CommandRegistryTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, RunsTheCommandWithItsArgumentsAndReportsItsResult)
{
  const DispatchCase &Case = GetParam();
  ASSERT_EQ(Register(u"hello", 0, u"", Case.CanAffect), EFI_SUCCESS);
  // A second command, so that the look-up has something to choose from.
  ASSERT_EQ(Register(u"other"), EFI_SUCCESS);
  SetArgs(Case.Args);
  gRun.Result = Case.Result;

  // Both outputs start with values that differ from the expected ones, so an output that was not
  // written fails its check.
  SHELL_STATUS RetVal = 0x55;
  BOOLEAN CanAffect = !Case.CanAffect;
  // The returned status says that the command was found and run, even when the command itself
  // failed; the command's own result arrives in RetVal.
  EXPECT_EQ(DispatchCommand(Case.Typed, &RetVal, &CanAffect), EFI_SUCCESS);
  EXPECT_EQ(gRun.Calls, 1u);
  // CommandRun starts this field at 1, so null proves that the dispatch passed null.
  EXPECT_EQ(gRun.ImageHandle, nullptr);
  EXPECT_EQ(gRun.SystemTable, gST);
  EXPECT_EQ(gRun.Argv, Case.Args);
  EXPECT_EQ(RetVal, Case.Result);
  EXPECT_EQ(CanAffect, Case.CanAffect);

  // Without the optional outputs the command still runs.
  EXPECT_EQ(DispatchCommand(Case.Typed, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gRun.Calls, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(CommandRegistryTest, UnknownCommandTouchesNothing)
{
  ASSERT_EQ(Register(u"hello"), EFI_SUCCESS);
  AddDynamic(u"dyn");
  SHELL_STATUS RetVal = 0x55;
  // 7 is neither TRUE nor FALSE, so it can only still be there afterwards if nobody wrote the
  // flag.
  BOOLEAN CanAffect = 7;
  // Near misses: a name cut short, a name with a letter too many, a dynamic name cut short and the
  // empty string.
  for (const CHAR16 *Name : {u"hell", u"helloo", u"dy", u""}) {
    EXPECT_EQ(DispatchCommand(Name, &RetVal, &CanAffect), EFI_NOT_FOUND);
  }
  EXPECT_EQ(RetVal, 0x55u);
  EXPECT_EQ(CanAffect, 7);
  EXPECT_EQ(gRun.Calls, 0u);
  EXPECT_EQ(gDynamicRun.Calls, 0u);
}

// The command a walk of the list finds by collation, as a look-up must find it.
const COMMAND_ENTRY *WalkedCommand(const CHAR16 *Name)
{
  const LIST_LINK *Head = CommandListHead();
  for (const LIST_LINK *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
    const COMMAND_ENTRY *Entry = BASE_CR(Node, COMMAND_ENTRY, Link);
    // Compares through the service held at the moment of the call, so the answer follows a test
    // that swaps gUnicodeCollation.
    if (gUnicodeCollation->StriColl(gUnicodeCollation, Entry->CommandString, Name) == 0) {
      return Entry;
    }
  }
  return nullptr;
}

// Each command's flag tells which one DispatchCommand ran.
void ExpectLookUpAsTheWalk(const CHAR16 *Name, size_t Step)
{
  // Names the step and the name asked for in a failure message. The name is narrowed character by
  // character, so text outside ASCII does not come out readable.
  const std::string Trace =
      "step " + std::to_string(Step) + " " + std::string(Name, Name + std::u16string(Name).size());
  const COMMAND_ENTRY *Walked = WalkedCommand(Name);
  EXPECT_EQ(IsInternalCommand(Name), Walked != nullptr) << Trace;
  // This holds only while no dynamic command is installed: the walk covers internal commands
  // alone, while IsCommandKnown counts dynamic ones as well.
  EXPECT_EQ(IsCommandKnown(Name), Walked != nullptr) << Trace;
  BOOLEAN CanAffect = 7;
  // The helper runs many times in one test, so it checks the growth of the call count and not its
  // total.
  const unsigned Calls = gRun.Calls;
  EXPECT_EQ(DispatchCommand(Name, nullptr, &CanAffect), Walked != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND) << Trace;
  EXPECT_EQ(gRun.Calls, Calls + (Walked != nullptr ? 1 : 0)) << Trace;
  EXPECT_EQ(CanAffect, Walked != nullptr ? Walked->CanAffectLastError : 7) << Trace;
}

// Compares the look-up functions with a plain walk of the list for many names in a chosen order.
// The order matters, because a look-up may remember what it found last and must not let that
// answer for a different name.
TEST_F(CommandRegistryTest, LookUpsFindWhatAWalkOfTheListFinds)
{
  const std::u16string Long(40, u'q');
  std::vector<std::u16string> Names = {u"set", u"se", u"setsize", u"for", u"endfor", u"If",
                                       u"a",   u"ab", u"Zed",     Long,   u"ls",     u"\u00E9t\u00E9"};
  // More commands than the index first holds, registered out of order.
  for (unsigned Index = 0; Index < 140; Index++) {
    // Builds 140 three-letter names such as "caa", "chb" and "coc". The middle letter repeats
    // after 26 steps and the last after 11, so no pair comes twice before step 286 and all 140
    // differ.
    Names.push_back(u"c" + std::u16string(1, u'a' + (Index * 7) % 26) + std::u16string(1, u'a' + Index % 11));
  }
  // Alternates from one registration to the next, so names registered side by side carry different
  // flags and a mix-up between them shows.
  bool Flag = false;
  for (const auto &Name : Names) {
    const EFI_STATUS Status = RegisterCommand(Name.c_str(), TestCommand, TestManFile, 0, u"", Flag, nullptr, 0);
    ASSERT_TRUE(Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED);
    Flag = !Flag;
  }
  ASSERT_EQ(RegisterAlias(u"ls", u"dir"), EFI_SUCCESS);
  // Makes sure that the index had to grow, as it starts with room for 64 commands.
  ASSERT_GT(CommandNames().size(), 100u);

  // Repeats, other cases, prefixes and extensions of a name just found, alias words,
  // names past what a look-up remembers, and no name at all.
  std::vector<std::u16string> Asked = {u"set",
                                       u"set",
                                       u"SET",
                                       u"se",
                                       u"s",
                                       u"sets",
                                       u"setsize",
                                       u"SETSIZE",
                                       u"setsizex",
                                       u"",
                                       u"for",
                                       u"endfor",
                                       u"ENDFOR",
                                       u"endfo",
                                       u"if",
                                       u"iF",
                                       u"dir",
                                       u"ls",
                                       u"LS",
                                       Long,
                                       Long,
                                       Long + u"q",
                                       u"Q" + Long.substr(1),
                                       u"zed",
                                       u"ze",
                                       u"zz",
                                       u"\u00C9T\u00C9",
                                       u"0",
                                       u"~"};
  for (const auto &Name : Names) {
    Asked.push_back(Name);
  }
  // The names are asked for again from last to first, so that the second pass does not repeat the
  // order of the first.
  for (auto Name = Names.rbegin(); Name != Names.rend(); ++Name) {
    std::u16string Upper = *Name;
    for (auto &Char : Upper) {
      // Raises the ASCII letters a to z and leaves the rest alone, so "caa" becomes "CAA" while
      // the accented letters stay as they are.
      Char = Char >= u'a' && Char <= u'z' ? char16_t(Char - 0x20) : Char;
    }
    Asked.push_back(Upper);
    // Follows a name that was just found with the same name plus one letter, so that a remembered
    // match by prefix would be caught.
    Asked.push_back(Upper + u"x");
  }
  for (size_t Step = 0; Step < Asked.size(); Step++) {
    ExpectLookUpAsTheWalk(Asked[Step].c_str(), Step);
  }
  // The two neighbours of the first name are told apart by their flags.
  BOOLEAN SetFlag = 7;
  BOOLEAN SeFlag = 7;
  ASSERT_EQ(DispatchCommand(u"set", nullptr, &SetFlag), EFI_SUCCESS);
  ASSERT_EQ(DispatchCommand(u"se", nullptr, &SeFlag), EFI_SUCCESS);
  // "set" was registered first, with the flag FALSE, and "se" second, with TRUE.
  EXPECT_EQ(SetFlag, FALSE);
  EXPECT_EQ(SeFlag, TRUE);
}

// A collation service that orders names the other way round and minds their case.
INTN EFIAPI ReversedStriColl(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *First, const CHAR16 *Second)
{
  // Skips what the two names share; the first difference then decides, with the operands swapped.
  // For "a" and "b" this gives 98 - 97 = 1, so "a" sorts after "b". "SET" and "set" give 115 - 83
  // = 32, so they are not equal. Only identical names give 0.
  while (*First != 0 && *First == *Second) {
    First++;
    Second++;
  }
  return INTN(*Second) - INTN(*First);
}

TEST_F(CommandRegistryTest, LookUpsFollowTheCollationServiceHeldAtTheTime)
{
  EFI_UNICODE_COLLATION_PROTOCOL *const Held = gUnicodeCollation;
  // A copy of the held service in which only StriColl is replaced, so that its other members keep
  // working.
  EFI_UNICODE_COLLATION_PROTOCOL Reversed = *Held;
  Reversed.StriColl = ReversedStriColl;
  const std::vector<std::u16string> Names = {u"alias", u"cd", u"echo", u"for", u"ls", u"set", u"type", u"ver"};
  // These are inserted under the held service, so the list runs forwards. To the reversed service
  // it is in the wrong order, and a search that relied on the order of the list would miss names.
  for (const auto &Name : Names) {
    ASSERT_EQ(Register(Name.c_str()), EFI_SUCCESS);
  }
  // Found, and remembered, under the held service.
  EXPECT_TRUE(IsInternalCommand(u"SET"));
  const std::vector<std::u16string> Asked = {u"SET", u"set", u"alias", u"ver", u"Ver", u"ls", u"l", u"x"};
  gUnicodeCollation = &Reversed;
  size_t Step = 0;
  for (const auto &Name : Asked) {
    ExpectLookUpAsTheWalk(Name.c_str(), Step++);
  }
  // The answer found above under the other service must not be reused: this one tells upper case
  // from lower.
  EXPECT_FALSE(IsInternalCommand(u"SET"));
  EXPECT_TRUE(IsInternalCommand(u"ver"));
  // Registered while the other service is held: every name is still found by either.
  ASSERT_EQ(Register(u"mid"), EFI_SUCCESS);
  for (const auto &Name : Asked) {
    ExpectLookUpAsTheWalk(Name.c_str(), Step++);
  }
  // Put back before the test ends, because Reversed is a local and the global must not point to it
  // afterwards. The checks after this cover "mid", which was registered under the other order.
  gUnicodeCollation = Held;
  for (const auto &Name : Asked) {
    ExpectLookUpAsTheWalk(Name.c_str(), Step++);
  }
  EXPECT_TRUE(IsInternalCommand(u"MID"));
  EXPECT_TRUE(IsInternalCommand(u"SET"));
}

// Guards against a look-up that remembers an entry after CommandLibExit has freed it.
TEST_F(CommandRegistryTest, ANameFoundBeforeIsNotFoundOnceTheCommandsAreGone)
{
  ASSERT_EQ(Register(u"hello"), EFI_SUCCESS);
  EXPECT_EQ(DispatchCommand(u"hello", nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(IsCommandKnown(u"hello"));
  CommandLibExit(gImageHandle, gST);
  ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_FALSE(IsCommandKnown(u"hello"));
  EXPECT_EQ(DispatchCommand(u"hello", nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(gRun.Calls, 1u);
  // Registered with FALSE this time, where the first registration had TRUE, so the flag read below
  // must come from the new entry.
  EXPECT_EQ(Register(u"hello", 0, u"", FALSE), EFI_SUCCESS);
  BOOLEAN CanAffect = 7;
  EXPECT_EQ(DispatchCommand(u"hello", nullptr, &CanAffect), EFI_SUCCESS);
  EXPECT_EQ(CanAffect, FALSE);
}

TEST_F(CommandRegistryTest, CommandsAreFoundWhenTheirIndexCannotGrow)
{
  // The index first holds 64 commands; the 65th registration's third allocation grows it
  // (its entry and name copy come first).
  std::vector<std::u16string> Names;
  // Gives names from "naa" on, with the middle letter moving every 26 names: index 64 is "ncm",
  // since 64 / 26 is 2 and 64 % 26 is 12, and index 65 is "ncn".
  for (unsigned Index = 0; Index < 66; Index++) {
    Names.push_back(u"n" + std::u16string(1, u'a' + Index / 26) + std::u16string(1, u'a' + Index % 26));
  }
  for (unsigned Index = 0; Index < 64; Index++) {
    ASSERT_EQ(Register(Names[Index].c_str(), 0, u"", Index % 2 == 0), EFI_SUCCESS);
  }
  // Armed after 64 commands have filled the index, so the next registration gets its entry and its
  // name copy but cannot grow the index. It must still succeed, with the command reachable.
  B().Faults().Arm("AllocatePool", 3, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Register(Names[64].c_str(), 0, u"", TRUE), EFI_SUCCESS);
  B().Faults().Clear();
  for (unsigned Index = 0; Index < 65; Index++) {
    ExpectLookUpAsTheWalk(Names[Index].c_str(), Index);
    // Checked directly as well, because the comparison with the walk would also pass if both
    // failed to find the name.
    EXPECT_TRUE(IsInternalCommand(Names[Index].c_str())) << Index;
  }
  // Not registered yet, so the look-up must also give a correct miss while the index is short.
  EXPECT_FALSE(IsInternalCommand(Names[65].c_str()));
  // A later registration builds the index again.
  EXPECT_EQ(Register(Names[65].c_str()), EFI_SUCCESS);
  for (unsigned Index = 0; Index < 66; Index++) {
    EXPECT_TRUE(IsInternalCommand(Names[Index].c_str())) << Index;
  }
  EXPECT_FALSE(IsInternalCommand(u"nz"));
}

TEST_F(CommandRegistryTest, DynamicCommandRunsAfterInternalOnesAndLeavesTheFlag)
{
  // Installed ahead of "dyn", so that the search has to pass a dynamic command that does not
  // match.
  AddDynamic(u"first");
  AddDynamic(u"dyn");
  ASSERT_EQ(Register(u"internal"), EFI_SUCCESS);
  EXPECT_TRUE(IsDynamicCommand(u"DYN"));
  EXPECT_FALSE(IsInternalCommand(u"dyn"));
  EXPECT_TRUE(IsCommandKnown(u"dyn"));
  EXPECT_FALSE(IsDynamicCommand(u"internal"));
  // Compares addresses: the result must be the installed record itself. That works because
  // Dynamic_ does not move its elements.
  EXPECT_EQ(FindDynamicCommand(u"Dyn"), &Dynamic_[1]);

  SHELL_STATUS RetVal = 0;
  BOOLEAN CanAffect = 7;
  EXPECT_EQ(DispatchCommand(u"Dyn", &RetVal, &CanAffect), EFI_SUCCESS);
  EXPECT_EQ(gDynamicRun.Calls, 1u);
  EXPECT_EQ(gDynamicRun.This, &Dynamic_[1]);
  EXPECT_EQ(gDynamicRun.Parameters, mShellParameters);
  EXPECT_EQ(gDynamicRun.Shell, mShellProtocol);
  EXPECT_EQ(RetVal, SHELL_NOT_FOUND);
  // A dynamic command has no such flag to report, so the caller's value stays as it was.
  EXPECT_EQ(CanAffect, 7);
  EXPECT_EQ(gRun.Calls, 0u);
}

TEST_F(CommandRegistryTest, HelpComesFromThePackageFirstThenFromTheDynamicCommand)
{
  // Adds the test's own string package, from which "hello" gets its help by string id.
  EFI_HII_HANDLE Hii = AddHiiPackageList(&kHelpListGuid, nullptr, CommandHelpStrings, nullptr);
  ASSERT_NE(Hii, nullptr);
  ASSERT_EQ(Register(u"hello", 0, u"", TRUE, Hii, STR_HELP_HELLO), EFI_SUCCESS);
  ASSERT_EQ(Register(u"nohelp"), EFI_SUCCESS);
  AddDynamic(u"dyn");

  EXPECT_EQ(Take(GetCommandHelpText(u"HELLO")), u"Says hello.\r\n");
  // The internal look-up covers registered commands only, so a dynamic name gives null here, while
  // GetCommandHelpText goes on to ask the dynamic command.
  EXPECT_EQ(Take(GetInternalCommandHelp(u"dyn")), u"<null>");
  EXPECT_EQ(Take(GetCommandHelpText(u"dyn")), u"Dynamic help.");
  EXPECT_EQ(gDynamicRun.HelpLanguage, "en");
  // "nohelp" was registered without an HII handle, so there is no text to fetch although the
  // command exists.
  EXPECT_EQ(Take(GetCommandHelpText(u"nohelp")), u"<null>");
  EXPECT_EQ(Take(GetCommandHelpText(u"missing")), u"<null>");

  ASSERT_NE(GetCommandManFileName(u"Hello"), nullptr);
  EXPECT_EQ(std::u16string(GetCommandManFileName(u"Hello")), u"TestCommands");
  // The manual file name comes from the function given at registration, and a dynamic command has
  // none.
  EXPECT_EQ(GetCommandManFileName(u"dyn"), nullptr);
  RemoveHiiPackageList(Hii);
}

TEST_F(CommandRegistryTest, MissingArgumentsAreAssertedInOrder)
{
  // All four required arguments are null in one call. An assertion in this test setting is
  // recorded and the code runs on, so a single call gives all four reports before it returns the
  // error.
  EXPECT_EQ(RegisterCommand(nullptr, nullptr, nullptr, 0, nullptr, TRUE, nullptr, 0), EFI_INVALID_PARAMETER);
  const auto Reports = Assertions();
  // Fatal, because the loop below indexes four reports.
  ASSERT_EQ(Reports.size(), 4u);
  const char *Expected[] = {"CommandString != ((void *) 0)", "GetManFileName != ((void *) 0)",
                            "CommandHandler != ((void *) 0)", "ProfileName != ((void *) 0)"};
  for (size_t Index = 0; Index < 4; Index++) {
    // Only the end of each report is compared, so what stands before the condition may vary. The
    // conditions show NULL in its expanded form.
    EXPECT_THAT(Reports[Index], ::testing::EndsWith(Expected[Index]));
  }
  EXPECT_TRUE(CommandNames().empty());
}

// A second collation service for another language: it orders names backwards, so
// the one in use shows in the command order.
INTN EFIAPI BackwardsColl(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *First, const CHAR16 *Second)
{
  // Negating the comparison turns the order round: "a" against "b" compares below zero and so
  // returns a positive value, which places "a" after "b".
  return -std::u16string_view(First).compare(Second);
}

struct CollationCase {
  const char *Name;
  const char *PlatformLang; // nullptr: no variable
  bool ExpectBackwards;
};

// "fr-FR" has to match a service that lists just "fr". A language that no service supports, such
// as "de-DE", falls back to the first service, as does a missing variable.
const CollationCase kCollationCases[] = {
    {"NoLanguageTakesTheFirst", nullptr, false},
    {"EnglishKeepsTheBoards", "en-US", false},
    {"FrenchTakesTheFrenchOne", "fr-FR", true},
    {"UnknownTakesTheFirst", "de-DE", false},
};

class CollationChoiceTest : public CommandRegistryTest, public ::testing::WithParamInterface<CollationCase> {};

TEST_P(CollationChoiceTest, PlatformLanguageChoosesTheService)
{
  EFI_UNICODE_COLLATION_PROTOCOL French = {};
  // Only the comparison function and the language list are filled in; the other members of this
  // service stay null.
  French.StriColl = BackwardsColl;
  French.SupportedLanguages = "fr";
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiUnicodeCollation2ProtocolGuid, EFI_NATIVE_INTERFACE, &French),
            EFI_SUCCESS);
  EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  if (GetParam().PlatformLang != nullptr) {
    // The size includes the terminating null of the language string.
    ASSERT_EQ(gRT->SetVariable(u"PlatformLang", &Global, 7, std::strlen(GetParam().PlatformLang) + 1,
                               const_cast<char *>(GetParam().PlatformLang)),
              EFI_SUCCESS);
  } else {
    // A size of zero deletes the variable. The status is ignored, because the variable may not
    // exist in the first place.
    gRT->SetVariable(u"PlatformLang", &Global, 0, 0, nullptr);
  }
  // The service is chosen when the library starts, and the fixture started it before the French
  // service and the language were in place, so it has to start again.
  CommandLibExit(gImageHandle, gST);
  ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);

  ASSERT_EQ(Register(u"a"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"b"), EFI_SUCCESS);
  // The choice is checked twice: by the address of the service here, and by the order of the two
  // commands below.
  EXPECT_EQ(gUnicodeCollation == &French, GetParam().ExpectBackwards);
  const std::vector<std::u16string> Expected =
      GetParam().ExpectBackwards ? std::vector<std::u16string>{u"b", u"a"} : std::vector<std::u16string>{u"a", u"b"};
  EXPECT_EQ(CommandNames(), Expected);

  // The library lets go of the French service before it is uninstalled and its local record ends.
  // The last start goes back to the services that remain, so that the fixture's destructor finds
  // the library initialised.
  CommandLibExit(gImageHandle, gST);
  gBS->UninstallProtocolInterface(Handle, &gEfiUnicodeCollation2ProtocolGuid, &French);
  ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, CollationChoiceTest, ::testing::ValuesIn(kCollationCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Derives from ShellTest directly, since the constructor of CommandRegistryTest expects the
// library to start, which it cannot do without a collation service.
class NoCollationTest : public ShellTest {
protected:
  NoCollationTest() : ShellTest(ShellTestOptions{.InstallCollation = false}) { gRT = B().RuntimeServices(); }
};

TEST_F(NoCollationTest, ConstructorFailsWithoutACollationService)
{
  EXPECT_EQ(EnsureCollation(), EFI_UNSUPPORTED);
  // The missing service is reported as EFI_UNSUPPORTED by EnsureCollation, but start-up turns it
  // into EFI_DEVICE_ERROR.
  EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_DEVICE_ERROR);
  // Shutting down after a failed start must work too, although nothing was set up.
  EXPECT_EQ(CommandLibExit(gImageHandle, gST), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test
