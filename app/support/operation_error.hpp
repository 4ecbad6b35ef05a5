// xq::torvan::OperationError: the one failure the application throws itself, a status code
// for the answer and a sentence for the log, carried to the operation boundary within one
// thread.
//
//     if (!connectionReady(connection)) throw OperationError(UA_STATUSCODE_BADNOTCONNECTED,
//                                                            "Connection is not ready");
//
//     } catch (...) {                              // the operation boundary
//         xq::Error const failure = caughtError(UA_STATUSCODE_BADUNEXPECTEDERROR);
//         if (!failure.message().empty()) log(failure.message());
//         answer(failure.code());
//     }
//
// It is an xq::StatusCodeException, so a boundary that takes the SDK's thrown form takes this
// one too: code() is the status, message() and what() the sentence (the SDK's one-line form
// with the status name is xq::StatusCodeException(caughtError(...)).what()). Across threads a
// failure travels as data (an xq::Error in an xq::Result, or its status), never as a thrown
// object.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <xq/types/error.hpp>
#include <xq/types/status_code.hpp>
#include <xq/types/status_code_exception.hpp>

namespace xq::torvan {

class OperationError : public xq::StatusCodeException {
public:
    OperationError(UA_StatusCode code, std::string sentence) : xq::StatusCodeException(code, std::move(sentence)) {}
    explicit OperationError(xq::Error const& error) : xq::StatusCodeException(error) {}

    // The sentence alone, as a boundary that writes what() to the user shows it.
    char const* what() const noexcept override { return message().c_str(); }
};

// Inside a catch block: what the exception in flight stands for. An OperationError or another
// xq::StatusCodeException gives its status and texts (the value codec's refusals mostly carry
// no sentence); any other std::exception `otherwise` with its what(); anything else
// `otherwise` alone. Never throws.
inline xq::Error caughtError(UA_StatusCode otherwise) noexcept {
    try {
        try {
            throw;
        } catch (xq::StatusCodeException const& e) {
            return xq::Error(e.code(), e.message(), e.operation(), e.target());
        } catch (std::exception const& e) {
            return xq::Error(otherwise, e.what(), std::string(), std::string());
        }
    } catch (...) {
        // Not a known form, or its texts could not be copied.
    }
    return xq::Error(otherwise, std::string(), std::string(), std::string());
}

}  // namespace xq::torvan
