// The form probe's network form set A.
#include "FormProbeNetworkSet.h"

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  BuildNetworkFormSet(Forms, kFormProbeNetworkSetGuidA, STR_PROBE_NETWORK_TITLE_A);
}
