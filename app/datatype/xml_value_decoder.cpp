/*
 * Fills an open62541 value of a given data type from its XML text. The text is parsed into an
 * element tree, the root name is checked against the type, and a recursive reader then dispatches
 * on the type kind, descending through structures, Variants, ExtensionObjects and DataValues with
 * a depth count. Child elements are looked up by name, so their order does not matter, unknown
 * ones are ignored, and missing ones leave the field as it was. The target must therefore be
 * initialised and empty beforehand. Failures are thrown through the recursion to the entry point,
 * which clears the target and rethrows.
 */
#include "datatype/xml_value_decoder.hpp"
#include <xq/types/native_view.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "datatype/base64.hpp"
#include "datatype/data_type_extras.hpp"
#include "datatype/iso_date_time.hpp"
#include "datatype/ua_codec_support.hpp"
#include "datatype/ua_type_layout.hpp"
#include "datatype/xml_tree.hpp"
#include "datatype/xml_value_encoder.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype {
namespace {

using namespace layout;
using namespace codec;
using Node = XmlTree::Node;

// Strips the four XML white space characters only, and returns a view into the caller's text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

template <typename T>
void integer(std::string_view text, T& out) {
    parseInteger(trimmed(text), out);
}

template <typename T>
void floating(std::string_view text, T& out) {
    // The special values are matched exactly, case included, before the finite parser sees the
    // text.
    text = trimmed(text);
    if (text == "NaN") {
        out = std::numeric_limits<T>::quiet_NaN();
        return;
    }
    if (text == "INF" || text == "+INF") {
        out = std::numeric_limits<T>::infinity();
        return;
    }
    if (text == "-INF") {
        out = -std::numeric_limits<T>::infinity();
        return;
    }
    // The sign is split off because the finite parser takes it separately: "-2.5" is passed on as
    // "2.5" with negative set.
    bool const negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    parseFiniteFloating(text, negative, out);
}

bool equalId(UA_NodeId const& a, UA_NodeId const& b) { return UA_NodeId_equal(&a, &b); }

// A type found by its data-type id, binary encoding id or XML encoding id.
UA_DataType const* findType(UA_NodeId const& id, UA_DataTypeArray const* custom) {
    // The direct lookup by data-type id comes first; the scans over encoding ids below run only
    // when it finds nothing.
    if (UA_DataType const* t = UA_findDataTypeWithCustom(&id, custom)) return t;
    auto const matches = [&](UA_DataType const& t) {
        if (equalId(t.binaryEncodingId, id)) return true;
        // Held in a local so that the native view compared on the next line has a living object
        // behind it.
        xq::NodeId const xml = xmlEncodingIdOf(&t);
        return equalId(xq::native(xml), id);
    };
    // Custom types, along the whole linked list, are searched before the built-in table, so they
    // win if an encoding id occurs in both.
    for (UA_DataTypeArray const* a = custom; a; a = a->next)
        for (std::size_t i = 0; i < a->typesSize; ++i)
            if (matches(a->types[i])) return &a->types[i];
    for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i)
        if (matches(UA_TYPES[i])) return &UA_TYPES[i];
    return nullptr;
}

// Walks the tree and writes into caller-owned memory. It keeps references to the tree and the
// custom types, so both must outlive it. Allocated memory is attached to its parent value before
// its content is read, so that a later throw does not leave it without an owner.
class Reader {
public:
    Reader(XmlTree const& tree, UA_DataTypeArray const* custom) : tree_(tree), custom_(custom) {}

    void value(Node const& e, void* dst, UA_DataType const* type, unsigned depth);

private:
    // A missing element or Identifier leaves the id unchanged, which is the null id in an
    // initialised target.
    void nodeId(Node const* e, UA_NodeId& out) const {
        if (!e) return;
        Node const* id = e->child("Identifier");
        if (!id) return;
        parseNodeIdText(trimmed(id->text), out);
    }
    void statusCode(Node const* e, UA_StatusCode& out) const {
        if (!e) return;
        if (Node const* code = e->child("Code")) integer(code->text, out);
    }
    // A nil element returns before any copy, so the string stays null. The text is not trimmed,
    // since white space belongs to a string's value.
    void string(Node const* e, UA_String& out) const {
        if (!e || e->nil) return;
        copyText(out, e->text);
    }
    void extensionObject(Node const& e, UA_ExtensionObject& out, unsigned depth);
    void variant(Node const& e, UA_Variant& out, unsigned depth);
    void structure(Node const& e, void* dst, UA_DataType const* type, unsigned depth);
    void member(Node const& e, UA_DataTypeMember const& m, void* at, unsigned depth);

