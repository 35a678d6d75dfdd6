// The driver support routines of the UEFI library: language matching and tables, TPL
// locks, the protocol watch event and the child test.
#include "FirmwareTest.h"

#include "Images.h"
#include "Faults.h"
#include "Memory.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include <string>
#include <vector>

namespace {

using namespace Host::Test;

// Exercises driver helpers of the UEFI library against the boot services of the simulated board.
// Language lookups run on a constant table, while another test builds its own table in pool, makes
// allocations fail and frees it. The fixture turns two side effects, pool blocks held and the
// current task priority, into values a test can compare around a call. The last tests set up
// events and handles through gBS first and then check what the library reports about them.
class DriverSupportTest : public FirmwareTest {
protected:
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  EFI_TPL CurrentTpl()
  {
    // RaiseTPL returns the previous level, which is how the current one is read. TPL_HIGH_LEVEL is
    // the highest level, so the raise is legal from wherever the caller stands, and the restore
    // undoes it at once.
    const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
    gBS->RestoreTPL(Tpl);
    return Tpl;
  }
};

// Each language lists its three-letter and its two-letter code, so one table serves both ISO 639-2
// and semicolon-separated lookups. The null entry marks the end of the table.
LANGUAGE_STRING_ENTRY kTable[] = {
    {(CHAR8 *)"eng;en", (CHAR16 *)u"English"}, {(CHAR8 *)"fra;fr", (CHAR16 *)u"French"}, {nullptr, nullptr}};

TEST_F(DriverSupportTest, LookupMatchesSupportedLanguagesByTheirCodes)
{
  const struct {
    const char *Language;
    const char *Supported;
    bool Iso;
    EFI_STATUS Status;
    const char16_t *String;
  } Cases[] = {
      // "en" skips "eng" and matches "en"; "en-US" starts with "en".
      {"en", "en;fr", false, EFI_SUCCESS, u"English"},
      {"en-US", "en-US;fr", false, EFI_SUCCESS, u"English"},
      {"eng", "eng;fr", false, EFI_SUCCESS, u"English"},
      {"fr", "en;fr", false, EFI_SUCCESS, u"French"},
      {"de", "en;fr;de", false, EFI_UNSUPPORTED, nullptr},
      {"en", "en-US", false, EFI_UNSUPPORTED, nullptr},
      {"en", ";;en;;", false, EFI_SUCCESS, u"English"},
      {"en", "", false, EFI_UNSUPPORTED, nullptr},
      // ISO 639-2: three-letter codes run together.
      {"eng", "eng", true, EFI_SUCCESS, u"English"},
      {"fra", "engfra", true, EFI_SUCCESS, u"French"},
      {"fra", "eng", true, EFI_UNSUPPORTED, nullptr},
      // A short tail is no code: nothing past its end is read.
      {"fr", "engfr", true, EFI_UNSUPPORTED, nullptr},
      {"en", "engfra", true, EFI_UNSUPPORTED, nullptr},
  };
  for (const auto &C : Cases) {
    // Reset for each case, so a string left by an earlier match cannot pass for a result.
    CHAR16 *String = nullptr;
    EXPECT_EQ(LookupLanguageString(C.Language, C.Supported, kTable, &String, C.Iso), C.Status)
        << C.Language << " in " << C.Supported;
    if (C.String != nullptr) {
      ASSERT_NE(String, nullptr);
      EXPECT_EQ(std::u16string(String), C.String) << C.Language;
    }
  }
  CHAR16 *String = nullptr;
  // A missing language or output pointer is a caller error, while a missing supported list or
  // table just means that nothing matches.
  EXPECT_EQ(LookupLanguageString(nullptr, "en", kTable, &String, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupLanguageString("en", "en", kTable, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupLanguageString("en", nullptr, kTable, &String, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupLanguageString("en", "en", nullptr, &String, FALSE), EFI_UNSUPPORTED);
}

TEST_F(DriverSupportTest, LanguageListMatchesWholeCodesOnly)
{
  EXPECT_EQ(LanguageInList("en-US;fr", "fr"), EFI_SUCCESS);
  // "en" is a prefix of "en-US" but not a whole entry, so it does not match; the next line checks
  // the reverse.
  EXPECT_EQ(LanguageInList("en-US;fr", "en"), EFI_UNSUPPORTED);
  EXPECT_EQ(LanguageInList("en", "en-US"), EFI_UNSUPPORTED);
  EXPECT_EQ(LanguageInList("", "en"), EFI_UNSUPPORTED);
  // Three characters are compared, so the differing fourth ones do not matter.
  EXPECT_TRUE(SameIso639Code("engX", "engY"));
  EXPECT_FALSE(SameIso639Code("eng", "enx"));
  const UINT8 Bytes[] = {0x01, 0x02, 0x03, 0x04};
  // The lowest byte comes first: 01 02 03 gives 0x030201, and the fourth byte is left out.
  EXPECT_EQ(ReadThreeByteValue(Bytes), 0x030201u);
}

TEST_F(DriverSupportTest, AddedStringsFormAPoolTableThatRefusesDuplicates)
{
  const size_t Before = PoolBlocks();
  // Starts as null, so the first addition has to create the table and hand it back through the
  // pointer.
  LANGUAGE_STRING_ENTRY *Table = nullptr;
  ASSERT_EQ(AddLanguageString("en", "en;fr", &Table, u"Hello", FALSE), EFI_SUCCESS);
  ASSERT_EQ(AddLanguageString("fr", "en;fr", &Table, u"Bonjour", FALSE), EFI_SUCCESS);
  // The refusals start here. "en" already has an entry, and the look-ups below still find "Hello",
  // not "Again".
  EXPECT_EQ(AddLanguageString("en", "en;fr", &Table, u"Again", FALSE), EFI_ALREADY_STARTED);
  EXPECT_EQ(AddLanguageString("de", "en;fr", &Table, u"Hallo", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(AddLanguageString("fr", "en;fr", &Table, u"", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddLanguageString("fr", nullptr, &Table, u"x", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(AddLanguageString("fr", "fr", nullptr, u"x", FALSE), EFI_INVALID_PARAMETER);
  CHAR16 *String = nullptr;
  ASSERT_EQ(LookupLanguageString("en", "en;fr", Table, &String, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(String), u"Hello");
  ASSERT_EQ(LookupLanguageString("fr", "en;fr", Table, &String, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(String), u"Bonjour");
  // Two strings were accepted, so entries 0 and 1 are used and the terminator sits at index 2.
  EXPECT_EQ(Table[2].Language, nullptr);

  // Every refused allocation leaves the table and the pool as they were.
  const size_t WithTable = PoolBlocks();
  // One addition allocates at least three times; otherwise the fault armed for the third
  // allocation would not strike and the call would succeed.
  for (unsigned Nth = 1; Nth <= 3; Nth++) {
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    LANGUAGE_STRING_ENTRY *Kept = Table;
    EXPECT_EQ(AddLanguageString("de", "en;fr;de", &Table, u"Hallo", FALSE), EFI_OUT_OF_RESOURCES) << Nth;
    EXPECT_EQ(Table, Kept);
    EXPECT_EQ(PoolBlocks(), WithTable) << Nth;
    B().Faults().Clear();
  }
  EXPECT_EQ(FreeLanguageStringTable(Table), EFI_SUCCESS);
  EXPECT_EQ(FreeLanguageStringTable(nullptr), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST_F(DriverSupportTest, HeldLockIsReportedWithoutRaisingTheTpl)
{
  TPL_LOCK Lock;
  TplLockInit(&Lock, TPL_NOTIFY);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  ASSERT_EQ(TplLockTryAcquire(&Lock), EFI_SUCCESS);
  EXPECT_EQ(CurrentTpl(), TPL_NOTIFY);
  // OwnerTpl keeps the level the caller ran at before the lock was taken, which is the level the
  // release returns to.
  EXPECT_EQ(Lock.OwnerTpl, TPL_APPLICATION);
  // The failed attempt must not touch OwnerTpl. Had it stored the current TPL_NOTIFY there, the
  // release below would not bring the level back to TPL_APPLICATION.
  EXPECT_EQ(TplLockTryAcquire(&Lock), EFI_ACCESS_DENIED);
  EXPECT_EQ(CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(Lock.OwnerTpl, TPL_APPLICATION);
  TplLockRelease(&Lock);
  EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
}

constexpr EFI_GUID kWatchedGuid = {0x6A2E04C7, 0x1D3B, 0x4F58, {0xA0, 0x9E, 0x37, 0xC2, 0x5B, 0x84, 0x1F, 0x6D}};

// Context is the address of the test's counter, so the event has to be closed before that counter
// goes out of scope.
VOID EFIAPI CountRuns(EFI_EVENT, VOID *Context)
{
  (*static_cast<unsigned *>(Context))++;
}

TEST_F(DriverSupportTest, WatchRunsOnceAtCreationAndForEachInstallation)
{
  unsigned Runs = 0;
  VOID *Registration = nullptr;
  EFI_EVENT Event = CreateProtocolWatchEvent(&kWatchedGuid, TPL_CALLBACK, CountRuns, &Runs, &Registration);
  ASSERT_NE(Event, nullptr);
  // Nothing has been installed yet; this first run comes from creating the event.
  EXPECT_EQ(Runs, 1u);
  UINT32 Instance = 0;
  EFI_HANDLE Handle = nullptr;
  // A null handle asks for a new one. The test runs at TPL_APPLICATION, below TPL_CALLBACK, so the
  // notification has already run when the call returns.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &kWatchedGuid, EFI_NATIVE_INTERFACE, &Instance), EFI_SUCCESS);
  EXPECT_EQ(Runs, 2u);
  gBS->CloseEvent(Event);
}

TEST_F(DriverSupportTest, ChildIsOneOpenedByChildController)
{
  UINT32 Instance = 0;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_HANDLE Other = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &kWatchedGuid, EFI_NATIVE_INTERFACE, &Instance), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Child, &kWatchedGuid, EFI_NATIVE_INTERFACE, &Instance), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Other, &kWatchedGuid, EFI_NATIVE_INTERFACE, &Instance), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // Child is named as the controller of this open, which records it as a child of Controller for
  // this protocol.
  ASSERT_EQ(
      gBS->OpenProtocol(Controller, &kWatchedGuid, &Interface, Child, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
      EFI_SUCCESS);
  // Other opens the same protocol on the same handle but with a plain get, so having opened it is
  // not enough to count as a child.
  ASSERT_EQ(gBS->OpenProtocol(Controller, &kWatchedGuid, &Interface, Other, Other, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(IsChildOfController(Controller, Child, &kWatchedGuid), EFI_SUCCESS);
  EXPECT_EQ(IsChildOfController(Controller, Other, &kWatchedGuid), EFI_UNSUPPORTED);
  // The relation holds per protocol: the same pair is no match under a GUID that Child did not
  // open.
  EXPECT_EQ(IsChildOfController(Controller, Child, &gEfiDriverBindingProtocolGuid), EFI_UNSUPPORTED);
}

} // namespace
