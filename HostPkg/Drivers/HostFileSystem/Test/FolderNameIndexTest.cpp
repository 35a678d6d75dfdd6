// Look-ups without case through the folder index agree with a read of the folder while
// the host changes it.
#include "FolderNameIndex.h"

#include "FileNames.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;

// O_DIRECTORY makes the open fail on anything but a folder. The caller owns the descriptor and has
// to close it.
int OpenFolder(const fs::path &Path)
{
  return open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// What a plain read of the folder finds: its first visible entry equal without case.
std::optional<std::string> ReadFolderFor(const fs::path &Path, std::u16string_view Name)
{
  std::optional<std::string> Match;
  DIR *Dir = opendir(Path.c_str());
  // readdir lists entries in the file system's own order and the loop stops at the first match, so
  // among names that differ only in case the answer depends on that order, not on the alphabet.
  while (const dirent *Entry = readdir(Dir)) {
    const auto Wide = FromHostName(Entry->d_name);
    // Wide is tested first because a host name that does not convert leaves nothing to
    // dereference.
    if (Wide && IsValidFileName(*Wide) && !IsMetadataName(*Wide) && NamesEqualIgnoringCase(*Wide, Name)) {
      Match = Entry->d_name;
      break;
    }
  }
  closedir(Dir);
  return Match;
}

class FolderNameIndexTest : public ::testing::Test {
protected:
  // Opens the folder anew for each look-up and closes it right after, so a result kept from an
  // earlier call has to be tied to the folder itself and not to a descriptor number, which the
  // system reuses.
  std::optional<std::string> Find(const fs::path &Path, std::u16string_view Name)
  {
    const int Fd = OpenFolder(Path);
    auto Match = Index_.Find(Fd, Name);
    close(Fd);
    return Match;
  }
  void Touch(const fs::path &Path) { std::ofstream(Path) << "x"; }

  TempDir Dir_;
  // One index serves the whole test, so what it kept from one look-up is still there when the host
  // has changed the folder before the next.
  FolderNameIndex Index_;
};

TEST_F(FolderNameIndexTest, FollowsChangesTheHostMakesAfterTheFolderWasRead)
{
  const fs::path &Root = Dir_.Path();
  Touch(Root / "Alpha.txt");
  EXPECT_EQ(Find(Root, u"ALPHA.TXT"), "Alpha.txt");
  // Asked before the file exists: an absence remembered here has to give way once Beta.TXT is made
  // below.
  EXPECT_EQ(Find(Root, u"beta.txt"), std::nullopt);
  EXPECT_EQ(Index_.Folders(), 1u);

  Touch(Root / "Beta.TXT");
  fs::create_directory(Root / "Sub");
  EXPECT_EQ(Find(Root, u"beta.txt"), "Beta.TXT");
  EXPECT_EQ(Find(Root, u"SUB"), "Sub");

  fs::rename(Root / "Alpha.txt", Root / "Gamma.txt");
  EXPECT_EQ(Find(Root, u"alpha.txt"), std::nullopt);
  EXPECT_EQ(Find(Root, u"GAMMA.txt"), "Gamma.txt");

  fs::remove(Root / "Beta.TXT");
  EXPECT_EQ(Find(Root, u"beta.txt"), std::nullopt);

  // Moved in from another folder and out to it.
  Touch(Root / "Sub" / "Moved.bin");
  fs::rename(Root / "Sub" / "Moved.bin", Root / "Moved.bin");
  EXPECT_EQ(Find(Root, u"moved.BIN"), "Moved.bin");
  fs::rename(Root / "Moved.bin", Root / "Sub" / "Moved.bin");
  EXPECT_EQ(Find(Root, u"moved.BIN"), std::nullopt);
  EXPECT_EQ(Find(Root / "Sub", u"MOVED.BIN"), "Moved.bin");
}

TEST_F(FolderNameIndexTest, AFolderRemovedAndMadeAgainIsReadAgain)
{
  const fs::path Folder = Dir_.Path() / "f";
  fs::create_directory(Folder);
  Touch(Folder / "Old.txt");
  EXPECT_EQ(Find(Folder, u"old.txt"), "Old.txt");
  // The folder made next has the same path, and a file system may give it the same inode number
  // too, so neither alone shows that it is another folder.
  fs::remove_all(Folder);
  fs::create_directory(Folder);
  Touch(Folder / "New.txt");
  EXPECT_EQ(Find(Folder, u"old.txt"), std::nullopt);
  EXPECT_EQ(Find(Folder, u"NEW.TXT"), "New.txt");
}

TEST_F(FolderNameIndexTest, HiddenAndRefusedNamesAreNotFound)
{
  const fs::path &Root = Dir_.Path();
  Touch(Root / std::string(kFolderMetadataName));
  Touch(Root / "a:b");
  EXPECT_EQ(Find(Root, u"x"), std::nullopt);
  EXPECT_EQ(Find(Root, std::u16string(kFolderMetadataName.begin(), kFolderMetadataName.end())), std::nullopt);
  Touch(Root / "c|d");
  Touch(Root / "Latin\xc3\xa9.txt"); // e acute
  EXPECT_EQ(Find(Root, u"c|d"), std::nullopt);
  // The host's bytes c3 a9 are UTF-8 for U+00E9 and the look-up asks for its capital, U+00C9, so
  // matching has to fold case beyond ASCII and still return the host's own bytes.
  EXPECT_EQ(Find(Root, u"LATIN\u00c9.TXT"), "Latin\xc3\xa9.txt");
}

TEST_F(FolderNameIndexTest, NamesDifferingInCaseOnlyGiveTheFolderFirstListed)
{
  const fs::path &Root = Dir_.Path();
  Touch(Root / "same.txt");
  EXPECT_EQ(Find(Root, u"SAME.TXT"), "same.txt");
  Touch(Root / "SAME.txt");
  Touch(Root / "Same.Txt");
  // Which of the three names wins depends on the order the host lists them in, so the expected
  // name is read from the folder instead of written down.
  EXPECT_EQ(Find(Root, u"sAmE.tXt"), ReadFolderFor(Root, u"sAmE.tXt"));
  fs::remove(Root / "same.txt");
  fs::remove(Root / "SAME.txt");
  EXPECT_EQ(Find(Root, u"SAME.TXT"), "Same.Txt");
}

TEST_F(FolderNameIndexTest, ManyFoldersStayRightWithABoundedIndex)
{
  std::vector<fs::path> Folders;
  // The 150 folders are more than the 64 the index may hold, so it has to let some go; the second
  // pass asks for all of them again and needs the same answers.
  for (int Number = 0; Number < 150; Number++) {
    Folders.push_back(Dir_.Path() / ("d" + std::to_string(Number)));
    fs::create_directory(Folders.back());
    Touch(Folders.back() / ("F" + std::to_string(Number) + ".txt"));
  }
  for (int Pass = 0; Pass < 2; Pass++) {
    for (size_t Number = 0; Number < Folders.size(); Number++) {
      const std::string Name = "f" + std::to_string(Number) + ".TXT";
      EXPECT_EQ(Find(Folders[Number], std::u16string(Name.begin(), Name.end())), "F" + std::to_string(Number) + ".txt");
      EXPECT_LE(Index_.Folders(), 64u);
    }
  }
}

// Random creations, removals and renames in random case, each followed by look-ups of
// every name ever used, compared with a read of the folder.
TEST_F(FolderNameIndexTest, AgreesWithAReadOfTheFolderThroughRandomChanges)
{
  const fs::path &Root = Dir_.Path();
  // The fixed seed gives the same sequence of changes in each run, so a step named in a failure
  // can be repeated.
  std::mt19937 Random(7);
  const std::vector<std::string> Stems = {"a", "bb", "Ccc", "d.txt", "E.TXT"};
  auto RandomCase = [&](std::string Name) {
    for (char &C : Name) {
      C = (Random() & 1) ? char(toupper(C)) : char(tolower(C));
    }
    return Name;
  };
  for (int Step = 0; Step < 300; Step++) {
    const std::string Name = RandomCase(Stems[Random() % Stems.size()]);
    switch (Random() % 3) {
    case 0:
      Touch(Root / Name);
      break;
    case 1:
      fs::remove(Root / Name);
      break;
    default:
      if (fs::exists(Root / Name)) {
        // The new name is drawn from all stems, so the rename can change only the case, take
        // another name, replace an existing file or leave the name as it was.
        fs::rename(Root / Name, Root / RandomCase(Stems[Random() % Stems.size()]));
      }
      break;
    }
    for (const std::string &Stem : Stems) {
      const std::string Asked = RandomCase(Stem);
      const std::u16string Wide(Asked.begin(), Asked.end());
      ASSERT_EQ(Find(Root, Wide), ReadFolderFor(Root, Wide)) << "step " << Step << " name " << Asked;
    }
  }
}

} // namespace
} // namespace Host::Test
