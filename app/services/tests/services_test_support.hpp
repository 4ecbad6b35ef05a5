// The peers of the service tests: the stack's own server with the nodes the tests browse,
// read, write and page through (children to page, also up to the browse's page limit, a
// custom structure with an optional field and a nested structure, option sets of the
// server's own, methods with optional input arguments, a historized variable served by a
// history backend of ours, which pages with continuation points and answers GoodMoreData),
// and a fixture that connects a ConnectionSession to it on the GLib loop as the workbench
// does.
#pragma once

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/plugin/historydatabase.h>
#include <open62541/server.h>

#include "connection/connection_session.hpp"
#include "connection/tests/connection_session_test_support.hpp"
#include "datatype/schema_metadata.hpp"
#include "datatype/tests/type_server.hpp"
#include "glib_client_pump.hpp"
#include "requests/operation_request.hpp"
#include "requests/operation_runtime.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan::services::testing {

using datatype::testing::structureField;

// Children take the ids right after their parent, so 6000 also uses 6001 to 6005 and 6100 uses
// 6101 to 6112. New ids have to stay clear of these ranges.
inline constexpr UA_UInt32 kPagedParent = 6000;  // five HasComponent children
inline constexpr UA_UInt32 kManyParent = 6100;   // twelve HasComponent children
inline constexpr UA_UInt32 kInnerType = 3001;    // {a Int32, b Double}
inline constexpr UA_UInt32 kOuterType = 3010;    // {name String, inner Inner, note String optional}
inline constexpr UA_UInt32 kOuterVariable = 5001;
inline constexpr UA_UInt32 kDoubleVariable = 5002;
inline constexpr UA_UInt32 kHistoryVariable = 5003;
inline constexpr UA_UInt32 kIntegerVariable = 5009;  // DataType Integer (abstract), an Int32 -7
inline constexpr UA_UInt32 kAnyVariable = 5010;      // DataType BaseDataType of any rank, a Double 0
inline constexpr UA_UInt32 kMethodsObject = 7000;
inline constexpr UA_UInt32 kScaleMethod = 7001;  // (Outer settings, Double factor) -> Outer
inline constexpr UA_UInt32 kFailMethod = 7002;   // (Int32) -> BadInvalidArgument
inline constexpr UA_UInt32 kNoArgumentsMethod = 7003;

// 256 server pages of two references, and one more reference: the browse page limit.
inline constexpr UA_UInt32 kFullPagesParent = 20000;      // 512 HasComponent children
// With two references to a page, 512 children fill exactly 256 pages and the 513th needs one more.
// The children of 20000 end at 20512, below this parent's id.
inline constexpr UA_UInt32 kOverFullPagesParent = 21000;  // 513 HasComponent children

// Option sets of the server's own, and variables of them.
inline constexpr UA_UInt32 kFlagsType = 3020;          // UInt32 subtype, OptionSetValues Read, "", Write, Execute
inline constexpr UA_UInt32 kFeaturesType = 3030;       // OptionSet subtype, OptionSetValues a to j
inline constexpr UA_UInt32 kLookalikeType = 3040;      // {Value, ValidBits} under Structure, OptionSetValues x
inline constexpr UA_UInt32 kFlagsVariable = 5004;      // Flags 5 (Read, Write)
inline constexpr UA_UInt32 kFeaturesVariable = 5005;   // Features, Value 05 00, ValidBits FF 03
inline constexpr UA_UInt32 kLookalikeVariable = 5006;  // Lookalike, Value 01, ValidBits 01
inline constexpr UA_UInt32 kLargeBytesVariable = 5007;  // ByteString of 100,000 bytes, byte i is i % 251
inline constexpr UA_UInt32 kLargeArrayVariable = 5008;  // Double[1000000], element i is i / 2

// Methods with HasOptionalInputArgumentDescription references: (inputs, references).
inline constexpr UA_UInt32 kTwoOfTwoOptionalMethod = 7004;    // (2 Int32, 2)
inline constexpr UA_UInt32 kOneOfThreeOptionalMethod = 7005;  // (3 Int32, 1)
// More references than inputs: taking one from the other to get the number of required inputs
// would give 2 - 5 = -3.
inline constexpr UA_UInt32 kFiveForTwoOptionalMethod = 7006;  // (2 Int32, 5)

