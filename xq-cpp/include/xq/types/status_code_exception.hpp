#pragma once
// xq::StatusCodeException: the exception of the SDK's plain (throwing) calls for OPC UA
// failures, carrying the status code and the texts of an xq::Error.
//
// xq::throwOnBad turns a Bad code returned by the stack into this exception:
//
//   xq::throwOnBad(UA_ClientConfig_setDefault(config), "UA_ClientConfig_setDefault failed");
//
//   try { client.write(nodeId, value); }
//   catch (xq::StatusCodeException const& e) { report(e.code(), e.what()); }
//
// what() joins the items into one line: "Write [ns=1;i=42]: Write failed: BadNodeIdUnknown"
// ("operation [target]: message: name", leaving out empty parts). The line is built on the
// first call and cached; until then one thread at a time may use the object.

#include "xq/types/error.hpp"
#include "xq/types/status_code.hpp"

#include <exception>
#include <string>

namespace xq {

class StatusCodeException : public std::exception {
public:
    StatusCodeException(UA_StatusCode code, std::string message)
        : error_(code, std::move(message), std::string(), std::string()) {}
    StatusCodeException(StatusCode code, std::string message)
        : error_(code, std::move(message), std::string(), std::string()) {}
    explicit StatusCodeException(Error const& error) : error_(error) {}

    ~StatusCodeException() override = default;

    char const* what() const noexcept override;

    StatusCode code() const noexcept { return error_.code(); }
    std::string const& message() const noexcept { return error_.message(); }
    std::string const& operation() const noexcept { return error_.operation(); }
    std::string const& target() const noexcept { return error_.target(); }

private:
    Error error_;
    mutable std::string what_;
};

// Throws StatusCodeException(code, message) when `code` is Bad; Good and Uncertain codes
// return. `message` names the failed stack call and ends in "failed".
void throwOnBad(UA_StatusCode code, char const* message);

}  // namespace xq
