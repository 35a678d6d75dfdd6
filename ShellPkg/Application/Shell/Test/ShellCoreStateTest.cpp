// The shell core's state record, fixed settings, message table and shared routines.
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "FirmwareTest.h"
#include "HiiDatabase.h"
#include "Shell.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Checks the shell core's global record, its fixed settings and option table, and its routines for
// trimming blanks, deferring frees, keeping line history and looking up messages. The tests on
// this fixture share the single ShellInfoObject, so it is reset before each test body and its two
// buffer lists are emptied afterwards. Failure paths are reached by arming a fault on
// AllocatePool, and PoolHeld is compared before and after to show that no block stays behind. The
// option, setting and message tests are table driven and pin exact values, so a deliberate change
// there needs the matching row changed too.
class ShellCoreStateTest : public FirmwareTest {
protected:
  ShellCoreStateTest() { ResetShellInfo(); }
  ~ShellCoreStateTest() override
  {
    // A derived destructor runs before its base's, so the nodes and buffers are released while the
    // FirmwareTest part still exists.
    FreeBufferList(&ShellInfoObject.DeferredFreeList);
    FreeBufferList(&ShellInfoObject.LineHistory);
  }

  // Pool blocks of the image the test runs as.
  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  static std::vector<std::u16string> History()
  {
    std::vector<std::u16string> Lines;
    const LIST_LINK *Head = &ShellInfoObject.LineHistory;
    // The list is circular and its head carries no line, so the walk ends on returning to the
    // head; an empty list yields an empty vector.
    for (const LIST_LINK *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
      // Link is embedded in BUFFER_NODE, so BASE_CR steps back from the link to the node holding
      // it. The text is copied, which keeps the result usable after the list is freed.
      Lines.emplace_back(static_cast<const CHAR16 *>(BASE_CR(Node, BUFFER_NODE, Link)->Buffer));
    }
    return Lines;
  }
};

// The page-break, insert-mode and screen-count values here equal the settings pinned in the next
// test, so changing such a default affects both.
TEST_F(ShellCoreStateTest, RecordStartsWithTheFixedDefaults)
{
  EXPECT_EQ(ShellInfoObject.PageBreakEnabled, FALSE);
  EXPECT_EQ(ShellInfoObject.LineInsertMode, TRUE);
  EXPECT_EQ(ShellInfoObject.LogScreenCount, 3u);
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.DeferredFreeList));
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.LineHistory));
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.OldShellList));
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.SplitList.Link));
  EXPECT_EQ(ShellInfoObject.ShellInitSettings.OptionBits, 0u);
}

TEST(ShellFixedSettings, ValuesOfTheImage)
{
  // Booleans and counts are all widened to UINT64 so that one table and one comparison serve them;
  // Name identifies the failing row.
  const struct {
    const char *Name;
    UINT64 Value;
    UINT64 Expected;
  } Settings[] = {
      {"support level", PcdShellSupportLevel, 3},
      {"page-break default", PcdShellPageBreakDefault, FALSE},
      {"insert-mode default", PcdShellInsertModeDefault, TRUE},
      {"history screens", PcdShellScreenLogCount, 3},
      {"feature A", PcdShellFeatureSettingA, FALSE},
      {"feature B", PcdShellFeatureSettingB, TRUE},
      {"feature C", PcdShellFeatureSettingC, FALSE},
      {"prompt below level 3", PcdShellPromptBelowLevel3, FALSE},
      {"history entries", PcdShellMaxHistoryCommandCount, 32},
      {"script line buffer", PcdShellScriptLineBufferSize, 16000},
  };
  for (const auto &Setting : Settings) {
    EXPECT_EQ(Setting.Value, Setting.Expected) << Setting.Name;
  }
  EXPECT_EQ(std::u16string(PcdShellVendorText), u"Vorna");
}

TEST(ShellOptionBits, EachOptionHasItsOwnBitInOrder)
{
  const struct {
    const CHAR16 *Option;
    unsigned Bit;
  } Expected[] = {
      {u"-startup", 0}, {u"-nostartup", 1}, {u"-noconsoleout", 2}, {u"-noconsolein", 3}, {u"-nointerrupt", 4},
      {u"-nomap", 5},   {u"-noversion", 6}, {u"-delay", 7},        {u"-exit", 8},        {u"-nonest", 9},
  };
  // The loop indexes both tables with one counter, so a length mismatch must stop the test before
  // it reads past the shorter one.
  ASSERT_EQ(std::size(ShellOptionNames), std::size(Expected));
  UINT32 Seen = 0;
  for (size_t Index = 0; Index < std::size(Expected); Index++) {
    EXPECT_EQ(std::u16string(ShellOptionNames[Index].Name), Expected[Index].Option);
    EXPECT_EQ(ShellOptionNames[Index].Bit, 1U << Expected[Index].Bit);
    // Seen gathers the bits met so far, so an option reusing an earlier bit fails here. For
    // example, -delay must be 1 << 7, or 0x80, and not yet be in Seen.
    EXPECT_EQ(Seen & ShellOptionNames[Index].Bit, 0u);
    Seen |= ShellOptionNames[Index].Bit;
  }
}

