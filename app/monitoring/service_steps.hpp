// What the monitoring service's files share: the continuation pattern of its server
// calls, the checks of request fields and the texts of its answers. Internal to the service.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <xq/types/status_code_exception.hpp>

#include "datatype/json_writer.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "monitoring/monitoring_service.hpp"

namespace xq::torvan::monitoring_steps {

using Json = MonitoringService::Json;

inline constexpr std::uint64_t kMaxUInt32 = std::numeric_limits<std::uint32_t>::max();

// The status an SDK outcome stands for; a Result holding neither side was consumed before.
template <typename R>
std::uint32_t statusOf(R const& result) {
    if (result.hasValue()) return UA_STATUSCODE_GOOD;
    if (result.hasError()) return static_cast<std::uint32_t>(result.error().code());
    return UA_STATUSCODE_BADINVALIDSTATE;
}

// Compact text of a notification item. Server text is already valid UTF-8 when the value
// codec wrote it; replacing keeps a stray byte from ever throwing here.
inline std::string compactText(Json const& item) { return json::dump(item); }

// Parses a value text of the codec. A text with invalid UTF-8 (which the codec should never
// write) is repaired rather than lost.
inline Json parseValueText(std::string const& text) {
    try {
        return Json::parse(text);
    } catch (Json::parse_error const&) {
        return Json::parse(datatype::UaJsonEncoder::validUtf8(text.data(), text.size()));
    }
}

template <typename T>
bool present(requests::Field<T> const& field) {
    return field.value.has_value();
}

inline bool fitsUInt32(requests::Field<std::uint64_t> const& field) {
    return present(field) && *field.value <= kMaxUInt32;
}

// Runs a posted step; nothing may escape into the GLib frame that runs it.
template <typename Step>
void guardedStep(std::shared_ptr<LogSink> const& logSink, Step&& step) {
    try {
        step();
    } catch (std::exception const& error) {
        logSink->append(xq::LogLevel::Error, xq::LogCategory::Application,
                        std::string("Monitoring step failed: ") + error.what());
    } catch (...) {
        logSink->append(xq::LogLevel::Error, xq::LogCategory::Application, "Monitoring step failed");
    }
}

// The continuation pattern: the SDK's completion is tested against the operation token, then
// moved to a later loop turn, tested again and handed to `step` there, outside the client's
// event processing.
template <typename T, typename E, typename Step>
void continueOnLoop(xq::AsyncResult<T, E>&& pending, CallbackToken const& token, MonitoringService::PostFunction post,
                    std::shared_ptr<LogSink> logSink, Step step) {
    std::move(pending).then(
        [token, post = std::move(post), logSink = std::move(logSink), step = std::move(step)](xq::Result<T, E> result) {
            if (!token.alive()) return;
            auto outcome = std::make_shared<xq::Result<T, E>>(std::move(result));
            post([token, logSink, step, outcome] {
                if (!token.alive()) return;
                guardedStep(logSink, [&] { step(*outcome); });
            });
        });
}

// Removes an object the server confirmed after an entry with its id already existed: the
// existing entry stays, and the duplicate must not keep publishing on the server. Its
// callbacks are silenced first so that its deletion is not taken for the existing entry's.
void removeDuplicate(std::shared_ptr<xq::Subscription> const& subscription);
void removeDuplicate(std::shared_ptr<xq::MonitoredItem> const& item);

}  // namespace xq::torvan::monitoring_steps

namespace xq::torvan {

template <typename Call, typename Step, typename Fail>
void MonitoringService::callServer(std::uint64_t handle, CallbackToken const& service, Call&& call, Step step,
                                   Fail&& fail, std::uint32_t otherFailure) {
    CallbackToken const token = runtime_.bind(handle, service);
    try {
        monitoring_steps::continueOnLoop(call(), token, post_, logSink_, std::move(step));
    } catch (xq::StatusCodeException const& error) {
        fail(static_cast<std::uint32_t>(error.code()));
    } catch (...) {
        fail(otherFailure);
    }
}

}  // namespace xq::torvan
