/*
 * Wraps a UA_ExtensionObject, which holds a decoded value with its type description, an encoded
 * body (binary or XML) with a type id, or nothing. The value constructors first delegate to the
 * empty constructor, so the object already counts as constructed and its destructor runs if the
 * setter they call next throws. The copying setters build the new content before they drop the
 * old, and the accessors check the encoding before they touch the content union.
 */
#include <xq/types/extension_object.hpp>

#include <typeinfo>

#include <xq/types/status_code_exception.hpp>

namespace xq {

namespace {

UA_DataType const* extensionObjectType() noexcept { return &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]; }

// Both encodings use the content.decoded member of the union and differ only in who frees the
// value: NODELETE marks a borrowed one.
bool decoded(UA_ExtensionObject const& eo) noexcept {
    return eo.encoding == UA_EXTENSIONOBJECT_DECODED || eo.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE;
}

}  // namespace

ExtensionObject::ExtensionObject() noexcept { UA_ExtensionObject_init(&raw_); }

ExtensionObject::ExtensionObject(void const* value, UA_DataType const* type) : ExtensionObject() {
    setCopy(value, type);
}

// With copy false the object becomes the owner of value, which must therefore come from the
// stack's allocator (UA_new), because releaseContent() hands it to UA_delete.
ExtensionObject::ExtensionObject(void* value, UA_DataType const* type, bool copy) : ExtensionObject() {
    if (copy) {
        setCopy(value, type);
    } else {
        UA_ExtensionObject_setValue(&raw_, value, type);
    }
}

ExtensionObject::ExtensionObject(XmlElement const& xml, NodeId const& typeId) : ExtensionObject() {
    setXml(xml, typeId);
}

ExtensionObject::ExtensionObject(XmlElement&& xml, NodeId const& typeId) : ExtensionObject() {
    setXml(std::move(xml), typeId);
}

ExtensionObject::ExtensionObject(ByteString const& binary, NodeId const& typeId) : ExtensionObject() {
    setBinary(binary, typeId);
}

ExtensionObject::ExtensionObject(ByteString&& binary, NodeId const& typeId) : ExtensionObject() {
    setBinary(std::move(binary), typeId);
}

ExtensionObject::ExtensionObject(ExtensionObject const& other) {
    // UA_copy zeroes the target before it copies: no init of our own first.
    UA_StatusCode const status = UA_copy(&other.raw_, &raw_, extensionObjectType());
    if (status != UA_STATUSCODE_GOOD) {
        // The stack clears its partial copy; make sure nothing is left to release twice.
        UA_ExtensionObject_init(&raw_);
        throw StatusCodeException(status, "ExtensionObject copy failed");
    }
}

ExtensionObject& ExtensionObject::operator=(ExtensionObject const& other) {
    if (this != &other) {
        // A copy that throws leaves this object unchanged, since its own content is replaced only
        // after the copy exists.
        ExtensionObject copy(other);
        take(copy.raw_);
    }
    return *this;
}

// What the stack's generic clear does for an ExtensionObject, without its dispatch on the type
// table and the memset through the type's size: releasing the values of a batch is otherwise a
// tenth dearer than the stack's own loop over them.
void ExtensionObject::releaseContent() noexcept {
    // The encoding decides which union member is live, so it must be read before any content is
    // touched.
    switch (raw_.encoding) {
        case UA_EXTENSIONOBJECT_DECODED:
            if (raw_.content.decoded.data != nullptr) UA_delete(raw_.content.decoded.data, raw_.content.decoded.type);
            break;
        // A borrowed value stays with its owner; only the reference to it is dropped by the init
        // below.
        case UA_EXTENSIONOBJECT_DECODED_NODELETE: break;
        // An object without a body, a binary one and an XML one all use content.encoded, and
        // clearing a zeroed id or body does nothing.
        default:
            UA_NodeId_clear(&raw_.content.encoded.typeId);
            UA_ByteString_clear(&raw_.content.encoded.body);
            break;
    }
    // Zeroing turns the object into one without a body, so a second release finds no stale
    // pointers.
    UA_ExtensionObject_init(&raw_);
}

// The copy is made before the release, so value may point into this object's own body. On failure
// the old content is dropped too, and the object is empty when bad_alloc leaves.
void ExtensionObject::setCopy(void const* value, UA_DataType const* type) {
    void* copy = UA_new(type);
    if (copy != nullptr && UA_copy(value, copy, type) != UA_STATUSCODE_GOOD) {
        // UA_delete rather than a plain free: it also clears members the value may own.
        UA_delete(copy, type);
        copy = nullptr;
    }
    if (copy == nullptr) {
        release();
        throw std::bad_alloc();
    }
    release();
    UA_ExtensionObject_setValue(&raw_, copy, type);
}

// Takes ownership of value without copying it; the caller must not free it afterwards.
void ExtensionObject::setMove(void* value, UA_DataType const* type) {
    if (raw_.encoding == UA_EXTENSIONOBJECT_DECODED && raw_.content.decoded.data == value) {
        // Already the owned body: releasing it first would free the value being installed.
        raw_.content.decoded.type = type;
        return;
    }
    release();
    UA_ExtensionObject_setValue(&raw_, value, type);
}

