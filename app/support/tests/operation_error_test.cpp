/*
 * Checks that caughtError turns the exception in flight into an xq::Error with the expected status
 * and texts, and that an OperationError passes for the SDK's exception at a boundary. Both tests
 * throw and then call caughtError from inside the handler, since it rethrows the current exception
 * to learn its form. BADUNEXPECTEDERROR is the fallback handed in each time, so finding it in a
 * result means that the exception carried no status of its own.
 */
#include "support/operation_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xq::torvan {
namespace {

TEST(OperationError, AnyThrownFormBecomesTheStatusAndSentenceItCarries) {
    struct Case {
        char const* name;
        std::function<void()> raise;
        UA_StatusCode code;
        std::string message;
        std::string operation;
    };
    // An integer holding a status value must not be read as one: the row that throws
    // BADENCODINGERROR as a bare unsigned int expects the fallback and empty texts, just as 42
    // does.
    std::vector<Case> const cases = {
        {"the application's form",
         [] { throw OperationError(UA_STATUSCODE_BADNOTCONNECTED, "Connection is not ready"); },
         UA_STATUSCODE_BADNOTCONNECTED, "Connection is not ready", ""},
        {"the application's form from an SDK error",
         [] { throw OperationError(xq::Error(UA_STATUSCODE_BADTIMEOUT, "Call failed", "Call", "ns=1;i=7")); },
         UA_STATUSCODE_BADTIMEOUT, "Call failed", "Call"},
        {"the SDK's form", [] { throw xq::StatusCodeException(UA_STATUSCODE_BADNODEIDUNKNOWN, "Read failed"); },
         UA_STATUSCODE_BADNODEIDUNKNOWN, "Read failed", ""},
        {"a status without a sentence, as the value codec throws most refusals",
         [] { throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string()); }, UA_STATUSCODE_BADENCODINGERROR,
         "", ""},
        {"another standard exception", [] { throw std::runtime_error("disk full"); }, UA_STATUSCODE_BADUNEXPECTEDERROR,
         "disk full", ""},
        {"a bare status code is no form of its own",
         [] { throw static_cast<unsigned int>(UA_STATUSCODE_BADENCODINGERROR); }, UA_STATUSCODE_BADUNEXPECTEDERROR, "",
         ""},
        {"something else", [] { throw 42; }, UA_STATUSCODE_BADUNEXPECTEDERROR, "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached when a row's raise returns normally; the handler's checks are then skipped,
            // and without this the row would pass unnoticed.
            ADD_FAILURE() << "nothing thrown";
        } catch (...) {
            xq::Error const error = caughtError(UA_STATUSCODE_BADUNEXPECTEDERROR);
            EXPECT_EQ(static_cast<UA_StatusCode>(error.code()), c.code);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.operation(), c.operation);
        }
    }
}

TEST(OperationError, IsTakenWhereTheSdksFormIsAndShowsItsSentenceAlone) {
    try {
        throw OperationError(xq::Error(UA_STATUSCODE_BADTYPEMISMATCH, "Not Arguments", "Call", "ns=1;i=7"));
    } catch (xq::StatusCodeException const& e) {
        EXPECT_EQ(static_cast<UA_StatusCode>(e.code()), UA_STATUSCODE_BADTYPEMISMATCH);
        EXPECT_EQ(e.target(), "ns=1;i=7");
        // The catch by reference keeps the object an OperationError, so its own what() answers
        // here and not the SDK's one-line form compared below.
        EXPECT_STREQ(e.what(), "Not Arguments") << "what a boundary writing what() shows the user";
        xq::Error const error = caughtError(UA_STATUSCODE_BADUNEXPECTEDERROR);
        EXPECT_STREQ(xq::StatusCodeException(error).what(), "Call [ns=1;i=7]: Not Arguments: BadTypeMismatch");
    }
}

}  // namespace
}  // namespace xq::torvan