    XmlTree const& tree_;
    UA_DataTypeArray const* custom_;
};

void Reader::extensionObject(Node const& e, UA_ExtensionObject& out, unsigned depth) {
    UA_NodeId typeId = UA_NODEID_NULL;
    nodeId(e.child("TypeId"), typeId);
    Node const* body = e.child("Body");
    // Only the first child element of the body is read.
    Node const* content = body && !body->children.empty() ? &body->children.front() : nullptr;
    if (!content) {
        // The shallow assignment hands the id's memory over to the ExtensionObject, so typeId must
        // not be cleared on this path.
        out.content.encoded.typeId = typeId;  // no body
        return;
    }
    UA_DataType const* type = findType(typeId, custom_);
    if (!type) {
        // An unknown type is no error: the body is kept undecoded under its type id, as bytes for
        // a ByteString element and otherwise as XML text.
        out.content.encoded.typeId = typeId;
        if (content->name == "ByteString") {
            out.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
            std::string compact;
            for (char c : content->text)
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
            std::string bytes;
            if (!base64Decode(compact, bytes)) fail();
            copyText(out.content.encoded.body, bytes);
        } else {
            out.encoding = UA_EXTENSIONOBJECT_ENCODED_XML;
            // Takes the raw markup of the body, including white space and comments around the
            // content element, not the character data.
            copyText(out.content.encoded.body, tree_.inner(*body));
        }
        return;
    }
    // A decoded ExtensionObject refers to its type through the descriptor, so the parsed id is no
    // longer needed and its memory is released here.
    UA_NodeId_clear(&typeId);
    void* data = allocate(type);
    out.encoding = UA_EXTENSIONOBJECT_DECODED;
    out.content.decoded.type = type;
    out.content.decoded.data = data;
    // A known structure may still arrive as Base64 of its binary encoding. If the type itself is
    // ByteString, the element is the value and goes to value() below.
    if (content->name == "ByteString" && type->typeKind != UA_DATATYPEKIND_BYTESTRING) {
        std::string compact;
        for (char c : content->text)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
        std::string bytes;
        if (!base64Decode(compact, bytes)) fail();
        // Borrows the memory of bytes, so the buffer must not be cleared and is valid only while
        // bytes lives.
        UA_ByteString const buffer{bytes.size(), reinterpret_cast<UA_Byte*>(bytes.data())};
        UA_DecodeBinaryOptions options{custom_};
        if (UA_StatusCode const rc = UA_decodeBinary(&buffer, data, type, &options); rc != UA_STATUSCODE_GOOD)
            throw OperationError(rc, std::string());
        return;
    }
    value(*content, data, type, depth + 1);
}

