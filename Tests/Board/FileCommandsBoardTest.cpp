// The file commands on the board: hostboard boots the shell with fs0: over a host folder,
// lines are typed at its prompt, and the screen and the folder are read back.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FileCommandsBoardTest : public ::testing::Test {
protected:
  FileCommandsBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Types the lines at the prompt of fs0: and leaves the shell; BoardOptions go before
  // the boot target's own.
  BoardResult Type(const std::vector<std::string> &Lines, const std::vector<std::string> &BoardOptions = {})
  {
    return TypeAtShell(State_.Path(), Literally(Lines), BoardOptions, {"--screen-dump", ScreenFile().string()});
  }

  std::string Screen() const { return ScreenText(ScreenFile()); }

  TempDir State_;
};

TEST_F(FileCommandsBoardTest, TypedFileCommandsChangeTheFolderAndShowTheirResults)
{
  WriteHostFile(Fs() / "a.txt", "alpha");
  WriteHostFile(Fs() / "t" / "b.txt", "beta");
  const BoardResult Result =
      Type({"mkdir new\\deep", "cp a.txt new\\deep", "copy -r t new", "mv a.txt moved.txt", "ls new\\deep", "cd new",
            "cd", "cd ..", "rm -q new\\t", "attrib +r moved.txt", "attrib moved.txt", "echo %lasterror%"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_EQ(ReadHostFile(Fs() / "new" / "deep" / "a.txt"), "alpha");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "a.txt"));
  EXPECT_EQ(ReadHostFile(Fs() / "moved.txt"), "alpha");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "new" / "t"));
  EXPECT_THAT(Text, HasSubstr("Directory of: FS0:\\new\\deep"));
  EXPECT_THAT(Text, HasSubstr("1 File(s)           5 bytes"));
  EXPECT_THAT(Text, HasSubstr("Attrib:     R moved.txt"));
}

