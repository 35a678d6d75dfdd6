// Files that hold the code objects of loaded images, under names other processes can open
// (a debugger, a profiler, the sanitizers' symbolizer), one file per load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Host {

class ImageObjectFiles {
public:
  // The folder is made at the first write: TMPDIR (else /tmp)/hostboard-UID/PID/N, one for
  // each board of the process. Folders of processes that no longer run, and this
  // process's own from before a reset, go.
  ImageObjectFiles() = default;
  ~ImageObjectFiles();
  ImageObjectFiles(const ImageObjectFiles &) = delete;
  ImageObjectFiles &operator=(const ImageObjectFiles &) = delete;

  // Writes Size bytes as a new file named for the image and the count of writes; empty
  // on failure.
  std::filesystem::path Write(const std::string &ImageName, const void *Data, size_t Size);
  // Removes a file Write made, once its object is closed.
  void Remove(const std::filesystem::path &File);

private:
  bool MakeFolder();

  std::filesystem::path Folder_;
  uint64_t Count_ = 0;
};

} // namespace Host
