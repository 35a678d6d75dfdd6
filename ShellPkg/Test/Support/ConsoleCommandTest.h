// Command library fixtures whose commands read keys: the system console on a grid, its
// keys typed from a key script for the prompts of the next commands.
#pragma once

#include "CommandTest.h"
#include "Events.h"
#include "KeyScript.h"
#include "TerminalConsole.h"

#include <memory>
#include <string>

namespace Host::Test {

class ConsoleCommandTest : public CommandTest {
protected:
  explicit ConsoleCommandTest(const ShellTestOptions &Options = {}) : CommandTest(Options) {}
  ~ConsoleCommandTest() override
  {
    B().Events().SetIdleHandler(nullptr);
    Console_.reset();
  }

  // A fresh console (the system console) whose keys come from Script.
  void Keys(const std::string &Script)
  {
    B().Events().SetIdleHandler(nullptr);
    Console_.reset();
    std::string Error;
    ConsoleOptions Options;
    Options.OutputFd = -1;
    Options.KeyScript = ParseKeyScript(Script, Error);
    ASSERT_TRUE(Options.KeyScript.has_value()) << Error;
    Console_ = std::make_unique<TerminalConsole>(B(), Options);
    Console_->BecomeSystemConsole();
    B().Events().SetIdleHandler([this](UINT64) { return Console_->Poll(); });
  }

  std::unique_ptr<TerminalConsole> Console_;
};

} // namespace Host::Test
