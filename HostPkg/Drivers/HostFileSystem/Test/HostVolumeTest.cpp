// The simple file system over a host folder, through the protocol members as the
// firmware calls them, on real folder trees.
#include "HostVolume.h"

#include "Faults.h"
#include "FileNames.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// Create goes together with read and write because the open cases below expect
// EFI_INVALID_PARAMETER for create without write and for write without read.
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
// As a position this stands for the end of the file: set on "abc" and followed by a write of "de",
// it has to give "abcde" and leave the position at 5.
constexpr UINT64 kEndOfFile = 0xFFFFFFFFFFFFFFFFULL;

std::string Utf8(const std::u16string &Text)
{
  return ToHostName(Text).value_or("?");
}

// Tests work on one folder from two sides: the host helpers change and read it directly, and the
// protocol members reach it through the mounted volume. Each side checks what the other did, so an
// expected value should come from the side that was not just used.
class HostVolumeTest : public BoardTest {
protected:
  const fs::path &Folder() const { return Folder_.Path(); }

  // Missing parent folders are made and an existing file is replaced whole. The stream is a
  // temporary, so the bytes are flushed and the file closed before the next statement calls the
  // volume.
  void Put(const fs::path &Relative, const std::string &Content)
  {
    fs::create_directories((Folder() / Relative).parent_path());
    std::ofstream(Folder() / Relative, std::ios::binary) << Content;
  }
  // Removes the entries but keeps the folder itself, so a volume already mounted over it stays
  // usable when a loop starts its next row.
  void ClearFolder()
  {
    for (const auto &Entry : fs::directory_iterator(Folder())) {
      fs::remove_all(Entry.path());
    }
  }
  void MakeDir(const fs::path &Relative) { fs::create_directories(Folder() / Relative); }
  // A file that cannot be opened gives nullopt, which keeps a missing file apart from an empty one
  // in the comparisons.
  std::optional<std::string> Content(const fs::path &Relative) const
  {
    std::ifstream In(Folder() / Relative, std::ios::binary);
    if (!In) {
      return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  }
  // The host entries of a folder, names only.
  std::set<std::string> HostNames(const fs::path &Relative = {}) const
  {
    std::set<std::string> Names;
    for (const auto &Entry : fs::directory_iterator(Folder() / Relative)) {
      Names.insert(Entry.path().filename().string());
    }
    return Names;
  }

  // A second call stands for a restart: the new volume knows only its settings and what the folder
  // holds, which is how tests prove that attributes or a label were really stored. Handles opened
  // on the earlier volume must not be used after it.
  HostVolume &Mount(bool ReadOnly = false, std::optional<UINT64> SizeLimit = std::nullopt,
                    std::u16string Label = u"TESSEL")
  {
    HostFolderSettings Settings;
    Settings.Folder = Folder();
    Settings.ReadOnly = ReadOnly;
    Settings.SizeLimit = SizeLimit;
    Settings.Label = std::move(Label);
    Volume_ = std::make_unique<HostVolume>(B(), Settings);
    EXPECT_TRUE(Volume_->IsUsable());
    // Cleared first so that a failed OpenVolume leaves null here and not the root of the volume
    // just replaced.
    Root_ = nullptr;
    EXPECT_EQ(Volume_->Protocol()->OpenVolume(Volume_->Protocol(), &Root_), EFI_SUCCESS);
    return *Volume_;
  }
  EFI_FILE_PROTOCOL *Root() { return Root_; }

  // The handle is set to null before the call, so a test can tell from a null pointer that a
  // refused open gave nothing out. Without From the name is resolved from the volume's root.
  EFI_STATUS Open(const std::u16string &Name, UINT64 Mode, EFI_FILE_PROTOCOL **File, UINT64 Attributes = 0,
                  EFI_FILE_PROTOCOL *From = nullptr)
  {
    *File = nullptr;
    From = From == nullptr ? Root_ : From;
    return From->Open(From, File, Name.c_str(), Mode, Attributes);
  }
  // A failure is recorded but does not stop the test, and the result may then be null; loops that
  // go on to use the handle assert on it first.
  EFI_FILE_PROTOCOL *OpenOrFail(const std::u16string &Name, UINT64 Mode, UINT64 Attributes = 0)
  {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Open(Name, Mode, &File, Attributes), EFI_SUCCESS) << Utf8(Name);
    return File;
  }

  // Asks twice: with size 0 the call has to refuse and tell the size needed, then a buffer of
  // exactly that size has to be enough. If the first call gives no size the result is empty, so
  // callers that read the fixed part from a doubtful handle check the length.
  std::vector<UINT8> Info(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type = gEfiFileInfoGuid)
  {
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Buffer(Size);
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, Buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(Size, Buffer.size());
    return Buffer;
  }
  // The pointer looks into the vector's own bytes, so the vector has to be a named variable that
  // outlives it and is not resized meanwhile.
  static EFI_FILE_INFO *AsInfo(std::vector<UINT8> &Buffer) { return reinterpret_cast<EFI_FILE_INFO *>(Buffer.data()); }

  // An EFI_FILE_INFO with a new name, the fixed part taken from the file.
  std::vector<UINT8> InfoNamed(EFI_FILE_PROTOCOL *File, const std::u16string &Name)
  {
    std::vector<UINT8> Old = Info(File);
    if (Old.size() < SIZE_OF_EFI_FILE_INFO) {
      return Old;
    }
    // Room for the fixed part and the name with its terminator, two bytes a character: "y.txt"
    // takes (5 + 1) * 2 = 12 bytes after the fixed part. The zero fill supplies the terminator, as
    // only the characters are copied.
    std::vector<UINT8> New(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2, 0);
    std::memcpy(New.data(), Old.data(), SIZE_OF_EFI_FILE_INFO);
    std::memcpy(New.data() + SIZE_OF_EFI_FILE_INFO, Name.c_str(), Name.size() * 2);
    // The copied fixed part still carries the size of the old record, so it is set to the new
    // length; a record whose Size does not fit its buffer is refused.
    AsInfo(New)->Size = New.size();
    return New;
  }
  static EFI_STATUS SetFileInfo(EFI_FILE_PROTOCOL *File, std::vector<UINT8> &Record)
  {
    return File->SetInfo(File, &gEfiFileInfoGuid, Record.size(), Record.data());
  }

  // One read of up to 4096 bytes from where the handle stands. It neither rewinds nor loops, so it
  // gives the whole file only for short files read from the start.
  std::string ReadAll(EFI_FILE_PROTOCOL *File)
  {
    std::string Text(4096, '\0');
    UINTN Size = Text.size();
    EXPECT_EQ(File->Read(File, &Size, Text.data()), EFI_SUCCESS);
    Text.resize(Size);
    return Text;
  }
  // Size goes in as the bytes offered and comes back as the bytes taken. Written is filled after a
  // failed write too, because the full-volume tests check how much was accepted.
  static EFI_STATUS WriteText(EFI_FILE_PROTOCOL *File, const std::string &Text, UINTN *Written = nullptr)
  {
    UINTN Size = Text.size();
    const EFI_STATUS Status = File->Write(File, &Size, Text.data());
    if (Written != nullptr) {
      *Written = Size;
    }
    return Status;
  }

  // The directory's entries as Read gives them, each read with exactly the size asked for.
  std::vector<std::u16string> List(EFI_FILE_PROTOCOL *Dir)
  {
    // Starts at the handle's current entry and does not rewind, so a second listing through the
    // same handle is empty unless SetPosition(0) comes between. The end is a successful read of
    // size 0.
    std::vector<std::u16string> Names;
    while (true) {
      UINTN Size = 0;
      const EFI_STATUS Probe = Dir->Read(Dir, &Size, nullptr);
      if (Probe == EFI_SUCCESS && Size == 0) {
        return Names;
      }
      EXPECT_EQ(Probe, EFI_BUFFER_TOO_SMALL);
      // Leaves after an unexpected status, since a directory that keeps failing would otherwise
      // hold the loop forever.
      if (Probe != EFI_BUFFER_TOO_SMALL) {
        return Names;
      }
      std::vector<UINT8> Buffer(Size);
      EXPECT_EQ(Dir->Read(Dir, &Size, Buffer.data()), EFI_SUCCESS);
      Names.emplace_back(AsInfo(Buffer)->FileName);
    }
  }

private:
  TempDir Folder_;
  std::unique_ptr<HostVolume> Volume_;
  EFI_FILE_PROTOCOL *Root_ = nullptr;
};

// --- open modes -----------------------------------------------------------------------

struct OpenCase {
  const char *What;
  std::u16string Name;
  UINT64 Mode;
  UINT64 Attributes;
  // Goes to Mount, so the same name and mode can be tried on a writable and on a read-only volume.
  bool ReadOnlyVolume;
  EFI_STATUS Expected;
};

TEST_F(HostVolumeTest, OpenModesAndTheirErrors)
{
  // The refusals are told apart: a name that cannot exist is an invalid parameter, a missing
  // parent is not found, and the metadata name is not found when read but denied when created, so
  // it can be neither seen nor taken.
  const OpenCase Cases[] = {
      {"existing file for reading", u"file.txt", kRead, 0, false, EFI_SUCCESS},
      {"existing file for writing", u"file.txt", kReadWrite, 0, false, EFI_SUCCESS},
      {"existing folder for writing", u"sub", kReadWrite, 0, false, EFI_SUCCESS},
      {"missing file", u"none.txt", kRead, 0, false, EFI_NOT_FOUND},
      {"missing file for writing", u"none.txt", kReadWrite, 0, false, EFI_NOT_FOUND},
      {"created file", u"new.txt", kCreate, 0, false, EFI_SUCCESS},
      {"created with attributes", u"new.txt", kCreate, EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE, false, EFI_SUCCESS},
      {"create in a missing folder", u"nodir\\new.txt", kCreate, 0, false, EFI_NOT_FOUND},
      {"a file taken as a folder", u"file.txt\\x", kRead, 0, false, EFI_NOT_FOUND},
      {"write without read", u"file.txt", EFI_FILE_MODE_WRITE, 0, false, EFI_INVALID_PARAMETER},
      {"create without write", u"new.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, 0, false, EFI_INVALID_PARAMETER},
      {"unknown mode bit", u"file.txt", kRead | 0x4, 0, false, EFI_INVALID_PARAMETER},
      {"reserved attribute", u"new.txt", kCreate, EFI_FILE_RESERVED, false, EFI_INVALID_PARAMETER},
      {"name FAT refuses", u"a*b.txt", kCreate, 0, false, EFI_INVALID_PARAMETER},
      {"control character", u"a\u0001b", kCreate, 0, false, EFI_INVALID_PARAMETER},
      {"metadata file", u".hostfs-meta", kCreate, 0, false, EFI_ACCESS_DENIED},
      {"metadata file in other case", u".HostFS-Meta", kRead, 0, false, EFI_NOT_FOUND},
      {"read-only file for reading", u"ro.txt", kRead, 0, false, EFI_SUCCESS},
      {"read-only file for writing", u"ro.txt", kReadWrite, 0, false, EFI_ACCESS_DENIED},
      {"read-only file with create", u"ro.txt", kCreate, 0, false, EFI_ACCESS_DENIED},
      {"read-only volume, reading", u"file.txt", kRead, 0, true, EFI_SUCCESS},
      {"read-only volume, writing", u"file.txt", kReadWrite, 0, true, EFI_WRITE_PROTECTED},
      {"read-only volume, creating", u"new.txt", kCreate, 0, true, EFI_WRITE_PROTECTED},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    ClearFolder();
    Put("file.txt", "data");
    Put("ro.txt", "fixed");
    // Taking the host's write bits away is how the file becomes read-only for the firmware. A
    // process with root rights could still open it for writing, so the refusal has to come from
    // the volume and cannot be left to the host's open.
    fs::permissions(Folder() / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    MakeDir("sub");
    Mount(Case.ReadOnlyVolume);
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Open(Case.Name, Case.Mode, &File, Case.Attributes), Case.Expected);
    EXPECT_EQ(File != nullptr, Case.Expected == EFI_SUCCESS);
    if (File != nullptr) {
      EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    }
    if (Case.Name == u"new.txt") {
      // A refused create must not leave an empty file behind, so the host is asked too and not
      // only the status.
      EXPECT_EQ(fs::exists(Folder() / "new.txt"), Case.Expected == EFI_SUCCESS);
    }
    fs::remove(Folder() / "new.txt");
  }
}

TEST_F(HostVolumeTest, CreateMakesFoldersAndKeepsExistingEntries)
{
  Put("keep.txt", "old");
  Mount();
  // The directory attribute together with create makes a folder where the same call without it
  // would make a file.
  EFI_FILE_PROTOCOL *Dir = OpenOrFail(u"Made", kCreate, EFI_FILE_DIRECTORY);
  EXPECT_TRUE(fs::is_directory(Folder() / "Made"));
  auto DirInfo = Info(Dir);
  EXPECT_NE(AsInfo(DirInfo)->Attribute & EFI_FILE_DIRECTORY, 0u);
  // Relative to the new folder.
  EFI_FILE_PROTOCOL *Inner = nullptr;
  ASSERT_EQ(Open(u"inner.txt", kCreate, &Inner, 0, Dir), EFI_SUCCESS);
  EXPECT_TRUE(fs::is_regular_file(Folder() / "Made" / "inner.txt"));
  // Create on an existing file opens it and leaves its data.
  EFI_FILE_PROTOCOL *Kept = OpenOrFail(u"keep.txt", kCreate);
  EXPECT_EQ(ReadAll(Kept), "old");
  for (EFI_FILE_PROTOCOL *File : {Dir, Inner, Kept}) {
    File->Close(File);
  }
}

TEST_F(HostVolumeTest, PathsResolveDotsAndSeparatorsWithinTheVolume)
{
  Put("a/b/target.txt", "T");
  Put("top.txt", "P");
  Mount();
  // The rows start from a\b. From there "..\..\top.txt" climbs through a to the root and finds the
  // file, while one more ".." would climb above the root and has to be not found, not held at the
  // root. A leading '\' starts at the root whatever the handle.
  EFI_FILE_PROTOCOL *Sub = OpenOrFail(u"a\\b", kRead);
  struct {
    std::u16string Name;
    std::string Expected; // content, or "" for not found
  } const Cases[] = {
      {u"target.txt", "T"}, {u".\\target.txt", "T"},           {u"..\\b\\target.txt", "T"},  {u"..\\..\\top.txt", "P"},
      {u"\\top.txt", "P"},  {u"\\a\\\\b\\.\\target.txt", "T"}, {u"..\\..\\..\\top.txt", ""}, {u"\\..\\top.txt", ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Name));
    EFI_FILE_PROTOCOL *File = nullptr;
    const EFI_STATUS Status = Open(Case.Name, kRead, &File, 0, Sub);
    if (Case.Expected.empty()) {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(ReadAll(File), Case.Expected);
    File->Close(File);
  }
  // "." of a file is the file, ".." its folder; the root's name is empty.
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Open(u"target.txt", kRead, &File, 0, Sub), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Same = nullptr;
  ASSERT_EQ(Open(u".", kRead, &Same, 0, File), EFI_SUCCESS);
  auto SameInfo = Info(Same);
  EXPECT_EQ(std::u16string(AsInfo(SameInfo)->FileName), u"target.txt");
  EFI_FILE_PROTOCOL *Parent = nullptr;
  ASSERT_EQ(Open(u"..", kRead, &Parent, 0, File), EFI_SUCCESS);
  auto ParentInfo = Info(Parent);
  EXPECT_EQ(std::u16string(AsInfo(ParentInfo)->FileName), u"b");
  auto RootInfo = Info(Root());
  EXPECT_EQ(std::u16string(AsInfo(RootInfo)->FileName), u"");
  EXPECT_NE(AsInfo(RootInfo)->Attribute & EFI_FILE_DIRECTORY, 0u);
  for (EFI_FILE_PROTOCOL *Handle : {Sub, File, Same, Parent}) {
    Handle->Close(Handle);
  }
}

TEST_F(HostVolumeTest, PathsThatTryToLeaveTheVolumeAreRefused)
{
  // A folder of its own beside the volume's, so a name that reaches anything in it has left the
  // volume.
  TempDir Outside;
  std::ofstream(Outside.Path() / "secret.txt") << "secret";
  MakeDir("sub");
  Put("inside.txt", "in");
  fs::create_directory_symlink(Outside.Path(), Folder() / "outdir");
  fs::create_symlink(Outside.Path() / "secret.txt", Folder() / "outfile");
  fs::create_symlink("/etc", Folder() / "etc");
  // Seen from sub, "../inside.txt" is the volume's own inside.txt: the link goes up but stays
  // within, so it is the one link here that has to open.
  fs::create_symlink("../inside.txt", Folder() / "sub" / "inlink");
  Mount();
  // Each way out has its own status: climbing above the root by dots is not found, a link that
  // leads outside is denied, and '/' or ':' makes the name invalid. "\etc\passwd" is denied and
  // not missing because etc is a link in the volume's root.
  struct {
    std::u16string Name;
    UINT64 Mode;
    EFI_STATUS Expected;
  } const Cases[] = {
      {u"..", kRead, EFI_NOT_FOUND},
      {u"..\\secret.txt", kRead, EFI_NOT_FOUND},
      {u"sub\\..\\..\\inside.txt", kRead, EFI_NOT_FOUND},
      {u"..\\..\\..\\..\\etc\\passwd", kRead, EFI_NOT_FOUND},
      {u"/etc/passwd", kRead, EFI_INVALID_PARAMETER},
      {u"\\etc\\passwd", kRead, EFI_ACCESS_DENIED},
      {u"etc", kRead, EFI_ACCESS_DENIED},
      {u"outfile", kRead, EFI_ACCESS_DENIED},
      {u"outfile", kReadWrite, EFI_ACCESS_DENIED},
      {u"outdir\\secret.txt", kRead, EFI_ACCESS_DENIED},
      {u"outdir\\new.txt", kCreate, EFI_ACCESS_DENIED},
      {u"c:\\secret.txt", kRead, EFI_INVALID_PARAMETER},
      {u"sub\\inlink", kRead, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Name));
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Open(Case.Name, Case.Mode, &File, 0), Case.Expected);
    if (File != nullptr) {
      // Only sub\inlink is expected to open, so whatever handle comes back must read the inside
      // file's text.
      EXPECT_EQ(ReadAll(File), "in");
      File->Close(File);
    }
  }
  EXPECT_EQ(fs::directory_iterator(Outside.Path())->path().filename(), "secret.txt");
  // The create through outdir must have made nothing there: secret.txt is still the single entry
  // outside.
  EXPECT_EQ(std::distance(fs::directory_iterator(Outside.Path()), fs::directory_iterator()), 1);
  // A listing does not show the links that lead outside.
  const auto Names = List(Root());
  EXPECT_EQ(std::set<std::u16string>(Names.begin(), Names.end()), (std::set<std::u16string>{u"inside.txt", u"sub"}));
}

