// Files by name, wildcard file lists, device names and the running of applications
// through the shell protocol, over the board's volumes.
#include "FileHandleWrappers.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "ShellProtocolFixture.h"
#include "ShellStrDefs.h"

#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <Protocol/LoadedImage.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace Host::Test {
namespace {

// Common base of the file and start fixtures below, with the volumes mapped before a test body
// runs, so names such as fs0: and fs1: already resolve. Index 0 in PutFile, Folder, HostFile and
// VolumePath is the volume the shell knows as fs0:, index 1 is fs1:. Tests act through the shell
// protocol on one side and look at the host folders on the other, so a result is checked against
// real files and not just against what the shell says.
class ShellProtocolFilesTest : public ShellProtocolTest {
protected:
  ShellProtocolFilesTest() { MapVolumes(); }

  // The full names of a list, folded, in list order.
  static std::vector<std::u16string> FullNames(EFI_SHELL_FILE_INFO *List)
  {
    // A null list gives an empty vector, so a search that failed and left no list can be compared
    // with an empty expectation in the same way as a successful one. The head is itself an
    // EFI_SHELL_FILE_INFO, but it carries no file: the walk starts at the node after it and stops
    // on coming back to it.
    std::vector<std::u16string> Names;
    if (List == nullptr) {
      return Names;
    }
    for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link);
         Link = GetNodeAfter(&List->Link, Link)) {
      Names.push_back(Fold(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FullName));
    }
    return Names;
  }

  // Takes its argument by value, so the caller's list order stays as it was. Comparison is by
  // character code: a name comes before a longer one it begins, as FS0:\A before FS0:\A.EFI.
  // Expected lists have to be written in that order.
  static std::vector<std::u16string> Sorted(std::vector<std::u16string> Names)
  {
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::string ReadAll(SHELL_FILE_HANDLE File)
  {
    // One read from the file's current position, so content longer than 256 bytes would come back
    // cut; the files used here hold a few characters. Size goes in as the room in the buffer and
    // comes back as the bytes read, which is why the string is built from Size and not up to a
    // terminator.
    char Buffer[256] = {};
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(Shell_->ReadFile(File, &Size, Buffer), EFI_SUCCESS);
    return std::string(Buffer, Size);
  }
};

// One name opened in one mode, with the status and the file object it must give. Expected matters
// for successful cases alone; a refused open must hand back a null handle whatever stands there.
struct SpecialName {
  const char16_t *Name;
  UINT64 Mode;
  EFI_STATUS Status;
  EFI_FILE_PROTOCOL *Expected; // NULL: the shell parameters' standard input
};

class ShellProtocolSpecialNameTest : public ShellProtocolFilesTest,
                                     public ::testing::WithParamInterface<SpecialName> {};

TEST_P(ShellProtocolSpecialNameTest, SpecialNamesGiveTheShellsObjectsInTheirModesOnly)
{
  const SpecialName &Case = GetParam();
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  // The input object is reached through the parameters, which live on this test's stack. The
  // static case table can't hold their address, hence the null marker in Expected that is turned
  // into Parameters.StdIn further down.
  Parameters.StdIn = &ConsoleStdInFile;
  ShellInfoObject.NewShellParametersProtocol = &Parameters;
  // A host file of the same name is never opened instead.
  PutFile(0, "NUL", "not the device");
  // A non-null start value makes the later null check meaningful: a refused open has to clear the
  // caller's handle, not merely leave it alone. The value is never used as a file.
  SHELL_FILE_HANDLE File = reinterpret_cast<SHELL_FILE_HANDLE>(&Parameters);
  EXPECT_EQ(Shell_->OpenFileByName(Case.Name, &File, Case.Mode), Case.Status);
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ(File, Case.Expected == nullptr ? Parameters.StdIn : Case.Expected);
  } else {
    EXPECT_EQ(File, nullptr);
  }
  EXPECT_EQ(HostFile(0, "NUL"), "not the device");
  // The global must not outlive Parameters, a local that is gone when this body returns. The
  // checks above are EXPECT ones, which carry on after a failure, so this line is still reached.
  ShellInfoObject.NewShellParametersProtocol = nullptr;
}

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kWrite = EFI_FILE_MODE_WRITE;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The cases pin three rules. Input opens for reading and both outputs for writing, and any mode
// beyond that is an invalid parameter. The names nul and NULL match in any case and accept
// reading, writing or both. The names with '>' are matched exactly, so >O is not the output and
// fails as an ordinary name would, and a name one letter short or long, NU or NULLS, is looked for
// on the volume and not found.
INSTANTIATE_TEST_SUITE_P(Names, ShellProtocolSpecialNameTest,
                         ::testing::Values(SpecialName{u">i", kRead, EFI_SUCCESS, nullptr},
                                           SpecialName{u">i", kReadWrite, EFI_INVALID_PARAMETER, nullptr},
                                           SpecialName{u">o", kWrite, EFI_SUCCESS, &ConsoleStdOutFile},
                                           SpecialName{u">o", kReadWrite, EFI_INVALID_PARAMETER, nullptr},
                                           SpecialName{u">e", kWrite, EFI_SUCCESS, &ConsoleStdErrFile},
                                           SpecialName{u">e", kRead, EFI_INVALID_PARAMETER, nullptr},
                                           SpecialName{u"nul", kReadWrite, EFI_SUCCESS, &NulFile},
                                           SpecialName{u"NUL", kRead, EFI_SUCCESS, &NulFile},
                                           SpecialName{u"NULL", kWrite, EFI_SUCCESS, &NulFile},
                                           SpecialName{u"nUlL", kReadWrite, EFI_SUCCESS, &NulFile},
                                           // Only the exact forms are special: others are names on the volume.
                                           SpecialName{u">O", kWrite, EFI_INVALID_PARAMETER, nullptr},
                                           SpecialName{u"NU", kRead, EFI_NOT_FOUND, nullptr},
                                           SpecialName{u"NULLS", kRead, EFI_NOT_FOUND, nullptr}));

TEST_F(ShellProtocolFilesTest, VariableFileOfANonVolatileVariableIsReadOnly)
{
  // The last argument of SetEnv is the volatile flag, so "stored" is non-volatile and "passing" is
  // volatile. The two differ in nothing else that the opens below depend on.
  ASSERT_EQ(Shell_->SetEnv(u"stored", u"nv", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"passing", u"v", TRUE), EFI_SUCCESS);
  SHELL_FILE_HANDLE File = nullptr;
  // Asking for write access is what gets refused, and creating counts as asking for it. The same
  // variable opens for reading two lines on, so the refusal comes from the mode and not from the
  // name.
  EXPECT_EQ(Shell_->OpenFileByName(u">vstored", &File, kReadWrite), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->CreateFile(u">vstored", 0, &File), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Shell_->OpenFileByName(u">vstored", &File, kRead), EFI_SUCCESS);
  EXPECT_EQ(Shell_->CloseFile(File), EFI_SUCCESS);
  ASSERT_EQ(Shell_->OpenFileByName(u">vpassing", &File, kReadWrite), EFI_SUCCESS);
  EXPECT_EQ(Shell_->CloseFile(File), EFI_SUCCESS);
  // A missing variable counts as volatile.
  ASSERT_EQ(Shell_->CreateFile(u">vnew", 0, &File), EFI_SUCCESS);
  // Nothing was written, so there is no variable to close onto.
  EXPECT_EQ(Shell_->CloseFile(File), EFI_NOT_FOUND);
}

TEST_F(ShellProtocolFilesTest, CreatedFileIsWrittenOnTheVolumeAndOpenedAgainByName)
{
  PutFolder(1, "dir");
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(Shell_->CreateFile(u"fs1:\\dir\\new.txt", 0, &File), EFI_SUCCESS);
  char Text[] = "written";
  // Seven characters without the terminating zero; with it, the host file would be one byte longer
  // than the text it is compared with. Text is an array and not a literal pointer because
  // WriteFile takes a buffer that isn't const.
  UINTN Size = 7;
  EXPECT_EQ(Shell_->WriteFile(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Shell_->CloseFile(File), EFI_SUCCESS);
  EXPECT_EQ(HostFile(1, "dir/new.txt"), "written");

  // With no mapping given, the path itself names the volume. The next open has neither mapping nor
  // directory, so it succeeds only if fs1: has become the current volume and \dir its current
  // directory.
  ASSERT_EQ(Shell_->SetCurDir(nullptr, u"fs1:\\dir"), EFI_SUCCESS);
  ASSERT_EQ(Shell_->OpenFileByName(u"new.txt", &File, kRead), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), "written");
  EXPECT_EQ(Shell_->CloseFile(File), EFI_SUCCESS);
}

