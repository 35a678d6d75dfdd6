// hostboard: the board the firmware images run on.
#include "Board.h"
#include "BoardConfig.h"
#include "BoardRun.h"
#include "DriverDispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Up to the devices' options.
constexpr char kUsageHead[] = R"(usage: hostboard [options] [-- argument ...]

Boots the board: builds its firmware services, then starts the boot target. The
arguments after -- are handed to the boot target as its load options.

options:
  --boot IMAGE        the application to boot: a file, or a name in the image folder
                      (default: )" HOSTBOARD_DEFAULT_BOOT R"()
  --images DIR        the folder of the built images (default: Images beside hostboard)
  --driver IMAGE      a driver to start before the boot target, after those of the
                      dispatch list: a file, or a name in the image folder (may be
                      given more than once)
  --no-drivers        starts none of the dispatch list's drivers (the board's own
                      driver images, Knobstore, Formpane, Leafmount, Routewell and
                      Tagwarden, those in the image folder)
  --no-connect        connects no controller before the boot target, as a fast boot
                      would
  --setup             the boot selection starts the setup application (Vestibule) at
                      every boot, as OsIndications asks for the firmware's user
                      interface, before BootNext and BootOrder; it also starts when
                      F2 or Esc is pressed during the Timeout countdown, and when no
                      option boots
  --state DIR         the board's non-volatile state: variables, clock offset
                      (default: $XDG_STATE_HOME/hostboard, else ~/.local/state/hostboard)
  --serial-log FILE   where the board's debug UART writes (default: STATE/serial.log)
                      (-: STATE/serial.log, and the standard error as well)
)";

