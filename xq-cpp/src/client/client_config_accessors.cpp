// The typed views of the stack's client configuration record. The SDK value types share the
// layout of the stack's, so a record field is viewed in place as its SDK type and assigned with
// that type's deep-copying assignment.

#include "xq/client/client_config.hpp"

namespace xq {
namespace {

// Lets callers work on the stack's configuration record through SDK types without converting it.
// The view helpers reinterpret a field's storage in place, so a reference from a getter aliases
// the record and writing through it changes the record directly; the generated setters assign
// through the same view. Session locale ids are a pointer and size pair, so they go through two
// helpers that either copy the caller's strings or take them over. The namespaces are kept in a
// member of their own, outside the record.
template <typename T, typename Native>
T& view(Native& field) noexcept {
    // Size is the one layout property checked here; matching members in matching order is a
    // precondition on each pair of T and Native.
    static_assert(sizeof(T) == sizeof(Native));
    return *reinterpret_cast<T*>(&field);
}

template <typename T, typename Native>
T const& view(Native const& field) noexcept {
    static_assert(sizeof(T) == sizeof(Native));
    return *reinterpret_cast<T const*>(&field);
}

// Replaces a stack array (size and pointer fields) with a deep copy, copy first.
void replaceStringArray(UA_String*& data, std::size_t& size, std::span<String const> values) {
    // The values may be a span over this very array, as sessionLocaleIds() returns it, so deleting
    // first would leave the copy reading freed strings.
    String* copy = array<String>::copyArray(values.data(), values.size());
    UA_Array_delete(data, size, &UA_TYPES[UA_TYPES_STRING]);
    data = reinterpret_cast<UA_String*>(copy);
    size = values.size();
}

void takeStringArray(UA_String*& data, std::size_t& size, array<String>&& values) noexcept {
    UA_Array_delete(data, size, &UA_TYPES[UA_TYPES_STRING]);
    // Both exchanges leave values without its buffer, so the record becomes the one owner of the
    // strings.
    size = std::exchange(values.size, 0);
    data = reinterpret_cast<UA_String*>(std::exchange(values.data, nullptr));
}

}  // namespace

#define XQ_RECORD_FIELD(Type, name, field)                                                                             \
    Type& ClientConfig::name() noexcept { return view<Type>(native_->field); }                                         \
    Type const& ClientConfig::name() const noexcept { return view<Type>(native_->field); }                             \
    void ClientConfig::name(Type const& value) { view<Type>(native_->field) = value; }

XQ_RECORD_FIELD(ApplicationDescription, clientDescription, clientDescription)
XQ_RECORD_FIELD(String, endpointUrl, endpointUrl)
XQ_RECORD_FIELD(ExtensionObject, userIdentityToken, userIdentityToken)
XQ_RECORD_FIELD(String, sessionName, sessionName)
XQ_RECORD_FIELD(EndpointDescription, endpoint, endpoint)
XQ_RECORD_FIELD(UserTokenPolicy, userTokenPolicy, userTokenPolicy)
XQ_RECORD_FIELD(String, applicationUri, applicationUri)
XQ_RECORD_FIELD(String, securityPolicyUri, securityPolicyUri)
XQ_RECORD_FIELD(String, authSecurityPolicyUri, authSecurityPolicyUri)

#undef XQ_RECORD_FIELD

std::span<String const> ClientConfig::sessionLocaleIds() const noexcept {
    // The stack can mark an empty array with a non-null sentinel pointer, which must not reach
    // callers as the address of a string.
    if (native_->sessionLocaleIdsSize == 0) return {};
    return {reinterpret_cast<String const*>(native_->sessionLocaleIds), native_->sessionLocaleIdsSize};
}

void ClientConfig::sessionLocaleIds(std::span<String const> values) {
    replaceStringArray(native_->sessionLocaleIds, native_->sessionLocaleIdsSize, values);
}

void ClientConfig::sessionLocaleIds(array<String>&& values) noexcept {
    takeStringArray(native_->sessionLocaleIds, native_->sessionLocaleIdsSize, std::move(values));
}

void ClientConfig::namespaces(std::span<String const> values) { namespaces_ = array<String>(values); }

void ClientConfig::namespaces(array<String>&& values) noexcept { namespaces_ = std::move(values); }

}  // namespace xq
