// Mappings, device-path and file-path conversion and current directories of the shell
// protocol over the board's volumes.
#include "ShellProtocolFixture.h"

#include <Protocol/BlockIo.h>

namespace Host::Test {
namespace {

// Exercises the mapping, path-conversion and current-directory calls of the shell protocol and
// compares device paths by their text forms. The constructor maps the board's volumes, so a test
// body starts with fs0: and fs1: in place, and the two parameterized classes build on it with
// tables of file names and of directory steps. Paths that a conversion returns are freed by the
// test, while a path looked up from a mapping name is left alone. The closing test takes no
// fixture and calls the functions directly with no mapping present.
class ShellProtocolMapTest : public ShellProtocolTest {
protected:
  ShellProtocolMapTest() { MapVolumes(); }

  // The text form of the path that a file name converts to, or "(none)".
  std::u16string ConvertedText(const std::u16string &Name)
  {
    EFI_DEVICE_PATH_PROTOCOL *Path = Shell_->GetDevicePathFromFilePath(Name.c_str());
    if (Path == nullptr) {
      return u"(none)";
    }
    // The text has to be taken before the path goes back to the pool.
    std::u16string Text = PathText(Path);
    PoolFree(Path);
    return Text;
  }

  // Expected text of a file on a volume: the volume's own text, '/' between the nodes, then the
  // file node as it stands. FileText(0, u"x.efi") is the text of volume 0 followed by "/x.efi"; no
  // backslash is added.
  std::u16string FileText(size_t Volume, const std::u16string &File)
  {
    return PathText(VolumePath(Volume)) + u"/" + File;
  }

  // Has three kinds of answer: nullopt when no entry has the name, "(null)" when the entry has no
  // directory, and otherwise the stored text, which can be empty. The step tables depend on
  // telling an empty directory from an absent one.
  std::optional<std::u16string> MapDirectory(const CHAR16 *Name)
  {
    const MAP_ENTRY *Entry = FindMapByName(Name);
    if (Entry == nullptr) {
      return std::nullopt;
    }
    return TextOrNone(Entry->CurrentDirectoryPath).value_or(u"(null)");
  }
};

TEST_F(ShellProtocolMapTest, MappingNamesLeadToTheVolumesPathsWithOrWithoutTheColon)
{
  for (size_t Volume = 0; Volume < 2; Volume++) {
    const std::u16string Name = u"fs" + Widen(std::to_string(Volume));
    const EFI_DEVICE_PATH_PROTOCOL *Path = Shell_->GetDevicePathFromMap(Name.c_str());
    ASSERT_NE(Path, nullptr) << Narrow(Name);
    EXPECT_EQ(PathText(Path), PathText(VolumePath(Volume)));
    // This compares pointers, not texts: the folded name with a colon has to lead to the very path
    // that the bare name gave.
    EXPECT_EQ(Shell_->GetDevicePathFromMap((Fold(Name) + u":").c_str()), Path);
  }
  EXPECT_EQ(Shell_->GetDevicePathFromMap(u"fs7:"), nullptr);
  EXPECT_EQ(Shell_->GetDevicePathFromMap(nullptr), nullptr);
}

TEST_F(ShellProtocolMapTest, PathGivesEveryMappingNameOfItAndIsMovedToItsEnd)
{
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(VolumePath(1));
  // The look-up works on a copy, so a match has to come from the contents of the path and not from
  // its address, and the place where the walk ends can be measured inside Copy.
  std::vector<UINT8> Copy(Start, Start + DevicePathByteSize(VolumePath(1)));
  EFI_DEVICE_PATH_PROTOCOL *Walk = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.data());
  const std::u16string Names = TextOrNone(Shell_->GetMapFromDevicePath(&Walk)).value_or(u"(none)");
  // The default name and the consistent name beside it.
  ASSERT_EQ(Names.rfind(u"FS1:;", 0), 0u) << Narrow(Names);
  // "FS1:;" takes up five characters, so the second name starts at index 5. No further ';' from
  // there on means that exactly two names came back, and substr(5) is the second one whole.
  EXPECT_EQ(Names.find(u';', 5), std::u16string::npos) << Narrow(Names);
  EXPECT_NE(FindMapByName(Names.substr(5).c_str()), nullptr);
  EXPECT_TRUE(IsDevicePathEnd(Walk));
  // An end node is 4 bytes long, so a pointer moved to the end of the path stands 4 bytes before
  // the end of the copy.
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Walk), Copy.data() + Copy.size() - 4);

  // A path no mapping has leaves the pointer where it was.
  std::vector<UINT8> Other = {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, 7, 0x1D, END_DEVICE_PATH_TYPE,
                              END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
  // The ten bytes are one PCI node of length 6, for function 7 of device 0x1D, and the 4-byte end
  // node. It is a well-formed path, so the null result below comes from the missing mapping.
  Walk = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Other.data());
  EXPECT_EQ(Shell_->GetMapFromDevicePath(&Walk), nullptr);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Walk), Other.data());
  EXPECT_EQ(Shell_->GetMapFromDevicePath(nullptr), nullptr);
}

