// The file-handle wrappers on a volume over a host folder tree: data, position, size,
// directory walks and full paths, and the failures they must report.
#include "FirmwareTest.h"
#include "Faults.h"
#include "HostVolume.h"
#include "Images.h"
#include "Memory.h"

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// A file protocol that counts the calls it gets and answers with chosen statuses.
struct FakeFile {
  // Must stay the first member: Of turns the protocol pointer that a callback receives back into
  // the FakeFile by a plain cast, which holds only at offset 0.
  EFI_FILE_PROTOCOL Protocol;
  unsigned Calls = 0;
  // The default error lets a test that changes nothing see how a wrapper handles a failing file.
  // Only these three answers can be chosen; the other calls succeed.
  EFI_STATUS OpenStatus = EFI_DEVICE_ERROR;
  EFI_STATUS GetInfoStatus = EFI_DEVICE_ERROR;
  EFI_STATUS ReadStatus = EFI_DEVICE_ERROR;

  FakeFile()
  {
    Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
    // The callbacks are lambdas without captures, since only those convert to plain function
    // pointers; they reach their object through This. None of them fills its output arguments, so
    // a test that needs real output replaces the pointer after construction.
    Protocol.Open = [](EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64)
                        EFIAPI -> EFI_STATUS { return Of(This).Count(Of(This).OpenStatus); };
    Protocol.Close = [](EFI_FILE_PROTOCOL *This) EFIAPI -> EFI_STATUS { return Of(This).Count(EFI_SUCCESS); };
    Protocol.Delete = [](EFI_FILE_PROTOCOL *This) EFIAPI -> EFI_STATUS { return Of(This).Count(EFI_SUCCESS); };
    Protocol.Read = [](EFI_FILE_PROTOCOL *This, UINTN *, VOID *)
                        EFIAPI -> EFI_STATUS { return Of(This).Count(Of(This).ReadStatus); };
    Protocol.Write = [](EFI_FILE_PROTOCOL *This, UINTN *, const VOID *)
                         EFIAPI -> EFI_STATUS { return Of(This).Count(EFI_SUCCESS); };
    Protocol.GetPosition = [](EFI_FILE_PROTOCOL *This, UINT64 *)
                               EFIAPI -> EFI_STATUS { return Of(This).Count(EFI_SUCCESS); };
    Protocol.SetPosition = [](EFI_FILE_PROTOCOL *This, UINT64)
                               EFIAPI -> EFI_STATUS { return Of(This).Count(EFI_SUCCESS); };
    Protocol.GetInfo = [](EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN *, VOID *)
                           EFIAPI -> EFI_STATUS { return Of(This).Count(Of(This).GetInfoStatus); };
    Protocol.SetInfo = [](EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN, const VOID *)
                           EFIAPI -> EFI_STATUS { return Of(This).Count(EFI_SUCCESS); };
    Protocol.Flush = [](EFI_FILE_PROTOCOL *This) EFIAPI -> EFI_STATUS { return Of(This).Count(EFI_SUCCESS); };
  }
  static FakeFile &Of(EFI_FILE_PROTOCOL *This) { return *reinterpret_cast<FakeFile *>(This); }
  EFI_STATUS Count(EFI_STATUS Status)
  {
    Calls++;
    return Status;
  }
};

class FileHandleLibTest : public FirmwareTest {
protected:
  FileHandleLibTest()
  {
    fs::create_directories(Folder_.Path() / "dir" / "sub");
    fs::create_directories(Folder_.Path() / "dir" / "sub2");
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before the volume is made.
    std::ofstream(Folder_.Path() / "dir" / "sub" / "file.txt") << "hello";
    std::ofstream(Folder_.Path() / "dir" / "b.txt") << "b";
    std::ofstream(Folder_.Path() / "a.txt") << "abc";
    Volume_ = MakeVolume(Folder_.Path());
    // EXPECT, because a fatal ASSERT returns from the function and cannot be used in a
    // constructor. The destructor therefore has to cope with a root that was never opened.
    EXPECT_EQ(Volume_->Protocol()->OpenVolume(Volume_->Protocol(), &Root_), EFI_SUCCESS);
  }
  ~FileHandleLibTest() override
  {
    // Runs before the members are destroyed, so the volume still exists while its root is closed.
    if (Root_ != nullptr) {
      Root_->Close(Root_);
    }
  }

