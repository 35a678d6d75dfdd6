// Installing the shell protocol in place of outer shells, removing it, the break and
// pause keys, and the members that report the shell's state.
#include "HiiDatabase.h"
#include "KeyScriptConsole.h"
#include "ShellProtocolFixture.h"

#include <Library/HandleParsingLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <algorithm>

namespace Host::Test {
namespace {

using ShellProtocolInstallTest = ShellProtocolTest;

// Pairs each handle carrying the shell protocol with the interface found there. The order is that
// of LocateHandleBuffer, so tests that expect several handles sort both sides before comparing.
std::vector<std::pair<EFI_HANDLE, VOID *>> ShellInstances(EFI_BOOT_SERVICES *Bs)
{
  std::vector<std::pair<EFI_HANDLE, VOID *>> Result;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // Finding no handle is reported as an error status too, and so gives the empty list that tests
  // check for after a removal.
  if (Bs->LocateHandleBuffer(ByProtocol, &gEfiShellProtocolGuid, nullptr, &Count, &Handles) != EFI_SUCCESS) {
    return Result;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Handles[Index], &gEfiShellProtocolGuid, &Interface), EFI_SUCCESS);
    Result.emplace_back(Handles[Index], Interface);
  }
  // LocateHandleBuffer allocates the array for its caller; keeping it would also disturb tests
  // that count pool blocks.
  Bs->FreePool(Handles);
  return Result;
}

// The fixture's constructor has already done the installation, with no other shell present, so the
// protocol sits on the image's own handle.
TEST_F(ShellProtocolInstallTest, FirstShellInstallsOnItsImageWithVersionAndBreakEvent)
{
  EXPECT_EQ(Shell_, &ShellProtocolInstance);
  EXPECT_EQ(ShellInstances(Bs()), (std::vector<std::pair<EFI_HANDLE, VOID *>>{{gImageHandle, Shell_}}));
  EXPECT_EQ(Shell_->MajorVersion, 2u);
  EXPECT_EQ(Shell_->MinorVersion, 2u);
  ASSERT_NE(Shell_->ExecutionBreak, nullptr);
  // Not ready means that the event exists and has not been signalled; an invalid event would give
  // a different status.
  EXPECT_EQ(Bs()->CheckEvent(Shell_->ExecutionBreak), EFI_NOT_READY);
  EXPECT_EQ(InstallShellProtocol(nullptr), EFI_INVALID_PARAMETER);
}

// Two outer shells on separate handles show that replacement covers each instance found, and that
// removal returns each interface to the handle it came from.
TEST_F(ShellProtocolInstallTest, NestedShellStandsInForEveryOuterInstanceUntilRemoved)
{
  ASSERT_EQ(RemoveShellProtocol(), EFI_UNSUPPORTED); // the board's console has no extended input here
  EXPECT_TRUE(ShellInstances(Bs()).empty());
  EXPECT_EQ(Shell_->ExecutionBreak, nullptr);

  // These instances live on the stack while the handle database points at them, so they must be
  // uninstalled before the test returns.
  EFI_SHELL_PROTOCOL OuterA = {}, OuterB = {};
  EFI_HANDLE HandleA = nullptr, HandleB = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&HandleA, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &OuterA),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->InstallProtocolInterface(&HandleB, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &OuterB),
            EFI_SUCCESS);
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  ASSERT_EQ(InstallShellProtocol(&Installed), EFI_SUCCESS);
  auto Now = ShellInstances(Bs());
  // Handle values depend on allocation, so both lists are sorted to make the comparison
  // independent of their order.
  std::sort(Now.begin(), Now.end());
  auto Expected =
      std::vector<std::pair<EFI_HANDLE, VOID *>>{{HandleA, &ShellProtocolInstance}, {HandleB, &ShellProtocolInstance}};
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Now, Expected);

  RemoveShellProtocol();
  Now = ShellInstances(Bs());
  std::sort(Now.begin(), Now.end());
  // The pairs matter here: OuterA on HandleB would fail although both interfaces are present.
  Expected = {{HandleA, &OuterA}, {HandleB, &OuterB}};
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Now, Expected);
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.OldShellList));
  // Uninstalling succeeds only if the handle carries exactly this interface, which confirms the
  // restoration once more.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(HandleA, &gEfiShellProtocolGuid, &OuterA), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(HandleB, &gEfiShellProtocolGuid, &OuterB), EFI_SUCCESS);
}

