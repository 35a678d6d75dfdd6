// Whether the current directory still exists, told by opening it element by element
// against the answer of a full file search, case by case: host folders with links and
// names that differ in case or hold pattern characters, a FAT volume that mkfs.fat and
// mcopy made (long names, short names and their aliases), folders that go away or come
// back, volumes unmapped and re-mapped.
#include "GptDiskImage.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellProtocolFixture.h"

#include "BoardDisks.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

namespace Host::Test {
namespace {

constexpr UINT64 kPartitionBytes = 4096 * 1024;

class ShellCurrentDirectoryTest : public ShellProtocolTest {
protected:
  ShellCurrentDirectoryTest()
  {
    PutFile(0, "work/deep/er/x.txt", "x");
    PutFile(0, "work/file.txt", "w");
    PutFile(0, "file.txt", "f");
    PutFolder(0, "Dup");
    PutFolder(0, "dup");
    PutFolder(0, "[x]");
    PutFolder(0, "[ab]");
    PutFile(0, "a[1]/in[2]/y.txt", "y");
    PutFolder(0, "a");
    std::filesystem::create_directory_symlink("work", Folder(0) / "linkdir");
    std::filesystem::create_symlink("nowhere", Folder(0) / "broken");
    std::filesystem::create_symlink("loop", Folder(0) / "loop");
    std::filesystem::create_directory_symlink(Folder(1), Folder(0) / "outside");
    MapVolumes();
    MountFatDisk();
    MapFatVolume();
  }

  // A GPT disk whose one partition mkfs.fat made and mcopy filled, on the board's disks.
  void MountFatDisk()
  {
    const auto Part = Files_.Path() / "part.img";
    const HostResult Made = RunHost("mkfs.fat -C -F 12 " + Quote(Part) + " " + std::to_string(kPartitionBytes / 1024));
    ASSERT_EQ(Made.Code, 0) << "mkfs.fat (dosfstools) makes the volume: " << Made.Output;
    const auto Source = Files_.Path() / "source";
    WriteHostFile(Source / "Long Folder Name" / "inner" / "x.txt", "x");
    WriteHostFile(Source / "SHORT" / "y.txt", "y");
    WriteHostFile(Source / "Set[1]" / "z.txt", "z");
    const HostResult Copied = RunHost("cd " + Quote(Source) + " && mcopy -s -i " + Quote(Part) + " * ::/");
    ASSERT_EQ(Copied.Code, 0) << "mcopy (mtools) fills the volume: " << Copied.Output;
    const HostResult Alias = RunHost("mshortname -i " + Quote(Part) + " '::/Long Folder Name'");
    ASSERT_EQ(Alias.Code, 0) << Alias.Output;
    ASSERT_EQ(Alias.Output, "::/LONGFO~1\n");
    const HostResult BracketAlias = RunHost("mshortname -i " + Quote(Part) + " '::/Set\\[1\\]'");
    ASSERT_EQ(BracketAlias.Code, 0) << BracketAlias.Output;
    ASSERT_EQ(BracketAlias.Output, "::/SET_1_~1\n");
    const auto Disk = Files_.Path() / "disk.img";
    ASSERT_EQ(MakeGptDiskHolding(Disk, Part), "");
    Disks_ = std::make_unique<BoardDisks>(B());
    std::string Error;
    ASSERT_TRUE(Disks_->Mount({.Image = Disk, .ReadOnly = false}, Error)) << Error;
  }

  // The FAT volume, the one file system that is no host folder, mapped as fs2:.
  void MapFatVolume()
  {
    for (EFI_HANDLE Handle : B().Protocols().HandlesWith(gEfiSimpleFileSystemProtocolGuid)) {
      if (Handle == VolumeHandle(0) || Handle == VolumeHandle(1)) {
        continue;
      }
      VOID *Path = nullptr;
      ASSERT_EQ(B().Protocols().HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path), EFI_SUCCESS);
      ASSERT_EQ(Shell_->SetMap(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), u"fs2:"), EFI_SUCCESS);
      return;
    }
    FAIL() << "no FAT volume";
  }

