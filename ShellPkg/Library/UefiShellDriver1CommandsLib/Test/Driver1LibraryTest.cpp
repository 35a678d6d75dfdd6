// The Driver1 library frame: registration, string package, the shared messages of bad
// command lines, and what each command does with them.
#include "Driver1Test.h"

#include <Library/HiiLib.h>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// The order is free, since the names are compared as a set. A command added to the library has to
// be added here, and it needs a manual page with all the sections checked below.
constexpr const char16_t *kCommands[] = {u"connect", u"devices", u"openinfo", u"disconnect", u"reconnect", u"unload",
                                         u"drvdiag", u"dh",      u"drivers",  u"devtree",    u"drvcfg"};

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class Driver1LibraryTest : public Driver1Test {};

TEST_F(Driver1LibraryTest, ConstructorRegistersElevenCommandsWithTheirPages)
{
  std::set<std::u16string> Registered;
  const LIST_LINK *Head = CommandListHead();
  // The list is circular and its head is no entry, so the walk begins after the head and ends on
  // coming back to it.
  for (const LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    // Link is a field inside the entry; BASE_CR steps back from it to the entry itself.
    Registered.insert(BASE_CR(Link, COMMAND_ENTRY, Link)->CommandString);
  }
  EXPECT_EQ(Registered, std::set<std::u16string>(std::begin(kCommands), std::end(kCommands)));
  for (const char16_t *Name : kCommands) {
    SCOPED_TRACE(Narrow(Name));
    CHAR16 *Page = GetInternalCommandHelp(Name);
    ASSERT_NE(Page, nullptr);
    // The page is copied and its pool block freed before the checks, so a failing check leaves no
    // block behind.
    const std::u16string Text(Page);
    gBS->FreePool(Page);
    // The page has to open with its title line, for example .TH dh 0 followed by a quote.
    EXPECT_EQ(Text.rfind(u".TH " + std::u16string(Name) + u" 0 \"", 0), 0u);
    for (const char16_t *Section :
         {u".SH NAME", u".SH SYNOPSIS", u".SH OPTIONS", u".SH DESCRIPTION", u".SH EXAMPLES"}) {
      EXPECT_NE(Text.find(Section), std::u16string::npos) << Narrow(Section);
    }
    EXPECT_EQ(std::u16string(GetCommandManFileName(Name)), u"Driver1Commands");
  }
  // A string cannot be built from a null pointer, so a missing profile list becomes an empty text
  // and fails the match instead of crashing.
  EXPECT_THAT(GetProfileList() != nullptr ? Narrow(GetProfileList()) : std::string(), HasSubstr("Driver1"));
}