// Reads the content held in the element's own Value child: a scalar, a ListOf element or a Matrix.
// Without content the Variant stays empty.
void Reader::variant(Node const& e, UA_Variant& out, unsigned depth) {
    Node const* holder = e.child("Value");
    if (!holder || holder->children.empty()) return;
    Node const& content = holder->children.front();
    auto const builtIn = [](std::string_view name) -> UA_DataType const* {
        // The first 25 entries of UA_TYPES are the OPC UA built-in types, the only ones a Variant
        // may name directly. A structure has to come wrapped in an ExtensionObject.
        for (unsigned i = 0; i < 25; ++i)
            if (name == XmlValueEncoder::elementName(&UA_TYPES[i])) return &UA_TYPES[i];
        fail();
    };
    auto const fillArray = [&](Node const& list, UA_DataType const* type) {
        // Type, data and length are set before the first element is read, so a failure midway
        // leaves an array that can still be cleared.
        out.type = type;
        out.data = allocateArray(list.children.size(), type);
        out.arrayLength = list.children.size();
        auto* at = static_cast<char*>(arrayData(out.data));
        for (Node const& item : list.children) {
            // Mixed arrays are refused: each item must bear the element name of the array's type.
            if (item.name != XmlValueEncoder::elementName(type)) fail();
            value(item, at, type, depth + 1);
            at += type->memSize;
        }
    };
    if (content.name == "Matrix") {
        Node const* dims = content.child("Dimensions");
        Node const* values = content.child("Value");
        // A matrix needs at least two dimensions; a one-dimensional array is written as ListOf.
        if (!dims || dims->children.size() < 2) fail();
        // The element type comes from the first element; an empty matrix has none to name it.
        if (!values || values->children.empty()) fail();
        fillArray(*values, builtIn(values->children.front().name));
        std::size_t product = 1;
        out.arrayDimensions = static_cast<UA_UInt32*>(allocateArray(dims->children.size(), &UA_TYPES[UA_TYPES_UINT32]));
        out.arrayDimensionsSize = dims->children.size();
        for (std::size_t i = 0; i < dims->children.size(); ++i) {
            integer(dims->children[i].text, out.arrayDimensions[i]);
            product *= out.arrayDimensions[i];
        }
        // Dimensions 2 and 3 need exactly 6 values. A zero dimension makes the product 0, which
        // cannot match, as at least one value is present.
        if (product != out.arrayLength) fail();
        return;
    }
    if (content.name.substr(0, 6) == "ListOf") {
        // "ListOfInt32" leaves "Int32" as the name to look up. An empty list still gets its
        // element type this way.
        fillArray(content, builtIn(content.name.substr(6)));
        return;
    }
    UA_DataType const* type = builtIn(content.name);
    void* data = allocate(type);
    out.type = type;
    out.data = data;
    value(content, data, type, depth + 1);
    // A scalar ExtensionObject that was decoded is replaced by the structure inside it, so the
    // Variant holds the structure's own type. Arrays of ExtensionObjects keep their wrappers.
    if (type->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT) {
        auto* eo = static_cast<UA_ExtensionObject*>(data);
        if (eo->encoding == UA_EXTENSIONOBJECT_DECODED && eo->content.decoded.data) {
            out.type = eo->content.decoded.type;
            out.data = eo->content.decoded.data;
            // The data now belongs to the Variant. Only the wrapper is freed, with UA_free rather
            // than a deep delete, which would free the structure too.
            eo->content.decoded.data = nullptr;
            UA_free(eo);
        }
    }
}

// Reads one member at its address. Arrays are tested before optional members, so an optional array
// also takes the array path and gets no extra allocation.
void Reader::member(Node const& e, UA_DataTypeMember const& m, void* at, unsigned depth) {
    if (m.isArray) {
        auto& slot = *static_cast<ArraySlot*>(at);
        // A nil element leaves the slot untouched, while an element without children goes on to
        // allocate an array of length 0.
        if (e.nil) return;
        slot.data = allocateArray(e.children.size(), m.memberType);
        slot.length = e.children.size();
        auto* item = static_cast<char*>(arrayData(slot.data));
        for (Node const& c : e.children) {
            // The names of the items are not checked here; each is read as the member type.
            value(c, item, m.memberType, depth + 1);
            item += m.memberType->memSize;
        }
        return;
    }
    if (m.isOptional) {
        // An optional scalar is stored as a pointer, with null meaning absent. It is allocated
        // only when the element exists, as structure() calls this for elements it found.
        void* data = allocate(m.memberType);
        *static_cast<void**>(at) = data;
        value(e, data, m.memberType, depth + 1);
        return;
    }
    value(e, at, m.memberType, depth + 1);
}

void Reader::structure(Node const& e, void* dst, UA_DataType const* type, unsigned depth) {
    if (type->typeKind == UA_DATATYPEKIND_UNION) {
        UA_UInt32 selected = 0;
        // An explicit SwitchField decides, and other member elements present are then ignored. The
        // range check keeps the index into members valid.
        if (Node const* sw = e.child("SwitchField")) {
            integer(sw->text, selected);
            if (selected > type->membersSize) fail();
        } else {
            for (unsigned i = 0; i < type->membersSize; ++i) {
                if (!e.child(memberName(type->members[i]))) continue;
                // Without a SwitchField the member element present selects itself, and two
                // different ones are ambiguous. With members A and B and only B given, selected
                // becomes 2.
                if (selected != 0) fail();
                selected = i + 1;
            }
        }
        // Set before the member is read, because clearing a union follows the switch to find what
        // to free. The value counts from 1, and 0 means no member is selected.
        unionSwitch(dst) = selected;
        if (selected == 0) return;
        UA_DataTypeMember const& m = type->members[selected - 1];
        if (Node const* f = e.child(memberName(m))) member(*f, m, unionMember(dst, m), depth);
        return;
    }
    // A member without an element keeps its initial value; for an optional one that is the null
    // pointer, so it reads as absent.
    forEachMember(type, dst, [&](unsigned, UA_DataTypeMember const& m, void* at) {
        if (Node const* f = e.child(memberName(m))) member(*f, m, at, depth);
    });
}

