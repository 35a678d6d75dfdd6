// rm and mv on folder trees: tree deletion with its confirmation and the current-directory
// guard, renames and moves across volumes, and that no failed move loses data.
#include "Faults.h"
#include "Level2Test.h"

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Only fs0 is there from the start; a test that needs a second volume mounts fs1 itself.
class RmMvTest : public Level2Test {};

TEST_F(RmMvTest, RmDeletesFilesAndConfirmedTrees)
{
  PutFile(u"fs0:", "a.txt", "a");
  PutFile(u"fs0:", "t/x.txt", "x");
  PutFile(u"fs0:", "t/s/y.txt", "y");
  PutFile(u"fs0:", "t/s/.hidden", "h");
  PutFolder(u"fs0:", "empty");
  EXPECT_EQ(Run({u"rm", u"a.txt", u"empty"}), SHELL_SUCCESS);
  // No key is queued for this run and the output has no question: files and empty directories are
  // deleted without asking.
  EXPECT_EQ(Out(), "Deleting 'fs0:\\a.txt'\r\nDelete successful.\r\nDeleting 'fs0:\\empty'\r\nDelete successful.\r\n");
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "a.txt"));
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "empty"));
  // The tree asks once for t and once for t\s, which holds only names with a dot.
  Keys("yy");
  EXPECT_EQ(Run({u"rm", u"t"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Remove Subtree 'fs0:\\t' [y/n]?"));
  EXPECT_THAT(Out(), HasSubstr("Remove Subtree 'fs0:\\t\\s' [y/n]?"));
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "t"));
}

TEST_F(RmMvTest, RmRefusedSubtreeIsKeptAndLaterArgumentsGoOn)
{
  PutFile(u"fs0:", "t/x.txt", "x");
  PutFile(u"fs0:", "b.txt", "b");
  Keys("n");
  // The one queued key answers for t, and the plain file b.txt asks nothing. A refusal does not
  // fail the run when a later argument is deleted, but on its own, as below, it ends as aborted.
  EXPECT_EQ(Run({u"rm", u"t", u"b.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs0:", "t/x.txt"), "x");
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "b.txt"));
  Keys("n");
  EXPECT_EQ(Run({u"rm", u"t"}), SHELL_ABORTED);
  // With -q the tree goes without a key being queued, and nothing is printed.
  EXPECT_EQ(Run({u"rm", u"-q", u"t"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "");
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "t"));
}

struct RmCase {
  std::vector<std::u16string> Args;
  SHELL_STATUS Status;
  std::string Message;
};

TEST_F(RmMvTest, RmRefusesRootsCurrentDirectoryAndMissingNames)
{
  PutFile(u"fs0:", "up/cur/f.txt", "f");
  PutFile(u"fs0:", "up/sib/g.txt", "g");
  PutFile(u"fs0:", "ro.txt", "r");
  // The attribute is set after the file has its content, and through the shell, so that the
  // command meets it as it would on a real volume.
  MakeReadOnly(u"fs0:\\ro.txt");
  PutFile(u"fs0:", "rot/ro.txt", "r");
  MakeReadOnly(u"fs0:\\rot\\ro.txt");
  SetCurDir(u"fs0:\\up\\cur");
  const RmCase Cases[] = {
      {{u"rm"}, SHELL_INVALID_PARAMETER, "rm: Too few arguments.\r\n"},
      {{u"rm", u"-f", u"x"}, SHELL_INVALID_PARAMETER, "rm: Unknown flag - '-f'\r\n"},
      {{u"rm", u"nothing"}, SHELL_NOT_FOUND, "rm: File not found - 'nothing'\r\n"},
      {{u"rm", u"f.txt", u"nothing"}, SHELL_NOT_FOUND, "rm: File not found - 'nothing'\r\n"},
      {{u"rm", u"fs0:\\"}, SHELL_INVALID_PARAMETER, "Delete error.  Invalid target 'fs0:\\'\r\n"},
      {{u"rm", u"-q", u"fs0:\\up\\cur"}, SHELL_INVALID_PARAMETER, "Delete error.  Invalid target 'fs0:\\up\\cur'\r\n"},
      {{u"rm", u"-q", u".."}, SHELL_INVALID_PARAMETER, "Delete error.  Invalid target 'fs0:\\up'\r\n"},
      {{u"rm", u"-q", u"fs0:\\ro.txt"}, SHELL_ACCESS_DENIED, "Delete error.  Couldn't open file: Access Denied\r\n"},
      {{u"rm", u"-q", u"fs0:\\rot"}, SHELL_ACCESS_DENIED, "rm: 'fs0:\\rot\\ro.txt' is read-only\r\n"},
  };
  for (const RmCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
  }
  // f.txt was named in a refused line and also lies below two refused directories.
  EXPECT_EQ(ReadHost(u"fs0:", "up/cur/f.txt"), "f");
  EXPECT_EQ(ReadHost(u"fs0:", "ro.txt"), "r");
  EXPECT_EQ(ReadHost(u"fs0:", "rot/ro.txt"), "r");
  // A directory beside the current one may go.
  EXPECT_EQ(Run({u"rm", u"-q", u"fs0:\\up\\sib"}), SHELL_SUCCESS);
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "up/sib"));
}