// One conversion to a path and back. File and Back can differ by a backslash: "FS0:x.efi" gives
// the node "x.efi" just as typed, but the way back puts the separator in and yields "FS0:\x.efi".
struct FileNameCase {
  const char16_t *Cwd;  // set before converting
  const char16_t *Name; // converted
  size_t Volume;        // the volume of the result
  const char16_t *File; // the file-path node of the result
  const char16_t *Back; // the text the result converts back to
};

class ShellProtocolFileNameTest : public ShellProtocolMapTest, public ::testing::WithParamInterface<FileNameCase> {};

TEST_P(ShellProtocolFileNameTest, FileNameConvertsToTheVolumesPathAndBack)
{
  const FileNameCase &Case = GetParam();
  // With no file system given, the directory's own mapping becomes the current one. Relative names
  // and names starting with '\' resolve against it, so the rest means nothing if this step fails.
  ASSERT_EQ(Shell_->SetCurDir(nullptr, Case.Cwd), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *Path = Shell_->GetDevicePathFromFilePath(Case.Name);
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(PathText(Path), FileText(Case.Volume, Case.File));
  EXPECT_EQ(Taken(Shell_->GetFilePathFromDevicePath(Path)), std::u16string(Case.Back));
  PoolFree(Path);
}

// The first row keeps cwd on fs0: while the name says fs1:, so a mapping inside the name has to
// win over the current one. Mapping names match in either case and come back in capitals.
INSTANTIATE_TEST_SUITE_P(
    Names, ShellProtocolFileNameTest,
    ::testing::Values(FileNameCase{u"fs0:\\", u"fs1:\\a\\b.txt", 1, u"\\a\\b.txt", u"FS1:\\a\\b.txt"},
                      FileNameCase{u"fs0:\\", u"FS0:x.efi", 0, u"x.efi", u"FS0:\\x.efi"},
                      // A relative name is resolved against cwd.
                      FileNameCase{u"fs1:\\dir\\sub", u"file.txt", 1, u"\\dir\\sub\\file.txt",
                                   u"FS1:\\dir\\sub\\file.txt"},
                      // A name starting with '\' against the root of cwd's mapping.
                      FileNameCase{u"fs1:\\dir\\sub", u"\\top.txt", 1, u"\\top.txt", u"FS1:\\top.txt"},
                      FileNameCase{u"fs0:\\", u"\\top.txt", 0, u"\\top.txt", u"FS0:\\top.txt"}));

TEST_F(ShellProtocolMapTest, UnknownMappingOrNoCurrentDirectoryGivesNoPath)
{
  EXPECT_EQ(ConvertedText(u"fs9:\\a.txt"), u"(none)");
  EXPECT_EQ(Shell_->GetDevicePathFromFilePath(nullptr), nullptr);
  // A relative name is completed from cwd, so taking that variable's text away leaves nothing to
  // resolve it against. This stands last because it spoils cwd for the conversions above.
  ASSERT_EQ(StoreEnvVariable(u"cwd", u"", TRUE), EFI_SUCCESS);
  EXPECT_EQ(ConvertedText(u"relative.txt"), u"(none)");
}

TEST_F(ShellProtocolMapTest, DevicePathOffAVolumeOrWithOtherNodesGivesNoFileName)
{
  // A volume path with a node that is no file-path node after it.
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(VolumePath(0));
  // Taking off 4 bytes removes the volume's end node, so that Tail continues the same path. With
  // the end node left in, the path would stop at the volume and convert to "FS0:", as the last
  // check shows.
  std::vector<UINT8> Path(Start, Start + DevicePathByteSize(VolumePath(0)) - 4);
  const std::vector<UINT8> Tail = {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, 1, 2, END_DEVICE_PATH_TYPE,
                                   END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
  Path.insert(Path.end(), Tail.begin(), Tail.end());
  EXPECT_EQ(Taken(Shell_->GetFilePathFromDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()))),
            std::nullopt);
  // A lone PCI node for function 5 of device 0x1E, which is below neither volume, so there is no
  // mapping name to begin a file name with.
  std::vector<UINT8> Elsewhere = {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, 5, 0x1E, END_DEVICE_PATH_TYPE,
                                  END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
  EXPECT_EQ(Taken(Shell_->GetFilePathFromDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Elsewhere.data()))),
            std::nullopt);
  // The volume itself is its mapping name.
  EXPECT_EQ(Taken(Shell_->GetFilePathFromDevicePath(VolumePath(0))), u"FS0:");
}