TEST_F(HostVolumeTest, ALinkUpAndBackInIsOpenedWhileTheHostRenames)
{
  // Anything renamed on the host while a ".." is resolved makes the kernel unsure the walk
  // stayed inside; the open must not fail for it.
  MakeDir("sub");
  Put("inside.txt", "in");
  fs::create_symlink("../inside.txt", Folder() / "sub" / "inlink");
  Mount();
  // The renamed files lie outside the volume's folder, so a failed open can only come from the
  // race and not from a file of the volume that was gone for a moment.
  TempDir Elsewhere;
  const fs::path A = Elsewhere.Path() / "a";
  const fs::path B = Elsewhere.Path() / "b";
  std::ofstream(A) << "x";
  std::atomic<bool> Stop = false;
  std::thread Renamer([&] {
    // With an error code the renames do not throw; an exception leaving a thread's function would
    // end the whole program.
    std::error_code Ignored;
    while (!Stop) {
      fs::rename(A, B, Ignored);
      fs::rename(B, A, Ignored);
    }
  });
  // Failures are counted and not asserted in the loop: leaving the test early would destroy a
  // thread that was not joined, which ends the program.
  unsigned Failed = 0;
  for (unsigned Round = 0; Round < 2000; Round++) {
    EFI_FILE_PROTOCOL *File = nullptr;
    if (Open(u"sub\\inlink", kRead, &File, 0) != EFI_SUCCESS) {
      Failed++;
      continue;
    }
    File->Close(File);
  }
  Stop = true;
  Renamer.join();
  EXPECT_EQ(Failed, 0u);
}

// What the host changes between two calls is what the next call sees: an open by path,
// and the information of a handle opened before the change.
TEST_F(HostVolumeTest, EachCallSeesTheHostAsItIsThen)
{
  TempDir Outside;
  std::ofstream(Outside.Path() / "f.txt") << "outside";
  // 255 bytes is the longest name Linux allows. Long and LongMixed differ only in the case of the
  // first letter, and LongAsked, all capitals, equals both without case and neither exactly.
  const std::string Long(255, 'n');
  const std::string LongMixed = "N" + std::string(254, 'n');
  const std::u16string LongAsked(255, u'N');
  const auto Wide = [](const std::string &Text) { return std::u16string(Text.begin(), Text.end()); };
  // The old entry goes first because a link cannot be made over an existing name. A relative
  // target is read from the link's own folder, not from the volume's root.
  const auto Link = [&](const fs::path &Target, const fs::path &Relative) {
    fs::remove(Folder() / Relative);
    fs::create_symlink(Target, Folder() / Relative);
  };
  // Writes a folder's metadata file as the host would. A line holds fields parted by tabs: "attr",
  // the letters and the name, so "attr\tHS\tf.txt" has to show f.txt as hidden and system.
  const auto Meta = [&](const fs::path &FolderRelative, const std::string &Lines) {
    Put(FolderRelative / std::string(kFolderMetadataName), Lines);
  };
  // After a failed call only Status counts and the rest stays empty, which is why failing rows
  // give the status alone.
  struct Seen {
    EFI_STATUS Status;
    std::u16string Name;
    UINT64 Size;
    UINT64 Attributes;
  };
  // Turns the four fields into one text, so a single comparison covers them all and a failure
  // prints both sides in full.
  const auto Describe = [](const Seen &S) {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "status %#llx size %llu attributes %#llx name ", (unsigned long long)S.Status,
                  (unsigned long long)S.Size, (unsigned long long)S.Attributes);
    return Text + Utf8(S.Name);
  };
  constexpr UINT64 kDir = EFI_FILE_DIRECTORY;
  // Held shows that an open handle's information follows its path and not the file first opened:
  // it has the values of what now stands at the path, the open's error where a link leads outside,
  // and EFI_DEVICE_ERROR where the stored name is gone or no longer a file.
  struct {
    const char *What;
    std::function<void()> Before;
    std::u16string Path;
    UINT64 Mode;
    std::function<void()> Change;
    Seen First; // opened before the change
    Seen Then;  // opened after it
    Seen Held;  // the first handle's information after it
  } const Cases[] = {
      {"a folder on the path replaced by a file",
       [&] { Put("a/b/f.txt", "12345"); },
       u"a\\b\\f.txt",
       kRead,
       [&] {
         fs::remove_all(Folder() / "a/b");
         Put("a/b", "x");
       },
       {EFI_SUCCESS, u"f.txt", 5, 0},
       {EFI_NOT_FOUND},
       {EFI_DEVICE_ERROR}},
      {"a folder on the path removed",
       [&] { Put("a/b/f.txt", "12345"); },
       u"a\\b\\f.txt",
       kRead,
       [&] { fs::remove_all(Folder() / "a"); },
       {EFI_SUCCESS, u"f.txt", 5, 0},
       {EFI_NOT_FOUND},
       {EFI_DEVICE_ERROR}},
      {"a folder on the path replaced by another of the same name",
       [&] { Put("a/b/f.txt", "12345"); },
       u"a\\b\\f.txt",
       kRead,
       [&] {
         // The old tree is moved aside and not deleted, so its file of 5 bytes still exists; an
         // answer taken from the old folder would give 5 where the path now leads to 7.
         fs::rename(Folder() / "a", Folder() / "old");
         Put("a/b/f.txt", "1234567");
       },
       {EFI_SUCCESS, u"f.txt", 5, 0},
       {EFI_SUCCESS, u"f.txt", 7, 0},
       {EFI_SUCCESS, u"f.txt", 7, 0}},
      {"a folder on the path replaced by a link to another folder",
       [&] {
         Put("a/b/f.txt", "12345");
         Put("c/f.txt", "123");
       },
       u"a\\b\\f.txt",
       kRead,
       [&] {
         fs::remove_all(Folder() / "a/b");
         // From inside a, "../c" is the volume's own c, so the path a\b\f.txt still resolves and
         // now ends at the file of 3 bytes.
         Link("../c", "a/b");
       },
       {EFI_SUCCESS, u"f.txt", 5, 0},
       {EFI_SUCCESS, u"f.txt", 3, 0},
       {EFI_SUCCESS, u"f.txt", 3, 0}},
      {"a folder link that changes its target",
       [&] {
         Put("x/f.txt", "1");
         Put("y/f.txt", "22");
         Link("x", "l");
       },
       u"l\\f.txt",
       kRead,
       [&] { Link("y", "l"); },
       {EFI_SUCCESS, u"f.txt", 1, 0},
       {EFI_SUCCESS, u"f.txt", 2, 0},
       {EFI_SUCCESS, u"f.txt", 2, 0}},
      {"a link of a subfolder that leads up and back in, changed to another",
       [&] {
         Put("x/f.txt", "1");
         Put("y/f.txt", "22");
         MakeDir("s");
         Link("../x", "s/up");
       },
       u"s\\up\\f.txt",
       kRead,
       [&] { Link("../y", "s/up"); },
       {EFI_SUCCESS, u"f.txt", 1, 0},
       {EFI_SUCCESS, u"f.txt", 2, 0},
       {EFI_SUCCESS, u"f.txt", 2, 0}},
      {"a folder link changed to lead outside",
       [&] {
         Put("x/f.txt", "1");
         Link("x", "l");
       },
       u"l\\f.txt",
       kRead,
       [&] { Link(Outside.Path(), "l"); },
       {EFI_SUCCESS, u"f.txt", 1, 0},
       {EFI_ACCESS_DENIED},
       {EFI_ACCESS_DENIED}},
      {"a file link that changes its target",
       [&] {
         Put("x/f.txt", "1");
         Put("y/g.txt", "22");
         Link("x/f.txt", "lf");
       },
       u"lf",
       kRead,
       [&] { Link("y/g.txt", "lf"); },
       {EFI_SUCCESS, u"lf", 1, 0},
       {EFI_SUCCESS, u"lf", 2, 0},
       {EFI_SUCCESS, u"lf", 2, 0}},
      {"a file replaced by a named pipe",
       [&] { Put("a/p", "1"); },
       u"a\\p",
       kRead,
       [&] {
         fs::remove(Folder() / "a/p");
         // A plain open for reading of a pipe nobody writes to waits for a writer, so the volume
         // has to refuse it without getting stuck there.
         ASSERT_EQ(mkfifo((Folder() / "a/p").c_str(), 0644), 0);
       },
       {EFI_SUCCESS, u"p", 1, 0},
       {EFI_ACCESS_DENIED},
       {EFI_DEVICE_ERROR}},
      {"a metadata file made by the host in a subfolder",
       [&] { Put("a/f.txt", "1"); },
       u"a\\f.txt",
       kRead,
       [&] { Meta("a", "attr\tHS\tf.txt\n"); },
       {EFI_SUCCESS, u"f.txt", 1, 0},
       {EFI_SUCCESS, u"f.txt", 1, EFI_FILE_HIDDEN | EFI_FILE_SYSTEM},
       {EFI_SUCCESS, u"f.txt", 1, EFI_FILE_HIDDEN | EFI_FILE_SYSTEM}},
      {"a metadata file made by the host in the root",
       [&] { Put("f.txt", "1"); },
       u"f.txt",
       kRead,
       [&] { Meta("", "attr\tA\tf.txt\n"); },
       {EFI_SUCCESS, u"f.txt", 1, 0},
       {EFI_SUCCESS, u"f.txt", 1, EFI_FILE_ARCHIVE},
       {EFI_SUCCESS, u"f.txt", 1, EFI_FILE_ARCHIVE}},
      {"a metadata file removed by the host",
       [&] {
         Put("a/f.txt", "1");
         Meta("a", "attr\tH\tf.txt\n");
       },
       u"a\\f.txt",
       kRead,
       [&] { fs::remove(Folder() / "a" / std::string(kFolderMetadataName)); },
       {EFI_SUCCESS, u"f.txt", 1, EFI_FILE_HIDDEN},
       {EFI_SUCCESS, u"f.txt", 1, 0},
       {EFI_SUCCESS, u"f.txt", 1, 0}},
      {"a subfolder made read-only by the host, opened for writing",
       [&] { MakeDir("a/d"); },
       u"a\\d",
       kReadWrite,
       [&] { Meta("a", "attr\tR\td\n"); },
       {EFI_SUCCESS, u"d", 0, kDir},
       {EFI_ACCESS_DENIED},
       {EFI_SUCCESS, u"d", 0, kDir | EFI_FILE_READ_ONLY}},
      {"a folder of the root made read-only by the host, opened for writing",
       [&] { MakeDir("d"); },
       u"d",
       kReadWrite,
       [&] { Meta("", "attr\tR\td\n"); },
       {EFI_SUCCESS, u"d", 0, kDir},
       {EFI_ACCESS_DENIED},
       {EFI_SUCCESS, u"d", 0, kDir | EFI_FILE_READ_ONLY}},
      {"names found without case, the folder renamed in case only",
       [&] { Put("Dir/File.txt", "1"); },
       u"DIR\\FILE.TXT",
       kRead,
       [&] { fs::rename(Folder() / "Dir", Folder() / "dIR"); },
       {EFI_SUCCESS, u"File.txt", 1, 0},
       {EFI_SUCCESS, u"File.txt", 1, 0},
       {EFI_DEVICE_ERROR}},
      {"an exact name made beside one that differs in case",
       [&] { Put("d/file.txt", "1"); },
       u"d\\FILE.TXT",
       kRead,
       [&] { Put("d/FILE.TXT", "22"); },
       {EFI_SUCCESS, u"file.txt", 1, 0},
       {EFI_SUCCESS, u"FILE.TXT", 2, 0},
       {EFI_SUCCESS, u"file.txt", 1, 0}},
      {"names of 255 characters, the last replaced by one in another case",
       [&] { Put(fs::path(Long) / Long, "1"); },
       LongAsked + u"\\" + LongAsked,
       kRead,
       [&] {
         fs::remove(Folder() / Long / Long);
         // After this the asked name matches only LongMixed, so a new open finds 2 bytes, while
         // the held handle keeps the stored name Long, which no longer exists.
         Put(fs::path(Long) / LongMixed, "22");
       },
       {EFI_SUCCESS, Wide(Long), 1, 0},
       {EFI_SUCCESS, Wide(LongMixed), 2, 0},
       {EFI_DEVICE_ERROR}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    ClearFolder();
    Case.Before();
    Mount();
    // Makes the two calls itself where Info would record a failure, because here an error from a
    // handle whose file has gone is a result to compare.
    const auto Look = [&](EFI_FILE_PROTOCOL *File) {
      UINTN Size = 0;
      Seen Out{File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr)};
      if (Out.Status != EFI_BUFFER_TOO_SMALL) {
        return Out;
      }
      std::vector<UINT8> Buffer(Size);
      Out.Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer.data());
      if (Out.Status == EFI_SUCCESS) {
        Out = {EFI_SUCCESS, AsInfo(Buffer)->FileName, AsInfo(Buffer)->FileSize, AsInfo(Buffer)->Attribute};
      }
      return Out;
    };
    const auto OpenAndLook = [&](EFI_FILE_PROTOCOL **File) {
      const EFI_STATUS Status = Open(Case.Path, Case.Mode, File);
      return Status == EFI_SUCCESS ? Look(*File) : Seen{Status};
    };
    EFI_FILE_PROTOCOL *First = nullptr;
    EXPECT_EQ(Describe(OpenAndLook(&First)), Describe(Case.First));
    // The last check asks this handle again after the change, so without it the row cannot go on.
    ASSERT_NE(First, nullptr);
    Case.Change();
    EFI_FILE_PROTOCOL *Then = nullptr;
    EXPECT_EQ(Describe(OpenAndLook(&Then)), Describe(Case.Then));
    if (Then != nullptr) {
      Then->Close(Then);
    }
    EXPECT_EQ(Describe(Look(First)), Describe(Case.Held));
    First->Close(First);
  }
}

