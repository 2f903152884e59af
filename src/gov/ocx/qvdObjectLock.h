// Fiscogov: one lock per engine object, shared with the objects that reach its state.
#pragma once

#include <memory>
#include <mutex>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdStrings.h"

namespace qvd::gov {

/// A new lock for an object that owns its state alone (a settings object made by its factory, for instance).
inline TqvdObjectLock NewObjectLock() {
  return std::make_shared<std::recursive_mutex>();
}

/// SafeCall with aLock held around the body: the classes are registered with threading model Both, so a host
/// may call one object, its settings objects and its string views from several threads at once.
template <class TBody, class... TResults>
HRESULT LockedCall(const TqvdObjectLock& aLock, TBody&& aBody, TResults*... aResults) noexcept {
  return SafeCall(
      [&] {
        std::lock_guard<std::recursive_mutex> guard(*aLock);
        aBody();
      },
      aResults...);
}

} // namespace qvd::gov
