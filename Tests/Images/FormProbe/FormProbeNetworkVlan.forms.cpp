// The form probe's network form set VLAN.
#include "FormProbeNetworkSet.h"

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  BuildNetworkFormSet(Forms, kFormProbeNetworkSetGuidVlan, STR_PROBE_NETWORK_TITLE_VLAN);
}