TEST_F(Driver1LibraryTest, StringPackageHoldsNinetySevenStringsAndGoesWithTheDestructor)
{
  // Kept in a local because the library's exit sets the global to null, and the last check still
  // needs the old value.
  EFI_HII_HANDLE Handle = Driver1HiiHandle;
  ASSERT_NE(Handle, nullptr);
  // Pins identifiers to texts, so a string inserted or removed in the middle of the package shows
  // up as a shift. Only the starts are compared, which leaves the rest of a long page free to
  // change. The last identifier, 0x61, is 97, the count in the test's name.
  const struct {
    EFI_STRING_ID Id;
    const char16_t *Start;
  } Fixed[] = {
      {0x01, u"english"},
      {0x1A, u"%HConnect%N No drivers could be connected."},
      {0x1B, u"%HDrvCfg%N No configurable devices were found."},
      {0x31, u"DevicePath '%B%s%N' from file not found in HII DB."},
      {0x32, u"%N     T   D\r\n"},
      {0x51, u"Ctrl[%H%02x%N] %s\r\n"},
      {0x56, u"  Drv[%H%02x%N] Ctrl[%H%02x%N] Child[%H%02x%N]\r\n"},
      {0x57, u".TH drvcfg 0 \"configure a UEFI driver.\""},
      {0x61, u".TH unload 0 \"unload a driver\""},
  };
  for (const auto &String : Fixed) {
    CHAR16 *Text = FetchHiiString(Handle, String.Id, nullptr);
    ASSERT_NE(Text, nullptr) << String.Id;
    EXPECT_EQ(std::u16string(Text).rfind(String.Start, 0), 0u) << String.Id << ": " << Narrow(Text);
    // FetchHiiString hands out a pool block that the caller frees.
    gBS->FreePool(Text);
  }

  // The base fixture's destructor calls this exit again, so it has to bear being called a second
  // time.
  EXPECT_EQ(Driver1LibraryExit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(Driver1HiiHandle, nullptr);
  // Asked with the old handle: once the package is removed, not even string 1 can be fetched.
  EXPECT_EQ(FetchHiiString(Handle, 1, nullptr), nullptr);
}

// A line, what it prints and the status it gives.
struct BadLine {
  // Split at blanks by RunLine, so a single argument cannot contain one.
  const char *Line;
  const char *Message;
  // What the command itself returns. That the command was found at all is checked separately in
  // RunWords.
  SHELL_STATUS Status;
};

TEST_F(Driver1LibraryTest, BadLinesGiveTheirMessageAndStatus)
{
  // Handle numbers are read as hexadecimal, so 999 stands for 2457, which has to stay above the
  // numbers in use, and zz is no number at all. An unknown handle given to reconnect is reported
  // under the name disconnect, while an unknown flag is reported under its own. A GUID in braces
  // is not taken as GUID text, so it is reported as an unknown name. An unknown name gives
  // SHELL_NOT_FOUND for dh -p but SHELL_SUCCESS for dh decode.
  const BadLine Lines[] = {
      {"connect -c -r", "connect: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"connect -c 1", "connect: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"connect -r 1 2", "connect: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"connect 1 2 3", "connect: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"connect 999", "connect: Handle - '999' not found\r\n", SHELL_INVALID_PARAMETER},
      {"connect zz", "connect: Handle - 'zz' not found\r\n", SHELL_INVALID_PARAMETER},
      {"connect -q", "connect: Unknown flag - '-q'\r\n", SHELL_INVALID_PARAMETER},
      {"disconnect -nc", "disconnect: Too few arguments\r\n", SHELL_INVALID_PARAMETER},
      {"disconnect", "disconnect: Too few arguments\r\n", SHELL_INVALID_PARAMETER},
      {"disconnect -r 1", "disconnect: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"disconnect 1 2 3 4", "disconnect: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"disconnect 999", "disconnect: Handle - '999' not found\r\n", SHELL_INVALID_PARAMETER},
      {"disconnect -x", "disconnect: Unknown flag - '-x'\r\n", SHELL_INVALID_PARAMETER},
      {"reconnect -x", "reconnect: Unknown flag - '-x'\r\n", SHELL_INVALID_PARAMETER},
      {"reconnect 999", "disconnect: Handle - '999' not found\r\n", SHELL_INVALID_PARAMETER},
      {"openinfo", "openinfo: Too few arguments\r\n", SHELL_INVALID_PARAMETER},
      {"openinfo 1 2", "openinfo: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"openinfo 999", "openinfo: Handle - '999' not found\r\n", SHELL_INVALID_PARAMETER},
      {"openinfo -v", "openinfo: Unknown flag - '-v'\r\n", SHELL_INVALID_PARAMETER},
      {"unload", "unload: Too few arguments\r\n", SHELL_INVALID_PARAMETER},
      {"unload 1 2", "unload: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"unload -n 999", "unload: Handle - '999' not found\r\n", SHELL_INVALID_PARAMETER},
      {"unload -q 1", "unload: Unknown flag - '-q'\r\n", SHELL_INVALID_PARAMETER},
      {"devices 1", "devices: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"devices -l", "devices: Missing argument for flag - '-l'\r\n", SHELL_INVALID_PARAMETER},
      {"devices -z", "devices: Unknown flag - '-z'\r\n", SHELL_INVALID_PARAMETER},
      {"devtree 1 2", "devtree: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"devtree 999", "devtree: Handle - '999' not found\r\n", SHELL_INVALID_PARAMETER},
      {"devtree -l", "devtree: Missing argument for flag - '-l'\r\n", SHELL_INVALID_PARAMETER},
      {"devtree -sfo", "devtree: Unknown flag - '-sfo'\r\n", SHELL_INVALID_PARAMETER},
      {"drivers 1", "drivers: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"drivers -l", "drivers: Missing argument for flag - '-l'\r\n", SHELL_INVALID_PARAMETER},
      {"drivers -d", "drivers: Unknown flag - '-d'\r\n", SHELL_INVALID_PARAMETER},
      {"drvdiag -s 999", "drvdiag: Handle - '999' not found\r\n", SHELL_INVALID_PARAMETER},
      {"drvdiag -s zz", "drvdiag: Handle - 'zz' not found\r\n", SHELL_INVALID_PARAMETER},
      {"drvdiag -s -e", "drvdiag: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"drvdiag -e -m", "drvdiag: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"drvdiag 1 2 3 4", "drvdiag: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"drvdiag -l", "drvdiag: Missing argument for flag - '-l'\r\n", SHELL_INVALID_PARAMETER},
      {"drvdiag -x", "drvdiag: Unknown flag - '-x'\r\n", SHELL_INVALID_PARAMETER},
      {"dh -p", "dh: Missing argument for flag - '-p'\r\n", SHELL_INVALID_PARAMETER},
      {"dh decode -p", "dh: Missing argument for flag - '-p'\r\n", SHELL_INVALID_PARAMETER},
      {"dh 1 -p DevicePath", "dh: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"dh 1 2", "dh: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {"dh 999", "dh: Handle - '999' not found\r\n", SHELL_INVALID_PARAMETER},
      {"dh -l", "dh: Missing argument for flag - '-l'\r\n", SHELL_INVALID_PARAMETER},
      {"dh -p zz", "Protocol Name 'zz' could not be identified.\r\n", SHELL_NOT_FOUND},
      {"dh -p {964E5B21-6459-11D2-8E39-00A0C969723B}",
       "Protocol Name '{964E5B21-6459-11D2-8E39-00A0C969723B}' could not be identified.\r\n", SHELL_NOT_FOUND},
      {"dh decode -p {964E5B21-6459-11D2-8E39-00A0C969723B}",
       "Protocol Name '{964E5B21-6459-11D2-8E39-00A0C969723B}' could not be identified.\r\n", SHELL_SUCCESS},
      {"dh decode -p NoSuchProtocol", "Protocol Name 'NoSuchProtocol' could not be identified.\r\n", SHELL_SUCCESS},
      {"dh -q", "dh: Unknown flag - '-q'\r\n", SHELL_INVALID_PARAMETER},
  };
  for (const BadLine &Case : Lines) {
    // Names the line in a failure report, as all cases share the same two checks.
    SCOPED_TRACE(Case.Line);
    // RunWords also compares the pool blocks before and after, so each error path is checked for
    // leaks as well.
    EXPECT_EQ(RunLine(Case.Line), Case.Status);
    // The whole output is compared, not a part of it: a bad line must print its message and
    // nothing else.
    EXPECT_EQ(Out(), Case.Message);
  }
}

} // namespace
} // namespace Host::Test
