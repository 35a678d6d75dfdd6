// Kept apart from the firmware headers: efivar brings its own UEFI type names.
#include "EfivarFormat.h"

extern "C" {
#include <efivar/efivar.h>
}

namespace Host::Test {

std::optional<std::string> EfivarFormat(const std::vector<std::uint8_t> &Path)
{
  const auto *Data = reinterpret_cast<const_efidp>(Path.data());
  const ssize_t Needed = efidp_format_device_path(nullptr, 0, Data, (ssize_t)Path.size());
  if (Needed < 0) {
    return std::nullopt;
  }
  std::string Text((size_t)Needed + 1, '\0');
  if (efidp_format_device_path(Text.data(), Text.size(), Data, (ssize_t)Path.size()) < 0) {
    return std::nullopt;
  }
  Text.resize(Text.find('\0'));
  return Text;
}

} // namespace Host::Test
