// The PubSub section of a server configuration: the state-change trampoline, the two switches
// and the installation of PubSub security policies.

#include "xq/server/pub_sub_configuration.hpp"

#include "xq/server/server.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/plugin/log.h>
#include <open62541/plugin/securitypolicy_default.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace xq {

namespace {

// Turns requested PubSub security policies, given as enum values or as names, into native policy
// records and keeps them installed in a UA_ServerConfig. Both setters reduce the request to a list
// without duplicates, and installPolicies builds a complete native array from it before the old
// one is replaced. State changes travel the other way: the stack calls a static trampoline, which
// finds the C++ server through the registry and calls the callable stored in its configuration
// wrapper. The wrapper remembers what it installed, so that releasing it leaves foreign callbacks
// and arrays alone.
constexpr std::string_view kPolicyUriPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
static_assert(kPolicyUriPrefix.size() == 43);

struct PolicyName {
    std::string_view name;
    PubSubSecurityPolicy policy;
};

// Short names and the names that follow the '#' of a policy URI lead to the same values. Matching
// is exact and case-sensitive, so "aes128ctr" finds nothing.
constexpr std::array<PolicyName, 4> kPolicyNames{{
    {"Aes128Ctr", PubSubSecurityPolicy::Aes128Ctr},
    {"PubSub-Aes128-CTR", PubSubSecurityPolicy::Aes128Ctr},
    {"Aes256Ctr", PubSubSecurityPolicy::Aes256Ctr},
    {"PubSub-Aes256-CTR", PubSubSecurityPolicy::Aes256Ctr},
}};

// Appends the concrete policies of one entry unless already added.
class PolicyList {
public:
    // Two entries are the most the list can hold, because All is split and duplicates are dropped.
    PolicyList() { result_.reserve(2); }
    void add(PubSubSecurityPolicy policy) {
        // All is not stored itself; its parts pass the same duplicate check, so Aes256Ctr followed
        // by All gives Aes256Ctr, Aes128Ctr.
        if (policy == PubSubSecurityPolicy::All) {
            add(PubSubSecurityPolicy::Aes128Ctr);
            add(PubSubSecurityPolicy::Aes256Ctr);
            return;
        }
        // The enum value serves as the index, so only 0 and 1 may arrive here. All has returned
        // above, and the callers keep other values out.
        bool& seen = added_[static_cast<int>(policy)];
        if (seen) return;
        seen = true;
        result_.push_back(policy);
    }
    std::vector<PubSubSecurityPolicy> take() { return std::move(result_); }

private:
    std::vector<PubSubSecurityPolicy> result_;
    bool added_[2] = {false, false};
};

void warnIgnored(UA_Logger const* logger, StringView name, char const* reason) {
    if (logger == nullptr) return;
    // The name carries its own length and need not end in a null character, hence the precision
    // argument.
    UA_LOG_WARNING(logger, UA_LOGCATEGORY_USERLAND, "Ignoring PubSub security policy '%.*s': %s",
                   static_cast<int>(name.length), name.data == nullptr ? "" : name.data, reason);
}

void clearPolicies(UA_PubSubSecurityPolicy* policies, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        // A record that is still zeroed has no clear function and is skipped, which lets a partly
        // built array be passed here.
        if (policies[i].clear != nullptr) policies[i].clear(&policies[i]);
    }
}

// The stack notifies the configuration's state changes; the callable lives in the
// configuration wrapper of the server that owns the native server.
void stateChangeTrampoline(UA_Server* native, UA_NodeId* component, UA_PubSubState state,
                           UA_StatusCode cause) noexcept {
    try {
        // The stack identifies the server by its raw handle, so the wrapper is looked up in the
        // registry; a handle without an entry is ignored.
        Server* const server = serverFromRaw(native);
        if (server == nullptr) return;
        // Held by value, so a callback that replaces the configured one while it runs does not
        // destroy the callable being executed.
        PubSubConfiguration::StateChangeCallback const callback = server->config().pubSubConfig().stateChangeCallback();
        if (!callback) return;
        static NodeId const none;
        // The cast views the stack's value in place, so NodeId must keep the memory layout of
        // UA_NodeId.
        NodeId const& id = component == nullptr ? none : *reinterpret_cast<NodeId const*>(component);
        callback(*server, id, static_cast<PubSubState>(state), StatusCode(cause));
    } catch (...) {
        reportCaughtException("pub_sub_configuration: stateChangeTrampoline");
        // Nothing may unwind into the stack.
    }
}

}  // namespace

std::vector<PubSubSecurityPolicy> expandPubSubSecurityPolicies(std::span<PubSubSecurityPolicy const> policies,
                                                               UA_Logger const*) {
    PolicyList list;
    for (PubSubSecurityPolicy const policy : policies) {
        int const value = static_cast<int>(policy);
        // Values outside 0 to 2 are dropped without a message; letting one through would index
        // past the end of added_ in PolicyList.
        if (value >= 0 && value <= 2) list.add(policy);
    }
    return list.take();
}

