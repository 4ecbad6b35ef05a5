/*
 * Builds one object with many child variables through the server API, the parent first because
 * each child is attached to it by node id.
 */
#include "support/wide_object.hpp"

#include <string>

namespace bench {

void addWideObject(UA_Server* server) {
    UA_ObjectAttributes object = UA_ObjectAttributes_default;
    UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, kWideObject), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>("Wide")),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), object, nullptr, nullptr);
    for (std::uint32_t i = 0; i < kWideChildren; ++i) {
        std::string const name = "Child" + std::to_string(i);
        UA_VariableAttributes variable = UA_VariableAttributes_default;
        // The value and the name are locals of one pass; the server keeps its own copies of them.
        UA_Double value = i;
        UA_Variant_setScalar(&variable.value, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
        variable.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        variable.valueRank = UA_VALUERANK_SCALAR;
        // Child ids run from 10000 to 19999, clear of the object's own id 900; Child42 is node
        // 10042 with value 42.
        UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, kFirstWideChild + i), UA_NODEID_NUMERIC(1, kWideObject),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                  UA_QUALIFIEDNAME(1, const_cast<char*>(name.c_str())),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), variable, nullptr, nullptr);
    }
}

}  // namespace bench
