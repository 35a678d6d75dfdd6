// Reading the board configuration: the configuration file's sections and settings, the
// device options (--fs, --disk, --nic) read through the same settings, and the
// configuration of a run made from them.
#include "BoardConfig.h"

#include "DiskKinds.h"
#include "FileNames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <span>
#include <type_traits>

namespace Host {

namespace {

// Turns text into a BoardConfig from two sources, the sections of a configuration file and the
// values of device options, by way of one table, kDeviceKinds. Its rows say how a device is added,
// which settings it takes and how its option is written. Parser goes through a file line by line
// and ReadDeviceOption through one option value; both call the kind's Begin before they hand
// values to the Apply functions, which write to the device added last. The help text comes from
// the same table. A failure ends the reading with a message in Error.
struct BoolName {
  std::string_view Name;
  bool Value;
};
// Compared exactly, so "Yes" or "ON" is refused.
constexpr BoolName kBools[] = {
    {"yes", true}, {"true", true},   {"on", true},   {"1", true},
    {"no", false}, {"false", false}, {"off", false}, {"0", false},
};

// Returns a view into the same characters, without a copy. Taking '\r' as a blank lets files with
// CRLF line ends be read, since lines are split at '\n' alone.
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

// The empty result keeps a misspelt word apart from a plain "no".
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
  // The number is the left shift for the letter: "64M" gives 64 << 20 = 67108864.
  constexpr std::pair<char, unsigned> kSuffixes[] = {{'K', 10}, {'M', 20}, {'G', 30}, {'T', 40}};
  unsigned Shift = 0;
  if (!Text.empty()) {
    for (const auto &[Letter, Bits] : kSuffixes) {
      // Lower-case letters count too: 'm' is 'M' + 32.
      if (Text.back() == Letter || Text.back() == Letter + ('a' - 'A')) {
        Shift = Bits;
        Text.remove_suffix(1);
        break;
      }
    }
  }
  // Reached by an empty text and by a suffix alone, such as "K".
  if (Text.empty()) {
    return std::nullopt;
  }
  UINT64 Value = 0;
  for (const char C : Text) {
    // The bound is tested before the multiplication, so Value * 10 plus the digit can't wrap.
    if (C < '0' || C > '9' || Value > (~0ULL - UINT64(C - '0')) / 10) {
      return std::nullopt;
    }
    Value = Value * 10 + UINT64(C - '0');
  }
  // The shift must not push bits out: for T the largest count is ~0 >> 40 = 16777215, so
  // "16777216T", which would be 2^64, is refused.
  if (Value == 0 || (Shift != 0 && Value > (~0ULL >> Shift))) {
    return std::nullopt;
  }
  return Value << Shift;
}

// Fails when the text can't be converted to UTF-16 and when the result holds a control character
// below 0x20, such as a tab.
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

// Takes a relative path from BaseDir and folds "." and ".." by text alone, without looking at the
// disk: "../img/a.bin" under "/board/cfg" becomes "/board/img/a.bin".
std::filesystem::path FullPath(const std::filesystem::path &BaseDir, std::string_view Text)
{
  const std::filesystem::path Path(Text);
  return (Path.is_absolute() ? Path : BaseDir / Path).lexically_normal();
}

// A number in decimal, or in hexadecimal after 0x; nullopt past Limit.
std::optional<UINT64> NumberFromText(std::string_view Text, UINT64 Limit)
{
  unsigned Base = 10;
  // Needs a character after the prefix. A bare "0x" stays decimal and then fails at the 'x'.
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
    // Same test as Value * Base + Digit > Limit, but without overflow. With Limit 0x7F, "0x57"
    // passes, as 5 <= (127 - 7) / 16 = 7, and "0x80" fails, as 8 > 127 / 16 = 7. Limit must be at
    // least Base - 1, or the subtraction could wrap.
    if (Value > (Limit - Digit) / Base) {
      return std::nullopt;
    }
    Value = Value * Base + Digit;
  }
  return Value;
}

// What a setting changes: the device of the section being read.
struct SettingTarget {
  // References, so a target must not outlive the configuration and the path it was made from.
  BoardConfig &Config;
  const std::filesystem::path &BaseDir;
  // Its devices are host folders: only the kinds that hold folders.
  bool Folders;
};

// One row of a settings table. Apply is a plain function pointer without state of its own, so the
// same function can stand in several tables and gets all it works on through Target.
struct DeviceSetting {
  std::string_view Key;
  // Its value in --config's help; {kinds} stands for the section's kinds.
  std::string_view Help;
  // False with Reason set for a bad value.
  bool (*Apply)(SettingTarget &Target, std::string_view Value, std::string &Reason);
};

// The device being read is the last one of its list. The kind's Begin must have added it before,
// since back() on an empty list is undefined.
template <typename T> T &Current(BoardConfig &Config);
template <> VolumeConfig &Current(BoardConfig &Config)
{
  return Config.Volumes.back();
}
template <> DiskConfig &Current(BoardConfig &Config)
{
  return Config.Disks.back();
}
template <> EepromSettings &Current(BoardConfig &Config)
{
  return Config.Eeproms.back();
}
template <> NicConfig &Current(BoardConfig &Config)
{
  return Config.Nics.back();
}

// These overloads hide where each device type keeps its flag, so that one ApplyReadOnly serves
// volumes, disks and EEPROMs.
bool &ReadOnlyOf(VolumeConfig &Volume)
{
  return Volume.Folder.ReadOnly;
}
bool &ReadOnlyOf(DiskConfig &Disk)
{
  return Disk.ReadOnly;
}
bool &ReadOnlyOf(EepromSettings &Chip)
{
  return Chip.ReadOnly;
}
// The same for the path: a volume's folder or a disk's image file.
std::filesystem::path &PathOf(VolumeConfig &Volume)
{
  return Volume.Folder.Folder;
}
std::filesystem::path &PathOf(DiskConfig &Disk)
{
  return Disk.Image;
}

