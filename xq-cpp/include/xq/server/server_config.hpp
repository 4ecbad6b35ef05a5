#pragma once
// xq::ServerConfig: the SDK's wrapper of the stack's server configuration (UA_ServerConfig).
//
// A configuration is built by the caller (the stack's minimal configuration on a port, with the
// SDK's software version), adjusted through one typed accessor pair per field and handed to the
// xq::Server constructor, which moves it into the native server. From then on the server keeps
// a wrapper bound to the native server's own configuration (xq::Server::config):
//
//   xq::ServerConfig config{4841};
//   config.logging(xq::Logger::stdOut(xq::LogLevel::Warning));
//   config.operationLimits({.maxNodesPerRead = 100});   // fields not named stay 0 = unlimited
//   xq::Server server{std::move(config)};
//
// The wrapper either owns a configuration held inline or views one that lives elsewhere (the
// configuration of a native server). Accessors read and write the viewed configuration.
//
// Threads: not synchronised. Change a configuration before the server starts, or under the
// server lock (xq::Server::lock). Ownership: an owning wrapper clears its configuration (and
// with it the event loop it owns) on destruction; a viewing wrapper frees nothing.
//
// The installed stack (1.4) has no WebSocket or HTTP transport, no audit, role or
// notification-callback fields and no certificate-store limits; the wrapper offers no
// accessors for them.

#include "xq/client/asio_event_loop_options.hpp"
#include "xq/eventloop/gtk_event_loop_options.hpp"
#include "xq/server/history_database.hpp"
#include "xq/server/pub_sub_configuration.hpp"
#include "xq/types/application_description.hpp"
#include "xq/types/array.hpp"
#include "xq/types/build_info.hpp"
#include "xq/types/logger.hpp"
#include "xq/types/string.hpp"

#include <open62541/server.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace asio {
class io_context;
}
namespace boost::asio {
class io_context;
}

