// Ids of the form probe's form sets: one over a buffer store with configuration access,
// one over an EFI variable store, one of rows for the display engine without storage.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID kFormProbeBufferSetGuid = {
    0xC3A81F40, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};
inline constexpr EFI_GUID kFormProbeVariableSetGuid = {
    0xC3A81F41, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};
inline constexpr EFI_GUID kFormProbeDisplaySetGuid = {
    0xC3A81F44, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};
inline constexpr EFI_GUID kFormProbeClassGuid = {
    0xC3A81F42, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};

constexpr EFI_FORM_ID kFormProbeMainForm = 0x1000;
constexpr EFI_FORM_ID kFormProbeSecondForm = 0x1001;
constexpr EFI_FORM_ID kFormProbeDisplayForm = 0x4000;
constexpr EFI_FORM_ID kFormProbeModalForm = 0x4001;
constexpr EFI_VARSTORE_ID kFormProbeBufferStore = 1;
constexpr EFI_VARSTORE_ID kFormProbeVariableStore = 2;
constexpr UINT16 kFormProbeBufferSize = 64;
constexpr UINT16 kFormProbeVariableSize = 4;
#define FORM_PROBE_BUFFER_NAME "ProbeData"
#define FORM_PROBE_VARIABLE_NAME "FormProbeVar"

// Question ids; a buffer question's offset follows it.
constexpr EFI_QUESTION_ID kProbeFlag = 0x100;     // checkbox, offset 0
constexpr EFI_QUESTION_ID kProbeLevel = 0x101;    // one-of, offset 1
constexpr EFI_QUESTION_ID kProbeWord = 0x102;     // offset 2
constexpr EFI_QUESTION_ID kProbeDword = 0x103;    // offset 4
constexpr EFI_QUESTION_ID kProbeQword = 0x104;    // offset 8
constexpr EFI_QUESTION_ID kProbeDate = 0x105;     // offset 16
constexpr EFI_QUESTION_ID kProbeTime = 0x106;     // offset 20
constexpr EFI_QUESTION_ID kProbeName = 0x107;     // offset 24, 8 characters
constexpr EFI_QUESTION_ID kProbeOrder = 0x108;    // offset 40, 3 bytes
constexpr EFI_QUESTION_ID kProbeHidden = 0x109;   // offset 44
constexpr EFI_QUESTION_ID kProbeGrey = 0x10A;     // offset 45
constexpr EFI_QUESTION_ID kProbePassword = 0x10B; // no storage
constexpr EFI_QUESTION_ID kProbeLoose = 0x10C;    // no storage
constexpr EFI_QUESTION_ID kProbeAction = 0x10D;
constexpr EFI_QUESTION_ID kProbeGoto = 0x10E;
constexpr EFI_QUESTION_ID kProbeMode = 0x200; // variable store, offset 0

// The callback set: questions whose callbacks act as the system's forms do. Its buffer
// store: offset 0 the guarded number, 1 the number browser data writes, 2 the sub-form's.
inline constexpr EFI_GUID kFormProbeCallbackSetGuid = {
    0xC3A81F43, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};
constexpr EFI_FORM_ID kFormProbeCallbackForm = 0x3000;
constexpr EFI_FORM_ID kFormProbeCallbackSubForm = 0x3001;
constexpr EFI_VARSTORE_ID kFormProbeCallbackStore = 3;
constexpr UINT16 kFormProbeCallbackSize = 4;
#define FORM_PROBE_CALLBACK_NAME "ProbeCalls"
constexpr UINT16 kFormProbeSectionStart = 0x3100; // labels of the section FORM_OPEN rebuilds
constexpr UINT16 kFormProbeSectionEnd = 0x3101;
constexpr UINT16 kFormProbePageStart = 0x3102; // labels of the sub-form's section, built by CHANGING of its link
constexpr UINT16 kFormProbePageEnd = 0x3103;

constexpr EFI_QUESTION_ID kCbOpener = 0x300;     // suppressed action: its FORM_OPEN rebuilds the section
constexpr EFI_QUESTION_ID kCbRetrieved = 0x301;  // no-storage number RETRIEVE fills with 77
constexpr EFI_QUESTION_ID kCbGuarded = 0x302;    // offset 0; CHANGING refuses 13
constexpr EFI_QUESTION_ID kCbRefusedRef = 0x303; // link whose CHANGING refuses it
constexpr EFI_QUESTION_ID kCbSubRef = 0x304;     // link to the sub-form; its CHANGING builds the sub-form's section
constexpr EFI_QUESTION_ID kCbRef4 = 0x305;       // link to the variable set by its device path's text
constexpr EFI_QUESTION_ID kCbRef4Lost = 0x306;   // link by a device path no handle has
constexpr EFI_QUESTION_ID kCbRef3 = 0x307;       // link to the buffer set's second form
constexpr EFI_QUESTION_ID kCbNested = 0x308;     // action: SendForm of this set
constexpr EFI_QUESTION_ID kCbData = 0x309;       // action: reads browser data, writes 0x5A at offset 1
constexpr EFI_QUESTION_ID kCbReset = 0x30A;      // actions asking for each request
constexpr EFI_QUESTION_ID kCbSubmit = 0x30B;
constexpr EFI_QUESTION_ID kCbExit = 0x30C;
constexpr EFI_QUESTION_ID kCbPassword = 0x30D;   // password the driver checks
constexpr EFI_QUESTION_ID kCbDataValue = 0x30E;  // offset 1
constexpr EFI_QUESTION_ID kCbWarned = 0x310;     // no-storage checkbox: set, it warns for 2 seconds
constexpr EFI_QUESTION_ID kCbSubValue = 0x320;   // sub-form, offset 2
constexpr EFI_QUESTION_ID kCbSubmitExit = 0x321; // sub-form actions
constexpr EFI_QUESTION_ID kCbDiscardExit = 0x322;
constexpr EFI_QUESTION_ID kCbApply = 0x323;
constexpr EFI_QUESTION_ID kCbDiscard = 0x324;
constexpr EFI_QUESTION_ID kCbRef4First = 0x30F; // link by device path to the buffer set, no question

// The boot-maintenance set: a form set whose second class GUID is the boot maintenance
// manager's, so its main page links it; one form with one text.
inline constexpr EFI_GUID kFormProbeBootMaintSetGuid = {
    0xC3A81F45, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};
inline constexpr EFI_GUID kFormProbeBootMaintClassGuid = {
    0xB2DEDC91, 0xD59F, 0x48D2, {0x89, 0x8A, 0x12, 0x49, 0x0C, 0x74, 0xA4, 0xE0}};
constexpr EFI_FORM_ID kFormProbeBootMaintForm = 0x5000;