TEST_F(ShellProtocolFilesTest, OpeningAMissingFileOrMappingGivesNotFound)
{
  // Starts as a non-null value so that the null check after the first failed open proves the
  // handle was cleared. The statuses then separate what is absent, a file or a whole mapping,
  // which is not found, from a missing argument, which is an invalid parameter.
  SHELL_FILE_HANDLE File = reinterpret_cast<SHELL_FILE_HANDLE>(this);
  EXPECT_EQ(Shell_->OpenFileByName(u"fs0:\\missing.txt", &File, kRead), EFI_NOT_FOUND);
  EXPECT_EQ(File, nullptr);
  EXPECT_EQ(Shell_->OpenFileByName(u"fs8:\\a.txt", &File, kRead), EFI_NOT_FOUND);
  EXPECT_EQ(Shell_->CreateFile(u"fs8:\\a.txt", 0, &File), EFI_NOT_FOUND);
  EXPECT_EQ(Shell_->OpenFileByName(nullptr, &File, kRead), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->OpenFileByName(u"fs0:\\x", nullptr, kRead), EFI_INVALID_PARAMETER);
}

// The volume's path followed by one file-path node per name.
std::vector<UINT8> PathWithNodes(const EFI_DEVICE_PATH_PROTOCOL *Volume, const std::vector<std::u16string> &Names)
{
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Volume);
  // The size counts the closing end node, 4 bytes long. Those are left off so that further nodes
  // can follow, and a fresh end node is put back after the names. With an empty Names the result
  // is a plain copy of the volume's path.
  std::vector<UINT8> Path(Start, Start + DevicePathByteSize(Volume) - 4);
  for (const std::u16string &Name : Names) {
    // A node is a 4-byte header followed by the name with its terminating zero in two-byte
    // characters. For "new" that is 4 + (3 + 1) * 2 = 12. The header stores the length low byte
    // first, so 12 becomes the bytes 12 and 0.
    const size_t Length = 4 + (Name.size() + 1) * sizeof(CHAR16);
    Path.push_back(MEDIA_DEVICE_PATH);
    Path.push_back(MEDIA_FILEPATH_DP);
    Path.push_back(UINT8(Length));
    Path.push_back(UINT8(Length >> 8));
    const UINT8 *Text = reinterpret_cast<const UINT8 *>(Name.c_str());
    Path.insert(Path.end(), Text, Text + (Name.size() + 1) * sizeof(CHAR16));
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

TEST_F(ShellProtocolFilesTest, PathOfSeveralNodesCreatesMissingDirectoriesOnTheWay)
{
  // Neither new nor deeper exists on fs1: yet. The create bit is passed once for the whole path,
  // and the open has to apply it to the directories on the way as well as to the last node, while
  // the attributes argument is 0.
  std::vector<UINT8> Path = PathWithNodes(VolumePath(1), {u"new", u"deeper", u"file.txt"});
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(OpenByDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &File,
                             EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  char Text[] = "deep";
  UINTN Size = 4;
  EXPECT_EQ(Shell_->WriteFile(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Shell_->CloseFile(File), EFI_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(Folder(1) / "new" / "deeper"));
  EXPECT_EQ(HostFile(1, "new/deeper/file.txt"), "deep");

  // Without create nothing is made.
  Path = PathWithNodes(VolumePath(1), {u"other", u"file.txt"});
  // File still holds the handle closed above, so the null check after this call shows that the
  // failed open reset it. The missing directory "other" comes first in the path, and read mode
  // must stop there without making it.
  EXPECT_EQ(OpenByDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &File, kRead, 0),
            EFI_NOT_FOUND);
  EXPECT_EQ(File, nullptr);
  EXPECT_FALSE(std::filesystem::exists(Folder(1) / "other"));
}

TEST_F(ShellProtocolFilesTest, PathWithANodeThatIsNoFileNameIsRefused)
{
  std::vector<UINT8> Path = PathWithNodes(VolumePath(0), {});
  // Puts a PCI node in front of the 4-byte end node, giving a well-formed path whose last real
  // node is not a file path. Its length of 6 is the 4-byte header plus the two bytes 1 and 2.
  Path.insert(Path.end() - 4, {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 1, 2});
  SHELL_FILE_HANDLE File = nullptr;
  const size_t Held = PoolHeldAtPrompt();
  EXPECT_EQ(OpenByDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &File, kRead, 0),
            EFI_UNSUPPORTED);
  EXPECT_EQ(File, nullptr);
  // The refusal comes after the volume part of the path, which is valid in itself, so whatever was
  // taken on the way has to be given back. The held amount is measured just before the open and
  // must be the same afterwards.
  EXPECT_EQ(PoolHeldAtPrompt(), Held);
  EXPECT_EQ(OpenByDevicePath(nullptr, &File, kRead, 0), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolFilesTest, OpeningARootLeavesTheVolumesOwnDevicePathAsItWas)
{
  // Two instances: the lookup of its mapping names must not end the handle's path early.
  const std::vector<UINT8> TwoInstances = {
      HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 5, 0x1C, END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0,
      HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 6, 0x1C, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,   4, 0};
  // The fixture's volumes are 0 and 1, so this one is index 2, and "twice:" is the mapping name
  // that the opened root has to report.
  AddVolume(TwoInstances);
  ASSERT_EQ(AddMapEntry(u"twice:", VolumePath(2), 0, FALSE), EFI_SUCCESS);
  SHELL_FILE_HANDLE Root = nullptr;
  ASSERT_EQ(Shell_->OpenRootByHandle(VolumeHandle(2), &Root), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(GetOpenFilePath(Root)), u"twice:");
  EXPECT_EQ(Shell_->CloseFile(Root), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *Own = nullptr;
  // Asks the handle for its own interface pointer, so the bytes compared are the ones installed on
  // the volume and not a copy that the shell made for itself. It is done after the root was opened
  // and closed, when any change would have been made.
  ASSERT_EQ(Bs()->HandleProtocol(VolumeHandle(2), &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Own)),
            EFI_SUCCESS);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Own);
  EXPECT_EQ(std::vector<UINT8>(Bytes, Bytes + TwoInstances.size()), TwoInstances);
  EXPECT_EQ(Shell_->OpenRootByHandle(nullptr, &Root), EFI_NOT_FOUND);
  EXPECT_EQ(Shell_->OpenRootByHandle(VolumeHandle(2), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolFilesTest, RootOfAVolumeIsOpenedByItsName)
{
  PutFile(0, "top.txt", "t");
  SHELL_FILE_HANDLE Root = nullptr;
  ASSERT_EQ(Shell_->OpenFileByName(u"fs0:\\", &Root, kRead), EFI_SUCCESS);
  // The information block belongs to the caller and is freed here once the attribute has been
  // read. The directory bit is what tells the root from a file, since both come back as the same
  // kind of handle.
  EFI_FILE_INFO *Info = Shell_->GetFileInfo(Root);
  ASSERT_NE(Info, nullptr);
  EXPECT_NE(Info->Attribute & EFI_FILE_DIRECTORY, 0u);
  PoolFree(Info);
  EXPECT_EQ(Shell_->CloseFile(Root), EFI_SUCCESS);
  EXPECT_EQ(Shell_->CloseFile(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolFilesTest, DeleteByNameRemovesAnExistingFileOnly)
{
  PutFile(0, "old.txt", "x");
  EXPECT_EQ(Shell_->DeleteFileByName(u"fs0:\\old.txt"), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Folder(0) / "old.txt"));
  // A missing file is not made to be deleted.
  EXPECT_EQ(Shell_->DeleteFileByName(u"fs0:\\never.txt"), EFI_NOT_FOUND);
  // Has to stand before the NUL file is put down. The one file this test made was deleted above,
  // so an empty folder means that the failed delete of never.txt left nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(Folder(0)));
  // The NUL device is no file: a host file of that name stays.
  PutFile(0, "NUL", "kept");
  EXPECT_EQ(Shell_->DeleteFileByName(u"NUL"), EFI_NOT_FOUND);
  EXPECT_EQ(HostFile(0, "NUL"), "kept");
  EXPECT_EQ(Shell_->DeleteFileByName(nullptr), EFI_INVALID_PARAMETER);
}

// A folder tree on fs0: for the wildcard searches.
class ShellProtocolFindTest : public ShellProtocolFilesTest {
protected:
  // The tree is laid out for near misses. Directory a shares its first letter with a.efi, a holds
  // b.txt itself as well as in x and z, y has a file but no b.txt, and file.txt stands among the
  // subdirectories. The contents of the files differ, so reading a match tells which file was
  // really opened.
  ShellProtocolFindTest()
  {
    PutFile(0, "a.efi", "1");
    PutFile(0, "b.efi", "2");
    PutFile(0, "c.txt", "3");
    PutFile(0, "a/x/b.txt", "ax");
    PutFolder(0, "a/y");
    PutFile(0, "a/y/other.txt", "ay");
    PutFile(0, "a/z/b.txt", "az");
    PutFile(0, "a/file.txt", "af");
    PutFile(0, "a/b.txt", "ab");
  }
};

struct FindCase {
  const char16_t *Pattern;
  EFI_STATUS Status;
  std::vector<std::u16string> Names; // folded and sorted
};

class ShellProtocolPatternTest : public ShellProtocolFindTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(ShellProtocolPatternTest, PatternFindsTheMatchingFilesWithTheirFullNames)
{
  const FindCase &Case = GetParam();
  // Taken before the search so that the comparison after FreeFileList covers the list and also
  // whatever the search used for itself. In the failing cases List stays null, nothing is freed
  // here, and the amount must still balance.
  const size_t Held = PoolHeldAtPrompt();
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(Shell_->FindFiles(Case.Pattern, &List), Case.Status);
  EXPECT_EQ(Sorted(FullNames(List)), Case.Names);
  if (List != nullptr) {
    EXPECT_EQ(Shell_->FreeFileList(&List), EFI_SUCCESS);
    EXPECT_EQ(List, nullptr);
  }
  // Every directory opened on the way is closed and every node freed.
  EXPECT_EQ(PoolHeldAtPrompt(), Held);
  const std::vector<std::string> Reported = Assertions();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(Reported.empty()) << Reported.front();
}

// [ac].* needs a dot and so skips directory a, while [ac]* takes it. The pattern \*\*\b.txt goes
// through exactly two directory levels: x and z match, y has no b.txt, and a\b.txt is one level
// too high. Forward and doubled slashes come out as single backslashes in the full names. A search
// without matches is not found, whereas a pattern with no mapping or an unknown one is an invalid
// parameter: FindFiles itself doesn't use the current directory.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ShellProtocolPatternTest,
    ::testing::Values(FindCase{u"fs0:\\*.efi", EFI_SUCCESS, {u"FS0:\\A.EFI", u"FS0:\\B.EFI"}},
                      FindCase{u"FS0:\\?.EFI", EFI_SUCCESS, {u"FS0:\\A.EFI", u"FS0:\\B.EFI"}},
                      FindCase{u"fs0:\\[ac].*", EFI_SUCCESS, {u"FS0:\\A.EFI", u"FS0:\\C.TXT"}},
                      FindCase{u"fs0:\\[ac]*", EFI_SUCCESS, {u"FS0:\\A", u"FS0:\\A.EFI", u"FS0:\\C.TXT"}},
                      // Every subdirectory of a but . and .., past files and empty matches.
                      FindCase{u"fs0:\\a\\*\\b.txt", EFI_SUCCESS, {u"FS0:\\A\\X\\B.TXT", u"FS0:\\A\\Z\\B.TXT"}},
                      FindCase{u"fs0:/a//*/b.txt", EFI_SUCCESS, {u"FS0:\\A\\X\\B.TXT", u"FS0:\\A\\Z\\B.TXT"}},
                      FindCase{u"fs0:\\*\\*\\b.txt", EFI_SUCCESS, {u"FS0:\\A\\X\\B.TXT", u"FS0:\\A\\Z\\B.TXT"}},
                      // A pattern ending in '\' gives the directory itself.
                      FindCase{u"fs0:\\a\\", EFI_SUCCESS, {u"FS0:\\A"}}, FindCase{u"fs0:\\", EFI_SUCCESS, {u"FS0:\\"}},
                      FindCase{u"fs0:\\*.zip", EFI_NOT_FOUND, {}}, FindCase{u"fs0:\\none\\*", EFI_NOT_FOUND, {}},
                      FindCase{u"*.efi", EFI_INVALID_PARAMETER, {}},
                      FindCase{u"fs6:\\*.efi", EFI_INVALID_PARAMETER, {}}));

// Each allocation of a search refused in turn, past the last one it makes: every refusal
// frees what was taken, and only what was taken.
TEST_F(ShellProtocolFindTest, ASearchOutOfPoolAtAnyAllocationFreesWhatItTook)
{
  for (const char16_t *Pattern : {u"fs0:\\", u"fs0:\\a\\", u"fs0:\\a\\*\\b.txt"}) {
    const size_t Held = PoolHeldAtPrompt();
    // Refusing the first allocation, then the second and so on, walks the failure through the
    // steps of the search. Once Nth is larger than the number of allocations made, the armed
    // refusal isn't reached and the search runs as usual, so the same checks hold for those rounds
    // too.
    for (unsigned Nth = 1; Nth <= 300; Nth++) {
      EFI_SHELL_FILE_INFO *List = nullptr;
      B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
      // The status is left out of the checks on purpose of what can vary: a refusal may come
      // before or after a match was listed. What must hold for each Nth is that the list can be
      // freed and that the held pool returns to its starting amount.
      Shell_->FindFiles(Pattern, &List);
      // Disarmed before anything else runs. With an Nth the search didn't reach, the refusal is
      // still pending and would otherwise strike an allocation made by the checks.
      B().Faults().Clear();
      // What was found before a refusal is on the caller's list.
      if (List != nullptr) {
        EXPECT_EQ(Shell_->FreeFileList(&List), EFI_SUCCESS);
      }
      EXPECT_EQ(PoolHeldAtPrompt(), Held) << Narrow(Pattern) << " " << Nth;
      // The device-path text reports its own refusals; a free of nothing must not occur.
      for (const std::string &Report : Assertions()) {
        EXPECT_EQ(Report.find("MemoryAllocationLib"), std::string::npos)
            << Narrow(Pattern) << " " << Nth << ": " << Report;
      }
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    // After the refusals an undisturbed search has to succeed and find something. That shows the
    // earlier failures did no lasting harm, and that the pattern really matches, so the loop was
    // not exercising an empty search.
    EXPECT_EQ(Shell_->FindFiles(Pattern, &List), EFI_SUCCESS) << Narrow(Pattern);
    EXPECT_FALSE(FullNames(List).empty()) << Narrow(Pattern);
    EXPECT_EQ(Shell_->FreeFileList(&List), EFI_SUCCESS);
  }
}

TEST_F(ShellProtocolFindTest, FoundEntriesCarryTheirNameAndInformationWithoutHandles)
{
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(Shell_->FindFiles(u"fs0:\\a\\x\\b.txt", &List), EFI_SUCCESS);
  ASSERT_EQ(FullNames(List).size(), 1u);
  // Points into the list, so it is valid only until FreeFileList. The size of 2 checked below is
  // that of the content "ax", which the tree gives to a\x\b.txt and not to the other files of that
  // name by text.
  const EFI_SHELL_FILE_INFO *Node = BASE_CR(GetFirstNode(&List->Link), EFI_SHELL_FILE_INFO, Link);
  EXPECT_EQ(std::u16string(Node->FileName), u"b.txt");
  EXPECT_EQ(Node->Handle, nullptr);
  EXPECT_EQ(Node->Status, EFI_SUCCESS);
  ASSERT_NE(Node->Info, nullptr);
  EXPECT_EQ(Node->Info->FileSize, 2u);
  EXPECT_EQ(Shell_->FreeFileList(&List), EFI_SUCCESS);
  // The first call set List to null, so freeing again is an invalid parameter and not a second
  // release of the same nodes. A null address for the list is refused in the same way.
  EXPECT_EQ(Shell_->FreeFileList(&List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->FreeFileList(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolFindTest, DirectoryListingHasEveryEntryOnce)
{
  SHELL_FILE_HANDLE Dir = nullptr;
  ASSERT_EQ(Shell_->OpenFileByName(u"fs0:\\a", &Dir, kRead), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(Shell_->FindFilesInDir(Dir, &List), EFI_SUCCESS);
  std::vector<std::u16string> Names;
  // Collects FileName as it stands, neither folded nor with its path, so the comparison also
  // covers the case of the names. Sorting puts "." and ".." first because the dot has a lower code
  // than the letters.
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    Names.emplace_back(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FileName);
  }
  EXPECT_EQ(Sorted(Names), (std::vector<std::u16string>{u".", u"..", u"b.txt", u"file.txt", u"x", u"y", u"z"}));
  EXPECT_EQ(Shell_->FreeFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(Shell_->CloseFile(Dir), EFI_SUCCESS);

  PutFolder(1, "empty");
  ASSERT_EQ(Shell_->OpenFileByName(u"fs1:\\empty", &Dir, kRead), EFI_SUCCESS);
  // A stale non-null value: the call has to replace it, either with null or with a real list. Both
  // results are accepted for a directory without files, and if there is a list it must hold just
  // the two entries that stand for directories.
  List = reinterpret_cast<EFI_SHELL_FILE_INFO *>(this);
  EXPECT_EQ(Shell_->FindFilesInDir(Dir, &List), EFI_SUCCESS);
  if (List != nullptr) {
    // Only the directory's own "." and ".." entries.
    EXPECT_EQ(FullNames(List).size(), 2u);
    Shell_->FreeFileList(&List);
  }
  EXPECT_EQ(Shell_->CloseFile(Dir), EFI_SUCCESS);
}

TEST_F(ShellProtocolFindTest, OpenFileListResolvesRelativePatternsAndOpensEveryMatch)
{
  ASSERT_EQ(Shell_->SetCurDir(nullptr, u"fs0:\\a"), EFI_SUCCESS);
  // Names and Contents belong together by index, and Names has to be sorted because the found
  // pairs are. The current directory is fs0:\a, so *\b.txt reaches x and z, .\b.txt stays in a
  // itself, \c.txt starts from the root of the current volume, and a full name ignores the
  // directory.
  struct Case {
    const char16_t *Pattern;
    std::vector<std::u16string> Names;
    std::vector<std::string> Contents;
  };
  const Case Cases[] = {
      {u"*\\b.txt", {u"FS0:\\A\\X\\B.TXT", u"FS0:\\A\\Z\\B.TXT"}, {"ax", "az"}},
      {u".\\b.txt", {u"FS0:\\A\\B.TXT"}, {"ab"}},
      {u"\\c.txt", {u"FS0:\\C.TXT"}, {"3"}},
      {u"fs0:\\b.efi", {u"FS0:\\B.EFI"}, {"2"}},
  };
  for (const Case &C : Cases) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    ASSERT_EQ(OpenFileListForPattern(C.Pattern, kRead, &List), EFI_SUCCESS) << Narrow(C.Pattern);
    // Name and content are kept as a pair and sorted together. A handle opened on the wrong file
    // would then show up as a wrong content beside a right name, whatever order the directory was
    // read in.
    std::vector<std::pair<std::u16string, std::string>> Found;
    for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link);
         Link = GetNodeAfter(&List->Link, Link)) {
      EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
      // Stops the test at a missing handle, since ReadAll on the next line would use it.
      ASSERT_NE(Node->Handle, nullptr) << Narrow(Node->FullName);
      Found.emplace_back(Fold(Node->FullName), ReadAll(Node->Handle));
    }
    std::sort(Found.begin(), Found.end());
    std::vector<std::pair<std::u16string, std::string>> Expected;
    for (size_t Index = 0; Index < C.Names.size(); Index++) {
      Expected.emplace_back(C.Names[Index], C.Contents[Index]);
    }
    EXPECT_EQ(Found, Expected) << Narrow(C.Pattern);
    EXPECT_EQ(ReleaseFileList(&List), EFI_SUCCESS);
  }
}

TEST_F(ShellProtocolFindTest, DuplicatesAmongManyGoWhereverTheyStandAndTheFirstOfEachStays)
{
  // The list is built by hand with pool blocks, because RemoveDupInFileList and FreeFileList give
  // nodes and names back to the pool. The head is zeroed and its link set up before any node is
  // added.
  auto *List = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  ResetListHead(&List->Link);
  // 600 names over 250 distinct ones, case varying, duplicates both before and after.
  std::vector<std::u16string> Names;
  for (unsigned Index = 0; Index < 600; Index++) {
    // 7919 leaves 169 when divided by 250, and 169 shares no factor with 250, so the numbers run
    // through all 250 values before repeating: 0, 169, 88 and so on, with 0 again at index 250. Of
    // the 600 names, 250 are first ones and 350 are duplicates.
    const unsigned Id = (Index * 7919) % 250;
    std::u16string Name = u"fs0:\\file" + Widen(std::to_string(Id)) + u".txt";
    // Folding every third name puts both spellings of a number in the list. Number 169 first
    // appears at index 1, folded, and again at index 251, not folded. The folded one must stay
    // because it came first, not because of its spelling.
    if (Index % 3 == 1) {
      Name = Fold(Name);
    }
    Names.push_back(Name);
    auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    Node->FullName = static_cast<CHAR16 *>(PoolAllocCopy((Name.size() + 1) * sizeof(CHAR16), Name.c_str()));
    InsertAtListTail(&List->Link, &Node->Link);
  }
  std::vector<std::u16string> Expected;
  std::set<std::u16string> Seen;
  for (const std::u16string &Name : Names) {
    // Compares folded but stores the name as written, which is the rule being tested: case doesn't
    // count when looking for a duplicate, and the first spelling is the one kept, in its original
    // position.
    if (Seen.insert(Fold(Name)).second) {
      Expected.push_back(Name);
    }
  }
  auto PoolBlocks = [&] { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); };
  const size_t Blocks = PoolBlocks();
  EXPECT_EQ(Shell_->RemoveDupInFileList(&List), EFI_SUCCESS);
  std::vector<std::u16string> Kept;
  for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    Kept.push_back(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FullName);
  }
  EXPECT_EQ(Kept, Expected);
  // Each node removed gave back itself and its name.
  EXPECT_EQ(PoolBlocks() + 2 * (Names.size() - Expected.size()), Blocks);
  EXPECT_EQ(Shell_->FreeFileList(&List), EFI_SUCCESS);
}

TEST_F(ShellProtocolFindTest, OpenFileListNeedsAnExistingHeadAndAMatch)
{
  // Unlike OpenFileListForPattern, which starts from a null list above, OpenFileList adds to a
  // head that the caller made. A null list is refused even though the pattern has matches.
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(Shell_->OpenFileList(u"fs0:\\*.efi", kRead, &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->OpenFileList(u"fs0:\\*.efi", kRead, nullptr), EFI_INVALID_PARAMETER);
  List = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  ResetListHead(&List->Link);
  EXPECT_EQ(Shell_->OpenFileList(u"fs0:\\*.zip", kRead, &List), EFI_NOT_FOUND);
  // A search without a match leaves the caller's head in place and empty, so the caller still has
  // to free it.
  EXPECT_TRUE(IsListEmpty(&List->Link));
  EXPECT_EQ(Shell_->FreeFileList(&List), EFI_SUCCESS);
}

TEST_F(ShellProtocolFindTest, DuplicatesDifferingInCaseAreRemovedKeepingTheFirst)
{
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(Shell_->FindFiles(u"fs0:\\C.TXT", &List), EFI_SUCCESS);
  // FindFiles adds to a list that already exists. The three calls leave C.TXT, the two .efi files
  // and c.txt, four nodes in all, with the same file at both ends under two spellings.
  ASSERT_EQ(Shell_->FindFiles(u"fs0:\\*.efi", &List), EFI_SUCCESS);
  ASSERT_EQ(Shell_->FindFiles(u"FS0:\\c.txt", &List), EFI_SUCCESS);
  ASSERT_EQ(FullNames(List).size(), 4u);
  const EFI_SHELL_FILE_INFO *First = BASE_CR(GetFirstNode(&List->Link), EFI_SHELL_FILE_INFO, Link);
  EXPECT_EQ(Shell_->RemoveDupInFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"FS0:\\C.TXT", u"FS0:\\A.EFI", u"FS0:\\B.EFI"}));
  // Compares the node itself and not just its name: the first entry has to survive as it was, so a
  // pointer to it stays good across the call.
  EXPECT_EQ(BASE_CR(GetFirstNode(&List->Link), EFI_SHELL_FILE_INFO, Link), First);
  EXPECT_EQ(Shell_->FreeFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(Shell_->RemoveDupInFileList(&List), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolFilesTest, HelpTextOfAnApplicationIsReadFromTheManPageWithoutItsExtension)
{
  // The page is probe.man while the commands are probe.efi, PROBE.EFI and probe, so the lookup has
  // to drop the extension in any case and also manage without one. It has two sections, so asking
  // for OPTIONS can be seen to leave out the text of NAME.
  PutFile(0, "efi/tools/probe.man",
          ".TH probe 0 \"probes things\"\r\n.SH NAME\r\nprobe - probes things\r\n.SH OPTIONS\r\n  -r  return\r\n");
  for (const char16_t *Command : {u"probe.efi", u"PROBE.EFI", u"probe"}) {
    CHAR16 *Text = nullptr;
    ASSERT_EQ(Shell_->GetHelpText(Command, u"OPTIONS", &Text), EFI_SUCCESS) << Narrow(Command);
    // A missing text turns into an empty string, in which the option is not found, so the next
    // check fails with a message instead of the test reading an empty optional.
    const std::u16string Help = Taken(Text).value_or(u"");
    EXPECT_NE(Help.find(u"-r  return"), std::u16string::npos) << Narrow(Help);
    EXPECT_EQ(Help.find(u"probe - probes things"), std::u16string::npos) << Narrow(Help);
  }
  CHAR16 *Text = nullptr;
  EXPECT_NE(Shell_->GetHelpText(u"missing.efi", nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, nullptr);
  // ".efi" alone is a name of its own.
  EXPECT_NE(Shell_->GetHelpText(u".efi", nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ(Shell_->GetHelpText(nullptr, nullptr, &Text), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolFilesTest, DeviceNameComesFromTheDriverElseFromTheDevicePath)
{
  CHAR16 *Name = nullptr;
  const std::string Folder0 = Folder(0).string();
  ASSERT_EQ(Shell_->GetDeviceName(VolumeHandle(0), EFI_DEVICE_NAME_USE_COMPONENT_NAME, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(Taken(Name), u"Host folder " + Widen(Folder0));
  // With both flags set the driver's name must win. The device path is used when it is the one
  // source asked for, as for volume 1 below, where the result has to equal the text made directly
  // from the volume's path.
  ASSERT_EQ(Shell_->GetDeviceName(VolumeHandle(0), EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                  "en", &Name),
            EFI_SUCCESS);
  EXPECT_EQ(Taken(Name), u"Host folder " + Widen(Folder0));
  ASSERT_EQ(Shell_->GetDeviceName(VolumeHandle(1), EFI_DEVICE_NAME_USE_DEVICE_PATH, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(Taken(Name), Taken(DevicePathAsText(VolumePath(1), TRUE, TRUE)));

  // A handle no driver names and without a device path.
  EFI_HANDLE Bare = nullptr;
  constexpr EFI_GUID Mark = {0x5A1E0C3D, 0x7B22, 0x4F19, {0x8C, 0x61, 0x0D, 0x93, 0x2E, 0x47, 0xB5, 0x18}};
  // Installing on a null handle creates a new one, and a handle needs at least one protocol to
  // exist. This marker has no interface behind it and is neither a name nor a device path, so both
  // sources come up empty.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Bare, &Mark, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  // Set to a non-null value so that the null check below shows that the failed call cleared the
  // caller's pointer.
  Name = reinterpret_cast<CHAR16 *>(this);
  EXPECT_EQ(
      Shell_->GetDeviceName(Bare, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH, "en", &Name),
      EFI_NOT_FOUND);
  EXPECT_EQ(Name, nullptr);
  EXPECT_EQ(Shell_->GetDeviceName(VolumeHandle(0), 0, "en", &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->GetDeviceName(nullptr, EFI_DEVICE_NAME_USE_DEVICE_PATH, "en", &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->GetDeviceName(VolumeHandle(0), EFI_DEVICE_NAME_USE_DEVICE_PATH, "en", nullptr),
            EFI_INVALID_PARAMETER);
}

// A standard output that keeps what is written and calls a hook on each write.
struct CaptureFile {
  // Has to stay the first member. The shell hands CaptureWrite a pointer to this protocol, and the
  // cast there back to CaptureFile relies on both having the same address.
  EFI_FILE_PROTOCOL Protocol;
  std::u16string Text;
  std::function<void()> OnWrite;
};

EFI_STATUS EFIAPI CaptureWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer)
{
  auto *File = reinterpret_cast<CaptureFile *>(This);
  // The size is in bytes, the text in two-byte characters, so 10 bytes add 5 characters. The text
  // is added before the hook runs, so a hook already sees this write. BufferSize is left as it
  // came, which reports the whole buffer as written.
  File->Text.append(static_cast<const char16_t *>(Buffer), *BufferSize / sizeof(CHAR16));
  // An unset std::function throws when called, and many tests here set no hook.
  if (File->OnWrite) {
    File->OnWrite();
  }
  return EFI_SUCCESS;
}

// Runs real images through the shell with the standard output captured in Out_. The constructor
// puts the parameters into the shell's global state and copies ArgsProbe.efi to fs0:\tools; the
// destructor takes the global pointer back, since Parameters_ goes away with the fixture. OnWrite
// runs in the middle of the application's own output, which lets a test look at the shell's state
// while the image is running.
class ShellProtocolStartTest : public ShellProtocolFilesTest {
protected:
  ShellProtocolStartTest()
  {
    Out_.Protocol.Revision = 0x00010000;
    Out_.Protocol.Write = CaptureWrite;
    Parameters_.StdIn = &NulFile;
    Parameters_.StdOut = &Out_.Protocol;
    Parameters_.StdErr = &NulFile;
    ShellInfoObject.NewShellParametersProtocol = &Parameters_;
    PutImage("ArgsProbe.efi", "tools/ArgsProbe.efi");
  }
  ~ShellProtocolStartTest() override { ShellInfoObject.NewShellParametersProtocol = nullptr; }

  void PutImage(const std::string &Image, const std::filesystem::path &Relative)
  {
    // Opened as binary so that the bytes of the image reach the volume unchanged. The function
    // returns void because a fatal ASSERT can only be used in such a function.
    std::ifstream Stream(std::string(TESSEL_IMAGE_DIR "/") + Image, std::ios::binary);
    ASSERT_TRUE(Stream) << Image << " is built with the test images";
    PutFile(0, Relative, std::string(std::istreambuf_iterator<char>(Stream), {}));
  }

  EFI_STATUS Start(const std::u16string &Name, const std::u16string &Line, CHAR16 **Environment,
                   EFI_STATUS *ImageStatus)
  {
    // The path is made for this call and freed here after the run, so StartApplication must
    // neither free it nor keep it. ImageStatus receives the application's exit status and may be
    // null, while the returned status tells whether the image could be run at all.
    EFI_DEVICE_PATH_PROTOCOL *Path = Shell_->GetDevicePathFromFilePath(Name.c_str());
    EXPECT_NE(Path, nullptr);
    EFI_HANDLE Parent = B().Images().BoardImage();
    const EFI_STATUS Status = StartApplication(&Parent, Path, Line.c_str(), Environment, ImageStatus);
    PoolFree(Path);
    return Status;
  }

  // The shell's own image path names the probe, which shows the command line it gets.
  void UseProbeAsShellImage()
  {
    const EFI_DEVICE_PATH_PROTOCOL *Volume = Shell_->GetDevicePathFromMap(u"fs0:");
    ASSERT_NE(Volume, nullptr);
    // The mapping's path still belongs to the shell, so a copy is stored, one that
    // ForgetShellImage can free. The file part is built separately without a device, in the two
    // halves that Execute joins.
    ShellInfoObject.ImageDevicePath = CloneDevicePath(Volume);
    ShellInfoObject.ImageFilePath = BuildFileDevicePath(nullptr, u"\\tools\\ArgsProbe.efi");
    ASSERT_NE(ShellInfoObject.ImageFilePath, nullptr);
  }
  // Counterpart of UseProbeAsShellImage, to be called by the test itself because the fixture's
  // destructor doesn't do it. The globals are set back to null so that nothing can use or free the
  // released paths again.
  void ForgetShellImage()
  {
    PoolFree(ShellInfoObject.ImageDevicePath);
    PoolFree(ShellInfoObject.ImageFilePath);
    ShellInfoObject.ImageDevicePath = nullptr;
    ShellInfoObject.ImageFilePath = nullptr;
  }

  // Counts the handles that carry a loaded image. Equal counts before and after a run show that
  // the application was unloaded. The buffer belongs to the caller and just its count is needed,
  // so it is freed at once.
  size_t LoadedImages()
  {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Bs()->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles) != EFI_SUCCESS) {
      return 0;
    }
    Bs()->FreePool(Handles);
    return Count;
  }

  CaptureFile Out_{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters_{};
};

struct StartCase {
  const char16_t *Line;
  EFI_STATUS ImageStatus;
  const char16_t *Output;
};

class ShellProtocolArgsTest : public ShellProtocolStartTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ShellProtocolArgsTest, ApplicationGetsItsWordsAndItsFullPathAsTheFirst)
{
  const StartCase &Case = GetParam();
  const size_t Before = LoadedImages();
  const size_t Held = PoolHeldAtPrompt();
  // A status that the cases below don't expect, so an ImageStatus left unwritten shows up as a
  // failure.
  EFI_STATUS ImageStatus = EFI_NOT_STARTED;
  // The image ran: its own status is its exit status, whatever it is.
  EXPECT_EQ(Start(u"fs0:\\tools\\ArgsProbe.efi", Case.Line, nullptr, &ImageStatus), EFI_SUCCESS);
  EXPECT_EQ(ImageStatus, Case.ImageStatus);
  EXPECT_EQ(Narrow(Out_.Text), Narrow(Case.Output));
  EXPECT_EQ(LoadedImages(), Before);
  EXPECT_EQ(PoolHeldAtPrompt(), Held);
}

// Argv[0] comes from the started file and not from the line: for the empty line, for "p" and for a
// relative name alike it is FS0:\tools\ArgsProbe.efi. Quotes hold "a b" together as one argument.
// With -r the probe exits with the number that follows, and 0x800000000000000E is the error bit
// plus 14, which is EFI_NOT_FOUND. An -r without a number ends in an invalid parameter.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShellProtocolArgsTest,
    ::testing::Values(
        StartCase{u"ArgsProbe.efi \"a b\" c", EFI_SUCCESS,
                  u"Argc=3\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\nArgv[1]=a b\r\nArgv[2]=c\r\n"},
        // Whatever the user typed as the first word.
        StartCase{u"..\\tools\\argsprobe", EFI_SUCCESS, u"Argc=1\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\n"},
        StartCase{u"", EFI_SUCCESS, u"Argc=1\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\n"},
        // An escaped '#' reaches the image as '#'.
        StartCase{u"p a^#b", EFI_SUCCESS, u"Argc=2\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\nArgv[1]=a#b\r\n"},
        StartCase{u"p -r 0x800000000000000E", EFI_NOT_FOUND,
                  u"Argc=3\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\nArgv[1]=-r\r\nArgv[2]="
                  u"0x800000000000000E\r\n"},
        StartCase{u"p -r", EFI_INVALID_PARAMETER, u"Argc=2\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\nArgv[1]=-r\r\n"}));

// With the shell's messages in the board's HII database and the shell's parameters on
// its image, where its messages go.
class ShellProtocolMessageTest : public ShellProtocolStartTest {
protected:
  ShellProtocolMessageTest() : Hii_(B())
  {
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    ShellInfoObject.ShellHiiHandle = AddHiiPackageList(&gShellImageFileGuid, nullptr, ShellStrings, nullptr);
    EXPECT_NE(ShellInfoObject.ShellHiiHandle, nullptr);
    // A local copy, because the call takes the address of a handle and can write to it. As the
    // handle isn't null, the parameters are added to the running image and no new handle is made.
    EFI_HANDLE Image = gImageHandle;
    EXPECT_EQ(
        Bs()->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Parameters_),
        EFI_SUCCESS);
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  }
  // Runs before the base destructor and before the members go, so Parameters_ still exists while
  // its interface is taken off the image. The package list is removed while the HII globals are
  // set, and they are cleared before Hii_, which they point into, is destroyed.
  ~ShellProtocolMessageTest() override
  {
    Bs()->UninstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, &Parameters_);
    RemoveHiiPackageList(ShellInfoObject.ShellHiiHandle);
    ShellInfoObject.ShellHiiHandle = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
  }
  HiiDatabase Hii_;
};

TEST_F(ShellProtocolMessageTest, ImageThatIsNoApplicationIsUnloadedAndReportedAsAFailure)
{
  PutImage("TestDriver.efi", "drv.efi");
  const size_t Before = LoadedImages();
  // Starts as success so that the check below shows the refusal was written to it. A driver loads
  // without trouble but must not be started: the status, the image count and the message together
  // show that it was turned away and unloaded.
  EFI_STATUS ImageStatus = EFI_SUCCESS;
  EXPECT_EQ(Start(u"fs0:\\drv.efi", u"drv.efi", nullptr, &ImageStatus), EFI_UNSUPPORTED);
  EXPECT_EQ(ImageStatus, EFI_UNSUPPORTED);
  EXPECT_EQ(LoadedImages(), Before);
  EXPECT_EQ(Out_.Text, u"The image is not an application.\r\n");
}

TEST_F(ShellProtocolStartTest, LoadFailuresAndMissingArgumentsAreReturned)
{
  EFI_STATUS ImageStatus = EFI_NOT_STARTED;
  PutFile(0, "bad.efi", "not an image");
  EXPECT_EQ(Start(u"fs0:\\bad.efi", u"bad", nullptr, &ImageStatus), EFI_LOAD_ERROR);
  // The file never became an image, so there is no exit status and the caller's value stays as it
  // was. This differs from the driver above, which did load and whose refusal is also written to
  // ImageStatus.
  EXPECT_EQ(ImageStatus, EFI_NOT_STARTED);
  EXPECT_EQ(StartApplication(nullptr, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(VolumePath(0)), u"x", nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out_.Text, u"");
}

TEST_F(ShellProtocolStartTest, AnEmptyLineGivesTheApplicationItsPathAsItsOnlyArgument)
{
  const size_t Held = PoolHeldAtPrompt();
  EFI_STATUS ImageStatus = EFI_NOT_STARTED;
  EXPECT_EQ(Start(u"fs0:\\tools\\ArgsProbe.efi", u"", nullptr, &ImageStatus), EFI_SUCCESS);
  EXPECT_EQ(ImageStatus, EFI_SUCCESS);
  EXPECT_EQ(Narrow(Out_.Text), "Argc=1\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\n");
  EXPECT_EQ(PoolHeldAtPrompt(), Held);
  const std::vector<std::string> Reported = Assertions();
  EXPECT_TRUE(Reported.empty()) << Reported.front();
}

// The backup's list is read with a name buffer, then a node, its name and its value for
// each variable: any of them refused leaves the backup and reports no assertion.
TEST_F(ShellProtocolStartTest, ABackupListOutOfPoolKeepsTheBackupAndFreesWhatItTook)
{
  Store(u"outer", u"first", kNonVolatile, gShellEnvironmentBackupGuid);
  const VariableSet Backup = Stored(gShellEnvironmentBackupGuid);
  // The four rounds stand for the name buffer, the node, its name and its value, as the backup
  // holds a single variable. A second variable or another allocation while reading the list would
  // need a higher bound here.
  for (unsigned Nth = 1; Nth <= 4; Nth++) {
    const size_t Held = PoolHeldAtPrompt();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(DropEnvBackup(), EFI_OUT_OF_RESOURCES) << Nth;
    B().Faults().Clear();
    EXPECT_EQ(Stored(gShellEnvironmentBackupGuid), Backup) << Nth;
    EXPECT_EQ(PoolHeldAtPrompt(), Held) << Nth;
    const std::vector<std::string> Reported = Assertions();
    EXPECT_TRUE(Reported.empty()) << Nth << ": " << Reported.front();
  }
  // The same call without a refusal succeeds and empties the backup, so the failures above came
  // from the refused allocations and left the backup usable.
  EXPECT_EQ(DropEnvBackup(), EFI_SUCCESS);
  EXPECT_TRUE(Stored(gShellEnvironmentBackupGuid).empty());
}

// What the store holds and the shell's list shows at one moment.
struct EnvSnapshot {
  VariableSet Shell;
  VariableSet Backup;
  std::vector<std::u16string> ListNames;
};

TEST_F(ShellProtocolStartTest, ApplicationSeesExactlyTheGivenEnvironmentAndTheShellsComesBack)
{
  ASSERT_EQ(Shell_->SetEnv(u"keep", u"stored", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"passing", u"volatile", TRUE), EFI_SUCCESS);
  const VariableSet Before = Stored();
  std::optional<EnvSnapshot> During;
  Out_.OnWrite = [&] {
    // The probe writes several times, and the first write alone is recorded. The snapshot holds
    // copies, so it stays as it was when the shell restores its own environment afterwards.
    if (During) {
      return;
    }
    EnvSnapshot Now;
    Now.Shell = Stored();
    Now.Backup = Stored(gShellEnvironmentBackupGuid);
    // The store and this list are two separate records of the environment. Both are looked at,
    // since the application must see "given" and nothing else whichever of them is read.
    for (LIST_LINK *Link = GetFirstNode(&gShellEnvVarList); !IsHeadNode(&gShellEnvVarList, Link);
         Link = GetNodeAfter(&gShellEnvVarList, Link)) {
      Now.ListNames.emplace_back(BASE_CR(Link, ENV_VARIABLE_NODE, Link)->Key);
    }
    During = Now;
  };
  CHAR16 Given[] = u"given=value";
  // The environment is an array of name=value texts closed by a null pointer. Given is a writable
  // array because the parameter's type points to characters that aren't const.
  CHAR16 *Environment[] = {Given, nullptr};
  EFI_STATUS ImageStatus = EFI_NOT_STARTED;
  const size_t Held = PoolHeldAtPrompt();
  ASSERT_EQ(Start(u"fs0:\\tools\\ArgsProbe.efi", u"p", Environment, &ImageStatus), EFI_SUCCESS);
  EXPECT_EQ(PoolHeldAtPrompt(), Held);
  ASSERT_TRUE(During.has_value());
  EXPECT_EQ(During->Shell, (VariableSet{{u"given", {u"value", kVolatile}}}));
  EXPECT_EQ(During->ListNames, std::vector<std::u16string>{u"given"});
  // Meanwhile the non-volatile variables are kept where a reset leaves them.
  EXPECT_EQ(During->Backup, (VariableSet{{u"keep", {u"stored", kNonVolatile}}}));

  EXPECT_EQ(Stored(), Before);
  EXPECT_TRUE(Stored(gShellEnvironmentBackupGuid).empty());
  EXPECT_EQ(TextOrNone(Shell_->GetEnv(u"keep")), u"stored");
  EXPECT_EQ(TextOrNone(Shell_->GetEnv(u"passing")), u"volatile");
  // GetEnv answers as the shell sees it after the run: its own two variables are back, and the
  // application's one is gone without having been deleted by the test.
  EXPECT_EQ(Shell_->GetEnv(u"given"), nullptr);
}

TEST_F(ShellProtocolStartTest, BoardStoppedDuringTheApplicationLosesNoNonVolatileVariable)
{
  ASSERT_EQ(Shell_->SetEnv(u"keep", u"stored", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"also", u"kept", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"passing", u"volatile", TRUE), EFI_SUCCESS);
  // What survives a stop at the moment the application writes: the non-volatile
  // variables of the store.
  std::map<std::u16string, std::u16string> SurvivingShell, SurvivingBackup;
  Out_.OnWrite = [&] {
    // Keeps the state of the first write; later writes of the same run return here because one of
    // the maps already has entries.
    if (!SurvivingShell.empty() || !SurvivingBackup.empty()) {
      return;
    }
    for (const auto &[Name, Variable] : Stored()) {
      if ((Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
        SurvivingShell[Name] = Variable.Value;
      }
    }
    for (const auto &[Name, Variable] : Stored(gShellEnvironmentBackupGuid)) {
      SurvivingBackup[Name] = Variable.Value;
    }
  };
  // Reuses the name of a stored variable on purpose. While the application runs, "keep" means
  // "replaced", and after the stop the recovery has to bring back "stored".
  CHAR16 Given[] = u"keep=replaced";
  CHAR16 *Environment[] = {Given, nullptr};
  ASSERT_EQ(Start(u"fs0:\\tools\\ArgsProbe.efi", u"p", Environment, nullptr), EFI_SUCCESS);

  // The board comes back with only those; the shell starts again and recovers.
  for (const auto &[Name, Variable] : Stored()) {
    Store(Name, u"", 0);
  }
  for (const auto &[Name, Value] : SurvivingShell) {
    Store(Name, Value, kNonVolatile);
  }
  for (const auto &[Name, Value] : SurvivingBackup) {
    Store(Name, Value, kNonVolatile, gShellEnvironmentBackupGuid);
  }
  ResetEnvList();
  ASSERT_EQ(RecoverEnvBackup(), EFI_SUCCESS);
  EXPECT_EQ(Stored(), (VariableSet{{u"keep", {u"stored", kNonVolatile}}, {u"also", {u"kept", kNonVolatile}}}));
  EXPECT_TRUE(Stored(gShellEnvironmentBackupGuid).empty());
  // Nothing to recover afterwards.
  EXPECT_EQ(RecoverEnvBackup(), EFI_SUCCESS);
  EXPECT_EQ(Stored().size(), 2u);
}

TEST_F(ShellProtocolStartTest, NestedRunLeavesWhatAnOuterRunKeptAside)
{
  // An outer run keeps "outer" aside right now; this run's own variable is not added.
  Store(u"outer", u"first", kNonVolatile, gShellEnvironmentBackupGuid);
  ASSERT_EQ(Shell_->SetEnv(u"inner", u"nested", FALSE), EFI_SUCCESS);
  std::optional<VariableSet> During;
  Out_.OnWrite = [&] {
    if (!During) {
      During = Stored(gShellEnvironmentBackupGuid);
    }
  };
  CHAR16 Given[] = u"given=value";
  CHAR16 *Environment[] = {Given, nullptr};
  ASSERT_EQ(Start(u"fs0:\\tools\\ArgsProbe.efi", u"p", Environment, nullptr), EFI_SUCCESS);
  const VariableSet Outer = {{u"outer", {u"first", kNonVolatile}}};
  ASSERT_TRUE(During.has_value());
  EXPECT_EQ(*During, Outer);
  // The backup still belongs to the outer run, so the inner one neither adds "inner" to it nor
  // clears it when it ends. Even so "inner" has its value again afterwards, as the last check
  // shows, although it was not in the backup.
  EXPECT_EQ(Stored(gShellEnvironmentBackupGuid), Outer);
  EXPECT_EQ(TextOrNone(Shell_->GetEnv(u"inner")), u"nested");
}

TEST_F(ShellProtocolStartTest, FailedBackupRunsNothingAndChangesNothing)
{
  ASSERT_EQ(Shell_->SetEnv(u"keep", u"stored", FALSE), EFI_SUCCESS);
  const VariableSet Before = Stored();
  CHAR16 Given[] = u"given=value";
  CHAR16 *Environment[] = {Given, nullptr};
  // Refuses the first variable write of the run, which is part of setting the backup aside. With
  // no backup in place the shell must not replace its environment, so the image isn't started, its
  // output stays empty and the store equals what it held before.
  B().Faults().Arm("SetVariable", 1, EFI_OUT_OF_RESOURCES);
  EFI_STATUS ImageStatus = EFI_NOT_STARTED;
  EXPECT_EQ(Start(u"fs0:\\tools\\ArgsProbe.efi", u"p", Environment, &ImageStatus), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  EXPECT_EQ(ImageStatus, EFI_NOT_STARTED);
  EXPECT_EQ(Out_.Text, u"");
  EXPECT_EQ(Stored(), Before);
  EXPECT_TRUE(Stored(gShellEnvironmentBackupGuid).empty());
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

TEST_F(ShellProtocolStartTest, ExecuteStartsTheShellImageAgainWithExitAndTheLine)
{
  // The probe stands in for the shell image: it shows the command line it was given.
  ASSERT_NO_FATAL_FAILURE(UseProbeAsShellImage());
  EFI_HANDLE Parent = B().Images().BoardImage();
  EFI_STATUS Status = EFI_NOT_STARTED;
  // The line ran: the nested image's exit status is the status code, not the result.
  EXPECT_EQ(Shell_->Execute(&Parent, u"echo \"two words\" -r 8000000000000003", nullptr, &Status), EFI_SUCCESS);
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_EQ(Narrow(Out_.Text), "Argc=6\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\nArgv[1]=-exit\r\nArgv[2]=echo\r\n"
                               "Argv[3]=two words\r\nArgv[4]=-r\r\nArgv[5]=8000000000000003\r\n");
  ForgetShellImage();
  EXPECT_EQ(Shell_->Execute(&Parent, nullptr, nullptr, &Status), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolStartTest, ExecuteOutOfPoolForTheShellsPathOrLineStartsNothing)
{
  ASSERT_NO_FATAL_FAILURE(UseProbeAsShellImage());
  EFI_HANDLE Parent = B().Images().BoardImage();
  // The joined path, then the line.
  for (unsigned Nth = 1; Nth <= 2; Nth++) {
    // Measured after UseProbeAsShellImage, so the two paths made there count as already held and
    // just what Execute takes and gives back is compared.
    const size_t Held = PoolHeldAtPrompt();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EFI_STATUS Status = EFI_NOT_STARTED;
    EXPECT_EQ(Shell_->Execute(&Parent, u"echo x", nullptr, &Status), EFI_OUT_OF_RESOURCES) << Nth;
    B().Faults().Clear();
    EXPECT_EQ(Status, EFI_NOT_STARTED) << Nth;
    EXPECT_EQ(Out_.Text, u"") << Nth;
    EXPECT_EQ(PoolHeldAtPrompt(), Held) << Nth;
    const std::vector<std::string> Reported = Assertions();
    EXPECT_TRUE(Reported.empty()) << Nth << ": " << Reported.front();
  }
  ForgetShellImage();
}

TEST_F(ShellProtocolStartTest, ExecuteWithoutNestingRunsTheLineInThisShellWithTheGivenEnvironment)
{
  // Both this option and the variable on the next line are needed before the shell runs a line
  // itself; ShellProtocolNestingTest below goes through the combinations. No probe is set up as
  // the shell image here, since the line names the application directly.
  ShellInfoObject.ShellInitSettings.OptionBits |= SHELL_OPTION_NO_NEST;
  ASSERT_EQ(StoreEnvVariable(u"nonesting", u"True", TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell_->SetEnv(u"keep", u"stored", FALSE), EFI_SUCCESS);
  const VariableSet Before = Stored();
  std::vector<std::u16string> Seen;
  Out_.OnWrite = [&] {
    // Starts afresh on each write, so Seen ends up with the list as it stood at the last write and
    // not with the names of all writes added together.
    Seen.clear();
    for (LIST_LINK *Link = GetFirstNode(&gShellEnvVarList); !IsHeadNode(&gShellEnvVarList, Link);
         Link = GetNodeAfter(&gShellEnvVarList, Link)) {
      Seen.emplace_back(BASE_CR(Link, ENV_VARIABLE_NODE, Link)->Key);
    }
  };
  CHAR16 Given[] = u"only=this";
  CHAR16 *Environment[] = {Given, nullptr};
  EFI_HANDLE Parent = B().Images().BoardImage();
  EFI_STATUS Status = EFI_NOT_STARTED;
  // The command line starts applications as children of the running image.
  const EFI_HANDLE TestImage = gImageHandle;
  // The real handle is put back right after the call, before the results are looked at. Execute is
  // checked with EXPECT and not ASSERT, as leaving the test here would keep the wrong image handle
  // for whatever runs next.
  gImageHandle = B().Images().BoardImage();
  EXPECT_EQ(Shell_->Execute(&Parent, u"fs0:\\tools\\ArgsProbe.efi x", Environment, &Status), EFI_SUCCESS);
  gImageHandle = TestImage;
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Narrow(Out_.Text), "Argc=2\r\nArgv[0]=FS0:\\tools\\ArgsProbe.efi\r\nArgv[1]=x\r\n");
  EXPECT_EQ(Seen, std::vector<std::u16string>{u"only"});
  // The variables are the same as before the run, including "nonesting" and "keep", and "only" is
  // gone. Running the line in this shell must swap the environment and restore it just as a nested
  // run would.
  EXPECT_EQ(Stored(), Before);
  EXPECT_EQ(Shell_->GetEnv(u"only"), nullptr);
}

struct NestingCase {
  bool NoNest;
  const char16_t *Value; // of "nonesting"; NULL for none
  bool Allowed;
};

// Built straight on ShellProtocolTest: the decision depends on an option bit and one variable, so
// no volume has to be mapped.
class ShellProtocolNestingTest : public ShellProtocolTest, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(ShellProtocolNestingTest, NestingIsRefusedOnlyWithNoNestAndNonestingTrue)
{
  const NestingCase &Case = GetParam();
  if (Case.NoNest) {
    ShellInfoObject.ShellInitSettings.OptionBits |= SHELL_OPTION_NO_NEST;
  }
  if (Case.Value != nullptr) {
    // Written to the store directly, so the value doesn't pass through SetEnv, and
    // IsNestingAllowed has to find it from there.
    Store(u"nonesting", Case.Value, kVolatile);
  }
  EXPECT_EQ(IsNestingAllowed(), Case.Allowed ? TRUE : FALSE);
}

// Nesting is refused when the option is set and the whole value is "true" in any case. With the
// option set, "tRUE" refuses while "Truer", "Tru", "False" and a missing variable allow; without
// the option even "True" changes nothing. The two near misses guard against comparing just the
// beginning of the value.
INSTANTIATE_TEST_SUITE_P(Settings, ShellProtocolNestingTest,
                         ::testing::Values(NestingCase{false, u"True", true}, NestingCase{false, nullptr, true},
                                           NestingCase{true, nullptr, true}, NestingCase{true, u"True", false},
                                           NestingCase{true, u"tRUE", false}, NestingCase{true, u"False", true},
                                           NestingCase{true, u"Truer", true}, NestingCase{true, u"Tru", true}));

} // namespace
} // namespace Host::Test
