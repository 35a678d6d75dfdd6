// One run of the board: build it, start the boot target, report how it stopped.
#pragma once

#include "Board.h"
#include "BoardConfig.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Host {

struct RunOptions {
  BoardOptions Board;
  std::filesystem::path ImageDir;
  std::filesystem::path BootImage;
  std::vector<std::string> Arguments;           // the boot target's load options
  std::vector<std::string> Faults;              // Service:N:STATUS
  std::filesystem::path ScreenDump;             // the console grid, rewritten at every change
  bool Mouse = false;                           // --mouse: the terminal's mouse as a simple pointer
  std::filesystem::path SerialLog;              // the UART's bytes; default STATE/serial.log
  std::filesystem::path KeyScript;              // keys typed on the board clock instead of the input
  std::filesystem::path ConfigFile;             // the folders and disks to mount (BoardConfig.h)
  std::vector<DeviceOptionValue> DeviceOptions; // --fs, --disk, --nic ... in their order
  std::vector<std::string> Drivers;             // --driver IMAGE, started after the dispatch list
  bool DispatchDrivers = true;                  // --no-drivers: the dispatch list is skipped
  bool ConnectAll = true;                       // --no-connect: no controller is connected
  bool Setup = false;                           // --setup: the boot selection starts setup at every boot
  std::filesystem::path ImportFolder;           // --import-variables DIR: the store made DIR's variables
  std::filesystem::path ExportFolder;           // --export-variables DIR: the store written into DIR
  std::string Acpi;                             // --acpi DIR or none; empty: the board's own tables
  std::string Dtb;                              // --dtb FILE or none; empty: the board's own device tree
  std::optional<UINT64> Sku;                    // --sku ID: the configuration database's SKU
  std::vector<std::string> PciFlags;            // --pci FILE or FILE@BB:DD.F: PCI functions to import
  std::string Smbios;                           // --smbios FILE[,eventlog=FILE] or none; empty: the board's own
  std::vector<UINT32> SerialPorts;              // --serial-port UID: serial ports over ptys
  char **CommandLine = nullptr;                 // to start again after a reset
};

// Exit statuses of the hostboard program.
enum : int {
  ExitSuccess = 0,
  ExitHostError = 1,
  ExitBootFailed = 2,
  ExitHalted = 3,
  ExitBootServicesEnded = 4,
  ExitScriptFailed = 5,
  ExitException = 6,
};

// Runs the board until the boot target returns or the board stops; a reset starts the
// program again and does not return. With a folder to import or export, the variables
// move between the store and the folder and nothing boots.
int RunBoard(const RunOptions &Options);

} // namespace Host