// The values have the indexes 0 to 4, lie one second apart and are ten times their index, so the
// last one is 40.
inline constexpr std::size_t kHistoryValues = 5;
// The stack's server keeps at most this many continuation points per session.
inline constexpr int kServerContinuationPoints = 5;

// The memory layout of kInnerType. Order and types of the members must match the fields registered
// in the constructor of ServicesTestServer, since the stack reads this struct through that type.
struct Inner {
    UA_Int32 a;
    UA_Double b;
};
// The memory layout of kOuterType. The stack holds an optional scalar member as a pointer that is
// null when the member is absent, which is why note is a UA_String* and name is not.
struct Outer {
    UA_String name;
    Inner inner;
    UA_String* note;
};
// The layout of an OptionSet structure.
struct Bits {
    UA_ByteString value;
    UA_ByteString validBits;
};

// UA_DateTime counts steps of 100 ns, so the index is scaled by UA_DATETIME_SEC: index 3 lies
// three seconds after the base.
inline UA_DateTime historyTime(std::size_t index) {
    // 2024-01-01T00:00:00Z plus one second per value.
    return UA_DateTime_fromUnixTime(1704067200) + static_cast<UA_DateTime>(index) * UA_DATETIME_SEC;
}

// A history backend that serves kHistoryValues fixed values of one node, page by page.
struct HistoryBackend {
    // Atomic, so that a test may look at the counters while the server answers. A release counts
    // only here, and a read counts even when no value lies in its range; requests for other nodes
    // count in neither.
    std::atomic<int> releases{0};
    std::atomic<int> reads{0};

    // Fills one result for each requested node. The backend remembers nothing between pages: the
    // continuation point holds the index of the next value as decimal text. With five values and
    // two to a page, the first page has 0 and 1 and the point "2", the next has 2 and 3 and the
    // point "4", and the last has 4 and no point.
    static void readRaw(UA_Server*, void* context, UA_NodeId const*, void*, UA_RequestHeader const*,
                        UA_ReadRawModifiedDetails const* details, UA_TimestampsToReturn, UA_Boolean release,
                        std::size_t count, UA_HistoryReadValueId const* nodes, UA_HistoryReadResponse* response,
                        UA_HistoryData* const* const data) {
        // The context is the history member, put into the server's configuration by the
        // constructor of ServicesTestServer.
        auto& self = *static_cast<HistoryBackend*>(context);
        // The service as a whole succeeds; a node that cannot be served is reported in its own
        // result, and the loop goes on with the next.
        response->responseHeader.serviceResult = UA_STATUSCODE_GOOD;
        for (std::size_t n = 0; n < count; ++n) {
            UA_HistoryReadResult& result = response->results[n];
            if (!UA_NodeId_equal(&nodes[n].nodeId, &historyNode())) {
                result.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
                continue;
            }
            // A release only gives up a continuation point. No state is held for one, so there is
            // nothing to free, but the branch must come before the reading part, or a release
            // would deliver another page.
            if (release) {
                ++self.releases;
                result.statusCode = UA_STATUSCODE_GOOD;
                continue;
            }
            ++self.reads;
            std::size_t start = 0;
            // Reads back the index that an earlier page left below: "2" resumes at the third
            // value. Without a point the read starts at index 0.
            if (nodes[n].continuationPoint.length > 0)
                start = std::stoul(std::string(reinterpret_cast<char const*>(nodes[n].continuationPoint.data),
                                               nodes[n].continuationPoint.length));
            // Holds indexes into the whole series, not values. The start is included and the end
            // is not: from second 1 to second 3 gives the indexes 1 and 2.
            std::vector<std::size_t> inRange;
            for (std::size_t i = start; i < kHistoryValues; ++i)
                if (historyTime(i) >= details->startTime && historyTime(i) < details->endTime) inRange.push_back(i);
            if (inRange.empty()) {
                result.statusCode = UA_STATUSCODE_GOODNODATA;
                continue;
            }
            // A limit of 0 means no limit. The type of std::min is spelled out because a size_t
            // and a 32-bit number are compared.
            std::size_t const page = details->numValuesPerNode == 0
                                         ? inRange.size()
                                         : std::min<std::size_t>(inRange.size(), details->numValuesPerNode);
            UA_HistoryData* history = data[n];
            // Allocated by the stack's own function because the stack frees the values together
            // with the response. The elements start zeroed, so the flags not set below stay false.
            history->dataValues = static_cast<UA_DataValue*>(UA_Array_new(page, &UA_TYPES[UA_TYPES_DATAVALUE]));
            history->dataValuesSize = page;
            for (std::size_t i = 0; i < page; ++i) {
                UA_Double value = 10.0 * static_cast<double>(inRange[i]);
                // Copied, since value ends with each turn of the loop.
                UA_Variant_setScalarCopy(&history->dataValues[i].value, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
                // A member of a DataValue counts only with its flag set; without the flag the
                // value would not reach the client.
                history->dataValues[i].hasValue = true;
                history->dataValues[i].sourceTimestamp = historyTime(inRange[i]);
                history->dataValues[i].hasSourceTimestamp = true;
            }
            if (page < inRange.size()) {
                // inRange[page] is the first value that did not fit. Its index in the series is
                // stored, not its place in this page, so the next call can start there directly.
                std::string const next = std::to_string(inRange[page]);
                UA_ByteString_allocBuffer(&result.continuationPoint, next.size());
                std::memcpy(result.continuationPoint.data, next.data(), next.size());
                result.statusCode = UA_STATUSCODE_GOODMOREDATA;
            } else {
                result.statusCode = UA_STATUSCODE_GOOD;
            }
        }
    }

    // Returns a reference because the caller needs an address for UA_NodeId_equal.
    static UA_NodeId const& historyNode() {
        static UA_NodeId const id = UA_NODEID_NUMERIC(1, kHistoryVariable);
        return id;
    }
};

// Adds an object below the Objects folder and its children by HasComponent. Child i has the id
// parent + 1 + i and the parent's name in its own: the first one below Paged is PagedChild0, with
// id 6001.
inline void addChildren(UA_Server* server, UA_UInt32 parent, char const* parentName, int count) {
    UA_ObjectAttributes attributes = UA_ObjectAttributes_default;
    UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, parent), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                            UA_QUALIFIEDNAME(1, const_cast<char*>(parentName)),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), attributes, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        std::string const name = std::string(parentName) + "Child" + std::to_string(i);
        UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, parent + 1 + static_cast<UA_UInt32>(i)),
                                UA_NODEID_NUMERIC(1, parent), UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                UA_QUALIFIEDNAME(1, const_cast<char*>(name.c_str())),
                                UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), attributes, nullptr, nullptr);
    }
}