// Accepts any text: whether the path exists is not looked at here, and Reason stays untouched.
template <typename T> bool ApplyPath(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  PathOf(Current<T>(Target.Config)) = FullPath(Target.BaseDir, Value);
  return true;
}

// Stores nothing unless the word is known, so a bad value leaves the flag as it was.
template <typename T> bool ApplyReadOnly(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  const auto Flag = BoolFromName(Value);
  if (!Flag) {
    Reason = "read-only is yes or no, not " + std::string(Value);
    return false;
  }
  ReadOnlyOf(Current<T>(Target.Config)) = *Flag;
  return true;
}

// Target.Folders narrows both the kinds accepted and those listed in the reason, so the message
// offers no kind that the section would refuse.
template <typename T> bool ApplyKind(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  const auto Kind = DiskBusNamed(Value, Target.Folders);
  if (!Kind) {
    Reason = "kind is " + DiskKindList(Target.Folders, ", ", " or ") + ", not " + std::string(Value);
    return false;
  }
  Current<T>(Target.Config).Kind = *Kind;
  return true;
}

// The model (IsModel) or the serial number a disk reports of itself.
template <typename T, bool IsModel>
bool ApplyIdentity(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  // CheckDiskString gets Reason to explain a refusal. The length limit is the only other thing in
  // which model and serial differ.
  auto Text = CheckDiskString(IsModel ? "the model" : "the serial", Value,
                              IsModel ? kDiskModelLength : kDiskSerialLength, Reason);
  if (!Text) {
    return false;
  }
  T &Device = Current<T>(Target.Config);
  (IsModel ? Device.Model : Device.Serial) = std::move(*Text);
  return true;
}

// The volume label; Subject names it in the reason for a bad one.
template <const char *Subject> bool ApplyLabel(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  const auto Label = LabelFromText(Value);
  if (!Label) {
    Reason = std::string(Subject) + " is not valid text";
    return false;
  }
  Target.Config.Volumes.back().Folder.Label = *Label;
  return true;
}
// Named arrays because a string literal can't be a template argument. A section's message reads
// "the label is not valid text"; in the --fs option, whose message begins with the option name, it
// reads "--fs label is not valid text".
constexpr char kLabelSetting[] = "the label";
constexpr char kLabelItem[] = "label";

// Stores bytes: "64M" becomes 67108864. Zero is refused, as SizeFromText starts at 1.
bool ApplySizeLimit(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  const auto Size = SizeFromText(Value);
  if (!Size) {
    Reason = "size-limit is a number of bytes with K, M, G or T, not " + std::string(Value);
    return false;
  }
  Target.Config.Volumes.back().Folder.SizeLimit = *Size;
  return true;
}

// An EEPROM's number setting: Key is Meaning, at most Limit.
template <auto Member, UINT64 Limit, const char *Key, const char *Meaning>
bool ApplyChipNumber(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  // The limit is checked on the 64-bit value, before the cast below narrows it. A new use must
  // pick a Limit that its field can hold.
  const auto Number = NumberFromText(Value, Limit);
  if (!Number) {
    Reason = std::string(Key) + " is " + Meaning + ", not " + std::string(Value);
    return false;
  }
  using Field = std::remove_reference_t<decltype(Target.Config.Eeproms.back().*Member)>;
  // Field is taken from the member pointer, so one function serves fields of different types.
  Target.Config.Eeproms.back().*Member = Field(*Number);
  return true;
}
constexpr char kBusKey[] = "bus";
constexpr char kBusMeaning[] = "a bus number from 0 to 255";
constexpr char kAddressKey[] = "address";
constexpr char kAddressMeaning[] = "a 7-bit address";
constexpr char kPageKey[] = "page";
constexpr char kPageMeaning[] = "a number of bytes up to 64K";

// Reads the size as text with a suffix, unlike the page setting, which takes plain or hexadecimal
// numbers: "64K" is 65536, the largest size accepted, and "0x100" is refused.
bool ApplyChipSize(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  const auto Size = SizeFromText(Value);
  if (!Size || *Size > 0x10000) {
    Reason = "size is a number of bytes up to 64K, not " + std::string(Value);
    return false;
  }
  Target.Config.Eeproms.back().Size = UINT32(*Size);
  return true;
}

// Writes to the configuration's single Flash member rather than to the last item of a list, which
// is why the section's Begin has nothing to add.
bool ApplyFlashFile(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  Target.Config.Flash.File = FullPath(Target.BaseDir, Value);
  return true;
}

// Sets no upper bound of its own; only zero, malformed and overflowing sizes are refused.
bool ApplyFlashSize(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  const auto Size = SizeFromText(Value);
  if (!Size) {
    Reason = "size is a number of bytes with K or M, not " + std::string(Value);
    return false;
  }
  Target.Config.Flash.Size = *Size;
  return true;
}

// The image of a disk option as it was given: its name in errors and what the disk
// reports are made from it.
bool ApplyImageAsGiven(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  Target.Config.Disks.back().Image = std::string(Value);
  return true;
}

// A disk option's number: the block size or the buffer alignment.
template <auto Member, const char *Meaning>
bool ApplyDiskNumber(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  UINT32 Number = 0;
  // from_chars stops at the first character that is not a digit, so End has to be compared too:
  // "512x" parses as 512 but is refused. Blanks, a plus sign and a 0x prefix are refused as well.
  const auto [End, Failure] = std::from_chars(Value.data(), Value.data() + Value.size(), Number);
  if (Failure != std::errc() || End != Value.data() + Value.size()) {
    Reason = std::string(Meaning) + " is not a number";
    return false;
  }
  Target.Config.Disks.back().*Member = Number;
  return true;
}
constexpr char kBlockMeaning[] = "the block size";
constexpr char kAlignMeaning[] = "the I/O alignment";

