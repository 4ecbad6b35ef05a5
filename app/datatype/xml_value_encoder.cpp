/*
 * Turns a typed value in memory into XML text by appending to one string. The public entry points
 * check for null and start at depth zero; element() writes the tags, and content() picks the form
 * by type kind. Structures, Variants, ExtensionObjects and nested diagnostics call back into
 * element() one level deeper, and that depth is what stops runaway nesting. Values are only read,
 * and the string is the only thing written, so a throw part-way leaves the text written so far in
 * the caller's string.
 */
#include "datatype/xml_value_encoder.hpp"
#include <xq/types/native_view.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

#include "datatype/base64.hpp"
#include "datatype/data_type_extras.hpp"
#include "datatype/iso_date_time.hpp"
#include "datatype/ua_codec_support.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "datatype/ua_type_layout.hpp"
#include "datatype/value_json.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype {
namespace {

using namespace layout;

// Completes a start tag whose "<name" is already written: the leading space parts it from the name
// and the "/>" ends the element. It declares the xsi prefix itself, since no enclosing element
// written here does.
constexpr char kNil[] = " xsi:nil=\"true\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>";

using codec::appendInteger;

// How this format spells the values that have no digits.
constexpr codec::NonFiniteSpelling kNonFinite{"NaN", "-INF", "INF"};

// Character data with XML's markup characters escaped; carriage returns as references so a
// parser's line-end normalisation keeps them.
void appendText(std::string& out, char const* data, std::size_t length) {
    // Repair comes before escaping, so the loop sees only valid sequences and can work byte by
    // byte: the characters it escapes are all ASCII and cannot occur inside a multi-byte sequence.
    std::string const text = UaJsonEncoder::validUtf8(data, length);
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '\r': out += "&#13;"; break;
            default:
                // The cast matters where char is signed: bytes of multi-byte characters would be
                // negative, fall below 0x20 and be refused. Carriage return never gets here, as
                // its own case above takes it.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                    throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
                out += c;
        }
    }
}

void appendText(std::string& out, UA_String const& s) {
    appendText(out, reinterpret_cast<char const*>(s.data), s.length);
}

void open(std::string& out, char const* name) {
    out += '<';
    out += name;
    out += '>';
}

void close(std::string& out, char const* name) {
    out += "</";
    out += name;
    out += '>';
}

// Leaves the element out for a null string, while an empty string with non-null data still gives
// an empty element. This differs from element(), which marks a null string with xsi:nil.
void textElement(std::string& out, char const* name, UA_String const& s) {
    if (!s.data) return;
    open(out, name);
    appendText(out, s);
    close(out, name);
}

// Runs one of the stack's print functions and returns its text as a std::string. Callers pass
// lambdas without captures, which convert to the plain function pointer; the void pointer lets one
// signature serve NodeId, ExpandedNodeId and Guid.
std::string printed(UA_StatusCode (*print)(void const*, UA_String*), void const* p) {
    // Starting from a null string makes the print function allocate the text, so it has to be
    // cleared once copied.
    UA_String text = UA_STRING_NULL;
    if (UA_StatusCode const rc = print(p, &text); rc != UA_STATUSCODE_GOOD) throw OperationError(rc, std::string());
    std::string out(reinterpret_cast<char const*>(text.data), text.length);
    UA_String_clear(&text);
    return out;
}

std::string nodeIdString(UA_NodeId const& id) {
    return printed([](void const* p, UA_String* s) { return UA_NodeId_print(static_cast<UA_NodeId const*>(p), s); },
                   &id);
}

// The text is escaped because a string NodeId may hold markup characters: s=a<b is written as
// s=a&lt;b.
void identifier(std::string& out, std::string const& text) {
    out += "<Identifier>";
    appendText(out, text.data(), text.size());
    out += "</Identifier>";
}

void statusCode(std::string& out, UA_StatusCode code) {
    out += "<Code>";
    appendInteger(out, code);
    out += "</Code>";
}

}  // namespace

// A type without a name gets "Value", so a tag is never written with an empty name.
char const* XmlValueEncoder::elementName(UA_DataType const* type) {
    char const* name = typeName(type);
    return *name ? name : "Value";
}

