// attrib, cd and vol on folder trees and labelled volumes, and the library frame's
// registrations.
#include "Level2Test.h"

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// The tests run a command, compare its status and text, and then read the effect back through the
// shell protocol with the two helpers here. A command that prints the right thing but changes
// nothing, or the reverse, is therefore caught.
class AttribCdVolTest : public Level2Test {
protected:
  // Opens for reading, which is enough to read the attributes of a file that is itself read-only.
  // On failure the result has all bits set, so the masked comparisons in the tests fail too:
  // masked with EFI_FILE_HIDDEN it is not 0, and masked with EFI_FILE_VALID_ATTR it matches no
  // expected set.
  UINT64 AttributesOf(const std::u16string &Name)
  {
    SHELL_FILE_HANDLE File = nullptr;
    EXPECT_EQ(Shell().OpenFileByName(Name.c_str(), &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
    if (File == nullptr) {
      return ~0ull;
    }
    EFI_FILE_INFO *Info = Shell().GetFileInfo(File);
    const UINT64 Attribute = Info == nullptr ? ~0ull : Info->Attribute;
    if (Info != nullptr) {
      // The information is a pool block that belongs to the caller, and the file stays open until
      // closed below; both must go before returning.
      gBS->FreePool(Info);
    }
    Shell().CloseFile(File);
    return Attribute;
  }
  std::u16string CurDir() { return Shell().GetCurDir(nullptr); }
};

TEST_F(AttribCdVolTest, AttribChangesAndShowsAttributes)
{
  PutFile(u"fs0:", "f.txt", "f");
  PutFolder(u"fs0:", "d");
  EXPECT_EQ(Run({u"attrib", u"+a", u"f.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(Run({u"attrib", u"f.txt"}), SHELL_SUCCESS);
  // The letters D, A, S, H and R have fixed columns after "Attrib: ", and a clear attribute leaves
  // a space. An archive file thus has one blank before its A and three after it, then the space
  // before the name.
  EXPECT_EQ(Out(), "Attrib:  A    f.txt\r\n");
  EXPECT_EQ(Run({u"attrib", u"-a", u"+r", u"+h", u"f.txt"}), SHELL_SUCCESS);
  // Comparing the whole valid mask, not just the two new bits, also proves that the archive bit
  // set earlier is gone.
  EXPECT_EQ(AttributesOf(u"fs0:\\f.txt") & EFI_FILE_VALID_ATTR, EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN);
  EXPECT_EQ(Run({u"attrib", u"f.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Attrib:    HR f.txt\r\n");
  // Read-only is cleared first, so the other change can be written.
  EXPECT_EQ(Run({u"attrib", u"-r", u"-h", u"+s", u"f.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(AttributesOf(u"fs0:\\f.txt") & EFI_FILE_VALID_ATTR, EFI_FILE_SYSTEM);
  // Without arguments the entries of the current directory are listed. The two lines are looked
  // for separately, so their order is left open.
  EXPECT_EQ(Run({u"attrib"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Attrib: D     d\r\n"));
  EXPECT_THAT(Out(), HasSubstr("Attrib:   S   f.txt\r\n"));
}

// One command line with the status and the complete output it must give; the loops label a failing
// case by its last argument.
struct LineCase {
  std::vector<std::u16string> Args;
  SHELL_STATUS Status;
  std::string Message;
};

TEST_F(AttribCdVolTest, AttribRefusals)
{
  PutFile(u"fs0:", "f.txt", "f");
  // The volume is read-only so that +h on a file that exists there fails at the change itself and
  // not at finding the file.
  MountVolume(u"fs1:", ShellVolumeSettings{.Label = u"", .ReadOnly = true, .SizeLimit = std::nullopt});
  PutFile(u"fs1:", "g.txt", "g");
  const LineCase Cases[] = {
      {{u"attrib", u"+r", u"-r", u"f.txt"}, SHELL_INVALID_PARAMETER, "attrib: Parameters conflict.\r\n"},
      {{u"attrib", u"+x", u"f.txt"}, SHELL_INVALID_PARAMETER, "attrib: Unknown flag - '+x'\r\n"},
      {{u"attrib", u"+r"}, SHELL_INVALID_PARAMETER, "attrib: Too few arguments.\r\n"},
      {{u"attrib", u"nothing"}, SHELL_NOT_FOUND, "attrib: Cannot open file - 'nothing'\r\n"},
      {{u"attrib", u"+h", u"nothing"}, SHELL_NOT_FOUND, "attrib: Cannot open file - 'nothing'\r\n"},
      {{u"attrib", u"+h", u"fs1:\\g.txt"}, SHELL_ACCESS_DENIED, "attrib: File access error - 'fs1:\\g.txt'\r\n"},
  };
  for (const LineCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
  }
  // Checked after the whole table: the conflicting and the unknown flags both named f.txt, and
  // neither may have applied the valid part of its line.
  EXPECT_EQ(AttributesOf(u"fs0:\\f.txt") & (EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN), 0u);
  EXPECT_EQ(AttributesOf(u"fs1:\\g.txt") & EFI_FILE_HIDDEN, 0u);
}

// A file list that runs out of pool part-way is released too.
TEST_F(AttribCdVolTest, AttribOutOfPoolLeavesNoBlock)
{
  PutFile(u"fs0:", "a.txt", "a");
  PutFile(u"fs0:", "b.txt", "b");
  PutFile(u"fs0:", "c.txt", "c");
  // The bare command takes the listing path, the second the changing path over a pattern. Three
  // files make the list long enough for an allocation to fail with some entries already built.
  for (const std::vector<std::u16string> &Args :
       {std::vector<std::u16string>{u"attrib"}, {u"attrib", u"+h", u"*.txt"}}) {
    // Moves the failing allocation one further per run, so that the failure falls on a different
    // step each time; no shell file may remain open after it.
    for (unsigned Nth = 1; Nth <= 40; Nth++) {
      SCOPED_TRACE(Narrow(Args.back()) + " " + std::to_string(Nth));
      RunFailing(Args, "AllocatePool", Nth);
      EXPECT_EQ(OpenShellFiles(), 0u);
    }
  }
}

// The steps build on each other: each relative name is resolved from the directory the step before
// left, so they cannot be reordered.
TEST_F(AttribCdVolTest, CdMovesWithinTheCurrentMapping)
{
  PutFolder(u"fs0:", "a/b");
  PutFolder(u"fs0:", "with space");
  MountVolume(u"fs1:");
  PutFolder(u"fs1:", "dir");
  EXPECT_EQ(Run({u"cd"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "fs0:\\\r\n");
  EXPECT_EQ(Run({u"cd", u"a\\b"}), SHELL_SUCCESS);
  EXPECT_EQ(CurDir(), u"fs0:\\a\\b");
  EXPECT_EQ(Run({u"cd", u".."}), SHELL_SUCCESS);
  EXPECT_EQ(CurDir(), u"fs0:\\a");
  // A mapping without a backslash is relative to the current directory: from fs0:\a, "fs0:b" leads
  // to fs0:\a\b and not to fs0:\b.
  EXPECT_EQ(Run({u"cd", u"fs0:b"}), SHELL_SUCCESS);
  EXPECT_EQ(CurDir(), u"fs0:\\a\\b");
  EXPECT_EQ(Run({u"cd", u"\\"}), SHELL_SUCCESS);
  EXPECT_EQ(CurDir(), u"fs0:\\");
  EXPECT_EQ(Run({u"cd", u"\"with space\""}), SHELL_SUCCESS);
  EXPECT_EQ(CurDir(), u"fs0:\\with space");
  // The mapping is matched without regard to case, and the current directory keeps the mapping's
  // own spelling, fs0.
  EXPECT_EQ(Run({u"cd", u"FS0:\\a"}), SHELL_SUCCESS);
  EXPECT_EQ(CurDir(), u"fs0:\\a");
}

TEST_F(AttribCdVolTest, CdRefusals)
{
  PutFile(u"fs0:", "f.txt", "f");
  MountVolume(u"fs1:");
  PutFolder(u"fs1:", "dir");
  // The folder on fs1: exists, so the first refusal is due to the other mapping alone. Relative
  // names are reported in full, and an unknown flag prints the current directory after its
  // message.
  const LineCase Cases[] = {
      {{u"cd", u"fs1:\\dir"}, SHELL_NOT_FOUND, "cd: No mapping found.\r\n"},
      {{u"cd", u"f.txt"}, SHELL_NOT_FOUND, "cd: 'fs0:\\f.txt' is not a directory.\r\n"},
      {{u"cd", u"nothing"}, SHELL_NOT_FOUND, "cd: 'fs0:\\nothing' is not a directory.\r\n"},
      {{u"cd", u"a", u"b"}, SHELL_INVALID_PARAMETER, "cd: Too many arguments.\r\n"},
      {{u"cd", u"-x"}, SHELL_INVALID_PARAMETER, "cd: Unknown flag - '-x'\r\nfs0:\\\r\n"},
  };
  for (const LineCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
    EXPECT_EQ(CurDir(), u"fs0:\\");
  }
}

TEST_F(AttribCdVolTest, VolShowsSetsAndClearsTheLabel)
{
  // With a limit of 50000 bytes and one file of 1000, the summary must show 49000 available.
  MountVolume(u"fs1:", ShellVolumeSettings{.Label = u"START", .ReadOnly = false, .SizeLimit = 50000});
  PutFile(u"fs1:", "d/f.txt", std::string(1000, 'x'));
  EXPECT_EQ(Run({u"vol", u"fs1:\\d"}), SHELL_SUCCESS);
  // rfind from position 0 compared with 0 is a prefix test; what follows these three lines is left
  // open.
  EXPECT_EQ(Out().rfind("Volume START (rw)\r\n50000 bytes total disk space\r\n49000 bytes available on disk\r\n", 0),
            0u)
      << Out();
  // The mapping is accepted without its colon. The label has 11 characters, the longest that
  // passes here; VolRefusals has one of 12 refused.
  EXPECT_EQ(Run({u"vol", u"fs1", u"-n", u"ELEVENCHARS"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Volume ELEVENCHARS (rw)\r\n"));
  EXPECT_EQ(Run({u"vol", u"fs1:"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Volume ELEVENCHARS (rw)\r\n"));
  EXPECT_EQ(Run({u"vol", u"fs1:", u"-d"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Volume  (rw)\r\n"));
  // With no volume named, the one holding the current directory is taken, even from a folder below
  // its root.
  SetCurDir(u"fs1:\\d");
  EXPECT_EQ(Run({u"vol", u"-n", u"NEW"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Volume NEW (rw)\r\n"));
}

TEST_F(AttribCdVolTest, VolRefusals)
{
  MountVolume(u"fs1:", ShellVolumeSettings{.Label = u"KEEP", .ReadOnly = true, .SizeLimit = std::nullopt});
  // These lines differ in what stops them: the label's length or characters, a missing value,
  // flags that exclude each other, a surplus argument, or a mapping that does not exist.
  const LineCase Cases[] = {
      {{u"vol", u"-n", u"TWELVECHARSX"},
       SHELL_INVALID_PARAMETER,
       "vol: Bad value - 'TWELVECHARSX' for flag - '-n'\r\n"},
      {{u"vol", u"-n", u"A B"}, SHELL_INVALID_PARAMETER, "vol: Invalid argument - 'A B'\r\n"},
      {{u"vol", u"-n", u"A*"}, SHELL_INVALID_PARAMETER, "vol: Invalid argument - 'A*'\r\n"},
      {{u"vol", u"-n"}, SHELL_INVALID_PARAMETER, "vol: Missing argument for flag - '-n'\r\n"},
      {{u"vol", u"-d", u"-n", u"X"}, SHELL_INVALID_PARAMETER, "vol: Flags conflict with - '-d' and '-n'\r\n"},
      {{u"vol", u"fs0", u"fs1"}, SHELL_INVALID_PARAMETER, "vol: Too many arguments.\r\n"},
      {{u"vol", u"-q"}, SHELL_INVALID_PARAMETER, "vol: Unknown flag - '-q'\r\n"},
      {{u"vol", u"fs7:"}, SHELL_ACCESS_DENIED, "vol: Cannot open file - 'fs7:\\'\r\n"},
  };
  for (const LineCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
  }
  // A read-only volume keeps its label; the summary still shows.
  EXPECT_EQ(Run({u"vol", u"fs1:", u"-n", u"OTHER"}), SHELL_ACCESS_DENIED);
  // The error comes first and the summary after it, with (r) in place of (rw).
  EXPECT_THAT(Out(), HasSubstr("vol: File access error - 'fs1:\\'\r\nVolume KEEP (r)\r\n"));
}

TEST_F(AttribCdVolTest, FrameRegistersTheCommandsAndAliases)
{
  for (const CHAR16 *Name : {u"attrib", u"cd", u"cp", u"map", u"mkdir", u"mv", u"ls", u"rm", u"vol"}) {
    EXPECT_TRUE(IsInternalCommand(Name)) << Narrow(Name);
    EXPECT_EQ(std::u16string(GetCommandManFileName(Name)), u"ShellCommands");
    CHAR16 *Help = GetCommandHelpText(Name);
    ASSERT_NE(Help, nullptr) << Narrow(Name);
    EXPECT_EQ(std::u16string(Help).rfind(u".TH " + std::u16string(Name) + u" 0 \"", 0), 0u) << Narrow(Help);
    // The help text is a pool block handed to the caller, so it is released once per name.
    gBS->FreePool(Help);
  }
  struct AliasPair {
    const char16_t *Alias;
    const char16_t *Command;
  };
  // "cd.." and "cd\" stand for a command together with its argument, which lets them be typed
  // without a space.
  const AliasPair Expected[] = {{u"del", u"rm"},   {u"dir", u"ls"},     {u"copy", u"cp"},
                                {u"md", u"mkdir"}, {u"cd..", u"cd .."}, {u"cd\\", u"cd \\"},
                                {u"ren", u"mv"},   {u"move", u"mv"},    {u"mount", u"map"}};
  for (const AliasPair &Pair : Expected) {
    bool Found = false;
    const LIST_LINK *Head = AliasListHead();
    // The list is circular and its head is no entry: the walk starts after the head and ends on
    // coming back to it. The cast below needs the link to be the first member of ALIAS_ENTRY.
    for (const LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
      const auto *Entry = reinterpret_cast<const ALIAS_ENTRY *>(Link);
      if (std::u16string(Entry->Alias) == Pair.Alias) {
        EXPECT_EQ(std::u16string(Entry->CommandString), Pair.Command);
        Found = true;
      }
    }
    EXPECT_TRUE(Found) << Narrow(Pair.Alias);
  }
}

} // namespace
} // namespace Host::Test
