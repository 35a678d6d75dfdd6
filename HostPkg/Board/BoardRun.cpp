#include "BoardRun.h"

#include "AcpiTablePublisher.h"
#include "BootLogo.h"

#include "BoardConfig.h"
#include "BoardEeproms.h"
#include "BoardNetwork.h"
#include "BoardDisks.h"
#include "BuiltinDriverVolume.h"
#include "ConfigurationDatabase.h"

#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "Platform.h"
#include "Clock.h"
#include "ConsoleSplitter.h"
#include "CpuIo2Service.h"
#include "DecompressService.h"
#include "DeferredCallService.h"
#include "DriverDispatch.h"
#include "Utf8.h"
#include "Events.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "ImageFolderVolume.h"
#include "FormBrowser.h"
#include "BoardPci.h"
#include "RamDiskService.h"
#include "RamWindow.h"
#include "SmbiosTablePublisher.h"
#include "SpiFlashService.h"
#include "StateFolderLock.h"
#include "TerminalDriver.h"
#include "SerialConsoles.h"
#include "SerialPort.h"
#include "Uart16550.h"
#include "UnicodeCollation.h"
#include "VariableWriteLock.h"
#include "VariableFolder.h"
#include "Variables.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <Protocol/LoadedImage.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace Host {

namespace {

// The languages the board's firmware offers, and "PlatformLang" when none is chosen yet;
// ASCII RFC 4646 codes with their terminators, as the firmware reads them.
bool SetPlatformLanguages(Board &B)
{
  static constexpr char kLanguageCodes[] = "en-US;fr-FR";
  static constexpr char kDefaultLanguage[] = "en-US";
  constexpr UINT32 kRuntime = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (EFI_ERROR(B.Variables().SetVariable(u"PlatformLangCodes", &gEfiGlobalVariableGuid, kRuntime,
                                          sizeof(kLanguageCodes), kLanguageCodes))) {
    return false;
  }
  UINTN Size = 0;
  if (B.Variables().GetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) ==
      EFI_BUFFER_TOO_SMALL) {
    return true;
  }
  return !EFI_ERROR(B.Variables().SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                                              kRuntime | EFI_VARIABLE_NON_VOLATILE, sizeof(kDefaultLanguage),
                                              kDefaultLanguage));
}

