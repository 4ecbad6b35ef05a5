// Test helpers that build stack values from the stack's own type descriptions, so that every
// structure class can be checked against values the SDK did not make.
#pragma once

#include <open62541/types.h>

namespace xq::testing {

// Fills a zeroed value of `type` so that every member is set: numbers non-zero, strings and
// identifiers owning memory, arrays of two elements, nested structures filled in turn.
void fillValue(void* value, UA_DataType const* type, int depth = 0);

// Checks a moved-from value against the value it was moved from: numeric members keep
// their values, owning members (strings, NodeIds, Variants, ExtensionObjects, arrays) are
// null. Returns an empty string or a description of the first mismatch.
[[nodiscard]] char const* movedFromMismatch(void const* movedFrom, void const* original, UA_DataType const* type);

}  // namespace xq::testing
