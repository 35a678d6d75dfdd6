// The device manager's form set: the devices list, the network device list and the
// page of one network device, each with a section filled at run time between its labels.
#include "FormBuilder.h"
#include "DeviceManagerIds.h"
#include "DeviceManagerUiLibStrDefs.h"

namespace {

void DeviceManagerForm(Host::FormBuilder::FormPackage &Forms, EFI_FORM_ID Id, EFI_STRING_ID Title,
                       EFI_STRING_ID Subtitle, bool SecondEmptyLine)
{
  Forms.Form(Id, Title)
      .Subtitle(Subtitle, 0)
      .Label(UINT16(Id + kDeviceManagerLabelOffset))
      .Label(kDeviceManagerEndLabel)
      .Subtitle(STR_DM_EMPTY, 0);
  if (SecondEmptyLine) {
    Forms.Subtitle(STR_DM_EMPTY, 0);
  }
  Forms.Subtitle(STR_DM_EXIT, 0).End();
}

} // namespace

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  Forms.FormSet(gDeviceManagerFormSetGuid, STR_DM_TITLE, STR_DM_HELP, {gFrontPageClassGuid})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING);
  DeviceManagerForm(Forms, kDeviceManagerForm, STR_DM_TITLE, STR_DM_DEVICES_LIST, true);
  DeviceManagerForm(Forms, kNetworkDeviceListForm, STR_DM_NETWORK_LIST, STR_DM_NETWORK_LIST_SUBTITLE, false);
  DeviceManagerForm(Forms, kNetworkDeviceForm, STR_DM_NETWORK_DEVICE_TITLE, STR_DM_NETWORK_DEVICE, false);
  Forms.End();
}