// The server every service test talks to; started once per test program.
class ServicesTestServer {
public:
    // The order matters: a type is registered before the variables and methods that use it, a
    // variable exists before its reads are counted, and the server starts last, when the address
    // space is complete.
    ServicesTestServer() {
        UA_Server* s = server_.server();
        UA_ServerConfig* config = UA_Server_getConfig(s);
        // Small server pages, so that browsing follows and releases continuation points.
        config->maxReferencesPerNode = 2;
        config->historyDatabase.context = &history;
        config->historyDatabase.readRaw = &HistoryBackend::readRaw;

        addChildren(s, kPagedParent, "Paged", 5);
        addChildren(s, kManyParent, "Many", 12);
        addChildren(s, kFullPagesParent, "FullPages", 512);
        addChildren(s, kOverFullPagesParent, "OverFullPages", 513);

        // Inner goes first because Outer's definition refers to it by id and holds it by value, so
        // Outer's layout depends on Inner's.
        UA_DataType* inner = server_.addStructure(kInnerType, "Inner",
                                                  {structureField("a", UA_NODEID_NUMERIC(0, UA_NS0ID_INT32)),
                                                   structureField("b", UA_NODEID_NUMERIC(0, UA_NS0ID_DOUBLE))},
                                                  false);
        // The fourth argument is true here and false for the other structures of this class; Outer
        // is the one with an optional field.
        outerType = server_.addStructure(kOuterType, "Outer",
                                         {structureField("name", UA_NODEID_NUMERIC(0, UA_NS0ID_STRING)),
                                          structureField("inner", UA_NODEID_NUMERIC(1, kInnerType)),
                                          structureField("note", UA_NODEID_NUMERIC(0, UA_NS0ID_STRING), true)},
                                         true);
        (void)inner;
        UA_String note = UA_STRING(const_cast<char*>("first"));
        // The variant below only borrows these locals. Adding the node copies the value, so they
        // may end with the constructor.
        Outer value{UA_STRING(const_cast<char*>("pump")), {7, 2.5}, &note};
        UA_Variant variant;
        UA_Variant_setScalar(&variant, &value, outerType);
        addVariable(kOuterVariable, "Settings", variant, UA_NODEID_NUMERIC(1, kOuterType));
        countValueReads(kOuterVariable);

        addOptionSets();
        addMethods(s);

        UA_Double level = 1.25;
        UA_Variant_setScalar(&variant, &level, &UA_TYPES[UA_TYPES_DOUBLE]);
        addVariable(kDoubleVariable, "Level", variant, UA_NODEID_NUMERIC(0, UA_NS0ID_DOUBLE));
        countValueReads(kDoubleVariable);
        // Uses the same variant as Level, so the current value is 1.25 as well. The history does
        // not come from it but from HistoryBackend.
        addVariable(kHistoryVariable, "Trend", variant, UA_NODEID_NUMERIC(0, UA_NS0ID_DOUBLE));
        UA_Int32 offset = -7;
        UA_Variant_setScalar(&variant, &offset, &UA_TYPES[UA_TYPES_INT32]);
        // The declared type is the abstract Integer and the value an Int32, so the DataType
        // attribute alone does not tell which type the value has.
        addVariable(kIntegerVariable, "Offset", variant, UA_NODEID_NUMERIC(0, UA_NS0ID_INTEGER));
        UA_Double zero = 0;
        UA_Variant_setScalar(&variant, &zero, &UA_TYPES[UA_TYPES_DOUBLE]);
        addVariable(kAnyVariable, "Anything", variant, UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE), UA_VALUERANK_ANY);
        addLargeValues();
        server_.start();
    }

    std::string const& url() const { return server_.url(); }
    UA_Server* server() { return server_.server(); }

    // The variable's value, read on the server's side.
    template <typename Visit>
    void readValue(UA_UInt32 id, Visit visit) {
        // Reads without a client, so a test can check a write independently of the services. The
        // value is only lent to visit and is cleared afterwards; what a test wants to keep it has
        // to copy.
        UA_Variant value;
        UA_Variant_init(&value);
        // ASSERT_EQ returns from this function when it fails, so visit is not called without a
        // value.
        ASSERT_EQ(UA_Server_readValue(server_.server(), UA_NODEID_NUMERIC(1, id), &value), UA_STATUSCODE_GOOD);
        visit(value);
        UA_Variant_clear(&value);
    }

    HistoryBackend history;
    UA_DataType* outerType = nullptr;
    // Reads of the Value attribute of kOuterVariable, kDoubleVariable and kLargeBytesVariable,
    // counted by the server.
    std::atomic<int> outerValueReads{0};
    std::atomic<int> doubleValueReads{0};
    std::atomic<int> largeBytesValueReads{0};

    // How many input arguments the last call of a method with optional arguments carried.
    static inline std::atomic<std::size_t> optionalCallInputs{0};