namespace xq {

// The stack's rule-handling enumeration, values unchanged.
enum class RuleHandling : int {
    Default = UA_RULEHANDLING_DEFAULT,
    Abort = UA_RULEHANDLING_ABORT,
    Warn = UA_RULEHANDLING_WARN,
    Accept = UA_RULEHANDLING_ACCEPT,
};

// Declares a getter and setter pair of a plain configuration field:
// X(type, accessor name, stack field name).
#define XQ_SERVER_CONFIG_PLAIN_FIELDS(X)                                                                               \
    X(void*, context, context)                                                                                         \
    X(double, shutdownDelay, shutdownDelay)                                                                            \
    X(ServerConfig::LifecycleCallback, notifyLifecycleState, notifyLifecycleState)                                     \
    X(UA_EventLoop*, eventLoop, eventLoop)                                                                             \
    X(bool, externalEventLoop, externalEventLoop)                                                                      \
    X(bool, modellingRulesOnInstances, modellingRulesOnInstances)                                                      \
    X(bool, tcpEnabled, tcpEnabled)                                                                                    \
    X(bool, tcpReuseAddr, tcpReuseAddr)                                                                                \
    X(std::uint32_t, tcpBufSize, tcpBufSize)                                                                           \
    X(std::uint32_t, tcpMaxMsgSize, tcpMaxMsgSize)                                                                     \
    X(std::uint32_t, tcpMaxChunks, tcpMaxChunks)                                                                       \
    X(std::uint32_t, discoveryCleanupTimeout, discoveryCleanupTimeout)                                                 \
    X(bool, subscriptionsEnabled, subscriptionsEnabled)                                                                \
    X(std::uint32_t, maxSubscriptions, maxSubscriptions)                                                               \
    X(std::uint32_t, maxSubscriptionsPerSession, maxSubscriptionsPerSession)                                           \
    X(std::uint32_t, maxNotificationsPerPublish, maxNotificationsPerPublish)                                           \
    X(std::uint32_t, maxRetransmissionQueueSize, maxRetransmissionQueueSize)                                           \
    X(std::uint32_t, maxEventsPerNode, maxEventsPerNode)                                                               \
    X(std::uint32_t, maxMonitoredItems, maxMonitoredItems)                                                             \
    X(std::uint32_t, maxMonitoredItemsPerSubscription, maxMonitoredItemsPerSubscription)                               \
    X(std::uint32_t, maxPublishReqPerSession, maxPublishReqPerSession)                                                 \
    X(bool, enableRetransmissionQueue, enableRetransmissionQueue)                                                      \
    X(bool, pubsubEnabled, pubsubEnabled)                                                                              \
    X(bool, historizingEnabled, historizingEnabled)                                                                    \
    X(bool, accessHistoryDataCapability, accessHistoryDataCapability)                                                  \
    X(bool, accessHistoryEventsCapability, accessHistoryEventsCapability)                                              \
    X(std::uint32_t, maxReturnDataValues, maxReturnDataValues)                                                         \
    X(std::uint32_t, maxReturnEventValues, maxReturnEventValues)                                                       \
    X(bool, insertDataCapability, insertDataCapability)                                                                \
    X(bool, insertEventCapability, insertEventCapability)                                                              \
    X(bool, insertAnnotationsCapability, insertAnnotationsCapability)                                                  \
    X(bool, replaceDataCapability, replaceDataCapability)                                                              \
    X(bool, replaceEventCapability, replaceEventCapability)                                                            \
    X(bool, updateDataCapability, updateDataCapability)                                                                \
    X(bool, updateEventCapability, updateEventCapability)                                                              \
    X(bool, deleteRawCapability, deleteRawCapability)                                                                  \
    X(bool, deleteEventCapability, deleteEventCapability)                                                              \
    X(bool, deleteAtTimeDataCapability, deleteAtTimeDataCapability)                                                    \
    X(ServerConfig::PrivateKeyPasswordCallback, privateKeyPasswordCallback, privateKeyPasswordCallback)

// Rule-handling fields: X(accessor name, stack field name).
#define XQ_SERVER_CONFIG_RULE_FIELDS(X)                                                                                \
    X(verifyRequestTimestamp, verifyRequestTimestamp)                                                                  \
    X(allowEmptyVariables, allowEmptyVariables)

// Range fields with reference getters: X(type, accessor name, stack field name).
#define XQ_SERVER_CONFIG_RANGE_FIELDS(X)                                                                               \
    X(UA_DurationRange, publishingIntervalLimits, publishingIntervalLimits)                                            \
    X(UA_DurationRange, samplingIntervalLimits, samplingIntervalLimits)                                                \
    X(UA_UInt32Range, lifeTimeCountLimits, lifeTimeCountLimits)                                                        \
    X(UA_UInt32Range, keepAliveCountLimits, keepAliveCountLimits)                                                      \
    X(UA_UInt32Range, queueSizeLimits, queueSizeLimits)

class ServerConfig {
public:
    using LifecycleCallback = void (*)(UA_Server*, UA_LifecycleState);
    using PrivateKeyPasswordCallback = UA_StatusCode (*)(UA_ServerConfig*, UA_ByteString*);

    struct ConnectionLimits {
        std::uint16_t maxSecureChannels = 0;
        std::uint32_t maxSecurityTokenLifetime = 0;
        std::uint16_t maxSessions = 0;
        double maxSessionTimeout = 0;
        std::uint32_t reverseReconnectInterval = 0;
    };

    struct OperationLimits {
        std::uint32_t maxNodesPerRead = 0;
        std::uint32_t maxNodesPerWrite = 0;
        std::uint32_t maxNodesPerMethodCall = 0;
        std::uint32_t maxNodesPerBrowse = 0;
        std::uint32_t maxNodesPerRegisterNodes = 0;
        std::uint32_t maxNodesPerTranslateBrowsePathsToNodeIds = 0;
        std::uint32_t maxNodesPerNodeManagement = 0;
        std::uint32_t maxMonitoredItemsPerCall = 0;
        std::uint32_t maxReferencesPerNode = 0;
    };

