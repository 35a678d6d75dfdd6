// Raises the TPL to TPL_CALLBACK for a scope, unless the caller already runs there or
// above: the network services' members run at that level.
#pragma once

#include "Events.h"

namespace Host {

class CallbackLevel {
public:
  explicit CallbackLevel(Events &E) : Events_(E), Old_(E.CurrentTpl())
  {
    if (Old_ <= TPL_CALLBACK) {
      Events_.RaiseTpl(TPL_CALLBACK);
      Raised_ = true;
    }
  }
  ~CallbackLevel()
  {
    if (Raised_) {
      Events_.RestoreTpl(Old_);
    }
  }
  CallbackLevel(const CallbackLevel &) = delete;
  CallbackLevel &operator=(const CallbackLevel &) = delete;

private:
  Events &Events_;
  EFI_TPL Old_;
  bool Raised_ = false;
};

} // namespace Host
