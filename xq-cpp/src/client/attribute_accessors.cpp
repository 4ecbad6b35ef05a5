// Typed attribute accessors of xq::Client: one codec per native type turns the attribute's
// Variant into the native value (leniently for blocking reads, exactly for asynchronous ones)
// and back; the accessor table (attribute_accessors.inc) binds names, ids and codecs.

#include "xq/client/attribute_accessors.hpp"

#include "client/attribute_requests.hpp"
#include "client/client_impl.hpp"
#include "client/facade_dispatch.hpp"

#include <open62541/client.h>

#include <cstdint>
#include <type_traits>
#include <typeinfo>

namespace xq::facade {

namespace {

// Views the Variant in place as the stack's own type, which relies on both having the same layout.
// Nothing is copied, so the reference must not outlive value.
UA_Variant const& raw(Variant const& value) { return *reinterpret_cast<UA_Variant const*>(&value); }

// The common answer for a value of the wrong type or shape: asynchronous conversions return it,
// and readBlocking throws it in place of std::bad_cast.
StatusCode const kTypeMismatch = StatusCode::Code::BadTypeMismatch;

// An array Variant; an empty one keeps the stack's empty-array marker so that it is sent as an
// array of length 0 rather than as a null array.
Variant arrayVariant(void const* elements, std::size_t count, UA_DataType const* type) {
    Variant value;
    if (count > 0) {
        value.setArrayData(elements, count, type);
        return value;
    }
    // This aliases value, so the three assignments below fill in the Variant that is returned.
    UA_Variant& native = *reinterpret_cast<UA_Variant*>(&value);
    native.type = type;
    native.arrayLength = 0;
    // The stack tells an empty array from a scalar by this pointer: with arrayLength 0, an
    // ordinary data pointer would mean one scalar element. The marker is not allocated memory and
    // must never be dereferenced.
    native.data = UA_EMPTY_ARRAY_SENTINEL;
    return value;
}

// The record a value carries as itself or inside a decoded ExtensionObject; null otherwise.
void const* decodedRecord(void const* element, UA_DataType const* elementType, UA_DataType const* recordType) {
    // Types are compared by address, which works because descriptors come from the one UA_TYPES
    // table. The result points into the caller's element and is valid only as long as that element
    // is.
    if (elementType == recordType) return element;
    if (elementType != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) return nullptr;
    auto const* object = static_cast<UA_ExtensionObject const*>(element);
    // The encodings below UA_EXTENSIONOBJECT_DECODED hold an undecoded body or none at all.
    // Reading content.decoded for them would take the wrong member of the union.
    if (object->encoding < UA_EXTENSIONOBJECT_DECODED) return nullptr;
    return object->content.decoded.type == recordType ? object->content.decoded.data : nullptr;
}

// Which other stored types a blocking read accepts besides the expected one.
enum class Lenient { None, EnumerationType, Int32Type };

// T is the type the accessor hands out and Wire the type stored in the Variant. Index names the
// stack type for blocking reads and for writes, AsyncIndex the one an asynchronous read requires;
// of the codecs below, only NodeClassCodec makes them differ. The lenient setting affects blocking
// reads alone.
template <typename T, typename Wire, std::size_t Index, std::size_t AsyncIndex = Index, Lenient lenient = Lenient::None>
struct ScalarCodec {
    static UA_DataType const* type() { return &UA_TYPES[Index]; }

    // Type checking is left to scalarData, which gets the expected type, the size of Wire and two
    // flags for other accepted types. NodeClassCodec sets the first flag, ValueRankCodec the
    // second, and the remaining codecs neither.
    static T fromBlocking(Variant& value) {
        auto const* wire = static_cast<Wire const*>(
            value.scalarData(type(), sizeof(Wire), lenient == Lenient::EnumerationType, lenient == Lenient::Int32Type));
        // The value is copied out, so the result does not depend on the Variant, which the caller
        // drops right afterwards.
        return T(static_cast<T>(*wire));
    }