    struct AsyncOperationLimits {
        double asyncOperationTimeout = 0;
        std::uint64_t maxAsyncOperationQueueSize = 0;
    };

    // Owns the stack's minimal configuration on port 4840 with software version "1.6.0".
    // Throws StatusCodeException "UA_ServerConfig_setDefault failed" when the stack refuses.
    ServerConfig();
    // The same on `port`; "UA_ServerConfig_setMinimal failed" when the stack refuses.
    explicit ServerConfig(std::uint16_t port);
    // Views `native` (may be null) without owning it.
    explicit ServerConfig(UA_ServerConfig* native) noexcept;
    // The default configuration running on `context` (see useAsioEventLoop).
    ServerConfig(asio::io_context& context, AsioEventLoopOptions const& options);
    ServerConfig(boost::asio::io_context& context, AsioEventLoopOptions const& options);

    ServerConfig(ServerConfig const&) = delete;
    ServerConfig& operator=(ServerConfig const&) = delete;
    // The source is left owning an empty configuration.
    ServerConfig(ServerConfig&& other) noexcept;
    ServerConfig& operator=(ServerConfig&& other) noexcept;
    ~ServerConfig();

    // Views `native` from now on; the inline storage is left as it is.
    void bindNative(UA_ServerConfig* native) noexcept;
    // Owns an all-zero inline configuration again (after the viewed one went away).
    void detachNative() noexcept;
    [[nodiscard]] UA_ServerConfig* nativeHandle() noexcept { return native_; }
    [[nodiscard]] UA_ServerConfig const* nativeHandle() const noexcept { return native_; }
    [[nodiscard]] bool ownsNative() const noexcept { return ownsNative_; }
    // The logger installed through logging(Logger), or null.
    [[nodiscard]] UA_Logger* ownedLogger() const noexcept { return logger_ ? logger_->nativeHandle() : nullptr; }

    // Puts `loop` in place of the configuration's event loop; the configuration owns it from
    // then on. An owned previous loop is stopped and freed first; when that fails, `loop` is
    // freed and StatusCodeException "Stopping the previous event loop failed" / "Freeing the
    // previous event loop failed" is thrown.
    void installAsioEventLoop(UA_EventLoop* loop);
    // Runs the server on `context` (the caller keeps it alive until the configuration or its
    // server is gone). Throws std::invalid_argument when an enabled manager has an empty
    // receive buffer and std::bad_alloc when the loop cannot be created; without the TCP
    // manager, tcpEnabled is turned off.
    void useAsioEventLoop(asio::io_context& context, AsioEventLoopOptions const& options);
    void useAsioEventLoop(boost::asio::io_context& context, AsioEventLoopOptions const& options);
    // Runs the server on the calling thread's GLib main context. Throws
    // std::invalid_argument when an enabled manager has an empty receive buffer and
    // std::bad_alloc when the loop cannot be created. tcpEnabled is left as it is.
    void useGtkEventLoop(GtkEventLoopOptions const& options);
    // Event loops this build does not carry: always std::logic_error.
    [[noreturn]] void useLibuvEventLoop();
    [[noreturn]] void useQtEventLoop();
    [[noreturn]] void useQtEventLoop(void* application);
    [[noreturn]] void useWxEventLoop();
    [[noreturn]] void useDispatchEventLoop();

    // Installs `logger` in the configuration and in every component that copied the old
    // logger pointer (event loop, certificate verification, security policies). The old
    // stack logger is cleared when the configuration goes away. Refused with
    // std::logic_error while an event loop the wrapper does not control runs.
    void logging(Logger logger);
    [[nodiscard]] UA_Logger* logging() const noexcept;

