/*
 * Decides which attributes a node class is asked for and writes the answers into node records.
 * decode first deals with bad statuses and then branches on the attribute id; the cases that read
 * typed data check the variant's type and shape first, so an odd answer ends in a warning or an
 * exception and not in a wrong cast. Namespace indexes and node ids become identities through the
 * two callbacks of the constructor. Between calls the decoder remembers the last node that
 * answered AccessLevelEx, so the order of answers matters.
 */
#include "model-export/attribute_decoding.hpp"

#include <stdexcept>

#include <xq/subscriptions/operand_text.hpp>
#include <xq/types/native_view.hpp>

#include "model-export/crawler.hpp"
#include "model-export/stack_views.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::model_export::detail {

// The order and length of each list are part of the item numbering: attributeItem turns an offset
// within a node into an entry here, and the crawler adds up these sizes to place the next node.
// The lists are static, so the returned reference stays valid after the call.
std::vector<UA_AttributeId> const& classAttributes(UA_NodeClass nodeClass) {
    static std::vector<UA_AttributeId> const object{UA_ATTRIBUTEID_EVENTNOTIFIER};
    static std::vector<UA_AttributeId> const variable{
        UA_ATTRIBUTEID_DATATYPE,    UA_ATTRIBUTEID_VALUERANK,     UA_ATTRIBUTEID_ARRAYDIMENSIONS,
        UA_ATTRIBUTEID_ACCESSLEVEL, UA_ATTRIBUTEID_ACCESSLEVELEX, UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL,
        UA_ATTRIBUTEID_HISTORIZING};
    static std::vector<UA_AttributeId> const method{UA_ATTRIBUTEID_EXECUTABLE};
    static std::vector<UA_AttributeId> const objectType{UA_ATTRIBUTEID_ISABSTRACT};
    static std::vector<UA_AttributeId> const variableType{UA_ATTRIBUTEID_DATATYPE, UA_ATTRIBUTEID_VALUERANK,
                                                          UA_ATTRIBUTEID_ARRAYDIMENSIONS, UA_ATTRIBUTEID_ISABSTRACT};
    static std::vector<UA_AttributeId> const referenceType{UA_ATTRIBUTEID_ISABSTRACT, UA_ATTRIBUTEID_SYMMETRIC,
                                                           UA_ATTRIBUTEID_INVERSENAME};
    static std::vector<UA_AttributeId> const dataType{UA_ATTRIBUTEID_ISABSTRACT, UA_ATTRIBUTEID_DATATYPEDEFINITION};
    static std::vector<UA_AttributeId> const view{UA_ATTRIBUTEID_CONTAINSNOLOOPS, UA_ATTRIBUTEID_EVENTNOTIFIER};
    static std::vector<UA_AttributeId> const none;
    switch (nodeClass) {
        case UA_NODECLASS_OBJECT: return object;
        case UA_NODECLASS_VARIABLE: return variable;
        case UA_NODECLASS_METHOD: return method;
        case UA_NODECLASS_OBJECTTYPE: return objectType;
        case UA_NODECLASS_VARIABLETYPE: return variableType;
        case UA_NODECLASS_REFERENCETYPE: return referenceType;
        case UA_NODECLASS_DATATYPE: return dataType;
        case UA_NODECLASS_VIEW: return view;
        default: return none;
    }
}

// Only a non-zero id without a name becomes "Unknown"; for id 0 the lookup's answer is returned as
// it is, even when empty.
std::string attributeName(UA_AttributeId id) {
    std::string_view const name = xq::attributeIdName(static_cast<std::uint32_t>(id));
    if (!name.empty() || id == 0) return std::string(name);
    return "Unknown";
}