std::vector<PubSubSecurityPolicy> expandPubSubSecurityPoliciesByName(std::span<StringView const> names,
                                                                     UA_Logger const* logger) {
    PolicyList list;
    for (StringView const& name : names) {
        std::string_view text = name.view();
        if (text.empty()) {
            warnIgnored(logger, name, "empty value");
            continue;
        }
        // Compared before the URI prefix is cut off, so the prefix followed by "All" counts as
        // unknown.
        if (text == "All") {
            list.add(PubSubSecurityPolicy::All);
            continue;
        }
        // Text shorter than 43 characters is looked up as it stands; anything longer must begin
        // with the prefix. The prefix plus "PubSub-Aes128-CTR" has 60 characters, and the 17 left
        // after the cut match the table. The prefix alone leaves an empty text, which matches no
        // entry and is reported.
        if (text.size() >= kPolicyUriPrefix.size()) {
            if (text.substr(0, kPolicyUriPrefix.size()) != kPolicyUriPrefix) {
                warnIgnored(logger, name, "unknown value");
                continue;
            }
            text.remove_prefix(kPolicyUriPrefix.size());
        }
        bool known = false;
        for (PolicyName const& entry : kPolicyNames) {
            if (entry.name == text) {
                list.add(entry.policy);
                known = true;
                break;
            }
        }
        if (!known) warnIgnored(logger, name, "unknown value");
    }
    return list.take();
}

void applyPubSubSecurityPolicy(PubSubSecurityPolicy policy, UA_PubSubSecurityPolicy& record, UA_Logger const* logger) {
    // The record must be zeroed or hold a valid policy, since its clear pointer is read before
    // anything is written.
    if (record.clear != nullptr) record.clear(&record);
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    switch (policy) {
        case PubSubSecurityPolicy::Aes128Ctr:
            throwOnBad(UA_PubSubSecurityPolicy_Aes128Ctr(&record, logger), "UA_PubSubSecurityPolicy_Aes128Ctr failed");
            return;
        case PubSubSecurityPolicy::Aes256Ctr:
            throwOnBad(UA_PubSubSecurityPolicy_Aes256Ctr(&record, logger), "UA_PubSubSecurityPolicy_Aes256Ctr failed");
            return;
        // All ends here too: it stands for a set and has to be expanded before this call.
        default: throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "Unknown PubSubSecurityPolicy");
    }
}

// --- PubSubConfiguration ---------------------------------------------------------------------

PubSubConfiguration::PubSubConfiguration(UA_ServerConfig* config) noexcept : config_(config) {}

// Resets the binding and the ownership marks in the source, whose destructor then has nothing to
// release. Anything this object installed must be released beforehand, because its own marks are
// overwritten.
void PubSubConfiguration::takeFrom(PubSubConfiguration& other) noexcept {
    config_ = std::exchange(other.config_, nullptr);
    componentLifecycle_ = std::move(other.componentLifecycle_);
    beforeStateChange_ = std::move(other.beforeStateChange_);
    stateChange_ = std::move(other.stateChange_);
    installedStateTrampoline_ = std::exchange(other.installedStateTrampoline_, false);
    installedPolicies_ = std::exchange(other.installedPolicies_, nullptr);
}

PubSubConfiguration::PubSubConfiguration(PubSubConfiguration&& other) noexcept { takeFrom(other); }

PubSubConfiguration& PubSubConfiguration::operator=(PubSubConfiguration&& other) noexcept {
    if (this == &other) return *this;
    releaseOwnedResources();
    takeFrom(other);
    return *this;
}

PubSubConfiguration::~PubSubConfiguration() { releaseOwnedResources(); }

// Changes the pointer alone. The marks stay as they are and are compared with the new
// configuration on release.
void PubSubConfiguration::rebind(UA_ServerConfig* config) noexcept { config_ = config; }

void PubSubConfiguration::releaseOwnedResources() noexcept {
    if (config_ != nullptr) {
        UA_PubSubConfiguration& native = config_->pubSubConfig;
        // The mark and the pointer must both agree, so a callback that other code has put in since
        // then survives.
        if (installedStateTrampoline_ && native.stateChangeCallback == &stateChangeTrampoline) {
            native.stateChangeCallback = nullptr;
        }
        if (installedPolicies_ != nullptr && native.securityPolicies == installedPolicies_) {
            clearPolicies(native.securityPolicies, native.securityPoliciesSize);
            std::free(native.securityPolicies);
            // Pointer and size are reset together, so later users of the native configuration see
            // no freed array.
            native.securityPolicies = nullptr;
            native.securityPoliciesSize = 0;
        }
    }
    installedStateTrampoline_ = false;
    installedPolicies_ = nullptr;
}

UA_ServerConfig& PubSubConfiguration::requireConfig() const {
    if (config_ == nullptr) {
        throw StatusCodeException(UA_STATUSCODE_BADINVALIDSTATE, "PubSubConfiguration is not bound to a configuration");
    }
    return *config_;
}

