#include <xq/types/security_policy.hpp>

#include <array>
#include <string_view>

#include <open62541/plugin/securitypolicy_default.h>

#include <xq/types/logger_view.hpp>
#include <xq/types/status_code_exception.hpp>

namespace xq {

namespace {

constexpr std::string_view kPolicyUriPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
static_assert(kPolicyUriPrefix.size() == 43);

constexpr std::size_t kConcreteCount = 7;

using RsaPolicyConstructor = UA_StatusCode (*)(UA_SecurityPolicy*, UA_ByteString const, UA_ByteString const,
                                               UA_Logger const*);

struct ConcretePolicy {
    SecurityPolicy value;
    std::string_view shortName;
    // The text after the number sign of the policy's standard URI. Three policies write it
    // differently from their short name; servers advertise this form in their endpoints.
    std::string_view uriName;
    RsaPolicyConstructor rsaConstructor;  // null for None and for policies this build lacks
};

// Indexed by the enumerator's value.
constexpr std::array<ConcretePolicy, kConcreteCount> kConcretePolicies{{
    {SecurityPolicy::None, "None", "None", nullptr},
    {SecurityPolicy::Basic128Rsa15, "Basic128Rsa15", "Basic128Rsa15", &UA_SecurityPolicy_Basic128Rsa15},
    {SecurityPolicy::Basic256, "Basic256", "Basic256", &UA_SecurityPolicy_Basic256},
    {SecurityPolicy::Basic256Sha256, "Basic256Sha256", "Basic256Sha256", &UA_SecurityPolicy_Basic256Sha256},
    {SecurityPolicy::Aes128Sha256RsaOaep, "Aes128Sha256RsaOaep", "Aes128_Sha256_RsaOaep",
     &UA_SecurityPolicy_Aes128Sha256RsaOaep},
    {SecurityPolicy::Aes256Sha256RsaPss, "Aes256Sha256RsaPss", "Aes256_Sha256_RsaPss",
     &UA_SecurityPolicy_Aes256Sha256RsaPss},
    {SecurityPolicy::EccNistP256, "EccNistP256", "ECC_nistP256", nullptr},
}};

constexpr std::array<SecurityPolicy, 3> kAllSecure{SecurityPolicy::Basic256Sha256, SecurityPolicy::Aes128Sha256RsaOaep,
                                                   SecurityPolicy::Aes256Sha256RsaPss};

constexpr char const* kUnsupportedReason = "not supported by this build";

void warnIgnored(UA_Logger const* logger, std::string_view name, char const* reason) {
    logWarning(LoggerView{logger}, LogCategory::Application, "Ignoring security policy '%.*s': %s",
               static_cast<int>(name.size()), name.data() != nullptr ? name.data() : "", reason);
}

// Collects concrete policies in order of first appearance, each once.
class Expansion {
public:
    Expansion() { result_.reserve(kConcreteCount); }

    void add(SecurityPolicy policy) {
        auto const index = static_cast<std::size_t>(policy);
        if (added_[index]) return;
        added_[index] = true;
        result_.push_back(policy);
    }
    void addAllSecure() {
        for (SecurityPolicy policy : kAllSecure) add(policy);
    }
    void addAll() {
        add(SecurityPolicy::None);
        addAllSecure();
    }

    // An elliptic-curve policy cannot be built here. Next to others it is dropped, so the
    // rest of the set still works; alone it stays, so that building it reports clearly
    // that this build lacks it instead of leaving a configuration without any policy.
    std::vector<SecurityPolicy> finish(UA_Logger const* logger) && {
        auto const ecc = static_cast<std::size_t>(SecurityPolicy::EccNistP256);
        if (added_[ecc] && result_.size() > 1) {
            std::erase(result_, SecurityPolicy::EccNistP256);
            warnIgnored(logger, kConcretePolicies[ecc].shortName, kUnsupportedReason);
        }
        return std::move(result_);
    }

private:
    std::vector<SecurityPolicy> result_;
    std::array<bool, kConcreteCount> added_{};
};

// `afterPrefix`: the name followed the URI prefix, so the standard URI spelling counts too.
ConcretePolicy const* findPolicy(std::string_view name, bool afterPrefix) {
    for (auto const& policy : kConcretePolicies)
        if (policy.shortName == name || (afterPrefix && policy.uriName == name)) return &policy;
    return nullptr;
}

UA_ByteString borrow(ByteString const& bytes) { return UA_ByteString{bytes.length, bytes.data}; }

}  // namespace

std::vector<SecurityPolicy> expandSecurityPolicies(std::span<SecurityPolicy const> values, UA_Logger const* logger) {
    Expansion expansion;
    if (values.data() == nullptr) return std::move(expansion).finish(logger);
    for (SecurityPolicy value : values) {
        if (value == SecurityPolicy::All) {
            expansion.addAll();
        } else if (value == SecurityPolicy::AllSecure) {
            expansion.addAllSecure();
        } else if (static_cast<std::uint32_t>(value) < kConcreteCount) {
            expansion.add(value);
        }
    }
    return std::move(expansion).finish(logger);
}

std::vector<SecurityPolicy> expandSecurityPoliciesByName(std::span<StringView const> names, UA_Logger const* logger) {
    Expansion expansion;
    if (names.data() == nullptr) return std::move(expansion).finish(logger);
    for (StringView const& given : names) {
        std::string_view const name = given.view();
        if (name.empty()) {
            warnIgnored(logger, name, "empty value");
            continue;
        }
        // The sets have short names only; their would-be URIs are not policies.
        if (name == "All") {
            expansion.addAll();
            continue;
        }
        if (name == "AllSecure") {
            expansion.addAllSecure();
            continue;
        }
        std::string_view candidate = name;
        bool const isUri = candidate.size() >= kPolicyUriPrefix.size();
        if (isUri) {
            if (!candidate.starts_with(kPolicyUriPrefix)) {
                warnIgnored(logger, name, "unknown value");
                continue;
            }
            candidate.remove_prefix(kPolicyUriPrefix.size());
        }
        if (ConcretePolicy const* policy = findPolicy(candidate, isUri)) {
            expansion.add(policy->value);
        } else {
            warnIgnored(logger, name, "unknown value");
        }
    }
    return std::move(expansion).finish(logger);
}

void applySecurityPolicy(UA_SecurityPolicy& policy, SecurityPolicy value, ApplicationType applicationType,
                         ByteString const& certificate, ByteString const& privateKey, UA_Logger const* logger) {
    (void)applicationType;  // only elliptic-curve policies take it, and this build has none
    if (policy.clear != nullptr) policy.clear(&policy);
    policy = UA_SecurityPolicy{};

    auto const index = static_cast<std::uint32_t>(value);
    if (index >= kConcreteCount)
        throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "Unknown SecurityPolicy value");
    if (value == SecurityPolicy::None) {
        throwOnBad(UA_SecurityPolicy_None(&policy, borrow(certificate), logger), "UA_SecurityPolicy_None failed");
        return;
    }
    ConcretePolicy const& entry = kConcretePolicies[index];
    if (entry.rsaConstructor == nullptr)
        throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED, "Security policy " + std::string(entry.shortName) +
                                                                     " is not supported by this build");
    throwOnBad(entry.rsaConstructor(&policy, borrow(certificate), borrow(privateKey), logger),
               "Security policy initialisation failed");
}

}  // namespace xq
