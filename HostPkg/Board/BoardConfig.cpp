// Reading the board configuration: the configuration file's sections and settings and
// the --fs and --nic options, and the configuration of a run made from them.
#include "BoardConfig.h"

#include "DiskKinds.h"
#include "FileNames.h"

#include <fstream>
#include <iterator>

namespace Host {

namespace {

struct KindName {
  std::string_view Name;
  StorageKind Kind;
};
constexpr KindName kKinds[] = {
    {"sata", StorageKind::Sata}, {"nvme", StorageKind::Nvme}, {"usb", StorageKind::Usb},
    {"sd", StorageKind::Sd},     {"emmc", StorageKind::Emmc},
};
static_assert(std::size(kKinds) == kStorageKindCount);

// Cards are image files only: a host folder is a SATA, NVMe or USB disk.
bool IsFolderKind(StorageKind Kind)
{
  return Kind != StorageKind::Sd && Kind != StorageKind::Emmc;
}

struct BoolName {
  std::string_view Name;
  bool Value;
};
constexpr BoolName kBools[] = {
    {"yes", true}, {"true", true},   {"on", true},   {"1", true},
    {"no", false}, {"false", false}, {"off", false}, {"0", false},
};

std::string_view Trim(std::string_view Text)
{
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t' || Text.front() == '\r')) {
    Text.remove_prefix(1);
  }
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r')) {
    Text.remove_suffix(1);
  }
  return Text;
}

std::optional<StorageKind> KindFromName(std::string_view Name)
{
  for (const auto &Entry : kKinds) {
    if (Entry.Name == Name) {
      return Entry.Kind;
    }
  }
  return std::nullopt;
}

std::optional<bool> BoolFromName(std::string_view Name)
{
  for (const auto &Entry : kBools) {
    if (Entry.Name == Name) {
      return Entry.Value;
    }
  }
  return std::nullopt;
}

// A byte count with an optional binary suffix K, M, G or T; at least 1.
std::optional<UINT64> SizeFromText(std::string_view Text)
{
  constexpr std::pair<char, unsigned> kSuffixes[] = {{'K', 10}, {'M', 20}, {'G', 30}, {'T', 40}};
  unsigned Shift = 0;
  if (!Text.empty()) {
    for (const auto &[Letter, Bits] : kSuffixes) {
      if (Text.back() == Letter || Text.back() == Letter + ('a' - 'A')) {
        Shift = Bits;
        Text.remove_suffix(1);
        break;
      }
    }
  }
  if (Text.empty()) {
    return std::nullopt;
  }
  UINT64 Value = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9' || Value > (~0ULL - UINT64(C - '0')) / 10) {
      return std::nullopt;
    }
    Value = Value * 10 + UINT64(C - '0');
  }
  if (Value == 0 || (Shift != 0 && Value > (~0ULL >> Shift))) {
    return std::nullopt;
  }
  return Value << Shift;
}

std::optional<std::u16string> LabelFromText(std::string_view Text)
{
  auto Label = FromHostName(Text);
  if (!Label) {
    return std::nullopt;
  }
  for (const char16_t C : *Label) {
    if (C < 0x20) {
      return std::nullopt;
    }
  }
  return Label;
}

std::filesystem::path FullPath(const std::filesystem::path &BaseDir, std::string_view Text)
{
  const std::filesystem::path Path(Text);
  return (Path.is_absolute() ? Path : BaseDir / Path).lexically_normal();
}

