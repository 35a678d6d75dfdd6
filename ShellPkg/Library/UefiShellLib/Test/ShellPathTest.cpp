// Names and paths: the search along the current directory and the "path" variable,
// extensions, directory and plain-file tests, reachability and full path names.
#include "ShellTest.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

namespace Host::Test {
namespace {

// Takes a pool text the library returned.
std::optional<std::u16string> Taken(CHAR16 *Text)
{
  // A null result becomes nullopt, so a test can tell "nothing found" from an empty text.
  if (Text == nullptr) {
    return std::nullopt;
  }
  std::u16string Copy = Text;
  // The text is copied first, because the pool block is gone after this call and the caller keeps
  // just the copy.
  PoolFree(Text);
  return Copy;
}

// Volume fs0: holds the name x.efi three times: as a plain file in efi\boot and in dir, and as a
// folder in efi\tools. The full name a search returns therefore tells which directory supplied it.
class ShellPathTest : public ShellTest {
protected:
  ShellPathTest()
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    PutFile(u"fs0:", "efi/boot/x.efi", "boot");
    // A folder that carries a file's name. A search that took whatever exists under the name would
    // stop here instead of going on to the next entry.
    PutFolder(u"fs0:", "efi/tools/x.efi");
    PutFile(u"fs0:", "here.efi", "here");
    PutFile(u"fs0:", "dir/in.efi", "in");
    PutFile(u"fs0:", "dir/x.efi", "dir");
  }
};

// A null Path or Cwd leaves that variable unset, which is not the same as setting it to an empty
// text. A null Found means that the search must fail.
struct SearchCase {
  const char *Name;
  const char16_t *FileName;
  const char16_t *Path; // the "path" variable, or unset
  const char16_t *Cwd;  // the "cwd" variable, or unset
  const char16_t *Found;
};

// In the first case efi\tools\x.efi exists but is a folder, so the search passes it and returns
// efi\boot\x.efi. With cwd set to fs0:\dir, the sixth case returns dir\x.efi although the path
// entry efi\boot would match too. An entry that leads nowhere, such as fs5:\, does not end the
// search.
const SearchCase kSearchCases[] = {
    {"SkipsDirectoriesAlongThePath", u"x.efi", u"fs0:\\efi\\tools\\;fs0:\\efi\\boot\\;fs0:\\", nullptr,
     u"fs0:\\efi\\boot\\x.efi"},
    {"AddsTheSeparatorToEntries", u"x.efi", u"fs0:\\efi\\tools;fs0:\\efi\\boot", nullptr, u"fs0:\\efi\\boot\\x.efi"},
    {"DropsTheNamesLeadingSeparator", u"\\x.efi", u"fs0:\\efi\\boot\\", nullptr, u"fs0:\\efi\\boot\\x.efi"},
    {"NameAsGivenComesFirst", u"fs0:\\here.efi", u"fs0:\\dir", nullptr, u"fs0:\\here.efi"},
    {"CurrentDirectoryVariable", u"in.efi", nullptr, u"fs0:\\dir", u"fs0:\\dir\\in.efi"},
    {"CurrentDirectoryBeforeThePath", u"x.efi", u"fs0:\\efi\\boot", u"fs0:\\dir", u"fs0:\\dir\\x.efi"},
    {"EmptyEntryGetsASeparator", u"in.efi", u";fs0:\\dir", nullptr, u"fs0:\\dir\\in.efi"},
    {"LastEntryIsSearched", u"in.efi", u"fs0:\\efi;fs0:\\dir", nullptr, u"fs0:\\dir\\in.efi"},
    {"OnlyADirectoryOnThePath", u"x.efi", u"fs0:\\efi\\tools\\", nullptr, nullptr},
    {"UnknownName", u"none.efi", u"fs0:\\efi\\boot;fs0:\\", u"fs0:\\dir", nullptr},
    {"NoVariablesAtAll", u"x.efi", nullptr, nullptr, nullptr},
    {"UnknownMappingOnThePath", u"x.efi", u"fs5:\\;fs0:\\efi\\boot", nullptr, u"fs0:\\efi\\boot\\x.efi"},
};

// GoogleTest picks this overload up by argument lookup, so a failing case shows its name and not
// the raw bytes of the struct.
void PrintTo(const SearchCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ShellSearchTest : public ShellPathTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(ShellSearchTest, FindsTheFirstReadablePlainFile)
{
  const SearchCase &Case = GetParam();
  if (Case.Path != nullptr) {
    SetEnv(u"path", Case.Path);
  }
  if (Case.Cwd != nullptr) {
    SetEnv(u"cwd", Case.Cwd);
  }
  const auto Found = Taken(FindFileOnPath(Case.FileName));
  EXPECT_EQ(Found, Case.Found != nullptr ? std::optional<std::u16string>(Case.Found) : std::nullopt);
  // Reachability has to agree with the search for the same name, so both are judged by the one
  // Found column.
  EXPECT_EQ(IsFileReachable(Case.FileName), Case.Found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND);
  // A search opens candidates to test them. The handles of those it rejects must be closed as well
  // as that of the match.
  EXPECT_EQ(OpenShellFiles(), 0u);
}

// GoogleTest requires unique test names made of letters, digits and underscores, so a new entry's
// Name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Searches, ShellSearchTest, ::testing::ValuesIn(kSearchCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ShellPathTest, EmptyPathEntryIsTheRootOfTheCurrentMapping)
{
  SetCurDir(u"fs0:\\dir");
  // A lone semicolon gives an empty entry, and with the separator added the candidate is
  // \here.efi. It resolves to the root of fs0: and not to fs0:\dir, where no here.efi exists. The
  // name comes back without a mapping in front.
  SetEnv(u"path", u";");
  EXPECT_EQ(Taken(FindFileOnPath(u"here.efi")), std::u16string(u"\\here.efi"));
}

TEST_F(ShellPathTest, ExtensionsAreTriedInTheirOrder)
{
  // The bare name goes first, so bin\test wins in the first case. After that the order of the list
  // decides. The result carries the extension as the list spells it, test.NSH for a file made as
  // test.nsh. A null list leaves just the bare name to try.
  const struct {
    std::vector<const char *> Files;
    const char16_t *Extensions;
    const char16_t *Found;
  } Cases[] = {
      {{"bin/test", "bin/test.nsh", "bin/test.efi"}, u".NSH;.EFI", u"fs0:\\bin\\test"},
      {{"bin/test.nsh", "bin/test.efi"}, u".NSH;.EFI", u"fs0:\\bin\\test.NSH"},
      {{"bin/test.efi"}, u".NSH;.EFI", u"fs0:\\bin\\test.EFI"},
      {{"bin/test.efi"}, u".EFI;.NSH", u"fs0:\\bin\\test.EFI"},
      {{"bin/test.efi"}, nullptr, nullptr},
      {{"bin/test.txt"}, u".NSH;.EFI", nullptr},
  };
  SetEnv(u"path", u"fs0:\\bin");
  for (const auto &Case : Cases) {
    // Files of the case before must go, or bin\test from the first case would win in the later
    // ones too.
    std::filesystem::remove_all(Folder() / "bin");
    for (const char *File : Case.Files) {
      PutFile(u"fs0:", File, "x");
    }
    const auto Found = Taken(FindFileWithExtensions(u"test", Case.Extensions));
    EXPECT_EQ(Found, Case.Found != nullptr ? std::optional<std::u16string>(Case.Found) : std::nullopt)
        << Case.Files.size() << " files";
  }
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellPathTest, DirectoriesAndPlainFilesAreTold)
{
  const struct {
    const char16_t *Name;
    EFI_STATUS Directory;
    EFI_STATUS Plain;
  } Cases[] = {
      {u"fs0:\\dir", EFI_SUCCESS, EFI_NOT_FOUND},      {u"fs0:\\dir\\", EFI_SUCCESS, EFI_NOT_FOUND},
      {u"fs0:\\here.efi", EFI_NOT_FOUND, EFI_SUCCESS}, {u"here.efi", EFI_NOT_FOUND, EFI_SUCCESS},
      {u"fs0:\\", EFI_SUCCESS, EFI_NOT_FOUND},         {u"fs0:\\missing", EFI_NOT_FOUND, EFI_NOT_FOUND},
      {u"fs9:\\", EFI_NOT_FOUND, EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    // The names are plain ASCII, so narrowing them unit by unit loses nothing and gives the
    // failure message a printable text.
    const std::string Name(Case.Name, Case.Name + std::char_traits<char16_t>::length(Case.Name));
    EXPECT_EQ(IsDirectoryPath(Case.Name), Case.Directory) << Name;
    EXPECT_EQ(IsPlainFile(Case.Name), Case.Plain) << Name;
  }
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellPathTest, MappingRootIsADirectoryEvenWhenItCannotBeOpened)
{
  // With opens by name failing, EFI_SUCCESS can only come from a check that needs no open. A known
  // mapping followed by one separator passes, in either letter case and with either slash. The
  // bare fs0:, a doubled separator and the unknown fs9: do not count as a root and yield the error
  // of the open.
  Shell().OpenFileByName = [](const CHAR16 *, SHELL_FILE_HANDLE *, UINT64) -> EFI_STATUS EFIAPI {
    return EFI_DEVICE_ERROR;
  };
  const struct {
    const char16_t *Name;
    EFI_STATUS Directory;
  } Cases[] = {
      {u"fs0:\\", EFI_SUCCESS},    {u"FS0:/", EFI_SUCCESS},       {u"fs0:\\dir", EFI_DEVICE_ERROR},
      {u"fs0:", EFI_DEVICE_ERROR}, {u"fs9:\\", EFI_DEVICE_ERROR}, {u"fs0:\\\\", EFI_DEVICE_ERROR},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(IsDirectoryPath(Case.Name), Case.Directory);
  }
}

TEST_F(ShellPathTest, FullPathsFromTheCurrentDirectories)
{
  MountVolume(u"fs1:");
  PutFolder(u"fs1:", "sub");
  // Two current directories are in play: fs1: has its own, sub, while the cwd variable names
  // fs0:\dir. A path without a mapping starts from cwd, and fs1:z starts from fs1:\sub.
  SetCurDir(u"fs1:\\sub", false);
  SetEnv(u"cwd", u"fs0:\\dir");
  const struct {
    const char16_t *Path;
    const char16_t *Full;
  } Cases[] = {
      {u"\\x\\..\\y.nsh", u"fs0:\\y.nsh"},  {u"y.nsh", u"fs0:\\dir\\y.nsh"}, {u"/a/./b", u"fs0:\\a\\b"},
      {u"a\\\\b\\.", u"fs0:\\dir\\a\\b\\"}, {u"..\\up", u"fs0:\\up"},        {u"fs1:z", u"fs1:\\sub\\z"},
      {u"fs1:\\abs", u"fs1:\\abs"},         {u"fs0:rel", u"fs0:\\rel"},      {u"fs9:q", u"fs9:q"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Taken(MakeFullPath(Case.Path)), std::u16string(Case.Full));
  }
  EXPECT_EQ(MakeFullPath(nullptr), nullptr);
}

TEST_F(ShellPathTest, FullPathWithoutCurrentDirectoryIsACopy)
{
  // With no current directory nothing is put in front, yet the dots are still resolved: a\b\..\c
  // loses b and becomes a\c.
  EXPECT_EQ(Taken(MakeFullPath(u"a\\b\\..\\c")), std::u16string(u"a\\c"));
}

} // namespace
} // namespace Host::Test