// Takes any name as it is; the host is not asked about the device here.
bool ApplyTap(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  Target.Config.Nics.back().Tap = std::string(Value);
  return true;
}

// ParseMacAddress writes its message straight into Reason.
bool ApplyMac(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  const auto Mac = ParseMacAddress(Value, Reason);
  if (!Mac) {
    return false;
  }
  Target.Config.Nics.back().Mac = *Mac;
  return true;
}

// Gets the whole controller, because one value may set two fields, the mode and the delay.
bool ApplyDhcp(SettingTarget &Target, std::string_view Value, std::string &Reason)
{
  return ParseNicDhcp(Value, Target.Config.Nics.back(), Reason);
}

// In the order --config's help lists them.
constexpr DeviceSetting kFolderSettings[] = {
    {"path", "DIR", ApplyPath<VolumeConfig>},
    {"label", "NAME", ApplyLabel<kLabelSetting>},
    {"read-only", "yes|no", ApplyReadOnly<VolumeConfig>},
    {"kind", "{kinds}", ApplyKind<VolumeConfig>},
    {"size-limit", "64M", ApplySizeLimit},
    {"model", "TEXT", ApplyIdentity<VolumeConfig, true>},
    {"serial", "TEXT", ApplyIdentity<VolumeConfig, false>},
};
// Block size and alignment are missing here: only the --disk option gives them.
constexpr DeviceSetting kDiskSettings[] = {
    {"path", "IMAGE", ApplyPath<DiskConfig>},
    {"read-only", "yes|no", ApplyReadOnly<DiskConfig>},
    {"kind", "{kinds}", ApplyKind<DiskConfig>},
    {"model", "TEXT", ApplyIdentity<DiskConfig, true>},
    {"serial", "TEXT", ApplyIdentity<DiskConfig, false>},
};
// Serves the [nic] section and the --nic option alike.
constexpr DeviceSetting kNicSettings[] = {
    {"tap", "NAME", ApplyTap},
    {"mac", "MAC", ApplyMac},
    {"dhcp", "on|off|later:SECONDS", ApplyDhcp},
};
// Bus, address and page may be decimal or hexadecimal: "0x57" and "87" are the same address.
constexpr DeviceSetting kEepromSettings[] = {
    {"bus", "N", ApplyChipNumber<&EepromSettings::Bus, 0xFF, kBusKey, kBusMeaning>},
    {"address", "0xAA", ApplyChipNumber<&EepromSettings::Address, 0x7F, kAddressKey, kAddressMeaning>},
    {"size", "256", ApplyChipSize},
    {"page", "16", ApplyChipNumber<&EepromSettings::PageSize, 0x10000, kPageKey, kPageMeaning>},
    {"read-only", "yes|no", ApplyReadOnly<EepromSettings>},
};
constexpr DeviceSetting kFlashSettings[] = {
    {"file", "FILE", ApplyFlashFile},
    {"size", "16M", ApplyFlashSize},
};

// The settings the options give beside the sections' own: the one given first, and
// those given as KEY=VALUE.
constexpr DeviceSetting kFsOptionSettings[] = {
    {"path", "DIR", ApplyPath<VolumeConfig>},
    {"label", "NAME", ApplyLabel<kLabelItem>},
};
// "ro" and the kind names are not listed, because ReadOptionItem finds their settings in the
// section's table, kDiskSettings.
constexpr DeviceSetting kDiskOptionSettings[] = {
    {"path", "IMAGE", ApplyImageAsGiven},
    {"block", "SIZE", ApplyDiskNumber<&DiskConfig::BlockSize, kBlockMeaning>},
    {"align", "N", ApplyDiskNumber<&DiskConfig::IoAlign, kAlignMeaning>},
    {"model", "TEXT", ApplyIdentity<DiskConfig, true>},
    {"serial", "TEXT", ApplyIdentity<DiskConfig, false>},
};

// A word of an option that stands for a setting of its section: "ro" for read-only = yes.
struct OptionWord {
  std::string_view Word;
  // Looked up among the section's settings, not the option's, so it must be a key there.
  std::string_view Key;
  std::string_view Value;
};
constexpr OptionWord kReadOnlyWord[] = {{"ro", "read-only", "yes"}};

// Where an option's first setting stands among its comma-separated items.
enum class OptionLead {
  Named, // the first item, as KEY:VALUE
  First, // the first item, its value alone
  Rest,  // what is left once the items it knows are taken from the end (it may hold commas)
};

// A kind's option, --Name. Its messages: {value} stands for the option's value, {item}
// for an item, {items} for the items it knows, {usage} for its settings as it gives
// them, {reason} for a bad value's reason.
struct DeviceOption {
  // Without the leading "--".
  std::string_view Name;
  OptionLead Lead;
  // The key of the setting given first.
  std::string_view LeadKey;
  // A view, like Settings below: the array behind it has to live as long as the table, so it is
  // declared at namespace scope.
  std::span<const OptionWord> Words;
  // A kind's name stands for kind = NAME.
  bool KindWords;
  // The first setting and those given as KEY=VALUE.
  std::span<const DeviceSetting> Settings;
  // Given when the first setting is absent or empty.
  std::string_view Missing;
  // Given when a setting's Apply refuses its value.
  std::string_view Failed;
  // An item it does not know (Named and First).
  std::string_view Unknown;
};

// A kind of device: its section of the configuration file, its option, and their help.
struct DeviceKind {
  std::string_view Section; // [Section]
  // The setting each section must give, or empty.
  std::string_view Needs;
  // The error for a second section, or empty when any number may be given.
  std::string_view Second;
  // Its devices are host folders.
  bool Folders;
  // Adds the section's device to the configuration.
  void (*Begin)(BoardConfig &Config);
  // The settings a section accepts; also where the option's words and kind names find theirs.
  std::span<const DeviceSetting> Settings;
  // Its option's lines in --help, or empty; {kinds} stands for the kinds it takes,
  // {settings} for its settings as the option gives them.
  std::string_view OptionHelp;
  // Its part of --config's help after the table of settings, or empty when its settings
  // are a column of that table.
  std::string_view ConfigHelp;
  // Its option; no Name for none.
  DeviceOption Option;
};