// A number in decimal, or in hexadecimal after 0x; nullopt past Limit.
std::optional<UINT64> NumberFromText(std::string_view Text, UINT64 Limit)
{
  unsigned Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text.remove_prefix(2);
  }
  if (Text.empty()) {
    return std::nullopt;
  }
  UINT64 Value = 0;
  for (const char C : Text) {
    unsigned Digit = 0;
    if (C >= '0' && C <= '9') {
      Digit = unsigned(C - '0');
    } else if (Base == 16 && C >= 'a' && C <= 'f') {
      Digit = unsigned(C - 'a' + 10);
    } else if (Base == 16 && C >= 'A' && C <= 'F') {
      Digit = unsigned(C - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (Value > (Limit - Digit) / Base) {
      return std::nullopt;
    }
    Value = Value * Base + Digit;
  }
  return Value;
}

enum class Section { None, Folder, Disk, Nic, Eeprom, Flash };

struct Parser {
  const std::filesystem::path &BaseDir;
  std::string &Error;
  BoardConfig Config;
  Section Current = Section::None;
  unsigned SectionLine = 0;
  bool HasPath = false;

  bool Fail(unsigned Line, const std::string &Message)
  {
    Error = "line " + std::to_string(Line) + ": " + Message;
    return false;
  }

  // The section just ended must have named its path.
  bool HasFlash = false;

  bool EndSection()
  {
    if (Current == Section::Eeprom || Current == Section::Flash) {
      return true;
    }
    if (Current == Section::Nic && !HasPath) {
      return Fail(SectionLine, "[nic] needs a tap");
    }
    if (Current != Section::None && !HasPath) {
      return Fail(SectionLine, std::string(Current == Section::Folder ? "[folder]" : "[disk]") + " needs a path");
    }
    return true;
  }

  bool StartSection(unsigned Line, std::string_view Name)
  {
    if (!EndSection()) {
      return false;
    }
    SectionLine = Line;
    HasPath = false;
    if (Name == "folder") {
      Current = Section::Folder;
      Config.Volumes.emplace_back();
      return true;
    }
    if (Name == "disk") {
      Current = Section::Disk;
      Config.Disks.emplace_back();
      return true;
    }
    if (Name == "nic") {
      Current = Section::Nic;
      Config.Nics.emplace_back();
      return true;
    }
    if (Name == "eeprom") {
      Current = Section::Eeprom;
      Config.Eeproms.emplace_back();
      return true;
    }
    if (Name == "spi-flash") {
      if (HasFlash) {
        return Fail(Line, "the board has one SPI flash: a second [spi-flash]");
      }
      HasFlash = true;
      Current = Section::Flash;
      return true;
    }
    return Fail(Line, "unknown section [" + std::string(Name) + "]");
  }

  bool Setting(unsigned Line, std::string_view Key, std::string_view Value)
  {
    if (Current == Section::None) {
      return Fail(Line, "setting outside a [folder], [disk], [nic], [eeprom] or [spi-flash] section");
    }
    if (Value.empty()) {
      return Fail(Line, std::string(Key) + " needs a value");
    }
    if (Current == Section::Nic) {
      return NicSetting(Line, Key, Value);
    }
    if (Current == Section::Eeprom) {
      return EepromSetting(Line, Key, Value);
    }
    if (Current == Section::Flash) {
      return FlashSetting(Line, Key, Value);
    }
    if (Key == "path") {
      HasPath = true;
      if (Current == Section::Folder) {
        Config.Volumes.back().Folder.Folder = FullPath(BaseDir, Value);
      } else {
        Config.Disks.back().Image = FullPath(BaseDir, Value);
      }
      return true;
    }
    if (Key == "read-only") {
      const auto Flag = BoolFromName(Value);
      if (!Flag) {
        return Fail(Line, "read-only is yes or no, not " + std::string(Value));
      }
      if (Current == Section::Folder) {
        Config.Volumes.back().Folder.ReadOnly = *Flag;
      } else {
        Config.Disks.back().ReadOnly = *Flag;
      }
      return true;
    }
    if (Key == "kind") {
      const auto Kind = KindFromName(Value);
      if (Current == Section::Folder && (!Kind || !IsFolderKind(*Kind))) {
        return Fail(Line, "kind is sata, nvme or usb, not " + std::string(Value));
      }
      if (!Kind) {
        return Fail(Line, "kind is sata, nvme, usb, sd or emmc, not " + std::string(Value));
      }
      if (Current == Section::Folder) {
        Config.Volumes.back().Kind = *Kind;
      } else {
        Config.Disks.back().Kind = *Kind;
      }
      return true;
    }
    if (Key == "model" || Key == "serial") {
      const bool IsModel = Key == "model";
      std::string Reason;
      auto Text = CheckDiskString(IsModel ? "the model" : "the serial", Value,
                                  IsModel ? kDiskModelLength : kDiskSerialLength, Reason);
      if (!Text) {
        return Fail(Line, Reason);
      }
      auto &Model = Current == Section::Folder ? Config.Volumes.back().Model : Config.Disks.back().Model;
      auto &Serial = Current == Section::Folder ? Config.Volumes.back().Serial : Config.Disks.back().Serial;
      (IsModel ? Model : Serial) = std::move(*Text);
      return true;
    }
    if (Current == Section::Folder && Key == "label") {
      const auto Label = LabelFromText(Value);
      if (!Label) {
        return Fail(Line, "the label is not valid text");
      }
      Config.Volumes.back().Folder.Label = *Label;
      return true;
    }
    if (Current == Section::Folder && Key == "size-limit") {
      const auto Size = SizeFromText(Value);
      if (!Size) {
        return Fail(Line, "size-limit is a number of bytes with K, M, G or T, not " + std::string(Value));
      }
      Config.Volumes.back().Folder.SizeLimit = *Size;
      return true;
    }
    return Fail(Line,
                "unknown setting " + std::string(Key) + (Current == Section::Folder ? " in [folder]" : " in [disk]"));
  }

  bool EepromSetting(unsigned Line, std::string_view Key, std::string_view Value)
  {
    EepromSettings &Chip = Config.Eeproms.back();
    if (Key == "read-only") {
      const auto Flag = BoolFromName(Value);
      if (!Flag) {
        return Fail(Line, "read-only is yes or no, not " + std::string(Value));
      }
      Chip.ReadOnly = *Flag;
      return true;
    }
    struct NumberSetting {
      std::string_view Key;
      UINT64 Limit;
      const char *Meaning;
    };
    constexpr NumberSetting kNumbers[] = {
        {"bus", 0xFF, "a bus number from 0 to 255"},
        {"address", 0x7F, "a 7-bit address"},
        {"page", 0x10000, "a number of bytes up to 64K"},
    };
    for (const NumberSetting &Setting : kNumbers) {
      if (Key != Setting.Key) {
        continue;
      }
      const auto Number = NumberFromText(Value, Setting.Limit);
      if (!Number) {
        return Fail(Line, std::string(Key) + " is " + Setting.Meaning + ", not " + std::string(Value));
      }
      if (Key == "bus") {
        Chip.Bus = UINT16(*Number);
      } else if (Key == "address") {
        Chip.Address = UINT8(*Number);
      } else {
        Chip.PageSize = UINT32(*Number);
      }
      return true;
    }
    if (Key == "size") {
      const auto Size = SizeFromText(Value);
      if (!Size || *Size > 0x10000) {
        return Fail(Line, "size is a number of bytes up to 64K, not " + std::string(Value));
      }
      Chip.Size = UINT32(*Size);
      return true;
    }
    return Fail(Line, "unknown setting " + std::string(Key) + " in [eeprom]");
  }

  bool FlashSetting(unsigned Line, std::string_view Key, std::string_view Value)
  {
    if (Key == "file") {
      Config.Flash.File = FullPath(BaseDir, Value);
      return true;
    }
    if (Key == "size") {
      const auto Size = SizeFromText(Value);
      if (!Size) {
        return Fail(Line, "size is a number of bytes with K or M, not " + std::string(Value));
      }
      Config.Flash.Size = *Size;
      return true;
    }
    return Fail(Line, "unknown setting " + std::string(Key) + " in [spi-flash]");
  }

  bool NicSetting(unsigned Line, std::string_view Key, std::string_view Value)
  {
    if (Key == "tap") {
      HasPath = true;
      Config.Nics.back().Tap = std::string(Value);
      return true;
    }
    if (Key == "mac") {
      std::string Reason;
      const auto Mac = ParseMacAddress(Value, Reason);
      if (!Mac) {
        return Fail(Line, Reason);
      }
      Config.Nics.back().Mac = *Mac;
      return true;
    }
    if (Key == "dhcp") {
      std::string Reason;
      if (!ParseNicDhcp(Value, Config.Nics.back(), Reason)) {
        return Fail(Line, Reason);
      }
      return true;
    }
    return Fail(Line, "unknown setting " + std::string(Key) + " in [nic]");
  }

  bool ParseLine(unsigned Line, std::string_view Text)
  {
    Text = Trim(Text);
    if (Text.empty() || Text.front() == '#' || Text.front() == ';') {
      return true;
    }
    if (Text.front() == '[') {
      if (Text.back() != ']') {
        return Fail(Line, "a section name ends with ]");
      }
      return StartSection(Line, Trim(Text.substr(1, Text.size() - 2)));
    }
    const size_t Equals = Text.find('=');
    if (Equals == std::string_view::npos) {
      return Fail(Line, "expected NAME = VALUE");
    }
    return Setting(Line, Trim(Text.substr(0, Equals)), Trim(Text.substr(Equals + 1)));
  }
};

} // namespace

