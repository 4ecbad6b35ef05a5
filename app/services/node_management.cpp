// The node-management operations of AddressSpaceService: "PrepareAddNodeAttributes",
// "AddNode", "AddReference", "DeleteNode" and "DeleteReference", each one request with a single
// item, answered with the item's outcome. Browsing lives in address_space_service.cpp.
#include "services/address_space_service.hpp"

#include <type_traits>
#include <utility>

#include <open62541/util.h>

#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include "datatype/data_type_schema.hpp"
#include "datatype/display_text.hpp"
#include "datatype/value_json.hpp"
#include "services/service_support.hpp"
#include "services/typed_value_result.hpp"

namespace xq::torvan {

using namespace services;

namespace {

// The attribute structure of each concrete node class.
UA_DataType const* attributesType(std::uint32_t nodeClass) {
    // Matches one class at a time: Object (1) and Variable (2) combined as 3 give null, as does 0.
    // defaultAttributes() turns null into an error, and a new class needs a case in both
    // functions.
    switch (nodeClass) {
        case UA_NODECLASS_OBJECT: return &UA_TYPES[UA_TYPES_OBJECTATTRIBUTES];
        case UA_NODECLASS_VARIABLE: return &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES];
        case UA_NODECLASS_METHOD: return &UA_TYPES[UA_TYPES_METHODATTRIBUTES];
        case UA_NODECLASS_OBJECTTYPE: return &UA_TYPES[UA_TYPES_OBJECTTYPEATTRIBUTES];
        case UA_NODECLASS_VARIABLETYPE: return &UA_TYPES[UA_TYPES_VARIABLETYPEATTRIBUTES];
        case UA_NODECLASS_REFERENCETYPE: return &UA_TYPES[UA_TYPES_REFERENCETYPEATTRIBUTES];
        case UA_NODECLASS_DATATYPE: return &UA_TYPES[UA_TYPES_DATATYPEATTRIBUTES];
        case UA_NODECLASS_VIEW: return &UA_TYPES[UA_TYPES_VIEWATTRIBUTES];
        default: return nullptr;
    }
}

// The default attribute structure of the class as a Variant. Every default is set here, not
// taken from the stack's *_default constants: those differ between stack versions (the
// variable value rank among them).
xq::Variant defaultAttributes(std::uint32_t nodeClass, UA_LocalizedText const& displayName) {
    UA_DataType const* type = attributesType(nodeClass);
    if (type == nullptr) throw OperationError(UA_STATUSCODE_BADNODECLASSINVALID, "The node class is unknown");
    xq::Variant value(type);  // an initialised structure: empty texts, zero masks
    void* data = value.data();
    // Generic because the attribute structures share these fields by name but have no common base
    // type.
    auto common = [&](auto& attributes) {
        // Only the display name is marked as specified. The further defaults set below are filled
        // in without their mask bits.
        attributes.specifiedAttributes = UA_NODEATTRIBUTESMASK_DISPLAYNAME;
        // A deep copy, since displayName is borrowed from the caller while the Variant owns and
        // frees its structure.
        UA_LocalizedText_copy(&displayName, &attributes.displayName);
    };
    // Each cast relies on the Variant having been built from attributesType() for the same class,
    // so the two switches must agree. No default case is needed, because an unknown class has
    // thrown above.
    switch (nodeClass) {
        case UA_NODECLASS_OBJECT: common(*static_cast<UA_ObjectAttributes*>(data)); break;
        case UA_NODECLASS_VARIABLE: {
            auto& a = *static_cast<UA_VariableAttributes*>(data);
            common(a);
            // A numeric node id holds no allocated memory, so plain assignment is enough and
            // nothing leaks.
            a.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
            a.valueRank = UA_VALUERANK_SCALAR;
            // The bits are 0x01, 0x20 and 0x40, together 0x61: reading the value and writing its
            // status and timestamp. The bit for writing the value itself is not set.
            a.accessLevel =
                UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_STATUSWRITE | UA_ACCESSLEVELMASK_TIMESTAMPWRITE;
            a.userAccessLevel = 0;
            a.minimumSamplingInterval = 0.0;
            a.historizing = false;
            break;
        }
        case UA_NODECLASS_METHOD: {
            auto& a = *static_cast<UA_MethodAttributes*>(data);
            common(a);
            a.executable = true;
            a.userExecutable = true;
            break;
        }
        case UA_NODECLASS_OBJECTTYPE: common(*static_cast<UA_ObjectTypeAttributes*>(data)); break;
        case UA_NODECLASS_VARIABLETYPE: {
            auto& a = *static_cast<UA_VariableTypeAttributes*>(data);
            common(a);
            a.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
            a.valueRank = UA_VALUERANK_SCALAR;
            a.isAbstract = false;
            break;
        }
        case UA_NODECLASS_REFERENCETYPE: common(*static_cast<UA_ReferenceTypeAttributes*>(data)); break;
        case UA_NODECLASS_DATATYPE: common(*static_cast<UA_DataTypeAttributes*>(data)); break;
        case UA_NODECLASS_VIEW: common(*static_cast<UA_ViewAttributes*>(data)); break;
    }
    return value;
}

bool nodeClassFits(std::uint64_t value, bool allowZero) {
    // Tested before the cast, which would cut the value to 32 bits: 0x100000001 would become 1 and
    // pass as Object.
    if (value > 0xFFFFFFFFu) return false;
    // Zero is the unspecified class. AddReference accepts it for its target, while the operations
    // that create a node need a concrete class.
    return (allowZero && value == 0) || support::isConcreteNodeClass(static_cast<unsigned int>(value));
}

}  // namespace

