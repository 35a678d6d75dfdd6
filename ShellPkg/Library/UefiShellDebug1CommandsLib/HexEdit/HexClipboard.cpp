// The hex editor's clipboard: the bytes the last cut took, kept for any number of pastes.
#include "HexEditor.h"

#include <Library/MemoryAllocationLib.h>

namespace {

HEX_CLIPBOARD mClipboard = {nullptr, 0};

} // namespace

VOID ClipboardInit(VOID)
{
  mClipboard = {nullptr, 0};
}

EFI_STATUS ClipboardCleanup(VOID)
{
  ClipboardSet(nullptr, 0);
  return EFI_SUCCESS;
}

VOID ClipboardSet(UINT8 *Data, UINTN Size)
{
  if (mClipboard.Data != NULL && mClipboard.Data != Data) {
    PoolFree(mClipboard.Data);
  }
  mClipboard.Data = Data;
  mClipboard.Size = Data != NULL ? Size : 0;
}

UINTN ClipboardGet(UINT8 **Data)
{
  *Data = mClipboard.Data;
  return mClipboard.Size;
}