private:
    // The stack calls this when the value is read. The fifth parameter is the node's context,
    // which countValueReads has set to the counter of that variable.
    static void countRead(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void* counter, UA_NumericRange const*,
                          UA_DataValue const*) {
        ++*static_cast<std::atomic<int>*>(counter);
    }

    void countValueReads(UA_UInt32 id) {
        UA_NodeId const node = UA_NODEID_NUMERIC(1, id);
        // Any id other than the first two falls through to largeBytesValueReads, so one more
        // counted variable needs a branch of its own here.
        std::atomic<int>* const counter = id == kOuterVariable   ? &outerValueReads
                                          : id == kDoubleVariable ? &doubleValueReads
                                                                  : &largeBytesValueReads;
        // Set before the callback, which uses the context without a check.
        UA_Server_setNodeContext(server_.server(), node, counter);
        // The second member would be the callback for writes; with null there, writes are not
        // counted.
        UA_ValueCallback callback{&countRead, nullptr};
        if (UA_Server_setVariableNode_valueCallback(server_.server(), node, callback) != UA_STATUSCODE_GOOD)
            throw std::runtime_error("setVariableNode_valueCallback failed");
    }

    // Option sets of the server's own: an integer one, an OptionSet structure, and a structure
    // of the same shape that does not derive from OptionSet.
    void addOptionSets() {
        // The type node has to exist before the property with its option names can be attached to
        // it.
        server_.addDataTypeNode(kFlagsType, "Flags", UA_NODEID_NUMERIC(0, UA_NS0ID_UINT32));
        server_.addOptionSetValues(kFlagsType, {"Read", "", "Write", "Execute"});
        // 5 is binary 101: bit 0 is Read and bit 2 is Write. Bit 1 has the empty name and is not
        // set.
        UA_UInt32 flags = 5;
        UA_Variant variant;
        UA_Variant_setScalar(&variant, &flags, &UA_TYPES[UA_TYPES_UINT32]);
        addVariable(kFlagsVariable, "Permissions", variant, UA_NODEID_NUMERIC(1, kFlagsType));

        // Features and Lookalike share these fields, so they have the same layout and both can be
        // filled from Bits.
        std::vector<UA_StructureField> const bits = {
            structureField("Value", UA_NODEID_NUMERIC(0, UA_NS0ID_BYTESTRING)),
            structureField("ValidBits", UA_NODEID_NUMERIC(0, UA_NS0ID_BYTESTRING))};
        UA_DataType const* features =
            server_.addStructure(kFeaturesType, "Features", bits, false, UA_NODEID_NUMERIC(0, UA_NS0ID_OPTIONSET));
        server_.addOptionSetValues(kFeaturesType, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
        // The bytes run from the lowest bits up: 05 sets bits 0 and 2, which are a and c.
        // ValidBits FF 03 reads as 0x03FF, the ten lowest bits, one for each name from a to j.
        UA_Byte value[] = {0x05, 0x00};
        UA_Byte valid[] = {0xFF, 0x03};
        Bits featureBits{{2, value}, {2, valid}};
        UA_Variant_setScalar(&variant, &featureBits, features);
        addVariable(kFeaturesVariable, "Features", variant, UA_NODEID_NUMERIC(1, kFeaturesType));

        UA_DataType const* lookalike = server_.addStructure(kLookalikeType, "Lookalike", bits, false);
        server_.addOptionSetValues(kLookalikeType, {"x"});
        UA_Byte one[] = {0x01};
        // Both members point at the same byte. That works because the server copies the value and
        // nothing here clears it.
        Bits lookalikeBits{{1, one}, {1, one}};
        UA_Variant_setScalar(&variant, &lookalikeBits, lookalike);
        addVariable(kLookalikeVariable, "Lookalike", variant, UA_NODEID_NUMERIC(1, kLookalikeType));
    }

    // Scales inner.b of a copy of the settings by the factor (1 when left out).
    static UA_StatusCode scale(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const*, void*,
                               std::size_t inputSize, UA_Variant const* input, std::size_t, UA_Variant* output) {
        // The settings are required, since they supply both the value and the type of the output.
        if (inputSize < 1 || input[0].data == nullptr) return UA_STATUSCODE_BADARGUMENTSMISSING;
        double const factor = inputSize > 1 ? *static_cast<UA_Double const*>(input[1].data) : 1.0;
        // The deep copy is made first and only the copy is scaled, so the caller's input stays as
        // it was: with 2.5 in inner.b and a factor of 2 the output has 5.0. The cast relies on the
        // argument being an Outer, as addMethods declares it.
        UA_StatusCode const status = UA_Variant_setScalarCopy(output, input[0].data, input[0].type);
        if (status == UA_STATUSCODE_GOOD) static_cast<Outer*>(output->data)->inner.b *= factor;
        return status;
    }
    static UA_StatusCode fail(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const*, void*,
                              std::size_t, UA_Variant const*, std::size_t, UA_Variant*) {
        // Only the method's own result is Bad; the Call service that carries it still succeeds.
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    static UA_StatusCode countInputs(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const*,
                                     void*, std::size_t inputSize, UA_Variant const*, std::size_t, UA_Variant*) {
        // One counter serves the three methods with optional arguments, so a test has to look at
        // it before the next such call overwrites it.
        optionalCallInputs = inputSize;
        return UA_STATUSCODE_GOOD;
    }
    static UA_StatusCode nothing(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const*, void*,
                                 std::size_t, UA_Variant const*, std::size_t, UA_Variant*) {
        return UA_STATUSCODE_GOOD;
    }

    // The name is borrowed and must live until the method node has been added, which the literals
    // passed here do. The rank is set explicitly because the 0 left by UA_Argument_init would mean
    // an array of one or more dimensions.
    static UA_Argument argument(char const* name, UA_NodeId type) {
        UA_Argument a;
        UA_Argument_init(&a);
        a.name = UA_STRING(const_cast<char*>(name));
        a.dataType = type;
        a.valueRank = UA_VALUERANK_SCALAR;
        return a;
    }

    void addMethods(UA_Server* s) {
        UA_ObjectAttributes object = UA_ObjectAttributes_default;
        // The methods below are added as components of this object, so it has to come first.
        UA_Server_addObjectNode(s, UA_NODEID_NUMERIC(1, kMethodsObject), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                UA_QUALIFIEDNAME(1, const_cast<char*>("Methods")),
                                UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), object, nullptr, nullptr);
        // Throws on a failure, so that a method that cannot be added stops the construction of the
        // server instead of surfacing later as an odd test result.
        auto add = [&](UA_UInt32 id, char const* name, UA_MethodCallback callback, std::vector<UA_Argument> inputs,
                       std::vector<UA_Argument> outputs) {
            UA_MethodAttributes attributes = UA_MethodAttributes_default;
            attributes.executable = true;
            attributes.userExecutable = true;
            UA_StatusCode const status = UA_Server_addMethodNode(
                s, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(1, kMethodsObject),
                UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), UA_QUALIFIEDNAME(1, const_cast<char*>(name)), attributes,
                callback, inputs.size(), inputs.data(), outputs.size(), outputs.data(), nullptr, nullptr);
            if (status != UA_STATUSCODE_GOOD)
                throw std::runtime_error(std::string("addMethodNode: ") + UA_StatusCode_name(status));
        };
        // The second input has an empty name, so a client can tell it from the others by its
        // position only.
        add(kScaleMethod, "Scale", &scale,
            {argument("settings", UA_NODEID_NUMERIC(1, kOuterType)),
             argument("", UA_NODEID_NUMERIC(0, UA_NS0ID_DOUBLE))},
            {argument("scaled", UA_NODEID_NUMERIC(1, kOuterType))});
        add(kFailMethod, "Fail", &fail, {argument("x", UA_NODEID_NUMERIC(0, UA_NS0ID_INT32))}, {});
        add(kNoArgumentsMethod, "Nothing", &nothing, {}, {});

        auto integers = [&](std::vector<char const*> const& names) {
            std::vector<UA_Argument> arguments;
            for (char const* name : names) arguments.push_back(argument(name, UA_NODEID_NUMERIC(0, UA_NS0ID_INT32)));
            return arguments;
        };
        add(kTwoOfTwoOptionalMethod, "TwoOfTwoOptional", &countInputs, integers({"x", "y"}), {});
        // Comes after the method node: the properties hang below it and the references start from
        // it.
        addOptionalArgumentDescriptions(s, kTwoOfTwoOptionalMethod, 2);
        add(kOneOfThreeOptionalMethod, "OneOfThreeOptional", &countInputs, integers({"a", "b", "c"}), {});
        addOptionalArgumentDescriptions(s, kOneOfThreeOptionalMethod, 1);
        add(kFiveForTwoOptionalMethod, "FiveForTwoOptional", &countInputs, integers({"x", "y"}), {});
        addOptionalArgumentDescriptions(s, kFiveForTwoOptionalMethod, 5);
    }

    // `count` HasOptionalInputArgumentDescription references from the method, each to a
    // property of its own (ids method * 10 + i).
    static void addOptionalArgumentDescriptions(UA_Server* s, UA_UInt32 method, UA_UInt32 count) {
        for (UA_UInt32 i = 0; i < count; ++i) {
            // Gives each method a range of ten ids: 7005 uses 70050, and 7006 uses 70060 to 70064.
            // With more than ten references the ranges would overlap.
            UA_UInt32 const id = method * 10 + i;
            std::string const name = "OptionalArgument" + std::to_string(i);
            UA_VariableAttributes attributes = UA_VariableAttributes_default;
            attributes.valueRank = UA_VALUERANK_SCALAR;
            UA_StatusCode status = UA_Server_addVariableNode(
                s, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(1, method), UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY),
                UA_QUALIFIEDNAME(1, const_cast<char*>(name.c_str())), UA_NODEID_NUMERIC(0, UA_NS0ID_PROPERTYTYPE),
                attributes, nullptr, nullptr);
            // The node above is tied to the method by HasProperty alone, so the reference that
            // marks an optional input is added separately, and only if the node exists. The check
            // below then covers both steps.
            if (status == UA_STATUSCODE_GOOD)
                status = UA_Server_addReference(s, UA_NODEID_NUMERIC(1, method),
                                                UA_NODEID_NUMERIC(0, UA_NS0ID_HASOPTIONALINPUTARGUMENTDESCRIPTION),
                                                UA_EXPANDEDNODEID_NUMERIC(1, id), true);
            if (status != UA_STATUSCODE_GOOD)
                throw std::runtime_error(std::string("optional argument description: ") + UA_StatusCode_name(status));
        }
    }

    // Values above what the page is shown whole (the typed read's preview) and, for the array,
    // above the 4 MiB of JSON an ordinary value text may hold.
    void addLargeValues() {
        std::vector<UA_Byte> bytes(100000);
        // 251 is a prime just below 256, so the pattern does not line up with blocks of 256 bytes:
        // byte 256 holds 5, not 0, and a block that is shifted or repeated shows.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<UA_Byte>(i % 251);
        UA_ByteString blob{bytes.size(), bytes.data()};
        UA_Variant variant;
        UA_Variant_setScalar(&variant, &blob, &UA_TYPES[UA_TYPES_BYTESTRING]);
        addVariable(kLargeBytesVariable, "Blob", variant, UA_NODEID_NUMERIC(0, UA_NS0ID_BYTESTRING));
        countValueReads(kLargeBytesVariable);
        std::vector<UA_Double> levels(1000000);
        // Halves are exact in binary, so element 3 is precisely 1.5 and can be compared without a
        // tolerance.
        for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<double>(i) / 2;
        UA_Variant_setArray(&variant, levels.data(), levels.size(), &UA_TYPES[UA_TYPES_DOUBLE]);
        // The rank has to be given here, because addVariable declares a scalar by default and this
        // value is an array.
        addVariable(kLargeArrayVariable, "Levels", variant, UA_NODEID_NUMERIC(0, UA_NS0ID_DOUBLE),
                    UA_VALUERANK_ANY);
    }

    void addVariable(UA_UInt32 id, char const* name, UA_Variant const& value, UA_NodeId dataType,
                     UA_Int32 valueRank = UA_VALUERANK_SCALAR) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        // A flat copy that shares its memory with the caller's variant, so the attributes must not
        // be cleared here. The stack makes a copy of its own for the node.
        attributes.value = value;
        attributes.dataType = dataType;
        // Set explicitly: the stack's defaults differ between versions.
        attributes.valueRank = valueRank;
        // History may be read from each variable as far as the access level goes, but the backend
        // serves kHistoryVariable only and answers BadHistoryOperationUnsupported for the others.
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE | UA_ACCESSLEVELMASK_HISTORYREAD;
        UA_StatusCode const status = UA_Server_addVariableNode(
            server_.server(), UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>(name)),
            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
        if (status != UA_STATUSCODE_GOOD)
            throw std::runtime_error(std::string("addVariable: ") + UA_StatusCode_name(status));
    }

    // Declared last and therefore destroyed first, while the history backend and the counters that
    // its callbacks use still exist.
    datatype::testing::TypeServer server_;
};