std::string XmlValueEncoder::encode(void const* value, UA_DataType const* type) {
    std::string out;
    appendElement(out, elementName(type), value, type);
    return out;
}

void XmlValueEncoder::appendElement(std::string& out, char const* name, void const* value, UA_DataType const* type) {
    if (!value || !type) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    element(out, name, value, type, 0);
}

// Writes no surrounding tag, so a null String gives no text at all here; the xsi:nil form exists
// only in element(), which owns the tag.
void XmlValueEncoder::appendContent(std::string& out, void const* value, UA_DataType const* type) {
    if (!value || !type) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    content(out, value, type, 0);
}

// Writes one named element around content(). It decides about null before opening the tag, because
// xsi:nil is an attribute and cannot be added once the start tag is closed.
void XmlValueEncoder::element(std::string& out, char const* name, void const* p, UA_DataType const* type,
                              unsigned depth) {
    if (depth > kMaxDepth) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    unsigned const kind = type->typeKind;
    if ((kind == UA_DATATYPEKIND_STRING || kind == UA_DATATYPEKIND_BYTESTRING || kind == UA_DATATYPEKIND_XMLELEMENT) &&
        !static_cast<UA_String const*>(p)->data) {
        out += '<';
        out += name;
        out += kNil;
        return;
    }
    open(out, name);
    content(out, p, type, depth);
    close(out, name);
}