TEST_F(RmMvTest, RmReportsAFailedDelete)
{
  PutFile(u"fs0:", "a.txt", "a");
  // Run arms no fault of its own and clears the armed one only after the command, so this one
  // reaches the command's first delete.
  B().Faults().Arm("FileDelete", 1, EFI_DEVICE_ERROR);
  // The shell status is the general access-denied one. The actual error is found only in the
  // message.
  EXPECT_EQ(Run({u"rm", u"a.txt"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Out(), "Deleting 'fs0:\\a.txt'\r\nDelete error: Device Error\r\n");
}

TEST_F(RmMvTest, MvRenamesInPlaceAndIntoDirectories)
{
  PutFile(u"fs0:", "a.txt", "alpha");
  PutFolder(u"fs0:", "d");
  EXPECT_EQ(Run({u"mv", u"a.txt", u"b.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Moving fs0:\\a.txt -> fs0:\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ(ReadHost(u"fs0:", "b.txt"), "alpha");
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "a.txt"));
  EXPECT_EQ(Run({u"mv", u"b.txt", u"d"}), SHELL_SUCCESS);
  // A target that is an existing directory takes the source in under its old name instead of being
  // replaced.
  EXPECT_EQ(ReadHost(u"fs0:", "d/b.txt"), "alpha");
  PutFile(u"fs0:", "w/t/in.txt", "in");
  // A directory moves with its content, and it too lands inside d, as d\t.
  EXPECT_EQ(Run({u"mv", u"w\\t", u"d"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs0:", "d/t/in.txt"), "in");
}

TEST_F(RmMvTest, MvOverwriteAnswers)
{
  // Target is the content b.txt must have after the answer, and SourceLeft tells whether a.txt
  // must still be there.
  struct Case {
    const char *Keys;
    SHELL_STATUS Status;
    const char *Target;
    bool SourceLeft;
  };
  // Answering n skips the file and still counts as success, while c cancels the command. Both
  // leave the two files untouched.
  const Case Cases[] = {
      {"y", SHELL_SUCCESS, "new", false},
      {"n", SHELL_SUCCESS, "old", true},
      {"c", SHELL_ABORTED, "old", true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    // Both files are written again in each round, since the answer y uses up a.txt and changes
    // b.txt.
    PutFile(u"fs0:", "a.txt", "new");
    PutFile(u"fs0:", "b.txt", "old");
    Keys(C.Keys);
    EXPECT_EQ(Run({u"mv", u"a.txt", u"b.txt"}), C.Status);
    EXPECT_EQ(ReadHost(u"fs0:", "b.txt"), C.Target);
    EXPECT_EQ(ExistsOnHost(u"fs0:", "a.txt"), C.SourceLeft);
    EXPECT_THAT(Out(), HasSubstr("Destination file already exists.  Overwrite? "));
    // The old target is put aside under this name while the source is renamed, and no answer may
    // leave it behind.
    EXPECT_FALSE(ExistsOnHost(u"fs0:", "b.txt.mv-old"));
  }
}

TEST_F(RmMvTest, FailedRenameOntoAnExistingFileKeepsBoth)
{
  PutFile(u"fs0:", "a.txt", "new");
  PutFile(u"fs0:", "b.txt", "old");
  Keys("y");
  // The first rename puts b.txt aside; the second, of a.txt, fails.
  B().Faults().Arm("FileSetInfo", 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"mv", u"a.txt", u"b.txt"}), SHELL_DEVICE_ERROR);
  EXPECT_THAT(Out(), HasSubstr("mv: Status: Device Error\r\n"));
  EXPECT_THAT(Out(), Not(HasSubstr("[ok]")));
  EXPECT_EQ(ReadHost(u"fs0:", "a.txt"), "new");
  // The old file must get its own name back after the failure, so neither content is lost and the
  // aside name is gone.
  EXPECT_EQ(ReadHost(u"fs0:", "b.txt"), "old");
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "b.txt.mv-old"));
}

TEST_F(RmMvTest, MvAcrossVolumesCopiesThenDeletes)
{
  MountVolume(u"fs1:");
  PutFile(u"fs0:", "a.txt", "alpha");
  PutFile(u"fs0:", "t/s/b.txt", "beta");
  PutFolder(u"fs1:", "dir");
  EXPECT_EQ(Run({u"mv", u"a.txt", u"t", u"fs1:\\dir"}), SHELL_SUCCESS);
  // A rename cannot cross volumes, so the tree is copied and then deleted. The output is compared
  // whole and no key is queued: unlike rm, mv does not ask before it removes the source tree.
  EXPECT_EQ(Out(), "Moving fs0:\\a.txt -> fs1:\\dir\\a.txt\r\n- [ok]\r\nMoving fs0:\\t -> fs1:\\dir\\t\r\n- [ok]\r\n");
  EXPECT_EQ(ReadHost(u"fs1:", "dir/a.txt"), "alpha");
  EXPECT_EQ(ReadHost(u"fs1:", "dir/t/s/b.txt"), "beta");
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "a.txt"));
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "t"));
}