// The first caller builds the server and later ones get the same object. Values written and
// counters raised by one test are still there in the next, so a test should compare a counter with
// its earlier reading, not with 0.
inline ServicesTestServer& sharedServer() {
    static ServicesTestServer* server = new ServicesTestServer();  // lives until the program ends
    return *server;
}

// A connected ConnectionSession on a GLib context of its own, an operation runtime whose
// answers the test collects, and a helper that sends one operation and waits for its answer.
class ConnectedSession {
public:
    // Returns only with a ready session and throws otherwise, so a test can use the services at
    // once. The preferences are filled in before the session is made from them.
    explicit ConnectedSession(std::string const& url) {
        preferences.security.trustMode = "acceptAll";
        // The folder is new and empty, so no certificate is known in it beforehand; the trust mode
        // above lets the connection go ahead all the same.
        std::filesystem::create_directories(folder.path() + "/pki");
        preferences.security.pkiFolderPath = folder.path() + "/pki";
        preferences.endpointUrl = url;
        session = std::make_unique<ConnectionSession>(
            queue.post(), nullptr, [](xq::ClientConfig& config) { config.useGtkEventLoop(65536); }, log, preferences,
            discovery, recorder.hooks(), &runtime, &metadata);
        session->connect(1);
        // Connecting makes progress only while this thread pumps. The message of the failure
        // carries the status, the phase and the log.
        if (!pumpUntil([&] { return session->ready(); }, 20000))
            throw std::runtime_error("session does not connect: " + torvan::testing::statusName(session->lastStatus()) +
                                     " in phase " + ConnectionSession::phaseName(session->phase()) + lastLog());
    }
    ~ConnectedSession() {
        // Operations a test left pending answer into its own (by now gone) variables: drop
        // them before the session's shut-down would answer them.
        runtime.shutdown();
        // The check covers a test that has already dropped the session itself.
        if (session) session->shutdown();
        // Runs what the shut-down has posted while the members of this object still exist.
        queue.runAll();
    }

