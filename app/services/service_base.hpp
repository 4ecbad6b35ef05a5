// xq::torvan::services::ServiceBase: what every service of a workbench session holds and does
// alike, whether it works on the session's connection or on clients of its own: the runtime
// that answers its operations, the post function of the owning loop, the log sink, the
// lifetime anchor its continuations hold, and the sequence checker.
//
//     class DiscoveryService : public services::ServiceBase { ... };
//     DiscoveryService::DiscoveryService(...) : ServiceBase(runtime, std::move(post), "Discovery", logSink) {}
//     DiscoveryService::~DiscoveryService() { retire(); ... }
//
// A service on the session's connection derives from ConnectedService instead, which adds
// the connection view. GTK main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <xq/types/sequence_checker.hpp>

#include "connection/log_sink.hpp"
#include "requests/operation_runtime.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan::services {

class ServiceBase {
public:
    using PostFunction = std::function<void(std::function<void()>)>;

    ServiceBase(ServiceBase const&) = delete;
    ServiceBase& operator=(ServiceBase const&) = delete;

    // Answers the operation with the status and the result JSON.
    void completeOperation(std::uint64_t operationId, std::uint32_t status, nlohmann::ordered_json value);

protected:
    // The runtime must outlive the service. An empty `post` throws
    // std::invalid_argument("<service> service needs a post function").
    // The sentence of a failed operation goes to `logSink` (none: dropped).
    ServiceBase(OperationRuntime& runtime, PostFunction post, char const* service, std::shared_ptr<LogSink> logSink);
    ~ServiceBase() = default;

    // The first step of the service's destructor, before its own members go: every
    // continuation still in flight then finds its anchor dead, and nothing is posted any more.
    void retire();
    // Inside a catch block: the status to answer with; the failure's sentence goes to the log.
    std::uint32_t failureStatus(std::uint32_t otherwise) noexcept;
    // "<service> service", as failures are logged.
    std::string const& label() const { return label_; }

    OperationRuntime& runtime_;
    PostFunction post_;
    std::shared_ptr<LogSink> logSink_;  // never null
    WeakAnchor lifetime_;
    [[maybe_unused]] xq::SequenceChecker sequence_;  // checked only in builds with assertions

private:
    std::string label_;  // "<service> service", as failures are logged
};

}  // namespace xq::torvan::services
