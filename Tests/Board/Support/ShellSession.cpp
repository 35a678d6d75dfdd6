/*
 * Builds key scripts, runs the board with them and takes the terminal's output apart again. The
 * runners are layered: each one adds its own options and passes the rest down, ending in one call
 * that writes the key file and starts the board. On the way back, escapes and carriage returns are
 * removed before the text is split at the shell's prompts.
 */
#include "ShellSession.h"

#include "HostFiles.h"

#include <gtest/gtest.h>

#include <regex>

namespace Host::Test {

std::string Literally(const std::string &Line)
{
  std::string Keys;
  for (const char Char : Line) {
    // A typed fs0:\a{b becomes fs0:\\a\{b in the key script.
    if (Char == '\\' || Char == '{') {
      Keys += '\\';
    }
    Keys += Char;
  }
  return Keys;
}

std::vector<std::string> Literally(const std::vector<std::string> &Lines)
{
  std::vector<std::string> Keys;
  for (const std::string &Line : Lines) {
    Keys.push_back(Literally(Line));
  }
  return Keys;
}

std::string ShellKeys(const std::vector<std::string> &Lines, const std::string &End)
{
  std::string Keys = "fs0:\n";
  for (const std::string &Line : Lines) {
    Keys += Line + "\n";
  }
  return Keys + End;
}

BoardResult RunBoardWithKeys(const std::filesystem::path &State, const std::string &Keys,
                             std::vector<std::string> Before, const std::vector<std::string> &After,
                             const std::vector<std::string> &Launcher)
{
  const auto KeyFile = State / "keys.txt";
  WriteHostFile(KeyFile, Keys);
  Before.insert(Before.end(), {"--manual-clock", "--keys", KeyFile.string()});
  Before.insert(Before.end(), After.begin(), After.end());
  return RunBoardProgram(State, Before, Launcher);
}

BoardResult BootShellWithKeys(const std::filesystem::path &State, const std::string &Keys,
                              const std::vector<std::string> &Options, const std::vector<std::string> &After,
                              const std::vector<std::string> &ShellOptions, const std::vector<std::string> &Launcher)
{
  std::vector<std::string> Before = Options;
  Before.insert(Before.end(), {"--boot", "Shell.efi"});
  std::vector<std::string> Rest = After;
  if (!ShellOptions.empty()) {
    // Everything after "--" goes to the shell, so this part must come behind all the board options
    // in After.
    Rest.push_back("--");
    Rest.insert(Rest.end(), ShellOptions.begin(), ShellOptions.end());
  }
  return RunBoardWithKeys(State, Keys, Before, Rest, Launcher);
}

ScreenSession BootShellOnScreen(const std::filesystem::path &State, const std::string &Keys, int ExitCode,
                                const std::vector<std::string> &Options)
{
  const auto ScreenFile = State / "screen.txt";
  // Without this, a run that writes no dump would be judged by the screen of an earlier run.
  std::filesystem::remove(ScreenFile);
  ScreenSession Run;
  Run.Result = BootShellWithKeys(State, Keys, Options, {"--screen-dump", ScreenFile.string()});
  EXPECT_EQ(Run.Result.ExitCode, ExitCode) << Run.Result.Stderr;
  const auto Screen = ReadScreenDump(ScreenFile);
  EXPECT_TRUE(Screen.has_value());
  // The expectations above do not stop the function, so after a missing dump Screen keeps its
  // defaults with no rows.
  if (Screen) {
    Run.Screen = *Screen;
  }
  Run.Output = PlainText(Run.Result.Stdout);
  return Run;
}

BoardResult TypeAtShell(const std::filesystem::path &State, const std::vector<std::string> &Lines,
                        const std::vector<std::string> &Options, const std::vector<std::string> &After)
{
  // The lines are passed on as key-script text, so a caller with plain text applies Literally
  // first.
  return BootShellWithKeys(State, ShellKeys(Lines), Options, After);
}

std::string WithoutEscapes(const std::string &Output)
{
  return std::regex_replace(Output, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
}

std::string PlainText(const std::string &Output)
{
  std::string Text = WithoutEscapes(Output);
  std::erase(Text, '\r');
  return Text;
}

std::vector<std::string> OutputsOfLines(std::string Text, const std::vector<std::string> &Lines)
{
  std::vector<std::string> Outputs;
  for (const std::string &Line : Lines) {
    // Line must be the text as echoed, not its Literally form, and Text must be free of carriage
    // returns for the "\n" to match.
    const size_t Start = Text.find("FS0:\\> " + Line + "\n");
    if (Start == std::string::npos) {
      ADD_FAILURE() << "no output for " << Line << "\n" << Text;
      // The empty entry keeps Outputs at the same indexes as Lines.
      Outputs.emplace_back();
      continue;
    }
    // The prompt's 7 characters and the line feed make 8, so for "ls" the output begins 10
    // characters after Start.
    const size_t Begin = Start + Line.size() + 8;
    // When no further prompt follows, find gives npos and substr takes the rest of the text.
    Outputs.push_back(Text.substr(Begin, Text.find("FS0:\\> ", Begin) - Begin));
    // Dropping the text already searched lets a line typed twice match its second echo the next
    // time.
    Text = Text.substr(Begin);
  }
  return Outputs;
}

} // namespace Host::Test