std::optional<BoardConfig> ParseBoardConfig(std::string_view Text, const std::filesystem::path &BaseDir,
                                            std::string &Error)
{
  Parser P{BaseDir, Error, {}};
  unsigned Line = 1;
  while (true) {
    const size_t End = Text.find('\n');
    if (!P.ParseLine(Line, Text.substr(0, End))) {
      return std::nullopt;
    }
    if (End == std::string_view::npos) {
      break;
    }
    Text.remove_prefix(End + 1);
    Line++;
  }
  if (!P.EndSection()) {
    return std::nullopt;
  }
  AssignPorts(P.Config);
  return std::move(P.Config);
}

std::optional<BoardConfig> LoadBoardConfig(const std::filesystem::path &File, std::string &Error)
{
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    Error = "cannot read the configuration " + File.string();
    return std::nullopt;
  }
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::error_code Ignored;
  const auto BaseDir = std::filesystem::absolute(File, Ignored).parent_path();
  auto Config = ParseBoardConfig(Text, BaseDir, Error);
  if (!Config) {
    Error = File.string() + ": " + Error;
  }
  return Config;
}

std::optional<VolumeConfig> ParseFsOption(std::string_view Value, std::string &Error)
{
  const size_t FirstComma = Value.find(',');
  const std::string_view Dir = Value.substr(0, FirstComma);
  if (Dir.empty()) {
    Error = "--fs needs a folder";
    return std::nullopt;
  }
  VolumeConfig Volume;
  std::error_code Ignored;
  Volume.Folder.Folder = std::filesystem::absolute(std::filesystem::path(Dir), Ignored).lexically_normal();
  std::string_view Rest = FirstComma == std::string_view::npos ? std::string_view() : Value.substr(FirstComma + 1);
  while (FirstComma != std::string_view::npos) {
    const size_t Comma = Rest.find(',');
    const std::string_view Item = Rest.substr(0, Comma);
    if (Item == "ro") {
      Volume.Folder.ReadOnly = true;
    } else if (const auto Kind = KindFromName(Item); Kind && IsFolderKind(*Kind)) {
      Volume.Kind = *Kind;
    } else if (Item.substr(0, 6) == "label=") {
      const auto Label = LabelFromText(Item.substr(6));
      if (!Label) {
        Error = "--fs label is not valid text";
        return std::nullopt;
      }
      Volume.Folder.Label = *Label;
    } else {
      Error = "--fs does not know " + std::string(Item) + " (ro, sata, nvme, usb, label=NAME)";
      return std::nullopt;
    }
    if (Comma == std::string_view::npos) {
      break;
    }
    Rest.remove_prefix(Comma + 1);
  }
  return Volume;
}

