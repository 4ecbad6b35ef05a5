// Node handles and light references of a client.

#include "nodes/node_members.ipp"

namespace xq {

#define XQ_NODE_OWNER Client
#include "nodes/node_owner_members.ipp"
#undef XQ_NODE_OWNER

}  // namespace xq
