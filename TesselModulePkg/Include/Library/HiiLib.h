// HII package lists and strings of an image, read in the best language.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/FormBrowser2.h>

// Registers the packages of each package array (a UINT32 length, this field included,
// then the packages), up to a NULL, as one package list. NULL on failure.
EFI_HII_HANDLE EFIAPI AddHiiPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
VOID EFIAPI RemoveHiiPackageList(EFI_HII_HANDLE HiiHandle);
// Writes String under StringId (0: a new id) in every language of Languages, or of the
// package list but its "x-UEFI" ones when Languages is NULL. The id, or 0 on failure.
EFI_STRING_ID EFIAPI StoreHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String,
                                    const CHAR8 *Languages);
// A new copy of the string in the best language: Language, "PlatformLang", the list's
// first. NULL when there is none.
CHAR16 *EFIAPI FetchHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);
// A new copy of the package list's ";"-separated languages, or NULL.
CHAR8 *EFIAPI ListHiiLanguages(EFI_HII_HANDLE HiiHandle);

// The GUID of the handle's package list.
EFI_STATUS EFIAPI HiiPackageListGuidOf(EFI_HII_HANDLE Handle, EFI_GUID *Guid);
// A new NULL-terminated array of the handles of every package list, or of those with
// PackageListGuid; NULL when there is none.
EFI_HII_HANDLE *EFIAPI HiiCollectHandles(const EFI_GUID *PackageListGuid);
// New copies of the first FORM_SET opcode of each forms package of the list, back to
// back. EFI_NOT_FOUND when there is none (*Buffer NULL, *BufferSize 0).
EFI_STATUS EFIAPI HiiCollectFormSetOps(EFI_HII_HANDLE Handle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize);

// Configuration strings: a header GUID=<32 hex digits>&NAME=<4 per character>&PATH=<2 per
// device-path byte>, digits in lower case, then the elements.
// Lower-cases the hexadecimal letters of every value in place; returns ConfigString.
EFI_STRING EFIAPI HiiLowerConfigHex(EFI_STRING ConfigString);
// The routing protocol's response to ConfigRequest from Block, or NULL.
EFI_STRING EFIAPI HiiBlockToConfigText(const EFI_STRING ConfigRequest, const UINT8 *Block, UINTN BlockSize);
// SetResultsData NULL: a new copy of the browser's values of the store (an empty string
// when it has none); else hands them to the browser and returns SetResultsData. NULL
// when there is no browser or it refuses.
EFI_STRING EFIAPI HiiBrowserCall(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                 const EFI_STRING SetResultsData);
// A new header for the store; Guid, Name and DriverHandle (its device path) may be NULL.
EFI_STRING EFIAPI HiiBuildConfigHeader(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle);
// TRUE when both strings hold the same text from StartSearchString up to StopSearchString.
BOOLEAN EFIAPI HiiCompareConfigSegments(const EFI_STRING FirstString, const EFI_STRING SecondString,
                                        const CHAR16 *StartSearchString, const CHAR16 *StopSearchString);
// TRUE when ConfigHdr names the store Guid / Name (each NULL matches any); the path is
// not compared.
BOOLEAN EFIAPI HiiConfigHeaderMatches(const EFI_STRING ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name);
// The browser's current values of the store, written into Buffer.
BOOLEAN EFIAPI HiiReadBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BufferSize,
                                  UINT8 *Buffer);
// Buffer's bytes become the browser's values of the store: the element RequestElement
// ("&OFFSET=..&WIDTH=..") or, when NULL, the whole store.
BOOLEAN EFIAPI HiiWriteBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BufferSize,
                                   const UINT8 *Buffer, const CHAR16 *RequestElement);

// A driver's buffer store of BlockSize bytes (HiiBufferStore.cpp). ExtractConfig's
// answer to Request from Block: a NULL request, or one naming no element, asks for the
// whole store (the header of Guid, Name and DriverHandle's path, offset 0, BlockSize
// bytes) and leaves Progress NULL or at the request's end.
EFI_STATUS EFIAPI HiiExtractBufferStore(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle,
                                        const UINT8 *Block, UINTN BlockSize, const CHAR16 *Request,
                                        const CHAR16 **Progress, CHAR16 **Results);
