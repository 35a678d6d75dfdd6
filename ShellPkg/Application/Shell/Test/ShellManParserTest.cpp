// Help pages read from ".man" files on the search path: the title that names the
// command, the wanted sections, the brief description.
#include "HiiDatabase.h"
#include "Images.h"
#include "ManPageProbeStrDefs.h"
#include "Memory.h"
#include "ShellManParser.h"
#include "ShellTest.h"

#include <Protocol/LoadedImage.h>

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/ShellLib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace Host::Test {
namespace {

// Takes over a pool string: copies it, frees it and returns the copy. Null becomes an empty
// optional, which keeps "no text" apart from a text of length zero. Call it before comparing
// PoolHeld, or the returned text counts as a leak.
std::optional<std::u16string> Taken(CHAR16 *Text)
{
  if (Text == nullptr) {
    return std::nullopt;
  }
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

// A UCS-2 file with its byte-order mark.
std::string Ucs2File(const std::u16string &Text)
{
  // The mark and the characters are little-endian, low byte first: 'A' (0x0041) becomes the bytes
  // 41 00.
  std::string Bytes = "\xFF\xFE";
  for (char16_t Char : Text) {
    Bytes.push_back(static_cast<char>(Char & 0xFF));
    Bytes.push_back(static_cast<char>(Char >> 8));
  }
  return Bytes;
}

// A page with traps for the parser: lines starting with # that must not reach the help text, and a
// second title whose NAME section must not be added to the first page.
constexpr const char *kFooPage = ".TH foo 0 \"Does foo things\"\r\n"
                                 "# a comment line\r\n"
                                 ".SH NAME\r\n"
                                 "foo - does foo things\r\n"
                                 ".SH SYNOPSIS\r\n"
                                 "foo [-a] file\r\n"
                                 "# hidden\r\n"
                                 ".SH OPTIONS\r\n"
                                 "  -a  all\r\n"
                                 ".SH EXAMPLES\r\n"
                                 "  foo -a x\r\n"
                                 ".TH bar 0 \"Next page\"\r\n"
                                 ".SH NAME\r\n"
                                 "bar - not foo\r\n";

class ShellManParserTest : public ShellTest {
protected:
  ShellManParserTest()
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    // Folders are searched in this order, so a file in fs0:\man comes before one of the same name
    // in the root.
    SetEnv(u"path", u"fs0:\\man\\;fs0:\\");
  }

  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
};

// Reads a file from the image folder named at build time. The stream buffer iterators copy each
// byte as it is, without skipping blanks. A file that cannot be opened fails the test but still
// returns an empty string.
std::string ImageFile(const char *Name)
{
  std::ifstream Stream(std::string(TESSEL_IMAGE_DIR "/") + Name, std::ios::binary);
  EXPECT_TRUE(Stream) << Name;
  return std::string(std::istreambuf_iterator<char>(Stream), {});
}

// With the board's HII database, for pages in the string package of a command's image.
class ShellManImageTest : public ShellManParserTest {
protected:
  ShellManImageTest() : Hii_(B())
  {
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    // The library globals are filled by hand from the test board and its HII database; the
    // destructor has to clear them again.
    gRT = B().RuntimeServices();
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    // Command images are loaded with the running image as their parent.
    TestImage_ = gImageHandle;
    // The old handle is saved just before, so the destructor can put it back for the base
    // fixtures.
    gImageHandle = B().Images().BoardImage();
  }
  // This body runs before Hii_ and the base fixtures are destroyed, so no global still points at
  // the database when it goes away.
  ~ShellManImageTest() override
  {
    gImageHandle = TestImage_;
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gRT = nullptr;
  }
  // Counts the handles that carry Protocol. A failed search, which includes finding none, counts
  // as 0. The buffer belongs to the caller and is freed here.
  size_t HandlesWith(const EFI_GUID &Protocol)
  {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&Protocol), nullptr, &Count, &Handles) !=
        EFI_SUCCESS) {
      return 0;
    }
    Bs()->FreePool(Handles);
    return Count;
  }
  // The loaded images and the extra handle with its device path.
  std::pair<size_t, size_t> DevicePathHandles()
  {
    // The same pair before and after a call shows that a command image loaded for its strings was
    // unloaded and that no extra device path handle remains.
    return {HandlesWith(gEfiDevicePathProtocolGuid), HandlesWith(gEfiLoadedImageProtocolGuid)};
  }

  HiiDatabase Hii_;
  EFI_HANDLE TestImage_ = nullptr;
};

