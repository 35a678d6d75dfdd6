// The shell's environment list and the variables it keeps in the board's store.
#include "Faults.h"
#include "FirmwareTest.h"
#include "Images.h"
#include "Memory.h"
#include "ShellEnvVar.h"
#include "Variables.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <map>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// A second vendor GUID. Variables put under it reuse the shell's names, which shows that
// replacing, loading and volatility queries go by vendor as well as by name.
inline constexpr EFI_GUID kOtherVendor = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// One variable as read back from the store. The defaulted equality covers value and attributes, so
// whole Store maps can be compared in one check.
struct Stored {
  std::u16string Value;
  UINT32 Atts;
  bool operator==(const Stored &) const = default;
};
using Store = std::map<std::u16string, Stored>;

// A copy of one list node. It owns its strings, so a snapshot stays valid after the node is
// changed or freed.
struct Entry {
  std::u16string Key;
  std::u16string Val;
  UINT32 Atts;
  bool operator==(const Entry &) const = default;
};

class ShellEnvVarTest : public FirmwareTest {
protected:
  ShellEnvVarTest()
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    // The list head is a global that outlives each fixture, so it is made a valid empty ring
    // before a test inserts into it or walks it.
    ResetListHead(&gShellEnvVarList);
  }
  ~ShellEnvVarTest() override
  {
    // Clears what the test left in the global list, while gRT is still set.
    ResetEnvList();
    gRT = nullptr;
  }

  // Counts the pool blocks held by the running image. Tests take it before and after a call; an
  // equal count means that each block the call kept was matched by one it freed.
  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // The shell's variables in the board's store, read through the host side.
  Store ShellVariables()
  {
    Store Result;
    std::vector<CHAR16> Name(512, 0);
    EFI_GUID Guid = {};
    for (;;) {
      // GetNextVariableName overwrites Size with the length of the name it returns, so the full
      // buffer size is set again each round. Name and Guid are not reset, because they carry the
      // position in the walk; the empty first name starts it.
      UINTN Size = Name.size() * sizeof(CHAR16);
      if (B().Variables().GetNextVariableName(&Size, Name.data(), &Guid) != EFI_SUCCESS) {
        return Result;
      }
      // Skipping a foreign variable still leaves its name and GUID in place, as the next call has
      // to continue from there.
      if (!CompareGuid(&Guid, &gShellEnvironmentVendorGuid)) {
        continue;
      }
      std::vector<UINT8> Data(4096);
      UINTN DataSize = Data.size();
      UINT32 Atts = 0;
      EXPECT_EQ(B().Variables().GetVariable(Name.data(), &Guid, &Atts, &DataSize, Data.data()), EFI_SUCCESS);
      EXPECT_EQ(DataSize % 2, 0u);
      // The length comes from DataSize and not from a terminator. A value "1" stored in 2 bytes
      // gives one character; stored with its terminator in 4 bytes it would give two and fail the
      // comparison.
      Result[std::u16string(Name.data())] = {
          std::u16string(reinterpret_cast<const char16_t *>(Data.data()), DataSize / 2), Atts};
    }
  }

  // Writes Value without its terminator, so "1" takes 2 bytes. Value must not be empty, since UEFI
  // treats a size of 0 as a request to delete the variable.
  void Put(const std::u16string &Name, const std::u16string &Value, UINT32 Atts,
           const EFI_GUID &Guid = gShellEnvironmentVendorGuid)
  {
    ASSERT_EQ(B().Variables().SetVariable(Name.c_str(), &Guid, Atts, Value.size() * 2, (VOID *)Value.data()),
              EFI_SUCCESS);
  }

  static std::vector<Entry> Entries(const LIST_LINK *Head)
  {
    std::vector<Entry> Result;
    // The head is a bare link with no node around it, so the walk stops on coming back to it and
    // BASE_CR is applied to the other links alone.
    for (const LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
      const ENV_VARIABLE_NODE *Node = BASE_CR(Link, ENV_VARIABLE_NODE, Link);
      Result.push_back({Node->Key, Node->Val, Node->Atts});
    }
    return Result;
  }

  // A list of its own for Head, made with the list operations on the (empty) shell list.
  static void Build(LIST_LINK *Head, const std::vector<Entry> &List)
  {
    ResetListHead(Head);
    // All nodes of the shell list are moved to Head below, so an entry already there would end up
    // in the wrong list.
    ASSERT_TRUE(IsListEmpty(&gShellEnvVarList));
    for (const Entry &E : List) {
      ASSERT_EQ(StoreEnvListEntry(E.Key.c_str(), E.Val.c_str(), (E.Val.size() + 1) * 2, E.Atts), EFI_SUCCESS);
    }
    // StoreEnvListEntry takes no list argument, so the nodes are built in the shell list and then
    // moved. Taking from the front and adding at the tail keeps the order of List. Each link is
    // removed before it is inserted, because insertion overwrites its pointers.
    while (!IsListEmpty(&gShellEnvVarList)) {
      LIST_LINK *Link = GetFirstNode(&gShellEnvVarList);
      UnlinkNode(Link);
      InsertAtListTail(Head, Link);
    }
  }
};

constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

TEST_F(ShellEnvVarTest, ReplaceFromStringsStoresExactlyTheTextsAsVolatileValuesWithoutTerminator)
{
  // The first equals sign splits name from value, so "x=a=b" stores "a=b" under "x". A text
  // without one is skipped and is no error, and names that differ in case stay separate.
  const struct {
    std::vector<const CHAR16 *> Texts;
    Store Expected;
  } Cases[] = {
      {{u"a=1"}, {{u"a", {u"1", kVolatile}}}},
      {{u"path=fs0:\\;.", u"x=a=b"}, {{u"path", {u"fs0:\\;.", kVolatile}}, {u"x", {u"a=b", kVolatile}}}},
      {{u"noequals", u"b=2"}, {{u"b", {u"2", kVolatile}}}},
      {{u"Case=upper", u"case=lower"}, {{u"Case", {u"upper", kVolatile}}, {u"case", {u"lower", kVolatile}}}},
      {{}, {}},
  };
  for (const auto &Case : Cases) {
    // Seeded again for each case: the shell's "old" has to vanish even when no text is given,
    // while the one of the other vendor has to stay.
    Put(u"old", u"gone", kNonVolatile);
    Put(u"old", u"kept", kNonVolatile, kOtherVendor);
    std::vector<const CHAR16 *> Texts = Case.Texts;
    // The null pointer ends the array. In the last case it is the only element, which empties the
    // shell's environment.
    Texts.push_back(nullptr);
    EXPECT_EQ(ReplaceEnvFromStrings(Texts.data()), EFI_SUCCESS);
    EXPECT_EQ(ShellVariables(), Case.Expected) << Case.Texts.size();
    // 16 bytes is the size of Other; "kept" needs 8 of them.
    UINTN Size = 16;
    char16_t Other[8] = {};
    EXPECT_EQ(B().Variables().GetVariable(u"old", &kOtherVendor, nullptr, &Size, Other), EFI_SUCCESS);
  }
  EXPECT_EQ(ReplaceEnvFromStrings(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellEnvVarTest, ReplaceFromStringsWithoutMemoryStoresWhatWasBuilt)
{
  const CHAR16 *Texts[] = {u"a=1", u"b=2", u"c=3", nullptr};
  // With three allocations per text, the 4th is the node of "b=2", so only "a" is complete. The
  // 9th is the value of "c=3", so "a" and "b" are stored. "old" is gone in each case, even when
  // the very first allocation fails.
  const struct {
    unsigned Nth; // the failing allocation: three per text (node, name, value)
    Store Expected;
  } Cases[] = {
      {1, {}},
      {3, {}},
      {4, {{u"a", {u"1", kVolatile}}}},
      {9, {{u"a", {u"1", kVolatile}}, {u"b", {u"2", kVolatile}}}},
  };
  for (const auto &Case : Cases) {
    Put(u"old", u"gone", kNonVolatile);
    const size_t Held = PoolHeld();
    B().Faults().Arm("AllocatePool", Case.Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(ReplaceEnvFromStrings(Texts), EFI_OUT_OF_RESOURCES) << Case.Nth;
    B().Faults().Clear();
    EXPECT_EQ(ShellVariables(), Case.Expected) << Case.Nth;
    EXPECT_EQ(PoolHeld(), Held) << Case.Nth;
  }
}

TEST_F(ShellEnvVarTest, RestoreFromListKeepsOnlyTheNonVolatileBitAndFreesTheList)
{
  Put(u"stale", u"x", kVolatile);
  // Taken before Build, so the nodes of Saved count as held until RestoreEnvFromList frees them.
  const size_t Held = PoolHeld();
  LIST_LINK Saved;
  // Attributes 0x7 also hold the runtime access bit, which is dropped on the way to the store.
  // Attributes 0 gain boot service access and become volatile.
  Build(&Saved,
        {{u"nv", u"disk", kNonVolatile}, {u"vol", u"ram", kVolatile}, {u"odd", u"bits", 0x7}, {u"bare", u"none", 0}});
  EXPECT_EQ(RestoreEnvFromList(&Saved), EFI_SUCCESS);
  EXPECT_TRUE(IsListEmpty(&Saved));
  EXPECT_EQ(PoolHeld(), Held);
  const Store Expected = {{u"nv", {u"disk", kNonVolatile}},
                          {u"vol", {u"ram", kVolatile}},
                          {u"odd", {u"bits", kNonVolatile}},
                          {u"bare", {u"none", kVolatile}}};
  EXPECT_EQ(ShellVariables(), Expected);
}

TEST_F(ShellEnvVarTest, NonVolatileVariablesSurviveARestartAndVolatileOnesDoNot)
{
  LIST_LINK Saved;
  Build(&Saved, {{u"keep", u"fs0:\\bin", kNonVolatile}, {u"lose", u"temp", kVolatile}});
  ASSERT_EQ(RestoreEnvFromList(&Saved), EFI_SUCCESS);
  // The pointer was set up for the board before the restart. ShellVariables goes through B() and
  // does not need it.
  gRT = nullptr;
  RestartBoard();
  const Store Expected = {{u"keep", {u"fs0:\\bin", kNonVolatile}}};
  EXPECT_EQ(ShellVariables(), Expected);
}

TEST_F(ShellEnvVarTest, SavedEnvironmentIsPutBackAfterAnApplicationChangedIt)
{
  Put(u"path", u"fs0:\\", kNonVolatile);
  Put(u"cwd", u"fs0:\\tools", kVolatile);
  const Store Before = ShellVariables();
  LIST_LINK Saved;
  // A list head on the stack has no valid links until it is reset.
  ResetListHead(&Saved);
  ASSERT_EQ(LoadEnvList(&Saved), EFI_SUCCESS);
  // What a started application does to the environment.
  const CHAR16 *AppEnvironment[] = {u"path=fs1:\\", u"new=1", nullptr};
  ASSERT_EQ(ReplaceEnvFromStrings(AppEnvironment), EFI_SUCCESS);
  // Guards the final comparison, which would prove nothing if the environment had not changed.
  // Here "path" has a new value and is volatile, "cwd" is gone and "new" was added.
  ASSERT_NE(ShellVariables(), Before);
  EXPECT_EQ(RestoreEnvFromList(&Saved), EFI_SUCCESS);
  EXPECT_EQ(ShellVariables(), Before);
}

TEST_F(ShellEnvVarTest, LoadListsEveryShellVariableOnceWithItsValueAndAttributes)
{
  // 80 characters take 162 bytes with the terminator. One long name belongs to the other vendor
  // and one to the shell, so the walk has to get past both, and the 3000 byte value tests the data
  // side likewise.
  const std::u16string LongName(80, u'n');
  const std::u16string LongValue(1500, u'v');
  Put(u"first", u"1", kVolatile);
  Put(LongName, u"long name", kVolatile, kOtherVendor);
  Put(u"second", LongValue, kNonVolatile);
  Put(u"third", u"3", kVolatile);
  Put(LongName + u"x", u"shell long", kNonVolatile);
  ASSERT_EQ(InitEnvList(), EFI_SUCCESS);
  std::map<std::u16string, Entry> ByName;
  const std::vector<Entry> Listed = Entries(&gShellEnvVarList);
  for (const Entry &E : Listed) {
    // emplace reports false for a name already present, which the map alone would hide.
    EXPECT_TRUE(ByName.emplace(E.Key, E).second) << "listed twice";
  }
  const std::map<std::u16string, Entry> Expected = {
      {u"first", {u"first", u"1", kVolatile}},
      {u"second", {u"second", LongValue, kNonVolatile}},
      {u"third", {u"third", u"3", kVolatile}},
      {LongName + u"x", {LongName + u"x", u"shell long", kNonVolatile}},
  };
  EXPECT_EQ(ByName, Expected);
  // A second load starts from an empty list.
  ASSERT_EQ(InitEnvList(), EFI_SUCCESS);
  // Compared as a vector, so an entry left from the first load would show up as an extra one, and
  // the order has to match too.
  EXPECT_EQ(Entries(&gShellEnvVarList), Listed);
  EXPECT_EQ(LoadEnvList(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellEnvVarTest, LoadFailureFreesThePartialListAndReturnsTheFailure)
{
  Put(u"a", u"1", kVolatile);
  Put(u"b", u"2", kVolatile);
  Put(u"c", u"3", kVolatile);
  // A count of 1 fails at the first call of the service; the higher counts let the load get
  // further, so there can be entries to free.
  const struct {
    const char *Service;
    unsigned Nth;
    EFI_STATUS Status;
  } Cases[] = {
      {"GetVariable", 1, EFI_DEVICE_ERROR},
      {"GetVariable", 3, EFI_DEVICE_ERROR},
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES},
      {"AllocatePool", 4, EFI_OUT_OF_RESOURCES},
  };
  for (const auto &Case : Cases) {
    const size_t Held = PoolHeld();
    B().Faults().Arm(Case.Service, Case.Nth, Case.Status);
    EXPECT_EQ(InitEnvList(), Case.Status) << Case.Service << " " << Case.Nth;
    EXPECT_TRUE(IsListEmpty(&gShellEnvVarList));
    EXPECT_EQ(PoolHeld(), Held);
    // Running out of memory or a failing device has to come back as a status, not trip a firmware
    // assertion.
    EXPECT_EQ(Assertions(), std::vector<std::string>()) << Case.Service << " " << Case.Nth;
    B().Faults().Clear();
  }
}

TEST_F(ShellEnvVarTest, NewEntryOutOfPoolLeavesTheListAndReportsNoAssertion)
{
  // Sizes are in bytes and include the terminator: "1" takes 4 and "value" takes 12.
  ASSERT_EQ(StoreEnvListEntry(u"kept", u"1", 4, kVolatile), EFI_SUCCESS);
  const std::vector<Entry> Before = {{u"kept", u"1", kVolatile}};
  // The node, then its name, then its value.
  for (unsigned Nth = 1; Nth <= 3; Nth++) {
    const size_t Held = PoolHeld();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(StoreEnvListEntry(u"new", u"value", 12, kVolatile), EFI_OUT_OF_RESOURCES) << Nth;
    B().Faults().Clear();
    EXPECT_EQ(Entries(&gShellEnvVarList), Before) << Nth;
    EXPECT_EQ(PoolHeld(), Held) << Nth;
    EXPECT_EQ(Assertions(), std::vector<std::string>()) << Nth;
  }
}

TEST_F(ShellEnvVarTest, StoreReplacesInPlaceFindCopiesAndDropRemoves)
{
  ASSERT_EQ(StoreEnvListEntry(u"one", u"1", 4, kVolatile), EFI_SUCCESS);
  ASSERT_EQ(StoreEnvListEntry(u"two", u"2", 4, kVolatile), EFI_SUCCESS);
  ASSERT_EQ(StoreEnvListEntry(u"three", u"3", 4, kVolatile), EFI_SUCCESS);
  // The name exists, so the entry gets the new value and attributes and stays second in the list.
  // "twenty" takes (6 + 1) * 2 = 14 bytes.
  ASSERT_EQ(StoreEnvListEntry(u"two", u"twenty", 14, kNonVolatile), EFI_SUCCESS);
  const std::vector<Entry> Expected = {
      {u"one", u"1", kVolatile}, {u"two", u"twenty", kNonVolatile}, {u"three", u"3", kVolatile}};
  EXPECT_EQ(Entries(&gShellEnvVarList), Expected);

  // Names match in full and by case, so neither "TWO" nor "tw" finds "two".
  const struct {
    const CHAR16 *Key;
    EFI_STATUS Status;
    std::u16string Value;
    UINT32 Atts;
  } Finds[] = {
      {u"two", EFI_SUCCESS, u"twenty", kNonVolatile},
      {u"one", EFI_SUCCESS, u"1", kVolatile},
      {u"TWO", EFI_NOT_FOUND, u"", 0},
      {u"tw", EFI_NOT_FOUND, u"", 0},
  };
  for (const auto &Find : Finds) {
    CHAR16 *Value = nullptr;
    UINTN Size = 0;
    UINT32 Atts = 0;
    ASSERT_EQ(FindEnvListEntry(Find.Key, &Value, &Size, &Atts), Find.Status);
    if (Find.Status != EFI_SUCCESS) {
      continue;
    }
    EXPECT_EQ(std::u16string(Value), Find.Value);
    EXPECT_EQ(Size, (Find.Value.size() + 1) * 2);
    EXPECT_EQ(Atts, Find.Atts);
    // FindEnvListEntry hands out a pool copy that the caller has to free.
    PoolFree(Value);
  }

  EXPECT_EQ(DropEnvListEntry(u"TWO"), EFI_NOT_FOUND);
  EXPECT_EQ(DropEnvListEntry(u"two"), EFI_SUCCESS);
  EXPECT_EQ(DropEnvListEntry(u"two"), EFI_NOT_FOUND);
  const std::vector<Entry> AfterDrop = {{u"one", u"1", kVolatile}, {u"three", u"3", kVolatile}};
  EXPECT_EQ(Entries(&gShellEnvVarList), AfterDrop);
}

TEST_F(ShellEnvVarTest, ListOperationsRefuseMissingArguments)
{
  CHAR16 *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(StoreEnvListEntry(u"k", u"v", 4, kVolatile), EFI_SUCCESS);
  // The calls run while this array is being filled, in the order written; the loop only checks the
  // collected results.
  const struct {
    const char *What;
    EFI_STATUS Status;
  } Cases[] = {
      {"find without name", FindEnvListEntry(nullptr, &Value, &Size, nullptr)},
      {"find without value", FindEnvListEntry(u"k", nullptr, &Size, nullptr)},
      {"find without size", FindEnvListEntry(u"k", &Value, nullptr, nullptr)},
      {"store without name", StoreEnvListEntry(nullptr, u"v", 4, kVolatile)},
      {"store without value", StoreEnvListEntry(u"k", nullptr, 4, kVolatile)},
      {"store of size 0", StoreEnvListEntry(u"k", u"v", 0, kVolatile)},
      {"drop without name", DropEnvListEntry(nullptr)},
      {"volatility without name", QueryEnvVolatility(nullptr, nullptr)},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Case.Status, EFI_INVALID_PARAMETER) << Case.What;
  }
  const std::vector<Entry> Unchanged = {{u"k", u"v", kVolatile}};
  EXPECT_EQ(Entries(&gShellEnvVarList), Unchanged);
}

TEST_F(ShellEnvVarTest, StoreWithoutMemoryLeavesTheListUnchanged)
{
  ASSERT_EQ(StoreEnvListEntry(u"k", u"v", 4, kVolatile), EFI_SUCCESS);
  const std::vector<Entry> Before = Entries(&gShellEnvVarList);
  // Replacing "k" is made to fail at its first allocation and must keep the old value and
  // attributes. A new name is made to fail at its node, its name and its value in turn.
  const struct {
    const CHAR16 *Key;
    unsigned Nth;
  } Cases[] = {{u"k", 1}, {u"new", 1}, {u"new", 2}, {u"new", 3}};
  for (const auto &Case : Cases) {
    const size_t Held = PoolHeld();
    B().Faults().Arm("AllocatePool", Case.Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(StoreEnvListEntry(Case.Key, u"changed", 16, kNonVolatile), EFI_OUT_OF_RESOURCES);
    B().Faults().Clear();
    EXPECT_EQ(Entries(&gShellEnvVarList), Before);
    EXPECT_EQ(PoolHeld(), Held);
  }
}

TEST_F(ShellEnvVarTest, VolatilityFollowsTheStoredAttributes)
{
  Put(u"nv", u"1", kNonVolatile);
  Put(u"vol", u"1", kVolatile);
  Put(u"elsewhere", u"1", kNonVolatile, kOtherVendor);
  // A name the shell does not have counts as volatile and is a success, and so does one that
  // exists only under the other vendor.
  const struct {
    const CHAR16 *Key;
    EFI_STATUS Status;
    BOOLEAN Volatile;
  } Cases[] = {
      {u"nv", EFI_SUCCESS, FALSE},
      {u"vol", EFI_SUCCESS, TRUE},
      {u"missing", EFI_SUCCESS, TRUE},
      {u"elsewhere", EFI_SUCCESS, TRUE},
  };
  for (const auto &Case : Cases) {
    // 2 is neither TRUE nor FALSE, so an output that was not written cannot pass for an answer.
    BOOLEAN Volatile = 2;
    EXPECT_EQ(QueryEnvVolatility(Case.Key, &Volatile), Case.Status);
    EXPECT_EQ(Volatile, Case.Volatile) << std::string(Case.Key, Case.Key + StrLen(Case.Key));
  }
  BOOLEAN Volatile = 2;
  // A read failure other than a missing variable is passed on, and the output stays untouched.
  B().Faults().Arm("GetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(QueryEnvVolatility(u"nv", &Volatile), EFI_DEVICE_ERROR);
  EXPECT_EQ(Volatile, 2);
}

} // namespace
} // namespace Host::Test