TEST_F(RmMvTest, MvAcrossVolumesOntoFullVolumeKeepsSourceAndTarget)
{
  // The 500 bytes exceed the limit of 100 even if the old file were removed first, so overwriting
  // cannot make enough room.
  MountVolume(u"fs1:", ShellVolumeSettings{.Label = u"", .ReadOnly = false, .SizeLimit = 100});
  PutFile(u"fs0:", "big.txt", std::string(500, 'b'));
  PutFile(u"fs1:", "big.txt", "old");
  Keys("y");
  // The overwrite is confirmed with y, yet the old target has to survive, so it must not be given
  // up before the new content is known to fit.
  EXPECT_EQ(Run({u"mv", u"big.txt", u"fs1:\\"}), SHELL_INVALID_PARAMETER);
  EXPECT_THAT(Out(), HasSubstr("mv: Copy failure: insufficient capacity on destination media.\r\n"));
  EXPECT_THAT(Out(), Not(HasSubstr("[ok]")));
  EXPECT_EQ(ReadHost(u"fs0:", "big.txt"), std::string(500, 'b'));
  EXPECT_EQ(ReadHost(u"fs1:", "big.txt"), "old");
}

TEST_F(RmMvTest, MvWhoseSourceCannotBeDeletedIsAFailure)
{
  MountVolume(u"fs1:");
  PutFile(u"fs0:", "a.txt", "alpha");
  B().Faults().Arm("FileDelete", 1, EFI_WRITE_PROTECTED);
  // The copy is complete when the delete fails. The command then reports failure and leaves the
  // file on both volumes, since a duplicate loses nothing.
  EXPECT_EQ(Run({u"mv", u"a.txt", u"fs1:\\"}), SHELL_ACCESS_DENIED);
  EXPECT_THAT(Out(), Not(HasSubstr("[ok]")));
  EXPECT_EQ(ReadHost(u"fs0:", "a.txt"), "alpha");
  EXPECT_EQ(ReadHost(u"fs1:", "a.txt"), "alpha");
}

// The tree's read-only file cannot be opened for deleting, so the deletion stops before
// the directory itself is reached: the directory stays open on its list node, which
// closes it.
TEST_F(RmMvTest, MvOfATreeWhoseSourceCannotBeDeletedClosesTheSource)
{
  MountVolume(u"fs1:");
  PutFile(u"fs0:", "t/ro.txt", "r");
  MakeReadOnly(u"fs0:\\t\\ro.txt");
  EXPECT_EQ(Run({u"mv", u"t", u"fs1:\\"}), SHELL_ACCESS_DENIED);
  EXPECT_THAT(Out(), Not(HasSubstr("[ok]")));
  // A handle left open on the source directory would be counted here.
  EXPECT_EQ(OpenShellFiles(), 0u);
  EXPECT_EQ(ReadHost(u"fs0:", "t/ro.txt"), "r");
  EXPECT_EQ(ReadHost(u"fs1:", "t/ro.txt"), "r");
}