// The board offers to boot to the firmware's user interface; with --setup it asks for it
// at every boot of the boot selection, which clears the request when it starts setup.
bool SetFirmwareUiIndications(Board &B, const RunOptions &Options)
{
  constexpr UINT64 kBootToFirmwareUi = 0x1;
  constexpr UINT32 kRuntime = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const UINT64 Supported = kBootToFirmwareUi;
  // The platform's own value replaces whatever was stored under the name.
  B.Variables().SetVariable(u"OsIndicationsSupported", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  if (EFI_ERROR(B.Variables().SetVariable(u"OsIndicationsSupported", &gEfiGlobalVariableGuid, kRuntime,
                                          sizeof(Supported), &Supported))) {
    return false;
  }
  if (!Options.Setup || Options.BootImage.filename() != "BootSelect.efi") {
    return true;
  }
  UINT64 Indications = 0;
  UINTN Size = sizeof(Indications);
  UINT32 Attributes = 0;
  if (B.Variables().GetVariable(u"OsIndications", &gEfiGlobalVariableGuid, &Attributes, &Size, &Indications) !=
          EFI_SUCCESS ||
      Size != sizeof(Indications)) {
    Indications = 0;
  }
  B.Variables().SetVariable(u"OsIndications", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  Indications |= kBootToFirmwareUi;
  return !EFI_ERROR(B.Variables().SetVariable(u"OsIndications", &gEfiGlobalVariableGuid,
                                              kRuntime | EFI_VARIABLE_NON_VOLATILE, sizeof(Indications), &Indications));
}

// A line of the board's own for the serial log: "hostboard: " and the text.
template <typename... Args> std::string BoardNote(const char *Format, Args... Values)
{
  char Text[512];
  std::snprintf(Text, sizeof(Text), Format, Values...);
  return std::string("hostboard: ") + Text;
}

int ExitCodeFor(BoardStop Stop, EFI_STATUS Status)
{
  switch (Stop) {
  case BoardStop::PowerOff:
    return EFI_ERROR(Status) ? ExitBootFailed : ExitSuccess;
  case BoardStop::Halted:
    return ExitHalted;
  case BoardStop::ExitBoot:
    return ExitBootServicesEnded;
  case BoardStop::ScriptFailed:
    return ExitScriptFailed;
  case BoardStop::Exception:
    return ExitException;
  default:
    return ExitHostError;
  }
}

// Set across the program's restart after a reset: how many key-script steps were typed.
constexpr const char *kKeysTypedVariable = "HOSTBOARD_KEYS_TYPED";

size_t TakeKeysTypedBeforeReset()
{
  const char *Text = std::getenv(kKeysTypedVariable);
  size_t Typed = 0;
  if (Text != nullptr) {
    Typed = size_t(std::strtoull(Text, nullptr, 10));
    unsetenv(kKeysTypedVariable);
  }
  return Typed;
}

// Why a file that the board writes whole by a rename beside it (or appends to) cannot be
// written, found without making it; empty when it can.
std::string CannotWriteFile(const std::filesystem::path &File)
{
  std::error_code Error;
  if (std::filesystem::is_directory(File, Error)) {
    return "it is a folder";
  }
  const std::filesystem::path Folder = File.parent_path().empty() ? "." : File.parent_path();
  if (!std::filesystem::is_directory(Folder, Error)) {
    return "the folder " + Folder.string() + " does not exist";
  }
  if (::access(Folder.c_str(), W_OK | X_OK) != 0) {
    return std::string("the folder ") + Folder.string() + ": " + std::strerror(errno);
  }
  if (std::filesystem::exists(File, Error) && ::access(File.c_str(), W_OK) != 0) {
    return std::strerror(errno);
  }
  return {};
}

// What a platform hands its boot manager about memory use per type: the counts kept from
// the last boot (the MemoryTypeInformation variable, when it is a whole record list) as a
// GUID HOB, and this boot's page counts from the memory map as a configuration table.
class MemoryTypeInformation {
public:
  explicit MemoryTypeInformation(Board &B)
  {
    Current_.reserve(std::size(kTrackedTypes) + 1);
    for (UINT32 Type : kTrackedTypes) {
      Current_.push_back({Type, 0});
    }
    Current_.push_back({EFI_MEMORY_TYPE_INFORMATION_END, 0});
    const std::vector<EFI_MEMORY_TYPE_INFORMATION> Last = Previous(B);
    B.Platform().AddGuidHob(gEfiMemoryTypeInformationGuid, Last.data(),
                            Last.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION));
    CountPages(B);
    Status_ = B.Platform().InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, Current_.data());
  }
  EFI_STATUS Status() const { return Status_; }

private:
  static constexpr UINT32 kTrackedTypes[] = {EfiACPIReclaimMemory,   EfiACPIMemoryNVS,       EfiReservedMemoryType,
                                             EfiRuntimeServicesData, EfiRuntimeServicesCode, EfiBootServicesCode,
                                             EfiBootServicesData,    EfiLoaderCode,          EfiLoaderData};

  // The stored list when it is whole (records ending with the end record), else no pages
  // for every tracked type.
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Previous(Board &B) const
  {
    std::vector<EFI_MEMORY_TYPE_INFORMATION> Stored(std::size(kTrackedTypes) * 4);
    UINTN Size = Stored.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION);
    if (!EFI_ERROR(B.Variables().GetVariable(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &gEfiMemoryTypeInformationGuid,
                                             nullptr, &Size, Stored.data())) &&
        Size != 0 && Size % sizeof(EFI_MEMORY_TYPE_INFORMATION) == 0) {
      Stored.resize(Size / sizeof(EFI_MEMORY_TYPE_INFORMATION));
      if (Stored.back().Type == EFI_MEMORY_TYPE_INFORMATION_END) {
        return Stored;
      }
    }
    std::vector<EFI_MEMORY_TYPE_INFORMATION> Empty = Current_;
    for (auto &Record : Empty) {
      Record.NumberOfPages = 0;
    }
    return Empty;
  }

  void CountPages(Board &B)
  {
    UINTN Size = 0;
    UINTN Key = 0;
    UINTN DescriptorSize = 0;
    UINT32 Version = 0;
    std::vector<UINT8> Map;
    EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
    while (Status == EFI_BUFFER_TOO_SMALL) {
      Map.resize(Size);
      Status = B.BootServices()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key,
                                              &DescriptorSize, &Version);
    }
    if (EFI_ERROR(Status) || DescriptorSize == 0) {
      return;
    }
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      const auto *Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map.data() + Offset);
      // Only what the firmware allocates: the bus's windows and registers are the board's.
      if (Descriptor->PhysicalStart < Memory::kHeapBase ||
          Descriptor->PhysicalStart >= Memory::kHeapBase + Memory::kHeapSize) {
        continue;
      }
      for (auto &Record : Current_) {
        if (Record.Type == Descriptor->Type && Record.Type != EFI_MEMORY_TYPE_INFORMATION_END) {
          Record.NumberOfPages +=
              UINT32(std::min<UINT64>(Descriptor->NumberOfPages, MAX_UINT32 - Record.NumberOfPages));
        }
      }
    }
  }

  // Its address is the configuration table's: sized once, never moved.
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Current_;
  EFI_STATUS Status_ = EFI_NOT_READY;
};

} // namespace

