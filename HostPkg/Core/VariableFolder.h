// The board's non-volatile variables as a folder of files named Name-GUID, each holding
// the four attribute bytes and then the data: the layout Linux shows in efivarfs, so
// efibootmgr, efivar and efibootdump read and edit what the board holds.
#pragma once

#include <filesystem>
#include <string>

namespace Host {

class Variables;

// Writes every non-volatile variable into Folder (made if missing), one file each; a
// variable file of the folder that the store lacks is removed. Empty on success, else
// what went wrong.
std::string ExportVariables(Variables &Store, const std::filesystem::path &Folder);

// Makes the non-volatile variables those of Folder, each written as SetVariable writes
// it. A file that is no variable (a bad name or GUID, fewer than four bytes) or that
// SetVariable refuses is named in the message returned, and the store is left as it
// was. Variables whose names cannot be file names are kept. Empty on success.
std::string ImportVariables(Variables &Store, const std::filesystem::path &Folder);

} // namespace Host