// The order of the rows is visible: the help and the list of sections follow it. The [eeprom] help
// ends in the middle of a sentence that the [spi-flash] help goes on with, so these two must stay
// next to each other. A row with an option must have its LeadKey among the option's settings, and
// one with KindWords must have a "kind" setting, since both are looked up by name.
constexpr DeviceKind kDeviceKinds[] = {
    {"folder",
     "path",
     "",
     true,
     [](BoardConfig &Config) { Config.Volumes.emplace_back(); },
     kFolderSettings,
     R"(  --fs DIR[,ro][,{kinds}][,label=NAME]
                      a volume over the host folder DIR: read-only, on a SATA disk
                      (default), an NVMe namespace or a USB stick, with a label
                      (may be given more than once)
)",
     "",
     {"fs", OptionLead::First, "path", kReadOnlyWord, true, kFsOptionSettings, "--fs needs a folder", "--fs {reason}",
      "--fs does not know {item} ({items})"}},
    {"disk",
     "path",
     "",
     false,
     [](BoardConfig &Config) { Config.Disks.emplace_back(); },
     kDiskSettings,
     R"(  --disk IMAGE[,ro][,{kinds}][,block=SIZE][,align=N][,model=TEXT][,serial=TEXT]
                      a disk over the image file IMAGE: read-only, on SATA (default),
                      NVMe, USB (removable), an SD card or an eMMC device (the
                      board's boot media for fupdate), with SIZE-byte blocks (default 512),
                      buffers aligned to N bytes (a power of two; default none),
                      reporting TEXT as its model (at most 40 characters, default the
                      image's file name) and serial number (at most 20, default a
                      hash of its path); its GPT or MBR partitions are found (may be
                      given more than once)
)",
     "",
     {"disk", OptionLead::Rest, "path", kReadOnlyWord, true, kDiskOptionSettings, "disk '{value}': no image named",
      "disk '{value}': {reason}", ""}},
    {"nic",
     "tap",
     "",
     false,
     [](BoardConfig &Config) { Config.Nics.emplace_back(); },
     kNicSettings,
     R"(  --nic {settings}
                      a network controller (eth0, then eth1, ...) over the host's
                      TAP device NAME, which must exist; made once, it needs no root:
                        sudo ip tuntap add NAME mode tap user $USER
                        sudo ip addr add 10.9.0.1/24 dev NAME
                        sudo ip link set NAME up
                      the host then reaches the board at the address the firmware
                      sets (ifconfig -s eth0 static 10.9.0.2 255.255.255.0 ...).
                      MAC: unicast, six hexadecimal pairs separated by ':' (default
                      a locally administered one made from the state folder and the
                      controller's number, the same at every run); dhcp: the
                      controller's DHCPv4 service, off, or installed SECONDS after
                      the board started (default on) (may be given more than once)
)",
     R"(                      [nic] sections add network controllers as --nic does,
                      before those of --nic: tap = NAME, mac = MAC, dhcp = on|off|
                      later:SECONDS.
)",
     {"nic",
      OptionLead::Named,
      "tap",
      {},
      false,
      kNicSettings,
      "--nic is {usage}, not {value}",
      "--nic: {reason}",
      "--nic does not know {item} ({items})"}},
    {"eeprom",
     "",
     "",
     false,
     [](BoardConfig &Config) { Config.Eeproms.emplace_back(); },
     kEepromSettings,
     "",
     R"(                      [eeprom] sections are the I2C EEPROMs (bus = N, address = 0xAA,
                      size = 256, page = 16, read-only = yes|no; without one, one
                      256-byte chip at bus 0, 0x57), their bytes in
                      STATE/eeprom-BUS-AA.bin; )",
     {}},
    {"spi-flash",
     "",
     "the board has one SPI flash: a second [spi-flash]",
     false,
     [](BoardConfig &) {},
     kFlashSettings,
     "",
     R"(a [spi-flash] section the SPI NOR
                      flash (file = FILE, default STATE/spi-flash.bin; size = 16M,
                      default the file's size, else 16M).
)",
     {}},
};

// Section names are compared exactly, case included. ReadOneDevice uses the result without a
// check, so the names passed there must be rows of the table.
const DeviceKind *DeviceKindOf(std::string_view Section)
{
  for (const DeviceKind &Kind : kDeviceKinds) {
    if (Kind.Section == Section) {
      return &Kind;
    }
  }
  return nullptr;
}

// The setting of Settings called Key, or nullptr.
const DeviceSetting *SettingOf(std::span<const DeviceSetting> Settings, std::string_view Key)
{
  for (const DeviceSetting &Setting : Settings) {
    if (Setting.Key == Key) {
      return &Setting;
    }
  }
  return nullptr;
}

// Searches the settings of the section, which may differ from those of the option.
const DeviceSetting *SettingOf(const DeviceKind &Kind, std::string_view Key)
{
  return SettingOf(Kind.Settings, Key);
}

// Text with each Mark replaced by Value.
std::string Replaced(std::string_view Text, std::string_view Mark, const std::string &Value)
{
  std::string Result;
  size_t At = 0;
  // Text shrinks past each mark found, so At is relative to what is left and an inserted Value is
  // not searched again. Mark must not be empty: find would return 0 and nothing would be removed.
  while ((At = Text.find(Mark)) != std::string_view::npos) {
    Result += Text.substr(0, At);
    Result += Value;
    Text.remove_prefix(At + Mark.size());
  }
  Result += Text;
  return Result;
}

// Text with each {kinds} replaced by the names of the kinds, separated by '|'.
std::string WithKinds(std::string_view Text, bool FoldersOnly)
{
  // FoldersOnly leaves out the kinds that can't hold a folder.
  return Replaced(Text, "{kinds}", DiskKindList(FoldersOnly, "|", "|"));
}

