// The file explorer's forms: the entry list between two labels, which the library fills
// at run time, and the pages that name a new file or folder.
#include "FileExplorerIds.h"
#include "FileExplorerStrDefs.h"
#include "FormBuilder.h"

// Declares the form set that FileExplorer.cpp fills and answers. The entry form holds only its two
// labels; BuildFileExplorerPage replaces what lies between them, so their numbers must match those
// AddLabel writes. The two naming forms each pair a text question with a create and a discard
// action, and all of these carry the callback flag so that each change reaches
// FileExplorerCallback. Their ids stay below 0x8000, where the entry ids begin, and ValueChanged
// tells them apart by exact value.
void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  Forms.FormSet(gFileExplorerFormSetGuid, STR_FILE_EXPLORER_TITLE, STR_NULL_STRING, {gFileExplorerFormSetGuid})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .Form(kFileExplorerForm, STR_FILE_EXPLORER_TITLE)
      .Label(kEntryListStartLabel)
      .Label(kEntryListEndLabel)
      .End()
      .Form(kNewFileForm, STR_ADD_NEW_FILE_TITLE)
      .String({kNewFileNameQuestion, 0, 0, STR_FILE_NAME, STR_FILE_NAME_HELP, EFI_IFR_FLAG_CALLBACK}, kNewNameMinLength,
              kNewNameMaxLength)
      .Subtitle(STR_NULL_STRING, 0)
      .Action({kCreateFileQuestion, 0, 0, STR_CREATE_FILE_AND_EXIT, STR_CREATE_FILE_AND_EXIT, EFI_IFR_FLAG_CALLBACK}, 0)
      .Action(
          {kDiscardFileQuestion, 0, 0, STR_NO_CREATE_FILE_AND_EXIT, STR_NO_CREATE_FILE_AND_EXIT, EFI_IFR_FLAG_CALLBACK},
          0)
      .End()
      .Form(kNewFolderForm, STR_ADD_NEW_FOLDER_TITLE)
      .String({kNewFolderNameQuestion, 0, 0, STR_FOLDER_NAME, STR_FOLDER_NAME_HELP, EFI_IFR_FLAG_CALLBACK},
              kNewNameMinLength, kNewNameMaxLength)
      .Subtitle(STR_NULL_STRING, 0)
      .Action(
          {kCreateFolderQuestion, 0, 0, STR_CREATE_FOLDER_AND_EXIT, STR_CREATE_FOLDER_AND_EXIT, EFI_IFR_FLAG_CALLBACK},
          0)
      .Action({kDiscardFolderQuestion, 0, 0, STR_NO_CREATE_FOLDER_AND_EXIT, STR_NO_CREATE_FOLDER_AND_EXIT,
               EFI_IFR_FLAG_CALLBACK},
              0)
      .End()
      .End();
}
