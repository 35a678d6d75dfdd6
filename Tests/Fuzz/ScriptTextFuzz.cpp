// Fuzz target: any text as the lines of a script (one input byte per character, lines cut
// at '\n'), run as the interpreter runs them through the flow commands: if, else, endif,
// for, endfor, goto, shift and exit, with %0-%9 and the loop variables replaced first.
// Every line must leave the script's current line on the script, report no assertion and,
// once the script is popped, leave no pool block behind.
#include "Level1Test.h"

#include <Library/ReveVizozIdododaZar.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

constexpr size_t kMaxLines = 64;
constexpr size_t kMaxLineLength = 512;
// A loop of gotos may run for ever: a bounded number of lines is enough.
constexpr unsigned kMaxSteps = 400;

// The commands the interpreter would find for a line's first word; any other line is one
// that a command outside these would run, and goes by.
const std::u16string kFlowCommands[] = {u"if", u"else", u"endif", u"for", u"endfor", u"goto", u"shift", u"exit"};

class ScriptRunner : public Host::Test::Level1Test {
public:
  ScriptRunner()
  {
    // Without this variable profile() asserts, as it should.
    SetEnv(u"profiles", u";a;");
    SetArgs({u"none"});
    Blocks_ = PoolBlocks();
  }

  void Run(const std::vector<std::u16string> &Lines)
  {
    SCRIPT_RECORD *Script = PushScript(Lines, {u"fs0:\\f.nsh", u"a", u"b c", u""});
    for (unsigned Step = 0; Step < kMaxSteps && !AtEnd(Script) && !IsExitRequested(); Step++) {
      SCRIPT_LINE *Line = Script->CurrentLine;
      const std::vector<std::u16string> Args = Words(Expand(Script, Line->Text));
      if (!Args.empty() && IsFlowCommand(Args[0])) {
        SetArgs(Args);
        SHELL_STATUS Status = SHELL_SUCCESS;
        Require(DispatchCommand(Args[0].c_str(), &Status, nullptr) == EFI_SUCCESS);
      }
      Require(CurrentLineIsOnTheScript(Script));
      // A failing line would end the script; going on past it reaches more states.
      if (Script->CurrentLine == Line) {
        LIST_LINK *Next = Line->Link.ForwardLink;
        Script->CurrentLine = BASE_CR(Next, SCRIPT_LINE, Link);
        if (Next != &Script->LineList) {
          Script->CurrentLine->ResetLoop = TRUE;
        }
      }
    }
    if (IsExitRequested()) {
      RequestExit(FALSE, 0);
    }
    PopScript();
    ClearOutput();
    SetArgs({u"none"});
    Require(PoolBlocks() == Blocks_);
    Require(Assertions().empty());
    // The log would grow with every run.
    ClearSerialLog();
  }

private:
  void TestBody() override {}

  static bool IsFlowCommand(const std::u16string &Word)
  {
    for (const std::u16string &Command : kFlowCommands) {
      if (Word.size() == Command.size()) {
        bool Same = true;
        for (size_t Index = 0; Index < Word.size() && Same; Index++) {
          const char16_t Char = Word[Index] >= u'A' && Word[Index] <= u'Z' ? Word[Index] + 0x20 : Word[Index];
          Same = Char == Command[Index];
        }
        if (Same) {
          return true;
        }
      }
    }
    return false;
  }

  static bool CurrentLineIsOnTheScript(const SCRIPT_RECORD *Script)
  {
    if (&Script->CurrentLine->Link == &Script->LineList) {
      return true;
    }
    for (const LIST_LINK *Node = Script->LineList.ForwardLink; Node != &Script->LineList; Node = Node->ForwardLink) {
      if (Node == &Script->CurrentLine->Link) {
        return true;
      }
    }
    return false;
  }

  size_t Blocks_ = 0;
};

std::vector<std::u16string> SplitLines(const uint8_t *Data, size_t Size)
{
  std::vector<std::u16string> Lines(1);
  for (size_t Index = 0; Index < Size; Index++) {
    if (Data[Index] == '\n') {
      if (Lines.size() == kMaxLines) {
        break;
      }
      Lines.emplace_back();
      continue;
    }
    // A NUL ends a line's text as it would in the interpreter's buffer.
    if (Data[Index] != 0 && Lines.back().size() < kMaxLineLength) {
      Lines.back().push_back(char16_t(Data[Index]));
    }
  }
  return Lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  // One board for the whole run: the libraries keep what they located for the life of
  // the program.
  static std::unique_ptr<ScriptRunner> Runner = std::make_unique<ScriptRunner>();
  Runner->Run(SplitLines(Data, Size));
  return 0;
}
