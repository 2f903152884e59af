// qvd COM runtime: IStrings, the automation string collection, as a live view over a shared string list.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvd/com/qvdClient.h"

namespace qvd::com {

#define QVD_INTERFACE IStrings
#define QVD_INTERFACE_IID "{EE05DFE2-5549-11D0-9EA9-0020AF3D82DA}"
#define QVD_MEMBER_LIST "qvd/com/IStrings.def"
#include "qvd/com/qvdDeclareInterface.h"

/// The list an IStrings views. The object that hands out the view keeps the same list, so what it changes
/// later shows through the view, and the view stays valid after its owner is gone.
using TqvdStringListPtr = std::shared_ptr<std::vector<std::string>>;

/// The lock of an object that a host may call from several threads at once. It is shared with the views the
/// object hands out, which take it around every access: a host may read a view on one thread while the
/// object refills the list on another. Recursive, so a host called back inside a member may call the object.
using TqvdObjectLock = std::shared_ptr<std::recursive_mutex>;

/// A new lock for an object that owns its state alone (a settings object made by its factory, for instance).
/// Made here, in the runtime: a library that made it itself would list the standard library's type
/// information for it among its dynamic symbols.
QVD_COM_API TqvdObjectLock NewObjectLock();

/// A new IStrings view over aList (the caller owns the returned reference), guarded by aLock when given.
QVD_COM_API IStrings* NewStringsView(TqvdStringListPtr aList, TqvdObjectLock aLock = nullptr);

} // namespace qvd::com
