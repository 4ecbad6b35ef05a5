/*
 * Holds what a service needs to answer operations, and turns a caught failure into a log line plus
 * a status, with retirement as the last step before the derived service's members go.
 */
#include "services/service_base.hpp"

#include <stdexcept>
#include <utility>

#include "services/service_support.hpp"

namespace xq::torvan::services {

ServiceBase::ServiceBase(OperationRuntime& runtime, PostFunction post, char const* service,
                         std::shared_ptr<LogSink> logSink)
    : runtime_(runtime),
      post_(std::move(post)),
      logSink_(logSink ? std::move(logSink) : std::make_shared<NullLogSink>()),
      label_(std::string(service) + " service") {
    // Tests the member because the parameter has already been moved from; label_ is initialised by
    // now, so the message can name the service.
    if (!post_) throw std::invalid_argument(label_ + " needs a post function");
}

std::uint32_t ServiceBase::failureStatus(std::uint32_t otherwise) noexcept {
    return reportFailure(logSink_.get(), label_.c_str(), otherwise);
}

void ServiceBase::retire() {
    lifetime_.retire();
    post_ = nullptr;
}

void ServiceBase::completeOperation(std::uint64_t operationId, std::uint32_t status, nlohmann::ordered_json value) {
    runtime_.complete(operationId, OperationResult{status, std::move(value)});
}

}  // namespace xq::torvan::services