// The settings of an option as it gives them: "tap:NAME[,mac=MAC][,dhcp=...]", the
// one given first before the others.
std::string OptionSettings(const DeviceOption &Option)
{
  std::string Usage;
  for (const DeviceSetting &Setting : Option.Settings) {
    // Put in front, so the first setting leads wherever it stands in the table. The others follow
    // in table order, each in brackets as optional.
    if (Setting.Key == Option.LeadKey) {
      Usage.insert(0, std::string(Setting.Key) + ":" + std::string(Setting.Help));
    } else {
      Usage += "[," + std::string(Setting.Key) + "=" + std::string(Setting.Help) + "]";
    }
  }
  return Usage;
}

// The items an option knows after its first setting: "ro, sata, ..., label=NAME".
std::string OptionItems(const DeviceKind &Kind)
{
  std::string List;
  // Puts the separator before an item only when the list already has one.
  const auto Add = [&List](const std::string &Item) { List += (List.empty() ? "" : ", ") + Item; };
  for (const OptionWord &Word : Kind.Option.Words) {
    Add(std::string(Word.Word));
  }
  if (Kind.Option.KindWords) {
    Add(DiskKindList(Kind.Folders, ", ", ", "));
  }
  for (const DeviceSetting &Setting : Kind.Option.Settings) {
    // The first setting is left out, as it can't be given again as a later item.
    if (Setting.Key != Kind.Option.LeadKey) {
      Add(std::string(Setting.Key) + "=" + std::string(Setting.Help));
    }
  }
  return List;
}

// Kind's option help with its kinds and settings.
std::string OptionHelpOf(const DeviceKind &Kind)
{
  // Kinds are filled in first, so a {kinds} inside the settings' own help would stay as it is; no
  // option's settings contain one.
  return Replaced(WithKinds(Kind.OptionHelp, Kind.Folders), "{settings}", OptionSettings(Kind.Option));
}

// "[folder], [disk], ... or [spi-flash]".
std::string SectionList()
{
  std::string List;
  for (size_t Index = 0; Index < std::size(kDeviceKinds); Index++) {
    if (Index != 0) {
      // The last name is joined by "or": with five rows, Index 4 meets Index + 1 == 5.
      List += Index + 1 == std::size(kDeviceKinds) ? " or " : ", ";
    }
    List += "[" + std::string(kDeviceKinds[Index].Section) + "]";
  }
  return List;
}

// The state of reading one file. ParseLine sends each line to StartSection or Setting; EndSection
// checks the section just left. All of them return false on the first error, after which Config is
// incomplete and has to be dropped.
struct Parser {
  const std::filesystem::path &BaseDir;
  std::string &Error;
  BoardConfig Config;
  // Null until the first section, which is how a setting before any section is noticed.
  const DeviceKind *Current = nullptr;
  // Kept so that a missing setting is reported at the section's header, though it is noticed only
  // at the next header or at the end of the file.
  unsigned SectionLine = 0;
  // The current section gave the setting it needs.
  bool HasNeeded = false;
  // How often each kind was seen, indexed by its row in kDeviceKinds.
  std::array<unsigned, std::size(kDeviceKinds)> Sections{};

  // Returns false so that callers can report and leave in one statement.
  bool Fail(unsigned Line, const std::string &Message)
  {
    Error = "line " + std::to_string(Line) + ": " + Message;
    return false;
  }

  // Has to run after the last line too, as no further header follows the last section.
  bool EndSection()
  {
    if (Current != nullptr && !Current->Needs.empty() && !HasNeeded) {
      return Fail(SectionLine, "[" + std::string(Current->Section) + "] needs a " + std::string(Current->Needs));
    }
    return true;
  }

  bool StartSection(unsigned Line, std::string_view Name)
  {
    // Comes first because HasNeeded and Current still describe the section being left; both are
    // replaced below.
    if (!EndSection()) {
      return false;
    }
    SectionLine = Line;
    HasNeeded = false;
    const DeviceKind *Kind = DeviceKindOf(Name);
    if (Kind == nullptr) {
      return Fail(Line, "unknown section [" + std::string(Name) + "]");
    }
    // The pointer difference is the row's index. Only [spi-flash] has such a message; the other
    // kinds may be given any number of times.
    if (!Kind->Second.empty() && Sections[size_t(Kind - kDeviceKinds)] != 0) {
      return Fail(Line, std::string(Kind->Second));
    }
    Sections[size_t(Kind - kDeviceKinds)]++;
    Current = Kind;
    // Adds the device before its settings arrive, since they write to the last one.
    Kind->Begin(Config);
    return true;
  }

  bool Setting(unsigned Line, std::string_view Key, std::string_view Value)
  {
    if (Current == nullptr) {
      return Fail(Line, "setting outside a " + SectionList() + " section");
    }
    // "label =" is an error instead of an empty label.
    if (Value.empty()) {
      return Fail(Line, std::string(Key) + " needs a value");
    }
    // The local name hides the method's; from here on it means the table row.
    const DeviceSetting *Setting = SettingOf(*Current, Key);
    if (Setting == nullptr) {
      return Fail(Line, "unknown setting " + std::string(Key) + " in [" + std::string(Current->Section) + "]");
    }
    SettingTarget Target{Config, BaseDir, Current->Folders};
    std::string Reason;
    if (!Setting->Apply(Target, Value, Reason)) {
      return Fail(Line, Reason);
    }
    // Stays true once set, whatever settings follow. It is reached only after Apply took the
    // value.
    HasNeeded = HasNeeded || Key == Current->Needs;
    return true;
  }