// Whichever pool allocation of a move to another volume is refused, the file is found
// at the source or at the target, and an ok is said only for the target.
TEST_F(RmMvTest, MvAcrossVolumesOutOfPoolNeverRenamesOnTheSourceVolume)
{
  MountVolume(u"fs1:");
  // Each round refuses a later allocation. Once Nth is beyond the number the command makes, the
  // move runs undisturbed.
  for (unsigned Nth = 1; Nth <= 60; Nth++) {
    SCOPED_TRACE(Nth);
    PutFile(u"fs0:", "a.txt", "alpha");
    // remove returns false for a missing file and does not throw, so rounds that moved nothing
    // need no special case.
    std::filesystem::remove(HostPath(u"fs0:", "z.txt"));
    std::filesystem::remove(HostPath(u"fs1:", "z.txt"));
    // The status is not checked, as it depends on which allocation was refused. RunFailing itself
    // checks that no pool block is left.
    RunFailing({u"mv", u"a.txt", u"fs1:\\z.txt"}, "AllocatePool", Nth);
    // A z.txt here would mean the command lost sight of the target volume and renamed the file
    // within fs0.
    EXPECT_FALSE(ExistsOnHost(u"fs0:", "z.txt")) << Out();
    const bool Moved = ExistsOnHost(u"fs1:", "z.txt") && !ExistsOnHost(u"fs0:", "a.txt");
    // Until the move is complete the source must hold its full content. A partial target beside it
    // is allowed.
    EXPECT_TRUE(Moved || ReadHost(u"fs0:", "a.txt") == "alpha") << Out();
    if (Out().find("[ok]") != std::string::npos) {
      EXPECT_TRUE(Moved) << Out();
      EXPECT_EQ(ReadHost(u"fs1:", "z.txt"), "alpha");
    }
  }
}

// A source list that runs out of pool part-way is released too.
TEST_F(RmMvTest, MvOfSeveralSourcesOutOfPoolLeavesNoBlock)
{
  for (unsigned Nth = 1; Nth <= 80; Nth++) {
    SCOPED_TRACE(Nth);
    for (const char *Name : {"a1.txt", "a2.txt", "b.txt"}) {
      // Each file holds its own name as content.
      PutFile(u"fs0:", Name, Name);
    }
    PutFolder(u"fs0:", "d");
    // A destination that cannot be looked up may be taken for a file to replace.
    Keys("yyy");
    RunFailing({u"mv", u"a*.txt", u"b.txt", u"d"}, "AllocatePool", Nth);
    EXPECT_EQ(OpenShellFiles(), 0u);
    for (const char *Name : {"a1.txt", "a2.txt", "b.txt"}) {
      const auto Moved = std::filesystem::path("d") / Name;
      // Exactly one of the two places may hold the file: both false means it was lost, both true
      // that it was doubled.
      EXPECT_TRUE(ExistsOnHost(u"fs0:", Name) != ExistsOnHost(u"fs0:", Moved)) << Name;
      // Cleared so that the next round does not meet an existing file of the same name in d.
      std::filesystem::remove(HostPath(u"fs0:", Moved));
    }
  }
}

// Args holds the whole command line with the command's name, so the read-only volume test below
// can use the type for rm as well.
struct MvCase {
  std::vector<std::u16string> Args;
  SHELL_STATUS Status;
  std::string Message;
};

