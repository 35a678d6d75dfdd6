// A shell session typed from a key file: "fs0:", the lines, then "exit", on a board that
// boots the shell on the manual clock without its startup script.
#pragma once

#include "BoardProcess.h"
#include "ScreenDump.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Host::Test {

// Key-script text that types Line as it is: a backslash or a brace, which start an
// escape or a key name in a key script, written as two characters.
std::string Literally(const std::string &Line);
std::vector<std::string> Literally(const std::vector<std::string> &Lines);

// The keys of a session: "fs0:", each line, then End.
std::string ShellKeys(const std::vector<std::string> &Lines, const std::string &End = "exit\n");

// Writes Keys to State/keys.txt and runs the board in State (through Launcher when
// given): Before, the keys on the manual clock, then After.
BoardResult RunBoardWithKeys(const std::filesystem::path &State, const std::string &Keys,
                             std::vector<std::string> Before, const std::vector<std::string> &After = {},
                             const std::vector<std::string> &Launcher = {});

// Writes Keys to State/keys.txt and runs the board in State (through Launcher when
// given): Options, the shell with the keys on the manual clock, After (more board
// options), then ShellOptions after "--" (none: no "--").
BoardResult BootShellWithKeys(const std::filesystem::path &State, const std::string &Keys,
                              const std::vector<std::string> &Options = {}, const std::vector<std::string> &After = {},
                              const std::vector<std::string> &ShellOptions = {"-nostartup"},
                              const std::vector<std::string> &Launcher = {});

// A shell session's board result, the screen it left and the terminal's text.
struct ScreenSession {
  BoardResult Result;
  ScreenDump Screen;
  std::string Output; // the terminal's text without escapes
};

// BootShellWithKeys with the screen dumped to State/screen.txt (an earlier dump removed
// first); expects the board to exit with ExitCode and to leave a dump.
ScreenSession BootShellOnScreen(const std::filesystem::path &State, const std::string &Keys, int ExitCode,
                                const std::vector<std::string> &Options);

// Types the lines (key-script text) in a session of ShellKeys and BootShellWithKeys.
BoardResult TypeAtShell(const std::filesystem::path &State, const std::vector<std::string> &Lines,
                        const std::vector<std::string> &Options = {}, const std::vector<std::string> &After = {});
// The terminal's output without its escape sequences.
std::string WithoutEscapes(const std::string &Output);
// The terminal's output without its escape sequences and carriage returns.
std::string PlainText(const std::string &Output);
// Each typed line's output in the plain text, up to the next prompt; a line that was
// not echoed at its prompt is a test failure and an empty output.
std::vector<std::string> OutputsOfLines(std::string Text, const std::vector<std::string> &Lines);

} // namespace Host::Test