// --- read, write, positions -----------------------------------------------------------

TEST_F(HostVolumeTest, WritesLandAtThePositionAndExtendTheFile)
{
  // Where a position is a plain offset, the one after the write is that offset plus the bytes
  // written. For a write at 4 into "ab", bytes 2 and 3 have to become zeros and the size 5; the
  // expected text gives its length because a literal would end at the first zero.
  struct {
    const char *What;
    std::string Before;
    UINT64 Position;
    std::string Data;
    std::string After;
    UINT64 PositionAfter;
  } const Cases[] = {
      {"overwrite at the start", "abcdef", 0, "XY", "XYcdef", 2},
      {"overwrite inside", "abcdef", 2, "XY", "abXYef", 4},
      {"append at the end", "abc", 3, "de", "abcde", 5},
      {"end of file position", "abc", kEndOfFile, "de", "abcde", 5},
      {"past the end fills with zeros", "ab", 4, "Z", std::string("ab\0\0Z", 5), 5},
      {"empty write changes nothing", "abc", 1, "", "abc", 1},
  };
  Mount();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // The file is replaced under the mounted volume, so each row starts from its own bytes through
    // a new handle.
    Put("f.bin", Case.Before);
    EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.bin", kReadWrite);
    ASSERT_EQ(File->SetPosition(File, Case.Position), EFI_SUCCESS);
    UINTN Written = 0;
    EXPECT_EQ(WriteText(File, Case.Data, &Written), EFI_SUCCESS);
    EXPECT_EQ(Written, Case.Data.size());
    UINT64 Position = 0;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    EXPECT_EQ(Position, Case.PositionAfter);
    EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
    // Read on the host while the handle is still open, so the bytes must have reached the file by
    // now and not wait for Close.
    EXPECT_EQ(Content("f.bin"), Case.After);
    auto Record = Info(File);
    EXPECT_EQ(AsInfo(Record)->FileSize, Case.After.size());
    File->Close(File);
  }
}

TEST_F(HostVolumeTest, ReadsStopAtTheEndAndRefuseAPositionPastIt)
{
  Put("f.txt", "0123456789");
  Mount();
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.txt", kRead);
  // The file has 10 bytes. Position 10 is its end and a read there succeeds with nothing; 11 lies
  // past it and fails with EFI_DEVICE_ERROR, even when 0 bytes are asked for.
  struct {
    UINT64 Position;
    UINTN Asked;
    EFI_STATUS Expected;
    std::string Data;
  } const Cases[] = {
      {0, 4, EFI_SUCCESS, "0123"},      {8, 4, EFI_SUCCESS, "89"},     {10, 4, EFI_SUCCESS, ""},
      {kEndOfFile, 4, EFI_SUCCESS, ""}, {11, 4, EFI_DEVICE_ERROR, ""}, {11, 0, EFI_DEVICE_ERROR, ""},
      {10, 0, EFI_SUCCESS, ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Position);
    ASSERT_EQ(File->SetPosition(File, Case.Position), EFI_SUCCESS);
    std::string Buffer(Case.Asked, '\0');
    UINTN Size = Case.Asked;
    EXPECT_EQ(File->Read(File, &Size, Buffer.data()), Case.Expected);
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Buffer.substr(0, Size), Case.Data);
    }
  }
  // One byte asked for with no buffer to put it in; a size of 0 would not test the pointer.
  UINTN Size = 1;
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->GetPosition(File, nullptr), EFI_INVALID_PARAMETER);
  // A handle opened for reading cannot write or flush.
  EXPECT_EQ(WriteText(File, "x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Flush(File), EFI_ACCESS_DENIED);
  EXPECT_EQ(Content("f.txt"), "0123456789");
  File->Close(File);
}

// Reads of every size at positions around 64 KiB and the end give the file's bytes, and
// the end of the file is found.
TEST_F(HostVolumeTest, ReadsOfAnySizeAnywhereGiveTheFileBytes)
{
  std::string Bytes(200000, '\0');
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    // Index * 7 alone repeats every 256 bytes, so data from a wrong block would look right. The
    // slow term Index / 251 moves the pattern by 16 or 17 over 4096 bytes, so bytes taken from a
    // neighbouring block differ.
    Bytes[Index] = char((Index * 7 + Index / 251) & 0xFF);
  }
  Put("big.bin", Bytes);
  Mount();
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"big.bin", kRead);
  // The sizes and positions fall on both sides of 65536 and of the end at 200000, such as 20 bytes
  // from 65530, which cross the first, and 4096 from 199990, of which only 10 exist.
  struct {
    UINT64 Position;
    UINTN Asked;
    EFI_STATUS Expected;
    UINTN Got;
  } const Cases[] = {
      {0, 4096, EFI_SUCCESS, 4096},       {4096, 4096, EFI_SUCCESS, 4096},     {65530, 20, EFI_SUCCESS, 20},
      {65536, 1, EFI_SUCCESS, 1},         {100, 70000, EFI_SUCCESS, 70000},    {70000, 65535, EFI_SUCCESS, 65535},
      {199990, 4096, EFI_SUCCESS, 10},    {200000, 4096, EFI_SUCCESS, 0},      {200001, 4096, EFI_DEVICE_ERROR, 0},
      {199999, 1, EFI_SUCCESS, 1},        {200000, 0, EFI_SUCCESS, 0},         {200001, 0, EFI_DEVICE_ERROR, 0},
      {1000, 4096, EFI_SUCCESS, 4096},    {130000, 70000, EFI_SUCCESS, 70000}, {0, 1, EFI_SUCCESS, 1},
      {kEndOfFile, 4096, EFI_SUCCESS, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Position << " +" << Case.Asked);
    ASSERT_EQ(File->SetPosition(File, Case.Position), EFI_SUCCESS);
    std::string Buffer(Case.Asked, '\0');
    UINTN Size = Case.Asked;
    ASSERT_EQ(File->Read(File, &Size, Buffer.data()), Case.Expected);
    if (Case.Expected != EFI_SUCCESS) {
      continue;
    }
    ASSERT_EQ(Size, Case.Got);
    // Brings the end-of-file mark down to the real end, 200000. For the row at 199990 it stays as
    // it is, 10 bytes are read and the position has to be 200000.
    const UINT64 From = std::min<UINT64>(Case.Position, Bytes.size());
    EXPECT_TRUE(Buffer.substr(0, Size) == Bytes.substr(From, Size));
    UINT64 Position = 0;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    EXPECT_EQ(Position, From + Size);
  }
  // Read in the blocks type and cp use, the whole file comes back once.
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  std::string Whole;
  std::string Block(4096, '\0');
  // The first value of Size only lets the loop start. 200000 bytes come as 48 full blocks, one of
  // 3392 bytes and a last read of 0, which ends it.
  for (UINTN Size = Block.size(); Size != 0;) {
    Size = Block.size();
    ASSERT_EQ(File->Read(File, &Size, Block.data()), EFI_SUCCESS);
    Whole.append(Block, 0, Size);
  }
  EXPECT_TRUE(Whole == Bytes);
  File->Close(File);
}

// A write or a size change through the same handle or another one is seen by the next
// read.
TEST_F(HostVolumeTest, ReadsAfterAWriteOrResizeSeeTheNewBytes)
{
  const std::string Bytes(100000, 'a');
  Put("f.txt", Bytes);
  Mount();
  EFI_FILE_PROTOCOL *Reader = OpenOrFail(u"f.txt", kRead);
  EFI_FILE_PROTOCOL *Writer = OpenOrFail(u"f.txt", kReadWrite);
  // Sets the position before each read, so no check depends on the one before. A failed read gives
  // an empty text just as the end does, so callers that must tell them apart pass Status.
  const auto ReadAt = [](EFI_FILE_PROTOCOL *File, UINT64 Position, UINTN Asked, EFI_STATUS *Status = nullptr) {
    EXPECT_EQ(File->SetPosition(File, Position), EFI_SUCCESS);
    std::string Buffer(Asked, '\0');
    UINTN Size = Asked;
    const EFI_STATUS Result = File->Read(File, &Size, Buffer.data());
    if (Status != nullptr) {
      *Status = Result;
    }
    return Buffer.substr(0, Result == EFI_SUCCESS ? Size : 0);
  };
  // Both handles read the start before anything changes, so bytes kept from these reads would show
  // up as old ones in the checks that follow the write.
  EXPECT_EQ(ReadAt(Reader, 0, 16), std::string(16, 'a'));
  EXPECT_EQ(ReadAt(Writer, 0, 16), std::string(16, 'a'));

  ASSERT_EQ(Writer->SetPosition(Writer, 8), EFI_SUCCESS);
  ASSERT_EQ(WriteText(Writer, "XYZ"), EFI_SUCCESS);
  EXPECT_EQ(ReadAt(Reader, 6, 7), "aaXYZaa") << "another handle's write";
  EXPECT_EQ(ReadAt(Writer, 6, 7), "aaXYZaa") << "the handle's own write";

  // Appended past the end the reader had reached.
  ASSERT_EQ(Writer->SetPosition(Writer, kEndOfFile), EFI_SUCCESS);
  ASSERT_EQ(WriteText(Writer, "tail"), EFI_SUCCESS);
  // The file now has 100004 bytes, so from 99998 only 6 of the 16 asked for exist: the last two
  // letters a and the new tail.
  EXPECT_EQ(ReadAt(Reader, 99998, 16), "aatail");

  // Cut to 50 bytes by the writer: the reader's end moves with it.
  auto Record = Info(Writer);
  // The rest of the record is as just read, so the size is the only change asked for.
  AsInfo(Record)->FileSize = 50;
  ASSERT_EQ(SetFileInfo(Writer, Record), EFI_SUCCESS);
  EFI_STATUS Status = EFI_SUCCESS;
  // From 40 to the new end at 50 there are 10 bytes. The old bytes past 50 must not come back,
  // although the reader saw the file when it was longer.
  EXPECT_EQ(ReadAt(Reader, 40, 20, &Status), std::string(10, 'a'));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(ReadAt(Reader, 50, 20, &Status), "");
  EXPECT_EQ(Status, EFI_SUCCESS);
  ReadAt(Reader, 60, 20, &Status);
  EXPECT_EQ(Status, EFI_DEVICE_ERROR) << "past the new end";
  EXPECT_EQ(ReadAt(Reader, 0, 12), "aaaaaaaaXYZa");
  Reader->Close(Reader);
  Writer->Close(Writer);
}