    // Accepts exactly one stored type and reports a mismatch as a result instead of throwing. For
    // NodeClassCodec that type is Int32, the form in which enumerations travel in OPC UA: an Int32
    // of 2 becomes NodeClass(2), while a value typed UA_TYPES_NODECLASS gives BadTypeMismatch.
    static Result<T, Error> fromAsync(DataValue& data) {
        UA_Variant const& native = raw(data.value);
        // An empty Variant has a null type and fails the first test, so native.data is read only
        // for a scalar of the right type.
        if (native.type != &UA_TYPES[AsyncIndex] || !UA_Variant_isScalar(&native))
            return Result<T, Error>(kTypeMismatch);
        return Result<T, Error>(T(static_cast<T>(*static_cast<Wire const*>(native.data))));
    }

    static Variant toVariant(T const& value) {
        Variant result;
        // With equal types the caller's object is already in wire form and no conversion is
        // needed.
        if constexpr (std::is_same_v<T, Wire>) {
            result.copyScalarData(&value, type());
        } else {
            // The cast gives the value the width that type() describes; copying straight from a T
            // of another size would read the wrong number of bytes. The converted value is a
            // local, so the Variant has to hold a copy and not its address.
            Wire const wire = static_cast<Wire>(value);
            result.copyScalarData(&wire, type());
        }
        return result;
    }
};

using NodeIdCodec = ScalarCodec<NodeId, NodeId, UA_TYPES_NODEID>;
using NodeClassCodec =
    ScalarCodec<NodeClass, std::int32_t, UA_TYPES_NODECLASS, UA_TYPES_INT32, Lenient::EnumerationType>;
using QualifiedNameCodec = ScalarCodec<QualifiedName, QualifiedName, UA_TYPES_QUALIFIEDNAME>;
using LocalizedTextCodec = ScalarCodec<LocalizedText, LocalizedText, UA_TYPES_LOCALIZEDTEXT>;
using WriteMaskCodec = ScalarCodec<AttributeWriteMask, std::uint32_t, UA_TYPES_UINT32>;
using BooleanCodec = ScalarCodec<bool, bool, UA_TYPES_BOOLEAN>;
using ByteCodec = ScalarCodec<unsigned char, std::uint8_t, UA_TYPES_BYTE>;
using ValueRankCodec = ScalarCodec<ValueRank, std::int32_t, UA_TYPES_INT32, UA_TYPES_INT32, Lenient::Int32Type>;
using AccessLevelCodec = ScalarCodec<AccessLevelMask, std::uint8_t, UA_TYPES_BYTE>;
using DoubleCodec = ScalarCodec<double, double, UA_TYPES_DOUBLE>;
using UInt16Codec = ScalarCodec<unsigned short, std::uint16_t, UA_TYPES_UINT16>;
using UInt32Codec = ScalarCodec<unsigned int, std::uint32_t, UA_TYPES_UINT32>;

// Converts between a UInt32 array Variant and an owned array. Blocking reads leave the type check
// to copyArray, whereas asynchronous reads test the type first so that a mismatch becomes an error
// result.
struct ArrayDimensionsCodec {
    static array<unsigned int> fromBlocking(Variant& value) { return value.copyArray<std::uint32_t>(); }

    static Result<array<unsigned int>, Error> fromAsync(DataValue& data) {
        UA_Variant const& native = raw(data.value);
        // An array of length 0 is not a scalar to the stack, so it passes and gives an empty
        // result. An empty Variant has no type and is refused.
        if (native.type != &UA_TYPES[UA_TYPES_UINT32] || UA_Variant_isScalar(&native)) {
            return Result<array<unsigned int>, Error>(kTypeMismatch);
        }
        return Result<array<unsigned int>, Error>(data.value.copyArray<std::uint32_t>());
    }