// Look-ups skip entries by a key of their text: the key must never tell apart paths
// whose texts differ only in case, nor entries made without one.
TEST_F(ShellProtocolMapTest, PathIsFoundWhateverTheCaseOfItsTextAndWhoMadeTheEntry)
{
  // Builds the path by writing its text and parsing it, which keeps the letter case of File. The
  // result can be null, hence the assertions below, and the test frees it at the end.
  auto PathOf = [&](const std::u16string &File) {
    return TextAsDevicePath((PathText(VolumePath(1)) + u"/" + File).c_str());
  };
  // A successful look-up moves the pointer it is given. Walk takes that move, so the caller's
  // pointer still marks the start of the block that PoolFree needs.
  auto NamesOf = [&](EFI_DEVICE_PATH_PROTOCOL *Path) {
    EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
    return TextOrNone(Shell_->GetMapFromDevicePath(&Walk)).value_or(u"(none)");
  };
  // The pair differs only in case and includes a letter outside ASCII. A key that folded just A to
  // Z would give the two texts different values and hide the match.
  EFI_DEVICE_PATH_PROTOCOL *Upper = PathOf(u"\\DIR\\\u00c9");
  EFI_DEVICE_PATH_PROTOCOL *Lower = PathOf(u"\\dir\\\u00e9");
  EFI_DEVICE_PATH_PROTOCOL *Other = PathOf(u"\\dir\\f");
  ASSERT_NE(Upper, nullptr);
  ASSERT_NE(Lower, nullptr);
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(AddMapEntry(u"case:", Upper, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(NamesOf(Lower), u"case:");
  EXPECT_EQ(NamesOf(Other), u"(none)");
  // A zero key stands for an entry made without one. The look-up then has to compare the texts
  // themselves: Lower must still be found, and Other must not pass merely because there is no key
  // to rule it out.
  FindMapByName(u"case:")->PathTextKey = 0;
  EXPECT_EQ(NamesOf(Lower), u"case:");
  EXPECT_EQ(NamesOf(Other), u"(none)");
  for (EFI_DEVICE_PATH_PROTOCOL *Path : {Upper, Lower, Other}) {
    PoolFree(Path);
  }
}

// A path below volume 1 ending in a file node of Name, padded with Padding NULs.
std::vector<UINT8> FileBelowVolume(const EFI_DEVICE_PATH_PROTOCOL *Volume, const std::u16string &Name, size_t Padding)
{
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Volume);
  // The volume's 4-byte end node is left off here, and a new one is appended after the file node.
  std::vector<UINT8> Bytes(Start, Start + DevicePathByteSize(Volume) - 4);
  // The node counts its 4-byte header and two bytes for each character, the terminator and each
  // padding NUL. "\dir\f" has 6 characters, which gives 4 + 2 * 7 = 18, or 22 with a Padding of 2.
  // The high length byte is written as 0, so the length has to stay below 256, which allows 124
  // characters of name and padding together.
  const size_t Length = 4 + 2 * (Name.size() + 1 + Padding);
  Bytes.insert(Bytes.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<UINT8>(Length), 0});
  for (char16_t Char : Name) {
    Bytes.insert(Bytes.end(), {static_cast<UINT8>(Char & 0xFF), static_cast<UINT8>(Char >> 8)});
  }
  // This writes the terminator and the padding, and has to agree with Length. Padding lengthens
  // the node without changing its text, which is how two paths come to differ in bytes but not in
  // text.
  Bytes.insert(Bytes.end(), 2 * (1 + Padding), 0);
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Bytes;
}

