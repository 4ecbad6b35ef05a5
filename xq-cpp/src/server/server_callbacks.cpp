// Timed and repeated callbacks, namespaces and data types.

#include "server/server_impl.hpp"

#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <cstring>
#include <new>

namespace xq {

namespace {

// The stack schedules timed callbacks on the monotonic clock, which has another origin than
// the wall clock of xq::DateTime: a wall-clock date handed over unchanged lies centuries in
// the future and never fires.
UA_DateTime toMonotonic(DateTime time) noexcept { return time.ticks - UA_DateTime_now() + UA_DateTime_nowMonotonic(); }

}  // namespace

Server::CallbackId Server::addTimedCallback(std::function<void()> callback, DateTime time) {
    if (!callback) throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "addTimedCallback callback is null");
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    auto context = std::make_unique<Impl::TimedCallbackContext>();
    context->server = impl.native;
    context->callback = std::move(callback);
    context->oneShot = true;
    UA_UInt64 id = 0;
    throwOnBad(
        UA_Server_addTimedCallback(impl.native, &Impl::timedCallbackTrampoline, context.get(), toMonotonic(time), &id),
        "addTimedCallback failed");
    context->id = id;
    impl.timedCallbacks[id] = std::move(context);
    return id;
}

Server::CallbackId Server::addRepeatedCallback(std::function<void()> callback, double intervalMs) {
    if (!callback) {
        throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "addRepeatedCallback callback is null");
    }
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    auto context = std::make_unique<Impl::TimedCallbackContext>();
    context->server = impl.native;
    context->callback = std::move(callback);
    context->oneShot = false;
    UA_UInt64 id = 0;
    throwOnBad(
        UA_Server_addRepeatedCallback(impl.native, &Impl::timedCallbackTrampoline, context.get(), intervalMs, &id),
        "addRepeatedCallback failed");
    context->id = id;
    impl.timedCallbacks[id] = std::move(context);
    return id;
}

void Server::changeRepeatedCallbackInterval(CallbackId id, double intervalMs) {
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    throwOnBad(UA_Server_changeRepeatedCallbackInterval(impl.native, id, intervalMs),
               "changeRepeatedCallbackInterval failed");
}

void Server::removeCallback(CallbackId id) noexcept {
    if (!impl_ || impl_->native == nullptr) return;
    Impl& impl = *impl_;
    ServerLockGuard guard(impl);
    UA_Server_removeCallback(impl.native, id);
    impl.timedCallbacks.erase(id);
}

void Server::Impl::timedCallbackTrampoline(UA_Server* server, void* data) noexcept {
    Impl* const impl = findImpl(server);
    if (impl == nullptr || impl->owner == nullptr || data == nullptr) return;
    ServerLockGuard guard(*impl);
    auto* const context = static_cast<TimedCallbackContext*>(data);
    try {
        auto found = impl->timedCallbacks.find(context->id);
        if (found == impl->timedCallbacks.end() || found->second.get() != context) return;
        // The copy runs, so the callback may remove itself (or others) while it runs.
        std::function<void()> callback = context->callback;
        if (context->oneShot) impl->timedCallbacks.erase(found);
        if (callback) callback();
    } catch (...) {
        reportCaughtException("server_callbacks: Server::Impl::timedCallbackTrampoline");
        // A callback's failure stays here; a repeated callback keeps its schedule.
    }
}

UA_DataType const* Server::findDataType(NodeId const& typeId) const {
    return UA_Server_findDataType(requireImpl().native, &asNative(typeId));
}

std::uint16_t Server::addNamespace(char const* uri) {
    if (uri == nullptr)
        throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "addNamespace namespace URI is null");
    Impl& impl = requireImpl();
    std::uint16_t const index = UA_Server_addNamespace(impl.native, uri);
    if (index != 0) return index;
    // The stack answers 0 both for the standard namespace and when it could not grow the
    // namespace array; only the first is an index.
    UA_String found = UA_STRING_NULL;
    UA_StatusCode const status = UA_Server_getNamespaceByIndex(impl.native, 0, &found);
    bool const isStandard = status == UA_STATUSCODE_GOOD && found.length == std::strlen(uri) &&
                            std::memcmp(found.data, uri, found.length) == 0;
    UA_String_clear(&found);
    if (!isStandard) throw StatusCodeException(UA_STATUSCODE_BADOUTOFMEMORY, "addNamespace failed");
    return 0;
}

std::uint64_t Server::namespaceByName(String const& uri) {
    std::size_t index = 0;
    throwOnBad(UA_Server_getNamespaceByName(requireImpl().native, *reinterpret_cast<UA_String const*>(&uri), &index),
               "namespaceByName failed");
    return index;
}

String Server::namespaceByIndex(std::uint64_t index) {
    String uri;
    throwOnBad(UA_Server_getNamespaceByIndex(requireImpl().native, static_cast<std::size_t>(index),
                                             reinterpret_cast<UA_String*>(&uri)),
               "namespaceByIndex failed");
    return uri;
}

void Server::addDataType(NodeId const& typeId, UA_DataType const* type) {
    if (type == nullptr) throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "addDataType type is null");
    if (!UA_NodeId_equal(&type->typeId, &asNative(typeId))) {
        throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "addDataType NodeId does not match the type");
    }
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    UA_ServerConfig* const raw = impl.config.nativeHandle();
    // The configuration's list is a chain of arrays that the configuration never frees; the
    // server owns the links it adds and unlinks them with itself.
    auto link = std::make_unique<UA_DataTypeArray>(UA_DataTypeArray{raw->customDataTypes, 1, type, false});
    raw->customDataTypes = link.get();
    impl.customTypes.push_back(std::move(link));
}

UA_DataTypeArray const* Server::dataTypes() const { return requireImpl().config.nativeHandle()->customDataTypes; }

void Server::addDataTypeFromDescription(ExtensionObject const&) {
    throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED, "addDataTypeFromDescription failed");
}

Result<void> Server::tryLoadNodeset(XmlElement const&) {
    requireImpl();
    return Error(UA_STATUSCODE_BADNOTSUPPORTED, "NodeSet document loading failed", "loadNodeset", "");
}

void Server::loadNodeset(XmlElement const& document) { tryLoadNodeset(document).requireValue(); }

}  // namespace xq
