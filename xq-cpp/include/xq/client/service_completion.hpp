#pragma once
// xq::ServiceCompletion<Response>: the receiver of a raw service call sent without a handle,
// for a caller that keeps many requests of one kind in flight and needs nothing of what an
// xq::AsyncResult carries (cancellation, a continuation, a shared outcome): a throughput
// measurement sends and answers on its own thread with no allocation, lock or shared owner of
// the SDK's per request.
//
//   struct Reader final : xq::ServiceCompletion<xq::ReadResponse> {
//       void answered(xq::ReadResponse const& response) noexcept override { ... }
//   } reader;
//   client.serviceCalls.readAsync(request, reader);   // answered() runs once per request
//
// The completion runs exactly once per request sent, on the thread that iterates the client's
// loop and under the client lock: with the server's answer, or with an empty response whose
// header carries why the request ended (BadTimeout; BadShutdown or BadSessionClosed when the
// connection ends; a client that closes its session on destruction may still take in the
// server's answer then). The response is the stack's and lives only during the call; copy what is
// kept. Such a request is not listed among the client's outstanding requests: it cannot be
// cancelled, and the receiver must stay alive until it has answered, which destroying the
// client guarantees on every loop but the GLib one (there a destroyed client may still answer
// while it closes in the background).
//
// The send throws StatusCodeException when the request is not sent (BadShutdown for a
// stopping client, the stack's refusal otherwise); answered() then does not run for it.

namespace xq {

template <typename Response>
class ServiceCompletion {
public:
    virtual void answered(Response const& response) noexcept = 0;

protected:
    ServiceCompletion() = default;
    ServiceCompletion(ServiceCompletion const&) = default;
    ServiceCompletion& operator=(ServiceCompletion const&) = default;
    ~ServiceCompletion() = default;
};

}  // namespace xq
