// The board's 16550-compatible UART: registers 4 bytes apart, byte accesses (a 32-bit
// access reaches the same register, value in the low byte). The transmitter is always
// empty; every transmitted byte goes to the serial log file and stays in memory, or to
// the line a serial port connects, which also gives the bytes received.
#pragma once

#include "MmioBus.h"

#include <filesystem>
#include <cstdio>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace Host {

class Board;

inline constexpr UINT64 kUart16550Base = 0xF0512000;

class Uart16550 final : public Region {
public:
  enum RegisterIndex : UINT8 {
    Rbr = 0, // receive buffer (read) / transmit holding (write) / divisor latch low
    Ier = 1, // interrupt enable / divisor latch high
    Iir = 2, // interrupt identification (read) / FIFO control (write)
    Lcr = 3,
    Mcr = 4,
    Lsr = 5,
    Msr = 6,
    Scr = 7,
  };
  static constexpr UINT64 kStride = 4;
  static constexpr UINT8 kLcrDlab = 0x80;
  // Holding register and transmitter empty, nothing received.
  static constexpr UINT8 kLsrIdle = 0x60;
  static constexpr UINT16 kProgrammedDivisor = 109;
  static constexpr UINT8 kProgrammedLineControl = 0x03;

  // One register access, as the firmware made it.
  struct Access {
    bool IsWrite;
    UINT8 Index;
    bool Dlab; // LCR's divisor latch bit at the time of the access
    UINT8 Value;
    bool operator==(const Access &) const = default;
  };

  // Programmed: as left by an earlier set-up (8N1, divisor 109); else the reset state.
  // An empty Log path keeps the output in memory only.
  Uart16550(const std::filesystem::path &Log, bool Programmed);

  std::string Name() const override { return "UART 16550"; }
  UINT64 Size() const override { return 8 * kStride; }
  EFI_STATUS Read(UINT64 Offset, UINT32 Width, UINT64 &Value) override;
  EFI_STATUS Write(UINT64 Offset, UINT32 Width, UINT64 Value) override;

  // A line instead of the log: Transmit takes each byte sent, Receive gives the next byte
  // that arrived (false when none).
  void ConnectLine(std::function<void(UINT8)> Transmit, std::function<bool(UINT8 &)> Receive)
  {
    LineTransmit_ = std::move(Transmit);
    LineReceive_ = std::move(Receive);
  }

  // Everything the log gets is also written to Echo (the terminal's standard error, say).
  void EchoTo(std::FILE *Echo) { Echo_ = Echo; }
  // A line of the board's own, in the log among the firmware's output.
  void Note(const std::string &Line);

  // Bytes written to the transmit holding register so far.
  const std::string &Transmitted() const { return Transmitted_; }
  void ClearTransmitted() { Transmitted_.clear(); }
  const std::vector<Access> &Accesses() const { return Accesses_; }
  void ClearAccesses() { Accesses_.clear(); }

  UINT16 Divisor() const { return static_cast<UINT16>(Dlm_ << 8 | Dll_); }
  UINT8 LineControl() const { return Lcr_; }
  UINT8 FifoControl() const { return Fcr_; }
  UINT8 InterruptEnable() const { return Ier_; }
  UINT8 ModemControl() const { return Mcr_; }
  // The modem status lines the firmware reads (CTS 0x10, DSR 0x20 ...).
  void SetModemStatus(UINT8 Value) { Msr_ = Value; }

private:
  EFI_STATUS Decode(UINT64 Offset, UINT32 Width, UINT8 &Index) const;
  UINT8 ReadRegister(UINT8 Index);
  void WriteRegister(UINT8 Index, UINT8 Value);
  void Transmit(UINT8 Byte);
  // Whether a received byte waits in the receive buffer.
  bool DataReady();

  struct FileCloser {
    void operator()(std::FILE *File) const { std::fclose(File); }
  };
  // Closed on exec, so a board that restarts itself does not inherit it.
  std::unique_ptr<std::FILE, FileCloser> Log_;
  std::FILE *Echo_ = nullptr;
  std::function<void(UINT8)> LineTransmit_;
  std::function<bool(UINT8 &)> LineReceive_;
  std::optional<UINT8> Received_;
  std::string Transmitted_;
  std::vector<Access> Accesses_;
  UINT8 Dll_ = 0;
  UINT8 Dlm_ = 0;
  UINT8 Ier_ = 0;
  UINT8 Fcr_ = 0;
  UINT8 Lcr_ = 0;
  UINT8 Mcr_ = 0;
  UINT8 Msr_ = 0;
  UINT8 Scr_ = 0;
};

// Maps a UART at the board's address; fails (std::runtime_error) when the range is taken.
Uart16550 &MapUart16550(Board &B, const std::filesystem::path &Log, bool Programmed);

} // namespace Host
