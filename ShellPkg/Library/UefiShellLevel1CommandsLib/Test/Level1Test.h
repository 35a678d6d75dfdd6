// A fixture that runs script lines through the Level1 commands as the interpreter does:
// a script record on the framework's stack, each line's words as the running command's
// Argv, the line moved on only when no command moved it (the next line then marked as
// arrived at from above). "echo" lines record their text, so a script shows which lines
// ran and with which index-variable values.
#pragma once

#include "Faults.h"
#include "CommandTest.h"
#include "../UefiShellLevel1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

namespace Host::Test {

struct ScriptRun {
  std::vector<std::u16string> Echoed;
  // The status of the last line run; a failing line ends the script.
  SHELL_STATUS LastStatus = SHELL_SUCCESS;
  // Line number of the line that ended the script with an error, else 0.
  UINTN FailedLine = 0;
};

class Level1Test : public CommandTest {
protected:
  Level1Test()
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Level1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
    SetBatchActive(true);
  }
  ~Level1Test() override
  {
    while (CurrentScript() != nullptr) {
      FreeSubstitutions(CurrentScript());
      PushOrPopScript(nullptr);
    }
    Level1LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
  }

  // Pops the innermost script as the interpreter does at its end: the loop variables it
  // still has, then the record.
  static void PopScript()
  {
    FreeSubstitutions(CurrentScript());
    PushOrPopScript(nullptr);
  }

  static CHAR16 *Copy(const std::u16string &Text)
  {
    return static_cast<CHAR16 *>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
  }

  // Pushes a script of these lines (numbered from 1) started with Args (slot 0 the
  // script's name); the first line is current.
  SCRIPT_RECORD *PushScript(const std::vector<std::u16string> &Lines,
                            const std::vector<std::u16string> &Args = {u"fs0:\\test.nsh"})
  {
    auto *Script = static_cast<SCRIPT_RECORD *>(PoolAllocZeroed(sizeof(SCRIPT_RECORD)));
    Script->ScriptName = Copy(Args[0]);
    Script->Argc = Args.size();
    Script->Argv = static_cast<CHAR16 **>(PoolAllocZeroed(Args.size() * sizeof(CHAR16 *)));
    for (size_t Index = 0; Index < Args.size() && Index < 10; Index++) {
      Script->Argv[Index] = Copy(Args[Index]);
    }
    ResetListHead(&Script->LineList);
    ResetListHead(&Script->SubstitutionList);
    UINTN Number = 1;
    for (const std::u16string &Text : Lines) {
      auto *Line = static_cast<SCRIPT_LINE *>(PoolAllocZeroed(sizeof(SCRIPT_LINE)));
      Line->LineNumber = Number++;
      Line->Text = Copy(Text);
      InsertAtListTail(&Script->LineList, &Line->Link);
    }
    Script->CurrentLine =
        IsListEmpty(&Script->LineList) ? nullptr : BASE_CR(GetFirstNode(&Script->LineList), SCRIPT_LINE, Link);
    EXPECT_EQ(PushOrPopScript(Script), Script);
    return Script;
  }

  static void FreeSubstitutions(SCRIPT_RECORD *Script)
  {
    while (!IsListEmpty(&Script->SubstitutionList)) {
      auto *Entry = BASE_CR(GetFirstNode(&Script->SubstitutionList), ALIAS_ENTRY, Link);
      UnlinkNode(&Entry->Link);
      PoolFree(Entry->Alias);
      PoolFree(Entry->CommandString);
      PoolFree(Entry);
    }
  }

  static bool AtEnd(const SCRIPT_RECORD *Script)
  {
    return Script->CurrentLine == nullptr || &Script->CurrentLine->Link == &Script->LineList;
  }

  // Words of a line: blanks separate them, double quotes group and are removed.
  static std::vector<std::u16string> Words(const std::u16string &Line)
  {
    std::vector<std::u16string> Result;
    std::u16string Current;
    bool InWord = false;
    bool Quoted = false;
    for (char16_t Char : Line) {
      if (Char == u'"') {
        Quoted = !Quoted;
        InWord = true;
      } else if (Char == u' ' && !Quoted) {
        if (InWord) {
          Result.push_back(Current);
          Current.clear();
          InWord = false;
        }
      } else {
        Current.push_back(Char);
        InWord = true;
      }
    }
    if (InWord) {
      Result.push_back(Current);
    }
    return Result;
  }

