#pragma once
// xq::LogCategory: the component a log entry comes from, with the stack's numeric values
// (0 Network to 9 Discovery), so a category passes to and from UA_LogCategory with a cast.
//
//   xq::logInfo(view, xq::LogCategory::Client, "connected to %s", url.c_str());
//
// `Application` is the stack's "userland" category; the SDK's own warnings use it.

#include <cstdint>

#include <open62541/plugin/log.h>

namespace xq {

enum class LogCategory : std::uint32_t {
    Network = 0,
    SecureChannel = 1,
    Session = 2,
    Server = 3,
    Client = 4,
    Application = 5,
    Security = 6,
    EventLoop = 7,
    PubSub = 8,
    Discovery = 9,
};

static_assert(static_cast<std::uint32_t>(LogCategory::Application) == UA_LOGCATEGORY_USERLAND);
static_assert(static_cast<std::uint32_t>(LogCategory::Discovery) == UA_LOGCATEGORY_DISCOVERY);

}  // namespace xq
