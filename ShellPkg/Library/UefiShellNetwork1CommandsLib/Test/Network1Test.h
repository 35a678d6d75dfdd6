// The network commands under the test shell: the library's constructor run as the shell
// image runs it, and the board's manual clock moved on by one timer tick at each poll of
// an event, as when the firmware waits with nothing else to do.
#pragma once

#include "Clock.h"
#include "CommandTest.h"
#include "Events.h"
#include "UefiShellNetwork1CommandsLib.h"

#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

namespace Host::Test {

inline std::string Narrow(const std::u16string &Text)
{
  std::string Out;
  for (char16_t C : Text) {
    Out += C < 0x80 ? char(C) : '?';
  }
  return Out;
}

class Network1Test : public CommandTest {
protected:
  Network1Test()
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Network1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
    PolledBoard() = &B();
    OriginalCheckEvent() = gBS->CheckEvent;
    gBS->CheckEvent = CheckEventAsTimePasses;
  }
  ~Network1Test() override
  {
    gBS->CheckEvent = OriginalCheckEvent();
    PolledBoard() = nullptr;
    Network1LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
  }

  // Runs a command line through the registry; every pool block it takes is given back.
  SHELL_STATUS Run(const std::vector<std::u16string> &Words)
  {
    ClearOutput();
    SetArgs(Words);
    const size_t Blocks = PoolBlocks();
    SHELL_STATUS Result = SHELL_NOT_FOUND;
    BOOLEAN CanAffect = FALSE;
    EXPECT_EQ(DispatchCommand(Words[0].c_str(), &Result, &CanAffect), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Blocks) << "pool blocks left by the command";
    return Result;
  }
  std::string Out() const { return Narrow(StdOutText()); }

  // One timer tick of the board's clock, and what its timers do then.
  void PassOneTick()
  {
    B().Clock().Advance(Events::TimerTickPeriod);
    B().Events().Tick();
  }

private:
  static Board *&PolledBoard()
  {
    static Board *Polled = nullptr;
    return Polled;
  }
  static EFI_CHECK_EVENT &OriginalCheckEvent()
  {
    static EFI_CHECK_EVENT Original = nullptr;
    return Original;
  }
  static EFI_STATUS EFIAPI CheckEventAsTimePasses(EFI_EVENT Event)
  {
    PolledBoard()->Clock().Advance(Events::TimerTickPeriod);
    return OriginalCheckEvent()(Event);
  }
};

} // namespace Host::Test
