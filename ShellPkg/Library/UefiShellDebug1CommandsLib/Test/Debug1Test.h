// The Debug1 commands under the test shell: the library's constructor run as the shell
// image runs it, each command dispatched through the command framework, its output read
// back, and the pool it leaves counted.
#pragma once

#include "CommandTest.h"
#include "UefiShellDebug1CommandsLib.h"

#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

namespace Host::Test {

class Debug1Test : public CommandTest {
protected:
  Debug1Test()
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Debug1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~Debug1Test() override
  {
    EXPECT_THAT(Assertions(), ::testing::IsEmpty());
    Debug1LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
  }

  SHELL_STATUS Run(const std::vector<std::u16string> &Words)
  {
    ClearOutput();
    SetArgs(Words);
    SHELL_STATUS Result = SHELL_NOT_FOUND;
    const size_t Before = PoolBlocks();
    EXPECT_EQ(DispatchCommand(Words[0].c_str(), &Result, nullptr), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Before) << "pool left behind";
    return Result;
  }
};

} // namespace Host::Test
