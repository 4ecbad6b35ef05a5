// A stand-in for the workbench session's monitoring service as MCP monitoring reaches it: it
// takes the operation texts that `invokeOperation` and `postOperation` carry, keeps the
// subscriptions and monitored items they create by client handle, answers like the service
// (revised sampling interval and queue size, event filter results) and can be told to fail an
// operation with a status or with no answer at all.
#pragma once

#include "mcp/json.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <xq/types/status_code.hpp>

namespace xq::torvan::testing {

class FakeMonitoringService {
public:
    // The sampling interval the server grants for any request.
    double revisedSamplingInterval = 500.0;

    std::string invoke(std::string const& text) {
        mcp::json op = mcp::json::parse(text);
        std::string name = op.at("operation").get<std::string>();
        std::lock_guard lock(mutex_);
        invoked_.push_back(op);
        if (auto it = timeouts_.find(name); it != timeouts_.end()) {
            // The operation still reaches the server; only its answer is lost.
            apply(op);
            throw std::runtime_error("The OPC UA operation timed out");
        }
        mcp::json reply = mcp::json::object();
        if (auto it = failures_.find(name); it != failures_.end()) {
            reply["serviceResult"] = it->second;
            reply["result"] = mcp::json::object();
            return mcp::dump(reply);
        }
        reply["serviceResult"] = apply(op);
        reply["result"] = answer(op);
        return mcp::dump(reply);
    }

    std::string post(std::string const& text) {
        mcp::json op = mcp::json::parse(text);
        std::lock_guard lock(mutex_);
        posted_.push_back(op);
        apply(op);
        return "{}";
    }

    void failWith(std::string const& operation, std::uint32_t status) {
        std::lock_guard lock(mutex_);
        failures_[operation] = status;
    }
    void timeOut(std::string const& operation) {
        std::lock_guard lock(mutex_);
        timeouts_.insert(operation);
    }
    void heal() {
        std::lock_guard lock(mutex_);
        failures_.clear();
        timeouts_.clear();
    }
    // The server drops an item on its own (its node was deleted, say).
    void dropItem(std::uint64_t handle) {
        std::lock_guard lock(mutex_);
        items_.erase(handle);
    }

    std::vector<mcp::json> invoked() const {
        std::lock_guard lock(mutex_);
        return invoked_;
    }
    std::vector<mcp::json> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    // The operation names invoked and posted, in order, each list apart.
    std::vector<std::string> invokedNames() const { return names(invoked()); }
    std::vector<std::string> postedNames() const { return names(posted()); }
    std::set<std::uint64_t> items() const {
        std::lock_guard lock(mutex_);
        std::set<std::uint64_t> out;
        for (auto const& [handle, op] : items_) out.insert(handle);
        return out;
    }
    bool subscriptionExists() const {
        std::lock_guard lock(mutex_);
        return subscription_;
    }

private:
    static std::vector<std::string> names(std::vector<mcp::json> const& ops) {
        std::vector<std::string> out;
        for (auto const& op : ops) out.push_back(op.at("operation").get<std::string>());
        return out;
    }

    // Carries the operation out; returns its status.
    std::uint32_t apply(mcp::json const& op) {
        std::string name = op.at("operation").get<std::string>();
        if (name == "CreateSubscription") {
            if (subscription_) return UA_STATUSCODE_BADINVALIDARGUMENT;  // BadInvalidArgument: the handle is taken
            subscription_ = true;
            return 0;
        }
        if (name == "DeleteSubscriptions") {
            bool existed = subscription_;
            subscription_ = false;
            items_.clear();
            return existed ? 0 : UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        }
        if (!subscription_) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        std::uint64_t handle = op.at("monitoredItem").get<std::uint64_t>();
        if (name == "CreateMonitoredItems" || name == "CreateEventMonitoredItem") {
            items_[handle] = op;
            return 0;
        }
        if (items_.count(handle) == 0) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
        if (name == "DeleteMonitoredItems" || name == "DeleteEventMonitoredItem") items_.erase(handle);
        return 0;
    }

    mcp::json answer(mcp::json const& op) const {
        std::string name = op.at("operation").get<std::string>();
        mcp::json result = mcp::json::object();
        if (name == "CreateMonitoredItems" || name == "ModifyMonitoredItems") {
            mcp::json const& parameters = op.at("requestedParameters");
            result["monitoredItemId"] = 7;
            result["samplingInterval"] = revisedSamplingInterval;
            result["queueSize"] = parameters.at("queueSize");
            result["discardOldest"] = parameters.at("discardOldest");
            result["deadbandType"] = 0;
            result["deadbandValue"] = 0.0;
            result["timestampsToReturn"] = op.at("timestampsToReturn");
            result["monitoringMode"] = 2;
        } else if (name == "CreateEventMonitoredItem" || name == "ModifyEventMonitoredItem") {
            mcp::json filterResult = mcp::json::object();
            filterResult["selectClauseResults"] = mcp::json::array();
            for (std::size_t i = 0; i < op.at("fieldPaths").size(); ++i)
                filterResult["selectClauseResults"].push_back(0);
            result["filterResult"] = filterResult;
            result["monitoredItemId"] = 8;
            result["queueSize"] = op.at("queueSize");
        }
        return result;
    }

    mutable std::mutex mutex_;
    std::vector<mcp::json> invoked_;
    std::vector<mcp::json> posted_;
    std::map<std::string, std::uint32_t> failures_;
    std::set<std::string> timeouts_;
    std::map<std::uint64_t, mcp::json> items_;
    bool subscription_ = false;
};

}  // namespace xq::torvan::testing