    // The PubSub section, bound to the same stack configuration as this wrapper.
    [[nodiscard]] PubSubConfiguration& pubSubConfig() noexcept { return pubSub_; }
    [[nodiscard]] PubSubConfiguration const& pubSubConfig() const noexcept { return pubSub_; }

    // Installs `database`: the stack configuration takes its native record (clearing the one it
    // held) and this wrapper keeps its runtime, so registerHistorizingNode keeps working.
    void setHistoryDatabase(HistoryDatabase database);
    [[nodiscard]] UA_HistoryDatabase& rawHistoryDatabase() noexcept { return native_->historyDatabase; }
    [[nodiscard]] UA_HistoryDatabase const& rawHistoryDatabase() const noexcept { return native_->historyDatabase; }
    // What stays with the wrapper after setHistoryDatabase (its runtime).
    [[nodiscard]] HistoryDatabase const& historyDatabase() const noexcept { return history_; }

    BuildInfo& buildInfo() noexcept;
    BuildInfo const& buildInfo() const noexcept;
    void buildInfo(BuildInfo const& value);

    ApplicationDescription& applicationDescription() noexcept;
    ApplicationDescription const& applicationDescription() const noexcept;
    void applicationDescription(ApplicationDescription const& value);

    [[nodiscard]] UA_DataTypeArray const* rawCustomDataTypes() const noexcept;
    void rawCustomDataTypes(UA_DataTypeArray const* value) noexcept;
    [[nodiscard]] UA_Nodestore* rawNodestore() noexcept;
    [[nodiscard]] UA_GlobalNodeLifecycle* rawNodeLifecycle() noexcept;

    // A view of the stack's URL array; the setter takes the given array over.
    [[nodiscard]] std::span<String const> serverUrls() const noexcept;
    void serverUrls(array<String>&& urls) noexcept;

    [[nodiscard]] ConnectionLimits connectionLimits() const noexcept;
    void connectionLimits(ConnectionLimits const& value) noexcept;
    [[nodiscard]] OperationLimits operationLimits() const noexcept;
    void operationLimits(OperationLimits const& value) noexcept;
    [[nodiscard]] AsyncOperationLimits asyncOperationLimits() const noexcept;
    void asyncOperationLimits(AsyncOperationLimits const& value) noexcept;

#define XQ_DECLARE_PLAIN(type, name, field)                                                                            \
    [[nodiscard]] type name() const noexcept;                                                                          \
    void name(type value) noexcept;
    XQ_SERVER_CONFIG_PLAIN_FIELDS(XQ_DECLARE_PLAIN)
#undef XQ_DECLARE_PLAIN

#define XQ_DECLARE_RULE(name, field)                                                                                   \
    [[nodiscard]] RuleHandling name() const noexcept;                                                                  \
    void name(RuleHandling value) noexcept;
    XQ_SERVER_CONFIG_RULE_FIELDS(XQ_DECLARE_RULE)
#undef XQ_DECLARE_RULE

#define XQ_DECLARE_RANGE(type, name, field)                                                                            \
    [[nodiscard]] type& name() noexcept;                                                                               \
    [[nodiscard]] type const& name() const noexcept;                                                                   \
    void name(type const& value) noexcept;
    XQ_SERVER_CONFIG_RANGE_FIELDS(XQ_DECLARE_RANGE)
#undef XQ_DECLARE_RANGE

private:
    void makeDefault(std::uint16_t port, char const* failureText);
    void takeFrom(ServerConfig& other) noexcept;
    void releaseOwned() noexcept;

    UA_ServerConfig storage_{};
    UA_ServerConfig* native_ = &storage_;
    bool ownsNative_ = true;
    std::unique_ptr<Logger> logger_;
    std::vector<UA_Logger*> retiredLoggers_;
    HistoryDatabase history_;
    PubSubConfiguration pubSub_{native_};
};

}  // namespace xq
