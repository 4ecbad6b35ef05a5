/*
 * Alternates between testing the condition and giving the client's loop one turn of at most about
 * 5 ms, so its callbacks run on the caller's thread.
 */
#include "stack_client_pump.hpp"

#include <open62541/client.h>

#include <chrono>

namespace xq::test {

bool iterateUntil(Client& client, std::function<bool()> const& done, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        UA_Client_run_iterate(client.nativeHandle(), 5);
    }
    return true;
}

}  // namespace xq::test
