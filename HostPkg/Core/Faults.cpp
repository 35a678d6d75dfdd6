/*
 * Keeps a list of failure rules and tells a service, as it is called, whether to fail and with
 * which status. Rules enter through Arm, either directly or from text that ArmFromText splits and
 * StatusFromName translates. CheckRules then counts each call against the rules of its service and
 * drops a rule once it is used up.
 */
#include "Faults.h"

#include <charconv>

namespace Host {

namespace {
struct StatusName {
  std::string_view Name;
  EFI_STATUS Status;
};
constexpr StatusName kStatusNames[] = {
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_VOLUME_CORRUPTED", EFI_VOLUME_CORRUPTED},
    {"EFI_VOLUME_FULL", EFI_VOLUME_FULL},
    {"EFI_NO_MEDIA", EFI_NO_MEDIA},
    {"EFI_MEDIA_CHANGED", EFI_MEDIA_CHANGED},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_NO_RESPONSE", EFI_NO_RESPONSE},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
    {"EFI_CRC_ERROR", EFI_CRC_ERROR},
};
} // namespace

void Faults::Arm(std::string Service, unsigned Nth, EFI_STATUS Status, unsigned Times)
{
  // A zero Nth would wrap Nth - 1 to the largest unsigned value, and a zero Times would wrap when
  // CheckRules decrements Remaining.
  if (Nth == 0 || Times == 0) {
    return;
  }
  // Nth 3 with Times 2 gives Skip 2 and Remaining 2: two calls pass, the third and fourth fail.
  Rules_.push_back({std::move(Service), Nth - 1, Times, Status});
}

std::optional<EFI_STATUS> Faults::StatusFromName(std::string_view Name)
{
  for (const auto &Entry : kStatusNames) {
    if (Entry.Name == Name) {
      return Entry.Status;
    }
  }
  UINT64 Value = 0;
  int Base = 10;
  if (Name.starts_with("0x") || Name.starts_with("0X")) {
    Name.remove_prefix(2);
    Base = 16;
  }
  auto [End, Error] = std::from_chars(Name.data(), Name.data() + Name.size(), Value, Base);
  if (Error != std::errc() || End != Name.data() + Name.size() || Name.empty()) {
    return std::nullopt;
  }
  // A number is the raw status: 14 stays 14 and is not EFI_NOT_FOUND, which also has the error bit
  // set.
  return Value;
}

// "FileWrite:3:EFI_DEVICE_ERROR" splits at offsets 9 and 11; nothing is armed unless all three
// parts are accepted.
bool Faults::ArmFromText(std::string_view Text)
{
  const size_t First = Text.find(':');
  const size_t Second = First == std::string_view::npos ? First : Text.find(':', First + 1);
  if (Second == std::string_view::npos) {
    return false;
  }
  const std::string_view Service = Text.substr(0, First);
  const std::string_view Count = Text.substr(First + 1, Second - First - 1);
  unsigned Nth = 0;
  auto [End, Error] = std::from_chars(Count.data(), Count.data() + Count.size(), Nth);
  if (Service.empty() || Error != std::errc() || End != Count.data() + Count.size() || Nth == 0) {
    return false;
  }
  const auto Status = StatusFromName(Text.substr(Second + 1));
  if (!Status) {
    return false;
  }
  Arm(std::string(Service), Nth, *Status);
  return true;
}

std::optional<EFI_STATUS> Faults::CheckRules(std::string_view Service)
{
  // Every rule of the service counts the call; the first one due gives the status.
  std::optional<EFI_STATUS> Status;
  for (auto It = Rules_.begin(); It != Rules_.end();) {
    if (It->Service != Service) {
      ++It;
      continue;
    }
    if (It->Skip > 0) {
      It->Skip--;
      ++It;
      continue;
    }
    // A later rule due on the same call still uses up one of its failures, though its status is
    // not returned.
    if (!Status) {
      Status = It->Status;
    }
    if (--It->Remaining == 0) {
      It = Rules_.erase(It);
      continue;
    }
    ++It;
  }
  return Status;
}

} // namespace Host