// The content shares the depth of its element; only a value nested inside it counts one level
// more.
void XmlValueEncoder::content(std::string& out, void const* p, UA_DataType const* type, unsigned depth) {
    if (depth > kMaxDepth) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: out += *static_cast<UA_Boolean const*>(p) ? "true" : "false"; return;
        // Widened to int, and the Byte below to unsigned, so that these character-sized types are
        // handled as numbers.
        case UA_DATATYPEKIND_SBYTE: appendInteger(out, int{*static_cast<UA_SByte const*>(p)}); return;
        case UA_DATATYPEKIND_BYTE: appendInteger(out, unsigned{*static_cast<UA_Byte const*>(p)}); return;
        case UA_DATATYPEKIND_INT16: appendInteger(out, *static_cast<UA_Int16 const*>(p)); return;
        case UA_DATATYPEKIND_UINT16: appendInteger(out, *static_cast<UA_UInt16 const*>(p)); return;
        case UA_DATATYPEKIND_INT32: appendInteger(out, *static_cast<UA_Int32 const*>(p)); return;
        case UA_DATATYPEKIND_UINT32: appendInteger(out, *static_cast<UA_UInt32 const*>(p)); return;
        case UA_DATATYPEKIND_INT64: appendInteger(out, *static_cast<UA_Int64 const*>(p)); return;
        case UA_DATATYPEKIND_UINT64: appendInteger(out, *static_cast<UA_UInt64 const*>(p)); return;
        case UA_DATATYPEKIND_FLOAT: codec::appendFloating(out, *static_cast<UA_Float const*>(p), kNonFinite); return;
        case UA_DATATYPEKIND_DOUBLE: codec::appendFloating(out, *static_cast<UA_Double const*>(p), kNonFinite); return;
        case UA_DATATYPEKIND_STRING: appendText(out, *static_cast<UA_String const*>(p)); return;
        case UA_DATATYPEKIND_XMLELEMENT: {
            auto const& s = *static_cast<UA_String const*>(p);
            // An XmlElement already holds markup, so it goes in unescaped; appendText would turn
            // its tags into character data.
            out += UaJsonEncoder::validUtf8(reinterpret_cast<char const*>(s.data), s.length);
            return;
        }
        case UA_DATATYPEKIND_DATETIME: appendIsoDateTime(out, *static_cast<UA_DateTime const*>(p)); return;
        case UA_DATATYPEKIND_GUID:
            out += "<String>";
            out += printed([](void const* g, UA_String* s) { return UA_Guid_print(static_cast<UA_Guid const*>(g), s); },
                           p);
            out += "</String>";
            return;
        case UA_DATATYPEKIND_BYTESTRING: {
            auto const& b = *static_cast<UA_ByteString const*>(p);
            // An empty ByteString may carry the stack's empty-array sentinel instead of a real
            // address, so the pointer is passed on only when there are bytes to read.
            out += base64Encode(b.length ? b.data : nullptr, b.length);
            return;
        }
        case UA_DATATYPEKIND_NODEID: identifier(out, nodeIdString(*static_cast<UA_NodeId const*>(p))); return;
        case UA_DATATYPEKIND_EXPANDEDNODEID:
            identifier(out, printed(
                                [](void const* e, UA_String* s) {
                                    return UA_ExpandedNodeId_print(static_cast<UA_ExpandedNodeId const*>(e), s);
                                },
                                p));
            return;
        case UA_DATATYPEKIND_STATUSCODE: statusCode(out, *static_cast<UA_StatusCode const*>(p)); return;
        // The namespace index is written even when it is 0; only a null name leaves its element
        // out.
        case UA_DATATYPEKIND_QUALIFIEDNAME: {
            auto const& q = *static_cast<UA_QualifiedName const*>(p);
            out += "<NamespaceIndex>";
            appendInteger(out, q.namespaceIndex);
            out += "</NamespaceIndex>";
            textElement(out, "Name", q.name);
            return;
        }
        case UA_DATATYPEKIND_LOCALIZEDTEXT: {
            auto const& lt = *static_cast<UA_LocalizedText const*>(p);
            textElement(out, "Locale", lt.locale);
            textElement(out, "Text", lt.text);
            return;
        }
        case UA_DATATYPEKIND_EXTENSIONOBJECT:
            extensionObject(out, *static_cast<UA_ExtensionObject const*>(p), depth);
            return;
        // Each part is governed by its has flag, not by its value, so a Good status that is
        // present is still written as code 0. The order of the parts is fixed. The Variant brings
        // its own Value element, so an Int32 of 5 reads
        // <Value><Value><Int32>5</Int32></Value></Value>.
        case UA_DATATYPEKIND_DATAVALUE: {
            auto const& dv = *static_cast<UA_DataValue const*>(p);
            if (dv.hasValue) {
                out += "<Value>";
                variant(out, dv.value, depth + 1);
                out += "</Value>";
            }
            if (dv.hasStatus) {
                out += "<StatusCode>";
                statusCode(out, dv.status);
                out += "</StatusCode>";
            }
            auto const time = [&](char const* name, UA_DateTime t) {
                open(out, name);
                appendIsoDateTime(out, t);
                close(out, name);
            };
            auto const picos = [&](char const* name, UA_UInt16 v) {
                open(out, name);
                appendInteger(out, v);
                close(out, name);
            };
            if (dv.hasSourceTimestamp) time("SourceTimestamp", dv.sourceTimestamp);
            if (dv.hasSourcePicoseconds) picos("SourcePicoseconds", dv.sourcePicoseconds);
            if (dv.hasServerTimestamp) time("ServerTimestamp", dv.serverTimestamp);
            if (dv.hasServerPicoseconds) picos("ServerPicoseconds", dv.serverPicoseconds);
            return;
        }
        case UA_DATATYPEKIND_VARIANT: variant(out, *static_cast<UA_Variant const*>(p), depth); return;
        case UA_DATATYPEKIND_DIAGNOSTICINFO: {
            auto const& di = *static_cast<UA_DiagnosticInfo const*>(p);
            // The flag decides, not the number: a present 0 is written, an absent one leaves no
            // element.
            auto const int32 = [&](char const* name, bool has, UA_Int32 v) {
                if (!has) return;
                open(out, name);
                appendInteger(out, v);
                close(out, name);
            };
            int32("SymbolicId", di.hasSymbolicId, di.symbolicId);
            int32("NamespaceUri", di.hasNamespaceUri, di.namespaceUri);
            int32("Locale", di.hasLocale, di.locale);
            int32("LocalizedText", di.hasLocalizedText, di.localizedText);
            if (di.hasAdditionalInfo) textElement(out, "AdditionalInfo", di.additionalInfo);
            if (di.hasInnerStatusCode) {
                out += "<InnerStatusCode>";
                statusCode(out, di.innerStatusCode);
                out += "</InnerStatusCode>";
            }
            // Needs both the flag and the pointer. Going through element() with a deeper level
            // keeps a long chain of inner diagnostics within the nesting limit.
            if (di.hasInnerDiagnosticInfo && di.innerDiagnosticInfo)
                element(out, "InnerDiagnosticInfo", di.innerDiagnosticInfo, &UA_TYPES[UA_TYPES_DIAGNOSTICINFO],
                        depth + 1);
            return;
        }
        case UA_DATATYPEKIND_ENUM: {
            UA_Int32 const value = *static_cast<UA_Int32 const*>(p);
            // The first entry with the value supplies the name, and the number follows in either
            // case: value 1 named Object gives Object_1, a value without an entry gives just 1.
            for (EnumValue const& e : enumValuesOf(type)) {
                if (e.value != value) continue;
                appendText(out, e.name.data(), e.name.size());
                out += '_';
                break;
            }
            appendInteger(out, value);
            return;
        }
        case UA_DATATYPEKIND_STRUCTURE:
        case UA_DATATYPEKIND_OPTSTRUCT:
        case UA_DATATYPEKIND_UNION: structure(out, p, type, depth); return;
        default: throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    }
}