    static Variant toVariant(std::span<unsigned int const> dimensions) {
        // An empty span becomes a typed array of length 0 through arrayVariant.
        return arrayVariant(dimensions.data(), dimensions.size(), &UA_TYPES[UA_TYPES_UINT32]);
    }
};

// Passes the value on whatever its type, moving it out of the answer. There is no toVariant, so
// this codec can be bound to read accessors only.
struct AnyValueCodec {
    static Variant fromBlocking(Variant& value) { return std::move(value); }
    static Result<Variant, Error> fromAsync(DataValue& data) { return Result<Variant, Error>(std::move(data.value)); }
};

// Both reads share find and differ in how they report failure: the blocking one throws, the
// asynchronous one returns an error. Without a toVariant, this codec too serves reads only.
struct StructureDefinitionCodec {
    static StructureDefinition const* find(Variant const& value) {
        UA_Variant const& native = raw(value);
        // Arrays and empty Variants both stop here, before native.data is treated as a single
        // element.
        if (!UA_Variant_isScalar(&native)) return nullptr;
        return static_cast<StructureDefinition const*>(
            decodedRecord(native.data, native.type, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]));
    }

    static StructureDefinition fromBlocking(Variant& value) {
        StructureDefinition const* record = find(value);
        // readBlocking turns this into BadTypeMismatch when the accessor has a stackText;
        // otherwise the std::bad_cast reaches the caller.
        if (record == nullptr) throw std::bad_cast();
        // The record lies inside the Variant, so it is returned as a copy and not by reference.
        return *record;
    }

    static Result<StructureDefinition, Error> fromAsync(DataValue& data) {
        StructureDefinition const* record = find(data.value);
        if (record == nullptr) return Result<StructureDefinition, Error>(kTypeMismatch);
        return Result<StructureDefinition, Error>(StructureDefinition(*record));
    }
};

// The records of a RolePermissions value: an array (possibly empty) of RolePermissionType,
// each decoded or inside a decoded ExtensionObject. No partial lists.
Result<array<RolePermissionType>, Error> toRolePermissions(DataValue const& data) {
    using Outcome = Result<array<RolePermissionType>, Error>;
    // The order decides which error is reported: a Bad status comes before a missing value, and
    // that before a wrong type. A status counts only when hasStatus is set.
    if (data.hasStatus && data.status.isBad()) return Outcome(data.status);
    if (!data.hasValue) return Outcome(StatusCode(StatusCode::Code::BadNoData));
    UA_Variant const& native = raw(data.value);
    // The null type needs its own test: the stack does not regard an empty Variant as a scalar,
    // and the loop below reads native.type->memSize.
    if (native.type == nullptr || UA_Variant_isScalar(&native)) return Outcome(kTypeMismatch);
    UA_DataType const* const recordType = &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE];
    array<RolePermissionType> records;
    auto const* element = static_cast<std::uint8_t const*>(native.data);
    // The step is the size of the stored element type, which is ExtensionObject or
    // RolePermissionType depending on the server. With length 0 the body never runs, so the
    // empty-array marker is not dereferenced.
    for (std::size_t i = 0; i < native.arrayLength; ++i, element += native.type->memSize) {
        auto const* record = static_cast<RolePermissionType const*>(decodedRecord(element, native.type, recordType));
        // One unusable element discards the records gathered so far. If the second of three is
        // still encoded, the answer is BadTypeMismatch and not a list of one.
        if (record == nullptr) return Outcome(kTypeMismatch);
        records.push_back(RolePermissionType(*record));
    }
    return Outcome(std::move(records));
}

// Wraps the bare Variant as a DataValue so that blocking reads use the same conversion as
// asynchronous ones, with its error rethrown as an exception. As valueOnly sets hasValue, the
// BadNoData branch cannot be taken from here.
array<RolePermissionType> rolePermissionsFromVariant(Variant value) {
    Result<array<RolePermissionType>, Error> records = toRolePermissions(detail::valueOnly(std::move(value)));
    if (records.hasError()) throw StatusCodeException(records.error().code(), "Invalid RolePermissions attribute");
    return std::move(records).value();
}

