// A shell session typed from a key file: "fs0:", the lines, then "exit", on a board that
// boots the shell on the manual clock without its startup script.
#pragma once

#include "BoardProcess.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Host::Test {

// Writes State/keys.txt and runs the board in State: Options, the shell with the keys,
// then After (more board options), and the shell's "-nostartup".
BoardResult TypeAtShell(const std::filesystem::path &State, const std::vector<std::string> &Lines,
                        const std::vector<std::string> &Options = {}, const std::vector<std::string> &After = {});
// The terminal's output without its escape sequences and carriage returns.
std::string PlainText(const std::string &Output);
// Each typed line's output in the plain text, up to the next prompt; a line that was
// not echoed at its prompt is a test failure and an empty output.
std::vector<std::string> OutputsOfLines(std::string Text, const std::vector<std::string> &Lines);

} // namespace Host::Test