// Attaches to a pending service call with one item and posts its outcome. Two statuses are kept
// apart: status is that of the request as a whole and decides whether an entry is sent,
// entry->statusCode is that of the item. Response is named by the caller because it cannot be
// deduced, while Pending is deduced.
template <typename Response, typename Pending>
void AddressSpaceService::sendItem(std::uint64_t operationId, CallbackToken const& token, Pending&& pending) {
    std::move(pending).then([this, operationId, token](xq::Result<Response, xq::Error> result) {
        if (!token.alive()) return;
        // Stays in place if the result holds neither a value nor an error.
        std::uint32_t status = UA_STATUSCODE_BADINVALIDSTATE;
        auto entry = std::make_shared<AddNodeEntry>();
        if (result.hasValue()) {
            Response const& response = result.value();
            status = response.responseHeader.serviceResult;
            if (status == kGood) {
                if (response.results.size != 1) {
                    status = UA_STATUSCODE_BADUNEXPECTEDERROR;
                } else if constexpr (std::is_same_v<Response, xq::AddNodesResponse>) {
                    // Only AddNodes answers with a structure holding a node id; the other
                    // responses used here hold bare status codes. The choice is made at compile
                    // time, as the members read here do not exist on a status code.
                    entry->statusCode = response.results[0].statusCode;
                    entry->addedNodeId = support::nodeIdText(response.results[0].addedNodeId);
                } else {
                    entry->statusCode = response.results[0];
                }
            }
        } else if (result.hasError()) {
            status = result.error().code();
        }
        post_([this, operationId, token, status, entry] {
            // Tested again, since the token may have died before the main loop gets here. Without
            // Good the entry is withheld, so the page does not read an item status that was not
            // received.
            if (token.alive()) sendItemResult(operationId, status, status == kGood ? entry.get() : nullptr);
        });
    });
}

// Shared frame of the single-item operations that need nothing from the client but its service
// calls: connection test, token, sending and failure answer. AddNode has its own frame because it
// reads the client's configuration too.
template <typename Response, typename Send>
void AddressSpaceService::sendOneItem(std::uint64_t operationId, Send&& send) {
    if (!connectionReady(connection_)) return sendItemResult(operationId, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        // send builds the request inside this try, so a throw from parsing a node id is answered
        // as a failed operation instead of escaping to the caller.
        sendItem<Response>(operationId, token, send(connectedClient(connection_).serviceCalls));
    } catch (...) {
        sendItemResult(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR), nullptr);
    }
}

void AddressSpaceService::onPrepareAddNodeAttributes(std::uint64_t operationId,
                                                     requests::PrepareAddNodeAttributes const& request) {
    if (!request.nodeClass.value || !request.browseName.value || !nodeClassFits(*request.nodeClass.value, false))
        return completeOperation(operationId, UA_STATUSCODE_BADDECODINGERROR, nlohmann::ordered_json::object());
    prepareAddNodeAttributes(operationId, static_cast<std::uint32_t>(*request.nodeClass.value),
                             *request.browseName.value);
}