  bool ParseLine(unsigned Line, std::string_view Text)
  {
    Text = Trim(Text);
    // A comment needs a line of its own: in "label = A # B" the value is "A # B".
    if (Text.empty() || Text.front() == '#' || Text.front() == ';') {
      return true;
    }
    if (Text.front() == '[') {
      // Also catches a lone "[", so the text has at least two characters when the brackets are cut
      // off below.
      if (Text.back() != ']') {
        return Fail(Line, "a section name ends with ]");
      }
      // Blanks inside the brackets are dropped: "[ disk ]" names disk.
      return StartSection(Line, Trim(Text.substr(1, Text.size() - 2)));
    }
    // Splits at the first '=', so a value may contain more of them.
    const size_t Equals = Text.find('=');
    if (Equals == std::string_view::npos) {
      return Fail(Line, "expected NAME = VALUE");
    }
    return Setting(Line, Trim(Text.substr(0, Equals)), Trim(Text.substr(Equals + 1)));
  }
};

// The table of settings of the sections that list them side by side in --config's help.
std::string SettingColumns()
{
  constexpr size_t kIndent = 24;
  constexpr size_t kColumn = 24;
  std::vector<std::vector<std::string>> Columns;
  for (const DeviceKind &Kind : kDeviceKinds) {
    // A kind with help of its own describes its settings there and gets no column; this leaves
    // [folder] and [disk].
    if (!Kind.ConfigHelp.empty()) {
      continue;
    }
    std::vector<std::string> Column{"[" + std::string(Kind.Section) + "]"};
    for (const DeviceSetting &Setting : Kind.Settings) {
      Column.push_back(std::string(Setting.Key) + " = " + WithKinds(Setting.Help, Kind.Folders));
    }
    Columns.push_back(std::move(Column));
  }
  size_t Rows = 0;
  for (const auto &Column : Columns) {
    // The longest column sets the number of rows; shorter ones leave their lower cells out.
    Rows = std::max(Rows, Column.size());
  }
  std::string Text;
  for (size_t Row = 0; Row < Rows; Row++) {
    std::string Line(kIndent, ' ');
    for (const auto &Column : Columns) {
      if (Row < Column.size()) {
        // Pads to where the column starts, 24 + 24 * its index, so the second begins at 48. Taking
        // the larger of the two lengths keeps a cell that is too long for its column: the next one
        // moves right instead of cutting it off.
        Line.resize(std::max(Line.size(), kIndent + kColumn * size_t(&Column - Columns.data())), ' ');
        Line += Column[Row];
      }
    }
    Text += Line + "\n";
  }
  return Text;
}

// Text with each {mark} of Marks replaced by its value, in one pass.
std::string Filled(std::string_view Text, std::initializer_list<std::pair<std::string_view, std::string>> Marks)
{
  std::string Result;
  // Tries the marks at each position and copies one character when none fits. An inserted value is
  // not looked at again, so an image named "{reason}" appears in the message as typed; replacing
  // one mark after another would expand it.
  while (!Text.empty()) {
    bool Replaced = false;
    for (const auto &[Mark, Value] : Marks) {
      if (Text.starts_with(Mark)) {
        Result += Value;
        Text.remove_prefix(Mark.size());
        Replaced = true;
        break;
      }
    }
    if (!Replaced) {
      Result += Text.front();
      Text.remove_prefix(1);
    }
  }
  return Result;
}

// Unknown and Failed are kept apart because --disk takes an unknown item as part of the image's
// name, while a known item with a bad value is an error.
enum class ItemRead { Unknown, Applied, Failed };

// One item of Kind's option after its first setting: a word, a kind's name or KEY=VALUE.
ItemRead ReadOptionItem(const DeviceKind &Kind, SettingTarget &Target, std::string_view Item, std::string &Reason)
{
  const DeviceOption &Option = Kind.Option;
  const DeviceSetting *Setting = nullptr;
  std::string_view Value;
  for (const OptionWord &Word : Option.Words) {
    if (Item == Word.Word) {
      // Taken from the section's settings, so "ro" goes through the same Apply as "read-only =
      // yes".
      Setting = SettingOf(Kind, Word.Key);
      Value = Word.Value;
    }
  }
  // Tried only when no word matched. The item is both the test and the value: "nvme" acts as kind
  // = nvme.
  if (Setting == nullptr && Option.KindWords && DiskBusNamed(Item, Kind.Folders)) {
    Setting = SettingOf(Kind, "kind");
    Value = Item;
  }
  const size_t Equals = Item.find('=');
  // The first setting's key is refused here, so "path=..." can't replace the path already given.
  if (Setting == nullptr && Equals != std::string_view::npos && Item.substr(0, Equals) != Option.LeadKey) {
    for (const DeviceSetting &Candidate : Option.Settings) {
      if (Candidate.Key == Item.substr(0, Equals)) {
        Setting = &Candidate;
        // Only the first '=' splits: "serial=A=B" sets "A=B".
        Value = Item.substr(Equals + 1);
      }
    }
  }
  if (Setting == nullptr) {
    return ItemRead::Unknown;
  }
  return Setting->Apply(Target, Value, Reason) ? ItemRead::Applied : ItemRead::Failed;
}

