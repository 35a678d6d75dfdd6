// File lists from patterns: wildcards and quotation marks through the shell protocol,
// lists the caller passes in, the older environment's records, and release.
#include "ShellTest.h"

#include "Faults.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <algorithm>

namespace Host::Test {
namespace {

// Sorts the names so that a comparison does not depend on the order in which the list was built. A
// null list gives an empty vector, so a pattern without matches can go through the same check as
// one with matches.
std::vector<std::u16string> FullNames(EFI_SHELL_FILE_INFO *List)
{
  std::vector<std::u16string> Names;
  if (List == nullptr) {
    return Names;
  }
  // The pointer the caller holds is a list head and not a file, so the walk starts after it and
  // stops when the links lead back to it.
  for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    // The cast from link to node holds because Link is the first member of EFI_SHELL_FILE_INFO.
    Names.push_back(reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link)->FullName);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// The file set decides the expected matches below: adding a .txt or .log file to the root changes
// the results of the wildcard cases. The text of a file is its own name.
class ShellFileListTest : public ShellTest {
protected:
  ShellFileListTest()
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    for (const char *Name : {"a.txt", "b.txt", "c.log", "my file.txt", "ab.txt", "dir/x.txt"}) {
      PutFile(u"fs0:", Name, Name);
    }
  }
};

// Matches must be written in sorted order, since it is compared with the output of FullNames.
// SeenByShell is the pattern that has to arrive at the shell protocol, which differs from Arg when
// Arg holds quotation marks.
struct PatternCase {
  const char *Name;
  const char16_t *Arg;
  EFI_STATUS Status;
  std::vector<std::u16string> Matches;
  const char16_t *SeenByShell;
};

// Quotation marks are dropped wherever they stand: fs0:\"my" ""file.txt loses four of them and
// becomes fs0:\my file.txt, with its space kept. A relative pattern reaches the shell as it was
// given, while the names that come back carry the mapping. dir\x.txt is absent from the *.txt case
// because the star does not reach into a subfolder.
const PatternCase kPatternCases[] = {
    {"StarMatchesEveryExtension",
     u"fs0:\\*.txt",
     EFI_SUCCESS,
     {u"fs0:\\a.txt", u"fs0:\\ab.txt", u"fs0:\\b.txt", u"fs0:\\my file.txt"},
     u"fs0:\\*.txt"},
    {"QuestionMarkIsOneCharacter", u"fs0:\\?.txt", EFI_SUCCESS, {u"fs0:\\a.txt", u"fs0:\\b.txt"}, u"fs0:\\?.txt"},
    {"QuotedNameWithSpace", u"\"fs0:\\my file.txt\"", EFI_SUCCESS, {u"fs0:\\my file.txt"}, u"fs0:\\my file.txt"},
    {"QuotesInsideTheName", u"fs0:\\\"my\" \"\"file.txt", EFI_SUCCESS, {u"fs0:\\my file.txt"}, u"fs0:\\my file.txt"},
    {"RelativeToTheCurrentDirectory", u"*.log", EFI_SUCCESS, {u"fs0:\\c.log"}, u"*.log"},
    {"WildcardInASubfolder", u"fs0:\\dir\\*", EFI_SUCCESS, {u"fs0:\\dir\\x.txt"}, u"fs0:\\dir\\*"},
    {"PlainName", u"fs0:\\c.log", EFI_SUCCESS, {u"fs0:\\c.log"}, u"fs0:\\c.log"},
    {"NothingMatches", u"fs0:\\*.none", EFI_NOT_FOUND, {}, u"fs0:\\*.none"},
    {"MissingPlainName", u"fs0:\\none.txt", EFI_NOT_FOUND, {}, u"fs0:\\none.txt"},
    {"UnknownMapping", u"fs7:\\*", EFI_NOT_FOUND, {}, u"fs7:\\*"},
};

void PrintTo(const PatternCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ShellPatternTest : public ShellFileListTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(ShellPatternTest, ListsTheMatchesWithOpenHandles)
{
  const PatternCase &Case = GetParam();
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(OpenFileListForPattern(Case.Arg, EFI_FILE_MODE_READ, &List), Case.Status);
  EXPECT_EQ(LastOpenFileListPattern(), Case.SeenByShell);
  EXPECT_EQ(FullNames(List), Case.Matches);
  // A pattern without matches must leave the caller's pointer null, so there is nothing to walk or
  // release.
  if (Case.Status != EFI_SUCCESS) {
    EXPECT_EQ(List, nullptr);
    return;
  }
  ASSERT_NE(List, nullptr);
  for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    const auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
    EXPECT_EQ(Node->Status, EFI_SUCCESS);
    EXPECT_NE(Node->Handle, nullptr);
    ASSERT_NE(Node->Info, nullptr);
    // The name appears three times in a node: in its file information, in FileName and at the end
    // of FullName. The three have to agree.
    EXPECT_EQ(std::u16string(Node->Info->FileName), Node->FileName);
    EXPECT_TRUE(std::u16string(Node->FullName).ends_with(Node->FileName));
  }
  // Releasing takes the address of the pointer because it also sets the pointer to null. The count
  // of open files then shows that the handles in the nodes were closed.
  EXPECT_EQ(ReleaseFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(OpenShellFiles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ShellPatternTest, ::testing::ValuesIn(kPatternCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Three calls share one list. The first gives a.txt, the second adds c.log, and the third matches
// a.txt and b.txt but adds just b.txt, which makes three names.
TEST_F(ShellFileListTest, NewMatchesJoinTheCallersListWithoutDuplicates)
{
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(OpenFileListForPattern(u"fs0:\\a.txt", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO *const Head = List;
  EXPECT_EQ(OpenFileListForPattern(u"fs0:\\*.log", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EXPECT_EQ(OpenFileListForPattern(u"fs0:\\?.txt", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  // The head made by the first call stays in use, so a pointer the caller saved earlier remains
  // good after more matches are added.
  EXPECT_EQ(List, Head);
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"fs0:\\a.txt", u"fs0:\\b.txt", u"fs0:\\c.log"}));
  // Nothing new: the list keeps what it had.
  EXPECT_EQ(OpenFileListForPattern(u"fs0:\\*.none", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(FullNames(List).size(), 3u);
  EXPECT_EQ(ReleaseFileList(&List), EFI_SUCCESS);
  // The third call matched a.txt a second time, so a zero here also means that no handle was left
  // behind for the dropped duplicate.
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellFileListTest, RefusesMissingArguments)
{
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(OpenFileListForPattern(nullptr, EFI_FILE_MODE_READ, &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(OpenFileListForPattern(u"*", EFI_FILE_MODE_READ, nullptr), EFI_INVALID_PARAMETER);
  // Both bad calls must be turned away before the shell protocol is asked for anything.
  EXPECT_EQ(OpenFileListCalls(), 0u);
  EXPECT_EQ(ReleaseFileList(&List), EFI_SUCCESS); // a NULL list
}

TEST_F(ShellFileListTest, OutOfMemoryBeforeTheShellIsCalledIsReported)
{
  // The copy without quotation marks, then the new list's head.
  for (unsigned Nth : {1u, 2u}) {
    // Nth picks which allocation fails, counted from this point on: 1 makes the copy fail, and 2
    // lets the copy succeed and fails the head.
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EFI_SHELL_FILE_INFO *List = nullptr;
    EXPECT_EQ(OpenFileListForPattern(u"fs0:\\*.log", EFI_FILE_MODE_READ, &List), EFI_OUT_OF_RESOURCES) << Nth;
    EXPECT_EQ(List, nullptr);
    EXPECT_EQ(OpenFileListCalls(), 0u);
    // Disarms the fault before the next round arms it with another count.
    B().Faults().Clear();
  }
  CHAR16 *Clean = nullptr;
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CopyWithoutQuotes(u"\"x\"", &Clean), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Clean, nullptr);
}

// A pattern counts as existing when it matches at least one file. A.TXT finds a.txt, so the lookup
// ignores case, and quotation marks around a name are dropped here too.
TEST_F(ShellFileListTest, FileNameExistsForNamesAndPatterns)
{
  const struct {
    const char16_t *Name;
    EFI_STATUS Status;
  } Cases[] = {
      {u"fs0:\\a.txt", EFI_SUCCESS},           {u"fs0:\\A.TXT", EFI_SUCCESS}, {u"fs0:\\*.log", EFI_SUCCESS},
      {u"\"fs0:\\my file.txt\"", EFI_SUCCESS}, {u"fs0:\\zz*", EFI_NOT_FOUND}, {u"fs0:\\dir\\none", EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(FileNameExists(Case.Name), Case.Status) << std::string(Case.Name, Case.Name + 12);
  }
  // Asking whether a name exists must not leave a file open, whatever the answer was.
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellFileListTest, CopyWithoutQuotesRemovesEveryQuotationMark)
{
  // Marks need not come in pairs: three of them before x leave x, and a single one leaves the
  // empty string.
  const struct {
    const char16_t *Text;
    const char16_t *Clean;
  } Cases[] = {
      {u"\"a\"", u"a"}, {u"\"\"\"x", u"x"}, {u"no quotes", u"no quotes"}, {u"\"\"", u""}, {u"a\"\"b", u"ab"},
      {u"\"", u""},     {u"", u""},
  };
  CHAR16 *Unused = nullptr;
  EXPECT_EQ(CopyWithoutQuotes(nullptr, &Unused), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CopyWithoutQuotes(u"x", nullptr), EFI_INVALID_PARAMETER);
  for (const auto &Case : Cases) {
    CHAR16 *Clean = nullptr;
    ASSERT_EQ(CopyWithoutQuotes(Case.Text, &Clean), EFI_SUCCESS);
    // An empty result is still an allocated string with a terminator, not a null pointer, and the
    // caller frees it like the others.
    ASSERT_NE(Clean, nullptr);
    EXPECT_EQ(std::u16string(Clean), Case.Clean);
    PoolFree(Clean);
  }
}

// With neither the shell protocol nor the shell parameters installed, and no older environment
// either, the library has nothing to bind to.
class ShellFileListUnboundTest : public ShellTest {
protected:
  ShellFileListUnboundTest() : ShellTest({.InstallShell = false, .InstallParameters = false}) {}
};

TEST_F(ShellFileListUnboundTest, WithoutAnyShellListsAreUnsupported)
{
  EXPECT_EQ(InitShellAccess(), EFI_NOT_FOUND);
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(OpenFileListForPattern(u"fs0:\\*", EFI_FILE_MODE_READ, &List), EFI_UNSUPPORTED);
  EXPECT_EQ(List, nullptr);
  // Even a null list is refused here, whereas the same call succeeds once a shell is bound.
  EXPECT_EQ(ReleaseFileList(&List), EFI_UNSUPPORTED);
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(OpenShellFile(u"fs0:\\x", &Handle, EFI_FILE_MODE_READ, 0), EFI_UNSUPPORTED);
}

// The older environment: its expansion gives records of its own that the library copies.
class ShellLegacyListTest : public ShellTest {
protected:
  // The environment's callbacks and both older protocols have to be in place before
  // InitShellAccess runs, as it is expected to succeed with nothing but these to find.
  ShellLegacyListTest() : ShellTest({.InstallShell = false, .InstallParameters = false})
  {
    // The callbacks are plain function pointers with no room for a context, so they reach the
    // running fixture through this static pointer.
    Active_ = this;
    Environment_.SignatureGuid = gLegacyShellEnvironmentSignatureGuid;
    Environment_.FileMetaArg = [](const CHAR16 *Arg, LIST_LINK *Head) -> EFI_STATUS EFIAPI {
      return Active_->Expand(Arg, Head);
    };
    Environment_.FreeFileList = [](LIST_LINK *Head) -> EFI_STATUS EFIAPI { return Active_->FreeExpanded(Head); };
    // InstallProtocolInterface takes the address of a handle, so a local copy is passed. Both
    // protocols go on the image's own handle.
    EFI_HANDLE Image = gImageHandle;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellEnvironmentGuid, EFI_NATIVE_INTERFACE, &Environment_),
              EFI_SUCCESS);
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellInterfaceGuid, EFI_NATIVE_INTERFACE, &Interface_),
              EFI_SUCCESS);
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    PutFile(u"fs0:", "one.txt", "1");
    PutFile(u"fs0:", "two.txt", "22");
  }
  // Clears the pointer so that it does not outlive the fixture it refers to.
  ~ShellLegacyListTest() override { Active_ = nullptr; }

  // Owns the strings and the information block that Arg points into, so a record must stay alive
  // and in place for as long as Arg is in use.
  struct Record {
    LEGACY_SHELL_FILE_ARG Arg{};
    std::u16string FullName, FileName;
    std::vector<UINT8> Info;
  };

  // Opens a file of the volume's root without going through the library, so the record holds a
  // real handle. The root is closed again at once, since the file handle does not depend on it.
  EFI_FILE_PROTOCOL *OpenDirect(const CHAR16 *Name)
  {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Fs)),
              EFI_SUCCESS);
    EFI_FILE_PROTOCOL *Root = nullptr;
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
    EXPECT_EQ(Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    Root->Close(Root);
    return File;
  }

  // Records for the names in Pending_; a name starting with '!' is a failed record.
  EFI_STATUS Expand(const CHAR16 *Arg, LIST_LINK *Head)
  {
    // Kept so that a test can see the pattern the library passed on, after its own changes to it.
    LastArg_ = Arg;
    for (const auto &Name : Pending_) {
      auto R = std::make_unique<Record>();
      const bool Failed = Name[0] == u'!';
      R->FileName = Failed ? Name.substr(1) : Name;
      R->FullName = u"fs0:\\" + R->FileName;
      R->Arg.Signature = LEGACY_SHELL_FILE_ARG_SIGNATURE;
      R->Arg.Status = Failed ? EFI_NOT_FOUND : EFI_SUCCESS;
      R->Arg.FullName = R->FullName.data();
      R->Arg.FileName = R->FileName.data();
      if (!Failed) {
        R->Arg.Handle = OpenDirect(R->FileName.c_str());
        // The block is the fixed part plus the name and its terminator at two bytes a character:
        // one.txt takes (7 + 1) * 2 = 16 bytes beyond the fixed part.
        R->Info.resize(SIZE_OF_EFI_FILE_INFO + (R->FileName.size() + 1) * 2);
        auto *Info = reinterpret_cast<EFI_FILE_INFO *>(R->Info.data());
        Info->Size = R->Info.size();
        // The size is the length of the name and not of the file, so a test can tell that the
        // information was copied from this record.
        Info->FileSize = R->FileName.size();
        std::copy(R->FileName.begin(), R->FileName.end() + 1, Info->FileName);
        R->Arg.Info = Info;
      }
      // Failed records are linked in as well, without handle or information, so the library has to
      // pick out the good ones itself.
      InsertAtListTail(Head, &R->Arg.Link);
      // Moving the unique_ptr leaves the Record at its address, so the link just inserted and the
      // pointers in Arg stay good.
      Records_.push_back(std::move(R));
    }
    // A list made up of failed records still returns success. The error is for an expansion that
    // yields no records at all.
    return Pending_.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  // Closes the handles still present in the records, so a handle the library keeps must have been
  // taken out of its record before this call. The records are unlinked but not destroyed; Records_
  // keeps them for later checks.
  EFI_STATUS FreeExpanded(LIST_LINK *Head)
  {
    FreeCalls_++;
    while (!IsListEmpty(Head)) {
      LIST_LINK *Link = GetFirstNode(Head);
      UnlinkNode(Link);
      auto *Arg = BASE_CR(Link, LEGACY_SHELL_FILE_ARG, Link);
      if (Arg->Handle != nullptr) {
        Arg->Handle->Close(Arg->Handle);
        Arg->Handle = nullptr;
      }
    }
    return EFI_SUCCESS;
  }

  static ShellLegacyListTest *Active_;
  LEGACY_SHELL_ENVIRONMENT Environment_{};
  LEGACY_SHELL_INTERFACE Interface_{};
  std::vector<std::u16string> Pending_;
  std::vector<std::unique_ptr<Record>> Records_;
  std::u16string LastArg_;
  unsigned FreeCalls_ = 0;
};

ShellLegacyListTest *ShellLegacyListTest::Active_ = nullptr;

TEST_F(ShellLegacyListTest, SuccessfulRecordsAreCopiedAndTheirHandlesMoved)
{
  Pending_ = {u"one.txt", u"!lost.txt", u"two.txt"};
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(OpenFileListForPattern(u"\"fs0:\\*.txt\"", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EXPECT_EQ(LastArg_, u"fs0:\\*.txt");
  // The environment's list has to be given back exactly once after the copying.
  EXPECT_EQ(FreeCalls_, 1u);
  ASSERT_NE(List, nullptr);
  std::vector<std::u16string> Names;
  std::vector<UINT64> Sizes;
  for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    const auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
    Names.push_back(Node->FileName);
    EXPECT_NE(Node->Handle, nullptr);
    ASSERT_NE(Node->Info, nullptr);
    Sizes.push_back(Node->Info->FileSize);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"one.txt", u"two.txt"}));
  // Both names have seven characters, while the files hold one and two bytes, so these sizes can
  // come from the records alone.
  EXPECT_EQ(Sizes, (std::vector<UINT64>{7, 7}));
  for (const auto &R : Records_) {
    EXPECT_EQ(R->Arg.Handle, nullptr); // moved, or never opened
  }
  // The handles now belong to the list and close with it.
  EXPECT_EQ(ReleaseFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
}

// Two ways to end without a match: first the expansion succeeds but both its records failed, then
// it returns an error itself. The caller sees the same status and a null list in both.
TEST_F(ShellLegacyListTest, OnlyFailedRecordsMatchNothing)
{
  Pending_ = {u"!a", u"!b"};
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(OpenFileListForPattern(u"fs0:\\*", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
  Pending_.clear();
  EXPECT_EQ(OpenFileListForPattern(u"fs0:\\*", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
}

TEST_F(ShellLegacyListTest, FailedExpansionKeepsTheCallersList)
{
  Pending_ = {u"one.txt"};
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(OpenFileListForPattern(u"fs0:\\one.txt", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO *const Kept = List;
  Pending_.clear();
  EXPECT_EQ(OpenFileListForPattern(u"fs0:\\none", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  // The failed call neither replaces nor releases the list that was passed in, so the caller still
  // has to release it.
  EXPECT_EQ(List, Kept);
  EXPECT_EQ(FullNames(List), std::vector<std::u16string>{u"fs0:\\one.txt"});
  EXPECT_EQ(ReleaseFileList(&List), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test
