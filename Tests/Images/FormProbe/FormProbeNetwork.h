// The form probe's network form sets.
#pragma once

#include <Uefi.h>

EFI_STATUS PublishNetworkFormSets();