    // Joins all recorded entries, not just the last one, each on a line of its own.
    std::string lastLog() const {
        std::string text;
        for (auto const& entry : log->entries) text += "\n  " + entry.message;
        return text;
    }

    // Returns false when the time runs out and reports no failure itself, so the caller decides
    // what that means. The condition is asked once in each turn, which lets tests count turns with
    // it.
    bool pumpUntil(std::function<bool()> const& done, int timeoutMs = 10000) {
        return xq::test::iterateGlibUntil(
            [&] {
                // The queue runs on both sides of iterate(): first what was posted since the last
                // turn, then what iterate() itself has posted, so done() sees the effects in the
                // same turn.
                queue.runAll();
                if (session) session->iterate();
                queue.runAll();
                return done();
            },
            timeoutMs, loop.context());
    }

    // Registers an operation whose answer lands in `answer`.
    std::uint64_t add(std::optional<OperationResult>& answer) {
        // The answer is captured by reference, so the variable has to live until the answer has
        // come or runtime.shutdown() has dropped the operation.
        return runtime.add([&answer](OperationResult result) { answer = std::move(result); });
    }

    // Sends the operation through `execute` and waits for its single answer.
    template <typename Service>
    OperationResult run(Service& service, nlohmann::ordered_json request) {
        std::optional<OperationResult> answer;
        // The id has to be registered before execute, because the service answers through it.
        auto const id = add(answer);
        service.execute(id, OperationRequest::decode(std::move(request)));
        if (!pumpUntil([&] { return answer.has_value(); })) {
            ADD_FAILURE() << "no answer";
            // A status other than Good, so that the caller's own check fails too instead of an
            // empty optional being read.
            return {0xFFFFFFFFu, nullptr};
        }
        return *answer;
    }

    // Declared first and so destroyed last: the other members may use its context until they are
    // gone.
    xq::test::GlibClientPump loop;
    std::shared_ptr<torvan::testing::RecordingLogSink> log = std::make_shared<torvan::testing::RecordingLogSink>();
    // Members are built in the order of their declaration, and several need earlier ones: runtime
    // takes the queue, profiles takes passwords, and preferences takes profiles and settings.
    // Moving one up can hand over an object that does not exist yet.
    torvan::testing::TaskQueue queue;
    OperationRuntime runtime{queue.post()};
    datatype::SchemaMetadata metadata;
    torvan::testing::TempFolder folder;
    torvan::testing::MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>("", "", passwords);
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    ConnectionPreferences preferences{profiles, settings};
    torvan::testing::FixedEndpoints discovery;
    torvan::testing::HookRecorder recorder;
    // Declared last because it is given pointers or references to members above, such as runtime
    // and metadata, and has to be destroyed before them.
    std::unique_ptr<ConnectionSession> session;
};

}  // namespace xq::torvan::services::testing