  static void ReplaceAll(std::u16string &Text, const std::u16string &From, const std::u16string &To)
  {
    for (size_t At = Text.find(From); At != std::u16string::npos; At = Text.find(From, At + To.size())) {
      if (At > 0 && Text[At - 1] == u'^') {
        At++;
        continue;
      }
      Text.replace(At, From.size(), To);
    }
  }

  // The line as the command-line expansion leaves it: %0-%9, then the index variables.
  static std::u16string Expand(const SCRIPT_RECORD *Script, std::u16string Text)
  {
    // Slots the script has give their text (an empty slot none); missing arguments
    // become an empty quoted word.
    for (size_t Slot = 0; Slot < 10; Slot++) {
      std::u16string Name = u"%" + std::u16string(1, char16_t(u'0' + Slot));
      if (Slot < Script->Argc) {
        const CHAR16 *Value = Script->Argv[Slot];
        ReplaceAll(Text, Name, Value != nullptr ? std::u16string(Value) : std::u16string());
      } else if (Slot > 0) {
        ReplaceAll(Text, Name, u"\"\"");
      }
    }
    for (const LIST_LINK *Node = Script->SubstitutionList.ForwardLink; Node != &Script->SubstitutionList;
         Node = Node->ForwardLink) {
      const auto *Entry = BASE_CR(Node, ALIAS_ENTRY, Link);
      ReplaceAll(Text, Entry->Alias, Entry->CommandString);
    }
    ReplaceAll(Text, u"^%", u"%");
    return Text;
  }

  // Runs one command with these words as its Argv.
  SHELL_STATUS RunWords(const std::vector<std::u16string> &Args)
  {
    SetArgs(Args);
    SHELL_STATUS Status = SHELL_SUCCESS;
    EXPECT_EQ(DispatchCommand(Args[0].c_str(), &Status, nullptr), EFI_SUCCESS) << "not a command";
    return Status;
  }

  SHELL_STATUS RunLine(const std::u16string &Line) { return RunWords(Words(Line)); }

  // Runs the innermost script from its current line to its end, an error or an exit
  // request; at most Limit lines, so a wrong move cannot loop for ever.
  ScriptRun RunScript(unsigned Limit = 500)
  {
    SCRIPT_RECORD *Script = CurrentScript();
    ScriptRun Run;
    for (unsigned Count = 0; !AtEnd(Script); Count++) {
      if (Count == Limit) {
        ADD_FAILURE() << "the script did not end";
        break;
      }
      SCRIPT_LINE *Line = Script->CurrentLine;
      std::u16string Text = Expand(Script, Line->Text);
      std::vector<std::u16string> Args = Words(Text);
      SHELL_STATUS Status = SHELL_SUCCESS;
      if (!Args.empty() && Args[0][0] != u':') {
        if (Args[0] == u"echo") {
          size_t At = Text.find(u"echo") + 4;
          Run.Echoed.push_back(At < Text.size() ? Text.substr(At + 1) : std::u16string());
        } else if (Count == FaultStep_) {
          SetArgs(Args);
          B().Faults().Arm("AllocatePool", FaultNth_, EFI_OUT_OF_RESOURCES);
          EXPECT_EQ(DispatchCommand(Args[0].c_str(), &Status, nullptr), EFI_SUCCESS);
          B().Faults().Clear();
        } else {
          Status = RunWords(Args);
        }
      }
      Run.LastStatus = Status;
      if (Status != SHELL_SUCCESS) {
        Run.FailedLine = Line->LineNumber;
        break;
      }
      if (IsExitRequested()) {
        break;
      }
      if (Script->CurrentLine == Line) {
        LIST_LINK *Next = GetNodeAfter(&Script->LineList, &Line->Link);
        Script->CurrentLine = BASE_CR(Next, SCRIPT_LINE, Link);
        if (Next != &Script->LineList) {
          Script->CurrentLine->ResetLoop = TRUE;
        }
      }
    }
    return Run;
  }

  ScriptRun RunLines(const std::vector<std::u16string> &Lines,
                     const std::vector<std::u16string> &Args = {u"fs0:\\test.nsh"})
  {
    PushScript(Lines, Args);
    return RunScript();
  }

  // The command of the Step-th line run (from 0) finds its Nth pool allocation refused.
  void RefuseAllocation(unsigned Step, unsigned Nth)
  {
    FaultStep_ = Step;
    FaultNth_ = Nth;
  }

private:
  unsigned FaultStep_ = ~0U;
  unsigned FaultNth_ = 0;
};

} // namespace Host::Test
