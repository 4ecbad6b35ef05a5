/*
 * Turns OPC UA values, ids and status codes into short strings for people, and answers small
 * questions about references and node classes. A read result enters at readValueText, which
 * settles bad status and absence first, then picks a path by attribute: DataValue JSON for the
 * Value attribute, named bits or values for attributes with an integer semantic, and
 * variantValueText for the rest. Texts are built from their arguments alone, with no state kept
 * between calls.
 */
#include "datatype/display_text.hpp"

#include <cstdio>

#include <xq/types/native_view.hpp>
#include <xq/types/status_code.hpp>

#include "datatype/integer_semantics.hpp"
#include "datatype/json_document.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "datatype/value_json.hpp"
#include "datatype/value_preview.hpp"
#include "support/caught.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::support {
namespace {

constexpr unsigned kAttributeValue = 13;

// Characters the relative-path syntax reserves; they are escaped with '&'.
bool reserved(char c) {
    switch (c) {
        case '/':
        case '.':
        case '<':
        case '>':
        case ':':
        case '#':
        case '!':
        case '&': return true;
        default: return false;
    }
}

}  // namespace

std::string statusText(unsigned int status) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", status);
    return std::string(xq::StatusCode(status).name()) + " (0x" + code + ")";
}

std::string nodeIdText(xq::NodeId const& id) {
    // Numeric ids take the value codec's printer; the other kinds are printed by the library and
    // then made valid UTF-8, since their identifiers can hold server text.
    if (id.idType() == UA_NODEIDTYPE_NUMERIC) return datatype::nodeIdText(xq::native(id));
    std::string text;
    try {
        std::string const printed = id.toString().toStdString();
        text = datatype::UaJsonEncoder::validUtf8(printed.data(), printed.size());
    } catch (...) {
        logCaught("the display text of a node id");
        text.clear();
    }
    // Runs after a failed print too, so such an id gives "ns=0;" in namespace 0 and an empty text
    // elsewhere. A printed "s=Foo" becomes "ns=0;s=Foo".
    if (id.namespaceIndex == 0 && text.rfind("ns=", 0) != 0) text.insert(0, "ns=0;");
    return text;
}

std::string browsePathElement(xq::QualifiedName const& name) {
    // One element of a relative path over HierarchicalReferences, forward, with subtypes:
    // such an element prints as "/" followed by the target name, and the "/" is dropped.
    std::string out;
    // This colon separates the index from the name and stays unescaped, while a colon inside the
    // name is escaped: {2, "a:b"} gives "2:a&:b".
    if (name.namespaceIndex != 0) out += std::to_string(name.namespaceIndex) + ":";
    for (char c : name.name.toStdString()) {
        if (reserved(c)) out += '&';
        out += c;
    }
    return out;
}

bool isTreeReference(UA_ReferenceDescription const& reference) {
    static constexpr UA_UInt32 kNonTree[] = {40, 37, 38, 39, 41};
    for (UA_UInt32 id : kNonTree) {
        // Only these exact namespace 0 ids are left out; a subtype of one of them has its own id
        // and counts as a tree reference.
        UA_NodeId const other = UA_NODEID_NUMERIC(0, id);
        if (UA_NodeId_equal(&reference.referenceTypeId, &other)) return false;
    }
    return true;
}

bool isConcreteNodeClass(unsigned int nodeClass) {
    // Clearing the lowest set bit must leave nothing: 8 & 7 is 0, but 6 & 5 is 4. Zero would pass
    // that test, so it is excluded first.
    return nodeClass != 0 && nodeClass <= 128 && (nodeClass & (nodeClass - 1)) == 0;
}

std::string variantValueText(xq::Variant const& value) {
    if (value.isScalar()) {
        if (value.type() == &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]) {
            auto const& lt = *static_cast<UA_LocalizedText const*>(value.data());
            // Server text goes into results and logs: keep it valid UTF-8.
            using datatype::UaJsonEncoder;
            std::string const text =
                UaJsonEncoder::validUtf8(reinterpret_cast<char const*>(lt.text.data), lt.text.length);
            if (lt.locale.length == 0) return text;
            return UaJsonEncoder::validUtf8(reinterpret_cast<char const*>(lt.locale.data), lt.locale.length) + ":" +
                   text;
        }
        return datatype::UaJsonEncoder().encode(value.data(), value.type());
    }
    // An empty Variant is not scalar and also comes here; without a "Value" member to cut out, the
    // call throws.
    std::string const text = datatype::UaJsonEncoder().encode(&value, &UA_TYPES[UA_TYPES_VARIANT]);
    json::Document const document(text);
    json::Value const array = document.root().field("Value");
    if (!array.valid()) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    return array.raw();
}

bool scalarIntegerValue(xq::Variant const& value, unsigned long& out) {
    if (!value.isScalar() || !value.type() || !value.data()) return false;
    void const* p = value.data();
    // Signed types are read through their unsigned counterparts so that no sign bits spread: an
    // Int16 of -1 gives 65535. `out` is written only on success.
    switch (value.type()->typeKind) {
        case UA_DATATYPEKIND_SBYTE:
        case UA_DATATYPEKIND_BYTE: out = *static_cast<UA_Byte const*>(p); return true;
        case UA_DATATYPEKIND_INT16:
        case UA_DATATYPEKIND_UINT16: out = *static_cast<UA_UInt16 const*>(p); return true;
        case UA_DATATYPEKIND_INT32:
        case UA_DATATYPEKIND_UINT32:
        case UA_DATATYPEKIND_ENUM: out = *static_cast<UA_UInt32 const*>(p); return true;
        case UA_DATATYPEKIND_INT64:
        case UA_DATATYPEKIND_UINT64: out = *static_cast<UA_UInt64 const*>(p); return true;
        default: return false;
    }
}

std::string readValueText(unsigned int attributeId, xq::DataValue const& value) {
    if (value.hasStatus && value.status.isBad()) return statusText(value.status);
    if (!value.hasValue || value.value.isEmpty()) return "No value";
    if (attributeId == kAttributeValue) {
        // A large value is a display text's worth: its summary and its first part, never the
        // megabytes of the whole.
        if (auto preview = datatype::valuePreview(value.value)) {
            // A shallow copy that keeps the status and timestamps but borrows its value from the
            // preview. It must not be cleared, because `value` and `preview` still own the memory.
            UA_DataValue shown = xq::native(value);
            shown.value = xq::native(preview->firstPart);
            return preview->summary + " · first " + std::to_string(preview->shown) +
                   (value.value.isScalar() ? " bytes: " : " elements: ") +
                   datatype::UaJsonEncoder().encode(&shown, &UA_TYPES[UA_TYPES_DATAVALUE]);
        }
        return datatype::UaJsonEncoder().encode(&value, &UA_TYPES[UA_TYPES_DATAVALUE]);
    }
    unsigned long bits = 0;
    // A ValueRank of -1 arrives here as 0xFFFFFFFF and the formatter restores the sign, giving
    // "Scalar (-1)". A value that is no integer scalar falls through to its plain text.
    if (auto const* semantic = datatype::attributeIntegerSemantic(attributeId);
        semantic && scalarIntegerValue(value.value, bits))
        return datatype::formatIntegerSemantic(bits, *semantic);
    return variantValueText(value.value);
}

}  // namespace xq::torvan::support
