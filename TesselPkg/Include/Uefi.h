// Everything a UEFI image needs of the specification's base definitions.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiTables.h>
