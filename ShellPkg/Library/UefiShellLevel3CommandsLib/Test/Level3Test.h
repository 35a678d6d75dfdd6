// The Level3 commands under the test shell: the library's constructor run as an image
// runs it, the console on a grid, key scripts for prompts, and aliases kept as the shell
// keeps them (variables under the alias GUID, built-in aliases refused).
#pragma once

#include "ShellManParser.h"
#include "ConsoleCommandTest.h"
#include "UefiShellLevel3CommandsLib.h"

#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Host::Test {

inline constexpr EFI_GUID kAliasGuid = {0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};

// Aliases as the shell protocol keeps them; the returned texts live until the next call.
class AliasStore {
public:
  static std::u16string Lower(const CHAR16 *Text)
  {
    std::u16string Name(Text);
    for (auto &C : Name) {
      if (C >= u'A' && C <= u'Z') {
        C = static_cast<char16_t>(C - u'A' + u'a');
      }
    }
    return Name;
  }

  static const CHAR16 *EFIAPI Get(const CHAR16 *Alias, BOOLEAN *Volatile)
  {
    if (Alias == NULL) {
      Returned() = Names();
      return Returned().empty() ? nullptr : Returned().c_str();
    }
    std::u16string Name = Lower(Alias);
    UINT32 Attributes = 0;
    UINTN Size = 0;
    if (gRT->GetVariable(Name.data(), &kAliasGuid, &Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return nullptr;
    }
    std::u16string Data(Size / sizeof(CHAR16), u'\0');
    if (gRT->GetVariable(Name.data(), &kAliasGuid, &Attributes, &Size, Data.data()) != EFI_SUCCESS) {
      return nullptr;
    }
    if (Volatile != NULL) {
      *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
    }
    Returned() = Data.c_str();
    return Returned().c_str();
  }

  static EFI_STATUS EFIAPI Set(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile)
  {
    const CHAR16 *Name = Alias != NULL ? Alias : Command;
    if (Name == NULL || IsBuiltInAlias(Name)) {
      return EFI_ACCESS_DENIED;
    }
    std::u16string Variable = Lower(Name);
    if (Alias == NULL) {
      return gRT->SetVariable(Variable.data(), &kAliasGuid, 0, 0, nullptr);
    }
    if (!Replace && Get(Command, nullptr) != nullptr) {
      return EFI_ACCESS_DENIED;
    }
    const UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | (Volatile ? 0 : EFI_VARIABLE_NON_VOLATILE);
    return gRT->SetVariable(Variable.data(), &kAliasGuid, Attributes, StrSizeOf(Command),
                            const_cast<CHAR16 *>(Command));
  }

private:
  static UINTN StrSizeOf(const CHAR16 *Text) { return (std::u16string(Text).size() + 1) * sizeof(CHAR16); }
  static std::u16string &Returned()
  {
    static std::u16string Text;
    return Text;
  }
  static std::u16string Names()
  {
    std::u16string List;
    std::vector<CHAR16> Name(256, 0);
    EFI_GUID Guid{};
    while (true) {
      UINTN Size = Name.size() * sizeof(CHAR16);
      if (gRT->GetNextVariableName(&Size, Name.data(), &Guid) != EFI_SUCCESS) {
        break;
      }
      if (std::memcmp(&Guid, &kAliasGuid, sizeof(Guid)) == 0) {
        List += std::u16string(Name.data()) + u";";
      }
    }
    return List;
  }
};

// Standard output as the console, when the shell's output is not redirected.
inline EFI_STATUS EFIAPI WriteToConsole(SHELL_FILE_HANDLE, UINTN *BufferSize, VOID *Buffer)
{
  std::u16string Text(static_cast<const char16_t *>(Buffer), *BufferSize / sizeof(CHAR16));
  return gST->ConOut->OutputString(gST->ConOut, Text.data());
}

// The shell's help reader behind the shell protocol's GetHelpText.
inline EFI_STATUS EFIAPI HelpTextFromReader(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText)
{
  const CHAR16 *ManFile = GetCommandManFileName(Command);
  return GetManPageText(ManFile != nullptr ? ManFile : Command, Command, Sections, nullptr, HelpText);
}

class Level3Test : public ConsoleCommandTest {
protected:
  Level3Test()
  {
    Keys("");
    Shell().GetAlias = AliasStore::Get;
    Shell().SetAlias = AliasStore::Set;
    Shell().GetHelpText = HelpTextFromReader;
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Level3LibraryInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~Level3Test() override
  {
    // No command asserted on its way.
    EXPECT_THAT(Assertions(), ::testing::IsEmpty());
    Level3LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
  }

  // Runs a command line (words already split) through the framework's dispatch.
  SHELL_STATUS Run(const std::vector<std::u16string> &Words)
  {
    ClearOutput();
    SetArgs(Words);
    SHELL_STATUS Result = SHELL_NOT_FOUND;
    const UINTN Before = PoolBlocks();
    EXPECT_EQ(DispatchCommand(Words[0].c_str(), &Result, nullptr), EFI_SUCCESS) << "no command " << Narrow(Words[0]);
    LastRunBlocks_ = static_cast<INTN>(PoolBlocks()) - static_cast<INTN>(Before);
    return Result;
  }

  // Standard output goes to the console's grid from now on.
  void OutputToConsole() { Shell().WriteFile = WriteToConsole; }

  // Pool blocks the last Run left behind (negative: freed more than it took).
  INTN LeftBlocks() const { return LastRunBlocks_; }

  static std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

  const ScreenGrid &Grid() const { return Console_->Grid(); }

  INTN LastRunBlocks_ = 0;
};

} // namespace Host::Test
