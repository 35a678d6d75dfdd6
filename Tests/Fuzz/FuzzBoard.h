// The board a fuzz target's firmware code runs on: a state folder of its own, a manual
// clock, a breakpoint (an assertion) that ends the run, an image handle for the code and
// the boot-services table set up; with the collation service when asked.
#pragma once

#include "Board.h"
#include "Images.h"
#include "Memory.h"
#include "Platform.h"
#include "ProtocolDatabase.h"
#include "UnicodeCollation.h"

#include <Uefi.h>
#include <Library/HostPlatformLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace Host::Fuzz {

// Aborts the run (libFuzzer reports the input) when Condition is false.
inline void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

struct FuzzBoardOptions {
  const char *Name;       // names the state folder
  EFI_GUID ImageGuid;     // the protocol that makes the code's image handle
  bool Collation = false; // install the board's Unicode collation service
};

class FuzzBoard {
public:
  explicit FuzzBoard(const FuzzBoardOptions &Setup)
  {
    StateDir_ = std::filesystem::temp_directory_path() / (std::string(Setup.Name) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(StateDir_);
    BoardOptions Options;
    Options.StateDir = StateDir_;
    Options.ManualClock = true;
    Board_ = std::make_unique<Board>(Options);
    Board_->Platform().SetBreakpointHook([] { std::abort(); });
    Require(Board_->Protocols().InstallProtocolInterface(&Image_, &Setup.ImageGuid, EFI_NATIVE_INTERFACE, nullptr) ==
            EFI_SUCCESS);
    HostPlatformSetup(Board_->SystemTable());
    Require(!EFI_ERROR(BootServicesTableSetup(Image_, Board_->SystemTable())));
    if (Setup.Collation) {
      Collation_ = std::make_unique<UnicodeCollation>(*Board_);
    }
  }
  ~FuzzBoard()
  {
    Collation_.reset();
    Board_.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(StateDir_, Ignored);
  }
  FuzzBoard(const FuzzBoard &) = delete;
  FuzzBoard &operator=(const FuzzBoard &) = delete;

  Board &B() { return *Board_; }
  EFI_HANDLE Image() const { return Image_; }
  // Pool blocks held by the firmware code, which runs here as no image.
  size_t PoolBlocks() const { return Board_->Memory().RecordsOf(Board_->Images().CurrentImage()).size(); }

private:
  std::filesystem::path StateDir_;
  std::unique_ptr<Board> Board_;
  std::unique_ptr<UnicodeCollation> Collation_;
  EFI_HANDLE Image_ = nullptr;
};

} // namespace Host::Fuzz
