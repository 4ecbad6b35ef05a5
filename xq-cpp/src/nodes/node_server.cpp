// Node handles and light references of a server.

#include "nodes/node_members.ipp"

namespace xq {

#define XQ_NODE_OWNER Server
#include "nodes/node_owner_members.ipp"
#undef XQ_NODE_OWNER

}  // namespace xq
