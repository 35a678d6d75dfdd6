// cp and mkdir on folder trees: files and trees within and across volumes, the overwrite
// prompt and its answers, refusals, full and read-only volumes, failures part-way.
#include "Faults.h"
#include "Level2Test.h"

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs cp and mkdir as command lines and judges them by the returned status, the printed text and
// the files found in the host folders behind fs0: and fs1:. A test lays out files with PutFile and
// PutFolder, calls Run, then reads the result back from the host side. Prompt keys and armed
// faults act during the run, so they have to be set before it. Out() is compared as a full string
// after repeated runs, so it is expected to hold the latest run's text alone.
class CpTest : public Level2Test {};

// Makes contents in which a lost, repeated or swapped 4096-byte block shows up. The first term
// steps through all 26 letters, and At / 4096 shifts the sequence by one letter per block: byte 0
// is 'a', and byte 4096 gives (28672 + 1) % 26 = 21, which is 'v'. Size 0 yields an empty string.
std::string Pattern(size_t Size)
{
  std::string Bytes(Size, 0);
  for (size_t At = 0; At < Size; At++) {
    Bytes[At] = char('a' + (At * 7 + At / 4096) % 26);
  }
  return Bytes;
}

TEST_F(CpTest, FileToNewNameCopiesEveryBlock)
{
  // Sizes around the 4096-byte block: one short read, an exact block, several blocks.
  for (size_t Size : {0ul, 1ul, 4095ul, 4096ul, 5000ul, 3 * 4096ul + 17}) {
    SCOPED_TRACE(Size);
    PutFile(u"fs0:", "src.bin", Pattern(Size));
    // The target of the pass before has to go, since an existing file would bring up the overwrite
    // prompt, for which no keys are queued here.
    std::filesystem::remove(HostPath(u"fs0:", "dst.bin"));
    EXPECT_EQ(Run({u"cp", u"src.bin", u"dst.bin"}), SHELL_SUCCESS);
    EXPECT_EQ(Out(), "Copying fs0:\\src.bin -> fs0:\\dst.bin\r\n- [ok]\r\n");
    EXPECT_EQ(ReadHost(u"fs0:", "dst.bin"), Pattern(Size));
  }
}