// Exactly one of body and movedBody is used: a non-null movedBody is taken over, otherwise body is
// copied.
void ExtensionObject::setEncoded(UA_ExtensionObjectEncoding encoding, UA_ByteString const* body,
                                 UA_ByteString* movedBody, NodeId const& typeId, char const* bodyMessage) {
    // Built in a temporary so that a failed copy leaves the old body in place.
    ExtensionObject fresh;
    fresh.raw_.encoding = encoding;
    // The id is copied before the body is taken, so if this throws, a caller's moved body is still
    // intact. The temporary also lets typeId refer to this object's own id.
    throwOnBad(UA_copy(&typeId, &fresh.raw_.content.encoded.typeId, &UA_TYPES[UA_TYPES_NODEID]),
               "ExtensionObject type id copy failed");
    if (movedBody != nullptr) {
        fresh.raw_.content.encoded.body = *movedBody;
        // The bytes now belong to fresh; without this reset both would free the same block.
        UA_ByteString_init(movedBody);
    } else {
        throwOnBad(UA_copy(body, &fresh.raw_.content.encoded.body, &UA_TYPES[UA_TYPES_BYTESTRING]), bodyMessage);
    }
    take(fresh.raw_);
}

void ExtensionObject::setXml(XmlElement const& xml, NodeId const& typeId) {
    // XML and binary bodies share one field in the stack's union, so the element is passed on as a
    // byte string and only the encoding tells them apart.
    setEncoded(UA_EXTENSIONOBJECT_ENCODED_XML, reinterpret_cast<UA_ByteString const*>(&xml), nullptr, typeId,
               "ExtensionObject XML copy failed");
}

void ExtensionObject::setXml(XmlElement&& xml, NodeId const& typeId) {
    setEncoded(UA_EXTENSIONOBJECT_ENCODED_XML, nullptr, reinterpret_cast<UA_ByteString*>(&xml), typeId,
               "ExtensionObject XML copy failed");
}

void ExtensionObject::setBinary(ByteString const& binary, NodeId const& typeId) {
    setEncoded(UA_EXTENSIONOBJECT_ENCODED_BYTESTRING, reinterpret_cast<UA_ByteString const*>(&binary), nullptr, typeId,
               "ExtensionObject binary copy failed");
}

void ExtensionObject::setBinary(ByteString&& binary, NodeId const& typeId) {
    setEncoded(UA_EXTENSIONOBJECT_ENCODED_BYTESTRING, nullptr, reinterpret_cast<UA_ByteString*>(&binary), typeId,
               "ExtensionObject binary copy failed");
}

UA_ExtensionObjectEncoding ExtensionObject::bodyType() const noexcept {
    // Reports a borrowed value as an owned one: DECODED_NODELETE (4) lies above DECODED (3) and
    // becomes 3, while 0 to 2 pass unchanged.
    return raw_.encoding > UA_EXTENSIONOBJECT_DECODED ? UA_EXTENSIONOBJECT_DECODED : raw_.encoding;
}

bool ExtensionObject::isNative() const noexcept { return decoded(raw_); }

UA_DataType const* ExtensionObject::type() const noexcept {
    return decoded(raw_) ? raw_.content.decoded.type : nullptr;
}

void* ExtensionObject::data() noexcept { return decoded(raw_) ? raw_.content.decoded.data : nullptr; }

void const* ExtensionObject::data() const noexcept { return decoded(raw_) ? raw_.content.decoded.data : nullptr; }

// The reference points into the type description, into this object or to the shared null id, so
// one taken from an encoded body lasts only until the content changes.
NodeId const& ExtensionObject::typeId() const noexcept {
    static NodeId const nullId;
    if (decoded(raw_)) {
        if (raw_.content.decoded.type == nullptr) {
            return nullId;
        }
        return *reinterpret_cast<NodeId const*>(&raw_.content.decoded.type->typeId);
    }
    if (raw_.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING || raw_.encoding == UA_EXTENSIONOBJECT_ENCODED_XML) {
        return *reinterpret_cast<NodeId const*>(&raw_.content.encoded.typeId);
    }
    return nullId;
}

// The cast only removes the const added for the call; the object itself is not const here, so both
// overloads can share one encoding check.
XmlElement& ExtensionObject::xml() { return const_cast<XmlElement&>(std::as_const(*this).xml()); }

XmlElement const& ExtensionObject::xml() const {
    // Binary bodies live in the same field, so without this check their bytes would be handed out
    // as XML.
    if (raw_.encoding != UA_EXTENSIONOBJECT_ENCODED_XML) {
        throw std::bad_cast();
    }
    return *static_cast<XmlElement const*>(static_cast<void const*>(&raw_.content.encoded.body));
}

ByteString& ExtensionObject::binary() { return const_cast<ByteString&>(std::as_const(*this).binary()); }

ByteString const& ExtensionObject::binary() const {
    if (raw_.encoding != UA_EXTENSIONOBJECT_ENCODED_BYTESTRING) {
        throw std::bad_cast();
    }
    return *static_cast<ByteString const*>(static_cast<void const*>(&raw_.content.encoded.body));
}

XmlElement ExtensionObject::copyXml() const { return xml(); }

ByteString ExtensionObject::copyBinary() const { return binary(); }

}  // namespace xq
