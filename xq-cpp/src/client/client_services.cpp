// The twenty raw services of xq::Client::Services: one synchronous and two asynchronous
// templates, instantiated for every row of client_services.inc.

#include "client/service_dispatch.hpp"

namespace xq {

// Walks the members by the stack's own layout description and replaces the empty-array sentinel
// with null. Only direct members are visited, not arrays inside nested structures or variants.
// Scalars are taken as stored inline, so the type must have no optional members.
void detail::dropEmptyArrayMarkers(void* structure, UA_DataType const* type) noexcept {
    auto* cursor = static_cast<std::uint8_t*>(structure);
    for (std::size_t i = 0; i < type->membersSize; ++i) {
        UA_DataTypeMember const& member = type->members[i];
        // Padding counts from the end of the previous member: after a UInt32 at offset 0, a
        // padding of 4 puts an array's length at 8 and, on 64-bit, its pointer at 16.
        cursor += member.padding;
        if (member.isArray) {
            auto* size = reinterpret_cast<std::size_t*>(cursor);
            auto** data = reinterpret_cast<void**>(cursor + sizeof(std::size_t));
            if (*size == 0 && *data == UA_EMPTY_ARRAY_SENTINEL) *data = nullptr;
            cursor += sizeof(std::size_t) + sizeof(void*);
        } else {
            cursor += member.memberType->memSize;
        }
    }
}

// Fits the converter parameter of dispatchServiceAsync without converting: a Bad service result
// stays in the response header for the caller to check.
template <typename Response>
Result<Response, Error> wrapServiceResponse(Response&& response) {
    return Result<Response, Error>(std::move(response));
}

// Each row of the included list expands to three methods; a row named read yields read and two
// readAsync overloads, one returning a handle, one reporting to a completion object.
#define XQ_CLIENT_SERVICE(name, Request, Response)                                                                     \
    Response Client::Services::name(Request const& request) {                                                          \
        return detail::callService<Request, Response>(*client_, request);                                              \
    }                                                                                                                  \
    AsyncResult<Response, Error> Client::Services::name##Async(Request const& request) {                               \
        return detail::dispatchServiceAsync<Request, Response, Response>(*client_, request,                            \
                                                                         &wrapServiceResponse<Response>);              \
    }                                                                                                                  \
    void Client::Services::name##Async(Request const& request, ServiceCompletion<Response>& completion) {              \
        detail::sendServiceAsync<Request, Response>(*client_, request, completion);                                    \
    }
#include "xq/client/client_services.inc"
#undef XQ_CLIENT_SERVICE

}  // namespace xq
