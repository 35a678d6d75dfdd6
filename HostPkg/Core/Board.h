// The board: the firmware's services and the devices behind them, one object.
#pragma once

#include <Uefi.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace Host {

class Clock;
class Events;
class Memory;
class ProtocolDatabase;
class DriverModel;
class Images;
class Variables;
class RealTimeClock;
class Platform;
class MmioBus;
class Faults;

struct BoardOptions {
  // Where the non-volatile state lives (variables, clock offset, flash contents).
  std::filesystem::path StateDir;
  // A manual clock that only tests step; otherwise real time.
  bool ManualClock = false;
  // A start that may still be refused: the monotonic counter and the variable store are
  // written only once AcceptStart says the board goes on.
  bool HoldState = false;
  std::u16string FirmwareVendor = u"Tessel";
  UINT32 FirmwareRevision = 0x00010000;
};

// How the board stopped, as the hostboard program reports it.
enum class BoardStop {
  Running,
  PowerOff,     // ResetSystem(EfiResetShutdown) or the boot target returned
  Reset,        // ResetSystem cold, warm or platform-specific, or the watchdog
  Halted,       // an image stopped in its endless wait
  ExitBoot,     // an OS loader called ExitBootServices
  ScriptFailed, // a key script's wait for text ran out
  Exception,    // an image's code raised a processor exception
  HostFailed,   // the board's host side cannot go on (its screen dump cannot be written)
};

class Board {
public:
  explicit Board(BoardOptions Options);
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The board whose tables the firmware holds. The firmware's calls carry no context,
  // so this one pointer is what the ABI leaves us.
  static Board &Current();
  static bool HasCurrent();

  const BoardOptions &Options() const { return Options_; }

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &RuntimeServices_; }

  Host::Clock &Clock() { return *Clock_; }
  Host::Events &Events() { return *Events_; }
  Host::Memory &Memory() { return *Memory_; }
  Host::ProtocolDatabase &Protocols() { return *Protocols_; }
  Host::DriverModel &Drivers() { return *Drivers_; }
  Host::Images &Images() { return *Images_; }
  Host::Variables &Variables() { return *Variables_; }
  Host::RealTimeClock &Rtc() { return *Rtc_; }
  Host::Platform &Platform() { return *Platform_; }
  Host::MmioBus &Bus() { return *Bus_; }
  Host::Faults &Faults() { return *Faults_; }

  // Recomputes a table header's CRC after the table changed.
  static void UpdateTableCrc(EFI_TABLE_HEADER &Header);
  void UpdateSystemTableCrc() { UpdateTableCrc(SystemTable_.Hdr); }

  // What ends the board's run: set by ResetSystem, the watchdog, a halted image. The
  // handler does not return in the hostboard program (it restarts or exits); a test
  // may install one that records the stop and unwinds to its own frame.
  using StopHandler = std::function<void(BoardStop Stop, EFI_RESET_TYPE Type, EFI_STATUS Status)>;
  void SetStopHandler(StopHandler Handler) { StopHandler_ = std::move(Handler); }
  [[noreturn]] void Stop(BoardStop Stop, EFI_RESET_TYPE Type, EFI_STATUS Status);

  // Ends the hold of HoldState: writes the counter's next high part and, when a
  // non-volatile variable changed meanwhile, the store. The store's status.
  EFI_STATUS AcceptStart();

private:
  BoardOptions Options_;
  std::u16string Vendor_;
  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};

  std::unique_ptr<Host::Clock> Clock_;
  std::unique_ptr<Host::Faults> Faults_;
  std::unique_ptr<Host::MmioBus> Bus_;
  std::unique_ptr<Host::Memory> Memory_;
  std::unique_ptr<Host::Events> Events_;
  std::unique_ptr<Host::ProtocolDatabase> Protocols_;
  std::unique_ptr<Host::DriverModel> Drivers_;
  std::unique_ptr<Host::Images> Images_;
  std::unique_ptr<Host::Variables> Variables_;
  std::unique_ptr<Host::RealTimeClock> Rtc_;
  std::unique_ptr<Host::Platform> Platform_;
  StopHandler StopHandler_;
};

} // namespace Host