struct PathBytesCase {
  const char *What;
  const char16_t *File; // nullptr: the volume itself
  size_t Padding;
  // Whether a look-up of this path reports the entry made for "\dir\f" on volume 1.
  bool Found;
};

// Paths of an entry's bytes are found without their text; paths of other bytes are found
// exactly when their text matches without regard to case, with or without the entry's key.
TEST_F(ShellProtocolMapTest, PathMatchesAnEntryByItsBytesOrElseByItsText)
{
  constexpr PathBytesCase Cases[] = {
      {"the same bytes", u"\\dir\\f", 0, true},
      {"other bytes, the text in other case", u"\\DIR\\F", 0, true},
      {"other bytes, the same text", u"\\dir\\f", 2, true},
      {"one character other", u"\\dir\\g", 0, false},
      {"a longer path", u"\\dir\\f\\x", 0, false},
      {"a shorter path", u"\\dir", 0, false},
      {"the volume", nullptr, 0, false},
  };
  std::vector<UINT8> Probe = FileBelowVolume(VolumePath(1), u"\\dir\\f", 0);
  // The bytes are taken by value, so the pointer moves over a private copy and Probe can be passed
  // again later.
  auto NamesOf = [&](std::vector<UINT8> Bytes) {
    EFI_DEVICE_PATH_PROTOCOL *Walk = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
    return TextOrNone(Shell_->GetMapFromDevicePath(&Walk)).value_or(u"(none)");
  };
  // A null File gives the volume's complete path with its end node. That path is the beginning of
  // the entry's path, so a comparison that stopped at the shorter one would match it wrongly.
  auto Given = [&](const PathBytesCase &Case) {
    if (Case.File == nullptr) {
      const UINT8 *Start = reinterpret_cast<const UINT8 *>(VolumePath(1));
      return std::vector<UINT8>(Start, Start + DevicePathByteSize(VolumePath(1)));
    }
    return FileBelowVolume(VolumePath(1), Case.File, Case.Padding);
  };
  // The second round adds the same path under another name after the first name was deleted, so an
  // answer remembered from the first round would show up as a stale "probe:".
  for (const char16_t *Name : {u"probe:", u"again:"}) {
    ASSERT_EQ(AddMapEntry(Name, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Probe.data()), 0, FALSE), EFI_SUCCESS);
    for (bool Keyed : {true, false}) {
      if (!Keyed) {
        FindMapByName(Name)->PathTextKey = 0;
      }
      for (const PathBytesCase &Case : Cases) {
        const std::u16string Names = NamesOf(Given(Case));
        // The name is searched for inside the list instead of being compared with it, because the
        // volume has mapping names of its own and gives a list even though the entry must not be
        // in it.
        EXPECT_EQ(Names.find(Name) != std::u16string::npos, Case.Found)
            << Case.What << ", " << Narrow(Name) << (Keyed ? " keyed: " : " without a key: ") << Narrow(Names);
        EXPECT_EQ(Names.find(u"probe:") != std::u16string::npos, Case.Found && Name == std::u16string(u"probe:"))
            << Case.What << ": " << Narrow(Names);
      }
    }
    // The volume re-mapped: the old name is gone, the new one follows.
    ASSERT_EQ(Shell_->SetMap(nullptr, Name), EFI_SUCCESS);
    EXPECT_EQ(NamesOf(Probe), u"(none)");
  }
}

