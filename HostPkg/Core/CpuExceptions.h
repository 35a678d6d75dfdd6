// Processor exceptions of image code: an image that executes an invalid or privileged
// instruction, or touches memory nothing maps, is reported as a firmware's exception
// handler would (exception type, the faulting address as image and offset, registers),
// and the board stops. A fault outside every image's code goes to the handler that was
// there before (the default one, or a sanitizer's).
#pragma once

#include <Uefi.h>

#include <functional>
#include <string>

namespace Host {

class CpuExceptions {
public:
  // Where the report goes: the console and the serial log, say. Without one it goes to
  // the host's standard error.
  using ReportSink = std::function<void(const std::string &Report)>;

  // The handlers are the process's: the first one armed installs them, the last one
  // destroyed puts back what was there.
  CpuExceptions();
  ~CpuExceptions();
  CpuExceptions(const CpuExceptions &) = delete;
  CpuExceptions &operator=(const CpuExceptions &) = delete;

  void SetReportSink(ReportSink Sink) { Sink_ = std::move(Sink); }
  void Report(const std::string &Text) const;

private:
  ReportSink Sink_;
};

} // namespace Host