// Central dispatch: nested values come back here with a higher depth, so this one check bounds the
// recursion for nested types. dst must point to an initialised value of the given type.
void Reader::value(Node const& e, void* dst, UA_DataType const* type, unsigned depth) {
    if (depth > kMaxDepth) fail(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: {
            std::string_view const t = trimmed(e.text);
            if (t == "true" || t == "1")
                *static_cast<UA_Boolean*>(dst) = true;
            else if (t == "false" || t == "0")
                *static_cast<UA_Boolean*>(dst) = false;
            else
                fail();
            return;
        }
        case UA_DATATYPEKIND_SBYTE: integer(e.text, *static_cast<UA_SByte*>(dst)); return;
        case UA_DATATYPEKIND_BYTE: integer(e.text, *static_cast<UA_Byte*>(dst)); return;
        case UA_DATATYPEKIND_INT16: integer(e.text, *static_cast<UA_Int16*>(dst)); return;
        case UA_DATATYPEKIND_UINT16: integer(e.text, *static_cast<UA_UInt16*>(dst)); return;
        case UA_DATATYPEKIND_INT32: integer(e.text, *static_cast<UA_Int32*>(dst)); return;
        case UA_DATATYPEKIND_UINT32: integer(e.text, *static_cast<UA_UInt32*>(dst)); return;
        case UA_DATATYPEKIND_INT64: integer(e.text, *static_cast<UA_Int64*>(dst)); return;
        case UA_DATATYPEKIND_UINT64: integer(e.text, *static_cast<UA_UInt64*>(dst)); return;
        case UA_DATATYPEKIND_FLOAT: floating(e.text, *static_cast<UA_Float*>(dst)); return;
        case UA_DATATYPEKIND_DOUBLE: floating(e.text, *static_cast<UA_Double*>(dst)); return;
        case UA_DATATYPEKIND_STRING: string(&e, *static_cast<UA_String*>(dst)); return;
        // Keeps the element's raw content, so nested tags and references survive: <a>1&lt;2</a> is
        // stored exactly like that.
        case UA_DATATYPEKIND_XMLELEMENT:
            if (!e.nil) copyText(*static_cast<UA_String*>(dst), tree_.inner(e));
            return;
        case UA_DATATYPEKIND_DATETIME:
            if (!parseIsoDateTime(trimmed(e.text), *static_cast<UA_DateTime*>(dst))) fail();
            return;
        case UA_DATATYPEKIND_GUID: {
            Node const* s = e.child("String");
            if (!s) fail();
            std::string_view const t = trimmed(s->text);
            // A non-owning view of the tree's text; the cast is needed only because UA_String has
            // no const form.
            UA_String text{t.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(t.data()))};
            if (UA_Guid_parse(static_cast<UA_Guid*>(dst), text) != UA_STATUSCODE_GOOD) fail();
            return;
        }
        case UA_DATATYPEKIND_BYTESTRING: {
            if (e.nil) return;
            std::string compact;
            // Base64 in XML may be wrapped and indented, so white space is removed throughout, not
            // just at the ends.
            for (char c : e.text)
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
            std::string bytes;
            if (!base64Decode(compact, bytes)) fail();
            copyText(*static_cast<UA_ByteString*>(dst), bytes);
            return;
        }
        case UA_DATATYPEKIND_NODEID: nodeId(&e, *static_cast<UA_NodeId*>(dst)); return;
        case UA_DATATYPEKIND_EXPANDEDNODEID: {
            Node const* id = e.child("Identifier");
            if (!id) return;
            parseExpandedNodeIdText(trimmed(id->text), *static_cast<UA_ExpandedNodeId*>(dst));
            return;
        }
        case UA_DATATYPEKIND_STATUSCODE: statusCode(&e, *static_cast<UA_StatusCode*>(dst)); return;
        case UA_DATATYPEKIND_QUALIFIEDNAME: {
            auto& q = *static_cast<UA_QualifiedName*>(dst);
            if (Node const* ns = e.child("NamespaceIndex")) integer(ns->text, q.namespaceIndex);
            string(e.child("Name"), q.name);
            return;
        }
        case UA_DATATYPEKIND_LOCALIZEDTEXT: {
            auto& lt = *static_cast<UA_LocalizedText*>(dst);
            string(e.child("Locale"), lt.locale);
            string(e.child("Text"), lt.text);
            return;
        }
        case UA_DATATYPEKIND_EXTENSIONOBJECT: extensionObject(e, *static_cast<UA_ExtensionObject*>(dst), depth); return;
        case UA_DATATYPEKIND_DATAVALUE: {
            auto& dv = *static_cast<UA_DataValue*>(dst);
            if (Node const* v = e.child("Value")) {
                // Passes the DataValue's Value element as the Variant, which looks for a Value
                // child of its own; an Int32 thus sits at Value/Value/Int32.
                variant(*v, dv.value, depth + 1);
                dv.hasValue = true;
            }
            if (Node const* s = e.child("StatusCode")) {
                statusCode(s, dv.status);
                dv.hasStatus = true;
            }
            // The result becomes the presence flag: a missing element gives false, while one that
            // is there but cannot be parsed fails the decoding.
            auto const time = [&](char const* name, UA_DateTime& t) -> bool {
                Node const* n = e.child(name);
                if (!n) return false;
                if (!parseIsoDateTime(trimmed(n->text), t)) fail();
                return true;
            };
            auto const picos = [&](char const* name, UA_UInt16& p) -> bool {
                Node const* n = e.child(name);
                if (!n) return false;
                integer(n->text, p);
                return true;
            };
            dv.hasSourceTimestamp = time("SourceTimestamp", dv.sourceTimestamp);
            dv.hasSourcePicoseconds = picos("SourcePicoseconds", dv.sourcePicoseconds);
            dv.hasServerTimestamp = time("ServerTimestamp", dv.serverTimestamp);
            dv.hasServerPicoseconds = picos("ServerPicoseconds", dv.serverPicoseconds);
            return;
        }
        case UA_DATATYPEKIND_VARIANT: variant(e, *static_cast<UA_Variant*>(dst), depth); return;
        case UA_DATATYPEKIND_DIAGNOSTICINFO: {
            auto& di = *static_cast<UA_DiagnosticInfo*>(dst);
            auto const int32 = [&](char const* name, UA_Int32& v) -> bool {
                Node const* n = e.child(name);
                if (!n) return false;
                integer(n->text, v);
                return true;
            };
            di.hasSymbolicId = int32("SymbolicId", di.symbolicId);
            di.hasNamespaceUri = int32("NamespaceUri", di.namespaceUri);
            di.hasLocale = int32("Locale", di.locale);
            di.hasLocalizedText = int32("LocalizedText", di.localizedText);
            if (Node const* n = e.child("AdditionalInfo")) {
                string(n, di.additionalInfo);
                di.hasAdditionalInfo = true;
            }
            if (Node const* n = e.child("InnerStatusCode")) {
                statusCode(n, di.innerStatusCode);
                di.hasInnerStatusCode = true;
            }
            if (Node const* n = e.child("InnerDiagnosticInfo")) {
                di.innerDiagnosticInfo = static_cast<UA_DiagnosticInfo*>(allocate(&UA_TYPES[UA_TYPES_DIAGNOSTICINFO]));
                // Pointer and flag are both set before the recursion, since clearing a
                // DiagnosticInfo looks at the flag before it frees the inner one.
                di.hasInnerDiagnosticInfo = true;
                value(*n, di.innerDiagnosticInfo, &UA_TYPES[UA_TYPES_DIAGNOSTICINFO], depth + 1);
            }
            return;
        }
        case UA_DATATYPEKIND_ENUM: {
            // "Name_Value", or the bare number.
            std::string_view text = trimmed(e.text);
            // Searches from the end because the name may contain underscores itself: "Not_Ready_3"
            // gives 3. The name is not compared with the type's fields.
            if (std::size_t const underscore = text.rfind('_'); underscore != std::string_view::npos)
                text.remove_prefix(underscore + 1);
            integer(text, *static_cast<UA_Int32*>(dst));
            return;
        }
        case UA_DATATYPEKIND_STRUCTURE:
        case UA_DATATYPEKIND_OPTSTRUCT:
        case UA_DATATYPEKIND_UNION: structure(e, dst, type, depth); return;
        default: fail();
    }
}

}  // namespace

// The tree lives only inside the try block, so nothing in target may point into it.
void XmlValueDecoder::decode(std::string const& text, void* target, UA_DataType const* type) const {
    try {
        XmlTree const tree(text);
        if (!tree.valid() || tree.root().name != XmlValueEncoder::elementName(type)) fail();
        Reader(tree, customTypes_).value(tree.root(), target, type, 0);
    } catch (...) {
        // Catches every exception type, including those not thrown as OperationError, so the
        // caller gets back a cleared target along with the original exception.
        UA_clear(target, type);
        throw;
    }
}

}  // namespace xq::torvan::datatype