// Sent as ExtensionObjects with decoded records, the form every server can read back.
Variant makeRolePermissionsVariant(std::span<RolePermissionType const> records) {
    // These objects are destroyed on return, so the Variant must own its elements. With no records
    // the result is an empty array that still has the ExtensionObject type.
    array<ExtensionObject> objects;
    for (RolePermissionType const& record : records) {
        ExtensionObject object;
        object.setCopy(&record, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
        objects.push_back(std::move(object));
    }
    return arrayVariant(objects.data, objects.size, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
}

// Blocking and asynchronous reads both end in toRolePermissions, so they accept the same stored
// forms; the blocking one throws where the other returns an error.
struct RolePermissionsCodec {
    static array<RolePermissionType> fromBlocking(Variant& value) {
        return rolePermissionsFromVariant(std::move(value));
    }
    static Result<array<RolePermissionType>, Error> fromAsync(DataValue& data) { return toRolePermissions(data); }
    static Variant toVariant(std::span<RolePermissionType const> records) {
        return makeRolePermissionsVariant(records);
    }
};

// --- Blocking steps --------------------------------------------------------------------------

DataValue readOne(Client& client, NodeId const& node, std::uint32_t attributeId) {
    // The response is not const because singleReadDataValue moves the result out of it. A failed
    // service call also comes back as a DataValue with a status, so callers have one place to
    // check.
    ReadResponse response = client.serviceCalls.read(
        detail::readRequestFor(detail::attributeReadId(node, attributeId), TimestampsToReturn::Neither));
    return detail::singleReadDataValue(response);
}

// Reads one attribute and throws on a Bad status, preferring the connection's error to the read's
// own. hasValue is not tested here; the codec deals with what the value holds.
DataValue readAttributeBlocking(Client& client, NodeId const& node, std::uint32_t attributeId) {
    DataValue data = readOne(client, node, attributeId);
    // Only Bad fails: Good sub-codes and Uncertain qualities come with usable values.
    if (data.status.isBad()) {
        // A moved-from client has no connection to ask about.
        if (detail::ClientAccess::impl(client) == nullptr)
            throw StatusCodeException(data.status, "Attribute read failed");
        // UA_Client_getState fills in all three, but only the connection status is used.
        UA_SecureChannelState channel{};
        UA_SessionState session{};
        UA_StatusCode connection = UA_STATUSCODE_GOOD;
        UA_Client_getState(client.nativeHandle(), &channel, &session, &connection);
        // If the connection itself has failed, its status says more than the read status that
        // followed from it. Only with a Good connection is the read's own status thrown.
        if (connection != UA_STATUSCODE_GOOD) throw StatusCodeException(connection, "Client connection error");
        throw StatusCodeException(data.status, "Attribute read failed");
    }
    return data;
}

// Reads and converts one attribute in one of two error styles. A null stackText gives the texts of
// readAttributeBlocking and lets the codec's exceptions through unchanged; otherwise the failures
// tested here carry stackText.
template <typename T, typename Codec>
T readBlocking(Client& client, NodeId const& node, std::uint32_t attributeId, char const* stackText) {
    if (stackText == nullptr) {
        DataValue data = readAttributeBlocking(client, node, attributeId);
        return Codec::fromBlocking(data.value);
    }
    // The stack's typed reads: a Bad status, a missing value and another type all fail with
    // the accessor's own text.
    DataValue data = readOne(client, node, attributeId);
    if (data.status.isBad()) throw StatusCodeException(data.status, stackText);
    if (!data.hasValue) throw StatusCodeException(StatusCode::Code::BadUnexpectedError, stackText);
    // Only the conversion is guarded, as status and presence have already been dealt with above.
    try {
        return Codec::fromBlocking(data.value);
    } catch (std::bad_cast const&) {
        throw StatusCodeException(kTypeMismatch, stackText);
    }
}

// Sends the value without status or timestamps. singleWriteStatus merges the service result and
// the item's result, and only a Bad outcome throws; Uncertain counts as written.
void writeAttributeBlocking(Client& client, NodeId const& node, std::uint32_t attributeId, Variant value,
                            char const* failureText) {
    WriteResponse const response = client.serviceCalls.write(
        detail::writeRequestFor(detail::attributeWriteValue(node, attributeId, detail::valueOnly(std::move(value)))));
    StatusCode const status = detail::singleWriteStatus(response);
    if (status.isBad()) throw StatusCodeException(status, failureText);
}

// --- Asynchronous steps ----------------------------------------------------------------------

template <typename T, typename Codec>
AsyncResult<T, Error> readAttributeAsync(Client& client, NodeId const& node, std::uint32_t attributeId) {
    // The request is a local, which is enough because the stack encodes it before the send
    // returns.
    ReadRequest const request =
        detail::readRequestFor(detail::attributeReadId(node, attributeId), TimestampsToReturn::Neither);
    // The completion captures nothing, so it does not depend on node or any other local of this
    // call when the answer arrives.
    return detail::dispatchFacade<T, ReadRequest, ReadResponse>(
        client, request, detail::serviceCompletion<T, ReadResponse>([](ReadResponse& response) -> Result<T, Error> {
            // An answer without results is BadNotFound here, while the blocking path reports
            // BadUnexpectedError for the same case.
            if (response.results.size == 0) return Result<T, Error>(StatusCode(StatusCode::Code::BadNotFound));
            // A non-const reference into the response, so that a codec such as AnyValueCodec can
            // move the value out.
            DataValue& data = response.results.data[0];
            if (data.hasStatus && data.status.isBad()) return Result<T, Error>(data.status);
            if (!data.hasValue) return Result<T, Error>(StatusCode(StatusCode::Code::BadNoData));
            return Codec::fromAsync(data);
        }));
}

// Takes a complete DataValue; the generated accessors pass one made by valueOnly. Unlike the
// reads, it gives the dispatch CancelledReply::AnswerWins.
AsyncResult<void, Error> writeAttributeAsync(Client& client, NodeId const& node, std::uint32_t attributeId,
                                             DataValue value) {
    WriteRequest const request =
        detail::writeRequestFor(detail::attributeWriteValue(node, attributeId, std::move(value)));
    return detail::dispatchFacade<void, WriteRequest, WriteResponse>(
        client, request, detail::serviceCompletion<void, WriteResponse>([](WriteResponse& response) {
            if (response.results.size == 0) return Result<void, Error>(StatusCode(StatusCode::Code::BadNotFound));
            StatusCode const status = response.results.data[0];
            // Only Bad is an error; Uncertain and Good sub-codes complete as success.
            if (status.isBad()) return Result<void, Error>(status);
            return Result<void, Error>();
        }),
        detail::CancelledReply::AnswerWins);
}

}  // namespace

// Generates a blocking and an asynchronous reader per table entry: the name Foo would give readFoo
// and readFooAsync. stackText reaches the blocking form only, where nullptr selects the other
// error style.
#define XQ_ATTRIBUTE_READ(name, id, Type, Codec, stackText)                                                            \
    Type read##name(Client& client, NodeId const& node) {                                                              \
        return readBlocking<Type, Codec>(client, node, id, stackText);                                                 \
    }                                                                                                                  \
    AsyncResult<Type, Error> read##name##Async(Client& client, NodeId const& node) {                                   \
        return readAttributeAsync<Type, Codec>(client, node, id);                                                      \
    }
// Both writers convert the argument before anything is sent, so a codec without toVariant cannot
// be used here. failureText applies to the blocking form only.
#define XQ_ATTRIBUTE_WRITE(name, id, Argument, Codec, failureText)                                                     \
    void write##name(Client& client, NodeId const& node, Argument value) {                                             \
        writeAttributeBlocking(client, node, id, Codec::toVariant(value), failureText);                                \
    }                                                                                                                  \
    AsyncResult<void, Error> write##name##Async(Client& client, NodeId const& node, Argument value) {                  \
        return writeAttributeAsync(client, node, id, detail::valueOnly(Codec::toVariant(value)));                      \
    }
#include "xq/client/attribute_accessors.inc"
#undef XQ_ATTRIBUTE_WRITE
#undef XQ_ATTRIBUTE_READ

}  // namespace xq::facade
