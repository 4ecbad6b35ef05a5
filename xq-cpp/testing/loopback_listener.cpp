/*
 * Swaps a server configuration's URL list for a single loopback entry.
 */
#include "loopback_listener.hpp"

#include <new>

namespace xq::test {

std::string listenOnLoopbackOnly(UA_ServerConfig& config, std::uint16_t port) {
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    UA_String* const urls = UA_String_new();
    if (urls == nullptr) throw std::bad_alloc();
    *urls = UA_String_fromChars(url.c_str());
    // The old list goes only once its replacement exists; the configuration then owns the new one.
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = urls;
    config.serverUrlsSize = 1;
    return url;
}

}  // namespace xq::test