TEST_F(RmMvTest, MvRefusalsMoveNothing)
{
  PutFile(u"fs0:", "a.txt", "a");
  PutFile(u"fs0:", "b.txt", "b");
  PutFile(u"fs0:", "c.txt", "c");
  PutFile(u"fs0:", "ro.txt", "r");
  MakeReadOnly(u"fs0:\\ro.txt");
  PutFile(u"fs0:", "d/sub/f.txt", "f");
  PutFile(u"fs0:", "w/cur/g.txt", "g");
  // The current directory lies inside w, so moving w would take it along. It is also why the files
  // in the root are named by full paths.
  SetCurDir(u"fs0:\\w\\cur");
  const MvCase Cases[] = {
      {{u"mv"}, SHELL_INVALID_PARAMETER, "mv: Too few arguments.\r\n"},
      {{u"mv", u"-x", u"a"}, SHELL_INVALID_PARAMETER, "mv: Unknown flag - '-x'\r\n"},
      {{u"mv", u"nothing", u"fs0:\\"}, SHELL_NOT_FOUND, "mv: File not found - 'nothing'\r\n"},
      // Each source argument is refused on its own.
      {{u"mv", u"fs0:\\a.txt", u"fs0:\\b.txt", u"fs0:\\c.txt"},
       SHELL_INVALID_PARAMETER,
       "mv: The destination is an existing file 'fs0:\\c.txt'.\r\nmv: The destination is an existing file "
       "'fs0:\\c.txt'.\r\n"},
      {{u"mv", u"fs0:\\a.txt", u"fs0:\\*.txt"},
       SHELL_INVALID_PARAMETER,
       "mv: The destination 'fs0:\\*.txt' is ambiguous.\r\n"},
      {{u"mv", u"fs0:\\d", u"fs0:\\d\\sub"},
       SHELL_INVALID_PARAMETER,
       "Cannot move a directory into itself or its subdirectory.\r\n"},
      {{u"mv", u"fs0:\\w", u"fs0:\\d"},
       SHELL_INVALID_PARAMETER,
       "Cannot move current working directory or its subdirectory.\r\n"},
      {{u"mv", u"fs0:\\ro.txt", u"fs0:\\d"},
       SHELL_INVALID_PARAMETER,
       "Cannot move to or from a read-only file or directory 'fs0:\\ro.txt'\r\n"},
  };
  for (const MvCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
  }
  // Checked once after all lines, so a file moved by any of them shows up here.
  for (const char *Name : {"a.txt", "b.txt", "c.txt", "ro.txt", "d/sub/f.txt", "w/cur/g.txt"}) {
    EXPECT_TRUE(ExistsOnHost(u"fs0:", Name)) << Name;
  }
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

TEST_F(RmMvTest, ReadOnlyVolumeKeepsItsFiles)
{
  // Without a size limit, only the read-only setting can make a write to this volume fail.
  MountVolume(u"fs1:", ShellVolumeSettings{.Label = u"", .ReadOnly = true, .SizeLimit = std::nullopt});
  PutFile(u"fs1:", "g.txt", "g");
  PutFile(u"fs1:", "t/h.txt", "h");
  PutFile(u"fs0:", "a.txt", "a");
  // Leaving a read-only volume is refused like a rename on it, because a move has to delete its
  // source. For rm, the open already fails, with or without -q.
  const MvCase Cases[] = {
      {{u"rm", u"fs1:\\g.txt"}, SHELL_ACCESS_DENIED, "Delete error.  Couldn't open file: Write Protected\r\n"},
      {{u"rm", u"-q", u"fs1:\\t"}, SHELL_ACCESS_DENIED, "Delete error.  Couldn't open file: Write Protected\r\n"},
      {{u"mv", u"fs1:\\g.txt", u"fs1:\\k.txt"},
       SHELL_INVALID_PARAMETER,
       "Cannot move to or from a read-only file or directory 'fs1:\\g.txt'\r\n"},
      {{u"mv", u"fs1:\\g.txt", u"fs0:\\"},
       SHELL_INVALID_PARAMETER,
       "Cannot move to or from a read-only file or directory 'fs1:\\g.txt'\r\n"},
  };
  for (const MvCase &Case : Cases) {
    // The trace carries the command's name too, since rm and mv lines share the table.
    SCOPED_TRACE(Narrow(Case.Args.front()) + " " + Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
  }
  EXPECT_EQ(ReadHost(u"fs1:", "g.txt"), "g");
  EXPECT_EQ(ReadHost(u"fs1:", "t/h.txt"), "h");
  // The refusal comes before the copy, so the writable volume gets no stray file.
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "g.txt"));
  // Moving onto the read-only volume fails at the copy and keeps the source.
  EXPECT_EQ(Run({u"mv", u"a.txt", u"fs1:\\"}), SHELL_ACCESS_DENIED);
  EXPECT_THAT(Out(), HasSubstr("mv: The destination file 'fs1:\\a.txt' failed to open with create.\r\n"));
  EXPECT_EQ(ReadHost(u"fs0:", "a.txt"), "a");
}

} // namespace
} // namespace Host::Test