TEST_F(CpTest, FileIntoExistingDirectoryKeepsItsName)
{
  PutFile(u"fs0:", "a.txt", "alpha");
  PutFolder(u"fs0:", "b");
  EXPECT_EQ(Run({u"cp", u"a.txt", u"b"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs0:", "b/a.txt"), "alpha");
}

TEST_F(CpTest, SeveralSourcesIntoRootedDirectoryOfCurrentMapping)
{
  PutFile(u"fs0:", "w/one.txt", "1");
  PutFile(u"fs0:", "w/two.txt", "22");
  PutFolder(u"fs0:", "dir");
  // From fs0:\w a rooted \dir has to resolve to fs0:\dir and not to fs0:\w\dir, while the bare
  // source names resolve inside w.
  SetCurDir(u"fs0:\\w");
  EXPECT_EQ(Run({u"cp", u"-q", u"one.txt", u"two.txt", u"\\dir"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs0:", "dir/one.txt"), "1");
  EXPECT_EQ(ReadHost(u"fs0:", "dir/two.txt"), "22");
  EXPECT_EQ(Out(), "- [ok]\r\n");
}

TEST_F(CpTest, TreeCopiesWithinAndAcrossVolumes)
{
  MountVolume(u"fs1:");
  PutFile(u"fs0:", "t/a.txt", "A");
  PutFile(u"fs0:", "t/s/b.txt", "BB");
  PutFolder(u"fs0:", "t/empty");
  PutFolder(u"fs0:", "copy");
  PutFolder(u"fs1:", "back");
  // The folder copy already exists, so the tree lands below it under its own name, as copy\t. The
  // empty folder is checked too, as it holds no file whose copy would bring it into being.
  EXPECT_EQ(Run({u"cp", u"-r", u"t", u"copy"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs0:", "copy/t/a.txt"), "A");
  EXPECT_EQ(ReadHost(u"fs0:", "copy/t/s/b.txt"), "BB");
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(u"fs0:", "copy/t/empty")));
  EXPECT_EQ(Run({u"cp", u"-r", u"fs0:\\t", u"fs1:\\back"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs1:", "back/t/s/b.txt"), "BB");
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(u"fs1:", "back/t/empty")));
  // "- [ok]" once for the whole tree.
  const std::string Text = Out();
  EXPECT_EQ(Text.find("- [ok]"), Text.rfind("- [ok]"));
  EXPECT_EQ(ReadHost(u"fs0:", "t/s/b.txt"), "BB");
}

// Args starts with the command's own name, and Message is the entire expected output, not a part
// of it.
struct RefusalCase {
  std::vector<std::u16string> Args;
  SHELL_STATUS Status;
  std::string Message;
};

TEST_F(CpTest, RefusalsCopyNothingAndSayWhy)
{
  PutFile(u"fs0:", "a.txt", "a");
  PutFile(u"fs0:", "c.txt", "c");
  PutFile(u"fs0:", "d/in.txt", "i");
  PutFolder(u"fs0:", "d/sub");
  PutFile(u"fs0:", "x1.txt", "1");
  PutFile(u"fs0:", "x2.txt", "2");
  PutFile(u"fs0:", "ro.txt", "keep");
  MakeReadOnly(u"fs0:\\ro.txt");
  // The names b, e and nodir are never created, and x*.txt matches both x1.txt and x2.txt. With
  // several sources, a missing one stops the command before a.txt is copied into d. A lone source
  // takes the current directory as its destination, so cp a.txt targets the file itself.
  const RefusalCase Cases[] = {
      {{u"cp"}, SHELL_INVALID_PARAMETER, "cp: Too few arguments.\r\n"},
      {{u"cp", u"-z", u"a.txt", u"b"}, SHELL_INVALID_PARAMETER, "cp: Unknown flag - '-z'\r\n"},
      {{u"cp", u"a.txt", u"c.txt", u"b"}, SHELL_INVALID_PARAMETER, "cp: 'b' is not a directory.\r\n"},
      {{u"cp", u"d", u"e"}, SHELL_INVALID_PARAMETER, "cp: Copying a directory requires -r.\r\n"},
      {{u"cp", u"-r", u"d", u"e"}, SHELL_INVALID_PARAMETER, "cp: 'e' is not a directory.\r\n"},
      {{u"cp", u"missing.txt", u"b"}, SHELL_NOT_FOUND, "cp: File not found - 'missing.txt'\r\n"},
      {{u"cp", u"a.txt", u"missing.txt", u"d"}, SHELL_NOT_FOUND, "cp: File not found - 'missing.txt'\r\n"},
      {{u"cp", u"a.txt", u"x*.txt"}, SHELL_INVALID_PARAMETER, "cp: The destination 'x*.txt' is ambiguous.\r\n"},
      {{u"cp", u"a.txt", u"ro.txt"}, SHELL_ACCESS_DENIED, "cp: The destination is read-only.\r\n"},
      {{u"cp", u"a.txt"}, SHELL_INVALID_PARAMETER, "cp: The source and destination are the same.\r\n"},
      {{u"cp", u"a.txt", u"fs0:\\"}, SHELL_INVALID_PARAMETER, "cp: The source and destination are the same.\r\n"},
      {{u"cp", u"a.txt", u"nodir\\b.txt"},
       SHELL_DEVICE_ERROR,
       "cp: The specified path does not exist - 'fs0:\\nodir\\b.txt'\r\n"},
      {{u"cp", u"-r", u"d", u"d"}, SHELL_INVALID_PARAMETER, "cp: The source and destination are the same.\r\n"},
      {{u"cp", u"-r", u"d\\sub", u"d"}, SHELL_INVALID_PARAMETER, "cp: The destination is a parent of the source.\r\n"},
  };
  const auto Before = std::filesystem::recursive_directory_iterator(Folder());
  size_t Entries = 0;
  // Copies of a recursive_directory_iterator share their position, so advancing It also uses up
  // Before. The second count therefore opens the folder afresh.
  for (auto It = Before; It != std::filesystem::recursive_directory_iterator(); ++It) {
    Entries++;
  }
  for (const RefusalCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
  }
  size_t After = 0;
  for (auto It = std::filesystem::recursive_directory_iterator(Folder());
       It != std::filesystem::recursive_directory_iterator(); ++It) {
    After++;
  }
  // The count catches entries that were added or removed but not changed contents, which is why
  // ro.txt is read back separately.
  EXPECT_EQ(After, Entries);
  EXPECT_EQ(ReadHost(u"fs0:", "ro.txt"), "keep");
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "b"));
  EXPECT_FALSE(ExistsOnHost(u"fs0:", "e"));
}

// Keys holds the answers in the order the prompts come; First and Second are the contents expected
// afterwards in the target's f1.txt and f2.txt.
struct AnswerCase {
  const char *Keys;
  SHELL_STATUS Status;
  const char *First;
  const char *Second;
};

// Existing targets are asked about in tree order: the directory src, f1.txt, the
// directory sub, f2.txt.
TEST_F(CpTest, OverwritePromptAnswersApplyAsAsked)
{
  // With yyyn the answers go to src, f1.txt, sub and f2.txt, so f2.txt stays old. In yyn the no
  // falls on sub, which skips f2.txt without a question. A no still counts as success; a cancel
  // returns SHELL_ABORTED and keeps what was already copied, as yyc leaves f1.txt new.
  const AnswerCase Cases[] = {
      {"yyyn", SHELL_SUCCESS, "new1", "old2"}, {"ynyy", SHELL_SUCCESS, "old1", "new2"},
      {"yyn", SHELL_SUCCESS, "new1", "old2"},  {"n", SHELL_SUCCESS, "old1", "old2"},
      {"a", SHELL_SUCCESS, "new1", "new2"},    {"ya", SHELL_SUCCESS, "new1", "new2"},
      {"c", SHELL_ABORTED, "old1", "old2"},    {"yyc", SHELL_ABORTED, "new1", "old2"},
  };
  for (const AnswerCase &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    PutFile(u"fs0:", "src/f1.txt", "new1");
    PutFile(u"fs0:", "src/sub/f2.txt", "new2");
    PutFile(u"fs0:", "dst/src/f1.txt", "old1");
    PutFile(u"fs0:", "dst/src/sub/f2.txt", "old2");
    Keys(Case.Keys);
    EXPECT_EQ(Run({u"cp", u"-r", u"src", u"dst"}), Case.Status);
    EXPECT_EQ(ReadHost(u"fs0:", "dst/src/f1.txt"), Case.First);
    EXPECT_EQ(ReadHost(u"fs0:", "dst/src/sub/f2.txt"), Case.Second);
    EXPECT_THAT(Out(), HasSubstr("Destination file already exists.  Overwrite? Yes, No, All, Cancel "));
  }
}

TEST_F(CpTest, QuietAndScriptsOverwriteWithoutAsking)
{
  PutFile(u"fs0:", "a.txt", "new");
  PutFile(u"fs0:", "b.txt", "old");
  EXPECT_EQ(Run({u"cp", u"-q", u"a.txt", u"b.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs0:", "b.txt"), "new");
  EXPECT_EQ(Out(), "- [ok]\r\n");
  // The first copy made b.txt new, so the old text is put back; otherwise the check after the
  // batch run would pass without a copy.
  PutFile(u"fs0:", "b.txt", "old");
  SetBatchActive(true);
  EXPECT_EQ(Run({u"cp", u"a.txt", u"b.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs0:", "b.txt"), "new");
  EXPECT_THAT(Out(), Not(HasSubstr("Overwrite")));
}

TEST_F(CpTest, FullVolumeKeepsTheOldFile)
{
  // The limit of 6000 bytes is below both 9000 and 7000, so neither file fits even if the 12 bytes
  // of the old keep.bin are given up. The 5000 bytes copied last do fit.
  MountVolume(u"fs1:", ShellVolumeSettings{.Label = u"SMALL", .ReadOnly = false, .SizeLimit = 6000});
  PutFile(u"fs1:", "keep.bin", "old contents");
  PutFile(u"fs0:", "keep.bin", Pattern(9000));
  PutFile(u"fs0:", "other.bin", Pattern(7000));
  EXPECT_EQ(Run({u"cp", u"-q", u"keep.bin", u"fs1:\\keep.bin"}), SHELL_VOLUME_FULL);
  EXPECT_EQ(Out(), "cp: Copy failure: insufficient capacity on destination media.\r\n");
  EXPECT_EQ(ReadHost(u"fs1:", "keep.bin"), "old contents");
  EXPECT_EQ(Run({u"cp", u"-q", u"other.bin", u"fs1:\\"}), SHELL_VOLUME_FULL);
  EXPECT_EQ(ReadHost(u"fs1:", "keep.bin"), "old contents");
  // What fits once the old file's room is counted is copied.
  PutFile(u"fs0:", "fits.bin", Pattern(5000));
  EXPECT_EQ(Run({u"cp", u"-q", u"fits.bin", u"fs1:\\keep.bin"}), SHELL_SUCCESS);
  EXPECT_EQ(ReadHost(u"fs1:", "keep.bin"), Pattern(5000));
}

TEST_F(CpTest, UnreadableSourceKeepsTheOldFile)
{
  PutFile(u"fs0:", "a.txt", "new");
  PutFile(u"fs0:", "b.txt", "old");
  // The very first read fails, before any source data has arrived, so the target must not have
  // been emptied by then.
  B().Faults().Arm("FileRead", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"cp", u"-q", u"a.txt", u"b.txt"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "cp: reading 'fs0:\\a.txt': IO Error \r\n");
  EXPECT_EQ(ReadHost(u"fs0:", "b.txt"), "old");
}

// Whichever open or information write of the copy fails, the old destination is still
// there, old or wholly new.
TEST_F(CpTest, FailedOpenKeepsTheOldFile)
{
  for (const char *Service : {"FileOpen", "FileSetInfo", "FileDelete"}) {
    // Moves the failure one call further on each pass. A count beyond the calls cp makes never
    // fires; the copy then succeeds and the check below expects the new text.
    for (unsigned Nth = 1; Nth <= 24; Nth++) {
      SCOPED_TRACE(std::string(Service) + " " + std::to_string(Nth));
      PutFile(u"fs0:", "a.txt", "new");
      PutFile(u"fs0:", "b.txt", "old");
      B().Faults().Arm(Service, Nth, EFI_DEVICE_ERROR);
      const SHELL_STATUS Result = Run({u"cp", u"-q", u"a.txt", u"b.txt"});
      // Drops a fault that the run did not reach, so that it cannot strike later calls.
      B().Faults().Clear();
      ASSERT_TRUE(ExistsOnHost(u"fs0:", "b.txt")) << Out();
      EXPECT_EQ(ReadHost(u"fs0:", "b.txt"), Result == SHELL_SUCCESS ? "new" : "old") << Out();
      EXPECT_EQ(OpenShellFiles(), 0u);
    }
  }
}

// A copy onto the source under another case of its name stays refused whichever pool
// allocation is refused: the file keeps every byte.
TEST_F(CpTest, CopyOntoItselfOutOfPoolKeepsTheFile)
{
  PutFile(u"fs0:", "a.bin", Pattern(10000));
  // The status is left unchecked, because running out of pool may end the command before the
  // same-file refusal. What counts is the contents: a file cut short on opening would no longer
  // match its 10000 bytes.
  for (unsigned Nth = 1; Nth <= 60; Nth++) {
    SCOPED_TRACE(Nth);
    RunFailing({u"cp", u"-q", u"a.bin", u"A.BIN"}, "AllocatePool", Nth);
    ASSERT_TRUE(ReadHost(u"fs0:", "a.bin") == Pattern(10000)) << Out();
  }
}

TEST_F(CpTest, WriteFailurePartWayIsReported)
{
  PutFile(u"fs0:", "a.bin", Pattern(10000));
  // 10000 bytes make blocks of 4096, 4096 and 1808, so the second write fails with one block
  // already written. The Copying line is out by then, but [ok] must not follow.
  B().Faults().Arm("FileWrite", 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"cp", u"a.bin", u"b.bin"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "Copying fs0:\\a.bin -> fs0:\\b.bin\r\ncp: writing 'fs0:\\b.bin': IO Error \r\n");
  EXPECT_THAT(Out(), Not(HasSubstr("[ok]")));
}

TEST_F(CpTest, ReadOnlyVolumeRefusesTheCreate)
{
  MountVolume(u"fs1:", ShellVolumeSettings{.Label = u"", .ReadOnly = true, .SizeLimit = std::nullopt});
  PutFile(u"fs0:", "a.txt", "a");
  EXPECT_EQ(Run({u"cp", u"a.txt", u"fs1:\\a.txt"}), SHELL_ACCESS_DENIED);
  EXPECT_THAT(Out(), HasSubstr("cp: The destination file 'fs1:\\a.txt' failed to open with create.\r\n"));
  EXPECT_FALSE(ExistsOnHost(u"fs1:", "a.txt"));
}

TEST_F(CpTest, MkDirMakesParentsAndReportsExistingNames)
{
  PutFile(u"fs0:", "file.txt", "f");
  EXPECT_EQ(Run({u"mkdir", u"a\\b\\c"}), SHELL_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(u"fs0:", "a/b/c")));
  // The first x is created, the second finds it and is reported, and y is still made: a failure
  // does not stop the remaining names but decides the status.
  EXPECT_EQ(Run({u"mkdir", u"x", u"x", u"y"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "Directory 'x' already exists.\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(u"fs0:", "y")));
  EXPECT_EQ(Run({u"mkdir", u"file.txt"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "Directory 'file.txt' already exists.\r\n");
  EXPECT_EQ(Run({u"mkdir"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "mkdir: Too few arguments.\r\n");
  EXPECT_EQ(Run({u"mkdir", u"-p", u"q"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "mkdir: Unknown flag - '-p'\r\n");
  MountVolume(u"fs1:", ShellVolumeSettings{.Label = u"", .ReadOnly = true, .SizeLimit = std::nullopt});
  EXPECT_EQ(Run({u"mkdir", u"fs1:\\n\\m"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Out(), "Directory 'fs1:\\n\\m' unable to create.\r\n");
}

} // namespace
} // namespace Host::Test
