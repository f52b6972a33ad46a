/*
 * Compares two bindings by type, id and third value; null equals no binding.
 */
#include "inputlib/controlbinding.h"

bool ControlBinding::Equals(const ControlBinding* other) const {
    if (!other || other->mType != mType || other->mId != mId) return false;
    if (HasExtra() != other->HasExtra()) return false;
    return !HasExtra() || GetExtra() == other->GetExtra();
}
