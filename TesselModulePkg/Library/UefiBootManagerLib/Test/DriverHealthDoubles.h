// Drivers with health reports the test scripts, and a form browser that records forms.
#pragma once

#include "FirmwareTest.h"

#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormBrowser2.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Host::Test {

// A driver whose health the test sets per controller and child; (NULL, NULL) is the
// driver as a whole. Pairs not listed are refused (not managed).
struct HealthDriver {
  // Protocol has to stay the first member: From casts the interface pointer that a caller hands
  // back straight to a HealthDriver, which works only while both share one address.
  EFI_DRIVER_HEALTH_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, EFI_DRIVER_HEALTH_STATUS> States;
  // What a repair leaves the pair in (default: the state stays).
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, EFI_DRIVER_HEALTH_STATUS> AfterRepair;
  unsigned Repairs = 0;
  // Counts queries that name a controller, refused ones included; a query for the driver as a
  // whole leaves it alone.
  unsigned ControllerQueries = 0;
  unsigned NotifyCalls = 0;

  static HealthDriver &From(EFI_DRIVER_HEALTH_PROTOCOL *This) { return *reinterpret_cast<HealthDriver *>(This); }

  // Answers from States by exact pair. An unlisted pair returns EFI_UNSUPPORTED before any output
  // is written, so the caller's Status keeps its old value.
  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           EFI_DRIVER_HEALTH_STATUS *Status, EFI_DRIVER_HEALTH_HII_MESSAGE **Messages,
                                           EFI_HII_HANDLE *Form)
  {
    HealthDriver &Self = From(This);
    if (Controller != nullptr) {
      Self.ControllerQueries++;
    }
    auto Found = Self.States.find({Controller, Child});
    if (Found == Self.States.end()) {
      return EFI_UNSUPPORTED;
    }
    *Status = Found->second;
    if (Messages != nullptr) {
      *Messages = nullptr;
    }
    if (Form != nullptr) {
      *Form = nullptr;
    }
    return EFI_SUCCESS;
  }

  // Reports success whatever the pair. A pair listed only in AfterRepair gains an entry in States
  // here and is managed from then on.
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify)
  {
    HealthDriver &Self = From(This);
    Self.Repairs++;
    if (Notify != nullptr) {
      // The notification comes before the state changes, so a health query made from inside the
      // callback still sees the state before the repair.
      Notify(1, 1);
      Self.NotifyCalls++;
    }
    auto After = Self.AfterRepair.find({Controller, Child});
    if (After != Self.AfterRepair.end()) {
      Self.States[{Controller, Child}] = After->second;
    }
    return EFI_SUCCESS;
  }

  HealthDriver()
  {
    Protocol.GetHealthStatus = GetHealthStatus;
    Protocol.Repair = Repair;
  }

  // Publishes the address of the member, so this object must neither move nor be destroyed while
  // the protocol is installed.
  EFI_STATUS Install()
  {
    return gBS->InstallProtocolInterface(&Handle, &gEfiDriverHealthProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol);
  }
};

// Protocol comes first here too, since SendForm casts the interface pointer back to the recorder.
struct RecordingBrowser {
  EFI_FORM_BROWSER2_PROTOCOL Protocol{};
  std::vector<EFI_GUID> FormSets;

  static EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *, UINTN Count,
                                    EFI_GUID *FormSet, EFI_FORM_ID, const EFI_SCREEN_DESCRIPTOR *,
                                    EFI_BROWSER_ACTION_REQUEST *)
  {
    auto &Self = *reinterpret_cast<RecordingBrowser *>(const_cast<EFI_FORM_BROWSER2_PROTOCOL *>(This));
    // Each call adds one entry. A null form set, or a Count other than 1, is recorded as an
    // all-zero GUID, so the vector's size still equals the number of calls.
    Self.FormSets.push_back(FormSet != nullptr && Count == 1 ? *FormSet : EFI_GUID{});
    return EFI_SUCCESS;
  }

  RecordingBrowser() { Protocol.SendForm = SendForm; }

  EFI_STATUS Install()
  {
    // A null handle makes the firmware create a new one. It is not kept, so the caller cannot
    // uninstall through this object.
    EFI_HANDLE Handle = nullptr;
    return gBS->InstallProtocolInterface(&Handle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol);
  }
};

} // namespace Host::Test
