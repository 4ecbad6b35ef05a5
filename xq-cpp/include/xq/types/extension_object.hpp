// xq::ExtensionObject: one structure value, either still encoded (binary or XML, with the
// NodeId of its encoding) or decoded into its native form; exactly the layout of the stack's
// UA_ExtensionObject.
//
//   xq::ElementOperand operand{.index = 2};
//   xq::ExtensionObject decoded{&operand, xq::UATypeInfo<xq::ElementOperand>::uaType};  // copy
//   xq::ExtensionObject taken;
//   taken.set(std::move(operand));                   // moves the bytes, no deep copy
//   if (decoded.isNative() && decoded.type() == &UA_TYPES[UA_TYPES_ELEMENTOPERAND]) use(decoded.data());
//   xq::ExtensionObject raw{xq::ByteString{bytes, n}, encodingId};  // a binary body
//
// Body encodings (bodyType): 0 none, 1 binary, 2 XML, 3 decoded. A decoded body the object
// does not own (the stack's "decoded, no delete") also reports 3.
//
// Errors: reading a body of another encoding throws std::bad_cast; allocation failures throw
// std::bad_alloc or, where the stack's status is reported, xq::StatusCodeException.
//
// Ownership: an owned decoded body was allocated with the stack's allocator and is released
// with UA_delete; copies are deep, a moved-from ExtensionObject has no body. Not synchronised.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <open62541/types.h>

#include <xq/types/byte_string.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/ua_type_info.hpp>
#include <xq/types/xml_element.hpp>

namespace xq {

class ExtensionObject {
public:
    ExtensionObject() noexcept;
    // A decoded deep copy of the value (setCopy).
    ExtensionObject(void const* value, UA_DataType const* type);
    // With `copy` a decoded deep copy; without it the object takes ownership of `value`, which
    // must come from the stack's allocator.
    ExtensionObject(void* value, UA_DataType const* type, bool copy);
    ExtensionObject(XmlElement const& xml, NodeId const& typeId);
    ExtensionObject(XmlElement&& xml, NodeId const& typeId);
    ExtensionObject(ByteString const& binary, NodeId const& typeId);
    ExtensionObject(ByteString&& binary, NodeId const& typeId);

    // Throws xq::StatusCodeException "ExtensionObject copy failed" when the stack's copy fails.
    ExtensionObject(ExtensionObject const& other);
    ExtensionObject(ExtensionObject&& other) noexcept : raw_(other.raw_) { UA_ExtensionObject_init(&other.raw_); }
    // Copies first; on failure the object keeps its old body.
    ExtensionObject& operator=(ExtensionObject const& other);
    ExtensionObject& operator=(ExtensionObject&& other) noexcept {
        if (this != &other) {
            take(other.raw_);
        }
        return *this;
    }
    ~ExtensionObject() { release(); }

    // Replaces the body with a decoded deep copy; on std::bad_alloc the object has no body.
    void setCopy(void const* value, UA_DataType const* type);
    // Replaces the body with `value` itself (allocated with the stack's allocator); no copy.
    void setMove(void* value, UA_DataType const* type);
    // Moves the argument's bytes into a new heap value that becomes the decoded body and
    // resets the argument to its null state; on std::bad_alloc nothing changes. Only rvalues
    // bind (T is deduced as a reference for an lvalue, which has no type entry).
    template <HasUAType T>
    void set(T&& value) {
        UA_DataType const* type = UATypeInfo<T>::uaType;
        void* moved = UA_new(type);
        if (moved == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(moved, static_cast<void*>(&value), type->memSize);
        UA_init(static_cast<void*>(&value), type);
        setMove(moved, type);
    }
    // Replace the body with an encoded one; the type id and the text or bytes are copied (or
    // taken from an rvalue, which is left null). Failed copies throw xq::StatusCodeException
    // and leave the old body.
    void setXml(XmlElement const& xml, NodeId const& typeId);
    void setXml(XmlElement&& xml, NodeId const& typeId);
    void setBinary(ByteString const& binary, NodeId const& typeId);
    void setBinary(ByteString&& binary, NodeId const& typeId);

    [[nodiscard]] UA_ExtensionObjectEncoding bodyType() const noexcept;
    [[nodiscard]] bool isEmpty() const noexcept { return raw_.encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY; }
    [[nodiscard]] bool isBinary() const noexcept { return raw_.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING; }
    [[nodiscard]] bool isXml() const noexcept { return raw_.encoding == UA_EXTENSIONOBJECT_ENCODED_XML; }
    [[nodiscard]] bool isNative() const noexcept;
    // The decoded body's type and value; null unless the body is decoded.
    [[nodiscard]] UA_DataType const* type() const noexcept;
    [[nodiscard]] void* data() noexcept;
    [[nodiscard]] void const* data() const noexcept;
    // Decoded: the data type's own NodeId; encoded: the NodeId stored with the body; no body:
    // the null NodeId.
    [[nodiscard]] NodeId const& typeId() const noexcept;
    // The encoded body; std::bad_cast for another encoding.
    [[nodiscard]] XmlElement& xml();
    [[nodiscard]] XmlElement const& xml() const;
    [[nodiscard]] ByteString& binary();
    [[nodiscard]] ByteString const& binary() const;
    [[nodiscard]] XmlElement copyXml() const;
    [[nodiscard]] ByteString copyBinary() const;

private:
    // A body-less object with a numeric (or no) type id owns nothing and skips the stack's
    // generic clear; that covers every moved-from object.
    void release() noexcept {
        if (raw_.encoding != UA_EXTENSIONOBJECT_ENCODED_NOBODY ||
            raw_.content.encoded.typeId.identifierType != UA_NODEIDTYPE_NUMERIC ||
            raw_.content.encoded.body.data != nullptr) {
            releaseContent();
        }
    }
    void releaseContent() noexcept;
    void take(UA_ExtensionObject& other) noexcept {
        // Detached first: `other` may be a body inside this object.
        UA_ExtensionObject taken = other;
        UA_ExtensionObject_init(&other);
        release();
        raw_ = taken;
    }
    void setEncoded(UA_ExtensionObjectEncoding encoding, UA_ByteString const* body, UA_ByteString* movedBody,
                    NodeId const& typeId, char const* bodyMessage);

    UA_ExtensionObject raw_;
};

static_assert(sizeof(ExtensionObject) == sizeof(UA_ExtensionObject));

}  // namespace xq
