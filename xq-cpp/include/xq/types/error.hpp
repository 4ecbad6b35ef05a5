#pragma once
// xq::Error: a failure held as data — a status code and three texts saying what failed
// (message), in which operation and on what (target). Any of the texts may be empty.
//
// It is the error side of every xq::Result the SDK returns from its `try` forms and
// delivers from its asynchronous forms. It converts into an xq::StatusCodeException and
// back without losing any of its four items:
//
//   xq::Error error(status, "Write failed", "Write", nodeId.toString());
//   throw xq::StatusCodeException(error);  // what(): "Write [ns=1;i=42]: Write failed: ..."
//
// Plain value type; any code is accepted, also a Good one.

#include "xq/types/status_code.hpp"

#include <string>

namespace xq {

class Error {
public:
    Error(StatusCode code, std::string message, std::string operation, std::string target)
        : code_(code), message_(std::move(message)), operation_(std::move(operation)), target_(std::move(target)) {}
    Error(UA_StatusCode code, std::string message, std::string operation, std::string target)
        : Error(StatusCode(code), std::move(message), std::move(operation), std::move(target)) {}

    StatusCode code() const noexcept { return code_; }
    std::string const& message() const noexcept { return message_; }
    std::string const& operation() const noexcept { return operation_; }
    std::string const& target() const noexcept { return target_; }

private:
    StatusCode code_;
    std::string message_;
    std::string operation_;
    std::string target_;
};

}  // namespace xq