  // The search's answer and the open's, with nothing left held.
  std::pair<bool, bool> Answers(const std::u16string &Path)
  {
    const size_t Held = PoolHeldAtPrompt();
    const bool Found = FileNameExists(Path.c_str()) == EFI_SUCCESS;
    const bool Opened = PathOpensAsListed(Path.c_str()) == TRUE;
    EXPECT_EQ(PoolHeldAtPrompt(), Held) << Narrow(Path);
    const std::vector<std::string> Reported = Assertions();
    EXPECT_TRUE(Reported.empty()) << Narrow(Path) << ": " << Reported.front();
    return {Found, Opened};
  }

  TempDir Files_;
  std::unique_ptr<BoardDisks> Disks_;
};

struct CwdCase {
  const char16_t *Path; // "fat:" stands for the FAT volume's mapping, fs2:
  bool Found;           // the search finds it
  bool Opened;          // the open tells so without a search
};

// Whenever the open tells, the search finds it too, but for names with '[' or ']': the
// search reads them as a pattern, the open as the name itself. Where the open does not
// tell, only the search decides.
constexpr CwdCase kCases[] = {
    {u"fs0:\\", true, true},
    {u"fs0:", true, true},
    {u"FS1:\\", true, true},
    {u"fs0:\\work", true, true},
    {u"fs0:\\work\\deep\\er", true, true},
    {u"fs0:\\WORK\\Deep\\ER", true, true},
    {u"fs0:/work//deep", true, true},
    {u"fs0:\\work\\.\\deep\\..\\deep", true, true},
    {u"fs0:\\work\\..", true, true},
    // Dot items normalizing leaves: no root lists them.
    {u"fs0:.", false, false},
    {u"fs0:..", false, false},
    // A file: the search finds it as well.
    {u"fs0:\\file.txt", true, true},
    {u"fs0:\\work\\deep\\er\\x.txt", true, true},
    {u"fs0:\\file.txt\\x", false, false},
    // A trailing '\' asks the search for a directory.
    {u"fs0:\\work\\", true, false},
    {u"fs0:\\file.txt\\", false, false},
    {u"fs0:\\missing", false, false},
    {u"fs0:\\work\\missing", false, false},
    {u"fs0:\\missing\\deep", false, false},
    {u"fs0:\\work.", false, false},
    // Two names that differ in case only.
    {u"fs0:\\DUP", true, true},
    // Links: to a folder, also on the way; to nothing; to itself; out of the volume.
    {u"fs0:\\linkdir", true, true},
    {u"fs0:\\LinkDir\\deep\\er", true, true},
    {u"fs0:\\broken", false, false},
    {u"fs0:\\loop", false, false},
    {u"fs0:\\outside", false, false},
    // Brackets: the folder of that very name, in any case, also on the way; the search's
    // pattern reading decides for a name no folder has.
    {u"fs0:\\[x]", false, true},
    {u"fs0:\\[X]", false, true},
    {u"fs0:\\[ab]", true, true},
    {u"fs0:\\[a]", true, false},
    {u"fs0:\\[y]", false, false},
    {u"fs0:\\a[1]", false, true},
    {u"fs0:\\A[1]\\IN[2]", false, true},
    {u"fs0:\\a[1]\\in[2]\\y.txt", false, true},
    {u"fs0:\\a[1]\\in[3]", false, false},
    {u"fs0:\\a[1]\\in[2]\\", false, false},
    {u"fs0:\\a1", false, false},
    // Wildcards and quotes: the search's own reading.
    {u"fs0:\\w?rk", true, false},
    {u"fs0:\\wor*", true, false},
    {u"fs0:\\wo\"rk", true, false},
    {u"fs9:\\work", false, false},
    {u"fs1:\\work", false, false},
    {u"nocolon", false, false},
    // FAT: long names in any case, a short name; an alias or a trailing dot opens a
    // folder the search does not match.
    {u"fat:\\", true, true},
    {u"fat:\\Long Folder Name", true, true},
    {u"fat:\\long folder name\\INNER", true, true},
    {u"fat:\\Long Folder Name\\inner\\x.txt", true, true},
    {u"fat:\\SHORT", true, true},
    {u"fat:\\short", true, true},
    {u"fat:\\LONGFO~1", false, false},
    {u"fat:\\longfo~1", false, false},
    {u"fat:\\LONGFO~1\\inner", false, false},
    {u"fat:\\Long Folder Name.", false, false},
    {u"fat:\\Long Folder Name\\missing", false, false},
    {u"fat:\\set[1]", false, true},
    {u"fat:\\SET[1]\\z.txt", false, true},
    {u"fat:\\SET_1_~1", false, false},
    {u"fat:\\set_1_~1\\z.txt", false, false},
};

