// help: the sorted command list with its usage line, pages by name, pattern and alias,
// the chosen sections, the special characters, man files on the path, and the name
// buffer it sorts into.
#include "Faults.h"
#include "Level3Test.h"

#include <Guid/ShellGuidNames.h>
#include <Library/MemoryAllocationLib.h>

namespace Host::Test {
namespace {

SHELL_STATUS EFIAPI IdleCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  return SHELL_SUCCESS;
}

// Names a man page that no test here creates. HelpTextFromReader asks for this name instead of the
// command's own, the lookup fails, and the list has to print its no-help line for Zed.
const CHAR16 *EFIAPI NoManFile(VOID)
{
  return u"NoSuchPages";
}

// Hands out a fresh pool copy at each call, so a caller can free the text without touching the
// static page. The size is in bytes and includes the terminating null.
CHAR16 *EFIAPI DynamicPage(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, const CHAR8 *)
{
  static constexpr char16_t Page[] = u".TH Dyn 0 \"dynamic\"\r\n.SH NAME\r\nRuns elsewhere.\r\n"
                                     u".SH SYNOPSIS\r\nDYN\r\n";
  return static_cast<CHAR16 *>(PoolAllocCopy(sizeof(Page), Page));
}

SHELL_STATUS EFIAPI DynamicHandler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                                   EFI_SHELL_PARAMETERS_PROTOCOL *, EFI_SHELL_PROTOCOL *)
{
  return SHELL_SUCCESS;
}

class HelpCommandTest : public Level3Test {
protected:
  // The installed interface points at the member Dynamic_, so it has to be removed before the
  // fixture's storage goes. This body also runs before ~Level3Test shuts the libraries down. The
  // handle stays null in tests that do not call AddDynamic.
  ~HelpCommandTest() override
  {
    if (DynamicHandle_ != nullptr) {
      gBS->UninstallProtocolInterface(DynamicHandle_, &gEfiShellDynamicCommandProtocolGuid, &Dynamic_);
    }
  }
  void AddDynamic()
  {
    // A null handle asks the firmware for a new one, which is kept for the destructor. A failed
    // ASSERT_EQ returns from this helper, not from the test that called it.
    ASSERT_EQ(gBS->InstallProtocolInterface(&DynamicHandle_, &gEfiShellDynamicCommandProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Dynamic_),
              EFI_SUCCESS);
  }
  // The lines of standard output.
  std::vector<std::u16string> Lines() const
  {
    std::vector<std::u16string> Result;
    const std::u16string Text = StdOutText();
    size_t Start = 0;
    while (Start < Text.size()) {
      size_t End = Text.find(u"\r\n", Start);
      // Text after the last line break still counts as a line. A break at the very end adds no
      // empty entry, while two in a row give one, which is how the blank line above the usage line
      // shows up.
      if (End == std::u16string::npos) {
        End = Text.size();
      }
      Result.push_back(Text.substr(Start, End - Start));
      Start = End + 2;
    }
    return Result;
  }

  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic_ = {u"Dyn", DynamicHandler, DynamicPage};
  EFI_HANDLE DynamicHandle_ = nullptr;
};

constexpr const char16_t *kUsageLine = u"Help usage:help [cmd|pattern|special] [-usage] [-verbose] [-section name][-b]";

