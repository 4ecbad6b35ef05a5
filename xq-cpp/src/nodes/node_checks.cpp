/*
 * Guards node operations by throwing status exceptions before any work is done. Each rule stores
 * its permitted node classes as one bit mask together with the message for a mismatch.
 * nodeClassRule picks the rule for an attribute, and requireNodeClassFor tests a class against it.
 * The rules are namespace constants, so the pointers handed out stay valid and must not be freed.
 */
#include "nodes/node_checks.hpp"

namespace xq::detail {
namespace {

// OPC UA node classes are distinct powers of two, so a value is its own mask bit. Object is 1 and
// View is 128, which makes the mask of kObjectOrView 129.
constexpr std::uint32_t bit(NodeClass nodeClass) { return static_cast<std::uint32_t>(nodeClass); }

constexpr NodeClassRule kTypeNode{bit(NodeClass::ObjectType) | bit(NodeClass::VariableType) |
                                      bit(NodeClass::ReferenceType) | bit(NodeClass::DataType),
                                  "Attribute requires a type node"};
constexpr NodeClassRule kReferenceType{bit(NodeClass::ReferenceType), "Attribute requires a ReferenceType"};
constexpr NodeClassRule kView{bit(NodeClass::View), "Attribute requires a View"};
constexpr NodeClassRule kObjectOrView{bit(NodeClass::Object) | bit(NodeClass::View),
                                      "Attribute requires an Object or View"};
constexpr NodeClassRule kVariableOrType{bit(NodeClass::Variable) | bit(NodeClass::VariableType),
                                        "Attribute requires a Variable or VariableType"};
constexpr NodeClassRule kVariable{bit(NodeClass::Variable), "Attribute requires a Variable"};
constexpr NodeClassRule kMethod{bit(NodeClass::Method), "Attribute requires a Method"};
constexpr NodeClassRule kDataType{bit(NodeClass::DataType), "Attribute requires a DataType"};

}  // namespace

void requireLocalId(ExpandedNodeId const& id) {
    if (!id.isLocal()) {
        throw StatusCodeException(UA_STATUSCODE_BADSERVERINDEXINVALID,
                                  "Remote node is not accessible through this owner");
    }
}

void throwNodeOwnerGone() { throw StatusCodeException(UA_STATUSCODE_BADSHUTDOWN, "Node owner no longer exists"); }

NodeClassRule const* nodeClassRule(AttributeId attribute) noexcept {
    switch (attribute) {
        case AttributeId::IsAbstract: return &kTypeNode;
        case AttributeId::Symmetric:
        case AttributeId::InverseName: return &kReferenceType;
        case AttributeId::ContainsNoLoops: return &kView;
        case AttributeId::EventNotifier: return &kObjectOrView;
        case AttributeId::Value:
        case AttributeId::DataType:
        case AttributeId::ValueRank:
        case AttributeId::ArrayDimensions: return &kVariableOrType;
        case AttributeId::AccessLevel:
        case AttributeId::UserAccessLevel:
        case AttributeId::MinimumSamplingInterval:
        case AttributeId::Historizing:
        case AttributeId::AccessLevelEx: return &kVariable;
        case AttributeId::Executable:
        case AttributeId::UserExecutable: return &kMethod;
        case AttributeId::DataTypeDefinition: return &kDataType;
        // Attributes without a case, such as BrowseName, have no class restriction. A new
        // attribute that needs one must be added above, or requireNodeClassFor lets it through for
        // every class.
        default: return nullptr;
    }
}

void requireNodeClassFor(NodeClass nodeClass, AttributeId attribute) {
    NodeClassRule const* rule = nodeClassRule(attribute);
    // For Value the mask is 2 | 16 = 18. A Variable gives 18 & 2 = 2 and passes; a Method gives 18
    // & 4 = 0 and throws. A class of 0 fails whichever rule applies.
    if (rule != nullptr && (rule->allowed & bit(nodeClass)) == 0) {
        throw StatusCodeException(UA_STATUSCODE_BADNODECLASSINVALID, rule->message);
    }
}

}  // namespace xq::detail
