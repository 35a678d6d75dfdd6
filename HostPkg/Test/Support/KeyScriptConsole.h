// The board's terminal console as the system console, its keys typed from a key script,
// for fixtures whose firmware code reads keys. The fixture starts and stops it where its
// own set-up and tear-down need it; what is still running goes when this goes.
#pragma once

#include "Board.h"
#include "Events.h"
#include "KeyScript.h"
#include "TerminalConsole.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Host::Test {

class KeyScriptConsole {
public:
  explicit KeyScriptConsole(Board &B) : B_(B) {}
  ~KeyScriptConsole() { Stop(); }
  KeyScriptConsole(const KeyScriptConsole &) = delete;
  KeyScriptConsole &operator=(const KeyScriptConsole &) = delete;

  // A fresh console whose keys come from Script, in place of the one before (which goes
  // first). PolledWhenIdle: the board's idle wait polls it, so a wait for a key takes the
  // script's next keys; otherwise the test polls it. A script that does not parse fails
  // the test and leaves no console.
  void Start(const std::string &Script, bool PolledWhenIdle = true)
  {
    Stop();
    std::string Error;
    ConsoleOptions Options;
    Options.OutputFd = -1;
    Options.KeyScript = ParseKeyScript(Script, Error);
    ASSERT_TRUE(Options.KeyScript.has_value()) << Error;
    Console_ = std::make_unique<TerminalConsole>(B_, Options);
    Console_->BecomeSystemConsole();
    if (PolledWhenIdle) {
      B_.Events().SetIdleHandler([this](UINT64) { return Console_->Poll(); });
    }
  }

  // Takes the idle handler off and destroys the console.
  void Stop()
  {
    B_.Events().SetIdleHandler(nullptr);
    Console_.reset();
  }

  TerminalConsole *operator->() const { return Console_.get(); }
  TerminalConsole &operator*() const { return *Console_; }

private:
  Board &B_;
  std::unique_ptr<TerminalConsole> Console_;
};

} // namespace Host::Test