TEST_F(HelpCommandTest, ListsEveryCommandOnceInCollationOrderThenTheUsageLine)
{
  // Zed has a handler but no page, so its no-help line stands in its sorted place and the command
  // still succeeds. Dyn between cls and echo shows that dynamic commands are merged in and that
  // the order ignores case: by code value its capital D would come before alias.
  ASSERT_EQ(RegisterCommand(u"Zed", IdleCommand, NoManFile, 0, u"", TRUE, nullptr, 0), EFI_SUCCESS);
  AddDynamic();
  EXPECT_EQ(Run({u"help"}), SHELL_SUCCESS);
  const std::vector<std::u16string> Expected = {
      u"alias         - Displays, creates, or deletes UEFI Shell aliases.",
      u"cls           - Clears the console output and optionally changes the background and foreground color.",
      u"Dyn           - Runs elsewhere.",
      u"echo          - Controls script file command echoing or displays a message.",
      u"getmtc        - Gets the MTC from BootServices and displays it.",
      u"help          - Displays the UEFI Shell command list or verbose command help.",
      u"pause         - Pauses a script and waits for an operator to press a key.",
      u"touch         - Updates the filename timestamp with the current system date and time.",
      u"type          - Sends the contents of a file to the standard output device.",
      u"ver           - Displays UEFI Firmware version information.",
      u"No help could be found for command 'Zed'.",
      u"",
      kUsageLine,
  };
  EXPECT_EQ(Lines(), Expected);
}

TEST_F(HelpCommandTest, StarIsTheListWithTheLongForm)
{
  // The pattern matches getmtc alone, so the page's NAME text must start at offset 0. A matched
  // command gets its page with examples but without return values, and without the usage line that
  // closes the plain list.
  EXPECT_EQ(Run({u"help", u"g*"}), SHELL_SUCCESS);
  const std::u16string Out = StdOutText();
  EXPECT_EQ(Out.find(u"Gets the MTC from BootServices and displays it.\r\n"), 0u) << Narrow(Out);
  EXPECT_NE(Out.find(u"GETMTC\r\n"), std::u16string::npos);
  EXPECT_NE(Out.find(u"EXAMPLES:"), std::u16string::npos);
  EXPECT_EQ(Out.find(u"RETURN VALUES:"), std::u16string::npos);
  EXPECT_EQ(Out.find(kUsageLine), std::u16string::npos);
}

TEST_F(HelpCommandTest, APatternShowsEveryMatchingCommand)
{
  EXPECT_EQ(Run({u"help", u"T*"}), SHELL_SUCCESS);
  const std::u16string Out = StdOutText();
  const size_t Touch = Out.find(u"TOUCH [-r] file [file ...]");
  const size_t Type = Out.find(u"TYPE [-a|-u] file [file...]");
  // Both positions must be real before they are compared: npos is the largest size_t, so a missing
  // TYPE page would otherwise pass the less-than check.
  ASSERT_NE(Touch, std::u16string::npos) << Narrow(Out);
  ASSERT_NE(Type, std::u16string::npos) << Narrow(Out);
  EXPECT_LT(Touch, Type);
  EXPECT_EQ(Out.find(u"VER [-s|-terse]"), std::u16string::npos);
}

