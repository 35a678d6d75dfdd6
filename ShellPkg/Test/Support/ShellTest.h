// A test fixture in which shell commands' libraries run as under a shell: a test shell
// protocol and shell-parameters protocol on the image, file systems over temporary host
// folders mapped as fs0: (and more on request), environment variables, current
// directories, standard handles whose output the test reads back and the
// execution-break event.
//
// The shell library's constructor runs when the fixture is built and its destructor
// when it goes, as in an image; binding is left to the test (InitShellAccess).
#pragma once

#include "FirmwareTest.h"

#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {

struct ShellTestOptions {
  // The shell protocol: absent, on the image, or on a handle of its own.
  bool InstallShell = true;
  bool ShellOnImage = true;
  bool InstallParameters = true;
  // The board's Unicode collation service.
  bool InstallCollation = true;
  // Wildcard lists of a directory other than a root hold its "." and ".." entries.
  bool ListDotEntries = false;
};

// A mounted volume's own settings (a label, read-only, a size limit in bytes).
struct ShellVolumeSettings {
  std::u16string Label;
  bool ReadOnly = false;
  std::optional<UINT64> SizeLimit;
};

class TestShell;

// A file of the first volume that has it, opened on the volume itself (not through the
// test shell), for objects that take over the file and close it themselves; NULL when no
// volume has it.
EFI_FILE_PROTOCOL *OpenOnVolume(const std::u16string &Name, UINT64 Mode);

class ShellTest : public FirmwareTest {
protected:
  explicit ShellTest(const ShellTestOptions &Options = {});
  ~ShellTest() override;

  // The protocols as installed; a test may replace members to inject failures.
  EFI_SHELL_PROTOCOL &Shell();
  EFI_SHELL_PARAMETERS_PROTOCOL &Parameters();
  // The handle the shell protocol is on (the image unless asked otherwise), or NULL.
  EFI_HANDLE ShellHandle() const;

  // Host folder of a mapping ("fs0:" always exists); MountVolume adds a mapping over a
  // new temporary folder and returns that folder.
  const std::filesystem::path &Folder(const std::u16string &Mapping = u"fs0:") const;
  std::filesystem::path MountVolume(const std::u16string &Mapping);
  std::filesystem::path MountVolume(const std::u16string &Mapping, const ShellVolumeSettings &Settings);
  // Writes a host file below a mapping's folder (parent folders made), or a folder.
  void PutFile(const std::u16string &Mapping, const std::filesystem::path &Relative, const std::string &Bytes);
  void PutFolder(const std::u16string &Mapping, const std::filesystem::path &Relative);

  // Environment (names without case) and current directories, as the shell keeps them.
  void SetEnv(const std::u16string &Name, const std::u16string &Value);
  std::optional<std::u16string> Env(const std::u16string &Name) const;
  // Dir is the full directory text ("fs1:\dir"); it becomes the mapping's directory and,
  // with MakeCurrent, the current mapping.
  void SetCurDir(const std::u16string &Dir, bool MakeCurrent = true);

  // Argv of the running command (slot 0 its name), pool copies as the shell makes them.
  void SetArgs(const std::vector<std::u16string> &Args);
  // Bytes written to standard output and error, as UCS-2 text; standard input's bytes.
  std::u16string StdOutText() const;
  std::u16string StdErrText() const;
  // Standard output's text write by write.
  std::vector<std::u16string> StdOutWrites() const;
  void ClearOutput();
  void SetStdIn(const std::u16string &Text);

  // Ctrl-C: signals the execution-break event.
  void SignalBreak();
  EFI_EVENT BreakEvent() const;
  bool PageBreak() const;
  void SetBatchActive(bool Active);

  // Shell protocol calls as the test shell saw them.
  unsigned SetFileInfoCalls() const;
  unsigned OpenFileListCalls() const;
  const std::u16string &LastOpenFileListPattern() const;
  // Files opened through the shell protocol and not yet closed.
  size_t OpenShellFiles() const;

private:
  std::unique_ptr<TestShell> Shell_;
};

} // namespace Host::Test
