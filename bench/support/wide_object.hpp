#pragma once
// The wide node the browse and service benchmarks page through: the object ns=1;i=kWideObject
// under Objects, holding kWideChildren Double variables ns=1;i=kFirstWideChild + n (value n,
// browse name "Child<n>") by HasComponent.
//
//   bench::StackServer server("browse-server", {}, bench::addWideObject);
//
// Threads: a populate hook; runs on the thread that makes the server, before start-up.

#include <open62541/server.h>

#include <cstdint>

namespace bench {

inline constexpr std::uint32_t kWideObject = 900;
inline constexpr std::uint32_t kWideChildren = 10000;
inline constexpr std::uint32_t kFirstWideChild = 10000;

void addWideObject(UA_Server* server);

}  // namespace bench
