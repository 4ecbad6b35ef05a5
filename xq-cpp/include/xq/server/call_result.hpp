#pragma once
// xq::CallResult: the outcome of one method call, its status and its output arguments.
//
//   xq::CallResult result = server.call(objectId, methodId, inputs);
//   if (result.statusCode.isGood()) use(result.outputArguments);
//
// A Bad method status is a value here, not a failure of the call itself. Plain value type:
// copies are deep.

#include "xq/types/array.hpp"
#include "xq/types/status_code.hpp"
#include "xq/types/variant.hpp"

namespace xq {

struct CallResult {
    StatusCode statusCode;
    array<Variant> outputArguments;
};

}  // namespace xq
