// Command library fixtures whose commands read keys: the system console on a grid, its
// keys typed from a key script for the prompts of the next commands.
#pragma once

#include "CommandTest.h"
#include "KeyScriptConsole.h"

#include <string>

namespace Host::Test {

class ConsoleCommandTest : public CommandTest {
protected:
  explicit ConsoleCommandTest(const ShellTestOptions &Options = {}) : CommandTest(Options) {}
  ~ConsoleCommandTest() override { Console_.Stop(); }

  // A fresh console (the system console) whose keys come from Script.
  void Keys(const std::string &Script) { Console_.Start(Script); }

  KeyScriptConsole Console_{B()};
};

} // namespace Host::Test