TEST_F(ShellCurrentDirectoryTest, OpenTellsOnlyWhatTheSearchFinds)
{
  for (const CwdCase &Case : kCases) {
    std::u16string Path = Case.Path;
    if (Path.starts_with(u"fat:")) {
      Path = u"fs2:" + Path.substr(4);
    }
    const auto [Found, Opened] = Answers(Path);
    EXPECT_EQ(Found, Case.Found) << Narrow(Path);
    EXPECT_EQ(Opened, Case.Opened) << Narrow(Path);
  }
}

// The same folder asked again after each change between two lines.
TEST_F(ShellCurrentDirectoryTest, FolderThatGoesOrComesBackOrMovesToAnotherMappingIsToldAnew)
{
  const std::u16string Work = u"fs0:\\work\\deep";
  using Change = std::function<void()>;
  const struct {
    const char *Name;
    Change Make;
    bool Found;
    bool Opened;
  } Steps[] = {
      {"as made", [] {}, true, true},
      {"removed on the host", [&] { std::filesystem::remove_all(Folder(0) / "work" / "deep"); }, false, false},
      {"made again in another case", [&] { PutFolder(0, "work/DEEP"); }, true, true},
      {"removed through the shell", [&] { ASSERT_EQ(Shell_->DeleteFileByName(u"fs0:\\work\\deep"), EFI_SUCCESS); },
       false, false},
      {"made again", [&] { PutFolder(0, "work/deep"); }, true, true},
      {"parent replaced by a file",
       [&] {
         std::filesystem::remove_all(Folder(0) / "work");
         PutFile(0, "work", "now a file");
       },
       false, false},
      {"parent a link again",
       [&] {
         std::filesystem::remove(Folder(0) / "work");
         PutFolder(0, "elsewhere/deep");
         std::filesystem::create_directory_symlink("elsewhere", Folder(0) / "work");
       },
       true, true},
      {"fs0: re-mapped to the other volume", [&] { ASSERT_EQ(Shell_->SetMap(VolumePath(1), u"fs0:"), EFI_SUCCESS); },
       false, false},
      {"the other volume has it", [&] { PutFolder(1, "work/deep"); }, true, true},
      {"fs0: unmapped", [&] { ASSERT_EQ(Shell_->SetMap(nullptr, u"fs0:"), EFI_SUCCESS); }, false, false},
      {"fs0: mapped back", [&] { ASSERT_EQ(Shell_->SetMap(VolumePath(0), u"fs0:"), EFI_SUCCESS); }, true, true},
  };
  for (const auto &Step : Steps) {
    Step.Make();
    const auto [Found, Opened] = Answers(Work);
    EXPECT_EQ(Found, Step.Found) << Step.Name;
    EXPECT_EQ(Opened, Step.Opened) << Step.Name;
  }
}

// A path that needs normalizing is copied first: without pool the open cannot tell, and
// the search decides. A normal path needs no pool.
TEST_F(ShellCurrentDirectoryTest, OpenWithoutPoolTellsOnlyForANormalPath)
{
  for (const auto &[Path, Opened] :
       {std::pair{u"fs0:\\work", true}, std::pair{u"fs0:/work", false}, std::pair{u"fs0:\\work\\.\\deep", false}}) {
    const size_t Held = PoolHeldAtPrompt();
    B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(PathOpensAsListed(Path) == TRUE, Opened) << Narrow(Path);
    B().Faults().Clear();
    EXPECT_TRUE(PathOpensAsListed(Path)) << Narrow(Path);
    EXPECT_EQ(PoolHeldAtPrompt(), Held) << Narrow(Path);
  }
  EXPECT_FALSE(PathOpensAsListed(nullptr));
}

// The longest name a host folder keeps is told by the open; one longer is no name.
TEST_F(ShellCurrentDirectoryTest, LongestNameIsToldByTheOpen)
{
  const std::string Long(255, 'n');
  PutFolder(0, "work/" + Long);
  const std::u16string Longest = u"fs0:\\work\\" + Widen(Long);
  EXPECT_EQ(Answers(Longest), std::pair(true, true));
  EXPECT_EQ(Answers(Longest + u"n"), std::pair(false, false));
}

} // namespace
} // namespace Host::Test
