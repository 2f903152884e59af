// qvd foundation: the exceptions of the product model. The whole family is on this page.
#pragma once

#include "qvd/foundation/qvdException.h"

namespace qvd {

/// Root of the product model's errors: registry not initialised, component type not registered, a product
/// list that failed to free its items, duplicate keys and positions outside a keyed dictionary.
QVD_DECLARE_EXCEPTION(EvrException, EqvdException);
/// An element value read or written as a type the element does not support.
QVD_DECLARE_EXCEPTION(EvrElementConversionException, EvrException);
/// Emptiness asked of an element class that cannot tell (a nested product or list).
QVD_DECLARE_EXCEPTION(EvrElementIsEmptyException, EvrException);
/// A keyed dictionary indexed by a key it does not hold: "Item [%s] não foi encontrado".
QVD_DECLARE_EXCEPTION(EvrItemNotFoundException, EvrException);
/// A component that cannot be copied.
QVD_DECLARE_EXCEPTION(EvrPrototypeException, EvrException);
/// A second assignment to a component's name.
QVD_DECLARE_EXCEPTION(EvrHashException, EvrException);

} // namespace qvd