// After the devices' options.
constexpr char kUsageTail[] = R"(  --acpi DIR|none     the ACPI tables to publish: the binary tables of DIR (*.dat as
                      a dump writes them, *.bin as acpiview -s NAME -d writes them,
                      or compiled *.aml; their RSDP, RSDT and XSDT are rebuilt; a
                      folder without a table is refused), or none (default: the
                      board's own set)
  --dtb FILE|none     the device tree handed to the operating system: the blob FILE
                      (as dtc writes it), or none (default: the board's own,
                      hostboard.dtb in the image folder)
  --sku ID            the board's configuration values of SKU ID (a number of the
                      configuration database's SKU table; default: its default SKU)
  --pci FILE          adds the PCI functions of FILE to the board's own, replacing one
                      at the same address: `lspci -x`/`-xxx`/`-xxxx` text (lspci -F
                      reads the same), or FILE@BB:DD.F for a raw configuration space
                      of 256 or 4096 bytes (a copy of /sys/bus/pci/devices/*/config)
                      at that address (may be given more than once)
  --smbios FILE[,eventlog=FILE]|none
                      the SMBIOS table to publish: a dump (entry point at 0, as
                      dmidecode --dump-bin writes it), with the contents of its
                      memory-mapped event log, or none (default: the board's own)
  --serial-port UID   adds a serial port (16550, Acpi(PNP0501,UID)/Uart) over a pty that
                      the serial log names (may be given more than once); its VT-100
                      terminal is a console device, and a console runs on the pty
                      when ConIn or ConOut names that terminal
  --fail SERVICE:N:STATUS
                      the Nth call of SERVICE fails with STATUS, e.g.
                      SetVariable:3:EFI_DEVICE_ERROR, counted from the first driver
                      image on (may be given more than once);
                      the file services are FileOpen, FileRead, FileWrite,
                      FileFlush, FileDelete and FileSetInfo, and FileHostRead
                      (a host folder volume's read of a host file); the network
                      controller's FrameSend (the status is reported) and
                      FrameReceive (the frame is lost); FlashFileWrite (the SPI
                      flash's write of its file: the change is reported failed
                      and the chip keeps its old bytes); EepromFileWrite (the
                      same for an EEPROM's file)
  --keys FILE         types the keys of a script instead of reading the terminal:
                      text, \n for Enter, {up} {f1} {ctrl-c} ..., {wait 500ms};
                      {wait "Shell>" 10s} holds the keys after it until the text
                      appears in the output after the keys before it (exit
                      status 5 past the time); {snap NAME} writes the grid
                      beside the --screen-dump file as NAME when the firmware
                      next waits for a key. The shell's start-up countdown
                      takes the first key typed: wait for the prompt first
  --export-variables DIR
                      writes the non-volatile variables into DIR as files named
                      Name-GUID (four attribute bytes, then the data, as Linux's
                      efivarfs shows them) and stops without booting; so
                      EFIVARFS_PATH=DIR/ efibootmgr -v reads them
  --import-variables DIR
                      makes the non-volatile variables those of DIR (after an edit
                      by efibootmgr, say), each written as SetVariable writes it, and
                      stops without booting; a file that is no variable, or that
                      SetVariable refuses, is named and the store left as it was
  --mouse             the terminal's mouse as a simple pointer on the console
                      (its reports turned on while the board runs); with --keys,
                      {mouse DX DY [left]} moves and clicks it
  --manual-clock      time passes only when firmware waits (for tests)
  --screen-dump FILE  writes the console's grid (text, cursor, attributes) to FILE
                      after every change (for tests)
  --help              this text

exit status:
  0  the boot target returned EFI_SUCCESS, or the board was powered off
  1  the board could not start (bad options, missing image or folder), or
     its screen dump could not be written
  2  the boot target could not be loaded or returned an error status
  3  an image stopped the board (endless wait after an assertion, watchdog failure)
  4  an operating-system loader ended the boot services
  5  a key script's wait for text ran out of time
  6  an image's code raised a processor exception (an invalid or privileged
     instruction, an access to unmapped memory); the report is on the console
     and in the serial log
A reset restarts the board in the same process, keeping the non-volatile state.
)";

// Tries XDG_STATE_HOME, then HOME, then the current folder. A variable set to nothing counts as
// unset; otherwise the state would land in a relative "hostboard" folder. With only HOME=/home/u
// set, the result is /home/u/.local/state/hostboard.
std::filesystem::path DefaultStateDir()
{
  if (const char *State = std::getenv("XDG_STATE_HOME"); State != nullptr && *State != '\0') {
    return std::filesystem::path(State) / "hostboard";
  }
  if (const char *Home = std::getenv("HOME"); Home != nullptr && *Home != '\0') {
    return std::filesystem::path(Home) / ".local" / "state" / "hostboard";
  }
  return std::filesystem::current_path() / ".hostboard-state";
}

// Asks the kernel for the running program's path, because argv[0] may be a bare name found through
// PATH. If the link cannot be read, the current folder stands in.
std::filesystem::path ExecutableDir()
{
  std::error_code Error;
  const auto Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  return Error ? std::filesystem::current_path() : Self.parent_path();
}

// Ends the program with status 1, the one the help text gives for bad options. As it does not
// return, the checks that call it need no path of their own for the bad value.
[[noreturn]] void UsageError(const std::string &Message)
{
  std::fprintf(stderr, "hostboard: %s\n(hostboard --help tells the options)\n", Message.c_str());
  std::exit(1);
}

// Fills in the defaults, then goes through the arguments from left to right. A single-valued
// option given twice keeps the last value, while the repeatable ones collect theirs in order.
// Apart from the two numbers, values are stored as text and not checked here.
Host::RunOptions ParseCommandLine(int Argc, char **Argv)
{
  Host::RunOptions Options;
  // Relative to the program and not to the current folder, so the board finds its images wherever
  // it is started from.
  Options.ImageDir = ExecutableDir() / "Images";
  Options.Board.StateDir = DefaultStateDir();
  // Kept as a bare name until all options are read, since the image folder may still change.
  std::string Boot = HOSTBOARD_DEFAULT_BOOT;

  for (int Index = 1; Index < Argc; Index++) {
    const std::string Arg = Argv[Index];
    // Captures Index by reference and moves it on, so the loop does not see the value as an
    // option. The value is taken whatever it looks like: "--boot --setup" asks for an image named
    // "--setup".
    auto Value = [&]() -> std::string {
      if (Index + 1 >= Argc) {
        UsageError(Arg + " needs a value");
      }
      return Argv[++Index];
    };
    if (Arg == "--help" || Arg == "-h") {
      // The device options' help comes from the code that knows them and goes between the two
      // halves. Help ends the program at once, so later arguments are not looked at, while an
      // error in an earlier one has already been reported.
      std::fputs((kUsageHead + Host::DeviceOptionsHelp() + kUsageTail).c_str(), stdout);
      std::exit(0);
    } else if (Arg == "--boot") {
      Boot = Value();
    } else if (Arg == "--driver") {
      // The names are turned into files and checked later, by FindDriverImages, when the final
      // image folder is known.
      Options.Drivers.push_back(Value());
    } else if (Arg == "--no-drivers") {
      Options.DispatchDrivers = false;
    } else if (Arg == "--no-connect") {
      Options.ConnectAll = false;
    } else if (Arg == "--setup") {
      Options.Setup = true;
    } else if (Arg == "--images") {
      Options.ImageDir = Value();
    } else if (Arg == "--state") {
      Options.Board.StateDir = Value();
    } else if (Host::IsDeviceOption(Arg)) {
      // The option's name is kept with its value in one list, because the order among different
      // device options matters too and separate lists would lose it.
      Options.DeviceOptions.push_back({Arg, Value()});
    } else if (Arg == "--config") {
      Options.ConfigFile = Value();
    } else if (Arg == "--acpi") {
      // An empty value is the same as leaving the option out, as the default is the empty string;
      // the same holds for --dtb and --smbios.
      Options.Acpi = Value();
    } else if (Arg == "--dtb") {
      Options.Dtb = Value();
    } else if (Arg == "--sku") {
      const std::string Id = Value();
      char *End = nullptr;
      // strtoull sets errno on overflow but does not clear it on success, so an older error would
      // otherwise make a good number fail.
      errno = 0;
      // Base 0 takes the notation from the prefix: 16, 0x10 and 020 all mean 16.
      const unsigned long long Number = std::strtoull(Id.c_str(), &End, 0);
      // The minus sign is refused by hand because strtoull accepts it and wraps: "-1" would become
      // the largest 64-bit number. The check of *End catches trailing text such as "12x", and the
      // empty text needs its own test because it leaves *End at the terminator.
      if (Id.empty() || Id[0] == '-' || *End != '\0' || errno != 0) {
        UsageError("--sku " + Id + " is not a number");
      }
      // An optional keeps "--sku 0" apart from no option at all: a given SKU is refused when the
      // image folder has no configuration database, a missing one is not.
      Options.Sku = UINT64(Number);
    } else if (Arg == "--pci") {
      Options.PciFlags.push_back(Value());
    } else if (Arg == "--smbios") {
      Options.Smbios = Value();
    } else if (Arg == "--serial-port") {
      const std::string Uid = Value();
      char *End = nullptr;
      const unsigned long Number = std::strtoul(Uid.c_str(), &End, 0);
      // A UID has 32 bits, so 0xFFFFFFFF is the last one taken and 0x100000000 is refused. A
      // number too large for strtoul comes back as its maximum, which is over the limit where
      // unsigned long has 64 bits.
      if (Uid.empty() || *End != '\0' || Number > 0xFFFFFFFFul) {
        UsageError("--serial-port " + Uid + " is not a number");
      }
      Options.SerialPorts.push_back(UINT32(Number));
    } else if (Arg == "--fail") {
      // The SERVICE:N:STATUS text is passed on as it stands, so a misspelt service is not noticed
      // here.
      Options.Faults.push_back(Value());
    } else if (Arg == "--serial-log") {
      Options.SerialLog = Value();
    } else if (Arg == "--keys") {
      Options.KeyScript = Value();
    } else if (Arg == "--screen-dump") {
      Options.ScreenDump = Value();
    } else if (Arg == "--import-variables") {
      Options.ImportFolder = Value();
    } else if (Arg == "--export-variables") {
      Options.ExportFolder = Value();
    } else if (Arg == "--mouse") {
      Options.Mouse = true;
    } else if (Arg == "--manual-clock") {
      // Goes into the board's own options, as the state folder does, and not into those of the
      // run.
      Options.Board.ManualClock = true;
    } else if (Arg == "--") {
      // Takes all that is left, even words that look like options: "-- --help" hands "--help" to
      // the boot target. Because it moves the same Index, the outer loop ends with it.
      for (Index++; Index < Argc; Index++) {
        Options.Arguments.push_back(Argv[Index]);
      }
    } else {
      // A word without dashes ends here too: an image to boot has to follow --boot and cannot
      // stand alone.
      UsageError("unknown option " + Arg);
    }
  }

  // Resolved after the loop so that the order of the options does not matter: "--boot A.efi
  // --images /x" and the reverse both give /x/A.efi. Whether the file exists is not checked here.
  Options.BootImage = Host::ImageFileFor(Options.ImageDir, Boot);
  return Options;
}

} // namespace

// The result of RunBoard becomes the exit status. A bad option or --help ends the program inside
// ParseCommandLine, before any of the board is built.
int main(int Argc, char **Argv)
{
  Host::RunOptions Options = ParseCommandLine(Argc, Argv);
  // The whole argument list is kept because a reset starts the program again with it. The pointer
  // is not copied from, and argv stays valid as long as the process runs.
  Options.CommandLine = Argv;
  return Host::RunBoard(Options);
}