// With no outer shell present, variables in the backup store can only be left over from an
// interrupted run, so installation moves them back into the environment.
TEST_F(ShellProtocolInstallTest, FirstShellPutsBackVariablesKeptAsideWhenTheBoardStopped)
{
  // Takes away the fixture's instance, so that the installation below again runs as that of a
  // first shell.
  RemoveShellProtocol();
  // As a stop during an application's run left the store: the given environment in
  // place (volatile, gone after a real reset) and the shell's own variables aside.
  Store(u"keep", u"stored", kNonVolatile, gShellEnvironmentBackupGuid);
  Store(u"also", u"kept", kNonVolatile, gShellEnvironmentBackupGuid);
  Store(u"keep", u"given", kVolatile);
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  ASSERT_EQ(InstallShellProtocol(&Installed), EFI_SUCCESS);
  // "keep" has both its old value and its non-volatile attribute again, "also" returns although
  // nothing stood in its place, and the volatile "given" value is gone.
  EXPECT_EQ(Stored(), (VariableSet{{u"keep", {u"stored", kNonVolatile}}, {u"also", {u"kept", kNonVolatile}}}));
  EXPECT_TRUE(Stored(gShellEnvironmentBackupGuid).empty());
}

// The counterpart of the previous test: an outer shell is present, so the backup is still in use
// and restoring it would overwrite the environment of the running application.
TEST_F(ShellProtocolInstallTest, NestedShellLeavesTheOuterShellsKeptVariablesAside)
{
  RemoveShellProtocol();
  EFI_SHELL_PROTOCOL Outer = {};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Outer), EFI_SUCCESS);
  // The outer shell runs an application with an environment of its own right now.
  Store(u"keep", u"stored", kNonVolatile, gShellEnvironmentBackupGuid);
  Store(u"given", u"value", kVolatile);
  // Holds just the volatile "given" variable; the comparison after installing shows that nothing
  // was added, changed or dropped.
  const VariableSet Before = Stored();
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  ASSERT_EQ(InstallShellProtocol(&Installed), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Before);
  EXPECT_EQ(Stored(gShellEnvironmentBackupGuid), (VariableSet{{u"keep", {u"stored", kNonVolatile}}}));
  RemoveShellProtocol();
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &gEfiShellProtocolGuid, &Outer), EFI_SUCCESS);
}

// A failure partway through the replacement must leave no trace: the outer interface is back on
// its handle, no break event remains and no pool block is lost.
TEST_F(ShellProtocolInstallTest, ExhaustedPoolWhileReplacingPutsTheOuterShellsBack)
{
  RemoveShellProtocol();
  EFI_SHELL_PROTOCOL Outer = {};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Outer), EFI_SUCCESS);
  // Counted after the removal and right before the failing call, so any difference later comes
  // from that call alone.
  const size_t Held = PoolHeld();
  // The handle buffer, then the node.
  B().Faults().Arm("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  EXPECT_EQ(InstallShellProtocol(&Installed), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  // The caller's pointer must stay untouched on failure, or it could take the instance for an
  // installed one.
  EXPECT_EQ(Installed, nullptr);
  EXPECT_EQ(ShellInstances(Bs()), (std::vector<std::pair<EFI_HANDLE, VOID *>>{{Handle, &Outer}}));
  EXPECT_EQ(ShellProtocolInstance.ExecutionBreak, nullptr);
  EXPECT_EQ(PoolHeld(), Held);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &gEfiShellProtocolGuid, &Outer), EFI_SUCCESS);
}

// One key press with the outcome expected of it; Breaks refers to the break event and Pauses to
// the OutputPaused flag.
struct KeyCase {
  CHAR16 Char;
  UINT32 ShiftState;
  bool Breaks;
  bool Pauses;
};

class ShellKeyNotifyTest : public ShellProtocolTest, public ::testing::WithParamInterface<KeyCase> {};

// The shift bits count only together with EFI_SHIFT_STATE_VALID, so both constants include it.
constexpr UINT32 kLeftCtrl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kRightCtrl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;