// Adds the device of one value of Kind's option to Config.
bool ReadDeviceOption(const DeviceKind &Kind, std::string_view Value, BoardConfig &Config, std::string &Error)
{
  const DeviceOption &Option = Kind.Option;
  std::error_code Ignored;
  // Relative paths of an option are taken from the current folder, not from a configuration
  // file's. If it can't be read, Here is empty and they stay relative.
  const std::filesystem::path Here = std::filesystem::current_path(Ignored);
  SettingTarget Target{Config, Here, Kind.Folders};
  // The device is added before anything is checked, so a refused value leaves it half set in
  // Config. Both callers give up the whole configuration then.
  Kind.Begin(Config);
  std::string Reason;
  // Holds Reason by reference, so the message has the text of the Apply call that just failed.
  const auto Fail = [&](std::string_view Message, std::string_view Item) {
    Error = Filled(Message, {{"{value}", std::string(Value)},
                             {"{item}", std::string(Item)},
                             {"{items}", OptionItems(Kind)},
                             {"{usage}", OptionSettings(Option)},
                             {"{reason}", Reason}});
    return false;
  };

  std::string_view Lead = Value;
  if (Option.Lead == OptionLead::Rest) {
    // Takes items from the end while they are known. For "a,b.img,ro,block=4096" it applies
    // block=4096, then ro, stops at "b.img" and leaves "a,b.img" as the image. When a setting is
    // repeated, the leftmost is applied last and wins.
    for (size_t Comma = Lead.rfind(','); Comma != std::string_view::npos; Comma = Lead.rfind(',')) {
      const ItemRead Read = ReadOptionItem(Kind, Target, Lead.substr(Comma + 1), Reason);
      if (Read == ItemRead::Failed) {
        return Fail(Option.Failed, "");
      }
      // Not an error: this comma belongs to the image's name, and so does all before it.
      if (Read == ItemRead::Unknown) {
        break;
      }
      Lead = Lead.substr(0, Comma);
    }
  } else {
    // Without a comma, find gives npos and the whole value is the first item.
    Lead = Value.substr(0, Value.find(','));
  }
  if (Option.Lead == OptionLead::Named) {
    const std::string Named = std::string(Option.LeadKey) + ":";
    // "tap:tap0" passes and leaves "tap0"; "tap0" and "tap:" both get the usage message.
    if (!Lead.starts_with(Named) || Lead.size() == Named.size()) {
      return Fail(Option.Missing, "");
    }
    Lead.remove_prefix(Named.size());
  } else if (Lead.empty()) {
    return Fail(Option.Missing, "");
  }
  // The row is used without a null check, which holds as long as the option's Settings contain its
  // LeadKey.
  if (!SettingOf(Option.Settings, Option.LeadKey)->Apply(Target, Lead, Reason)) {
    return Fail(Option.Failed, "");
  }
  // With Rest the items were applied above; otherwise no comma means there are none.
  if (Option.Lead == OptionLead::Rest || Value.find(',') == std::string_view::npos) {
    return true;
  }
  std::string_view Items = Value.substr(Value.find(',') + 1);
  while (true) {
    const size_t Comma = Items.find(',');
    const std::string_view Item = Items.substr(0, Comma);
    const ItemRead Read = ReadOptionItem(Kind, Target, Item, Reason);
    // An empty item is unknown as well, so a trailing comma, as in "dir,", is refused. Here a
    // repeated setting is applied from left to right and the last one wins.
    if (Read != ItemRead::Applied) {
      return Fail(Read == ItemRead::Failed ? Option.Failed : Option.Unknown, Item);
    }
    if (Comma == std::string_view::npos) {
      return true;
    }
    Items.remove_prefix(Comma + 1);
  }
}

// The kind whose option is Arg ("--fs"), or nullptr.
const DeviceKind *DeviceKindOfOption(std::string_view Arg)
{
  for (const DeviceKind &Kind : kDeviceKinds) {
    // The test for an empty name matters: kinds without an option have none, and a bare "--" would
    // match them.
    if (!Kind.Option.Name.empty() && Arg.starts_with("--") && Arg.substr(2) == Kind.Option.Name) {
      return &Kind;
    }
  }
  return nullptr;
}

// The device one value of Kind's option makes, taken from its list by Last.
template <typename T>
std::optional<T> ReadOneDevice(std::string_view Section, std::string_view Value, std::string &Error,
                               T &(*Last)(BoardConfig &Config))
{
  // A configuration used for this one device and then dropped, so Last finds exactly the device
  // just read.
  BoardConfig Config;
  if (!ReadDeviceOption(*DeviceKindOf(Section), Value, Config, Error)) {
    return std::nullopt;
  }
  return std::move(Last(Config));
}

} // namespace

std::optional<BoardConfig> ParseBoardConfig(std::string_view Text, const std::filesystem::path &BaseDir,
                                            std::string &Error)
{
  // P writes its messages to the caller's Error through the reference.
  Parser P{BaseDir, Error, {}};
  unsigned Line = 1;
  while (true) {
    const size_t End = Text.find('\n');
    // Without a newline left, End is npos and substr gives the rest as the last line. A text that
    // ends in a newline yields one more, empty line, which ParseLine skips.
    if (!P.ParseLine(Line, Text.substr(0, End))) {
      return std::nullopt;
    }
    if (End == std::string_view::npos) {
      break;
    }
    Text.remove_prefix(End + 1);
    Line++;
  }
  // Checks the last section, which no later header has closed.
  if (!P.EndSection()) {
    return std::nullopt;
  }
  // Runs once the device lists are complete.
  AssignPorts(P.Config);
  // The move is written out because a member of a local is not moved by a plain return.
  return std::move(P.Config);
}

std::optional<BoardConfig> LoadBoardConfig(const std::filesystem::path &File, std::string &Error)
{
  std::ifstream In(File, std::ios::binary);
  std::error_code StatError;
  // Opening a folder for reading can succeed on some hosts, so it is ruled out separately instead
  // of being read as an empty file.
  if (!In || std::filesystem::is_directory(File, StatError)) {
    Error = "cannot read the configuration " + File.string();
    return std::nullopt;
  }
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::error_code Ignored;
  // Made absolute first: a bare file name has an empty parent path otherwise, and relative paths
  // in the file would not get a full folder in front.
  const auto BaseDir = std::filesystem::absolute(File, Ignored).parent_path();
  auto Config = ParseBoardConfig(Text, BaseDir, Error);
  if (!Config) {
    Error = File.string() + ": " + Error;
  }
  return Config;
}

std::optional<VolumeConfig> ParseFsOption(std::string_view Value, std::string &Error)
{
  return ReadOneDevice<VolumeConfig>("folder", Value, Error, Current<VolumeConfig>);
}