// Another host program changes the file at Path: it writes Data at Offset, or with
// no data sets the file's size to Offset. True when it could.
bool OtherProgramChanges(const fs::path &Path, UINT64 Offset, const std::string &Data)
{
  const pid_t Child = fork();
  if (Child == 0) {
    const int Fd = open(Path.c_str(), O_WRONLY);
    // Empty data selects the size change, so a write of no bytes cannot be asked for here.
    const bool Done =
        Fd >= 0 && (Data.empty() ? ftruncate(Fd, off_t(Offset)) == 0
                                 : pwrite(Fd, Data.data(), Data.size(), off_t(Offset)) == ssize_t(Data.size()));
    // _exit ends the child without running exit handlers or flushing the output buffers it copied
    // from the test, which would otherwise print twice.
    _exit(Done ? 0 : 1);
  }
  int Status = 0;
  // Waiting for the child means the change is complete when the function returns. A failed fork
  // gives -1 and is caught first, since waitpid would take -1 as any child.
  return Child > 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// After each call through a handle, another host program finds the file as the call left
// it: its bytes, its size and, after a change, a new modification time; and the handle's
// reads and end of file follow what that program changed between the calls.
TEST_F(HostVolumeTest, EachCallLeavesTheFileAsOtherProgramsFindIt)
{
  // A mark and not an offset: Place and the seek below replace it with the position the handle had
  // after the step before.
  constexpr UINT64 kHere = kEndOfFile - 1; // where the handle is
  enum class Step { Write, Read, Resize, OtherWrites, OtherResizes };
  // The rows form one story on one file and handle, so their order counts. After "cut by SetInfo"
  // the file has 5 bytes, the other program makes it 9, "+" makes it 10 and leaves the handle
  // there; then the file is cut to 3 and "q" lands at 10, with zeros from 3 to 9.
  struct {
    const char *What;
    Step Kind;
    UINT64 Position; // the handle's, before the call; the other program's offset or size
    std::string Data;
    UINTN Asked = 0;
  } const Cases[] = {
      {"sequential from the start", Step::Write, 0, "abcdefgh"},
      {"sequential on", Step::Write, kHere, "ijkl"},
      {"back and overwrite", Step::Write, 2, "XY"},
      {"read after the writes", Step::Read, 0, "", 12},
      {"past the end, zeros between", Step::Write, 20, "Z"},
      {"read across the zeros", Step::Read, 10, "", 16},
      {"cut by SetInfo", Step::Resize, 5},
      {"read to the new end", Step::Read, 0, "", 10},
      {"another program appends", Step::OtherWrites, 5, "PEER"},
      {"at the end the other program made", Step::Write, kEndOfFile, "+"},
      {"read gives the other program's bytes", Step::Read, 0, "", 20},
      {"another program cuts the file", Step::OtherResizes, 3},
      {"where the handle was, past the new end", Step::Write, kHere, "q"},
      {"grown by SetInfo", Step::Resize, 9000},
      {"another program writes inside", Step::OtherWrites, 4000, "peer"},
      {"beside what it wrote", Step::Write, 4004, "ours"},
      {"read both", Step::Read, 3998, "", 12},
      {"a block over the end", Step::Write, 8000, std::string(4096, 'b')},
  };
  Put("f.bin", "");
  Mount();
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.bin", kReadWrite);
  const fs::path Path = Folder() / "f.bin";
  // Model holds the bytes the file should have and Here the handle's expected position; each step
  // changes them in the same way as the file.
  std::string Model;
  UINT64 Here = 0;
  const auto Place = [&](UINT64 Position) {
    return Position == kHere ? Here : Position == kEndOfFile ? Model.size() : Position;
  };
  // Repeats on the model what a write does to a file: zeros up to a start past the end, then the
  // data over what is there. replace stops at the end and adds the rest, so 4096 bytes at 8000
  // turn 9000 bytes into 12096.
  const auto Change = [&](UINT64 At, const std::string &Data) {
    if (At > Model.size()) {
      Model.resize(size_t(At), '\0');
    }
    Model.replace(size_t(At), Data.size(), Data);
  };
  // With an old time set before each step, a change shows as any other time, even when two steps
  // fall within one tick of the file system's clock.
  constexpr struct timespec kOld = {978307200, 0}; // 2001-01-01, set before each step
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    const struct timespec Times[2] = {kOld, kOld};
    ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
    if (Case.Kind == Step::Write || Case.Kind == Step::Read) {
      // The end-of-file mark is passed on as it is, not as the model's size, so the volume has to
      // find the end the other program made.
      ASSERT_EQ(File->SetPosition(File, Case.Position == kHere ? Here : Case.Position), EFI_SUCCESS);
    }
    switch (Case.Kind) {
    case Step::Write: {
      const UINT64 At = Place(Case.Position);
      UINTN Written = 0;
      ASSERT_EQ(WriteText(File, Case.Data, &Written), EFI_SUCCESS);
      ASSERT_EQ(Written, Case.Data.size());
      Change(At, Case.Data);
      Here = At + Written;
      break;
    }
    case Step::Read: {
      std::string Buffer(Case.Asked, '\0');
      UINTN Size = Case.Asked;
      ASSERT_EQ(File->Read(File, &Size, Buffer.data()), EFI_SUCCESS);
      const size_t From = std::min<size_t>(size_t(Case.Position), Model.size());
      EXPECT_EQ(Buffer.substr(0, Size), Model.substr(From, Case.Asked));
      Here = From + Size;
      break;
    }
    case Step::Resize: {
      auto Record = Info(File);
      // For this step Position is the new size; the handle is not moved before it.
      AsInfo(Record)->FileSize = Case.Position;
      ASSERT_EQ(SetFileInfo(File, Record), EFI_SUCCESS);
      Model.resize(size_t(Case.Position), '\0');
      break;
    }
    case Step::OtherWrites:
      ASSERT_TRUE(OtherProgramChanges(Path, Case.Position, Case.Data));
      Change(Case.Position, Case.Data);
      break;
    case Step::OtherResizes:
      ASSERT_TRUE(OtherProgramChanges(Path, Case.Position, ""));
      Model.resize(size_t(Case.Position), '\0');
      break;
    }
    struct stat Seen {};
    ASSERT_EQ(stat(Path.c_str(), &Seen), 0);
    EXPECT_EQ(UINT64(Seen.st_size), Model.size());
    EXPECT_TRUE(Content("f.bin") == Model);
    const bool Changed = Seen.st_mtim.tv_sec != kOld.tv_sec || Seen.st_mtim.tv_nsec != kOld.tv_nsec;
    // A read must leave the modification time alone; the other kinds of step must have changed it.
    EXPECT_EQ(Changed, Case.Kind != Step::Read);
    UINT64 Position = 0;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    if (Case.Kind == Step::Write || Case.Kind == Step::Read) {
      EXPECT_EQ(Position, Here);
    }
    // No position is expected after a resize or the other program's steps, so the next step that
    // goes on from the handle's place takes the one it reports.
    Here = Position;
    auto Record = Info(File);
    EXPECT_EQ(AsInfo(Record)->FileSize, Model.size());
  }
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_TRUE(Content("f.bin") == Model);
}

// Each read through a handle gives the bytes the host file holds when the read is made,
// whatever another program or the test changed since the handle's last read: bytes
// rewritten (also with the file's times set back after), the file grown, cut or
// rewritten from the start, at the byte just read, the next one, and the last byte, the
// byte after and bytes far past 64 KiB of what was read before. A file renamed over the
// handle's name leaves the handle reading the file it opened, as its writes would go to
// it.
TEST_F(HostVolumeTest, EachReadSeesTheFileAsTheHostHoldsItThen)
{
  // Not at the file's start, so the cases can also look at the byte before the first read.
  constexpr UINT64 kStart = 1000;  // where the first read starts
  constexpr size_t kSize = 200000; // the file's first size
  // CutAndGrown and Rewritten change bytes and size together, OtherWritesKeepingTimes hides the
  // write from a look at the modification time, and RenamedOver changes the name but not the file
  // the handle has.
  enum class Kind { OtherWrites, OtherWritesKeepingTimes, OtherCuts, CutAndGrown, Rewritten, Grown, RenamedOver };
  struct {
    const char *What;
    Kind Change;
  } const Changes[] = {
      {"another program writes", Kind::OtherWrites},
      {"another program writes and sets the file's times back", Kind::OtherWritesKeepingTimes},
      {"another program cuts the file there", Kind::OtherCuts},
      {"the file cut there and grown past its old end with other bytes", Kind::CutAndGrown},
      {"the file rewritten from the start with other bytes, up to there", Kind::Rewritten},
      {"the file grown at its end", Kind::Grown},
      {"another file renamed over it", Kind::RenamedOver},
  };
  // Where the change falls, from the first read's start.
  const UINT64 Places[] = {0, 1, 2, 4095, 4096, 65535, 65536, 65537, 100000, kSize - kStart};
  // The size of the first read decides how the change lies to it: a change 1 byte past the start
  // hits the next byte after a read of 1, and the last byte read after a read of 2.
  const UINTN FirstSizes[] = {1, 2, 4096};
  const fs::path Path = Folder() / "f.bin";
  const fs::path Kept = Folder() / "kept.bin"; // the file the handle opened, for a rename
  // Another Seed gives another sequence, so old bytes handed out after a rewrite do not match the
  // new ones.
  const auto Pattern = [](size_t Size, unsigned Seed) {
    std::string Bytes(Size, '\0');
    for (size_t Index = 0; Index < Size; Index++) {
      Bytes[Index] = char((Index * Seed + Index / 251 + Seed) & 0xFF);
    }
    return Bytes;
  };
  // The host's answer to a read of Asked bytes at Position of the file at Host.
  const auto Expect = [&](const fs::path &Host, UINT64 Position, UINTN Asked, std::string &Bytes) {
    // Read from the host at the moment of the call, after the change, so no row has to work out
    // its expected bytes by hand.
    const std::string Whole = *Content(Host.filename());
    if (Position > Whole.size()) {
      return EFI_DEVICE_ERROR;
    }
    Bytes = Whole.substr(size_t(Position), Asked);
    return EFI_SUCCESS;
  };
  // Without Seek the read goes on from where the last one ended, as a program reading in sequence
  // does. The expected bytes are taken from Host, which can be another name than the one opened.
  const auto ReadAndCheck = [&](EFI_FILE_PROTOCOL *File, const fs::path &Host, const char *Which, UINTN Asked,
                                std::optional<UINT64> Seek) {
    SCOPED_TRACE(Which);
    if (Seek) {
      ASSERT_EQ(File->SetPosition(File, *Seek), EFI_SUCCESS);
    }
    UINT64 Position = 0;
    ASSERT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    std::string Wanted;
    const EFI_STATUS Status = Expect(Host, Position, Asked, Wanted);
    std::string Buffer(Asked, '\0');
    UINTN Size = Asked;
    ASSERT_EQ(File->Read(File, &Size, Buffer.data()), Status) << "at " << Position;
    if (Status != EFI_SUCCESS) {
      return;
    }
    ASSERT_EQ(Size, Wanted.size()) << "at " << Position;
    EXPECT_TRUE(Buffer.substr(0, Size) == Wanted) << "at " << Position << " +" << Asked;
  };
  Mount();
  for (const auto &Change : Changes) {
    for (const UINT64 Place : Places) {
      for (const UINTN First : FirstSizes) {
        SCOPED_TRACE(testing::Message() << Change.What << ", " << Place << " past the first read's start, after "
                                        << First << " bytes read");
        ClearFolder();
        Put("f.bin", Pattern(kSize, 7));
        EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.bin", kRead);
        ASSERT_NE(File, nullptr);
        // Lets the handle take in bytes before the change, which is what could make a later read
        // stale.
        ReadAndCheck(File, Path, "the first read", First, kStart);
        const UINT64 At = kStart + Place;
        fs::path Host = Path;
        switch (Change.Change) {
        case Kind::OtherWrites:
          ASSERT_TRUE(OtherProgramChanges(Path, At, "XY"));
          break;
        case Kind::OtherWritesKeepingTimes: {
          struct stat Before {};
          ASSERT_EQ(stat(Path.c_str(), &Before), 0);
          ASSERT_TRUE(OtherProgramChanges(Path, At, "XY"));
          const struct timespec Times[2] = {Before.st_atim, Before.st_mtim};
          // With the times put back, comparing modification times cannot reveal the write, so the
          // read has to come from the file's present bytes.
          ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
          break;
        }
        case Kind::OtherCuts:
          ASSERT_TRUE(OtherProgramChanges(Path, At, ""));
          break;
        case Kind::CutAndGrown:
          fs::resize_file(Path, At);
          // Whatever the cut, the file ends at At + (205000 - At) = 205000 bytes, longer than the
          // 200000 it had, so its size alone does not tell that the bytes from At on are new.
          std::ofstream(Path, std::ios::binary | std::ios::app) << Pattern(kSize + 5000 - size_t(At), 11);
          break;
        case Kind::Rewritten:
          // Cuts the file to nothing and writes At bytes, so it ends where OtherCuts would end it
          // but differs in front of that point too.
          std::ofstream(Path, std::ios::binary | std::ios::trunc) << Pattern(size_t(At), 13);
          break;
        case Kind::Grown:
          std::ofstream(Path, std::ios::binary | std::ios::app) << Pattern(size_t(Place) + 1, 17);
          break;
        case Kind::RenamedOver:
          // The second hard link keeps the opened file reachable after its first name is taken
          // over, so the expected bytes can still be read from the host.
          ASSERT_EQ(link(Path.c_str(), Kept.c_str()), 0);
          Put("new.bin", Pattern(size_t(At), 19));
          fs::rename(Folder() / "new.bin", Path);
          Host = Kept;
          break;
        }
        // Goes on from the first read's end, which may now lie past the file's. After 4096 bytes
        // the handle stands at 5096; with the file cut to 1000 the read is expected to fail with
        // EFI_DEVICE_ERROR.
        ReadAndCheck(File, Host, "the next read", First, std::nullopt);
        ReadAndCheck(File, Host, "a read where the change fell", First, At);
        // Starts one byte before the change, so one read covers bytes on both sides of it.
        ReadAndCheck(File, Host, "a block read from the byte before it", 4096, At == 0 ? 0 : At - 1);
        ReadAndCheck(File, Host, "a read at the first read's start", First, kStart);
        EXPECT_EQ(File->Close(File), EFI_SUCCESS);
      }
    }
  }
}