// Calls the notify function directly with a made-up key, so no console or key registration is
// involved.
TEST_P(ShellKeyNotifyTest, CtrlCSignalsTheBreakEventAndCtrlSPausesOutput)
{
  const KeyCase &Case = GetParam();
  EFI_KEY_DATA Key = {};
  Key.Key.UnicodeChar = Case.Char;
  Key.KeyState.KeyShiftState = Case.ShiftState;
  EXPECT_EQ(ShellKeyNotify(&Key), EFI_SUCCESS);
  // CheckEvent clears the signal when it reports success, so the event can be checked only once
  // per key press.
  EXPECT_EQ(Bs()->CheckEvent(Shell_->ExecutionBreak), Case.Breaks ? EFI_SUCCESS : EFI_NOT_READY);
  EXPECT_EQ(ShellInfoObject.OutputPaused, Case.Pauses ? TRUE : FALSE);
}

// The letter c needs Ctrl, left or right, while character 3 breaks even with no shift state.
// Character 19 differs: it pauses only with Ctrl. Shift held along with Ctrl, or a capital C, does
// not match.
INSTANTIATE_TEST_SUITE_P(Keys, ShellKeyNotifyTest,
                         ::testing::Values(KeyCase{u'c', kLeftCtrl, true, false},
                                           KeyCase{u'c', kRightCtrl, true, false}, KeyCase{3, 0, true, false},
                                           KeyCase{3, kLeftCtrl, true, false}, KeyCase{u'c', 0, false, false},
                                           KeyCase{u'c', kLeftCtrl | EFI_LEFT_SHIFT_PRESSED, false, false},
                                           KeyCase{u'C', kLeftCtrl, false, false},
                                           KeyCase{u's', kLeftCtrl, false, true}, KeyCase{19, kRightCtrl, false, true},
                                           KeyCase{19, 0, false, false}, KeyCase{u's', 0, false, false},
                                           KeyCase{u'x', kLeftCtrl, false, false}));

// Removal leaves the break event null, so the key has nothing to signal and the function must
// report that instead of passing a null event on.
TEST_F(ShellProtocolInstallTest, BreakKeyWithoutAnEventIsRefused)
{
  RemoveShellProtocol();
  EFI_KEY_DATA Key = {};
  Key.Key.UnicodeChar = 3;
  EXPECT_EQ(ShellKeyNotify(&Key), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellKeyNotify(nullptr), EFI_INVALID_PARAMETER);
}

// Sets the shell's record directly and reads it through the protocol members, and for page breaks
// also goes the other way.
TEST_F(ShellProtocolInstallTest, StateMembersReportTheShellsRecord)
{
  EXPECT_FALSE(Shell_->BatchIsActive());
  // Popping the script frees its record.
  auto *Script = static_cast<SCRIPT_RECORD *>(PoolAllocZeroed(sizeof(SCRIPT_RECORD)));
  ASSERT_NE(Script, nullptr);
  // A zeroed list head is not an empty list: its links must point to itself before the pop walks
  // the lists to free them.
  ResetListHead(&Script->LineList);
  ResetListHead(&Script->SubstitutionList);
  ASSERT_EQ(PushOrPopScript(Script), Script);
  EXPECT_TRUE(Shell_->BatchIsActive());
  // A null argument pops the current script, so Script must not be used after this line.
  PushOrPopScript(nullptr);
  EXPECT_FALSE(Shell_->BatchIsActive());

  ShellInfoObject.RootShellInstance = TRUE;
  EXPECT_TRUE(Shell_->IsRootShell());
  ShellInfoObject.RootShellInstance = FALSE;
  EXPECT_FALSE(Shell_->IsRootShell());

  Shell_->EnablePageBreak();
  EXPECT_TRUE(Shell_->GetPageBreak());
  EXPECT_TRUE(ShellInfoObject.PageBreakEnabled);
  Shell_->DisablePageBreak();
  EXPECT_FALSE(Shell_->GetPageBreak());
}

// With the board's terminal as the console, its keys typed from a script.
class ShellProtocolConsoleTest : public ShellProtocolTest {
protected:
  void Type(const std::string &Script) { Console_.Start(Script, false); }
  // Lets the console take every key of its script.
  void TakeKeys()
  {
    // Stops when Poll returns false, and after 16 rounds in any case, so a script that never ends
    // can't hang the test.
    for (int Round = 0; Round < 16 && Console_->Poll(); Round++) {
    }
  }
  // Console_ is destroyed before the base destructor runs, so the key registrations have to be
  // withdrawn here while the console still exists. The base class then removes the protocol a
  // second time.
  ~ShellProtocolConsoleTest() override { RemoveShellProtocol(); }
  // Constructed after the base class, so the shell protocol is installed before this console
  // exists.
  KeyScriptConsole Console_{B()};
};