// Writes the members of a structure, or the one selected member of a union, through the same
// member lambda. That lambda gets the address of the member's slot, and what lies there depends on
// the flags: a length and data pair, a pointer, or the value itself.
void XmlValueEncoder::structure(std::string& out, void const* p, UA_DataType const* type, unsigned depth) {
    auto const member = [&](UA_DataTypeMember const& m, void const* at) {
        char const* name = memberName(m);
        // Tested before isOptional because an array slot is a length and data pair even for an
        // optional member; reading it as a single pointer would be wrong.
        if (m.isArray) {
            auto const& slot = *static_cast<ArraySlot const*>(at);
            // Null data leaves the element out, while an empty array with non-null data writes an
            // empty element, so a reader can tell the two apart.
            if (!slot.data) return;
            open(out, name);
            auto const* element = static_cast<char const*>(arrayData(slot.data));
            for (std::size_t i = 0; i < slot.length && element; ++i) {
                // Items are named after their type, the enclosing element after the member. The
                // step to the next item is the type's size in memory.
                this->element(out, elementName(m.memberType), element, m.memberType, depth + 1);
                element += m.memberType->memSize;
            }
            close(out, name);
            return;
        }
        if (m.isOptional) {
            // An optional scalar is stored as a pointer to its value, with null meaning absent.
            void const* target = *static_cast<void* const*>(at);
            if (target) element(out, name, target, m.memberType, depth + 1);
            return;
        }
        element(out, name, at, m.memberType, depth + 1);
    };
    if (type->typeKind == UA_DATATYPEKIND_UNION) {
        // The switch counts from 1, with 0 for no selection: 2 picks members[1]. A value above
        // membersSize is refused before it can index past the table. SwitchField is written even
        // when it is 0.
        UA_UInt32 const selected = unionSwitch(p);
        if (selected > type->membersSize) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
        out += "<SwitchField>";
        appendInteger(out, selected);
        out += "</SwitchField>";
        if (selected != 0) {
            UA_DataTypeMember const& m = type->members[selected - 1];
            member(m, unionMember(p, m));
        }
        return;
    }
    forEachMember(type, p, [&](unsigned, UA_DataTypeMember const& m, void const* at) { member(m, at); });
}

