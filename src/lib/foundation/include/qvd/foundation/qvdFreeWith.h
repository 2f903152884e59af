// qvd foundation: the one deleter for handles of C libraries, so std::unique_ptr owns them with the library's
// own free function. Each library's owner types are named once, in its alias header (qvdLibXmlPtr.h,
// qvdOpenSslPtr.h, qvdZlibPtr.h, qvdZipPtr.h; libcurl and cairo/pango in the modules that use them).
#pragma once

namespace qvd {

/// Calls aFree on the pointer it is given; std::unique_ptr never hands it a null one.
template <auto aFree> struct TqvdFreeWith {
  template <class T> void operator()(T* aPtr) const noexcept { aFree(aPtr); }
};

} // namespace qvd
