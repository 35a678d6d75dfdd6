// The one-form platform-setup set each network form-set generator builds.
#pragma once

#include "FormBuilder.h"
#include "FormProbeNetworkIds.h"
#include "FormProbeNetworkStrDefs.h"

// Builds a form set whose one form shows only a subtitle; the caller's title names both the set
// and the form. The two End calls close the form, then the set.
inline void BuildNetworkFormSet(Host::FormBuilder::FormPackage &Forms, const EFI_GUID &Guid, EFI_STRING_ID Title)
{
  Forms.FormSet(Guid, Title, STR_PROBE_NETWORK_HELP, {gEfiHiiPlatformSetupFormsetGuid})
      .DefaultStore(STR_PROBE_NETWORK_EMPTY, EFI_HII_DEFAULT_CLASS_STANDARD)
      .Form(kFormProbeNetworkForm, Title)
      .Subtitle(STR_PROBE_NETWORK_TEXT, 0)
      .End()
      .End();
}