// Imports, then exports, the non-volatile variables; nothing boots.
int TransferVariables(const RunOptions &Options)
{
  Board B(Options.Board);
  if (!Options.ImportFolder.empty()) {
    const std::string Problem = ImportVariables(B.Variables(), Options.ImportFolder);
    if (!Problem.empty()) {
      std::fprintf(stderr, "hostboard: variables not imported, the store is unchanged: %s\n", Problem.c_str());
      return ExitHostError;
    }
  }
  if (!Options.ExportFolder.empty()) {
    const std::string Problem = ExportVariables(B.Variables(), Options.ExportFolder);
    if (!Problem.empty()) {
      std::fprintf(stderr, "hostboard: variables not exported: %s\n", Problem.c_str());
      return ExitHostError;
    }
  }
  return ExitSuccess;
}

int RunBoard(const RunOptions &Options)
{
  std::error_code Error;
  std::filesystem::create_directories(Options.Board.StateDir, Error);
  if (Error) {
    std::fprintf(stderr, "hostboard: cannot use the state folder %s: %s\n", Options.Board.StateDir.c_str(),
                 Error.message().c_str());
    return ExitHostError;
  }
  std::string LockError;
  const auto StateLock = StateFolderLock::Take(Options.Board.StateDir, LockError);
  if (StateLock == nullptr) {
    std::fprintf(stderr, "hostboard: %s\n", LockError.c_str());
    return ExitHostError;
  }
  if (!Options.ImportFolder.empty() || !Options.ExportFolder.empty()) {
    return TransferVariables(Options);
  }
  std::ifstream In(Options.BootImage, std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "hostboard: cannot read the boot image %s\n", Options.BootImage.c_str());
    return ExitHostError;
  }
  // A start refused for its options changes nothing in the state folder: what the options
  // name is checked before the board is made, and the board holds its own state until the
  // checks that need it are past.
  // The faults are armed once the board's own start-up is done (below).
  for (const auto &Fault : Options.Faults) {
    Faults Checked;
    if (!Checked.ArmFromText(Fault)) {
      std::fprintf(stderr, "hostboard: --fail %s is not SERVICE:N:STATUS\n", Fault.c_str());
      return ExitHostError;
    }
  }
  if (!Options.ScreenDump.empty()) {
    if (const std::string Why = CannotWriteFile(Options.ScreenDump); !Why.empty()) {
      std::fprintf(stderr, "hostboard: cannot write the screen dump %s: %s\n", Options.ScreenDump.c_str(), Why.c_str());
      return ExitHostError;
    }
  }
  // The debug UART: what images write to it lands in the serial log.
  // "-": the default file, and the terminal's standard error as well.
  const bool EchoSerial = Options.SerialLog == "-";
  const std::filesystem::path SerialLog =
      Options.SerialLog.empty() || EchoSerial ? Options.Board.StateDir / "serial.log" : Options.SerialLog;
  if (!CannotWriteFile(SerialLog).empty()) {
    std::fprintf(stderr, "hostboard: cannot open the serial log %s\n", SerialLog.c_str());
    return ExitHostError;
  }
  std::vector<std::filesystem::path> DriverFiles;
  std::string DriverError;
  if (!FindDriverImages(Options.ImageDir, Options.Drivers, DriverFiles, DriverError)) {
    std::fprintf(stderr, "hostboard: %s\n", DriverError.c_str());
    return ExitHostError;
  }

  // Keys a key script typed before a reset are not typed again after it.
  const size_t KeysTypedBefore = TakeKeysTypedBeforeReset();
  ConsoleOptions ConsoleSetup;
  ConsoleSetup.ScreenDump = Options.ScreenDump;
  ConsoleSetup.Mouse = Options.Mouse;
  if (!Options.KeyScript.empty()) {
    std::ifstream Script(Options.KeyScript, std::ios::binary);
    std::error_code Ignored;
    if (!Script || std::filesystem::is_directory(Options.KeyScript, Ignored)) {
      std::fprintf(stderr, "hostboard: cannot read the key script %s\n", Options.KeyScript.c_str());
      return ExitHostError;
    }
    std::string Text((std::istreambuf_iterator<char>(Script)), std::istreambuf_iterator<char>());
    std::string Error;
    ConsoleSetup.KeyScript = ParseKeyScript(Text, Error);
    if (!ConsoleSetup.KeyScript) {
      std::fprintf(stderr, "hostboard: key script %s: %s\n", Options.KeyScript.c_str(), Error.c_str());
      return ExitHostError;
    }
    auto &Steps = *ConsoleSetup.KeyScript;
    Steps.erase(Steps.begin(), Steps.begin() + std::ptrdiff_t(std::min(KeysTypedBefore, Steps.size())));
  }

  const Terminal *Typist = nullptr;
  BoardOptions Held = Options.Board;
  Held.HoldState = true;
  Board B(Held);
  B.SetStopHandler([&Options, &Typist, KeysTypedBefore](BoardStop Stop, EFI_RESET_TYPE, EFI_STATUS Status) {
    std::fflush(stdout);
    Terminal::RestoreTerminals();
    if (Stop == BoardStop::Reset && Options.CommandLine != nullptr) {
      // The same program again: the volatile state is gone, the state folder stays.
      std::fprintf(stderr, "hostboard: reset\n");
      const size_t Typed = KeysTypedBefore + (Typist != nullptr ? Typist->ScriptStepsTyped() : 0);
      setenv(kKeysTypedVariable, std::to_string(Typed).c_str(), 1);
      execv("/proc/self/exe", Options.CommandLine);
      std::fprintf(stderr, "hostboard: cannot restart: %s\n", std::strerror(errno));
    }
    if (Stop == BoardStop::Exception) {
      // Stopped from the fault's handler: nothing of the board runs any more.
      std::fflush(nullptr);
      std::_Exit(ExitCodeFor(Stop, Status));
    }
    std::exit(ExitCodeFor(Stop, Status));
  });
  // Before the faults are armed: they count the firmware's calls only.
  if (!SetPlatformLanguages(B)) {
    std::fprintf(stderr, "hostboard: the platform language variables cannot be set\n");
    return ExitHostError;
  }
  if (!SetFirmwareUiIndications(B, Options)) {
    std::fprintf(stderr, "hostboard: the OS indication variables cannot be set\n");
    return ExitHostError;
  }
  // The serial ports, in the order of their UIDs, each over a pty of its own; the serial
  // log names them once it is open.
  std::vector<UINT32> PortUids = Options.SerialPorts;
  std::sort(PortUids.begin(), PortUids.end());
  std::vector<std::unique_ptr<SerialPort>> SerialPorts;
  std::vector<std::string> PortNotes;
  for (UINT32 Uid : PortUids) {
    std::string PortError;
    auto Port = SerialPort::Create(B, Uid, UINT32(SerialPorts.size()), PortError);
    if (Port == nullptr) {
      std::fprintf(stderr, "hostboard: %s\n", PortError.c_str());
      return ExitHostError;
    }
    PortNotes.push_back(BoardNote("serial port %u on %s", Uid, Port->PtyName().c_str()));
    SerialPorts.push_back(std::move(Port));
  }
  // The memory the commands address.
  RamWindow Window(B);
  // The serial terminal is a controller; the console driver starts on it, and the
  // splitter, the system table's console, on the console.
  TerminalDevice SerialTerminal(B, ConsoleSetup);
  Typist = &SerialTerminal.Device();
  // The serial ports' terminals that the console variables name (they outlive the drivers).
  std::vector<std::unique_ptr<TerminalDevice>> PortTerminals;
  TerminalConsoleDriver ConsoleDriver(B);
  ConsoleSplitter Splitter(B);
  B.BootServices()->ConnectController(SerialTerminal.Handle(), nullptr, nullptr, TRUE);
  if (EFI_ERROR(Splitter.Status()) || ConsoleDriver.ConsoleOn(SerialTerminal.Handle()) == nullptr ||
      Splitter.Consoles().empty()) {
    std::fprintf(stderr, "hostboard: the terminal console did not start\n");
    return ExitHostError;
  }
  Splitter.BecomeSystemConsole();
  SetConsoleVariables(B, TerminalDevicePath(), SerialTerminalPaths(SerialPorts));
  PortTerminals = StartSerialConsoles(B, SerialPorts);
  const bool Manual = B.Clock().IsManual();
  B.Events().SetIdleHandler([&B, &ConsoleDriver, &SerialTerminal, Manual](UINT64 TimeoutTicks) {
    // No console runs on the terminal: no key can come until one starts.
    TerminalConsole *Running = ConsoleDriver.ConsoleOn(SerialTerminal.Handle());
    if (Running == nullptr) {
      return Events::IdleResult::Ended;
    }
    // With a manual clock time does not pass while waiting: look for input briefly.
    const UINT64 Milliseconds = Manual ? 10 : TimeoutTicks / 10000;
    int Wait = int(std::min<UINT64>(Milliseconds, 1000));
    // Frames from a network device are handled as they arrive, keys too.
    if (B.Events().HasWatchedDescriptors()) {
      if (B.Events().WaitForDescriptors(Wait, Running->InputDescriptor())) {
        return Events::IdleResult::Delivered;
      }
      Wait = 0;
    }
    if (Running->Poll(Wait)) {
      return Events::IdleResult::Delivered;
    }
    return Running->InputEnded() ? Events::IdleResult::Ended : Events::IdleResult::Nothing;
  });

  UnicodeCollation Collation(B);
  if (EFI_ERROR(Collation.Status())) {
    std::fprintf(stderr, "hostboard: the collation protocols cannot be installed (status 0x%llx)\n",
                 Collation.Status());
    return ExitHostError;
  }
  // The RAM disks that network boot providers register.
  RamDiskService RamDisks(B);
  if (EFI_ERROR(RamDisks.Status())) {
    std::fprintf(stderr, "hostboard: the RAM disk service cannot be installed (status 0x%llx)\n", RamDisks.Status());
    return ExitHostError;
  }
  HiiDatabase Hii(B);
  if (EFI_ERROR(Hii.Status())) {
    std::fprintf(stderr, "hostboard: the HII database cannot be installed (status 0x%llx)\n", Hii.Status());
    return ExitHostError;
  }
  HiiConfigRouting ConfigRouting(B);
  if (EFI_ERROR(ConfigRouting.Status())) {
    std::fprintf(stderr, "hostboard: the HII configuration routing protocol cannot be installed (status 0x%llx)\n",
                 ConfigRouting.Status());
    return ExitHostError;
  }
  // The form browser and its extras protocol, before any driver image starts.
  FormBrowser Browser(B);
  if (EFI_ERROR(Browser.Status())) {
    std::fprintf(stderr, "hostboard: the form browser cannot be installed (status 0x%llx)\n", Browser.Status());
    return ExitHostError;
  }
  VariableWriteLock WriteLock(B);
  if (EFI_ERROR(WriteLock.Status())) {
    std::fprintf(stderr, "hostboard: the variable write lock protocol cannot be installed (status 0x%llx)\n",
                 WriteLock.Status());
    return ExitHostError;
  }
  DeferredCallService DeferredCalls(B);
  if (EFI_ERROR(DeferredCalls.Status())) {
    std::fprintf(stderr, "hostboard: the deferred call protocol cannot be installed (status 0x%llx)\n",
                 DeferredCalls.Status());
    return ExitHostError;
  }

  // PciRoot(0x0) with the functions the disks sit behind (NVMe, SATA, USB), a host bridge
  // and a root port, and those of --pci.
  std::vector<PciFunctionImage> PciImports;
  for (const std::string &Source : Options.PciFlags) {
    std::string PciError;
    auto Functions = ReadPciSource(Source, PciError);
    if (!Functions) {
      std::fprintf(stderr, "hostboard: %s\n", PciError.c_str());
      return ExitHostError;
    }
    PciImports.insert(PciImports.end(), Functions->begin(), Functions->end());
  }
  std::string PciError;
  const auto Pci = BoardPci::Make(B, PciImports, PciError);
  if (Pci == nullptr) {
    std::fprintf(stderr, "hostboard: %s\n", PciError.c_str());
    return ExitHostError;
  }

  // The default volume's folder is made with the configuration; a start refused after
  // that takes it away again while it is still empty.
  struct MadeVolumeFolder {
    std::filesystem::path Folder;
    bool Kept = false;
    ~MadeVolumeFolder()
    {
      std::error_code Ignored;
      if (!Kept && !Folder.empty() && std::filesystem::is_empty(Folder, Ignored)) {
        std::filesystem::remove(Folder, Ignored);
      }
    }
  } DefaultVolume;
  if (const auto Folder = DefaultVolumeFolder(Options.Board.StateDir); !std::filesystem::exists(Folder, Error)) {
    DefaultVolume.Folder = Folder;
  }
  std::string StorageError;
  const auto Config = BoardConfigFor(Options.ConfigFile, Options.DeviceOptions, Options.Board.StateDir, StorageError);
  BoardDisks Disks(B);
  const DiskMounter MountDisk = [&Disks](Board &, const DiskConfig &Disk, std::string &Error) {
    return Disks.Mount({.Image = Disk.Image,
                        .ReadOnly = Disk.ReadOnly,
                        .Bus = Disk.Kind,
                        .Port = Disk.Port,
                        .BlockSize = Disk.BlockSize,
                        .IoAlign = Disk.IoAlign,
                        .Model = Disk.Model,
                        .Serial = Disk.Serial},
                       Error);
  };
  const auto Storage = Config ? BoardStorage::Mount(B, *Config, MountDisk, StorageError) : nullptr;
  if (Storage == nullptr) {
    std::fprintf(stderr, "hostboard: %s\n", StorageError.c_str());
    return ExitHostError;
  }

  // The network controllers: those of the configuration, then the --nic ones.
  const auto Network = BoardNetwork::Start(B, Config->Nics, Options.Board.StateDir, StorageError);
  if (Network == nullptr) {
    std::fprintf(stderr, "hostboard: %s\n", StorageError.c_str());
    return ExitHostError;
  }

  // The main firmware volume: the image folder's files under their file GUIDs.
  std::unique_ptr<FirmwareVolumeDevice> MainVolume;
  std::error_code FolderError;
  if (std::filesystem::is_directory(Options.ImageDir, FolderError)) {
    std::string VolumeError;
    const DeviceTreeChoice DeviceTree{.None = Options.Dtb == "none",
                                      .File = Options.Dtb == "none" ? std::filesystem::path()
                                                                    : std::filesystem::path(Options.Dtb)};
    MainVolume = PublishImageFolderVolume(B, Options.ImageDir, VolumeError, DeviceTree);
    if (MainVolume == nullptr) {
      std::fprintf(stderr, "hostboard: %s\n", VolumeError.c_str());
      return ExitHostError;
    }
  }

  const MemoryTypeInformation MemoryTypes(B);
  if (EFI_ERROR(MemoryTypes.Status())) {
    std::fprintf(stderr, "hostboard: the memory-type information cannot be published (status 0x%llx)\n",
                 MemoryTypes.Status());
    return ExitHostError;
  }
  // The earlier phase's configuration database, with the SKU of --sku, and the VPD region.
  std::string DatabaseError;
  const auto Database = ConfigurationDatabase::Publish(B, Options.ImageDir, Options.Sku, DatabaseError);
  if (Database == nullptr) {
    std::fprintf(stderr, "hostboard: %s\n", DatabaseError.c_str());
    return ExitHostError;
  }

  // The ACPI tables: the user's folder, none, or the board's own set beside the images.
  std::unique_ptr<AcpiTablePublisher> Acpi;
  if (Options.Acpi != "none") {
    const std::filesystem::path Folder =
        Options.Acpi.empty() ? Options.ImageDir / "Acpi" : std::filesystem::path(Options.Acpi);
    std::error_code AcpiError;
    if (!Options.Acpi.empty() || std::filesystem::is_directory(Folder, AcpiError)) {
      std::string SetError;
      auto Set = ReadAcpiTableSet(Folder, SetError);
      if (!Set) {
        std::fprintf(stderr, "hostboard: %s\n", SetError.c_str());
        return ExitHostError;
      }
      // The board's own BGRT describes the board's logo; a user's tables stay as given.
      if (Options.Acpi.empty()) {
        Set->BootLogo = BoardBootLogo();
      }
      // The device-tree/ACPI choice lets ACPI proceed when it dispatches; a user's own
      // tables, or a board without that driver, get published at once.
      const bool Choice = Options.Acpi.empty() && Options.DispatchDrivers &&
                          std::filesystem::exists(Options.ImageDir / "Leafmount.efi", AcpiError);
      Acpi = std::make_unique<AcpiTablePublisher>(
          B, std::move(*Set), Choice ? AcpiTablePublisher::When::OnPlatformHasAcpi : AcpiTablePublisher::When::Now);
      if (EFI_ERROR(Acpi->Status()) && Acpi->Status() != EFI_NOT_READY) {
        std::fprintf(stderr, "hostboard: the ACPI tables cannot be published (status 0x%llx)\n", Acpi->Status());
        return ExitHostError;
      }
    }
  }

  // The SMBIOS table: the user's dump, none, or the board's own beside the images.
  std::unique_ptr<SmbiosTablePublisher> Smbios;
  if (Options.Smbios != "none") {
    std::string Option = Options.Smbios;
    std::error_code SmbiosError;
    if (Option.empty() && std::filesystem::exists(Options.ImageDir / "Smbios" / "board.bin", SmbiosError)) {
      Option = (Options.ImageDir / "Smbios" / "board.bin").string() +
               ",eventlog=" + (Options.ImageDir / "Smbios" / "board-eventlog.bin").string();
    }
    if (!Option.empty()) {
      std::string TableError;
      auto Table = ReadSmbiosTableFile(Option, TableError);
      if (!Table) {
        std::fprintf(stderr, "hostboard: %s\n", TableError.c_str());
        return ExitHostError;
      }
      Smbios = std::make_unique<SmbiosTablePublisher>(B, std::move(*Table));
      if (EFI_ERROR(Smbios->Status())) {
        std::fprintf(stderr, "hostboard: the SMBIOS table cannot be published (status 0x%llx)\n", Smbios->Status());
        return ExitHostError;
      }
    }
  }

  // The flash parts: the SPI NOR flash on the SPI controller, the EEPROMs on the I2C buses.
  const std::filesystem::path FlashFile =
      Config->Flash.File.empty() ? Options.Board.StateDir / "spi-flash.bin" : Config->Flash.File;
  std::string FlashError;
  auto FlashChip = SpiNorChip::Open(FlashFile, Config->Flash.Size, FlashError);
  if (FlashChip == nullptr) {
    std::fprintf(stderr, "hostboard: %s\n", FlashError.c_str());
    return ExitHostError;
  }
  SpiMasterService SpiMaster(B, std::move(FlashChip));
  SpiFlashService SpiFlash(SpiMaster);
  if (EFI_ERROR(SpiMaster.Status()) || EFI_ERROR(SpiFlash.Status())) {
    std::fprintf(stderr, "hostboard: the SPI master and flash protocols cannot be installed (status 0x%llx, 0x%llx)\n",
                 SpiMaster.Status(), SpiFlash.Status());
    return ExitHostError;
  }
  const auto Eeproms = BoardEeproms::Make(B, BoardEepromsOf(*Config), Options.Board.StateDir, FlashError);
  if (Eeproms == nullptr) {
    std::fprintf(stderr, "hostboard: %s\n", FlashError.c_str());
    return ExitHostError;
  }

  // The processor's access to the bus, and the decoder of compressed files.
  CpuIo2Service CpuIo(B);
  DecompressService Decompress(B);
  if (EFI_ERROR(CpuIo.Status()) || EFI_ERROR(Decompress.Status())) {
    std::fprintf(stderr,
                 "hostboard: the CPU I/O 2 and decompress protocols cannot be installed (status 0x%llx, 0x%llx)\n",
                 CpuIo.Status(), Decompress.Status());
    return ExitHostError;
  }

  // The built-in drivers made above are images of a board volume.
  BuiltinDriverVolume BuiltinDrivers(B);
  if (EFI_ERROR(BuiltinDrivers.Status())) {
    std::fprintf(stderr, "hostboard: the built-in drivers' volume cannot be published (status 0x%llx)\n",
                 BuiltinDrivers.Status());
    return ExitHostError;
  }

  // Every check of the options is past: the serial log opens and the board's state is
  // written from here.
  Uart16550 *SerialUart = nullptr;
  try {
    SerialUart = &MapUart16550(B, SerialLog, false);
  } catch (const std::runtime_error &Failure) {
    std::fprintf(stderr, "hostboard: %s\n", Failure.what());
    return ExitHostError;
  }
  Uart16550 &Uart = *SerialUart;
  if (EchoSerial) {
    Uart.EchoTo(stderr);
  }
  for (const std::string &Note : PortNotes) {
    Uart.Note(Note);
  }
  // An image's processor exception is reported on the console and in the serial log.
  B.Images().Exceptions().SetReportSink([&Uart, &Splitter](const std::string &Report) {
    std::u16string Text = u"\r\n";
    size_t Start = 0;
    while (Start < Report.size()) {
      const size_t End = std::min(Report.find('\n', Start), Report.size());
      const std::string Line = Report.substr(Start, End - Start);
      Uart.Note(Line);
      Text += Ucs2FromUtf8(Line).value_or(u"") + u"\r\n";
      Start = End + 1;
    }
    Splitter.OutputString(Text.c_str());
  });
  if (const EFI_STATUS Kept = B.AcceptStart(); EFI_ERROR(Kept)) {
    std::fprintf(stderr, "hostboard: the variable store in %s cannot be written (status 0x%llx)\n",
                 Options.Board.StateDir.c_str(), Kept);
    return ExitHostError;
  }
  DefaultVolume.Kept = true;

  // From here the firmware's calls are counted: the first driver image starts below.
  for (const auto &Fault : Options.Faults) {
    B.Faults().ArmFromText(Fault);
  }

  // The board's own services are all installed above: the first driver image starts here.
  // Drivers still resident when the run ends unload before those services go.
  struct ResidentDrivers {
    Board &B;
    ~ResidentDrivers() { B.Images().UnloadResidentDrivers(); }
  } Resident{B};
  const DriverDispatchOptions Dispatch{.ImageDir = Options.ImageDir,
                                       .Drivers = Options.Drivers,
                                       .DispatchList = Options.DispatchDrivers,
                                       .ConnectAll = Options.ConnectAll};
  std::string DispatchError;
  if (!DispatchDriverImages(B, MainVolume.get(), Dispatch, DispatchError)) {
    std::fprintf(stderr, "hostboard: %s\n", DispatchError.c_str());
    return ExitHostError;
  }

  // A boot image of the image folder starts from its volume file, so it finds its volume.
  const std::string Name = Options.BootImage.filename().string();
  EFI_HANDLE Image = nullptr;
  std::string LoadError;
  EFI_STATUS Status = LoadBoardImage(B, MainVolume.get(), Options.ImageDir, Options.BootImage, &Image, LoadError);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "hostboard: %s cannot be loaded (status 0x%llx)\n", Name.c_str(), Status);
    Uart.Note(BoardNote("%s cannot be loaded (status 0x%llx)", Name.c_str(), Status));
    return ExitBootFailed;
  }

  std::u16string LoadOptions(Name.begin(), Name.end());
  for (const auto &Argument : Options.Arguments) {
    LoadOptions += u' ';
    LoadOptions.append(Argument.begin(), Argument.end());
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(
          B.BootServices()->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
    Loaded->LoadOptions = LoadOptions.data();
    Loaded->LoadOptionsSize = UINT32((LoadOptions.size() + 1) * sizeof(CHAR16));
  }

  Status = B.BootServices()->StartImage(Image, nullptr, nullptr);
  std::fflush(stdout);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "hostboard: %s returned status 0x%llx\n", Name.c_str(), Status);
    Uart.Note(BoardNote("%s returned status 0x%llx", Name.c_str(), Status));
    return ExitBootFailed;
  }
  return ExitSuccess;
}

} // namespace Host