// Works without a connection, as the structure is built and encoded locally. What it encodes is
// the structure that addNode() expects for the same class.
void AddressSpaceService::prepareAddNodeAttributes(std::uint64_t operationId, std::uint32_t nodeClass,
                                                   std::string const& browseName) {
    TypedValueResult record;
    try {
        xq::QualifiedName const name(browseName);
        UA_LocalizedText displayName;
        UA_LocalizedText_init(&displayName);
        // The text aliases the storage of name, so name must outlive it and displayName must not
        // be cleared, which would free memory it does not own. The namespace index of the browse
        // name is left out.
        displayName.text = xq::native(name.name);  // borrowed for the copy below
        xq::Variant const value = defaultAttributes(nodeClass, displayName);
        datatype::EncodedValue encoded = datatype::encodeValue(value, value.type(), schemaMetadata_);
        record.valueJson = std::move(encoded.valueJson);
        record.dataTypeId = encoded.dataTypeId;
        record.runtimeDataTypeId = encoded.dataTypeId;
        record.schemasJson = std::move(encoded.schemasJson);
        record.sharedSchemasJson = encoded.sharedSchemasJson;
        record.schemasCompact = true;
        record.schemaComplete = encoded.schemasComplete;
        record.writable = true;
        // The page gets one scalar structure of exactly this type, hence rank -1 and no subtypes.
        record.valueRank = -1;
        record.noSubDataTypes = true;
    } catch (...) {
        return completeOperation(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR),
                                 nlohmann::ordered_json::object());
    }
    // Outside the try, so that a throw here cannot lead to a second answer from the catch.
    runtime_.complete(operationId, typedValueResult(kGood, &record));
}

void AddressSpaceService::onAddNode(std::uint64_t operationId, requests::AddNode const& request) {
    // Tests presence, not content: an empty text passes. The order of the braces below must follow
    // the fields of AddNodeRequest.
    if (!request.parentNodeId.value || !request.referenceTypeId.value || !request.requestedNewNodeId.value ||
        !request.browseName.value || !request.nodeClass.value || !request.nodeAttributesJson.value ||
        !request.typeDefinition.value || !nodeClassFits(*request.nodeClass.value, false))
        return sendItemResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
    addNode(operationId,
            {*request.parentNodeId.value, *request.referenceTypeId.value, *request.requestedNewNodeId.value,
             *request.browseName.value, static_cast<std::uint32_t>(*request.nodeClass.value),
             *request.nodeAttributesJson.value, *request.typeDefinition.value});
}

void AddressSpaceService::addNode(std::uint64_t operationId, AddNodeRequest const& request) {
    if (!connectionReady(connection_)) return sendItemResult(operationId, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::Client& client = connectedClient(connection_);
        xq::Variant const decoded =
            datatype::decodeValue(request.nodeAttributesJson, client.config().rawCustomDataTypes());
        UA_DataType const* wanted = attributesType(request.nodeClass);
        xq::ExtensionObject attributes;
        // The JSON may hold the attribute structure itself or an ExtensionObject around it.
        // Another type, such as ObjectAttributes for a Variable, leaves attributes empty and is
        // refused below with BadNodeAttributesInvalid.
        if (decoded.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] || decoded.type() == wanted) {
            // data() of an array points at its elements, so without this test the code below would
            // use the first one and drop the rest.
            if (!decoded.isScalar())
                throw OperationError(UA_STATUSCODE_BADDECODINGERROR,
                                     "The node attributes must be one structure, not an array");
            if (decoded.type() == wanted)
                attributes = xq::ExtensionObject(decoded.data(), wanted);
            else
                attributes = *static_cast<xq::ExtensionObject const*>(decoded.data());
        }
        auto const& raw = xq::native(attributes);
        // Requires a decoded body of the wanted type. An ExtensionObject still holding encoded
        // bytes, or one wrapping another class's attributes, fails here before a request is sent.
        bool const accepted =
            (raw.encoding == UA_EXTENSIONOBJECT_DECODED || raw.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
            raw.content.decoded.type == wanted && raw.content.decoded.data != nullptr;
        if (!accepted) return sendItemResult(operationId, UA_STATUSCODE_BADNODEATTRIBUTESINVALID, nullptr);

        xq::AddNodesRequest call;
        call.nodesToAdd = xq::array<xq::AddNodesItem>(1);
        xq::AddNodesItem& item = call.nodesToAdd[0];
        item.parentNodeId = xq::ExpandedNodeId(request.parentNodeId);
        item.referenceTypeId = xq::NodeId(request.referenceTypeId);
        item.requestedNewNodeId = xq::ExpandedNodeId(request.requestedNewNodeId);
        item.browseName = xq::QualifiedName(request.browseName);
        item.nodeClass = static_cast<xq::NodeClass>(request.nodeClass);
        item.nodeAttributes = std::move(attributes);
        item.typeDefinition = xq::ExpandedNodeId(request.typeDefinition);
        sendItem<xq::AddNodesResponse>(operationId, token, client.serviceCalls.addNodesAsync(call));
    } catch (...) {
        sendItemResult(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR), nullptr);
    }
}

