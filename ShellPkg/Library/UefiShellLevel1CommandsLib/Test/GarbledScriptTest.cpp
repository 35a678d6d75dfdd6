// Scripts made of the flow commands' words in random order (a fixed seed, so every run
// is the same), each line run even after others failed: the current line always stays
// on the script, no assertion is reported and no pool block is left behind.
#include "Level1Test.h"

#include <random>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Words a line is made of; a line starts with a command word or a label.
const std::vector<std::u16string> kFirstWords = {u"if",   u"else", u"endif", u"for",  u"endfor", u"goto",  u"shift",
                                                 u"exit", u":a",   u":b",    u"echo", u"IF",     u"EndFor"};
const std::vector<std::u16string> kWords = {
    u"%a",          u"%b",         u"%1",        u"in",  u"run",     u"(1",   u"3)",       u"(3",     u"1",
    u"-2)",         u"0)",         u"(1x",       u"x",   u"\"x y\"", u"then", u"and",      u"or",     u"not",
    u"==",          u"eq",         u"ne",        u"gt",  u"lt",      u"ge",   u"le",       u"ugt",    u"ult",
    u"uge",         u"ule",        u"/i",        u"/s",  u"a",       u"b",    u"isint(5)", u"isint(", u"profile(a)",
    u"efierror(8)", u"pierror(x)", u"oemerror(", u"0x8", u"-1",      u"(",    u")",        u"/b",     u"9999999",
};

std::u16string RandomLine(std::mt19937 &Random)
{
  std::u16string Line = kFirstWords[Random() % kFirstWords.size()];
  const unsigned Count = Random() % 7;
  for (unsigned Index = 0; Index < Count; Index++) {
    Line += u" " + kWords[Random() % kWords.size()];
  }
  return Line;
}

class GarbledScriptTest : public Level1Test {
protected:
  // The current line is the list head or one of the script's lines.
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
};

TEST_F(GarbledScriptTest, EveryLineKeepsTheScriptWholeAndNothingIsLeftBehind)
{
  std::mt19937 Random(20261226);
  // Without this variable profile() asserts, as it should.
  SetEnv(u"profiles", u";a;");
  SetArgs({u"none"});
  const size_t Blocks = PoolBlocks();
  for (unsigned Round = 0; Round < 1500; Round++) {
    std::vector<std::u16string> Lines;
    const unsigned Count = 1 + Random() % 12;
    for (unsigned Index = 0; Index < Count; Index++) {
      Lines.push_back(RandomLine(Random));
    }
    std::string Listing;
    for (const std::u16string &Line : Lines) {
      Listing += std::string(Line.begin(), Line.end()) + "\n";
    }
    SCOPED_TRACE(Listing);

    SCRIPT_RECORD *Script = PushScript(Lines, {u"fs0:\\g.nsh", u"a", u"b", u"c"});
    // A loop of gotos may run for ever: a bounded number of lines is enough.
    for (unsigned Step = 0; Step < 200 && !AtEnd(Script) && !IsExitRequested(); Step++) {
      SCRIPT_LINE *Line = Script->CurrentLine;
      std::vector<std::u16string> Args = Words(Expand(Script, Line->Text));
      // A failing line would end the script; going on past it reaches more states.
      if (!Args.empty() && Args[0][0] != u':' && Args[0] != u"echo") {
        RunWords(Args);
      }
      ASSERT_TRUE(CurrentLineIsOnTheScript(Script));
      if (Script->CurrentLine == Line) {
        LIST_LINK *Next = GetNodeAfter(&Script->LineList, &Line->Link);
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
    ASSERT_EQ(PoolBlocks(), Blocks);
    ASSERT_EQ(Assertions(), std::vector<std::string>{});
  }
}

} // namespace
} // namespace Host::Test
