// Hot keys typed on the terminal console: a three-key sequence that selects a Boot####
// option, a continue key, and the service's shutdown. One test: the hot-key list and the
// selected option are the image's state for its whole life.
#include "Clock.h"
#include "FirmwareTest.h"
#include "KeyScriptConsole.h"
#include "LoadOptionBytes.h"

#include <Guid/GlobalVariable.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <string>

namespace Host::Test {
namespace {

class BmHotkeyTest : public FirmwareTest {
protected:
  BmHotkeyTest() { EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS); }
  ~BmHotkeyTest() override { gRT = nullptr; }

  // The system console, typing the phases of Script one after another: each phase
  // ends with a one-second wait on the board's clock.
  void Console(const std::string &Script) { Console_.Start(Script, false); }
  // Delivers the keys of the next phase.
  void TypeNextPhase()
  {
    if (Phase_++ != 0) {
      B().Clock().Advance(kOneSecond);
    }
    for (int Round = 0; Round < 20; Round++) {
      Console_->Poll();
    }
  }

  static constexpr UINT64 kOneSecond = 10000000;
  int Phase_ = 0;
  KeyScriptConsole Console_{B()};
};

// The console reports a valid shift state with every key.
EFI_KEY_DATA Key(CHAR16 Char, UINT32 ShiftState = EFI_SHIFT_STATE_VALID)
{
  EFI_KEY_DATA Data = {};
  Data.Key.UnicodeChar = Char;
  Data.KeyState.KeyShiftState = ShiftState;
  return Data;
}

TEST_F(BmHotkeyTest, SequencesSelectTheirOptionAndStopWithTheService)
{
  Console("acbc{wait 1s}abc{wait 1s}z{wait 1s}abc{wait 1s}abcz");
  const std::vector<UINT8> Path = Join({FileNode(u"\\EFI\\hot.efi"), EndNode()});
  const std::vector<UINT8> Option = LoadOptionData(1, u"Hot", Path);
  ASSERT_EQ(Rt()->SetVariable(u"Boot0005", &gEfiGlobalVariableGuid, 7, Option.size(), Option.data()), EFI_SUCCESS);
  EFI_EVENT Triggered = nullptr;
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Triggered), EFI_SUCCESS);
  BootMgrSetHotkeyEvent(Triggered);

  const EFI_KEY_DATA Sequence[] = {Key(u'a'), Key(u'b'), Key(u'c')};
  const EFI_KEY_DATA Continue[] = {Key(u'z')};
  ASSERT_EQ(BootMgrAddHotkey(FALSE, 5, 3, Sequence), EFI_SUCCESS);
  ASSERT_EQ(BootMgrAddHotkey(TRUE, 0, 1, Continue), EFI_SUCCESS);
  EXPECT_EQ(BootMgrAddHotkey(FALSE, 1, 4, Sequence), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrAddHotkey(FALSE, 1, 0, Sequence), EFI_INVALID_PARAMETER);
  BOOT_MGR_LOAD_OPTION *Selected = BootMgrHotkeyBootOption();
  EXPECT_EQ(Selected->OptionNumber, static_cast<UINTN>(LOAD_OPTION_NUMBER_UNASSIGNED));

  // A wrong second key resets the sequence: nothing completes.
  TypeNextPhase();
  EXPECT_EQ(gBS->CheckEvent(Triggered), EFI_NOT_READY);
  EXPECT_EQ(Selected->OptionNumber, static_cast<UINTN>(LOAD_OPTION_NUMBER_UNASSIGNED));

  // A shift state that is valid must match; one without the valid bit matches any.
  EFI_KEY_DATA Shifted = Key(u'z', EFI_SHIFT_STATE_VALID | 0x2);
  EXPECT_EQ(BmHotkeyCallback(&Shifted), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Triggered), EFI_NOT_READY);
  EFI_KEY_DATA Unshifted = Key(u'z', 0x2);
  EFI_KEY_DATA Plain = Key(u'z');
  EXPECT_EQ(BmHotkeyCallback(&Plain), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Triggered), EFI_SUCCESS) << "an equal shift state matches";
  EXPECT_EQ(BmHotkeyCallback(&Unshifted), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Triggered), EFI_SUCCESS) << "the continue key completes at once";
  EXPECT_EQ(Selected->OptionNumber, static_cast<UINTN>(LOAD_OPTION_NUMBER_UNASSIGNED));

  TypeNextPhase();
  EXPECT_EQ(gBS->CheckEvent(Triggered), EFI_SUCCESS);
  ASSERT_EQ(Selected->OptionNumber, 5u);
  EXPECT_EQ(std::u16string(Selected->Description), u"Hot");
  EXPECT_EQ(Selected->LoadOptionType, LoadOptionTypeBoot);
  // Once an option is selected, further sequences change nothing.
  TypeNextPhase();
  EXPECT_EQ(gBS->CheckEvent(Triggered), EFI_NOT_READY);

  // The option is taken (as booting would); a sequence for a missing option reads
  // nothing.
  BootMgrFreeOption(Selected);
  Selected->OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  ASSERT_EQ(Rt()->SetVariable(u"Boot0005", &gEfiGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
  TypeNextPhase();
  EXPECT_EQ(gBS->CheckEvent(Triggered), EFI_SUCCESS);
  EXPECT_EQ(Selected->OptionNumber, static_cast<UINTN>(LOAD_OPTION_NUMBER_UNASSIGNED));

  // Stopping closes the event and takes every key off the console.
  ASSERT_EQ(Rt()->SetVariable(u"Boot0005", &gEfiGlobalVariableGuid, 7, Option.size(), Option.data()), EFI_SUCCESS);
  BootMgrStopHotkeys(Triggered, nullptr);
  BootMgrSetHotkeyEvent(nullptr);
  EXPECT_EQ(gBS->CheckEvent(Triggered), EFI_INVALID_PARAMETER);
  TypeNextPhase();
  EXPECT_EQ(Selected->OptionNumber, static_cast<UINTN>(LOAD_OPTION_NUMBER_UNASSIGNED));
  // A NULL event is harmless.
  BootMgrStopHotkeys(nullptr, nullptr);
  EXPECT_THAT(Assertions(), ::testing::IsEmpty());
}

} // namespace
} // namespace Host::Test