// Takes the whole way from a typed key through the registered notification to the event, where the
// parameterised test calls the function by hand.
TEST_F(ShellProtocolConsoleTest, CtrlCTypedOnTheConsoleSignalsTheBreakEventUntilRemoved)
{
  Type("{ctrl-c}");
  // Registration has to come before the keys are taken, or the notification would miss them.
  ASSERT_EQ(StartCtrlCMonitor(), EFI_SUCCESS);
  for (VOID *Handle : ShellInfoObject.BreakKeyHandles) {
    EXPECT_NE(Handle, nullptr);
  }
  EXPECT_EQ(Bs()->CheckEvent(Shell_->ExecutionBreak), EFI_NOT_READY);
  TakeKeys();
  EXPECT_EQ(Bs()->CheckEvent(Shell_->ExecutionBreak), EFI_SUCCESS);
  // With extended input present the removal succeeds, unlike on the plain board, where it returns
  // EFI_UNSUPPORTED.
  EXPECT_EQ(RemoveShellProtocol(), EFI_SUCCESS);
  for (VOID *Handle : ShellInfoObject.BreakKeyHandles) {
    EXPECT_EQ(Handle, nullptr);
  }
}

TEST_F(ShellProtocolConsoleTest, CtrlSTypedOnTheConsolePausesOutputOnlyWhenRegistered)
{
  Type("{ctrl-s}");
  ASSERT_EQ(StartCtrlCMonitor(), EFI_SUCCESS);
  TakeKeys();
  // The monitor registers the break keys only; the pause keys are the prompt's.
  EXPECT_FALSE(ShellInfoObject.OutputPaused);
  EXPECT_EQ(Bs()->CheckEvent(Shell_->ExecutionBreak), EFI_NOT_READY);
}

// Without extended input no key can be registered, yet the monitor returns success, so a shell on
// such a console can still start; the null handles show that nothing was registered.
TEST_F(ShellProtocolInstallTest, MonitorWithoutAnExtendedConsoleInputTellsAndGoesOn)
{
  EXPECT_EQ(StartCtrlCMonitor(), EFI_SUCCESS);
  for (VOID *Handle : ShellInfoObject.BreakKeyHandles) {
    EXPECT_EQ(Handle, nullptr);
  }
}

// With the board's HII database, which holds the GUID names.
class ShellProtocolGuidNameTest : public ShellProtocolTest {
protected:
  ShellProtocolGuidNameTest() : Hii_(B())
  {
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    // The library globals must point to this database before InitGuidNameState runs, since the
    // names are kept there.
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    EXPECT_EQ(InitGuidNameState(), EFI_SUCCESS);
  }
  ~ShellProtocolGuidNameTest() override
  {
    // Releases the name state while the globals and Hii_ are still valid; clearing the pointers
    // afterwards keeps later tests from reaching a destroyed database.
    ReleaseGuidNameState();
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
  }
  HiiDatabase Hii_;
};

// Looks up the same pair before and after registering it, so the successful results can only come
// from the registration.
TEST_F(ShellProtocolGuidNameTest, GuidNamesAreRegisteredAndLookedUpBothWays)
{
  constexpr EFI_GUID Guid = {0x0D5C1E93, 0x3A77, 0x4B60, {0x9E, 0x21, 0x84, 0x5F, 0x0C, 0x3B, 0xA9, 0x12}};
  const CHAR16 *Name = nullptr;
  EXPECT_EQ(Shell_->GetGuidName(&Guid, &Name), EFI_NOT_FOUND);
  EFI_GUID Found = {};
  // Only failure is required here, not a particular status, unlike the lookup by GUID above.
  EXPECT_NE(Shell_->GetGuidFromName(u"ProbeThing", &Found), EFI_SUCCESS);
  ASSERT_EQ(Shell_->RegisterGuidName(&Guid, u"ProbeThing"), EFI_SUCCESS);
  ASSERT_EQ(Shell_->GetGuidName(&Guid, &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"ProbeThing");
  ASSERT_EQ(Shell_->GetGuidFromName(u"ProbeThing", &Found), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(&Found, &Guid));
  EXPECT_EQ(Shell_->GetGuidName(nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell_->GetGuidFromName(nullptr, &Found), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace Host::Test