bool AttributeDecoder::decode(ModelNode& node, UA_AttributeId attribute, xq::DataValue& value) {
    UA_DataValue& dv = raw(value);
    if (UA_StatusCode_isBad(dv.status)) {
        // These two statuses are ordinary in a crawl: the node does not support the attribute, or
        // the server has no value for it yet. They give false without a warning, while other bad
        // statuses leave one.
        if (dv.status == UA_STATUSCODE_BADATTRIBUTEIDINVALID || dv.status == UA_STATUSCODE_BADWAITINGFORINITIALDATA)
            return false;
        warnings_.push_back(std::string(attributeName(attribute)) + " of " + node.id.toString() +
                            " is not readable: " + describeStatus(xq::StatusCode(dv.status)));
        return false;
    }
    UA_Variant& v = dv.value;
    // Adds the warning and yields the false result in one step, so a case can end with a single
    // return.
    auto const unexpected = [&] {
        warnings_.push_back(std::string(attributeName(attribute)) + " of " + node.id.toString() +
                            " has an unexpected type");
        return false;
    };
    auto const localized = [&](xq::String& locale, xq::String& textField) {
        auto const* lt = scalarOf<UA_LocalizedText>(v, UA_TYPES_LOCALIZEDTEXT);
        if (lt == nullptr) return unexpected();
        locale = copyString(lt->locale);
        textField = copyString(lt->text);
        return true;
    };
    auto const boolean = [&](bool& field) {
        auto const* b = scalarOf<UA_Boolean>(v, UA_TYPES_BOOLEAN);
        if (b == nullptr) return unexpected();
        field = *b;
        return true;
    };
    switch (attribute) {
        case UA_ATTRIBUTEID_BROWSENAME: {
            if (v.type != &UA_TYPES[UA_TYPES_QUALIFIEDNAME]) return unexpected();
            // A wrong type costs only a warning, but an array of names ends the whole export,
            // because the exception travels up to the crawler's guard.
            if (!UA_Variant_isScalar(&v))
                throw OperationError(UA_STATUSCODE_BADUNEXPECTEDERROR, "BrowseName is an array");
            auto const& qn = *static_cast<UA_QualifiedName const*>(v.data);
            // This index counts in the server's own namespace table, whereas the node ids decoded
            // below are resolved through the client's table. The two callbacks must not be
            // exchanged.
            node.browseNameNamespaceUri = browseNameUri_(qn.namespaceIndex);
            node.browseName = text(qn.name);
            return true;
        }
        case UA_ATTRIBUTEID_DISPLAYNAME: return localized(node.displayNameLocale, node.displayName);
        case UA_ATTRIBUTEID_DESCRIPTION: return localized(node.descriptionLocale, node.description);
        case UA_ATTRIBUTEID_INVERSENAME: {
            auto& rare = node.editRare();
            return localized(rare.inverseNameLocale, rare.inverseName);
        }
        case UA_ATTRIBUTEID_WRITEMASK: {
            auto const* x = scalarOf<UA_UInt32>(v, UA_TYPES_UINT32);
            if (x == nullptr) return unexpected();
            node.writeMask = *x;
            return true;
        }
        case UA_ATTRIBUTEID_ISABSTRACT: return boolean(node.isAbstract);
        case UA_ATTRIBUTEID_SYMMETRIC: return boolean(node.symmetric);
        case UA_ATTRIBUTEID_CONTAINSNOLOOPS: return boolean(node.containsNoLoops);
        case UA_ATTRIBUTEID_HISTORIZING: return boolean(node.historizing);
        case UA_ATTRIBUTEID_EXECUTABLE: return boolean(node.executable);
        case UA_ATTRIBUTEID_EVENTNOTIFIER: {
            auto const* x = scalarOf<UA_Byte>(v, UA_TYPES_BYTE);
            if (x == nullptr) return unexpected();
            node.eventNotifier = *x;
            return true;
        }
        // The swap hands the value's memory to the record without a copy; what the record held
        // before goes back into the answer and is freed with it. No type is checked, since a Value
        // may be of any type.
        case UA_ATTRIBUTEID_VALUE: std::swap(xq::native(node.value), v); return true;
        case UA_ATTRIBUTEID_DATATYPEDEFINITION:
            // Swapped like a Value and also unchecked: the code that uses a definition tests for
            // StructureDefinition or EnumDefinition itself.
            std::swap(xq::native(node.editRare().dataTypeDefinition), v);
            return true;
        case UA_ATTRIBUTEID_DATATYPE: {
            auto const* id = scalarOf<UA_NodeId>(v, UA_TYPES_NODEID);
            if (id == nullptr) return unexpected();
            // A null DataType leaves the field as it was and still counts as an answer taken.
            if (!UA_NodeId_isNull(id)) node.dataType = modelNodeId_(*id);
            return true;
        }
        case UA_ATTRIBUTEID_VALUERANK: {
            auto const* x = scalarOf<UA_Int32>(v, UA_TYPES_INT32);
            if (x == nullptr) return unexpected();
            node.valueRank = *x;
            return true;
        }
        case UA_ATTRIBUTEID_ARRAYDIMENSIONS: {
            xq::Variant const& wrapped = xq::wrapped(v);
            // An empty value says that no dimensions are given, which is a normal answer and must
            // not lead to the warning below.
            if (detail::isEmptyValue(wrapped)) return true;
            if (v.type != &UA_TYPES[UA_TYPES_UINT32] || UA_Variant_isScalar(&v)) return unexpected();
            auto const* d = static_cast<UA_UInt32 const*>(v.data);
            node.arrayDimensions.assign(d, d + v.arrayLength);
            return true;
        }
        case UA_ATTRIBUTEID_ACCESSLEVEL: {
            auto const* x = scalarOf<UA_Byte>(v, UA_TYPES_BYTE);
            if (x == nullptr) return unexpected();
            // AccessLevelEx has 32 bits and this byte only the lowest eight, so a value already
            // taken from AccessLevelEx for the same node is not overwritten.
            if (!accessLevelExNode_ || !(*accessLevelExNode_ == node.id)) node.accessLevel = *x;
            return true;
        }
        case UA_ATTRIBUTEID_ACCESSLEVELEX: {
            auto const* x = scalarOf<UA_UInt32>(v, UA_TYPES_UINT32);
            if (x == nullptr) return unexpected();
            node.accessLevel = *x;
            // Set only after a good answer: a node whose AccessLevelEx cannot be read keeps its
            // plain AccessLevel.
            accessLevelExNode_ = node.id;
            return true;
        }
        case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL: {
            auto const* x = scalarOf<UA_Double>(v, UA_TYPES_DOUBLE);
            if (x == nullptr) return unexpected();
            node.minimumSamplingInterval = *x;
            return true;
        }
        case UA_ATTRIBUTEID_ACCESSRESTRICTIONS: {
            auto const* x = scalarOf<UA_UInt16>(v, UA_TYPES_UINT16);
            if (x == nullptr) return unexpected();
            node.accessRestrictions = *x;
            return true;
        }
        case UA_ATTRIBUTEID_ROLEPERMISSIONS: {
            xq::Variant const& wrapped = xq::wrapped(v);
            if (detail::isEmptyValue(wrapped)) return true;
            if (UA_Variant_isScalar(&v)) return unexpected();
            // Collected apart from the record: if the second of three entries turns out
            // unreadable, the return below leaves no half list behind.
            std::vector<ModelRolePermission> entries;
            for (std::size_t i = 0; i < v.arrayLength; ++i) {
                UA_RolePermissionType const* p = nullptr;
                // The array comes either as the structure itself or wrapped in extension objects.
                // A wrapped entry can be read only once the stack has decoded it; one still in its
                // encoded form leaves p null and makes the whole answer unexpected.
                if (v.type == &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]) {
                    p = static_cast<UA_RolePermissionType const*>(v.data) + i;
                } else if (v.type == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) {
                    auto const& eo = static_cast<UA_ExtensionObject const*>(v.data)[i];
                    if ((eo.encoding == UA_EXTENSIONOBJECT_DECODED ||
                         eo.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
                        eo.content.decoded.type == &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE])
                        p = static_cast<UA_RolePermissionType const*>(eo.content.decoded.data);
                }
                if (p == nullptr) return unexpected();
                entries.push_back(ModelRolePermission{modelNodeId_(p->roleId), p->permissions});
            }
            auto& permissions = node.editRare().rolePermissions;
            // The entries are added to those already there, so the attribute is to be decoded once
            // per node.
            permissions.insert(permissions.end(), entries.begin(), entries.end());
            return true;
        }
        default: return true;
    }
}

}  // namespace xq::torvan::model_export::detail