// Copies the device field by field into the options type, whose Bus is the configuration's Kind.
// Ports are not assigned on this way, so Port is whatever a new DiskConfig holds.
std::optional<DiskOptions> ParseDiskOption(std::string_view Spec, std::string &Error)
{
  const auto Disk = ReadOneDevice<DiskConfig>("disk", Spec, Error, Current<DiskConfig>);
  if (!Disk) {
    return std::nullopt;
  }
  return DiskOptions{.Image = Disk->Image,
                     .ReadOnly = Disk->ReadOnly,
                     .Bus = Disk->Kind,
                     .Port = Disk->Port,
                     .BlockSize = Disk->BlockSize,
                     .IoAlign = Disk->IoAlign,
                     .Model = Disk->Model,
                     .Serial = Disk->Serial};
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
  // Six pairs and five separators make 6 * 2 + 5 = 17 characters. With the length checked first,
  // all indexes below are in range.
  bool Valid = Text.size() == 17;
  for (size_t Index = 0; Valid && Index < Mac.size(); Index++) {
    const int High = Digit(Text[Index * 3]);
    const int Low = Digit(Text[Index * 3 + 1]);
    // Pair Index starts at Index * 3 with its ':' two further on. The last pair has none: 5 * 3 +
    // 2 = 17 would be past the end.
    Valid = High >= 0 && Low >= 0 && (Index == 5 || Text[Index * 3 + 2] == ':');
    Mac[Index] = UINT8(High * 16 + Low);
  }
  if (!Valid) {
    Error = "a MAC address is six hexadecimal pairs separated by ':', not " + std::string(Text);
    return std::nullopt;
  }
  // The lowest bit of the first byte marks a group address: 01:... is refused, 02:... is accepted.
  if ((Mac[0] & 1) != 0) {
    Error = "the MAC address " + std::string(Text) + " is a group address, not a station's";
    return std::nullopt;
  }
  return Mac;
}

// Changes Nic only for a valid text. "on" and "off" leave DhcpDelay as it was.
bool ParseNicDhcp(std::string_view Text, NicConfig &Nic, std::string &Error)
{
  if (Text == "on" || Text == "off") {
    Nic.Dhcp4 = Text == "on" ? NicConfig::Dhcp::On : NicConfig::Dhcp::Off;
    return true;
  }
  constexpr std::string_view kLater = "later:";
  // Stays empty when the prefix is missing, and an empty one is refused below together with
  // "later:" alone.
  const std::string_view Seconds = Text.substr(0, kLater.size()) == kLater ? Text.substr(kLater.size()) : "";
  UINT32 Value = 0;
  // Five digits are enough for 86400 and keep an accepted Value at 99999 or less. For longer texts
  // Value may wrap, but Valid is already false.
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
  return ReadOneDevice<NicConfig>("nic", Value, Error, Current<NicConfig>);
}

bool IsDeviceOption(std::string_view Arg)
{
  return DeviceKindOfOption(Arg) != nullptr;
}

std::string DeviceOptionsHelp()
{
  std::string Text;
  for (const DeviceKind &Kind : kDeviceKinds) {
    // Kinds without an option have empty help and add nothing.
    Text += OptionHelpOf(Kind);
  }
  Text += "  --config FILE       the folders and disk images to mount, one section each:\n";
  Text += SettingColumns();
  Text += R"(                      (size-limit: writes past it fail, volume full; model and
                      serial: what the disk reports, as for --disk)
)";
  for (const DeviceKind &Kind : kDeviceKinds) {
    // Pieces are joined without a separator, so each must bring its own line ends.
    Text += Kind.ConfigHelp;
  }
  Text += R"(                      relative paths are taken from the file's folder; volumes of
                      --fs follow those of the file. With neither --fs nor --config
                      the board mounts STATE/fs0, made if missing.
)";
  return Text;
}

std::filesystem::path DefaultVolumeFolder(const std::filesystem::path &StateDir)
{
  return StateDir / "fs0";
}

std::optional<BoardConfig> DefaultBoardConfig(const std::filesystem::path &StateDir, std::string &Error)
{
  VolumeConfig Volume;
  std::error_code Failure;
  // Absolute, so the volume still names the same folder if the current one changes.
  Volume.Folder.Folder = std::filesystem::absolute(DefaultVolumeFolder(StateDir), Failure).lexically_normal();
  // A folder that already exists is no error, so later runs find the same volume again. The call
  // also overwrites Failure, so the test below is about creating the folder.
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
                                          const std::vector<DeviceOptionValue> &Options,
                                          const std::filesystem::path &StateDir, std::string &Error)
{
  // Found out before any option is read, because it decides whether the default volume is there at
  // all. --disk or --nic alone does not replace that volume; one --fs does.
  const bool FolderOptions = std::any_of(Options.begin(), Options.end(), [](const DeviceOptionValue &Given) {
    const DeviceKind *Kind = DeviceKindOfOption(Given.Option);
    return Kind != nullptr && Kind->Folders;
  });
  std::optional<BoardConfig> Config;
  if (!ConfigFile.empty()) {
    // With a file the default volume is not added, even when the file names no folder.
    Config = LoadBoardConfig(ConfigFile, Error);
  } else if (FolderOptions) {
    Config.emplace();
  } else {
    Config = DefaultBoardConfig(StateDir, Error);
  }
  if (!Config) {
    return std::nullopt;
  }
  // Options come after the file's devices and in the order given, so their devices follow those of
  // the file.
  for (const DeviceOptionValue &Given : Options) {
    const DeviceKind *Kind = DeviceKindOfOption(Given.Option);
    if (Kind == nullptr) {
      Error = "unknown option " + Given.Option;
      return std::nullopt;
    }
    if (!ReadDeviceOption(*Kind, Given.Value, *Config, Error)) {
      return std::nullopt;
    }
  }
  // Covers the file's and the options' devices together; for a file it has already run once,
  // before the options were added.
  AssignPorts(*Config);
  return Config;
}

} // namespace Host