TEST_F(ShellProtocolMapTest, SetMapAddsReplacesAndDeletesNames)
{
  ASSERT_EQ(Shell_->SetMap(VolumePath(1), u"work:"), EFI_SUCCESS);
  // The name was set as "work:" and is looked up in capitals and without its colon.
  EXPECT_EQ(PathText(Shell_->GetDevicePathFromMap(u"WORK")), PathText(VolumePath(1)));
  EXPECT_EQ(ConvertedText(u"work:\\n.txt"), FileText(1, u"\\n.txt"));
  // The same name again moves it.
  ASSERT_EQ(Shell_->SetMap(VolumePath(0), u"Work:"), EFI_SUCCESS);
  // Both the look-up and the file-name conversion have to follow the move. "Work:" replaces
  // "work:" because names match without regard to case, so no second entry may answer with volume
  // 1.
  EXPECT_EQ(PathText(Shell_->GetDevicePathFromMap(u"work:")), PathText(VolumePath(0)));
  EXPECT_EQ(ConvertedText(u"work:\\n.txt"), FileText(0, u"\\n.txt"));
  ASSERT_EQ(Shell_->SetMap(nullptr, u"WORK:"), EFI_SUCCESS);
  EXPECT_EQ(Shell_->GetDevicePathFromMap(u"work:"), nullptr);
  // The deletion above used "WORK:", so this second one finds nothing left under any spelling.
  EXPECT_EQ(Shell_->SetMap(nullptr, u"work:"), EFI_NOT_FOUND);
}

