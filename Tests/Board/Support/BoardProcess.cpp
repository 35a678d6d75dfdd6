/*
 * Starts the board program as a child process with pipes on its standard streams, and gathers what
 * it prints and how it ends. The constructor forks and execs; Send and CloseInput feed the input;
 * WaitForOutput and Wait both loop over Pump, which moves output from the pipes into the shared
 * Result_. Text read while waiting for a message therefore still appears in the final result. A
 * descriptor of -1 marks a closed pipe, and Ended_ says the child has been reaped.
 */
#include "BoardProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace Host::Test {

std::filesystem::path BoardProcess::Program()
{
  return HOSTBOARD_PROGRAM;
}

std::filesystem::path BoardProcess::ImageDir()
{
  return TESSEL_IMAGE_DIR;
}

BoardProcess::BoardProcess(std::filesystem::path StateDir, std::vector<std::string> Arguments,
                           std::vector<std::string> Launcher)
{
  bool HasState = false;
  for (const auto &Arg : Arguments) {
    HasState = HasState || Arg == "--state";
  }
  std::vector<std::string> Argv = std::move(Launcher);
  Argv.push_back(Program().string());
  // With Arguments {"--import-variables", "d"} the board gets --state StateDir --import-variables
  // d; a caller's own --state suppresses the default pair.
  if (!HasState) {
    Argv.push_back("--state");
    Argv.push_back(StateDir.string());
  }
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());

  int InPipe[2], OutPipe[2], ErrPipe[2];
  // Close-on-exec keeps the board from inheriting the write end of its own input, which would hide
  // the end of input after CloseInput. The copies dup2 makes lack the flag, so they survive exec.
  if (pipe2(InPipe, O_CLOEXEC) != 0 || pipe2(OutPipe, O_CLOEXEC) != 0 || pipe2(ErrPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  Pid_ = fork();
  if (Pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (Pid_ == 0) {
    dup2(InPipe[0], 0);
    dup2(OutPipe[1], 1);
    dup2(ErrPipe[1], 2);
    std::vector<char *> Raw;
    for (auto &Arg : Argv) {
      Raw.push_back(Arg.data());
    }
    Raw.push_back(nullptr);
    execvp(Raw[0], Raw.data());
    // Reached only when exec fails; the caller then sees exit code 127.
    _exit(127);
  }
  // While the parent held these write ends, its reads would never see end of file.
  close(InPipe[0]);
  close(OutPipe[1]);
  close(ErrPipe[1]);
  In_ = InPipe[1];
  Out_ = OutPipe[0];
  Err_ = ErrPipe[0];
  // Writing to a board that has ended must fail with an error, which stops Send, instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
}

BoardProcess::~BoardProcess()
{
  if (!Ended_ && Pid_ > 0) {
    kill(Pid_, SIGKILL);
    waitpid(Pid_, nullptr, 0);
  }
  for (int Fd : {In_, Out_, Err_}) {
    if (Fd >= 0) {
      close(Fd);
    }
  }
}

void BoardProcess::Send(const std::string &Text)
{
  size_t Done = 0;
  while (In_ >= 0 && Done < Text.size()) {
    const ssize_t Written = write(In_, Text.data() + Done, Text.size() - Done);
    if (Written <= 0) {
      break;
    }
    Done += size_t(Written);
  }
}

void BoardProcess::CloseInput()
{
  if (In_ >= 0) {
    close(In_);
    In_ = -1;
  }
}

// Reads what is there; false once both output pipes are closed.
bool BoardProcess::Pump(int TimeoutMs)
{
  pollfd Fds[2] = {{Out_, POLLIN, 0}, {Err_, POLLIN, 0}};
  const int Ready = poll(Fds, 2, TimeoutMs);
  if (Ready < 0 && errno != EINTR) {
    return false;
  }
  bool Open = false;
  for (int Index = 0; Index < 2; Index++) {
    if (Fds[Index].fd < 0) {
      continue;
    }
    // No event means the pipe is merely quiet. A hangup is read too, since buffered output may
    // remain; a later read of 0 bytes closes the pipe.
    if ((Fds[Index].revents & (POLLIN | POLLHUP)) == 0) {
      Open = true;
      continue;
    }
    char Buffer[4096];
    const ssize_t Count = read(Fds[Index].fd, Buffer, sizeof(Buffer));
    if (Count > 0) {
      (Index == 0 ? Result_.Stdout : Result_.Stderr).append(Buffer, size_t(Count));
      Open = true;
    } else {
      close(Fds[Index].fd);
      (Index == 0 ? Out_ : Err_) = -1;
    }
  }
  return Open || Out_ >= 0 || Err_ >= 0;
}

bool BoardProcess::WaitForOutput(const std::string &Text, std::chrono::seconds Limit)
{
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  while (Result_.Stdout.find(Text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > Deadline || (Out_ < 0 && Err_ < 0) || !Pump(100)) {
      return Result_.Stdout.find(Text) != std::string::npos;
    }
  }
  return true;
}

void BoardProcess::Kill(int Signal)
{
  if (!Ended_) {
    kill(Pid_, Signal);
  }
}

BoardResult BoardProcess::Wait(std::chrono::seconds Limit)
{
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  while ((Out_ >= 0 || Err_ >= 0) && Pump(100)) {
    // The loop goes on after the kill, so output already in the pipes is kept.
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Pid_, SIGKILL);
    }
  }
  int Status = 0;
  waitpid(Pid_, &Status, 0);
  Ended_ = true;
  if (WIFEXITED(Status)) {
    Result_.ExitCode = WEXITSTATUS(Status);
  } else if (WIFSIGNALED(Status)) {
    Result_.Signal = WTERMSIG(Status);
  }
  return Result_;
}

BoardResult RunBoardProgram(const std::filesystem::path &StateDir, std::vector<std::string> Arguments,
                            std::vector<std::string> Launcher)
{
  BoardProcess Process(StateDir, std::move(Arguments), std::move(Launcher));
  Process.CloseInput();
  return Process.Wait();
}

BoardResult ImportHardwareDescriptionChoice(const std::filesystem::path &StateDir, bool Acpi)
{
  const auto Folder = StateDir / "choice";
  std::filesystem::create_directories(Folder);
  // As efivarfs shows it: attributes (non-volatile, boot-service access), then the choice.
  std::ofstream(Folder / "DtAcpiPref-2b7a240d-d5ad-4fd6-be1c-dfa4415f5526", std::ios::binary)
      << std::string(Acpi ? std::string_view("\x03\0\0\0\x01\0\0\0", 8) : std::string_view("\x03\0\0\0\0\0\0\0", 8));
  // The temporary stream closed at the end of its statement, so the file is complete before the
  // board reads it. The explicit length of 8 keeps the zero bytes.
  return RunBoardProgram(StateDir, {"--import-variables", Folder.string()});
}

} // namespace Host::Test