  // Leaves all settings but the folder at their defaults; also used for a second, empty volume.
  std::unique_ptr<HostVolume> MakeVolume(const fs::path &Folder)
  {
    HostFolderSettings Settings;
    Settings.Folder = Folder;
    return std::make_unique<HostVolume>(B(), Settings);
  }

  // Opens Path below the root; nullptr on failure.
  EFI_FILE_PROTOCOL *Open(const std::u16string &Path, UINT64 Mode = EFI_FILE_MODE_READ)
  {
    if (Path.empty()) {
      // An empty path yields a second handle on the root, so that callers can close whatever Open
      // returns without closing Root_. Mode is not used in this case.
      EFI_FILE_PROTOCOL *Again = nullptr;
      return EFI_ERROR(Root_->Open(Root_, &Again, u".", EFI_FILE_MODE_READ, 0)) ? nullptr : Again;
    }
    EFI_FILE_PROTOCOL *File = nullptr;
    return EFI_ERROR(Root_->Open(Root_, &File, Path.c_str(), Mode, 0)) ? nullptr : File;
  }

  // Number of pool blocks recorded for the current image. Tests compare it before and after a call
  // to find blocks that were leaked.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Declared before Volume_ and so destroyed after it: the folder must outlive the volume that
  // serves it.
  TempDir Folder_;
  std::unique_ptr<HostVolume> Volume_;
  EFI_FILE_PROTOCOL *Root_ = nullptr;
};

// ---- NULL handles and out-parameters ----