TEST_F(ShellManImageTest, PageComesFromTheStringPackageOfTheCommandsImage)
{
  const std::string Probe = ImageFile("ManPageProbe.efi");
  // The man file for another command has no matching title, so the search goes on to the image,
  // whose page answers. A section the page lacks gives EFI_NOT_FOUND with neither help nor brief
  // text, although the title matches.
  const struct {
    const char *Name;
    std::string Image;   // contents of fs0:\bin\probe.efi
    std::string ManFile; // contents of fs0:\probe.man, or none
    const CHAR16 *Sections;
    EFI_STATUS Status;
    const char16_t *Help;
    const char16_t *Brief;
  } Cases[] = {
      {"whole page", Probe, "", nullptr, EFI_SUCCESS, u"probe - probes things\r\nprobe [-v]\r\n", u"\"Probes things\""},
      {"one section", Probe, "", u"SYNOPSIS", EFI_SUCCESS, u"probe [-v]\r\n", u"\"Probes things\""},
      {"man file for another command", Probe, ".TH other 0 x\n.SH NAME\nother\n", u"NAME", EFI_SUCCESS,
       u"probe - probes things\r\n", u"\"Probes things\""},
      {"section the page lacks", Probe, "", u"OPTIONS", EFI_NOT_FOUND, nullptr, nullptr},
      {"image without the page", ImageFile("HiiProbe.efi"), "", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
  };
  // The image is found in the first folder and the man file, if there is one, in the second.
  SetEnv(u"path", u"fs0:\\bin\\;fs0:\\");
  for (const auto &Case : Cases) {
    PutFile(u"fs0:", "bin/probe.efi", Case.Image);
    // The folder is kept between cases, so a man file written by an earlier case would otherwise
    // answer for a later one.
    std::filesystem::remove(Folder() / "probe.man");
    if (!Case.ManFile.empty()) {
      PutFile(u"fs0:", "probe.man", Case.ManFile);
    }
    // Both counts are taken after the files are in place, so they differ later only by what
    // GetManPageText leaves behind.
    const size_t Held = PoolHeld();
    const auto Handles = DevicePathHandles();
    CHAR16 *Brief = nullptr;
    CHAR16 *Help = nullptr;
    EXPECT_EQ(GetManPageText(u"probe", u"probe", Case.Sections, &Brief, &Help), Case.Status) << Case.Name;
    EXPECT_EQ(DevicePathHandles(), Handles) << Case.Name;
    // The texts are taken before the pool count is checked, since they belong to the caller.
    const std::optional<std::u16string> HelpText = Taken(Help);
    const std::optional<std::u16string> BriefText = Taken(Brief);
    EXPECT_EQ(HelpText, Case.Help == nullptr ? std::nullopt : std::optional<std::u16string>(Case.Help)) << Case.Name;
    EXPECT_EQ(BriefText, Case.Brief == nullptr ? std::nullopt : std::optional<std::u16string>(Case.Brief)) << Case.Name;
    EXPECT_EQ(PoolHeld(), Held) << Case.Name;
    EXPECT_EQ(OpenShellFiles(), 0u) << Case.Name;
  }
}

// Does nothing; registration needs a handler, and these tests do not run the command.
SHELL_STATUS EFIAPI IdleCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  return SHELL_SUCCESS;
}

// Names a man file that the test does not create, so an answer cannot come from there.
const CHAR16 *EFIAPI NoManFile(VOID)
{
  return u"nosuch";
}

