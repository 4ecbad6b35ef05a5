/*
 * Starts the peer script, passing the chosen variable's behaviour as its one extra argument.
 */
#include "node_opcua_server.hpp"

namespace xq::test {

NodeOpcuaServer::NodeOpcuaServer(PeerVariable variable)
    : process_("xq-cpp/testing/peers/node_opcua_server.mjs",
               {variable == PeerVariable::Counter ? "counter" : "writable"}) {}

}  // namespace xq::test
