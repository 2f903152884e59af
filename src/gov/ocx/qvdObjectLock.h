// Fiscogov: one lock per engine object, shared with the objects that reach its state.
#pragma once

#include <memory>
#include <mutex>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdStrings.h"

namespace qvd::gov {

/// aLock held, for a class's PropertyLock(): the property family holds it around each read and write.
inline std::unique_lock<std::recursive_mutex> HoldLock(const com::TqvdObjectLock& aLock) {
  return std::unique_lock<std::recursive_mutex>(*aLock);
}

/// com::SafeCall with aLock held around the body: the classes are registered with threading model Both, so a
/// host may call one object, its settings objects and its string views from several threads at once.
template <class TBody, class... TResults>
com::HRESULT LockedCall(const com::TqvdObjectLock& aLock, TBody&& aBody, TResults*... aResults) noexcept {
  return com::SafeCall(
      [&] {
        std::lock_guard<std::recursive_mutex> guard(*aLock);
        aBody();
      },
      aResults...);
}

} // namespace qvd::gov