// Going through requireConfig makes the accessors below throw on an unbound wrapper instead of
// dereferencing null.
UA_PubSubConfiguration* PubSubConfiguration::nativeHandle() { return &requireConfig().pubSubConfig; }
UA_PubSubConfiguration const* PubSubConfiguration::nativeHandle() const { return &requireConfig().pubSubConfig; }

bool PubSubConfiguration::enableDeltaFrames() const { return nativeHandle()->enableDeltaFrames; }
void PubSubConfiguration::enableDeltaFrames(bool value) { nativeHandle()->enableDeltaFrames = value; }
bool PubSubConfiguration::enableInformationModelMethods() const {
    return nativeHandle()->enableInformationModelMethods;
}
void PubSubConfiguration::enableInformationModelMethods(bool value) {
    nativeHandle()->enableInformationModelMethods = value;
}

void PubSubConfiguration::componentLifecycleCallback(ComponentLifecycleCallback callback) {
    // Checked first, so an unbound wrapper reports BadInvalidState rather than BadNotSupported. An
    // empty callback is accepted, which keeps resetting possible.
    requireConfig();
    if (callback) {
        throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED,
                                  "PubSub component-lifecycle callbacks are not supported by this build");
    }
    componentLifecycle_ = std::move(callback);
}

void PubSubConfiguration::beforeStateChangeCallback(BeforeStateChangeCallback callback) {
    requireConfig();
    if (callback) {
        throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED,
                                  "PubSub before-state-change callbacks are not supported by this build");
    }
    beforeStateChange_ = std::move(callback);
}

void PubSubConfiguration::stateChangeCallback(StateChangeCallback callback) {
    // Fetched before the callable is stored, so a throw on an unbound wrapper leaves the old
    // callback in place.
    UA_PubSubConfiguration& native = *nativeHandle();
    stateChange_ = std::move(callback);
    if (stateChange_) {
        native.stateChangeCallback = &stateChangeTrampoline;
        installedStateTrampoline_ = true;
    } else {
        // An empty callable clears the native pointer whoever had set it, unlike the release path,
        // which checks ownership.
        native.stateChangeCallback = nullptr;
        installedStateTrampoline_ = false;
    }
}

std::span<UA_PubSubSecurityPolicy> PubSubConfiguration::securityPolicies() {
    UA_PubSubConfiguration& native = *nativeHandle();
    // A null array gives an empty span whatever the size field says. Spans returned earlier dangle
    // once installPolicies has replaced the array.
    if (native.securityPolicies == nullptr) return {};
    return {native.securityPolicies, native.securityPoliciesSize};
}

std::span<UA_PubSubSecurityPolicy const> PubSubConfiguration::securityPolicies() const {
    UA_PubSubConfiguration const& native = *nativeHandle();
    if (native.securityPolicies == nullptr) return {};
    return {native.securityPolicies, native.securityPoliciesSize};
}

void PubSubConfiguration::setSecurityPolicies(std::span<PubSubSecurityPolicy const> policies) {
    installPolicies(expandPubSubSecurityPolicies(policies, requireConfig().logging));
}

void PubSubConfiguration::setSecurityPoliciesByName(std::span<StringView const> names) {
    installPolicies(expandPubSubSecurityPoliciesByName(names, requireConfig().logging));
}

// If allocation or the setup of a policy throws, the configuration still holds its previous
// policies. An empty list installs a null array of size 0, which removes them.
void PubSubConfiguration::installPolicies(std::vector<PubSubSecurityPolicy> const& policies) {
    UA_ServerConfig& config = requireConfig();
    UA_PubSubSecurityPolicy* fresh = nullptr;
    if (!policies.empty()) {
        // Zeroed memory is required because applyPubSubSecurityPolicy reads the clear pointer of
        // each record; calloc also matches the std::free used for release.
        fresh = static_cast<UA_PubSubSecurityPolicy*>(std::calloc(policies.size(), sizeof(UA_PubSubSecurityPolicy)));
        if (fresh == nullptr) {
            throw StatusCodeException(UA_STATUSCODE_BADOUTOFMEMORY,
                                      "PubSubConfiguration: failed to allocate securityPolicies array");
        }
        for (std::size_t i = 0; i < policies.size(); ++i) {
            try {
                applyPubSubSecurityPolicy(policies[i], fresh[i], config.logging);
            } catch (...) {
                // Includes the record that failed, as its setup may have got partway. For a
                // failure at index 1, records 0 and 1 are cleared.
                clearPolicies(fresh, i + 1);
                std::free(fresh);
                throw;
            }
        }
    }
    UA_PubSubConfiguration& native = config.pubSubConfig;
    // From here on nothing throws. The previous array is released even if this wrapper did not
    // install it.
    clearPolicies(native.securityPolicies, native.securityPolicies == nullptr ? 0 : native.securityPoliciesSize);
    std::free(native.securityPolicies);
    native.securityPolicies = fresh;
    native.securityPoliciesSize = policies.size();
    installedPolicies_ = fresh;
}

}  // namespace xq