inline constexpr EFI_GUID kBuiltInStringsGuid = {
    0x6A0E2B1F, 0x33C4, 0x4D5E, {0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};

TEST_F(ShellManImageTest, BuiltInHelpTextIsTheFinalAnswerForItsCommand)
{
  ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  // The handle returned here ties the registered commands to their help strings, so the package
  // list is removed only after CommandLibExit at the end.
  EFI_HII_HANDLE Hii = AddHiiPackageList(&kBuiltInStringsGuid, nullptr, ManPageProbeStrings, nullptr);
  ASSERT_NE(Hii, nullptr);
  ASSERT_EQ(RegisterCommand(u"probe", IdleCommand, NoManFile, 0, u"", TRUE, Hii, STR_PROBE_HELP), EFI_SUCCESS);
  // This command's help string holds no page for "nopage", so the request has to fail even though
  // nopage.man has one.
  ASSERT_EQ(RegisterCommand(u"nopage", IdleCommand, NoManFile, 0, u"", TRUE, Hii, STR_PROBE_OTHER), EFI_SUCCESS);
  // Man files that would answer if the built-in text were not final.
  PutFile(u"fs0:", "probe.man", ".TH probe 0 file\n.SH NAME\nfrom the file\n.SH OPTIONS\n-x\n");
  PutFile(u"fs0:", "nopage.man", ".TH nopage 0 file\n.SH NAME\nfrom the file\n");
  // OPTIONS is found in probe.man but not in the built-in text. EFI_NOT_FOUND therefore shows that
  // the file was not tried after the built-in text had failed.
  const struct {
    const CHAR16 *Command;
    const CHAR16 *Sections;
    EFI_STATUS Status;
    const char16_t *Help;
    const char16_t *Brief;
  } Cases[] = {
      {u"probe", u"NAME", EFI_SUCCESS, u"probe - probes things\r\n", u"\"Probes things\""},
      {u"probe", nullptr, EFI_SUCCESS, u"probe - probes things\r\nprobe [-v]\r\n", u"\"Probes things\""},
      {u"probe", u"OPTIONS", EFI_NOT_FOUND, nullptr, nullptr},
      {u"nopage", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
  };
  for (const auto &Case : Cases) {
    const size_t Held = PoolHeld();
    CHAR16 *Brief = nullptr;
    CHAR16 *Help = nullptr;
    EXPECT_EQ(GetManPageText(Case.Command, Case.Command, Case.Sections, &Brief, &Help), Case.Status);
    const std::optional<std::u16string> HelpText = Taken(Help);
    const std::optional<std::u16string> BriefText = Taken(Brief);
    EXPECT_EQ(HelpText, Case.Help == nullptr ? std::nullopt : std::optional<std::u16string>(Case.Help));
    EXPECT_EQ(BriefText, Case.Brief == nullptr ? std::nullopt : std::optional<std::u16string>(Case.Brief));
    EXPECT_EQ(PoolHeld(), Held);
  }
  EXPECT_EQ(OpenShellFiles(), 0u);
  CommandLibExit(gImageHandle, gST);
  RemoveHiiPackageList(Hii);
}

TEST_F(ShellManImageTest, ImageThatCannotBeLoadedGivesTheLoadFailure)
{
  PutFile(u"fs0:", "probe.efi", "not an image");
  // Starts as a non-null pointer that is no pool string, so the check below proves that the call
  // itself set it to null.
  CHAR16 *Help = reinterpret_cast<CHAR16 *>(this);
  const EFI_STATUS Status = GetManPageText(u"probe", u"probe", nullptr, nullptr, &Help);
  // The image was found on the path, so its own load failure is reported instead of EFI_NOT_FOUND.
  EXPECT_EQ(Status, EFI_LOAD_ERROR);
  EXPECT_EQ(Help, nullptr);
}

// One page file with one request and its outcome. Help and Brief are null in the cases that fail,
// so they may be read only when Status is EFI_SUCCESS.
struct PageCase {
  const char *Name;
  std::string File;       // contents of fs0:\man\page.man
  const CHAR16 *Command;  // the command asked for
  const CHAR16 *Sections; // NULL for all
  EFI_STATUS Status;
  const char16_t *Help;  // expected help text on success
  const char16_t *Brief; // expected brief description on success
};

// The 3000 character line is cut to 511 characters and the rest is dropped, not carried over to a
// new line. This string has to be defined before the table, which keeps a pointer into it.
const std::u16string kLongLineHelp = std::u16string(511, u'a') + u"\r\nnext\r\n";

// Sections come out in page order, whatever the order of the request: "EXAMPLES NAME" gives NAME
// first. A title may be a prefix of the command, so "ls" answers "lsx", but not the other way
// round. Only the first title with a name counts, so asking for "bar" fails although its page
// follows. Help lines end in CR LF even when the file has bare LF.
const PageCase kPageCases[] = {
    {"AllSectionsUpToTheNextTitle", kFooPage, u"foo", nullptr, EFI_SUCCESS,
     u"foo - does foo things\r\nfoo [-a] file\r\n  -a  all\r\n  foo -a x\r\n", u"\"Does foo things\""},
    {"TwoNamedSections", kFooPage, u"foo", u"NAME,SYNOPSIS", EFI_SUCCESS, u"foo - does foo things\r\nfoo [-a] file\r\n",
     u"\"Does foo things\""},
    {"SectionNameInsideALongerNameIsNotTaken", kFooPage, u"foo", u"SYNOPSISX", EFI_NOT_FOUND, nullptr, nullptr},
    {"SectionNameAfterAComma", kFooPage, u"foo", u"X,EXAMPLES", EFI_SUCCESS, u"  foo -a x\r\n", u"\"Does foo things\""},
    // Names given after help's -section arrive joined by blanks.
    {"SectionNamesJoinedByBlanks", kFooPage, u"foo", u"EXAMPLES NAME", EFI_SUCCESS,
     u"foo - does foo things\r\n  foo -a x\r\n", u"\"Does foo things\""},
    {"BlankJoinedNameInsideALongerName", kFooPage, u"foo", u"SYNOPSISX NAMEX", EFI_NOT_FOUND, nullptr, nullptr},
    {"FirstTitleForAnotherCommand", kFooPage, u"bar", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
    {"TitleIsAPrefixOfTheCommand", ".TH ls 0 \"List\"\r\n.SH NAME\r\nls - list\r\n", u"lsx", u"NAME", EFI_SUCCESS,
     u"ls - list\r\n", u"\"List\""},
    {"CommandShorterThanTheTitle", ".TH ls 0 \"List\"\r\n.SH NAME\r\nls - list\r\n", u"l", u"NAME", EFI_NOT_FOUND,
     nullptr, nullptr},
    {"CommandWithAPath", kFooPage, u"fs0:\\tools\\foo", u"NAME", EFI_SUCCESS, u"foo - does foo things\r\n",
     u"\"Does foo things\""},
    {"TitleCaseIgnoredForTheName", ".TH FOO 1 Brief\n.SH NAME\nline\n", u"foo", nullptr, EFI_SUCCESS, u"line\r\n",
     u"Brief"},
    {"TitleAfterBlanksAndWithTabs", "  .TH\tfoo\t0 Brief\n.SH NAME\nline\n", u"foo", nullptr, EFI_SUCCESS, u"line\r\n",
     u"Brief"},
    {"UcsTwoFile", Ucs2File(u".TH foo 0 Wide\r\n.SH NAME\r\nwide line\r\n"), u"foo", nullptr, EFI_SUCCESS,
     u"wide line\r\n", u"Wide"},
    {"TitleWithoutBlankAfterTh", ".THfoo 0 x\n.SH NAME\nline\n", u"foo", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
    {"LowerCaseTitleMarkIsNoTitle", ".th foo 0 x\n.SH NAME\nline\n", u"foo", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
    {"TitleWithoutName", ".TH \n.TH foo 0 x\n.SH NAME\nline\n", u"foo", nullptr, EFI_SUCCESS, u"line\r\n", u"x"},
    {"NoTitleAtAll", ".SH NAME\nline\n", u"foo", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
    {"PageWithoutTheWantedSections", ".TH foo 0 x\n.SH NAME\nline\n", u"foo", u"OPTIONS", EFI_NOT_FOUND, nullptr,
     nullptr},
    {"EmptyFile", "", u"foo", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
    {"LongLineIsCut", ".TH foo 0 x\n.SH NAME\n" + std::string(3000, 'a') + "\nnext\n", u"foo", nullptr, EFI_SUCCESS,
     kLongLineHelp.c_str(), u"x"},
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const PageCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class ShellManPageTest : public ShellManParserTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ShellManPageTest, ReadsTheCommandsPageFromTheManFileOnThePath)
{
  // The man file is always called "page" while the command varies, so the match depends on the
  // title inside the file and not on the file name.
  const PageCase &Case = GetParam();
  PutFile(u"fs0:", "man/page.man", Case.File);
  const size_t Held = PoolHeld();
  CHAR16 *Brief = nullptr;
  CHAR16 *Help = nullptr;
  EXPECT_EQ(GetManPageText(u"page", Case.Command, Case.Sections, &Brief, &Help), Case.Status);
  const std::optional<std::u16string> BriefText = Taken(Brief);
  const std::optional<std::u16string> HelpText = Taken(Help);
  // A string must not be built from a null pointer, so the expected texts are used only for cases
  // that succeed.
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ(HelpText, std::u16string(Case.Help));
    EXPECT_EQ(BriefText, std::u16string(Case.Brief));
  } else {
    EXPECT_EQ(HelpText, std::nullopt);
    EXPECT_EQ(BriefText, std::nullopt);
  }
  EXPECT_EQ(OpenShellFiles(), 0u);
  EXPECT_EQ(PoolHeld(), Held);
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Pages, ShellManPageTest, ::testing::ValuesIn(kPageCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ShellManParserTest, ManFileIsFoundAlongThePathWithOrWithoutItsExtension)
{
  // Both pages carry the title "foo", so the help text tells which file was opened. "page" is
  // missing from fs0:\man and is found in the next folder.
  PutFile(u"fs0:", "page.man", ".TH foo 0 root\n.SH NAME\nroot page\n");
  PutFile(u"fs0:", "man/other.man", ".TH foo 0 man\n.SH NAME\nman page\n");
  const struct {
    const CHAR16 *ManFile;
    EFI_STATUS Status;
    const char16_t *Help;
  } Cases[] = {
      {u"page", EFI_SUCCESS, u"root page\r\n"},
      {u"page.man", EFI_SUCCESS, u"root page\r\n"},
      {u"other", EFI_SUCCESS, u"man page\r\n"},
      {u"missing", EFI_NOT_FOUND, nullptr},
  };
  for (const auto &Case : Cases) {
    CHAR16 *Help = nullptr;
    // The brief description is optional, and null is passed for it here.
    EXPECT_EQ(GetManPageText(Case.ManFile, u"foo", nullptr, nullptr, &Help), Case.Status);
    const std::optional<std::u16string> Text = Taken(Help);
    EXPECT_EQ(Text, Case.Help == nullptr ? std::nullopt : std::optional<std::u16string>(Case.Help));
  }
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellManParserTest, RefusesMissingArguments)
{
  CHAR16 *Help = nullptr;
  SHELL_FILE_HANDLE Handle = nullptr;
  // The calls are made while the array is filled; the loop below only compares their results.
  const struct {
    const char *What;
    EFI_STATUS Status;
  } Cases[] = {
      {"no man file", GetManPageText(nullptr, u"foo", nullptr, nullptr, &Help)},
      {"no command", GetManPageText(u"foo", nullptr, nullptr, nullptr, &Help)},
      {"no help text", GetManPageText(u"foo", u"foo", nullptr, nullptr, nullptr)},
      {"empty name on the path", OpenFileOnPath(u"", &Handle)},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Case.Status, EFI_INVALID_PARAMETER) << Case.What;
  }
  // A refused open leaves the caller's handle as it was.
  EXPECT_EQ(Handle, nullptr);
}

TEST_F(ShellManParserTest, ManAndImageNamesOfACommand)
{
  // A man name keeps a final ".man" and otherwise gets it appended, so "ls.efi" becomes
  // "ls.efi.man". An image name has a final ".man" replaced by ".efi", keeps a final ".efi" and
  // otherwise gets it appended. Only the very end counts: "a.manx" becomes "a.manx.efi".
  const struct {
    const CHAR16 *Name;
    const char16_t *Man;
    const char16_t *Image;
  } Cases[] = {
      {u"ls", u"ls.man", u"ls.efi"},         {u"ls.man", u"ls.man", u"ls.efi"},
      {u"ls.efi", u"ls.efi.man", u"ls.efi"}, {u"fs0:\\tools\\x.man", u"fs0:\\tools\\x.man", u"fs0:\\tools\\x.efi"},
      {u".man", u".man", u".efi"},           {u"a.manx", u"a.manx.man", u"a.manx.efi"},
  };
  for (const auto &Case : Cases) {
    // Both functions return pool strings owned by the caller, which Taken frees.
    EXPECT_EQ(Taken(ManNameForCommand(Case.Name)), std::u16string(Case.Man));
    EXPECT_EQ(Taken(ImageNameForMan(Case.Name)), std::u16string(Case.Image));
  }
}

} // namespace
} // namespace Host::Test