std::optional<MacAddressBytes> ParseMacAddress(std::string_view Text, std::string &Error)
{
  MacAddressBytes Mac{};
  const auto Digit = [](char C) -> int {
    if (C >= '0' && C <= '9') {
      return C - '0';
    }
    if (C >= 'a' && C <= 'f') {
      return C - 'a' + 10;
    }
    if (C >= 'A' && C <= 'F') {
      return C - 'A' + 10;
    }
    return -1;
  };
  bool Valid = Text.size() == 17;
  for (size_t Index = 0; Valid && Index < Mac.size(); Index++) {
    const int High = Digit(Text[Index * 3]);
    const int Low = Digit(Text[Index * 3 + 1]);
    Valid = High >= 0 && Low >= 0 && (Index == 5 || Text[Index * 3 + 2] == ':');
    Mac[Index] = UINT8(High * 16 + Low);
  }
  if (!Valid) {
    Error = "a MAC address is six hexadecimal pairs separated by ':', not " + std::string(Text);
    return std::nullopt;
  }
  if ((Mac[0] & 1) != 0) {
    Error = "the MAC address " + std::string(Text) + " is a group address, not a station's";
    return std::nullopt;
  }
  return Mac;
}

bool ParseNicDhcp(std::string_view Text, NicConfig &Nic, std::string &Error)
{
  if (Text == "on" || Text == "off") {
    Nic.Dhcp4 = Text == "on" ? NicConfig::Dhcp::On : NicConfig::Dhcp::Off;
    return true;
  }
  constexpr std::string_view kLater = "later:";
  const std::string_view Seconds = Text.substr(0, kLater.size()) == kLater ? Text.substr(kLater.size()) : "";
  UINT32 Value = 0;
  bool Valid = !Seconds.empty() && Seconds.size() <= 5;
  for (char C : Seconds) {
    Valid = Valid && C >= '0' && C <= '9';
    Value = Value * 10 + UINT32(C - '0');
  }
  if (!Valid || Value == 0 || Value > 86400) {
    Error = "dhcp is on, off or later:SECONDS (1 to 86400), not " + std::string(Text);
    return false;
  }
  Nic.Dhcp4 = NicConfig::Dhcp::Later;
  Nic.DhcpDelay = Value;
  return true;
}