void AddressSpaceService::onAddReference(std::uint64_t operationId, requests::AddReference const& request) {
    // A false isForward passes, because these test whether a field is present. The class may be
    // zero here.
    if (!request.sourceNodeId.value || !request.referenceTypeId.value || !request.isForward.value ||
        !request.targetServerUri.value || !request.targetNodeId.value || !request.targetNodeClass.value ||
        !nodeClassFits(*request.targetNodeClass.value, true))
        return sendItemResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
    addReference(operationId, *request.sourceNodeId.value, *request.referenceTypeId.value, *request.isForward.value,
                 *request.targetServerUri.value, *request.targetNodeId.value,
                 static_cast<std::uint32_t>(*request.targetNodeClass.value));
}

void AddressSpaceService::addReference(std::uint64_t operationId, std::string const& sourceNodeId,
                                       std::string const& referenceTypeId, bool isForward,
                                       std::string const& targetServerUri, std::string const& targetNodeId,
                                       std::uint32_t targetNodeClass) {
    // Capturing by reference is enough: sendOneItem() calls the lambda before it returns, and the
    // continuation holds none of these arguments.
    sendOneItem<xq::AddReferencesResponse>(operationId, [&](auto& calls) {
        xq::AddReferencesRequest call;
        call.referencesToAdd = xq::array<xq::AddReferencesItem>(1);
        xq::AddReferencesItem& item = call.referencesToAdd[0];
        item.sourceNodeId = xq::NodeId(sourceNodeId);
        item.referenceTypeId = xq::NodeId(referenceTypeId);
        item.isForward = isForward;
        item.targetServerUri = xq::String(targetServerUri);
        item.targetNodeId = xq::ExpandedNodeId(targetNodeId);
        item.targetNodeClass = static_cast<xq::NodeClass>(targetNodeClass);
        return calls.addReferencesAsync(call);
    });
}

void AddressSpaceService::onDeleteNode(std::uint64_t operationId, requests::DeleteNode const& request) {
    // An absent flag is refused instead of being taken as false, so a deletion does not run on a
    // guessed setting.
    if (!request.nodeId.value || !request.deleteTargetReferences.value)
        return sendItemResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
    deleteNode(operationId, *request.nodeId.value, *request.deleteTargetReferences.value);
}

void AddressSpaceService::deleteNode(std::uint64_t operationId, std::string const& nodeId,
                                     bool deleteTargetReferences) {
    sendOneItem<xq::DeleteNodesResponse>(operationId, [&](auto& calls) {
        xq::DeleteNodesRequest call;
        call.nodesToDelete = xq::array<xq::DeleteNodesItem>(1);
        call.nodesToDelete[0].nodeId = xq::NodeId(nodeId);
        call.nodesToDelete[0].deleteTargetReferences = deleteTargetReferences;
        return calls.deleteNodesAsync(call);
    });
}

void AddressSpaceService::onDeleteReference(std::uint64_t operationId, requests::DeleteReference const& request) {
    if (!request.sourceNodeId.value || !request.referenceTypeId.value || !request.isForward.value ||
        !request.targetNodeId.value || !request.deleteBidirectional.value)
        return sendItemResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
    deleteReference(operationId, *request.sourceNodeId.value, *request.referenceTypeId.value, *request.isForward.value,
                    *request.targetNodeId.value, *request.deleteBidirectional.value);
}

void AddressSpaceService::deleteReference(std::uint64_t operationId, std::string const& sourceNodeId,
                                          std::string const& referenceTypeId, bool isForward,
                                          std::string const& targetNodeId, bool deleteBidirectional) {
    sendOneItem<xq::DeleteReferencesResponse>(operationId, [&](auto& calls) {
        xq::DeleteReferencesRequest call;
        call.referencesToDelete = xq::array<xq::DeleteReferencesItem>(1);
        xq::DeleteReferencesItem& item = call.referencesToDelete[0];
        // Ids are parsed here, inside sendOneItem()'s try. With no connection the lambda is not
        // run, so a bad id is then answered with BadNotConnected.
        item.sourceNodeId = xq::NodeId(sourceNodeId);
        item.referenceTypeId = xq::NodeId(referenceTypeId);
        item.isForward = isForward;
        item.targetNodeId = xq::ExpandedNodeId(targetNodeId);
        item.deleteBidirectional = deleteBidirectional;
        return calls.deleteReferencesAsync(call);
    });
}

void AddressSpaceService::sendItemResult(std::uint64_t operationId, std::uint32_t status, AddNodeEntry const* entry) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    // A refused item still comes through here: the operation completes with Good and statusCode
    // carries the refusal. addedNodeId is filled for AddNode alone.
    if (status == kGood && entry != nullptr) {
        result["statusCode"] = entry->statusCode;
        result["statusCodeName"] = UA_StatusCode_name(entry->statusCode);
        if (entry->addedNodeId) result["addedNodeId"] = *entry->addedNodeId;
    }
    completeOperation(operationId, status, std::move(result));
}

}  // namespace xq::torvan
