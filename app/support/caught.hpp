// A trace of an exception that the application catches and does not pass on.
//
//     try {
//         completion(std::move(result));
//     } catch (...) {
//         logCaught("OperationRuntime: an operation's completion");  // keeps going
//     }
//
// Call it only inside a catch block. The application's name for the SDK's one trace of a
// caught exception (xq::reportCaughtException): "<where>: <what()>" at Error level to the
// logger the application installed with xq::setCaughtExceptionLogger. Never throws; any
// thread.
#pragma once

#include <xq/types/caught_exception.hpp>

namespace xq::torvan {

inline void logCaught(char const* where) noexcept { reportCaughtException(where); }

}  // namespace xq::torvan
