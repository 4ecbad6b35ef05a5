// The codecs report a refused value by throwing an OperationError with its status; tests read
// the status back with thrown().
#pragma once

#include "support/operation_error.hpp"

namespace xq::torvan::datatype::testing {

// The status code `f` throws, or 0 when it returns.
unsigned thrown(auto&& f) {
    try {
        f();
    } catch (OperationError const& refused) {
        return refused.code();
    }
    return 0;
}

}  // namespace xq::torvan::datatype::testing
