#include "xq/types/result.hpp"

namespace xq::detail {

// Out of line so that every instantiation shares one copy of the texts and throws.
void throwResultHasNoValue() { throw StatusCodeException(StatusCode::Code::BadInvalidState, "Result has no value"); }

void throwResultHasNoError() { throw StatusCodeException(StatusCode::Code::BadInvalidState, "Result has no error"); }

void throwResultNeedsNonGoodCode() {
    throw StatusCodeException(StatusCode::Code::BadInvalidArgument, "Result error requires a non-Good status code");
}

}  // namespace xq::detail
