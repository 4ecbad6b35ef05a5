#pragma once
// xq::PubSubConfiguration: the PubSub section of a server configuration, reached through
// xq::ServerConfig::pubSubConfig and always bound to the same stack configuration as its
// owner. It turns the stack's PubSub state-change notification into a callable that receives
// the xq::Server, exposes the two PubSub switches and installs PubSub security policies.
//
//   auto& pubSub = config.pubSubConfig();
//   pubSub.stateChangeCallback([](xq::Server&, xq::NodeId const& component, xq::PubSubState state,
//                                 xq::StatusCode cause) { log(component, state, cause); });
//   xq::StringView const names[] = {"All"};
//   pubSub.setSecurityPoliciesByName(names);
//
// Ownership: the wrapper releases only what it installed itself (its trampoline, its policy
// array) and only while they are still in place, so a second wrapper viewing a live server's
// configuration can be destroyed without touching that server's PubSub setup.
//
// Threads: not synchronised. Set callbacks and policies before start-up or under the server
// lock. The callbacks run on the serving thread with the server lock held; the stack's
// notification reaches the callback held by the server's own configuration wrapper.
//
// The installed stack notifies state changes only: it has no component-lifecycle and no
// before-state-change hook, so setting either to a non-empty function throws BadNotSupported.

#include "xq/types/logger.hpp"
#include "xq/types/node_id.hpp"
#include "xq/types/pub_sub_state.hpp"
#include "xq/types/status_code.hpp"
#include "xq/types/string_view.hpp"

#include <open62541/plugin/securitypolicy.h>
#include <open62541/server.h>
#include <open62541/server_pubsub.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace xq {

class Server;

// The stack's PubSub component kinds, values unchanged.
enum class PubSubComponentType : int {
    Connection = UA_PUBSUB_COMPONENT_CONNECTION,
    WriterGroup = UA_PUBSUB_COMPONENT_WRITERGROUP,
    DataSetWriter = UA_PUBSUB_COMPONENT_DATASETWRITER,
    ReaderGroup = UA_PUBSUB_COMPONENT_READERGROUP,
    DataSetReader = UA_PUBSUB_COMPONENT_DATASETREADER,
};

enum class PubSubSecurityPolicy : int {
    Aes128Ctr = 0,
    Aes256Ctr = 1,
    All = 2,
};

// The concrete policies of `policies`, each once, in order of first mention (All gives both);
// unknown values are skipped silently.
std::vector<PubSubSecurityPolicy> expandPubSubSecurityPolicies(std::span<PubSubSecurityPolicy const> policies,
                                                               UA_Logger const* logger);
// The same over names: "All", "Aes128Ctr", "PubSub-Aes128-CTR", "Aes256Ctr", "PubSub-Aes256-CTR"
// (the single names also with the standard security-policy URI prefix). Empty and unknown
// names are skipped with a warning to `logger` (when not null).
std::vector<PubSubSecurityPolicy> expandPubSubSecurityPoliciesByName(std::span<StringView const> names,
                                                                     UA_Logger const* logger);
// Builds `record` (cleared first). BadInvalidArgument "Unknown PubSubSecurityPolicy" for All or
// an unknown value: expand first.
void applyPubSubSecurityPolicy(PubSubSecurityPolicy policy, UA_PubSubSecurityPolicy& record, UA_Logger const* logger);

class PubSubConfiguration {
public:
    using ComponentLifecycleCallback =
        std::function<StatusCode(Server&, NodeId const& component, PubSubComponentType type, bool removed)>;
    using BeforeStateChangeCallback = std::function<void(Server&, NodeId const& component, PubSubState& state)>;
    using StateChangeCallback =
        std::function<void(Server&, NodeId const& component, PubSubState state, StatusCode cause)>;

    explicit PubSubConfiguration(UA_ServerConfig* config) noexcept;
    PubSubConfiguration(PubSubConfiguration const&) = delete;
    PubSubConfiguration& operator=(PubSubConfiguration const&) = delete;
    PubSubConfiguration(PubSubConfiguration&& other) noexcept;
    PubSubConfiguration& operator=(PubSubConfiguration&& other) noexcept;
    ~PubSubConfiguration();

    // Changes the binding only; nothing is moved or released.
    void rebind(UA_ServerConfig* config) noexcept;
    // Removes what this wrapper installed and is still in place (its trampoline, its policies).
    void releaseOwnedResources() noexcept;

    // The operations below need a bound configuration (BadInvalidState otherwise).
    [[nodiscard]] UA_PubSubConfiguration* nativeHandle();
    [[nodiscard]] UA_PubSubConfiguration const* nativeHandle() const;

    [[nodiscard]] bool enableDeltaFrames() const;
    void enableDeltaFrames(bool value);
    [[nodiscard]] bool enableInformationModelMethods() const;
    void enableInformationModelMethods(bool value);

    void componentLifecycleCallback(ComponentLifecycleCallback callback);
    void beforeStateChangeCallback(BeforeStateChangeCallback callback);
    // An empty function removes the trampoline from the stack configuration.
    void stateChangeCallback(StateChangeCallback callback);
    [[nodiscard]] StateChangeCallback const& stateChangeCallback() const noexcept { return stateChange_; }

    [[nodiscard]] std::span<UA_PubSubSecurityPolicy> securityPolicies();
    [[nodiscard]] std::span<UA_PubSubSecurityPolicy const> securityPolicies() const;
    // Replaces the installed policies; on failure the old ones stay.
    void setSecurityPolicies(std::span<PubSubSecurityPolicy const> policies);
    void setSecurityPoliciesByName(std::span<StringView const> names);

private:
    UA_ServerConfig& requireConfig() const;
    void installPolicies(std::vector<PubSubSecurityPolicy> const& policies);
    void takeFrom(PubSubConfiguration& other) noexcept;

    UA_ServerConfig* config_ = nullptr;
    ComponentLifecycleCallback componentLifecycle_;
    BeforeStateChangeCallback beforeStateChange_;
    StateChangeCallback stateChange_;
    // What this wrapper put into the stack configuration, so that it releases nothing else.
    bool installedStateTrampoline_ = false;
    UA_PubSubSecurityPolicy* installedPolicies_ = nullptr;
};

}  // namespace xq