struct TrimCase {
  const char16_t *Input;
  const char16_t *Expected;
};

// Inner runs of blanks survive, and carriage returns and line feeds do not count as blanks, so the
// last case comes back unchanged.
const TrimCase kTrimCases[] = {
    {u"", u""},
    {u" \t \t", u""},
    {u"ls", u"ls"},
    {u"  ls -r", u"ls -r"},
    {u"ls -r \t ", u"ls -r"},
    {u"\t echo  a  b \t", u"echo  a  b"},
    {u"a", u"a"},
    {u" a ", u"a"},
    {u"\r\nx\r\n", u"\r\nx\r\n"},
};

class TrimBlanksTest : public FirmwareTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(TrimBlanksTest, RemovesLeadingAndTrailingBlanksAndTabsOnly)
{
  std::u16string Buffer(GetParam().Input);
  // The terminator sits inside the string with GUARD behind it: "ls" becomes l, s, 0, GUARD. A
  // write beyond the text's own end would therefore show.
  Buffer.push_back(u'\0');
  Buffer += u"GUARD";
  CHAR16 *Text = Buffer.data();
  CHAR16 *const Start = Text;
  EXPECT_EQ(TrimBlanks(&Text), EFI_SUCCESS);
  // The pointer must not advance past leading blanks; the text is shifted to the front instead, so
  // "  ls -r" moves down two characters.
  EXPECT_EQ(Text, Start);
  EXPECT_EQ(std::u16string(Text), GetParam().Expected);
  // Nothing past the original terminator is touched.
  EXPECT_EQ(Buffer.substr(std::u16string(GetParam().Input).size() + 1), u"GUARD");
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimBlanksTest, ::testing::ValuesIn(kTrimCases));

TEST_F(ShellCoreStateTest, QueuedBuffersWaitOnTheDeferredList)
{
  // Null is handed back and adds no node.
  EXPECT_EQ(QueueBufferToFree(nullptr), nullptr);
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.DeferredFreeList));

  const size_t Before = PoolHeld();
  VOID *First = PoolAllocZeroed(8);
  VOID *Second = PoolAllocZeroed(8);
  EXPECT_EQ(QueueBufferToFree(First), First);
  EXPECT_EQ(QueueBufferToFree(Second), Second);
  const LIST_LINK *Head = &ShellInfoObject.DeferredFreeList;
  ASSERT_FALSE(IsListEmpty(Head));
  // New entries join at the tail, so the first queued is next to the head and the latest is at
  // BackLink.
  EXPECT_EQ(BASE_CR(Head->ForwardLink, BUFFER_NODE, Link)->Buffer, First);
  EXPECT_EQ(BASE_CR(Head->BackLink, BUFFER_NODE, Link)->Buffer, Second);

  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  VOID *Third = PoolAllocZeroed(8);
  EXPECT_EQ(Third, nullptr);
  Third = PoolAllocZeroed(8);
  // Third already exists at this point, so the armed failure hits the allocation made while
  // queueing it.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(QueueBufferToFree(Third), nullptr);
  B().Faults().Clear();
  EXPECT_EQ(BASE_CR(Head->BackLink, BUFFER_NODE, Link)->Buffer, Second);
  // A failed queueing leaves the list as it was and the buffer with the caller, who must free it.
  PoolFree(Third);

  FreeBufferList(&ShellInfoObject.DeferredFreeList);
  EXPECT_TRUE(IsListEmpty(Head));
  // Before was taken ahead of First and Second, so equality shows that both the nodes and the
  // buffers they point to were freed.
  EXPECT_EQ(PoolHeld(), Before);
}

struct HistoryCase {
  const char *Name;
  unsigned Lines;
  unsigned Kept;
};

// The limit is 32 lines: 33 added lines push out one, and 70 push out 38.
const HistoryCase kHistoryCases[] = {
    {"One", 1, 1},
    {"Full", 32, 32},
    {"OneOver", 33, 32},
    {"ManyOver", 70, 32},
};

class HistoryTest : public ShellCoreStateTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoryTest, KeepsTheNewestLinesOldestFirst)
{
  for (unsigned Index = 0; Index < GetParam().Lines; Index++) {
    // The letter repeats every 26 lines and the plus signs count the rounds, keeping each line
    // distinct: index 27 gives "line B+", index 69 "line R++".
    const std::u16string Line = u"line " + std::u16string(1, u'A' + Index % 26) + std::u16string(Index / 26, u'+');
    AddLineToHistory(Line.c_str());
  }
  const auto Lines = History();
  ASSERT_EQ(Lines.size(), GetParam().Kept);
  for (unsigned Slot = 0; Slot < Lines.size(); Slot++) {
    // Skips the dropped lines: with 70 added and 32 kept, slot 0 holds index 38, "line M+", and
    // slot 31 holds index 69.
    const unsigned Index = GetParam().Lines - GetParam().Kept + Slot;
    EXPECT_EQ(Lines[Slot], u"line " + std::u16string(1, u'A' + Index % 26) + std::u16string(Index / 26, u'+'));
  }
}