// A size limit counts the file as it is on the host at each write, whatever another
// program did to it since the handle's last call.
TEST_F(HostVolumeTest, ASizeLimitCountsWhatAnotherProgramChanged)
{
  // The limit is 100 and other.bin starts with 40. In the first row f.bin grows to 60, which fills
  // the volume, but writing 5 bytes at 55 adds none. In the second other.bin grows to 100 and
  // leaves no room. In the third f.bin is cut to 10, so 50 bytes add 40 and the total is 90.
  struct {
    const char *What;
    UINT64 OtherSize;   // the size another program gives f.bin
    size_t OtherGrowth; // then the bytes it adds to other.bin
    UINT64 Position;
    size_t Length;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"grown by another program: an overwrite within needs no room", 60, 0, 55, 5, EFI_SUCCESS},
      {"cut by another program while it filled the rest: rewriting needs room", 0, 60, 0, 50, EFI_VOLUME_FULL},
      {"cut by another program: rewriting fits", 10, 0, 0, 50, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    ClearFolder();
    Put("other.bin", std::string(40, 'o'));
    Put("f.bin", std::string(50, 'f'));
    Mount(false, 100);
    EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.bin", kReadWrite);
    // A first write lets the handle learn that the file has 50 bytes, a size that is wrong as soon
    // as the other program has changed it.
    ASSERT_EQ(WriteText(File, "F"), EFI_SUCCESS);
    ASSERT_TRUE(OtherProgramChanges(Folder() / "f.bin", Case.OtherSize, ""));
    if (Case.OtherGrowth != 0) {
      // Offset 40 is the end of other.bin, so the bytes are added and nothing is replaced.
      ASSERT_TRUE(OtherProgramChanges(Folder() / "other.bin", 40, std::string(Case.OtherGrowth, 'g')));
    }
    const std::string Before = *Content("f.bin");
    ASSERT_EQ(File->SetPosition(File, Case.Position), EFI_SUCCESS);
    UINTN Written = 0;
    EXPECT_EQ(WriteText(File, std::string(Case.Length, 'n'), &Written), Case.Expected);
    std::string After = Before;
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Written, Case.Length);
      After.resize(std::max<size_t>(After.size(), Case.Position + Case.Length), '\0');
      After.replace(Case.Position, Case.Length, std::string(Case.Length, 'n'));
    } else {
      EXPECT_EQ(Written, 0u);
    }
    EXPECT_EQ(Content("f.bin"), After);
    File->Close(File);
  }
}

// A host file system that runs out of room: the write that reaches the end of the room
// writes what fits and gives EFI_VOLUME_FULL with that count, the writes before it are
// whole, and nothing is lost; once there is room again, writes go on.
TEST_F(HostVolumeTest, AFullHostFileSystemFailsTheWriteThatRanOut)
{
  // A small file system of its own over the volume's folder.
  ASSERT_EQ(mount("tmpfs", Folder().c_str(), "tmpfs", 0, "size=64k"), 0) << "mounting a tmpfs: " << strerror(errno);
  // Unmounts on every way out of the test, a failed assertion included, and before the fixture
  // removes the folder. The volume is still alive at that point, and MNT_DETACH lets the unmount
  // succeed while files are in use.
  struct Unmount {
    fs::path Where;
    ~Unmount() { umount2(Where.c_str(), MNT_DETACH); }
  } const Guard{Folder()};
  // Takes 8192 bytes that are given back near the end, to show that writes go on once there is
  // room.
  Put("room.bin", std::string(8192, 'r'));
  Mount();
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.bin", kCreate);
  std::string Written;
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Count = 0;
  // 64 blocks of 3000 bytes are far more than the 64 KiB there are, so the loop ends by running
  // out; the bound only stops it if that never happens.
  for (unsigned Block = 0; Block < 64 && Status == EFI_SUCCESS; Block++) {
    const std::string Data(3000, char('a' + Block % 26));
    Status = WriteText(File, Data, &Count);
    // Adds just the part that was accepted, so after the short write Written is still exactly what
    // the file should hold.
    Written += Data.substr(0, Count);
    if (Status == EFI_SUCCESS) {
      ASSERT_EQ(Count, Data.size());
    }
  }
  ASSERT_EQ(Status, EFI_VOLUME_FULL);
  EXPECT_LT(Count, 3000u);
  // Beside room.bin at most 57344 bytes are left. If f.bin got them all, 19 blocks would be whole
  // and the next would stop after 344 bytes; the check asks only for more than 40000.
  EXPECT_GT(Written.size(), 40000u);
  EXPECT_TRUE(Content("f.bin") == Written);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, Written.size());
  // Full as it is, the next write changes nothing.
  EXPECT_EQ(WriteText(File, std::string(4096, 'x'), &Count), EFI_VOLUME_FULL);
  EXPECT_EQ(Count, 0u);
  EXPECT_TRUE(Content("f.bin") == Written);
  EXPECT_EQ(Content("room.bin"), std::string(8192, 'r'));

  fs::remove(Folder() / "room.bin");
  // Written without a seek: the refused write must have left the position at the file's end, or
  // "more" would land elsewhere.
  EXPECT_EQ(WriteText(File, "more", &Count), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_TRUE(Content("f.bin") == Written + "more");
}

// A host read that fails fails the read it was made for with EFI_DEVICE_ERROR, also when
// the handle read the bytes before: nothing read earlier stands in for them. The position
// stays, and once the host reads again the handle reads on from there.
TEST_F(HostVolumeTest, AFailedHostReadFailsThatReadAlone)
{
  std::string Bytes(100000, '\0');
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = char((Index * 13 + Index / 509) & 0xFF);
  }
  Put("f.bin", Bytes);
  Mount();
  struct {
    // A Primed of kEndOfFile means that nothing is read first, so the failing read is the first
    // through its handle.
    const char *What;
    UINT64 Primed; // read first, so that the handle holds what follows it
    UINT64 Position;
    UINTN Asked;
    unsigned Failures; // host reads failing from the next one on
    EFI_STATUS Expected;
    UINTN Got;
  } const Cases[] = {
      {"a block", kEndOfFile, 0, 4096, 1, EFI_DEVICE_ERROR, 0},
      {"one byte", kEndOfFile, 99999, 1, 1, EFI_DEVICE_ERROR, 0},
      {"one byte just after a read", 0, 4096, 1, 1, EFI_DEVICE_ERROR, 0},
      {"bytes the read before covered", 0, 100, 4096, 1, EFI_DEVICE_ERROR, 0},
      {"a read across 64 KiB", 0, 65000, 1000, 1, EFI_DEVICE_ERROR, 0},
      {"a large read", kEndOfFile, 0, 70000, 1, EFI_DEVICE_ERROR, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.bin", kRead);
    if (Case.Primed != kEndOfFile) {
      ASSERT_EQ(File->SetPosition(File, Case.Primed), EFI_SUCCESS);
      // ReadAll takes 4096 bytes, so after priming at 0 the handle has seen bytes 0 to 4095; the
      // rows then read the byte just after them, or bytes 100 to 4195, which overlap them.
      ASSERT_EQ(ReadAll(File), Bytes.substr(size_t(Case.Primed), 4096));
    }
    ASSERT_EQ(File->SetPosition(File, Case.Position), EFI_SUCCESS);
    // Armed after the priming read, so the fault meets the read under test and not the one that
    // prepares it.
    B().Faults().Arm("FileHostRead", 1, EFI_DEVICE_ERROR, Case.Failures);
    std::string Buffer(Case.Asked, '\0');
    UINTN Size = Case.Asked;
    EXPECT_EQ(File->Read(File, &Size, Buffer.data()), Case.Expected);
    EXPECT_EQ(Size, Case.Got);
    EXPECT_TRUE(Buffer.substr(0, Size) == Bytes.substr(size_t(Case.Position), Size));
    UINT64 Position = 0;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    EXPECT_EQ(Position, Case.Position + Size);
    // Cleared before the next read, which has to succeed through the same handle without being
    // opened again.
    B().Faults().Clear();
    // With the host readable again, the handle reads on from there.
    std::string Next(4096, '\0');
    Size = Next.size();
    EXPECT_EQ(File->Read(File, &Size, Next.data()), EFI_SUCCESS);
    // Near the end fewer than 4096 bytes are left: from 99999 both sides come to the single last
    // byte.
    EXPECT_TRUE(Next.substr(0, Size) == Bytes.substr(size_t(Position), 4096));
    File->Close(File);
  }
}

// --- directories ----------------------------------------------------------------------

TEST_F(HostVolumeTest, DirectoryReadsGiveOneEntryPerCallWithDotsInSubfolders)
{
  Put("b.txt", "bb");
  Put("A.txt", "a");
  Put("sub/inner.txt", "i");
  MakeDir("sub/deeper");
  Mount();
  EFI_FILE_PROTOCOL *Sub = OpenOrFail(u"sub", kRead);
  // b.txt was made before A.txt, yet A.txt is expected first, so the listing has an order by name
  // and not the order of creation. The root, unlike a subfolder, has no "." and "..".
  EXPECT_EQ(List(Root()), (std::vector<std::u16string>{u"A.txt", u"b.txt", u"sub"}));
  EXPECT_EQ(List(Sub), (std::vector<std::u16string>{u".", u"..", u"deeper", u"inner.txt"}));
  // At the end every read gives size 0; SetPosition(0) starts again, other positions are refused.
  UINTN Size = 100;
  std::vector<UINT8> Buffer(100);
  EXPECT_EQ(Sub->Read(Sub, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Sub->SetPosition(Sub, 1), EFI_UNSUPPORTED);
  UINT64 Position = 0;
  EXPECT_EQ(Sub->GetPosition(Sub, &Position), EFI_UNSUPPORTED);
  EXPECT_EQ(WriteText(Sub, "x"), EFI_UNSUPPORTED);
  EXPECT_EQ(Sub->SetPosition(Sub, 0), EFI_SUCCESS);
  EXPECT_EQ(List(Sub).size(), 4u);
  Sub->Close(Sub);
}

TEST_F(HostVolumeTest, DirectoryReadTooSmallGivesTheSizeAndKeepsTheEntry)
{
  Put("LongerName.txt", "abc");
  Mount();
  // sizeof counts the literal's terminator: 15 characters of two bytes make 30 bytes after the
  // fixed part.
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + sizeof(u"LongerName.txt");
  const UINTN Sizes[] = {0, 1, SIZE_OF_EFI_FILE_INFO, Needed - 1};
  for (const UINTN Asked : Sizes) {
    SCOPED_TRACE(Asked);
    // Filled with a mark and larger than needed, so a first byte still unchanged shows that the
    // refused read did not begin to fill it.
    std::vector<UINT8> Buffer(Needed + 8, 0xCC);
    UINTN Size = Asked;
    EXPECT_EQ(Root()->Read(Root(), &Size, Buffer.data()), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, Needed);
    EXPECT_EQ(Buffer[0], 0xCC);
  }
  std::vector<UINT8> Buffer(Needed);
  UINTN Size = Needed;
  // Four refused reads came before, and the entry is still the one given next.
  ASSERT_EQ(Root()->Read(Root(), &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, Needed);
  EXPECT_EQ(AsInfo(Buffer)->Size, Needed);
  EXPECT_EQ(AsInfo(Buffer)->FileSize, 3u);
  EXPECT_EQ(std::u16string(AsInfo(Buffer)->FileName), u"LongerName.txt");
  EXPECT_EQ(AsInfo(Buffer)->ModificationTime.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
}

// --- names ----------------------------------------------------------------------------

// A name holding a character FAT refuses is refused when made and not listed when the
// host holds it; the characters around the refused ones are names as any other.
TEST_F(HostVolumeTest, NamesWithCharactersFatRefusesAreNoNames)
{
  // A '\' separates a path's names, so it is only held by the host; the host holds no '/'.
  struct {
    char16_t Character;
    bool Refused;
  } const Cases[] = {
      {0x01, true},  {0x1F, true},  {u'"', true},  {u'*', true},  {u'/', true},  {u':', true},
      {u'<', true},  {u'>', true},  {u'?', true},  {u'\\', true}, {u'|', true},  {u' ', false},
      {u'!', false}, {u'+', false}, {u'[', false}, {0x7F, false}, {0xE9, false}, {0x2022, false},
  };
  Mount();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << unsigned(Case.Character));
    const std::u16string Name = std::u16string(u"a") + Case.Character + u"b";
    ClearFolder();
    // As a path "a\b" would mean b in the folder a, so this character is tried only as a name the
    // host holds.
    if (Case.Character != u'\\') {
      EFI_FILE_PROTOCOL *File = nullptr;
      EXPECT_EQ(Open(Name, kCreate, &File), Case.Refused ? EFI_INVALID_PARAMETER : EFI_SUCCESS);
      if (File != nullptr) {
        File->Close(File);
      }
      EXPECT_EQ(HostNames().size(), Case.Refused ? 0u : 1u);
      ClearFolder();
    }
    if (Case.Character != u'/') {
      // Made on the host behind the volume's back, since the volume itself would refuse to create
      // such a name.
      Put(Utf8(Name), "x");
      EXPECT_EQ(List(Root()), Case.Refused ? std::vector<std::u16string>{} : std::vector<std::u16string>{Name});
      // The listing left the root handle at its end, and the next row lists through the same
      // handle.
      Root()->SetPosition(Root(), 0);
    }
  }
}

TEST_F(HostVolumeTest, NamesAreFoundWithoutCaseAndKeepTheirCase)
{
  Put("ReadMe.TXT", "r");
  Put("Docs/Guide.md", "g");
  Put("caf\xc3\xa9.txt", "e");
  // Names that differ in case only: the exact one wins.
  Put("dup.txt", "lower");
  Put("DUP.TXT", "upper");
  Mount();
  struct {
    std::u16string Asked;
    std::u16string Stored;
  } const Cases[] = {
      {u"readme.txt", u"ReadMe.TXT"},       {u"README.TXT", u"ReadMe.TXT"}, {u"docs\\GUIDE.MD", u"Guide.md"},
      {u"CAF\u00C9.TXT", u"caf\u00E9.txt"}, {u"dup.txt", u"dup.txt"},       {u"DUP.TXT", u"DUP.TXT"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Asked));
    EFI_FILE_PROTOCOL *File = OpenOrFail(Case.Asked, kRead);
    ASSERT_NE(File, nullptr);
    auto Record = Info(File);
    // The information gives the name as the host stores it, not as it was asked for, and only its
    // last part: "docs\GUIDE.MD" gives "Guide.md".
    EXPECT_EQ(std::u16string(AsInfo(Record)->FileName), Case.Stored);
    File->Close(File);
  }
  // A new name keeps the case given; creating it again in another case opens the same file.
  EFI_FILE_PROTOCOL *New = OpenOrFail(u"MixedCase.Txt", kCreate);
  EXPECT_EQ(WriteText(New, "one"), EFI_SUCCESS);
  New->Close(New);
  // Create looks for the name without case first, so it has to open MixedCase.Txt; the list of
  // host names below shows that no second file was made.
  EFI_FILE_PROTOCOL *Again = OpenOrFail(u"MIXEDCASE.TXT", kCreate);
  EXPECT_EQ(ReadAll(Again), "one");
  Again->Close(Again);
  EXPECT_EQ(HostNames(),
            (std::set<std::string>{"DUP.TXT", "Docs", "MixedCase.Txt", "ReadMe.TXT", "caf\xc3\xa9.txt", "dup.txt"}));
}

