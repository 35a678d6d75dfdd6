// Runs the hostboard program as a user would, with its own state folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace Host::Test {

struct BoardResult {
  int ExitCode = -1; // -1 when killed by a signal
  int Signal = 0;
  std::string Stdout;
  std::string Stderr;
};

class BoardProcess {
public:
  // Arguments follow the program name; --state is added unless given. A launcher
  // (ip netns exec NAME) runs the program when given.
  BoardProcess(std::filesystem::path StateDir, std::vector<std::string> Arguments,
               std::vector<std::string> Launcher = {});
  ~BoardProcess();
  BoardProcess(const BoardProcess &) = delete;
  BoardProcess &operator=(const BoardProcess &) = delete;

  // Writes to the board's standard input.
  void Send(const std::string &Text);
  void CloseInput();
  // Reads standard output until it contains Text or the process ends; true when found.
  bool WaitForOutput(const std::string &Text, std::chrono::seconds Limit = std::chrono::seconds(60));
  void Kill(int Signal);
  // Waits for the end; a board still running after Limit is killed (a hang is a failure).
  BoardResult Wait(std::chrono::seconds Limit = std::chrono::seconds(120));
  const std::string &OutputSoFar() const { return Result_.Stdout; }
  int Pid() const { return Pid_; }

  static std::filesystem::path Program();
  static std::filesystem::path ImageDir();

private:
  bool Pump(int TimeoutMs);

  int Pid_ = -1;
  int In_ = -1;
  int Out_ = -1;
  int Err_ = -1;
  bool Ended_ = false;
  BoardResult Result_;
};

// Runs hostboard to its end with no input, through Launcher when given.
BoardResult RunBoardProgram(const std::filesystem::path &StateDir, std::vector<std::string> Arguments,
                            std::vector<std::string> Launcher = {});

// Stores Leafmount's hardware-description choice (ACPI or the device tree) in the board's
// state, as setup's form saves it, by importing the variable.
BoardResult ImportHardwareDescriptionChoice(const std::filesystem::path &StateDir, bool Acpi);

} // namespace Host::Test
