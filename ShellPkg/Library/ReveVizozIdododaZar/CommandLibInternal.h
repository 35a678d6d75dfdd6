// State of the command framework shared by its source files.
#pragma once

#include <Library/ReveVizozIdododaZar.h>

extern LIST_LINK mCommandList;
extern LIST_LINK mAliasList;
extern LIST_LINK mScriptStack;
extern LIST_LINK mOpenFileList;
extern BOOLEAN mEchoOn;
extern BOOLEAN mExitRequested;
extern BOOLEAN mScriptOnlyExit;
extern UINT64 mExitCode;

// StriColl of the held collation service; 0 when none is held is never reached, since
// the constructor fails without one.
INTN EFIAPI CollateNames(const CHAR16 *First, const CHAR16 *Second);

// Run-time state reset and release, for the constructor and destructor.
VOID EFIAPI ResetRunTimeState(VOID);
VOID EFIAPI ReleaseRunTimeState(VOID);
