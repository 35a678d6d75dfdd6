// The fixture of the Level2 command tests: a test shell over temporary folders, the HII
// database for the library's strings, the command registry with the library's
// constructor run, and scripted keys for the prompts.
#pragma once

#include "Faults.h"
#include "ConsoleCommandTest.h"

#include <Library/HiiLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "UefiShellLevel2CommandsLib.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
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

class Level2Test : public ConsoleCommandTest {
protected:
  explicit Level2Test(const ShellTestOptions &Options = {}) : ConsoleCommandTest(Options)
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Level2LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~Level2Test() override
  {
    Level2LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
  }

  // Runs a command line through the registry; the output is read with Out().
  SHELL_STATUS Run(std::initializer_list<std::u16string> Args) { return RunArgs(std::vector<std::u16string>(Args)); }
  SHELL_STATUS RunArgs(const std::vector<std::u16string> &Args) { return RunFailing(Args, nullptr, 0); }
  // Runs a command line whose Nth call of Service (counted from the command's start)
  // fails: an allocation refused, a file operation failing with a device error.
  SHELL_STATUS RunFailing(const std::vector<std::u16string> &Args, const char *Service, unsigned Nth)
  {
    SetArgs(Args);
    ClearOutput();
    SHELL_STATUS Result = SHELL_SUCCESS;
    BOOLEAN CanAffect = FALSE;
    // Every pool block a command takes is given back by its end.
    const size_t Blocks = PoolBlocks();
    if (Service != nullptr) {
      const std::string Name(Service);
      B().Faults().Arm(Name, Nth, Name == "AllocatePool" ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR);
    }
    EXPECT_EQ(DispatchCommand(Args.front().c_str(), &Result, &CanAffect), EFI_SUCCESS);
    B().Faults().Clear();
    EXPECT_EQ(PoolBlocks(), Blocks) << "pool blocks left by " << Narrow(Args.front());
    return Result;
  }
  std::string Out() const { return Narrow(StdOutText()); }

  std::filesystem::path HostPath(const std::u16string &Mapping, const std::filesystem::path &Relative) const
  {
    return Folder(Mapping) / Relative;
  }
  std::string ReadHost(const std::u16string &Mapping, const std::filesystem::path &Relative) const
  {
    std::ifstream In(HostPath(Mapping, Relative), std::ios::binary);
    std::stringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
  }
  bool ExistsOnHost(const std::u16string &Mapping, const std::filesystem::path &Relative) const
  {
    return std::filesystem::exists(HostPath(Mapping, Relative));
  }
  // Sets the read-only attribute of the file Name through the shell.
  void MakeReadOnly(const std::u16string &Name)
  {
    SHELL_FILE_HANDLE File = nullptr;
    ASSERT_EQ(Shell().OpenFileByName(Name.c_str(), &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
    EFI_FILE_INFO *Info = Shell().GetFileInfo(File);
    ASSERT_NE(Info, nullptr);
    Info->Attribute |= EFI_FILE_READ_ONLY;
    EXPECT_EQ(Shell().SetFileInfo(File, Info), EFI_SUCCESS);
    gBS->FreePool(Info);
    Shell().CloseFile(File);
  }
};

} // namespace Host::Test