TEST_F(HelpCommandTest, AnAliasShowsItsCommandsPage)
{
  // AliasStore::Get lowers the name before its lookup, so the variable is stored in lower case.
  // Its data is the command name with its null, 10 bytes for type.
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"cat"), &kAliasGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                             sizeof(u"type"), const_cast<CHAR16 *>(u"type")),
            EFI_SUCCESS);
  EXPECT_EQ(Run({u"help", u"cat"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText().find(u"Sends the contents of a file to the standard output device.\r\n"), 0u)
      << Narrow(StdOutText());
}

// One help command line, with texts that must and must not occur somewhere in its output; their
// order is not checked.
struct SectionCase {
  std::vector<std::u16string> Words;
  std::vector<const char16_t *> Present;
  std::vector<const char16_t *> Absent;
};

TEST_F(HelpCommandTest, OptionsChooseTheSectionsShown)
{
  const char16_t *Name = u"Displays UEFI Firmware version information.";
  const char16_t *Synopsis = u"VER [-s|-terse]";
  const char16_t *Options = u"-terse - Displays only";
  const char16_t *Description = u"Displays the shell's version, then the firmware's.";
  const char16_t *Returns = u"RETURN VALUES:";
  // With no option the page leaves out the return values. -v and -verbose add them, -usage cuts
  // the page to name and synopsis, and -section shows the named part. In the mixed cases -section
  // wins over -usage, and -usage wins over -v.
  const SectionCase Cases[] = {
      {{u"help", u"ver"}, {Name, Synopsis, Options, Description}, {Returns}},
      {{u"help", u"ver", u"-usage"}, {Name, Synopsis}, {Options, Description, Returns}},
      {{u"help", u"ver", u"-verbose"}, {Name, Synopsis, Options, Description, Returns}, {}},
      {{u"help", u"ver", u"-v"}, {Name, Synopsis, Options, Description, Returns}, {}},
      {{u"help", u"ver", u"-section", u"DESCRIPTION"}, {Description}, {Name, Synopsis, Returns}},
      {{u"help", u"ver", u"-section", u"OPTIONS", u"-usage"}, {Options}, {Name, Synopsis}},
      {{u"help", u"ver", u"-usage", u"-v"}, {Name, Synopsis}, {Options, Returns}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Words.back()));
    EXPECT_EQ(Run(Case.Words), SHELL_SUCCESS);
    const std::u16string Out = StdOutText();
    for (const char16_t *Text : Case.Present) {
      EXPECT_NE(Out.find(Text), std::u16string::npos) << Narrow(Text) << " in " << Narrow(Out);
    }
    for (const char16_t *Text : Case.Absent) {
      EXPECT_EQ(Out.find(Text), std::u16string::npos) << Narrow(Text) << " in " << Narrow(Out);
    }
  }
}