// --- file information -----------------------------------------------------------------

TEST_F(HostVolumeTest, RenameMovesWithinTheVolume)
{
  struct {
    const char *What;
    std::u16string NewName;
    EFI_STATUS Expected;
    const char *HostPath; // where the file is afterwards
  } const Cases[] = {
      {"rename in place", u"renamed.txt", EFI_SUCCESS, "a/renamed.txt"},
      {"change of case", u"FILE.TXT", EFI_SUCCESS, "a/FILE.TXT"},
      {"move by absolute name", u"\\b\\moved.txt", EFI_SUCCESS, "b/moved.txt"},
      {"move by relative name", u"..\\b\\moved.txt", EFI_SUCCESS, "b/moved.txt"},
      {"move to the root", u"\\top.txt", EFI_SUCCESS, "top.txt"},
      {"onto another file", u"other.txt", EFI_ACCESS_DENIED, "a/file.txt"},
      {"onto another file in other case", u"OTHER.TXT", EFI_ACCESS_DENIED, "a/file.txt"},
      {"into a missing folder", u"\\none\\x.txt", EFI_NOT_FOUND, "a/file.txt"},
      {"above the root", u"..\\..\\x.txt", EFI_NOT_FOUND, "a/file.txt"},
      {"name FAT refuses", u"x?.txt", EFI_INVALID_PARAMETER, "a/file.txt"},
      {"metadata name", u".hostfs-meta", EFI_ACCESS_DENIED, "a/file.txt"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // The row before may have left the file in a, in b or in the root, so all three places are
    // cleaned before it is made again.
    fs::remove_all(Folder() / "a");
    fs::remove_all(Folder() / "b");
    fs::remove(Folder() / "top.txt");
    Put("a/file.txt", "content");
    Put("a/other.txt", "other");
    MakeDir("b");
    Mount();
    EFI_FILE_PROTOCOL *File = OpenOrFail(u"a\\file.txt", kReadWrite);
    // A rename is a SetInfo with another name. A name without a leading '\' counts from the file's
    // own folder, so "..\b\moved.txt" goes from a to b. FILE.TXT matches the file itself without
    // case and must not be refused as taken.
    auto Record = InfoNamed(File, Case.NewName);
    EXPECT_EQ(SetFileInfo(File, Record), Case.Expected);
    EXPECT_EQ(Content(Case.HostPath), "content");
    EXPECT_EQ(Content("a/other.txt"), "other");
    // The open handle follows the file.
    EXPECT_EQ(WriteText(File, "C"), EFI_SUCCESS);
    EXPECT_EQ(Content(Case.HostPath), "Content");
    File->Close(File);
  }
}

TEST_F(HostVolumeTest, FolderMoveTakesItsContentAndCannotEnterItself)
{
  Put("dir/inner/x.txt", "x");
  MakeDir("dest");
  Mount();
  EFI_FILE_PROTOCOL *Dir = OpenOrFail(u"dir", kReadWrite);
  EFI_FILE_PROTOCOL *Inner = OpenOrFail(u"dir\\inner\\x.txt", kReadWrite);
  // The target lies below the folder that is to move, which would cut the tree off from the root,
  // so it has to be refused.
  auto IntoItself = InfoNamed(Dir, u"\\dir\\inner\\dir");
  EXPECT_EQ(SetFileInfo(Dir, IntoItself), EFI_ACCESS_DENIED);
  auto Moved = InfoNamed(Dir, u"\\dest\\dir");
  EXPECT_EQ(SetFileInfo(Dir, Moved), EFI_SUCCESS);
  EXPECT_EQ(Content("dest/dir/inner/x.txt"), "x");
  auto InnerInfo = Info(Inner);
  EXPECT_EQ(std::u16string(AsInfo(InnerInfo)->FileName), u"x.txt");
  auto Renamed = InfoNamed(Inner, u"y.txt");
  // y.txt has no folder in its name, so it goes where Inner's file is now. Inner was opened before
  // the move, and the file has to end up in dest\dir\inner and not under the old path.
  EXPECT_EQ(SetFileInfo(Inner, Renamed), EFI_SUCCESS);
  EXPECT_EQ(Content("dest/dir/inner/y.txt"), "x");
  Dir->Close(Dir);
  Inner->Close(Inner);
}

TEST_F(HostVolumeTest, AttributesAreKeptBesideTheFileAndTheMetadataIsHidden)
{
  Put("f.txt", "f");
  MakeDir("d");
  Mount();
  // The rows build on each other: each starts with the attributes the one before stored, and the
  // last one for each name takes them all away again.
  struct {
    const char *Name;
    UINT64 Attributes;
  } const Cases[] = {
      {"f.txt", EFI_FILE_HIDDEN},
      {"f.txt", EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE},
      {"f.txt", EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN},
      {"f.txt", 0},
      {"d", EFI_FILE_DIRECTORY | EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN},
      {"d", EFI_FILE_DIRECTORY},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name) + " " + std::to_string(Case.Attributes));
    const std::u16string Name(Case.Name, Case.Name + std::strlen(Case.Name));
    // Attributes change through a handle opened for reading, as attrib does it.
    EFI_FILE_PROTOCOL *File = OpenOrFail(Name, kRead);
    ASSERT_NE(File, nullptr);
    auto Record = Info(File);
    AsInfo(Record)->Attribute = Case.Attributes;
    EXPECT_EQ(SetFileInfo(File, Record), EFI_SUCCESS);
    File->Close(File);
    // A new volume over the same folder reads them back.
    Mount();
    EFI_FILE_PROTOCOL *Again = OpenOrFail(Name, kRead);
    auto Back = Info(Again);
    EXPECT_EQ(AsInfo(Back)->Attribute, Case.Attributes);
    Again->Close(Again);
    if (!fs::is_directory(Folder() / Case.Name)) {
      const bool OwnerWrite =
          (fs::status(Folder() / Case.Name).permissions() & fs::perms::owner_write) != fs::perms::none;
      // For a file the read-only attribute is kept as the host's write permission, so host
      // programs see it too. A folder is left out of this check.
      EXPECT_EQ(OwnerWrite, (Case.Attributes & EFI_FILE_READ_ONLY) == 0);
    }
    EXPECT_EQ(List(Root()), (std::vector<std::u16string>{u"d", u"f.txt"}));
    Root()->SetPosition(Root(), 0);
  }
  // Once nothing is left to keep, the metadata file goes.
  EXPECT_EQ(HostNames(), (std::set<std::string>{"d", "f.txt"}));
  // Attributes given at creation are kept too.
  EFI_FILE_PROTOCOL *Created = OpenOrFail(u"h.txt", kCreate, EFI_FILE_HIDDEN | EFI_FILE_READ_ONLY);
  auto CreatedInfo = Info(Created);
  EXPECT_EQ(AsInfo(CreatedInfo)->Attribute, EFI_FILE_HIDDEN | EFI_FILE_READ_ONLY);
  // The handle that made the file may still write to it although it is read-only; a new open for
  // writing is refused below.
  EXPECT_EQ(WriteText(Created, "w"), EFI_SUCCESS);
  Created->Close(Created);
  EXPECT_TRUE(HostNames().count(std::string(kFolderMetadataName)));
  EFI_FILE_PROTOCOL *Denied = nullptr;
  EXPECT_EQ(Open(u"h.txt", kReadWrite, &Denied), EFI_ACCESS_DENIED);
}

// Runs Change in another process, waiting for it to end; false when it failed.
bool OtherProgramDoes(const std::function<bool()> &Change)
{
  const pid_t Child = fork();
  if (Child == 0) {
    // The child works on a copy of the test's memory, so only what Change does to files reaches
    // the parent; variables it sets are lost.
    _exit(Change() ? 0 : 1);
  }
  int Status = 0;
  return Child > 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// The attributes and label kept in a folder's metadata file are read from the file as
// another program left it just before each call: through held handles, new opens and a
// listing, in the root and in a subfolder, whether the file appears, changes or goes.
TEST_F(HostVolumeTest, MetadataAnotherProgramChangesIsSeenByTheNextCall)
{
  Put("a/f.txt", "1");
  MakeDir("a/d");
  Put("r.txt", "2");
  Mount();
  const std::string MetaName(kFolderMetadataName);
  // Writes Text as FolderRelative's metadata file: aside and renamed over it, or in place.
  const auto Write = [&](const fs::path &FolderRelative, const std::string &Text, bool InPlace = false) {
    const fs::path Target = Folder() / FolderRelative / MetaName;
    return [=] {
      // The two ways look different to a reader: renaming puts a new file under the name in one
      // step, while writing in place keeps the same file and changes its bytes.
      const fs::path Written = InPlace ? Target : fs::path(Target.string() + ".other");
      const int Fd = open(Written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const bool Done = Fd >= 0 && write(Fd, Text.data(), Text.size()) == ssize_t(Text.size());
      // close comes first so that it runs whether or not the write worked, and before the rename
      // puts the file in place.
      return close(Fd) == 0 && Done && (InPlace || rename(Written.c_str(), Target.c_str()) == 0);
    };
  };
  const auto Remove = [&](const fs::path &FolderRelative) {
    const fs::path Target = Folder() / FolderRelative / MetaName;
    return [=] { return unlink(Target.c_str()) == 0; };
  };
  // The link's lines would make f.txt hidden, but the step expects no attributes: a metadata file
  // that is a link must not be followed.
  const auto LinkTo = [&](const fs::path &FolderRelative, const std::string &Text) {
    const fs::path Target = Folder() / FolderRelative / MetaName;
    const fs::path Elsewhere = Folder() / "lines";
    return [=] {
      std::ofstream(Elsewhere) << Text;
      return symlink(Elsewhere.c_str(), Target.c_str()) == 0;
    };
  };
  constexpr UINT64 kDir = EFI_FILE_DIRECTORY;
  // Each step starts from the files the one before left. The label is OTHER only while the root's
  // metadata has a label line; once the file is rewritten without one, the volume has to fall back
  // to TESSEL, the label Mount gave it.
  struct {
    const char *What;
    std::function<bool()> Change;
    UINT64 File;     // a\f.txt
    UINT64 Dir;      // a\d
    UINT64 RootFile; // r.txt
    const char16_t *Label;
  } const Steps[] = {
      {"none yet", [] { return true; }, 0, kDir, 0, u"TESSEL"},
      {"the subfolder's made", Write("a", "attr\tH\tf.txt\nattr\tR\td\n"), EFI_FILE_HIDDEN, kDir | EFI_FILE_READ_ONLY,
       0, u"TESSEL"},
      {"the root's made in place", Write("", "label\tOTHER\nattr\tS\tr.txt\n", true), EFI_FILE_HIDDEN,
       kDir | EFI_FILE_READ_ONLY, EFI_FILE_SYSTEM, u"OTHER"},
      {"the subfolder's renamed over with other lines", Write("a", "attr\tA\tf.txt\n"), EFI_FILE_ARCHIVE, kDir,
       EFI_FILE_SYSTEM, u"OTHER"},
      {"the root's rewritten in place", Write("", "attr\tHA\tr.txt\n", true), EFI_FILE_ARCHIVE, kDir,
       EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE, u"TESSEL"},
      {"both removed", [&] { return Remove("a")() && Remove("")(); }, 0, kDir, 0, u"TESSEL"},
      {"the subfolder's a link to lines elsewhere", LinkTo("a", "attr\tH\tf.txt\n"), 0, kDir, 0, u"TESSEL"},
      {"the link replaced by an empty file", [&] { return Remove("a")() && Write("a", "")(); }, 0, kDir, 0, u"TESSEL"},
      {"the subfolder's made again", Write("a", "attr\tS\tf.txt\n"), EFI_FILE_SYSTEM, kDir, 0, u"TESSEL"},
  };
  // These three stay open through all the steps, so their answers cannot come from a fresh look at
  // the folder made by an open.
  EFI_FILE_PROTOCOL *HeldFile = OpenOrFail(u"a\\f.txt", kRead);
  EFI_FILE_PROTOCOL *HeldDir = OpenOrFail(u"a\\d", kRead);
  EFI_FILE_PROTOCOL *HeldRootFile = OpenOrFail(u"r.txt", kRead);
  ASSERT_TRUE(HeldFile != nullptr && HeldDir != nullptr && HeldRootFile != nullptr);
  const auto Attributes = [&](EFI_FILE_PROTOCOL *File) {
    auto Record = Info(File);
    // A value with every bit set matches no step, so a handle whose information could not be read
    // fails the comparison and is not read past its buffer.
    return Record.size() < SIZE_OF_EFI_FILE_INFO ? ~0ULL : AsInfo(Record)->Attribute;
  };
  // The attributes a listing of a gives each entry.
  const auto Listed = [&] {
    std::map<std::u16string, UINT64> Entries;
    EFI_FILE_PROTOCOL *Dir = OpenOrFail(u"a", kRead);
    while (Dir != nullptr) {
      // An array of UINT64 gives the record the alignment its fields need. It has room for the
      // fixed part and 512 bytes of name, rounded up to whole 8-byte units.
      UINT64 Record[(SIZE_OF_EFI_FILE_INFO + 512 + 7) / 8];
      UINTN Size = sizeof(Record);
      if (Dir->Read(Dir, &Size, Record) != EFI_SUCCESS || Size == 0) {
        break;
      }
      const auto *Entry = reinterpret_cast<const EFI_FILE_INFO *>(Record);
      Entries[Entry->FileName] = Entry->Attribute;
    }
    if (Dir != nullptr) {
      Dir->Close(Dir);
    }
    return Entries;
  };
  for (const auto &Step : Steps) {
    SCOPED_TRACE(Step.What);
    ASSERT_TRUE(OtherProgramDoes(Step.Change));
    EXPECT_EQ(Attributes(HeldFile), Step.File);
    EXPECT_EQ(Attributes(HeldDir), Step.Dir);
    EXPECT_EQ(Attributes(HeldRootFile), Step.RootFile);
    // Opened anew, and in other case, so the look-up of the name and the reading of its attributes
    // are both done after the change.
    EFI_FILE_PROTOCOL *Opened = OpenOrFail(u"A\\F.TXT", kRead);
    ASSERT_NE(Opened, nullptr);
    EXPECT_EQ(Attributes(Opened), Step.File);
    Opened->Close(Opened);
    const std::map<std::u16string, UINT64> Entries = {
        {u".", kDir}, {u"..", kDir}, {u"d", Step.Dir}, {u"f.txt", Step.File}};
    EXPECT_EQ(Listed(), Entries);
    EFI_FILE_PROTOCOL *Writer = nullptr;
    // Whether the folder may be opened for writing depends on the attributes of this moment, so
    // the result changes from step to step with no new mount.
    EXPECT_EQ(Open(u"a\\d", kReadWrite, &Writer),
              (Step.Dir & EFI_FILE_READ_ONLY) != 0 ? EFI_ACCESS_DENIED : EFI_SUCCESS);
    if (Writer != nullptr) {
      Writer->Close(Writer);
    }
    auto Label = Info(Root(), gEfiFileSystemVolumeLabelInfoIdGuid);
    EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Label.data())), Step.Label);
  }
  // A change of the firmware's keeps the other program's lines.
  auto Record = Info(HeldDir);
  AsInfo(Record)->Attribute = kDir | EFI_FILE_HIDDEN;
  EXPECT_EQ(SetFileInfo(HeldDir, Record), EFI_SUCCESS);
  // The last step had the other program give f.txt the system attribute; storing a new one for d
  // rewrites the metadata and must carry that line over.
  EXPECT_EQ(Attributes(HeldFile), EFI_FILE_SYSTEM);
  EXPECT_EQ(Attributes(HeldDir), kDir | EFI_FILE_HIDDEN);
  for (EFI_FILE_PROTOCOL *File : {HeldFile, HeldDir, HeldRootFile}) {
    File->Close(File);
  }
}

