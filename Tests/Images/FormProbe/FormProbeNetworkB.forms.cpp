// The form probe's network form set B.
#include "FormProbeNetworkSet.h"

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  BuildNetworkFormSet(Forms, kFormProbeNetworkSetGuidB, STR_PROBE_NETWORK_TITLE_B);
}