TEST_F(HelpCommandTest, QuestionMarkAloneIsHelpOnHelp)
{
  // With no topic beside it, -? is answered by help's own page rather than by the command list, so
  // the usage line must be absent.
  EXPECT_EQ(Run({u"help", u"-?"}), SHELL_SUCCESS);
  const std::u16string Out = StdOutText();
  EXPECT_EQ(Out.find(u"Displays the UEFI Shell command list or verbose command help.\r\n"), 0u) << Narrow(Out);
  EXPECT_EQ(Out.find(kUsageLine), std::u16string::npos);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(HelpCommandTest, RefusesConflictingOptionsAndASecondTopic)
{
  // The table above accepts -usage with either of the other two options; all three together are
  // refused, and the conflict message is the whole output.
  EXPECT_EQ(Run({u"help", u"ls", u"-usage", u"-section", u"NAME", u"-v"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"help: Parameters conflict\r\n");
  EXPECT_EQ(Run({u"help", u"ver", u"cls"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"help: Too many arguments\r\n");
}

TEST_F(HelpCommandTest, SpecialShowsTheTableOfSpecialCharacters)
{
  EXPECT_EQ(Run({u"help", u"SPECIAL"}), SHELL_SUCCESS);
  const std::vector<std::u16string> Expected = {
      u"Character    Description",
      u"---------    ---------------------------------------------- ",
      u"<newline>    Ends a command line.",
      u"<space>      Ends an argument, if it is not in a quotation.",
      u"#            Starts a comment.",
      u">            Used for output redirection.",
      u"<            Used for input redirection.",
      u"|            Used for pipe command support.",
      u"%            Used to delimit a variable or an argument.",
      u"\"            Used to delimit a quotation.",
      u"^            Prevents the next character from being",
      u"             interpreted as having special meaning.",
      u"             Can be used inside quoted strings.",
      u"*, ?, [, ]   Wildcards to specify multiple similar file names.",
  };
  EXPECT_EQ(Lines(), Expected);
}

TEST_F(HelpCommandTest, AManFileOnThePathAnswersForAnUnknownTopic)
{
  // probe is no registered command, so HelpTextFromReader falls back to the topic as the page name
  // and the file is found through the path variable. The RETURNVALUES text stays out because no
  // option asked for it.
  SetEnv(u"path", u"fs0:\\man\\;fs0:\\");
  PutFile(u"fs0:", "man/probe.man",
          ".TH probe 0 \"Probes\"\r\n.SH NAME\r\nProbes things.\r\n.SH SYNOPSIS\r\nPROBE [-x]\r\n"
          ".SH RETURNVALUES\r\nnever\r\n");
  EXPECT_EQ(Run({u"help", u"probe"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"Probes things.\r\nPROBE [-x]\r\n");
}

TEST_F(HelpCommandTest, NoHelpAnywhereIsNotFound)
{
  EXPECT_EQ(Run({u"help", u"xyz"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"No help could be found for command 'xyz'.\r\n");
  // Run compares the pool blocks before and after the dispatch, so a failed lookup must free all
  // it took.
  EXPECT_EQ(LeftBlocks(), 0);
}

// Stands in for a reader that meets a page it cannot parse: it fails on each call and leaves the
// output pointer unset.
EFI_STATUS EFIAPI MalformedHelp(const CHAR16 *, const CHAR16 *, CHAR16 **)
{
  return EFI_DEVICE_ERROR;
}

TEST_F(HelpCommandTest, MalformedHelpIsReportedForTheTopic)
{
  Shell().GetHelpText = MalformedHelp;
  EXPECT_EQ(Run({u"help", u"xyz"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"The help data for command 'xyz' was incorrect format.\r\n");
  // A listed command whose page is bad and that no dynamic command answers: no help for
  // the name, then the topic itself is tried.
  EXPECT_EQ(Run({u"help", u"ver"}), SHELL_NOT_FOUND);
  EXPECT_EQ(StdOutText(), u"No help could be found for command 'ver'.\r\n"
                          u"The help data for command 'ver' was incorrect format.\r\n");
}

// ---- the sorted name buffer

std::vector<std::u16string> Entries(const CHAR16 *Buffer, UINTN Size)
{
  std::vector<std::u16string> Names;
  const CHAR16 *End = Buffer + Size / sizeof(CHAR16);
  // Names lie back to back, each with its null. For a and Cd, Size is 10 bytes, so the steps go
  // from character 0 to 2 to 5, which is End. End is tested first so that nothing past the buffer
  // is read.
  for (const CHAR16 *Name = Buffer; Name < End && *Name != 0; Name += std::u16string(Name).size() + 1) {
    Names.emplace_back(Name);
  }
  return Names;
}

TEST_F(HelpCommandTest, NamesAreInsertedInCollationOrderWithEqualNamesNewestSecond)
{
  CHAR16 *Buffer = nullptr;
  UINTN Size = 0;
  UINTN Expected = 0;
  for (const char16_t *Name : {u"mm", u"Cd", u"ls", u"cd", u"", u"zz", u"a"}) {
    EXPECT_EQ(InsertNameSorted(&Buffer, &Size, Name), EFI_SUCCESS);
    // An empty name is accepted but adds no bytes. The six others take 17 characters with their
    // nulls, 34 bytes in all.
    Expected += Name[0] == 0 ? 0 : (std::u16string(Name).size() + 1) * sizeof(CHAR16);
  }
  EXPECT_EQ(InsertNameSorted(&Buffer, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, Expected);
  ASSERT_NE(Buffer, nullptr);
  const std::vector<std::u16string> Order = {u"a", u"Cd", u"cd", u"ls", u"mm", u"zz"};
  EXPECT_EQ(Entries(Buffer, Size), Order);
  PoolFree(Buffer);
}

TEST_F(HelpCommandTest, ABufferThatCannotGrowIsDroppedWithoutALeak)
{
  CHAR16 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(InsertNameSorted(&Buffer, &Size, u"ls"), EFI_SUCCESS);
  const UINTN Before = PoolBlocks();
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  // The call reports success although the list is lost, so a caller learns of it from the null
  // buffer, not from the status. One block fewer than before means the old buffer was freed.
  EXPECT_EQ(InsertNameSorted(&Buffer, &Size, u"cd"), EFI_SUCCESS);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(PoolBlocks(), Before - 1);
}

} // namespace
} // namespace Host::Test