TEST_F(FileHandleLibTest, NullHandlesAndOutParametersAreRefusedWithoutAProtocolCall)
{
  FakeFile Fake;
  EFI_FILE_PROTOCOL *File = &Fake.Protocol;
  UINT64 Value = 0;
  UINTN Size = 1;
  UINT8 Byte = 0;
  BOOLEAN NoFile = FALSE;
  EFI_FILE_INFO *Entry = nullptr;
  CHAR16 *Path = nullptr;
  // Merely a pointer that is not NULL. Only one byte lies behind it, so the routines must refuse
  // the call before they touch the structure.
  auto *SomeInfo = reinterpret_cast<EFI_FILE_INFO *>(&Byte);
  struct Case {
    const char *Name;
    std::function<EFI_STATUS()> Call;
  };
  // Rows that pass File with a NULL second argument matter for the call count below: a wrapper
  // that asked the protocol first and checked its arguments afterwards would raise it.
  const Case Cases[] = {
      {"SetFileInfo", [&] { return SetFileInfo(nullptr, SomeInfo); }},
      {"SetFileInfoWithoutInfo", [&] { return SetFileInfo(File, nullptr); }},
      {"ReadFile", [&] { return ReadFile(nullptr, &Size, &Byte); }},
      {"WriteFile", [&] { return WriteFile(nullptr, &Size, &Byte); }},
      {"ReleaseFileHandle", [&] { return ReleaseFileHandle(nullptr); }},
      {"DeleteFile", [&] { return DeleteFile(nullptr); }},
      {"SetFilePosition", [&] { return SetFilePosition(nullptr, 0); }},
      {"GetFilePosition", [&] { return GetFilePosition(nullptr, &Value); }},
      {"GetFilePositionWithoutOut", [&] { return GetFilePosition(File, nullptr); }},
      {"FlushFile", [&] { return FlushFile(nullptr); }},
      {"GetFileSize", [&] { return GetFileSize(nullptr, &Value); }},
      {"GetFileSizeWithoutOut", [&] { return GetFileSize(File, nullptr); }},
      {"SetHandleFileSize", [&] { return SetHandleFileSize(nullptr, 0); }},
      {"IsDirectoryHandle", [&] { return IsDirectoryHandle(nullptr); }},
      {"FindFirstInDirectory", [&] { return FindFirstInDirectory(nullptr, &Entry); }},
      {"FindFirstInDirectoryWithoutOut", [&] { return FindFirstInDirectory(File, nullptr); }},
      {"FindNextInDirectory", [&] { return FindNextInDirectory(nullptr, SomeInfo, &NoFile); }},
      {"FindNextInDirectoryWithoutBuffer", [&] { return FindNextInDirectory(File, nullptr, &NoFile); }},
      {"FindNextInDirectoryWithoutFlag", [&] { return FindNextInDirectory(File, SomeInfo, nullptr); }},
      {"GetHandleFullPath", [&] { return GetHandleFullPath(nullptr, &Path); }},
      {"GetHandleFullPathWithoutOut", [&] { return GetHandleFullPath(File, nullptr); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Call(), EFI_INVALID_PARAMETER);
  }
  // Kept out of the table because it returns a pointer and has no status to compare.
  EXPECT_EQ(GetFileInfo(nullptr), nullptr);
  EXPECT_EQ(Fake.Calls, 0u);
  EXPECT_FALSE(NoFile);
}

// ---- Data, position and size ----

TEST_F(FileHandleLibTest, WrappersReadWritePositionAndResizeARealFile)
{
  EFI_FILE_PROTOCOL *File = Open(u"new.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  ASSERT_NE(File, nullptr);
  char Text[] = "hello world";
  // 11 bytes: the terminator is not written. The position and the file size below must both equal
  // this count.
  UINTN Size = sizeof(Text) - 1;
  ASSERT_EQ(WriteFile(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(Text) - 1);
  UINT64 Position = 0;
  EXPECT_EQ(GetFilePosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, sizeof(Text) - 1);
  EXPECT_EQ(FlushFile(File), EFI_SUCCESS);
  UINT64 FileSize = 0;
  EXPECT_EQ(GetFileSize(File, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, sizeof(Text) - 1);

  // Offset 6 is the start of "world". The read asks for 16 bytes, and Size must come back as the 5
  // that were left.
  ASSERT_EQ(SetFilePosition(File, 6), EFI_SUCCESS);
  char Read[16] = {};
  Size = sizeof(Read);
  ASSERT_EQ(ReadFile(File, &Size, Read), EFI_SUCCESS);
  EXPECT_EQ(std::string(Read, Size), "world");

  // Shortens the file to "hello". The size is read back through the open handle here and from the
  // host file after the release.
  ASSERT_EQ(SetHandleFileSize(File, 5), EFI_SUCCESS);
  EXPECT_EQ(GetFileSize(File, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 5u);
  EFI_FILE_INFO *Info = GetFileInfo(File);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(std::u16string(Info->FileName), u"new.txt");
  // The name counts with its terminator: seven characters and a zero make 16 bytes on top of the
  // fixed part. The block comes from the pool and is the caller's to free.
  EXPECT_EQ(Info->Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"new.txt"));
  PoolFree(Info);
  EXPECT_EQ(ReleaseFileHandle(File), EFI_SUCCESS);
  EXPECT_EQ(fs::file_size(Folder_.Path() / "new.txt"), 5u);

  File = Open(u"new.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  ASSERT_NE(File, nullptr);
  // Deleting also closes the handle, so no release follows. The open-file count below would be 2
  // if the handle were left open.
  EXPECT_EQ(DeleteFile(File), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Folder_.Path() / "new.txt"));
  EXPECT_EQ(Volume_->OpenFiles(), 1u) << "only the root is open";
}

TEST_F(FileHandleLibTest, MissingFileInformationIsReportedPerRoutine)
{
  struct Case {
    const char *Name;
    std::function<EFI_STATUS(EFI_FILE_PROTOCOL *)> Call;
    EFI_STATUS Status;
  };
  UINT64 Size = 0;
  CHAR16 *Path = nullptr;
  // The same failing GetInfo surfaces in three ways: the size routines pass the device error on,
  // the directory test answers with an invalid parameter, and the full path reports a lack of
  // resources. Callers cannot count on seeing the original status.
  const Case Cases[] = {
      {"GetFileSize", [&](EFI_FILE_PROTOCOL *F) { return GetFileSize(F, &Size); }, EFI_DEVICE_ERROR},
      {"SetHandleFileSize", [&](EFI_FILE_PROTOCOL *F) { return SetHandleFileSize(F, 1); }, EFI_DEVICE_ERROR},
      {"IsDirectoryHandle", [&](EFI_FILE_PROTOCOL *F) { return IsDirectoryHandle(F); }, EFI_INVALID_PARAMETER},
      {"GetHandleFullPath", [&](EFI_FILE_PROTOCOL *F) { return GetHandleFullPath(F, &Path); }, EFI_OUT_OF_RESOURCES},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    FakeFile Fake;
    Fake.OpenStatus = EFI_SUCCESS; // "." opens as the same fake
    // The default callback would leave the out-pointer unset. Handing back the fake itself lets
    // GetHandleFullPath get past its opening step and reach the failing file information.
    Fake.Protocol.Open = [](EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, const CHAR16 *, UINT64, UINT64)
                             EFIAPI -> EFI_STATUS {
      *New = This;
      return FakeFile::Of(This).Count(EFI_SUCCESS);
    };
    const size_t Before = PoolBlocks();
    EXPECT_EQ(C.Call(&Fake.Protocol), C.Status);
    // The failure paths must free what they allocated; the path pointer must also still be NULL.
    EXPECT_EQ(PoolBlocks(), Before);
    EXPECT_EQ(Path, nullptr);
  }
}

// ---- Directories ----

TEST_F(FileHandleLibTest, IsDirectoryHandleTellsDirectoriesFromFiles)
{
  // EFI_NOT_FOUND is the regular answer for a plain file and does not mean that the handle failed.
  // The empty path stands for the root.
  const std::pair<std::u16string, EFI_STATUS> Cases[] = {{u"", EFI_SUCCESS},
                                                         {u"dir", EFI_SUCCESS},
                                                         {u"dir\\sub", EFI_SUCCESS},
                                                         {u"a.txt", EFI_NOT_FOUND},
                                                         {u"dir\\sub\\file.txt", EFI_NOT_FOUND}};
  for (const auto &[Path, Status] : Cases) {
    EFI_FILE_PROTOCOL *File = Open(Path);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(IsDirectoryHandle(File), Status);
    File->Close(File);
  }
}

struct WalkCase {
  const char *Name;
  // Path below the root, as taken by Open; empty for the root itself.
  std::u16string Directory;
  std::vector<std::u16string> Entries; // in listing order
};

// The root lists no dot entries, while subdirectories begin with "." and "..", so an empty one
// still has two entries. Names are compared in order as well as in content.
const WalkCase kWalkCases[] = {
    {"Root", u"", {u"a.txt", u"dir"}},
    {"Subdirectory", u"dir", {u".", u"..", u"b.txt", u"sub", u"sub2"}},
    {"TwoLevelsDown", u"dir\\sub", {u".", u"..", u"file.txt"}},
    {"EmptySubdirectoryHasDotEntries", u"dir\\sub2", {u".", u".."}},
};

// GoogleTest finds this overload by its name and prints the case name in failure messages instead
// of the raw bytes of the structure.
void PrintTo(const WalkCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class DirectoryWalkTest : public FileHandleLibTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(DirectoryWalkTest, FindFirstAndNextListEveryEntryAndFreeTheBufferAtTheEnd)
{
  const WalkCase &Case = GetParam();
  EFI_FILE_PROTOCOL *Directory = Open(Case.Directory);
  ASSERT_NE(Directory, nullptr);
  // A walk started earlier is rewound.
  UINT8 Scratch[FIND_XXXXX_FILE_BUFFER_SIZE];
  UINTN Size = sizeof(Scratch);
  // Moves the directory on by one entry. Without a rewind in FindFirstInDirectory that entry would
  // be missing from Seen.
  ASSERT_EQ(Directory->Read(Directory, &Size, Scratch), EFI_SUCCESS);

  const size_t Before = PoolBlocks();
  std::vector<std::u16string> Seen;
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ(FindFirstInDirectory(Directory, &Entry), EFI_SUCCESS);
  ASSERT_NE(Entry, nullptr);
  BOOLEAN NoFile = FALSE;
  // The guard ends the test if NoFile is never set. For the root, "a.txt" is recorded, the next
  // call brings "dir", and the one after that sets NoFile.
  for (unsigned Guard = 0; !NoFile && Guard < 100; Guard++) {
    Seen.push_back(Entry->FileName);
    // Refills the same buffer in place, so the name has to be copied out before the call. The call
    // that sets NoFile also returns success but frees the buffer: from then on Entry may be
    // neither read nor freed.
    ASSERT_EQ(FindNextInDirectory(Directory, Entry, &NoFile), EFI_SUCCESS);
  }
  EXPECT_TRUE(NoFile);
  EXPECT_EQ(Seen, Case.Entries);
  EXPECT_EQ(PoolBlocks(), Before) << "the last call frees the entry buffer";
  Directory->Close(Directory);
  EXPECT_THAT(Assertions(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(FileHandleLibTest, FindFirstInDirectoryFailures)
{
  TempDir EmptyFolder;
  std::unique_ptr<HostVolume> EmptyVolume = MakeVolume(EmptyFolder.Path());
  EFI_FILE_PROTOCOL *EmptyRoot = nullptr;
  ASSERT_EQ(EmptyVolume->Protocol()->OpenVolume(EmptyVolume->Protocol(), &EmptyRoot), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = Open(u"a.txt");
  EFI_FILE_PROTOCOL *Directory = Open(u"dir");
  ASSERT_NE(File, nullptr);
  ASSERT_NE(Directory, nullptr);

  // An address that is neither NULL nor a pool block, used only for comparison. It tells "not
  // written" apart from "set to NULL".
  EFI_FILE_INFO *const Untouched = reinterpret_cast<EFI_FILE_INFO *>(&File);
  struct Case {
    const char *Name;
    EFI_FILE_PROTOCOL *Handle;
    const char *Fault; // a failed read, or nullptr
    EFI_STATUS Status;
    EFI_FILE_INFO *Left; // *Buffer afterwards
  };
  // A plain file is refused before the out-pointer is written. An empty directory gives the same
  // status but sets the pointer to NULL, as does a failed read, so the status alone does not tell
  // a caller which of the first two happened.
  const Case Cases[] = {
      {"FileHandleLeavesBufferUntouched", File, nullptr, EFI_NOT_FOUND, Untouched},
      {"EmptyDirectory", EmptyRoot, nullptr, EFI_NOT_FOUND, nullptr},
      {"ReadError", Directory, "FileRead", EFI_DEVICE_ERROR, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Fault != nullptr) {
      // The fault hits the first file read after arming. The handles are already open, so nothing
      // else uses it up.
      B().Faults().Arm(C.Fault, 1, EFI_DEVICE_ERROR);
    }
    const size_t Before = PoolBlocks();
    EFI_FILE_INFO *Entry = Untouched;
    EXPECT_EQ(FindFirstInDirectory(C.Handle, &Entry), C.Status);
    EXPECT_EQ(Entry, C.Left);
    // No entry buffer may remain behind after any of the three failures, since the caller has no
    // pointer through which to free it.
    EXPECT_EQ(PoolBlocks(), Before);
  }
  B().Faults().Clear();
  File->Close(File);
  Directory->Close(Directory);
  EmptyRoot->Close(EmptyRoot);
}

TEST_F(FileHandleLibTest, FindNextInDirectoryReturnsReadErrorsAndKeepsTheBuffer)
{
  EFI_FILE_PROTOCOL *Directory = Open(u"dir");
  ASSERT_NE(Directory, nullptr);
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ(FindFirstInDirectory(Directory, &Entry), EFI_SUCCESS);
  // Armed only after the walk has begun, so that the failing read belongs to FindNextInDirectory.
  // Only that one read fails; the repeated call succeeds.
  B().Faults().Arm("FileRead", 1, EFI_DEVICE_ERROR);
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ(FindNextInDirectory(Directory, Entry, &NoFile), EFI_DEVICE_ERROR);
  EXPECT_FALSE(NoFile);
  // The caller still owns the buffer and may go on.
  EXPECT_EQ(FindNextInDirectory(Directory, Entry, &NoFile), EFI_SUCCESS);
  EXPECT_FALSE(NoFile);
  // The walk stops before its end, so the buffer was not freed by the library and is still the
  // caller's.
  PoolFree(Entry);
  Directory->Close(Directory);
}

TEST_F(FileHandleLibTest, DirectoryReadersAssertOnAnEntryTooLongForTheBuffer)
{
  FakeFile Fake;
  Fake.ReadStatus = EFI_BUFFER_TOO_SMALL;
  Fake.Protocol.GetInfo = [](EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN *Size, VOID *Buffer)
                              EFIAPI -> EFI_STATUS {
    FakeFile::Of(This).Calls++;
    // Answers in the usual two steps: a missing or short buffer gets the needed size, and a second
    // call gets the data. The two extra bytes hold the terminator of an empty name.
    if (Buffer == nullptr || *Size < SIZE_OF_EFI_FILE_INFO + 2) {
      *Size = SIZE_OF_EFI_FILE_INFO + 2;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memset(Buffer, 0, *Size);
    // The fake has to pass for a directory, or FindFirstInDirectory would refuse it before
    // reaching the read under test.
    static_cast<EFI_FILE_INFO *>(Buffer)->Attribute = EFI_FILE_DIRECTORY;
    return EFI_SUCCESS;
  };
  EFI_FILE_INFO *Entry = nullptr;
  EXPECT_EQ(FindFirstInDirectory(&Fake.Protocol, &Entry), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Entry, nullptr);
  // FindNextInDirectory fills a buffer it is given, normally the one from FindFirstInDirectory, so
  // one of the full size is supplied. It survives the error and is freed here.
  auto *Buffer = static_cast<EFI_FILE_INFO *>(PoolAllocZeroed(FIND_XXXXX_FILE_BUFFER_SIZE));
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ(FindNextInDirectory(&Fake.Protocol, Buffer, &NoFile), EFI_BUFFER_TOO_SMALL);
  PoolFree(Buffer);
  std::vector<std::string> Lines = Assertions();
  ASSERT_EQ(Lines.size(), 2u);
  for (const std::string &Line : Lines) {
    // One report from each routine. The text is EFI_BUFFER_TOO_SMALL with its macros expanded: the
    // high error bit combined with 5.
    EXPECT_THAT(Line, ::testing::EndsWith("): Status != ((RETURN_STATUS)(0x8000000000000000ULL | (5)))"));
  }
}

// ---- Full paths ----

TEST_F(FileHandleLibTest, GetHandleFullPathNamesEveryLevelFromTheRoot)
{
  // Directories end in a backslash and files do not. The names come from the volume and not from
  // the opening path, so upper-case input gives the stored lower case, and "sub\.." leaves no
  // trace.
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"", u"\\"},
      {u"a.txt", u"\\a.txt"},
      {u"dir", u"\\dir\\"},
      {u"dir\\sub", u"\\dir\\sub\\"},
      {u"DIR\\SUB\\FILE.TXT", u"\\dir\\sub\\file.txt"},
      {u"dir\\sub\\..\\sub2", u"\\dir\\sub2\\"},
  };
  // The trailing underscore keeps the binding from hiding the fixture's Open, which is called in
  // the loop.
  for (const auto &[Open_, Expected] : Cases) {
    SCOPED_TRACE(std::string(Open_.begin(), Open_.end()));
    EFI_FILE_PROTOCOL *File = Open(Open_);
    ASSERT_NE(File, nullptr);
    const size_t Before = PoolBlocks();
    CHAR16 *Path = nullptr;
    ASSERT_EQ(GetHandleFullPath(File, &Path), EFI_SUCCESS);
    ASSERT_NE(Path, nullptr);
    EXPECT_EQ(std::u16string(Path), Expected);
    PoolFree(Path);
    EXPECT_EQ(PoolBlocks(), Before);
    // Two handles remain, the root and File: those opened on the way up must be closed, and the
    // caller's own handle must not be.
    EXPECT_EQ(Volume_->OpenFiles(), 2u) << "the walk closes every node it opened";
    File->Close(File);
  }
}

TEST_F(FileHandleLibTest, GetHandleFullPathOfAHandleThatCannotOpenItself)
{
  const std::pair<EFI_STATUS, EFI_STATUS> Cases[] = {
      {EFI_NOT_FOUND, EFI_SUCCESS}, // taken for the root
      {EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
  };
  for (const auto &[OpenStatus, Status] : Cases) {
    FakeFile Fake;
    // GetInfo keeps its default device error. The success expected for EFI_NOT_FOUND therefore
    // cannot depend on file information: the path is a lone backslash.
    Fake.OpenStatus = OpenStatus;
    CHAR16 *Path = nullptr;
    EXPECT_EQ(GetHandleFullPath(&Fake.Protocol, &Path), Status);
    if (Status == EFI_SUCCESS) {
      ASSERT_NE(Path, nullptr);
      EXPECT_EQ(std::u16string(Path), u"\\");
      PoolFree(Path);
    } else {
      EXPECT_EQ(Path, nullptr);
    }
  }
}

// ---- PrependGrowString ----

struct PrependCase {
  const char *Name;
  const char16_t *Initial;       // nullptr: no string yet
  // Size of the buffer in bytes, terminator included. Without a value the routine gets a NULL
  // capacity pointer.
  std::optional<UINTN> Capacity; // nullopt: no capacity pointer
  const char16_t *Text;          // nullptr: nothing to prepend
  // In bytes, with room for the terminator; 0 takes the whole text. A count of 4 thus covers one
  // character and a zero.
  UINTN Count;
  const char16_t *Expected; // nullptr: NULL result
  // Capacity expected afterwards; without a value it is not checked.
  std::optional<UINTN> NewCapacity;
  const char *Assertion = nullptr; // the text asserted, if any
};

// In the first row, 0 takes all of "ab", 6 bytes with its terminator, so the capacity grows by
// twice that, from 6 to 18. A count of 4 copies just "a" and grows it by 8 to 14; a count of 5
// copies no more but grows it by 10 to 16. In the last row "cdef" needs 10 bytes and claims only
// 6, so the call asserts and leaves the capacity alone.
const PrependCase kPrependCases[] = {
    {"GrowsByTwiceTheCountUntilItFits", u"cd", 6, u"ab", 0, u"abcd", 18},
    {"CapacityLargeEnoughStays", u"cd", 100, u"ab", 0, u"abcd", 100},
    {"CountTakesPartOfTheText", u"cd", 6, u"abc", 4, u"acd", 14},
    {"OddCountTakesWholeCharacters", u"cd", 6, u"abc", 5, u"acd", 16},
    {"NewStringWithCapacity", nullptr, 0, u"ab", 0, u"ab", 12},
    {"NewStringWithoutCapacity", nullptr, std::nullopt, u"ab", 0, u"ab", std::nullopt},
    {"NoTextLeavesTheString", u"cd", 6, nullptr, 0, u"cd", 6},
    {"ExistingStringNeedsACapacity", u"cd", std::nullopt, u"ab", 0, nullptr, std::nullopt, "CurrentSize != 0"},
    {"StringLargerThanItsCapacity", u"cdef", 6, u"ab", 0, nullptr, 6, "DestinationStartSize <= *CurrentSize"},
};

void PrintTo(const PrependCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class PrependGrowStringTest : public FirmwareTest, public ::testing::WithParamInterface<PrependCase> {};

TEST_P(PrependGrowStringTest, PutsTheTextInFront)
{
  const PrependCase &Case = GetParam();
  CHAR16 *String = nullptr;
  if (Case.Initial != nullptr) {
    const size_t Bytes = (std::char_traits<char16_t>::length(Case.Initial) + 1) * sizeof(CHAR16);
    // Takes the larger of the two sizes because one row states a capacity below the real size of
    // its string. The copy that follows must fit all the same.
    String = static_cast<CHAR16 *>(PoolAllocZeroed(std::max<size_t>(Case.Capacity.value_or(Bytes), Bytes)));
    std::memcpy(String, Case.Initial, Bytes);
  }
  UINTN Capacity = Case.Capacity.value_or(0);
  CHAR16 *Result = PrependGrowString(&String, Case.Capacity ? &Capacity : nullptr, Case.Text, Case.Count);
  if (Case.Expected == nullptr) {
    EXPECT_EQ(Result, nullptr);
  } else {
    ASSERT_NE(Result, nullptr);
    // Growing may move the string, and the routine stores the new address through the caller's
    // pointer. Earlier copies of that pointer are no longer valid.
    EXPECT_EQ(Result, String);
    EXPECT_EQ(std::u16string(Result), Case.Expected);
  }
  if (Case.Assertion != nullptr) {
    // Exactly one assertion: the call must return after the first failed check.
    EXPECT_THAT(Assertions(), ::testing::ElementsAre(::testing::EndsWith(std::string("): ") + Case.Assertion)));
  } else {
    EXPECT_THAT(Assertions(), IsEmpty());
  }
  if (Case.NewCapacity) {
    EXPECT_EQ(Capacity, *Case.NewCapacity);
  }
  // Frees String and not Result: a refused call returns NULL, yet the original string still
  // belongs to the caller.
  if (String != nullptr) {
    PoolFree(String);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrependGrowStringTest, ::testing::ValuesIn(kPrependCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(FileHandleLibTest, PrependGrowStringWithoutAStringPointerGivesNull)
{
  EXPECT_EQ(PrependGrowString(nullptr, nullptr, u"ab", 0), nullptr);
}

} // namespace
} // namespace Host::Test
