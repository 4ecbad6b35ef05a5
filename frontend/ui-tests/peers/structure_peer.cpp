// An OPC UA server of the stack's own for the UI scripts that edit server-defined structures.
// node-opcua cannot encode structures it learns at run time, so this peer is the stack's server
// with its types registered as custom types: it publishes their DataTypeDefinition and decodes
// what a client writes. Usage: xq-ui-structure-peer PORT
//
// Namespace 1 "urn:xq:ui-structure-peer":
//   ns=1;i=3010 PeerFeatures  OptionSet on UInt16: Alarm, Logging, Remote
//   ns=1;i=3020 PeerRange     structure {Low Double, High Double}
//   ns=1;i=3030 PeerRecipe    structure with optional fields {Name String, Batch Int64,
//                             Limits PeerRange, State ServerState, Features PeerFeatures,
//                             Grid Double[], Note String (optional)}
//   ns=1;i=5001 "Recipe"      writable variable of PeerRecipe under Objects
//   ns=1;i=5002 "Band"        writable variable of PeerRange under Objects
//   ns=1;i=5003 "Matrix"      writable Double matrix 2 x 3 under Objects
//
// Listens on 127.0.0.1 only and prints "READY <endpoint URL>" on standard output once it
// does; stops on SIGTERM or SIGINT, and when the process that started it ends.
//
// Two things this stack's server cannot publish are served otherwise: it gives DataTypeDefinition
// for structures only (a client learns a server enumeration from that attribute alone), so the
// enumeration field has a standard type; and it describes every array field with ValueRank 1,
// so the matrix is a variable of its own and Grid is a one-dimensional array.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/prctl.h>

#include "datatype/tests/type_server.hpp"
#include "datatype/value_json.hpp"

namespace {

using xq::torvan::datatype::testing::structureField;
using xq::torvan::datatype::testing::TypeServer;

constexpr UA_UInt32 kFeaturesType = 3010;
constexpr UA_UInt32 kRangeType = 3020;
constexpr UA_UInt32 kRecipeType = 3030;
constexpr UA_UInt32 kRecipeVariable = 5001;
constexpr UA_UInt32 kBandVariable = 5002;
constexpr UA_UInt32 kMatrixVariable = 5003;

UA_NodeId ns0(UA_UInt32 id) { return UA_NODEID_NUMERIC(0, id); }
UA_NodeId ns1(UA_UInt32 id) { return UA_NODEID_NUMERIC(1, id); }

// An integer type whose bits are named by its OptionSetValues: the server lays it out as its
// built-in type, and a client learns its options from the property.
void addOptionSet(TypeServer& server) {
    UA_SimpleTypeDescription description;
    UA_SimpleTypeDescription_init(&description);
    description.dataTypeId = ns1(kFeaturesType);
    description.name = UA_QUALIFIEDNAME_ALLOC(1, "PeerFeatures");
    description.baseDataType = ns0(UA_NS0ID_UINT16);
    description.builtInType = UA_TYPES_UINT16 + 1;
    UA_ExtensionObject wrapped;
    UA_ExtensionObject_setValueNoDelete(&wrapped, &description, &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
    try {
        server.addKnownType(wrapped);
    } catch (...) {
        UA_SimpleTypeDescription_clear(&description);
        throw;
    }
    UA_SimpleTypeDescription_clear(&description);
    server.addDataTypeNode(kFeaturesType, "PeerFeatures", ns0(UA_NS0ID_UINT16));
    server.addOptionSetValues(kFeaturesType, {"Alarm", "Logging", "Remote"});
}

void addTypes(TypeServer& server) {
    addOptionSet(server);
    server.addStructure(kRangeType, "PeerRange",
                        {structureField("Low", ns0(UA_NS0ID_DOUBLE)), structureField("High", ns0(UA_NS0ID_DOUBLE))},
                        false);
    UA_StructureField grid = structureField("Grid", ns0(UA_NS0ID_DOUBLE));
    grid.valueRank = UA_VALUERANK_ONE_DIMENSION;
    server.addStructure(kRecipeType, "PeerRecipe",
                        {structureField("Name", ns0(UA_NS0ID_STRING)), structureField("Batch", ns0(UA_NS0ID_INT64)),
                         structureField("Limits", ns1(kRangeType)), structureField("State", ns0(UA_NS0ID_SERVERSTATE)),
                         structureField("Features", ns1(kFeaturesType)), grid,
                         structureField("Note", ns0(UA_NS0ID_STRING), true)},
                        true);
}

// A variable under Objects that clients may read and write, holding the value of its JSON, of
// the given ValueRank and ArrayDimensions.
void addWritableVariable(TypeServer& server, UA_UInt32 id, char const* name, UA_NodeId type, char const* json,
                         UA_Int32 valueRank = UA_VALUERANK_SCALAR, std::vector<UA_UInt32> dimensions = {}) {
    xq::Variant const value =
        xq::torvan::datatype::decodeValue(json, UA_Server_getConfig(server.server())->customDataTypes);
    server.addVariable(id, name, *reinterpret_cast<UA_Variant const*>(&value), type, valueRank, std::move(dimensions));
    UA_Byte const access = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    UA_StatusCode const status = UA_Server_writeAccessLevel(server.server(), ns1(id), access);
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string("the access level of ") + name +
                                 " cannot be set: " + UA_StatusCode_name(status));
}

void addVariables(TypeServer& server) {
    addWritableVariable(server, kRecipeVariable, "Recipe", ns1(kRecipeType),
                        R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3030","Name":"Mash","Batch":"9007199254740993",)"
                        R"("Limits":{"Low":62.5,"High":78},"State":3,"Features":5,"Grid":[1,2,3,4,5,6],)"
                        R"("Note":"first run"}})");
    addWritableVariable(server, kBandVariable, "Band", ns1(kRangeType),
                        R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=3020","Low":10,"High":20}})");
    addWritableVariable(server, kMatrixVariable, "Matrix", ns0(UA_NS0ID_DOUBLE),
                        R"({"UaType":11,"Value":[1.5,2.5,3.5,4.5,5.5,6.5],"Dimensions":[2,3]})", 2, {2, 3});
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    long const port = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc != 2 || *end != '\0' || port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: xq-ui-structure-peer PORT\n");
        return 2;
    }
    // The signals that end the peer are taken by sigwait below, also on the server's thread.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    try {
        TypeServer server(static_cast<std::uint16_t>(port), "urn:xq:ui-structure-peer");
        addTypes(server);
        addVariables(server);
        server.start();
        std::printf("READY %s\n", server.url().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopping, &signal);
        server.stop();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "xq-ui-structure-peer: %s\n", error.what());
        return 1;
    }
    return 0;
}