TEST_F(HostVolumeTest, FileInfoChangesThatAreRefused)
{
  Put("f.txt", "12345");
  Put("ro.txt", "ro");
  MakeDir("d");
  Mount();
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.txt", kReadWrite);
  EFI_FILE_PROTOCOL *Reader = OpenOrFail(u"f.txt", kRead);
  EFI_FILE_PROTOCOL *Dir = OpenOrFail(u"d", kReadWrite);
  // Opened for writing while the file still allowed it, so when the resize is refused the reason
  // is the file's attribute and not the handle's mode.
  EFI_FILE_PROTOCOL *Ro = OpenOrFail(u"ro.txt", kReadWrite);
  auto MakeRo = Info(Ro);
  AsInfo(MakeRo)->Attribute |= EFI_FILE_READ_ONLY;
  ASSERT_EQ(SetFileInfo(Ro, MakeRo), EFI_SUCCESS);
  using Edit = std::function<void(EFI_FILE_INFO &)>;
  struct {
    const char *What;
    EFI_FILE_PROTOCOL *Handle;
    Edit Change;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"file made a folder", File, [](EFI_FILE_INFO &I) { I.Attribute |= EFI_FILE_DIRECTORY; }, EFI_ACCESS_DENIED},
      {"folder made a file", Dir, [](EFI_FILE_INFO &I) { I.Attribute &= ~EFI_FILE_DIRECTORY; }, EFI_ACCESS_DENIED},
      {"unknown attribute", File, [](EFI_FILE_INFO &I) { I.Attribute |= 0x100; }, EFI_INVALID_PARAMETER},
      {"read-only handle", Reader, [](EFI_FILE_INFO &I) { I.FileSize = 1; }, EFI_ACCESS_DENIED},
      {"resize a read-only file", Ro, [](EFI_FILE_INFO &I) { I.FileSize = 0; }, EFI_ACCESS_DENIED},
      {"bad month", File, [](EFI_FILE_INFO &I) { I.ModificationTime.Month = 13; }, EFI_INVALID_PARAMETER},
      {"root renamed", Root(), [](EFI_FILE_INFO &) {}, EFI_ACCESS_DENIED},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // The root's own name is empty, so its row needs a record with another name; that name is the
    // whole change and its edit does nothing.
    auto Record = Case.Handle == Root() ? InfoNamed(Root(), u"root") : Info(Case.Handle);
    Case.Change(*AsInfo(Record));
    EXPECT_EQ(SetFileInfo(Case.Handle, Record), Case.Expected);
  }
  EXPECT_EQ(Content("f.txt"), "12345");
  EXPECT_EQ(Content("ro.txt"), "ro");
  // Too small or unterminated records.
  auto Record = Info(File);
  // The buffer ends where the name would begin, so there is no room even for an empty name's
  // terminator.
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, SIZE_OF_EFI_FILE_INFO, Record.data()), EFI_BAD_BUFFER_SIZE);
  // The record claims two bytes more than the buffer passed has; trusting it would mean reading
  // past the end.
  AsInfo(Record)->Size = Record.size() + 2;
  EXPECT_EQ(SetFileInfo(File, Record), EFI_BAD_BUFFER_SIZE);
  AsInfo(Record)->Size = Record.size();
  // The last two bytes are the name's terminator. With a character there the sizes agree again but
  // the name has no end.
  Record[Record.size() - 2] = 'x';
  EXPECT_EQ(SetFileInfo(File, Record), EFI_INVALID_PARAMETER);
  // No refused change may leave a trace, so no metadata file has appeared either.
  EXPECT_EQ(HostNames(), (std::set<std::string>{"d", "f.txt", "ro.txt"}));
  const EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UINTN Size = 0;
  EXPECT_EQ(File->GetInfo(File, &Unknown, &Size, nullptr), EFI_UNSUPPORTED);
  for (EFI_FILE_PROTOCOL *Handle : {File, Reader, Dir, Ro}) {
    Handle->Close(Handle);
  }
}

TEST_F(HostVolumeTest, SizeAndTimesChangeThroughFileInfo)
{
  Put("f.txt", "0123456789");
  Mount();
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.txt", kReadWrite);
  // Cutting to 4 and growing to 6 has to give two zeros and not the old "45" again.
  const struct {
    UINT64 Size;
    std::string After;
  } Sizes[] = {{4, "0123"}, {6, std::string("0123\0\0", 6)}, {0, ""}};
  for (const auto &Case : Sizes) {
    SCOPED_TRACE(Case.Size);
    auto Record = Info(File);
    AsInfo(Record)->FileSize = Case.Size;
    EXPECT_EQ(SetFileInfo(File, Record), EFI_SUCCESS);
    EXPECT_EQ(Content("f.txt"), Case.After);
  }
  auto Record = Info(File);
  EFI_TIME &Modified = AsInfo(Record)->ModificationTime;
  // Cleared whole, so the nanoseconds and the other fields not set below are zero and not left
  // from the file's present time.
  Modified = {};
  Modified.Year = 2021;
  Modified.Month = 2;
  Modified.Day = 28;
  Modified.Hour = 13;
  Modified.Minute = 14;
  Modified.Second = 15;
  Modified.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  // In UEFI a time of all zeros passed to SetInfo means that the time is left alone, so only the
  // modification time is to change.
  AsInfo(Record)->LastAccessTime = {};
  EXPECT_EQ(SetFileInfo(File, Record), EFI_SUCCESS);
  auto Back = Info(File);
  const EFI_TIME &Read = AsInfo(Back)->ModificationTime;
  EXPECT_EQ(std::vector<int>({Read.Year, Read.Month, Read.Day, Read.Hour, Read.Minute, Read.Second, Read.TimeZone}),
            std::vector<int>({2021, 2, 28, 13, 14, 15, EFI_UNSPECIFIED_TIMEZONE}));
  File->Close(File);
}

// Each time GetInfo gives is the host's time of the entry in the zone the board runs in
// then, to the nanosecond: times that share a second, times apart, before 1970, and the
// same times read again after the zone changed.
TEST_F(HostVolumeTest, FileTimesAreTheHostsTimesInTheZoneOfTheCall)
{
  Put("f.txt", "1");
  MakeDir("d");
  Mount();
  const char *const Zone = std::getenv("TZ");
  // Copied into a string because the pointer getenv gave may no longer hold the value once setenv
  // has run.
  const std::optional<std::string> KeptZone = Zone == nullptr ? std::nullopt : std::optional<std::string>(Zone);
  // A zone with its own rules in the POSIX form, so the test does not need the host's zone files:
  // one hour ahead of UTC, two in summer, from the last Sunday of March to the last Sunday of
  // October.
  constexpr const char *kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
  // The second the entry was made in (its modification time's first second where the
  // host keeps no creation time).
  constexpr time_t kCreation = std::numeric_limits<time_t>::min();
  // Order matters: rows repeat a second in another zone or go back to the first, so a conversion
  // kept from the row before would give the wrong hour. In kBerlin 1711846799 is 01:59:59 and the
  // next second is 03:00:00, which a fixed distance from UTC would miss.
  struct {
    const char *What;
    const char *Zone;
    struct timespec Access;
    struct timespec Modified;
  } const Cases[] = {
      {"the same second, other nanoseconds", "UTC0", {1700000000, 5}, {1700000000, 999999999}},
      {"the same time", "UTC0", {1700000000, 123}, {1700000000, 123}},
      {"seconds apart, the same nanoseconds", "UTC0", {1700000000, 7}, {1700000001, 7}},
      {"before 1970", "UTC0", {-1, 1}, {-86401, 2}},
      {"the same second in another zone", kBerlin, {1700000000, 5}, {1700000000, 999999999}},
      {"either side of a change to summer time", kBerlin, {1711846799, 1}, {1711846800, 2}},
      {"the same second back in the first zone", "UTC0", {1711846800, 3}, {1711846800, 4}},
      {"modified in the second of its creation", kBerlin, {1711846799, 5}, {kCreation, 6}},
      {"all in the second of its creation, in the first zone again", "UTC0", {kCreation, 7}, {kCreation, 8}},
  };
  // Converts with the C library in the zone now set. tm counts years from 1900 and months from 0,
  // hence the corrections; the last two values expect no zone and no daylight flag in the record.
  const auto Expected = [](const struct timespec &Host) {
    struct tm Local {};
    const time_t Seconds = Host.tv_sec;
    EXPECT_NE(localtime_r(&Seconds, &Local), nullptr);
    return std::vector<long>({Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min,
                              Local.tm_sec, Host.tv_nsec, EFI_UNSPECIFIED_TIMEZONE, 0});
  };
  const auto Seen = [](const EFI_TIME &Time) {
    return std::vector<long>({Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute, Time.Second,
                              long(Time.Nanosecond), Time.TimeZone, Time.Daylight});
  };
  for (const char *Name : {"f.txt", "d"}) {
    for (const auto &Case : Cases) {
      SCOPED_TRACE(std::string(Name) + ": " + Case.What);
      setenv("TZ", Case.Zone, 1);
      // localtime_r need not look at TZ again by itself, so the change is made known to the C
      // library here.
      tzset();
      const fs::path Path = Folder() / Name;
      struct statx Host {};
      // statx is asked for the creation time, which stat does not give; the mask it returns tells
      // whether the file system keeps one.
      ASSERT_EQ(statx(AT_FDCWD, Path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &Host), 0);
      const bool KeepsCreation = (Host.stx_mask & STATX_BTIME) != 0;
      const time_t CreationSecond = KeepsCreation ? time_t(Host.stx_btime.tv_sec) : 1711846800;
      struct timespec Times[2] = {Case.Access, Case.Modified};
      for (struct timespec &Time : Times) {
        // Puts the real second of creation in for the mark, so that two or all three of the
        // entry's times share a second and differ only in nanoseconds.
        Time.tv_sec = Time.tv_sec == kCreation ? CreationSecond : Time.tv_sec;
      }
      ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
      // Where the host keeps no creation time, the modification time is what CreateTime is
      // expected to give.
      const struct timespec Created =
          KeepsCreation ? timespec{time_t(Host.stx_btime.tv_sec), long(Host.stx_btime.tv_nsec)} : Times[1];
      EFI_FILE_PROTOCOL *File = OpenOrFail(std::u16string(Name, Name + std::strlen(Name)), kRead);
      ASSERT_NE(File, nullptr);
      auto Record = Info(File);
      File->Close(File);
      EXPECT_EQ(Seen(AsInfo(Record)->LastAccessTime), Expected(Times[0]));
      EXPECT_EQ(Seen(AsInfo(Record)->ModificationTime), Expected(Times[1]));
      EXPECT_EQ(Seen(AsInfo(Record)->CreateTime), Expected(Created));
    }
  }
  if (KeptZone) {
    // The zone belongs to the whole process, so it is put back for the tests that run after this
    // one.
    setenv("TZ", KeptZone->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// --- the volume -----------------------------------------------------------------------

TEST_F(HostVolumeTest, FileSystemInfoTellsLabelSizesAndReadOnly)
{
  Put("data.bin", std::string(300, 'x'));
  // data.bin takes 300 bytes, so a limit of 1000 has to leave 700 free and one of 4096 has to
  // leave 3796. Without a limit the numbers are the host's and only their relation can be checked.
  struct {
    bool ReadOnly;
    std::optional<UINT64> Limit;
  } const Cases[] = {{false, std::nullopt}, {true, std::nullopt}, {false, 1000}, {true, 4096}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Limit.value_or(0));
    Mount(Case.ReadOnly, Case.Limit, u"MYDISK");
    auto Buffer = Info(Root(), gEfiFileSystemInfoGuid);
    const auto *Fs = reinterpret_cast<const EFI_FILE_SYSTEM_INFO *>(Buffer.data());
    EXPECT_EQ(Fs->Size, Buffer.size());
    EXPECT_EQ(Buffer.size(), SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(u"MYDISK"));
    EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Buffer.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)),
              u"MYDISK");
    EXPECT_EQ(Fs->ReadOnly, Case.ReadOnly ? TRUE : FALSE);
    EXPECT_GT(Fs->BlockSize, 0u);
    if (Case.Limit) {
      EXPECT_EQ(Fs->VolumeSize, *Case.Limit);
      EXPECT_EQ(Fs->FreeSpace, *Case.Limit - 300);
    } else {
      EXPECT_GT(Fs->VolumeSize, 0u);
      EXPECT_LE(Fs->FreeSpace, Fs->VolumeSize);
    }
    auto Label = Info(Root(), gEfiFileSystemVolumeLabelInfoIdGuid);
    EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Label.data())), u"MYDISK");
  }
}