// The case's Name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, HistoryTest, ::testing::ValuesIn(kHistoryCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ShellCoreStateTest, HistoryDropsTheLineWhenPoolRunsOut)
{
  AddLineToHistory(u"kept");
  const size_t Before = PoolHeld();
  // Failing the first and then the second allocation covers both halves of adding a line; in the
  // second round the block already obtained must be given back.
  for (unsigned Nth : {1u, 2u}) {
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    AddLineToHistory(u"lost");
    // Disarming here keeps an unspent failure from hitting later allocations.
    B().Faults().Clear();
    EXPECT_EQ(History(), std::vector<std::u16string>{u"kept"}) << Nth;
    EXPECT_EQ(PoolHeld(), Before) << Nth;
  }
}

class ShellMessagesTest : public FirmwareTest {
protected:
  ShellMessagesTest() : Hii_(B())
  {
    // ASSERT macros return from the function, which a constructor does not allow, so this is an
    // EXPECT.
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    gRT = B().RuntimeServices();
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
  }
  ~ShellMessagesTest() override
  {
    // Hii_ is destroyed after this body, so the global pointers to its protocols are cleared first
    // and cannot dangle.
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
  }
  HiiDatabase Hii_;
};

TEST_F(ShellMessagesTest, MessagesHaveTheirIdsInTheShellsPackage)
{
  EFI_HII_HANDLE Handle = AddHiiPackageList(&gShellImageFileGuid, nullptr, ShellStrings, nullptr);
  ASSERT_NE(Handle, nullptr);
  const struct {
    EFI_STRING_ID Id;
    EFI_STRING_ID Named;
    const char16_t *Text;
  } Messages[] = {
      {1, STR_SHELL_LANGUAGE, u"English"},
      {2, STR_SHELL_CURDIR_PROMPT, u"%E%s\\> %N"},
      {3, STR_SHELL_INVALID_PARAM, u"The argument '%B%s%N' is incorrect.\r\n"},
      {4, STR_SHELL_PROMPT, u"%EShell> %N"},
      {5, STR_SHELL_STARTUP_QUESTION,
       u"%NPress %HESC%N in %d seconds to skip %Estartup.nsh%N or any other key to continue."},
      {6, STR_SHELL_ENTER_TO_CONT, u"%NPress ENTER to continue:%E"},
      {7, STR_SHELL_QUIT_CONT, u"%NPress ENTER to continue or 'Q' break:%E"},
      {8, STR_SHELL_NOT_FOUND,
       u"%N'%E%s%N' is not recognized as an internal or external command, operable program, or script file.\r\n"},
      {9, STR_SHELL_CRLF, u"\r\n"},
      {10, STR_SHELL_ERROR, u"%NCommand Error Status: %r\r\n"},
      {11, STR_SHELL_ERROR_SCRIPT, u"%NScript Error Status: %r (line number %d)\r\n"},
      {12, STR_SHELL_INVALID_MAPPING, u"%N'%B%s%N' is not a valid mapping.\r\n"},
      {13, STR_SHELL_INVALID_SPLIT, u"Invalid use of pipe (%B|%N).\r\n"},
      {14, STR_SHELL_INVALID_REDIR, u"Unable to redirect file.\r\n"},
      {15, STR_SHELL_REDUNDANT_REDIR, u"Redundant redirection specified.\r\n"},
      {16, STR_VER_OUTPUT_MAIN_SHELL, u"UEFI %s Shell v%d.%d\r\n"},
      {17, STR_VER_OUTPUT_MAIN_SUPPLIER, u"%s\r\n"},
      {18, STR_VER_OUTPUT_MAIN_UEFI, u"UEFI v%d.%02d (%s, 0x%08x)\r\n"},
      {19, STR_SHELL_NO_IN_EX, u"No SimpleTextInputEx was found. CTRL-based features are not usable.\r\n"},
      {20, STR_SHELL_IMAGE_NOT_APP, u"The image is not an application.\r\n"},
  };
  for (const auto &Message : Messages) {
    // Checks the named constant against the literal number, while the lookup below checks the text
    // under that number; together they catch both renumbered and reordered strings.
    EXPECT_EQ(Message.Named, Message.Id);
    CHAR16 *Text = FetchHiiString(Handle, Message.Id, "en-US");
    // Building a string from a null pointer is undefined, so a missing message must end the test
    // here.
    ASSERT_NE(Text, nullptr) << Message.Id;
    EXPECT_EQ(std::u16string(Text), Message.Text) << Message.Id;
    // Each fetched string is a pool copy that the caller owns.
    PoolFree(Text);
  }
  RemoveHiiPackageList(Handle);
}

} // namespace
} // namespace Host::Test