std::optional<NicConfig> ParseNicOption(std::string_view Value, std::string &Error)
{
  const size_t Comma = Value.find(',');
  const std::string_view Device = Value.substr(0, Comma);
  if (Device.substr(0, 4) != "tap:" || Device.size() == 4) {
    Error = "--nic is tap:NAME[,mac=MAC][,dhcp=on|off|later:SECONDS], not " + std::string(Value);
    return std::nullopt;
  }
  NicConfig Nic;
  Nic.Tap = std::string(Device.substr(4));
  std::string_view Rest = Comma == std::string_view::npos ? std::string_view() : Value.substr(Comma + 1);
  while (Comma != std::string_view::npos) {
    const size_t Next = Rest.find(',');
    const std::string_view Setting = Rest.substr(0, Next);
    if (Setting.substr(0, 4) == "mac=") {
      const auto Mac = ParseMacAddress(Setting.substr(4), Error);
      if (!Mac) {
        Error = "--nic: " + Error;
        return std::nullopt;
      }
      Nic.Mac = *Mac;
    } else if (Setting.substr(0, 5) == "dhcp=") {
      if (!ParseNicDhcp(Setting.substr(5), Nic, Error)) {
        Error = "--nic: " + Error;
        return std::nullopt;
      }
    } else {
      Error = "--nic does not know " + std::string(Setting) + " (mac=MAC, dhcp=on|off|later:SECONDS)";
      return std::nullopt;
    }
    if (Next == std::string_view::npos) {
      break;
    }
    Rest = Rest.substr(Next + 1);
  }
  return Nic;
}

std::optional<BoardConfig> DefaultBoardConfig(const std::filesystem::path &StateDir, std::string &Error)
{
  VolumeConfig Volume;
  std::error_code Failure;
  Volume.Folder.Folder = std::filesystem::absolute(StateDir / "fs0", Failure).lexically_normal();
  std::filesystem::create_directories(Volume.Folder.Folder, Failure);
  if (Failure) {
    Error = "cannot make the folder " + Volume.Folder.Folder.string() + ": " + Failure.message();
    return std::nullopt;
  }
  BoardConfig Config;
  Config.Volumes.push_back(std::move(Volume));
  return Config;
}

std::optional<BoardConfig> BoardConfigFor(const std::filesystem::path &ConfigFile,
                                          const std::vector<std::string> &FsOptions,
                                          const std::filesystem::path &StateDir, std::string &Error)
{
  if (ConfigFile.empty() && FsOptions.empty()) {
    return DefaultBoardConfig(StateDir, Error);
  }
  BoardConfig Config;
  if (!ConfigFile.empty()) {
    auto Loaded = LoadBoardConfig(ConfigFile, Error);
    if (!Loaded) {
      return std::nullopt;
    }
    Config = std::move(*Loaded);
  }
  for (const auto &Option : FsOptions) {
    auto Volume = ParseFsOption(Option, Error);
    if (!Volume) {
      return std::nullopt;
    }
    Config.Volumes.push_back(std::move(*Volume));
  }
  AssignPorts(Config);
  return Config;
}

} // namespace Host