// RouteConfig's elements of Configuration written into Block; a configuration reaching
// past BlockSize is refused whole with EFI_INVALID_PARAMETER, Progress at the first
// element past it, nothing written.
EFI_STATUS EFIAPI HiiRouteBufferStore(const CHAR16 *Configuration, UINT8 *Block, UINTN BlockSize,
                                      const CHAR16 **Progress);

// IFR opcode buffers: opcodes built at run time and spliced into a form. A handle is
// made by HiiOpBufferNew and freed by HiiOpBufferDelete. Every routine that adds returns
// where the bytes went, valid until the next addition (which may move the buffer).
VOID *EFIAPI HiiOpBufferNew(VOID);
VOID EFIAPI HiiOpBufferDelete(VOID *OpCodeHandle);
UINTN EFIAPI HiiOpBufferUsed(VOID *OpCodeHandle);
UINT8 *EFIAPI HiiOpBufferData(VOID *OpCodeHandle);
UINTN EFIAPI HiiOpBufferCapacity(VOID *OpCodeHandle);
UINT8 *EFIAPI HiiOpBufferReserve(VOID *OpCodeHandle, UINTN Size);
// Writes OpCode, the length (OpCodeSize + ExtensionSize) and Scope into the template's
// header and copies its first OpCodeSize bytes; the extension is left to the caller.
UINT8 *EFIAPI HiiOpBufferAddOpExt(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                                  UINTN ExtensionSize, UINT8 Scope);
UINT8 *EFIAPI HiiOpBufferAddOp(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize);
UINT8 *EFIAPI HiiOpBufferAddRaw(VOID *OpCodeHandle, const UINT8 *RawBuffer, UINTN RawBufferSize);
UINT8 *EFIAPI HiiOpBufferAppend(VOID *OpCodeHandle, VOID *RawOpCodeHandle);
UINT8 *EFIAPI HiiOpBufferAddEnd(VOID *OpCodeHandle);

// Opcode creators; a scoped question is followed by its options and defaults and an END.
UINT8 *EFIAPI HiiOpBufferAddOption(VOID *OpCodeHandle, UINT16 StringId, UINT8 Flags, UINT8 Type, UINT64 Value);
// A GUID opcode of OpCodeSize bytes; GuidOpCode, when given, supplies the extension.
UINT8 *EFIAPI HiiOpBufferAddGuidOp(VOID *OpCodeHandle, const EFI_GUID *Guid, const VOID *GuidOpCode, UINTN OpCodeSize);
UINT8 *EFIAPI HiiOpBufferAddAction(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                                   EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);
UINT8 *EFIAPI HiiOpBufferAddSubtitle(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                                     UINT8 Scope);
UINT8 *EFIAPI HiiOpBufferAddGoto(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                 UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
UINT8 *EFIAPI HiiOpBufferAddCrossGoto(VOID *OpCodeHandle, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt,
                                      EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                                      EFI_QUESTION_ID RefQuestionId, const EFI_GUID *RefFormSetId,
                                      EFI_STRING_ID RefDevicePath);
UINT8 *EFIAPI HiiOpBufferAddCheckbox(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                     UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                     UINT8 CheckBoxFlags, VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiOpBufferAddNumeric(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                    UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                    UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                                    VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiOpBufferAddTextInput(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                      UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                      UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize, VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiOpBufferAddOneOf(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                  UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                  UINT8 OneOfFlags, VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiOpBufferAddOrderedList(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                        UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                        UINT8 OrderedListFlags, UINT8 DataType, UINT8 MaxContainers,
                                        VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle);
UINT8 *EFIAPI HiiOpBufferAddText(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo);

// Form updates: the first opcode of the start buffer is the start anchor, the rest the
// content put after it; the first opcode of the end buffer, when given, is the end
// anchor, and what lay between the anchors is dropped.
EFI_STATUS EFIAPI HiiSpliceFormPackage(const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                       const EFI_HII_PACKAGE_HEADER *Package, VOID *StartOpCodeHandle,
                                       VOID *EndOpCodeHandle, EFI_HII_PACKAGE_HEADER *TempPackage);
// Splices every forms package of the list that holds the anchors in the form and
// updates the list in the database; EFI_NOT_FOUND leaves it as it was.
EFI_STATUS EFIAPI HiiReplaceFormSection(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                        VOID *StartOpCodeHandle, VOID *EndOpCodeHandle);