TEST_F(FileCommandsBoardTest, RefusedCommandsSetLastError)
{
  WriteHostFile(Fs() / "a.txt", "alpha");
  const BoardResult Result =
      Type({"cp missing.txt x", "echo %lasterror%", "rm fs0:\\", "echo %lasterror%", "ls -ax", "echo %lasterror%"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("cp: File not found - 'missing.txt'\n"));
  EXPECT_THAT(Text, HasSubstr("0xE\n"));
  EXPECT_THAT(Text, HasSubstr("Delete error.  Invalid target 'fs0:\\'\n"));
  EXPECT_THAT(Text, HasSubstr("ls: Invalid argument - '-ax'\n"));
  EXPECT_THAT(Text, HasSubstr("0x2\n"));
  EXPECT_EQ(ReadHostFile(Fs() / "a.txt"), "alpha");
}

TEST_F(FileCommandsBoardTest, OverwritePromptTakesTheTypedAnswer)
{
  WriteHostFile(Fs() / "a.txt", "new");
  WriteHostFile(Fs() / "b.txt", "old");
  WriteHostFile(Fs() / "c.txt", "old");
  const BoardResult Result = Type({"cp a.txt b.txt", "n", "cp a.txt c.txt", "y"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("Destination file already exists.  Overwrite? Yes, No, All, Cancel "));
  EXPECT_EQ(ReadHostFile(Fs() / "b.txt"), "old");
  EXPECT_EQ(ReadHostFile(Fs() / "c.txt"), "new");
}

// A destination is there whatever the case of its name, a folder or a file, below a folder
// or at the root, and only then asked about.
TEST_F(FileCommandsBoardTest, CopyAsksOnlyAboutDestinationsThatAreThereInAnyCase)
{
  WriteHostFile(Fs() / "t" / "b.txt", "new b");
  WriteHostFile(Fs() / "t" / "c.txt", "new c");
  WriteHostFile(Fs() / "d" / "t" / "B.TXT", "old b");
  WriteHostFile(Fs() / "r.txt", "old r");
  const BoardResult Result = Type({"cp -r t d", "y", "y", "cp t\\c.txt R.TXT", "n", "cp t\\c.txt s.txt"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  size_t Asked = 0;
  for (size_t At = Text.find("Overwrite?"); At != std::string::npos; At = Text.find("Overwrite?", At + 1)) {
    Asked++;
  }
  // The folder t, its b.txt as B.TXT, and r.txt.
  EXPECT_EQ(Asked, 3u) << Text;
  EXPECT_EQ(ReadHostFile(Fs() / "d" / "t" / "B.TXT"), "new b");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "d" / "t" / "b.txt"));
  EXPECT_EQ(ReadHostFile(Fs() / "d" / "t" / "c.txt"), "new c");
  EXPECT_EQ(ReadHostFile(Fs() / "r.txt"), "old r");
  EXPECT_EQ(ReadHostFile(Fs() / "s.txt"), "new c");
}

TEST_F(FileCommandsBoardTest, VolumeLabelAndMappingsOfTheBoardsDisk)
{
  const BoardResult Result = Type({"vol -n BOARDVOL", "vol", "map -c", "md sub", "cd sub", "vol"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("Volume BOARDVOL (rw)\n"));
  EXPECT_THAT(Text, HasSubstr("bytes total disk space\n"));
  // Shown after setting it, then from the root and from a subdirectory.
  size_t Shown = 0;
  for (size_t At = Text.find("Volume BOARDVOL (rw)\n"); At != std::string::npos;
       At = Text.find("Volume BOARDVOL (rw)\n", At + 1)) {
    Shown++;
  }
  EXPECT_EQ(Shown, 3u) << Text;
  EXPECT_TRUE(std::filesystem::is_directory(Fs() / "sub"));

  EXPECT_THAT(Text, HasSubstr("Alias(s):"));
}

TEST_F(FileCommandsBoardTest, CopiesAndMovesAcrossVolumesKeepOldFilesOnAFullOne)
{
  // The small USB volume is named first (FS0:), the board's folder second (FS1:).
  const auto Small = State_.Path() / "small";
  std::filesystem::create_directories(Small);
  WriteHostFile(Small / "keep.bin", "old contents");
  WriteHostFile(State_.Path() / "board.ini",
                "[folder]\npath = fs0\n\n[folder]\npath = small\nsize-limit = 4K\nkind = usb\n");
  WriteHostFile(Fs() / "keep.bin", std::string(9000, 'k'));
  WriteHostFile(Fs() / "t" / "a.txt", "alpha");
  const BoardResult Result = Type(
      {"fs1:", "cp -q keep.bin fs0:\\keep.bin", "echo %lasterror%", "mv t fs0:\\", "echo %lasterror%", "ls fs0:\\t"},
      {"--config", (State_.Path() / "board.ini").string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  ASSERT_THAT(Text, HasSubstr("FS0: Alias(s):HD0a0b:\n          PciRoot(0x0)/Pci(0x1d,0x0)/USB(")) << Text;
  EXPECT_THAT(Text, HasSubstr("cp: Copy failure: insufficient capacity on destination media.\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("0xB\n"));
  EXPECT_EQ(ReadHostFile(Small / "keep.bin"), "old contents");
  EXPECT_THAT(Text, HasSubstr("Moving FS1:\\t -> fs0:\\t\n- [ok]\n")) << Text;
  EXPECT_EQ(ReadHostFile(Small / "t" / "a.txt"), "alpha");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "t"));
}

TEST_F(FileCommandsBoardTest, BuiltInAliasesReachTheirCommands)
{
  std::filesystem::create_directories(Fs() / "sub");
  const BoardResult Result = Type({"vol -n ALIASES", "cd sub", "cd..", "cd", "dir -sfo", "md made", "del made"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("> cd..\nFS0:\\> cd\nFS0:\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("ShellCommand,\"ls\"\nVolumeInfo,\"ALIASES\",")) << Text;
  EXPECT_THAT(Text, HasSubstr("FileInfo,\"FS0:\\sub\",\"0\",\"0\",\"d\","));
  EXPECT_THAT(Text, HasSubstr("Deleting 'FS0:\\made'\nDelete successful.\n")) << Text;
  EXPECT_FALSE(std::filesystem::exists(Fs() / "made"));
}

TEST_F(FileCommandsBoardTest, MappingsByConsistentNameAddedAndDeleted)
{
  WriteHostFile(Fs() / "note.txt", "n");
  BoardResult Result = Type({"map -c", "map -t hd", "map -t cd"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("> map -c\nMapping table\nHD0a65535a1: Alias(s):FS0:\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> map -t hd\nMapping table\n      FS0: Alias(s):HD0a65535a1:\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("map: No mapping found.\n")) << Text;

  Result = Type({"map mydisk fs0:", "ls mydisk:", "map -d mydisk", "map mydisk"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  Text = Screen();
  EXPECT_THAT(Text, HasSubstr("      FS0: Alias(s):HD0a65535a1:;mydisk:\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("Directory of: mydisk:\\\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("note.txt\n"));
  EXPECT_THAT(Text, HasSubstr("> map -d mydisk\nFS0:\\> map mydisk\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("map: Cannot find mapped device - 'mydisk'\n")) << Text;
}

TEST_F(FileCommandsBoardTest, RemovingATreeOfAnotherVolumeLeavesTheCurrentOneAlone)
{
  // The same tree on both volumes; the current directory is on fs0:.
  const auto Other = State_.Path() / "other";
  for (const auto &Root : {Fs(), Other}) {
    WriteHostFile(Root / "t" / "s" / "x.txt", "x");
    WriteHostFile(Root / "t" / "y.txt", "y");
  }
  WriteHostFile(Fs() / "main.mark", "");
  WriteHostFile(Other / "other.mark", "");
  WriteHostFile(State_.Path() / "board.ini", "[folder]\npath = fs0\n\n[folder]\npath = other\n");
  const BoardResult Result = Type({"ls fs1:\\*.mark", "rm -q fs1:\\t", "echo %lasterror%"},
                                  {"--config", (State_.Path() / "board.ini").string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  // The mark file listed tells which folder is fs1:.
  ASSERT_NE(Text.find(".mark\n"), std::string::npos) << Text;
  const bool OtherIsFs1 = Text.find("other.mark\n") != std::string::npos;
  const auto Removed = OtherIsFs1 ? Other : Fs();
  const auto Kept = OtherIsFs1 ? Fs() : Other;
  EXPECT_FALSE(std::filesystem::exists(Removed / "t")) << Text;
  EXPECT_EQ(ReadHostFile(Kept / "t" / "s" / "x.txt"), "x") << Text;
  EXPECT_EQ(ReadHostFile(Kept / "t" / "y.txt"), "y") << Text;
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x0\n")) << Text;
}

// A relative name whose ".." climbs back over its first item names the directory it
// started from: the current directory, which rm refuses, and attrib shows as such.
TEST_F(FileCommandsBoardTest, DotDotAfterARelativeNameStaysInTheCurrentDirectory)
{
  WriteHostFile(Fs() / "d" / "e" / "x.txt", "x");
  const BoardResult Result =
      Type({"rm -q d\\..", "echo %lasterror%", "rm -q d\\e\\..\\..", "cd d", "rm -q e\\..", "cd ..", "attrib d\\.."});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_EQ(ReadHostFile(Fs() / "d" / "e" / "x.txt"), "x") << Text;
  EXPECT_THAT(Text, HasSubstr("> rm -q d\\..\nDelete error.  Invalid target 'FS0:\\'\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x2\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> rm -q d\\e\\..\\..\nDelete error.  Invalid target 'FS0:\\'\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> rm -q e\\..\nDelete error.  Invalid target 'FS0:\\d'\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> attrib d\\..\nAttrib: D     \\\n")) << Text;
}

// cp of a file of many blocks to another volume, as a new file and over a longer one:
// another program finds the copy byte for byte at the source's size.
TEST_F(FileCommandsBoardTest, ALargeFileCopiedToAnotherVolumeKeepsEveryByte)
{
  const auto Other = State_.Path() / "other";
  std::string Bytes((1 << 20) + 4321, '\0');
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = char((Index * 31 + Index / 4093) & 0xFF);
  }
  const std::string Longer(Bytes.size() + 70000, 'o');
  WriteHostFile(Fs() / "big.bin", Bytes);
  WriteHostFile(Fs() / "longer.bin", Longer);
  WriteHostFile(Other / "longer.bin", Longer);
  WriteHostFile(State_.Path() / "board.ini", "[folder]\npath = fs0\n\n[folder]\npath = other\n");
  // Only fs0's folder has big.bin, whichever volume is fs0:.
  const BoardResult Result = Type({"cp -q fs0:\\big.bin fs1:\\copy.bin", "cp -q fs1:\\big.bin fs0:\\copy.bin",
                                   "cp -q fs0:\\big.bin fs1:\\longer.bin", "cp -q fs1:\\big.bin fs0:\\longer.bin"},
                                  {"--config", (State_.Path() / "board.ini").string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("[ok]")) << Text;
  EXPECT_TRUE(ReadHostFile(Other / "copy.bin") == Bytes) << Text;
  EXPECT_TRUE(ReadHostFile(Other / "longer.bin") == Bytes) << Text;
  EXPECT_FALSE(std::filesystem::exists(Fs() / "copy.bin"));
  EXPECT_TRUE(ReadHostFile(Fs() / "longer.bin") == Longer);
  EXPECT_TRUE(ReadHostFile(Fs() / "big.bin") == Bytes);
}

// A read-only file inside a tree that rm is asked to remove is named and kept, on a host
// folder (made read-only at the prompt) and on a FAT volume (made read-only by mattrib).
TEST_F(FileCommandsBoardTest, RemovingATreeNamesTheReadOnlyFileItKeeps)
{
  WriteHostFile(Fs() / "t" / "ro.txt", "kept");
  const auto Disk = State_.Path() / "fat.img";
  const auto Source = State_.Path() / "ro.txt";
  WriteHostFile(Source, "kept");
  ASSERT_EQ(RunHost("mformat -C -i " + Quote(Disk) + " -T 8192 ::").Code, 0);
  ASSERT_EQ(RunHost("mmd -i " + Quote(Disk) + " ::/t").Code, 0);
  ASSERT_EQ(RunHost("mcopy -i " + Quote(Disk) + " " + Quote(Source) + " ::/t/ro.txt").Code, 0);
  ASSERT_EQ(RunHost("mattrib -i " + Quote(Disk) + " +r ::/t/ro.txt").Code, 0);
  const BoardResult Result = Type({"attrib +r t\\ro.txt", "rm t", "y", "echo %lasterror%", "fs1:", "rm t", "y",
                                   "echo %lasterror%", "rm -q t", "echo %lasterror%"},
                                  {"--disk", Disk.string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  // The answer's Enter reaches the prompt as an empty line.
  for (const char *Volume : {"FS0", "FS1"}) {
    EXPECT_THAT(Text,
                HasSubstr(std::string("Remove Subtree '") + Volume + ":\\t' [y/n]?y\nrm: '" + Volume +
                          ":\\t\\ro.txt' is read-only\n" + Volume + ":\\>\n" + Volume + ":\\> echo %lasterror%\n0xF\n"))
        << Text;
  }
  EXPECT_THAT(Text, HasSubstr("FS1:\\> rm -q t\nrm: 'FS1:\\t\\ro.txt' is read-only\nFS1:\\> echo %lasterror%\n0xF\n"))
      << Text;
  EXPECT_EQ(ReadHostFile(Fs() / "t" / "ro.txt"), "kept");
  EXPECT_EQ(RunHost("mtype -i " + Quote(Disk) + " ::/t/ro.txt").Output, "kept");
  EXPECT_EQ(RunHost("fsck.fat -n " + Quote(Disk)).Code, 0);
}

// Another name of a volume (here one added with map) names the same files: a copy or a
// move onto itself through it is refused and the file keeps every byte, and a move
// between two names of one volume is a rename.
TEST_F(FileCommandsBoardTest, CopiesAndMovesOntoThemselvesThroughAnotherNameOfTheVolumeAreRefused)
{
  std::string Bytes(10000, '\0');
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = char((Index * 7 + Index / 251) & 0xFF);
  }
  WriteHostFile(Fs() / "big.bin", Bytes);
  WriteHostFile(Fs() / "d" / "b.bin", Bytes);
  WriteHostFile(Fs() / "m.txt", "m");
  const BoardResult Result = Type({"map myfs fs0:", "cp -q big.bin myfs:\\", "echo %lasterror%", "cp -q -r d myfs:\\d",
                                   "mv d\\b.bin myfs:\\d\\b.bin", "y", "mv m.txt myfs:\\n.txt", "echo %lasterror%"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("> cp -q big.bin myfs:\\\ncp: The source and destination are the same.\nFS0:\\> "
                              "echo %lasterror%\n0x2\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> cp -q -r d myfs:\\d\ncp: The source and destination are the same.\n")) << Text;
  EXPECT_THAT(Text,
              HasSubstr("> mv d\\b.bin myfs:\\d\\b.bin\nCannot move a directory into itself or its subdirectory.\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> mv m.txt myfs:\\n.txt\nMoving FS0:\\m.txt -> myfs:\\n.txt\n- [ok]\nFS0:\\> echo "
                              "%lasterror%\n0x0\n"))
      << Text;
  EXPECT_TRUE(ReadHostFile(Fs() / "big.bin") == Bytes);
  EXPECT_TRUE(ReadHostFile(Fs() / "d" / "b.bin") == Bytes);
  EXPECT_EQ(ReadHostFile(Fs() / "n.txt"), "m");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "m.txt"));
}

// A destination written from the root, \d, that names an existing directory takes the
// moved files under their own names, on a host folder and on a FAT volume.
TEST_F(FileCommandsBoardTest, MovesIntoADirectoryNamedFromTheRootKeepTheirNames)
{
  WriteHostFile(Fs() / "n.txt", "n");
  WriteHostFile(Fs() / "o.txt", "o");
  std::filesystem::create_directories(Fs() / "d");
  const auto Disk = State_.Path() / "fat.img";
  const auto Source = State_.Path() / "n.txt";
  WriteHostFile(Source, "n");
  ASSERT_EQ(RunHost("mformat -C -i " + Quote(Disk) + " -T 8192 ::").Code, 0);
  ASSERT_EQ(RunHost("mmd -i " + Quote(Disk) + " ::/d").Code, 0);
  ASSERT_EQ(RunHost("mcopy -i " + Quote(Disk) + " " + Quote(Source) + " ::/n.txt").Code, 0);
  const BoardResult Result =
      Type({"mv n.txt \\d", "echo %lasterror%", "mv o.txt \\d\\", "fs1:", "mv n.txt \\d", "echo %lasterror%"},
           {"--disk", Disk.string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  for (const char *Volume : {"FS0", "FS1"}) {
    EXPECT_THAT(Text, HasSubstr(std::string("> mv n.txt \\d\nMoving ") + Volume + ":\\n.txt -> " + Volume +
                                ":\\d\\n.txt\n- [ok]\n" + Volume + ":\\> echo %lasterror%\n0x0\n"))
        << Text;
  }
  EXPECT_EQ(ReadHostFile(Fs() / "d" / "n.txt"), "n");
  EXPECT_EQ(ReadHostFile(Fs() / "d" / "o.txt"), "o");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "n.txt"));
  EXPECT_EQ(RunHost("mtype -i " + Quote(Disk) + " ::/d/n.txt").Output, "n");
  EXPECT_THAT(RunHost("mdir -b -i " + Quote(Disk) + " ::/").Output, Not(HasSubstr("n.txt")));
  EXPECT_EQ(RunHost("fsck.fat -n " + Quote(Disk)).Code, 0);
}

// The current directory, entered through another name of its volume, is neither removed
// nor moved when a command names it through the volume's first name.
TEST_F(FileCommandsBoardTest, TheCurrentDirectoryEnteredThroughAnotherNameIsNeitherRemovedNorMoved)
{
  WriteHostFile(Fs() / "dir" / "sub" / "x.txt", "x");
  const BoardResult Result = Type({"map myfs fs0:", "myfs:", "cd dir", "rm -q fs0:\\dir", "echo %lasterror%",
                                   "mv fs0:\\dir fs0:\\dir2", "echo %lasterror%", "rm -q fs0:\\dir\\sub"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("myfs:\\dir\\> rm -q fs0:\\dir\nDelete error.  Invalid target 'FS0:\\dir'\nmyfs:\\dir\\> "
                              "echo %lasterror%\n0x2\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("myfs:\\dir\\> mv fs0:\\dir fs0:\\dir2\nCannot move current working directory or its "
                              "subdirectory.\nmyfs:\\dir\\> echo %lasterror%\n0x2\n"))
      << Text;
  // A directory below the current one may go.
  EXPECT_TRUE(std::filesystem::is_directory(Fs() / "dir"));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "dir" / "sub"));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "dir2"));
}

// A path that ends at a separator names a directory: ".." at the root lists the root's
// entries, and a file's name followed by '\' is not found.
TEST_F(FileCommandsBoardTest, ListingsOfPathsEndingAtASeparatorShowTheDirectorysEntries)
{
  WriteHostFile(Fs() / "a.txt", "a");
  std::filesystem::create_directories(Fs() / "d");
  const BoardResult Result = Type({"ls ..", "cd d", "ls ..\\..", "ls fs0:\\..", "ls ..\\a.txt\\", "echo %lasterror%"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  for (const char *Typed : {"FS0:\\> ls ..\n", "FS0:\\d\\> ls ..\\..\n"}) {
    EXPECT_THAT(Text, HasSubstr(std::string(Typed) + "Directory of: FS0:\\\n"));
  }
  EXPECT_THAT(Text, HasSubstr("> ls fs0:\\..\nDirectory of: fs0:\\\n")) << Text;
  size_t Shown = 0;
  for (size_t At = Text.find("  a.txt\n"); At != std::string::npos; At = Text.find("  a.txt\n", At + 1)) {
    Shown++;
  }
  EXPECT_EQ(Shown, 3u) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("<DIR>             0  \\\n"))) << Text;
  EXPECT_THAT(Text, HasSubstr("> ls ..\\a.txt\\\nls: File Not Found - 'FS0:\\a.txt\\'\nFS0:\\d\\> echo "
                              "%lasterror%\n0xE\n"))
      << Text;
}

// Several sources move only into a directory: onto one name that does not exist yet,
// each would replace the one before, so nothing moves.
TEST_F(FileCommandsBoardTest, SeveralFilesMoveOnlyIntoADirectory)
{
  for (const char *Name : {"a.txt", "b.txt", "c.log", "d.log", "e.txt"}) {
    WriteHostFile(Fs() / Name, Name);
  }
  std::filesystem::create_directories(Fs() / "dir");
  const BoardResult Result = Type({"mv *.log other", "y", "echo %lasterror%", "mv a.txt b.txt newname", "y",
                                   "mv a.txt b.txt e.txt", "mv *.log dir", "echo %lasterror%"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("> mv *.log other\nmv: 'other' is not a directory.\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> mv a.txt b.txt newname\nmv: 'newname' is not a directory.\nmv: 'newname' is not a "
                              "directory.\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> mv a.txt b.txt e.txt\nmv: The destination is an existing file 'e.txt'.\n")) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("Overwrite?"))) << Text;
  for (const char *Name : {"a.txt", "b.txt", "e.txt"}) {
    EXPECT_EQ(ReadHostFile(Fs() / Name), Name);
  }
  EXPECT_EQ(ReadHostFile(Fs() / "dir" / "c.log"), "c.log");
  EXPECT_EQ(ReadHostFile(Fs() / "dir" / "d.log"), "d.log");
  EXPECT_FALSE(std::filesystem::exists(Fs() / "other"));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "newname"));
  EXPECT_THAT(Text, HasSubstr("- [ok]\nFS0:\\> echo %lasterror%\n0x0\n")) << Text;
}

// On FAT the short name of a long-named entry opens that entry: a copy to that name, as
// a new file, leaves the entry whole, also when it is the copy's own source.
TEST_F(FileCommandsBoardTest, ACopyToTheShortNameOfAFatEntryLeavesTheEntryWhole)
{
  std::string Bytes(10000, '\0');
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = char((Index * 13 + Index / 509) & 0xFF);
  }
  const auto Disk = State_.Path() / "fat.img";
  const auto Long = State_.Path() / "long.bin";
  const auto Small = State_.Path() / "o.txt";
  WriteHostFile(Long, Bytes);
  WriteHostFile(Small, "different small\n");
  ASSERT_EQ(RunHost("mformat -C -i " + Quote(Disk) + " -T 8192 ::").Code, 0);
  ASSERT_EQ(RunHost("mcopy -i " + Quote(Disk) + " " + Quote(Long) + " '::/Long File Name.bin'").Code, 0);
  ASSERT_EQ(RunHost("mcopy -i " + Quote(Disk) + " " + Quote(Small) + " ::/o.txt").Code, 0);
  ASSERT_THAT(RunHost("mdir -i " + Quote(Disk) + " ::/").Output, HasSubstr("LONGFI~1 BIN"));
  const BoardResult Result = Type({"fs1:", "cp o.txt LONGFI~1.BIN", "echo %lasterror%",
                                   "cp -q \"Long File Name.bin\" LONGFI~1.BIN", "echo %lasterror%"},
                                  {"--disk", Disk.string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("> cp o.txt LONGFI~1.BIN\nCopying FS1:\\o.txt -> FS1:\\LONGFI~1.BIN\ncp: The destination "
                              "file 'FS1:\\LONGFI~1.BIN' failed to open with create.\nFS1:\\> echo %lasterror%\n0xF\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("LONGFI~1.BIN\ncp: The destination file 'FS1:\\LONGFI~1.BIN' failed to open with "
                              "create.\nFS1:\\> echo %lasterror%\n0xF\n"))
      << Text;
  EXPECT_TRUE(RunHost("mtype -i " + Quote(Disk) + " '::/Long File Name.bin'").Output == Bytes);
  EXPECT_EQ(RunHost("fsck.fat -n " + Quote(Disk)).Code, 0);
}

} // namespace
} // namespace Host::Test
