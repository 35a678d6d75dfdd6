// Failure injection: a host service can be told to fail a chosen call with a chosen status.
#pragma once

#include <Uefi.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

class Faults {
public:
  // The Nth call from now (1 for the next) of Service fails with Status, then the next
  // Times - 1 calls as well. Service is a boot or runtime service's name ("SetVariable")
  // or a device operation's name as its driver gives it ("FileWrite").
  void Arm(std::string Service, unsigned Nth, EFI_STATUS Status, unsigned Times = 1);
  // Parses "Service:N:STATUS" (STATUS a name such as EFI_DEVICE_ERROR or a number).
  bool ArmFromText(std::string_view Text);
  void Clear() { Rules_.clear(); }

  // Called at the entry of every service that can fail: the status to fail with, if any.
  std::optional<EFI_STATUS> Check(std::string_view Service)
  {
    if (Rules_.empty()) {
      return std::nullopt;
    }
    return CheckRules(Service);
  }

  static std::optional<EFI_STATUS> StatusFromName(std::string_view Name);

private:
  std::optional<EFI_STATUS> CheckRules(std::string_view Service);

  struct Rule {
    std::string Service;
    unsigned Skip;
    unsigned Remaining;
    EFI_STATUS Status;
  };
  std::vector<Rule> Rules_;
};

} // namespace Host