TEST_F(ShellProtocolMapTest, SetMapRefusesBadNamesAndPathsWithoutAFileSystemOrDisk)
{
  EXPECT_EQ(Shell_->SetMap(VolumePath(0), u"nocolon"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->SetMap(VolumePath(0), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->SetMap(VolumePath(0), u""), EFI_INVALID_PARAMETER);
  // A well-formed path to function 3 of device 0x10, where the board has neither a file system nor
  // a disk. The name "none:" is a good one, so the refusal is due to the path.
  std::vector<UINT8> Nothing = {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, 3, 0x10, END_DEVICE_PATH_TYPE,
                                END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
  EXPECT_EQ(Shell_->SetMap(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Nothing.data()), u"none:"),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindMapByName(u"none:"), nullptr);
}

TEST_F(ShellProtocolMapTest, DeletingTheCurrentMappingLeavesNoneCurrent)
{
  ASSERT_EQ(Shell_->SetCurDir(nullptr, u"fs1:\\"), EFI_SUCCESS);
  ASSERT_EQ(gCurrentMapping, FindMapByName(u"fs1:"));
  ASSERT_EQ(Shell_->SetMap(nullptr, u"fs1:"), EFI_SUCCESS);
  // gCurrentMapping points at the entry itself, as the check before the deletion shows, so it has
  // to be cleared along with the entry or it would point at a deleted one.
  EXPECT_EQ(gCurrentMapping, nullptr);
  // "\dir" names no mapping and so needs a current one. fs0: is still mapped but does not step in
  // for the deleted entry.
  EXPECT_EQ(Shell_->SetCurDir(nullptr, u"\\dir"), EFI_NOT_FOUND);
}

struct CurDirStep {
  const char16_t *FileSystem;
  const char16_t *Dir;
  EFI_STATUS Status;
  const char16_t *Cwd; // "cwd" afterwards
  const char16_t *Fs0; // FS0:'s directory afterwards
  const char16_t *Fs1; // FS1:'s directory afterwards
};

// The parameter is a whole sequence because a step's outcome depends on the steps before it. A
// sequence starts from freshly mapped volumes: cwd is "FS0:", the directory of fs0: is empty and
// fs1: has none.
class ShellProtocolCurDirTest : public ShellProtocolMapTest,
                                public ::testing::WithParamInterface<std::vector<CurDirStep>> {};

TEST_P(ShellProtocolCurDirTest, CurrentDirectoriesFollowEachStep)
{
  for (const CurDirStep &Step : GetParam()) {
    const std::string Label = Narrow(Step.FileSystem == nullptr ? u"(null)" : Step.FileSystem) + " " +
                              Narrow(Step.Dir == nullptr ? u"(null)" : Step.Dir);
    EXPECT_EQ(Shell_->SetCurDir(Step.FileSystem, Step.Dir), Step.Status) << Label;
    EXPECT_EQ(TextOrNone(Shell_->GetCurDir(nullptr)), std::u16string(Step.Cwd)) << Label;
    EXPECT_EQ(MapDirectory(u"fs0:"), std::u16string(Step.Fs0)) << Label;
    EXPECT_EQ(MapDirectory(u"fs1:"), std::u16string(Step.Fs1)) << Label;
    // A mapping without a directory shows its name alone.
    const std::u16string Fs1Dir = Step.Fs1 == std::u16string(u"(null)") ? u"" : Step.Fs1;
    EXPECT_EQ(TextOrNone(Shell_->GetCurDir(u"fs1:")), u"FS1:" + Fs1Dir) << Label;
  }
}

// In the first sequence "fs1:\a\b\" is stored as "\a\b", without its last separator, and it
// survives the switch to fs0: and back. Then "\c//d\.\" becomes "\c\d": slashes turn into
// backslashes, doubled ones become one and "." drops out. In the second, "e\f" gains its leading
// backslash. Refused rows repeat the state of the row before them, or the starting state.
INSTANTIATE_TEST_SUITE_P(Steps, ShellProtocolCurDirTest,
                         ::testing::Values(
                             // fs0:\ stores an empty directory and cwd "FS0:"; fs1: alone keeps fs1:'s directory.
                             std::vector<CurDirStep>{
                                 {nullptr, u"fs1:\\a\\b\\", EFI_SUCCESS, u"FS1:\\a\\b", u"", u"\\a\\b"},
                                 {nullptr, u"fs0:\\", EFI_SUCCESS, u"FS0:", u"", u"\\a\\b"},
                                 {nullptr, u"fs1:", EFI_SUCCESS, u"FS1:\\a\\b", u"", u"\\a\\b"},
                                 {nullptr, u"\\c//d\\.\\", EFI_SUCCESS, u"FS1:\\c\\d", u"", u"\\c\\d"},
                             },
                             // A mapping given: its directory changes, cwd only when it is the current one.
                             std::vector<CurDirStep>{
                                 {u"fs1:", u"e\\f", EFI_SUCCESS, u"FS0:", u"", u"\\e\\f"},
                                 {u"FS0:", u"g\\", EFI_SUCCESS, u"FS0:\\g", u"\\g", u"\\e\\f"},
                                 {u"fs1:", u"fs1:\\h", EFI_INVALID_PARAMETER, u"FS0:\\g", u"\\g", u"\\e\\f"},
                                 {u"fs5:", u"h", EFI_INVALID_PARAMETER, u"FS0:\\g", u"\\g", u"\\e\\f"},
                             },
                             // Refusals change nothing.
                             std::vector<CurDirStep>{
                                 {nullptr, nullptr, EFI_INVALID_PARAMETER, u"FS0:", u"", u"(null)"},
                                 {nullptr, u"fs9:\\x", EFI_NOT_FOUND, u"FS0:", u"", u"(null)"},
                             }));

TEST(ShellProtocolNoMapTest, WithoutMappingsThereIsNoCurrentDirectory)
{
  // Outside a fixture the map list is empty.
  EXPECT_EQ(GetCurDir(nullptr), nullptr);
  EXPECT_EQ(GetCurDir(u"fs0:"), nullptr);
  // The names are well formed, so with an empty list both calls answer "not found" and not
  // "invalid parameter".
  EXPECT_EQ(SetCurDir(nullptr, u"fs0:\\"), EFI_NOT_FOUND);
  EXPECT_EQ(SetMap(nullptr, u"fs0:"), EFI_NOT_FOUND);
}

} // namespace
} // namespace Host::Test
