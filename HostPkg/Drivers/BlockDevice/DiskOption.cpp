#include "DiskOption.h"

#include <charconv>

namespace Host {

namespace {

constexpr std::string_view kBlockPrefix = "block=";
constexpr std::string_view kAlignPrefix = "align=";
constexpr std::string_view kModelPrefix = "model=";
constexpr std::string_view kSerialPrefix = "serial=";

enum class Applied { No, Yes, Failed };

// Applies one option; Failed with Reason set for a bad value.
Applied ApplyOption(std::string_view Word, DiskOptions &Options, std::string &Reason)
{
  if (Word == "ro") {
    Options.ReadOnly = true;
    return Applied::Yes;
  }
  if (const auto Bus = DiskBusNamed(Word, false)) {
    Options.Bus = *Bus;
    return Applied::Yes;
  }
  if (Word.starts_with(kModelPrefix)) {
    Options.Model = CheckDiskString("the model", Word.substr(kModelPrefix.size()), kDiskModelLength, Reason);
    return Options.Model ? Applied::Yes : Applied::Failed;
  }
  if (Word.starts_with(kSerialPrefix)) {
    Options.Serial = CheckDiskString("the serial", Word.substr(kSerialPrefix.size()), kDiskSerialLength, Reason);
    return Options.Serial ? Applied::Yes : Applied::Failed;
  }
  const bool Align = Word.starts_with(kAlignPrefix);
  if (!Word.starts_with(kBlockPrefix) && !Align) {
    return Applied::No;
  }
  std::string_view Digits = Word.substr(Align ? kAlignPrefix.size() : kBlockPrefix.size());
  UINT32 Size = 0;
  auto [End, Failure] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Size);
  if (Failure != std::errc() || End != Digits.data() + Digits.size()) {
    Reason = Align ? "the I/O alignment is not a number" : "the block size is not a number";
    return Applied::Failed;
  }
  (Align ? Options.IoAlign : Options.BlockSize) = Size;
  return Applied::Yes;
}

} // namespace

std::optional<DiskOptions> ParseDiskOption(std::string_view Spec, std::string &Error)
{
  DiskOptions Options;
  std::string_view Name = Spec;
  while (true) {
    size_t Comma = Name.rfind(',');
    if (Comma == std::string_view::npos) {
      break;
    }
    std::string Reason;
    Applied Result = ApplyOption(Name.substr(Comma + 1), Options, Reason);
    if (Result == Applied::No) {
      break;
    }
    if (Result == Applied::Failed) {
      Error = "disk '" + std::string(Spec) + "': " + Reason;
      return std::nullopt;
    }
    Name = Name.substr(0, Comma);
  }
  if (Name.empty()) {
    Error = "disk '" + std::string(Spec) + "': no image named";
    return std::nullopt;
  }
  Options.Image = std::string(Name);
  return Options;
}

void AssignDiskPorts(std::span<DiskOptions> Disks)
{
  UINT16 Next[kDiskKindCount] = {};
  for (DiskOptions &Disk : Disks) {
    Disk.Port = Next[unsigned(Disk.Bus)]++;
  }
}

} // namespace Host
