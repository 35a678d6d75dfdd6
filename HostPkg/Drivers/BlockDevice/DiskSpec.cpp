/*
 * Turns one disk text into DiskOptions by cutting words off its end and handing each to
 * ApplyOption until one is no option; the rest is the image name, so "a,b.img,ro" gives a
 * read-only "a,b.img".
 */
#include "DiskSpec.h"

#include <charconv>

namespace Host {

namespace {

struct BusName {
  std::string_view Name;
  DiskBus Bus;
};

constexpr BusName kBusNames[] = {{"sata", DiskBus::Sata}, {"nvme", DiskBus::Nvme}, {"usb", DiskBus::Usb}};

constexpr std::string_view kBlockPrefix = "block=";

// Applies one option; false when Word is none.
bool ApplyOption(std::string_view Word, DiskOptions &Options, bool &BadBlockSize)
{
  if (Word == "ro") {
    Options.ReadOnly = true;
    return true;
  }
  for (const BusName &Bus : kBusNames) {
    if (Word == Bus.Name) {
      Options.Bus = Bus.Bus;
      return true;
    }
  }
  if (!Word.starts_with(kBlockPrefix)) {
    return false;
  }
  std::string_view Digits = Word.substr(kBlockPrefix.size());
  UINT32 Size = 0;
  auto [End, Failure] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Size);
  // from_chars stops at the first character that is no digit, so "block=4k" leaves End short of
  // the text and is bad, as are "block=" and a number too large for UINT32.
  BadBlockSize = Failure != std::errc() || End != Digits.data() + Digits.size();
  Options.BlockSize = Size;
  return true;
}

} // namespace

std::optional<DiskOptions> ParseDiskSpec(std::string_view Spec, std::string &Error)
{
  DiskOptions Options;
  std::string_view Name = Spec;
  while (true) {
    size_t Comma = Name.rfind(',');
    if (Comma == std::string_view::npos) {
      break;
    }
    bool BadBlockSize = false;
    // Words are applied last to first, so of two buses the left one stays: "a.img,usb,nvme" is a
    // USB disk.
    if (!ApplyOption(Name.substr(Comma + 1), Options, BadBlockSize)) {
      break;
    }
    if (BadBlockSize) {
      Error = "disk '" + std::string(Spec) + "': the block size is not a number";
      return std::nullopt;
    }
    Name = Name.substr(0, Comma);
  }
  // ",ro" ends here: once its option is cut off, nothing is left.
  if (Name.empty()) {
    Error = "disk '" + std::string(Spec) + "': no image named";
    return std::nullopt;
  }
  Options.Image = std::string(Name);
  return Options;
}

void AssignDiskPorts(std::span<DiskOptions> Disks)
{
  UINT16 Next[std::size(kBusNames)] = {};
  for (DiskOptions &Disk : Disks) {
    Disk.Port = Next[unsigned(Disk.Bus)]++;
  }
}

} // namespace Host