TEST_F(HostVolumeTest, VolumeLabelIsSetAndKeptAcrossMounts)
{
  Mount(false, std::nullopt, u"FIRST");
  const std::u16string NewLabel = u"SECOND";
  // The record is built by hand: the fixed part, then the label with its terminator, 14 bytes for
  // SECOND, which the zero fill ends.
  std::vector<UINT8> Record(SIZE_OF_EFI_FILE_SYSTEM_INFO + (NewLabel.size() + 1) * 2, 0);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, NewLabel.c_str(), NewLabel.size() * 2);
  reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Record.data())->Size = Record.size();
  EXPECT_EQ(Root()->SetInfo(Root(), &gEfiFileSystemInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  // Mounted with the first label again, so SECOND can only come from what was stored in the
  // folder, and it has to win over the setting.
  Mount(false, std::nullopt, u"FIRST");
  auto Label = Info(Root(), gEfiFileSystemVolumeLabelInfoIdGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Label.data())), u"SECOND");
  const CHAR16 Empty[] = u"";
  EXPECT_EQ(Root()->SetInfo(Root(), &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(Empty), Empty), EFI_SUCCESS);
  auto Cleared = Info(Root(), gEfiFileSystemInfoGuid);
  // An empty label still has its terminator, two bytes after the fixed part. It is a label set to
  // nothing, so FIRST must not come back.
  EXPECT_EQ(Cleared.size(), SIZE_OF_EFI_FILE_SYSTEM_INFO + 2);
  // The label file is the root's metadata, never listed.
  EXPECT_TRUE(List(Root()).empty());
  // Four bytes with no zero at the end.
  const CHAR16 Unterminated[] = {u'A', u'B'};
  EXPECT_EQ(Root()->SetInfo(Root(), &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(Unterminated), Unterminated),
            EFI_BAD_BUFFER_SIZE);
}

TEST_F(HostVolumeTest, DeleteClosesTheHandleAndWarnsWhenItCannot)
{
  struct {
    const char *What;
    std::u16string Name;
    UINT64 Mode;
    EFI_STATUS Expected;
    // What is looked for on the host afterwards: the entry itself, or for the full folder the file
    // in it, which must survive the failed delete.
    const char *HostPath;
    bool Gone;
  } const Cases[] = {
      {"file", u"f.txt", kReadWrite, EFI_SUCCESS, "f.txt", true},
      {"empty folder", u"empty", kReadWrite, EFI_SUCCESS, "empty", true},
      {"folder with only metadata", u"meta", kReadWrite, EFI_SUCCESS, "meta", true},
      {"non-empty folder", u"full", kReadWrite, EFI_WARN_DELETE_FAILURE, "full/x.txt", false},
      {"handle opened for reading", u"f.txt", kRead, EFI_WARN_DELETE_FAILURE, "f.txt", false},
      {"root", u"\\", kReadWrite, EFI_WARN_DELETE_FAILURE, ".", false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Put("f.txt", "f");
    MakeDir("empty");
    Put("full/x.txt", "x");
    MakeDir("meta");
    // The folder holds nothing the firmware can see, so for the firmware it is empty, although the
    // host would refuse to remove it with this file in it.
    Put("meta/.hostfs-meta", "attr\tH\tgone.txt\n");
    Mount();
    EFI_FILE_PROTOCOL *File = OpenOrFail(Case.Name, Case.Mode);
    ASSERT_NE(File, nullptr);
    // Delete ends the handle whatever its result, so the members are copied while it is valid;
    // calling through File afterwards would read a closed handle.
    const EFI_FILE_PROTOCOL Members = *File;
    EXPECT_EQ(File->Delete(File), Case.Expected);
    EXPECT_EQ(!fs::exists(Folder() / Case.HostPath), Case.Gone);
    // Closed either way: the handle is refused.
    EXPECT_EQ(Members.Close(File), EFI_INVALID_PARAMETER);
  }
}

TEST_F(HostVolumeTest, DeleteForgetsTheKeptAttributes)
{
  Put("a.txt", "a");
  Put("b.txt", "b");
  Mount();
  // Both files get an attribute, so that forgetting one of them can be told from losing all that
  // is kept.
  for (const std::u16string Name : {u"a.txt", u"b.txt"}) {
    EFI_FILE_PROTOCOL *File = OpenOrFail(Name, kReadWrite);
    auto Record = Info(File);
    AsInfo(Record)->Attribute |= EFI_FILE_HIDDEN;
    ASSERT_EQ(SetFileInfo(File, Record), EFI_SUCCESS);
    File->Close(File);
  }
  EFI_FILE_PROTOCOL *A = OpenOrFail(u"a.txt", kReadWrite);
  EXPECT_EQ(A->Delete(A), EFI_SUCCESS);
  // A new a.txt does not inherit the old one's hidden bit; b.txt keeps its own.
  EFI_FILE_PROTOCOL *NewA = OpenOrFail(u"a.txt", kCreate);
  auto NewInfo = Info(NewA);
  EXPECT_EQ(AsInfo(NewInfo)->Attribute & EFI_FILE_HIDDEN, 0u);
  EFI_FILE_PROTOCOL *B = OpenOrFail(u"b.txt", kRead);
  auto BInfo = Info(B);
  EXPECT_NE(AsInfo(BInfo)->Attribute & EFI_FILE_HIDDEN, 0u);
  NewA->Close(NewA);
  B->Close(B);
}

TEST_F(HostVolumeTest, FullVolumeRefusesTheWriteAndKeepsTheFile)
{
  Put("other.bin", std::string(40, 'o'));
  Put("f.bin", std::string(50, 'f'));
  // The two files hold 90 of the 100 bytes allowed, so f.bin can grow by 10 and no more.
  Mount(false, 100);
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.bin", kReadWrite);
  // From the end at 50, 11 bytes would bring the total to 101 and have to be refused whole, while
  // 10 bring it to exactly 100. The single byte at 1000 is refused because the file would grow to
  // reach it.
  struct {
    const char *What;
    UINT64 Position;
    size_t Length;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"overwrite in place needs no room", 0, 50, EFI_SUCCESS},
      {"past the limit at the end", kEndOfFile, 11, EFI_VOLUME_FULL},
      {"far past the end", 1000, 1, EFI_VOLUME_FULL},
      {"exactly to the limit", kEndOfFile, 10, EFI_SUCCESS},
      {"one byte more", kEndOfFile, 1, EFI_VOLUME_FULL},
  };
  std::string Expected(50, 'f');
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    ASSERT_EQ(File->SetPosition(File, Case.Position), EFI_SUCCESS);
    UINT64 Before = 0;
    // Turns the end-of-file mark into the real offset, 50 at first, which the expected text below
    // needs as its place.
    File->GetPosition(File, &Before);
    UINTN Written = 0;
    const std::string Data(Case.Length, 'n');
    EXPECT_EQ(WriteText(File, Data, &Written), Case.Expected);
    if (Case.Expected == EFI_SUCCESS) {
      Expected.replace(size_t(Before), Data.size(), Data);
      EXPECT_EQ(Written, Data.size());
    } else {
      EXPECT_EQ(Written, 0u);
    }
    EXPECT_EQ(Content("f.bin"), Expected);
  }
  auto Record = Info(File);
  // With the 40 bytes of other.bin this would make 101, so growing through the file's information
  // has to meet the same limit as a write.
  AsInfo(Record)->FileSize = 61;
  EXPECT_EQ(SetFileInfo(File, Record), EFI_VOLUME_FULL);
  EXPECT_EQ(Content("f.bin")->size(), 60u);
  File->Close(File);
}

TEST_F(HostVolumeTest, ReadOnlyVolumeRefusesEveryChange)
{
  Put("f.txt", "f");
  Put("full/x.txt", "x");
  Mount(true);
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.txt", kRead);
  EFI_FILE_PROTOCOL *Full = OpenOrFail(u"full", kRead);
  struct {
    const char *What;
    // Run one by one in the loop and not when the table is made, so each result belongs to the row
    // named in the trace.
    std::function<EFI_STATUS()> Change;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"open for writing",
       [&] {
         EFI_FILE_PROTOCOL *F;
         return Open(u"f.txt", kReadWrite, &F);
       },
       EFI_WRITE_PROTECTED},
      {"create",
       [&] {
         EFI_FILE_PROTOCOL *F;
         return Open(u"g.txt", kCreate, &F);
       },
       EFI_WRITE_PROTECTED},
      {"make a folder",
       [&] {
         EFI_FILE_PROTOCOL *F;
         return Open(u"g", kCreate, &F, EFI_FILE_DIRECTORY);
       },
       EFI_WRITE_PROTECTED},
      {"write", [&] { return WriteText(File, "x"); }, EFI_WRITE_PROTECTED},
      {"flush", [&] { return File->Flush(File); }, EFI_ACCESS_DENIED},
      {"file info",
       [&] {
         auto R = Info(File);
         AsInfo(R)->FileSize = 0;
         return SetFileInfo(File, R);
       },
       EFI_WRITE_PROTECTED},
      {"rename",
       [&] {
         auto R = InfoNamed(File, u"g.txt");
         return SetFileInfo(File, R);
       },
       EFI_WRITE_PROTECTED},
      {"label",
       [&] {
         const CHAR16 Label[] = u"NEW";
         return Root()->SetInfo(Root(), &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(Label), Label);
       },
       EFI_WRITE_PROTECTED},
      {"delete a file",
       [&] {
         // Delete closes its handle even when it fails, so it gets one of its own; File is still
         // used by other rows and closed at the end.
         EFI_FILE_PROTOCOL *F = OpenOrFail(u"f.txt", kRead);
         return F->Delete(F);
       },
       EFI_WARN_DELETE_FAILURE},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(Case.Change(), Case.Expected);
  }
  // Nothing was added either: the refused label and attributes left no metadata file.
  EXPECT_EQ(HostNames(), (std::set<std::string>{"f.txt", "full"}));
  EXPECT_EQ(Content("f.txt"), "f");
  auto Label = Info(Root(), gEfiFileSystemVolumeLabelInfoIdGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Label.data())), u"TESSEL");
  File->Close(File);
  Full->Close(Full);
}

TEST_F(HostVolumeTest, InjectedFaultsFailTheirMemberAndChangeNothing)
{
  // Service names the member whose fault is armed, and Call makes one call that would otherwise
  // succeed, so an error can only come from the fault.
  struct {
    const char *Service;
    std::function<EFI_STATUS(EFI_FILE_PROTOCOL *)> Call;
  } const Cases[] = {
      {"FileOpen",
       [&](EFI_FILE_PROTOCOL *) {
         EFI_FILE_PROTOCOL *F;
         return Open(u"new.txt", kCreate, &F);
       }},
      {"FileRead",
       [](EFI_FILE_PROTOCOL *F) {
         char Buffer[8];
         UINTN Size = sizeof(Buffer);
         return F->Read(F, &Size, Buffer);
       }},
      {"FileWrite", [](EFI_FILE_PROTOCOL *F) { return WriteText(F, "XXXX"); }},
      {"FileFlush", [](EFI_FILE_PROTOCOL *F) { return F->Flush(F); }},
      {"FileSetInfo",
       [&](EFI_FILE_PROTOCOL *F) {
         auto R = Info(F);
         AsInfo(R)->FileSize = 0;
         return SetFileInfo(F, R);
       }},
      {"FileDelete", [](EFI_FILE_PROTOCOL *F) { return F->Delete(F); }},
  };
  Mount();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Service);
    Put("f.txt", "data");
    EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.txt", kReadWrite);
    // Armed after the file was opened, so the FileOpen fault meets the row's own open and not the
    // one that prepares it.
    B().Faults().Arm(Case.Service, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(Case.Call(File), EFI_DEVICE_ERROR);
    EXPECT_EQ(Content("f.txt"), "data");
    EXPECT_FALSE(fs::exists(Folder() / "new.txt"));
    // Delete has already ended its handle, also when it failed, so only the other rows close
    // theirs.
    if (std::string(Case.Service) != "FileDelete") {
      EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    }
    // Disarmed before the next row, which opens its file again and needs that to work.
    B().Faults().Clear();
  }
}

TEST_F(HostVolumeTest, StaleAndForeignHandlesAreRefused)
{
  Put("f.txt", "f");
  Mount();
  EFI_FILE_PROTOCOL *File = OpenOrFail(u"f.txt", kRead);
  // Keeps the member functions callable after Close, when File may only be passed as a value and
  // no longer read through.
  EFI_FILE_PROTOCOL Copy = *File;
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  UINT64 Position = 0;
  EXPECT_EQ(Copy.GetPosition(File, &Position), EFI_INVALID_PARAMETER);
  // The copy has all the right members but is not a handle the volume gave out, so it has to be
  // refused by where it is and not by what it holds.
  EXPECT_EQ(Copy.GetPosition(&Copy, &Position), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Copy.Close(nullptr), EFI_INVALID_PARAMETER);
  EFI_FILE_IO_TOKEN Token{};
  EXPECT_EQ(Root()->ReadEx(Root(), &Token), EFI_UNSUPPORTED);
}

} // namespace
} // namespace Host::Test