void XmlValueEncoder::extensionObject(std::string& out, UA_ExtensionObject const& eo, unsigned depth) {
    // Relies on the stack's enum order, where no body, ByteString and XML come before the decoded
    // forms. Bodies still encoded are passed through without looking inside.
    if (eo.encoding <= UA_EXTENSIONOBJECT_ENCODED_XML) {
        UA_NodeId const& typeId = eo.content.encoded.typeId;
        // No body and a null type id is the empty ExtensionObject; its element stays empty.
        if (eo.encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY && UA_NodeId_isNull(&typeId)) return;
        out += "<TypeId>";
        identifier(out, nodeIdString(typeId));
        out += "</TypeId>";
        if (eo.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING) {
            auto const& b = eo.content.encoded.body;
            out += "<Body><ByteString>";
            out += base64Encode(b.length ? b.data : nullptr, b.length);
            out += "</ByteString></Body>";
        } else if (eo.encoding == UA_EXTENSIONOBJECT_ENCODED_XML) {
            auto const& b = eo.content.encoded.body;
            out += "<Body>";
            out += UaJsonEncoder::validUtf8(reinterpret_cast<char const*>(b.data), b.length);
            out += "</Body>";
        }
        return;
    }
    UA_DataType const* type = eo.content.decoded.type;
    if (!type || !eo.content.decoded.data) return;
    // Held in a named local because id may refer into it and is used further down.
    xq::NodeId const xmlId = xmlEncodingIdOf(type);
    auto const& id = xq::native(xmlId);
    out += "<TypeId>";
    // A type without an XML encoding id is identified by its data type id instead.
    identifier(out, nodeIdString(UA_NodeId_isNull(&id) ? type->typeId : id));
    out += "</TypeId><Body>";
    element(out, elementName(type), eo.content.decoded.data, type, depth + 1);
    out += "</Body>";
}

// Writes the Value element of a Variant, choosing between a single item, a ListOf element and a
// Matrix. A Variant without a type writes nothing, which leaves its surrounding element empty.
void XmlValueEncoder::variant(std::string& out, UA_Variant const& v, unsigned depth) {
    if (!v.type) return;
    unsigned const builtIn = variantTypeOf(v.type);
    if (builtIn < 1 || builtIn > 25) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    // Built-in type ids start at 1 and the stack's table lists those types first, in id order:
    // Int32 has id 6 and sits at index 5. The range check above keeps the index within 0 to 24.
    UA_DataType const* wire = &UA_TYPES[builtIn - 1];
    char const* name = elementName(wire);
    bool const structured = isStructureKind(v.type->typeKind);
    // An element as the Variant carries it: structures inside ExtensionObjects, enumerations
    // and subtypes as their built-in type.
    auto const item = [&](void const* p) {
        if (structured) {
            UA_ExtensionObject eo;
            // The wrapper only borrows the pointer, so it must not be cleared: the data still
            // belongs to the Variant. The const_cast is needed for the call alone, as the encoder
            // only reads the value.
            UA_ExtensionObject_setValue(&eo, const_cast<void*>(p), v.type);
            element(out, name, &eo, wire, depth + 1);
        } else {
            // Passing the enumeration's own type would write Name_Value inside an Int32 element;
            // the Int32 type gives the bare number.
            element(out, name, p, v.type->typeKind == UA_DATATYPEKIND_ENUM ? &UA_TYPES[UA_TYPES_INT32] : v.type,
                    depth + 1);
        }
    };
    out += "<Value>";
    // Length 0 stands for both a scalar and an empty array; the data pointer tells them apart. A
    // real address means a scalar, while null or the sentinel means an array without items,
    // written as an empty list.
    if (v.arrayLength == 0 && v.data > UA_EMPTY_ARRAY_SENTINEL) {
        item(v.data);
    } else {
        // A single dimension adds nothing to the length, so such an array is written as a plain
        // list.
        bool const matrix = v.arrayDimensionsSize > 1;
        if (matrix) {
            std::size_t product = 1;
            out += "<Matrix><Dimensions>";
            for (std::size_t i = 0; i < v.arrayDimensionsSize; ++i) {
                out += "<UInt32>";
                appendInteger(out, v.arrayDimensions[i]);
                out += "</UInt32>";
                product *= v.arrayDimensions[i];
            }
            // The dimensions must account for the items exactly: 2 and 3 need a length of 6, and a
            // length of 5 is refused.
            if (product != v.arrayLength) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
            out += "</Dimensions><Value>";
        } else {
            out += "<ListOf";
            out += name;
            out += '>';
        }
        // Matrix items are stored flat like a list's, so one loop writes both, in memory order;
        // the Dimensions element carries the shape.
        auto const* element = static_cast<char const*>(arrayData(v.data));
        for (std::size_t i = 0; i < v.arrayLength && element; ++i) {
            item(element);
            element += v.type->memSize;
        }
        if (matrix) {
            out += "</Value></Matrix>";
        } else {
            out += "</ListOf";
            out += name;
            out += '>';
        }
    }
    out += "</Value>";
}

}  // namespace xq::torvan::datatype
