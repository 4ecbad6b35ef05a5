/*
 * Decides whether a rule lets a tool touch a node, and writes rules as JSON. Denial, full access
 * and an exact whitelist match are settled on the spot; only a whitelist with recursive nodes
 * starts a ParentWalk, which climbs one level of parents at a time. The walk alternates between
 * sending a Browse and reading its reply, and its state needs no lock because one side at a time
 * owns it. The blocking functions run the same walk over a browse that answers inline, so both
 * forms reach the same verdict.
 */
#include "mcp-host/mcp_access_policy.hpp"
#include "datatype/json_writer.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace xq::torvan {
namespace {

using OrderedJson = nlohmann::ordered_json;

char const* modeName(McpAccessRule::Mode mode) {
    switch (mode) {
        case McpAccessRule::Deny: return "deny";
        case McpAccessRule::Everywhere: return "everywhere";
        default: return "whitelist";  // any other value is checked as a whitelist
    }
}

// A boolean or any number (a fraction truncated); any other value makes the library throw.
std::int64_t statusOf(nlohmann::json const& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        double const number = value.get<double>();
        // 0.7 gives 0 and -3.5 gives 1. Comparing instead of casting matters because converting a
        // double outside the range of int64 is undefined.
        return number > -1.0 && number < 1.0 ? 0 : 1;  // only the truncation to zero matters
    }
    return value.get<std::int64_t>();
}

// One Browse in flight. Its answer may come before or after the browse call returns, on any
// thread: whichever of the two sides comes second carries the walk on.
struct PendingBrowse {
    std::string reply;
    std::exception_ptr error;
    // Both sides set this with exchange: the one that reads false came first and leaves, the one
    // that reads true owns the reply. The exchange also makes the plain members above visible to
    // the other thread.
    std::atomic<bool> handedOver{false};
};

// The breadth-first walk up the hierarchy from one node towards the recursive roots.
class ParentWalk : public std::enable_shared_from_this<ParentWalk> {
public:
    ParentWalk(std::set<std::string> roots, std::string const& nodeId, McpAsyncBrowse browse, McpAccessDone finished,
               McpWalkLimits const& limits)
        : roots_(std::move(roots)),
          browse_(std::move(browse)),
          finished_(std::move(finished)),
          maxNodes_(limits.maxNodes),
          levelsLeft_(limits.maxLevels),
          deadline_(std::chrono::steady_clock::now() + limits.timeLimit) {
        // The node itself counts towards maxNodes_, and a hierarchy that loops back to it does not
        // browse it again.
        visited_.insert(normalizedNodeId(nodeId));
        frontier_.push_back(nodeId);  // sent as the caller wrote it
    }

    // Browses until an answer is still outstanding or the walk ends. Answers that come inline are
    // read by this loop, not by the callback, so a long synchronous walk does not deepen the
    // stack.
    void run() {
        // Without this a limit of 0 would wrap around at the decrement below and lift the bound.
        if (levelsLeft_ == 0) return finish(false, nullptr);
        for (;;) {
            if (index_ == frontier_.size()) {
                frontier_.swap(next_);
                next_.clear();
                index_ = 0;
                // With maxLevels 2 the node and its parents are browsed: the grandparents are
                // still compared with the roots as they are read, but never browsed themselves.
                if (--levelsLeft_ == 0 || frontier_.empty()) return finish(false, nullptr);
            }
            // Looked at before each Browse only: one in flight is bounded by the browse itself.
            if (std::chrono::steady_clock::now() >= deadline_) return finish(false, nullptr);
            std::string const operation = mcpParentBrowseOperation(frontier_[index_++]);
            auto pending = std::make_shared<PendingBrowse>();
            try {
                // The callback's shared pointer keeps the walk alive once run has returned;
                // mcpAccessCheck holds it only for the length of the call.
                browse_(operation, [self = shared_from_this(), pending](std::string reply, std::exception_ptr error) {
                    pending->reply = std::move(reply);
                    pending->error = std::move(error);
                    if (pending->handedOver.exchange(true) && self->consume(*pending)) self->run();
                });
            } catch (...) {
                // An answer handed in before the throw is not read: the exception decides. One
                // that comes later finds done_ set.
                pending->handedOver = true;
                return finish(false, std::current_exception());
            }
            // After this return another thread may already be running the walk, so no member may
            // be touched past a false exchange.
            if (!pending->handedOver.exchange(true)) return;  // the answer carries the walk on
            if (!consume(*pending)) return;
        }
    }

private:
    // Reads one reply; false when the walk has finished.
    bool consume(PendingBrowse const& pending) {
        if (done_) return false;
        if (pending.error) {
            finish(false, pending.error);
            return false;
        }
        try {
            nlohmann::json const reply = nlohmann::json::parse(pending.reply);
            // A bad status is a refusal without an error, whereas a reply that lacks the member
            // throws and is reported as one.
            if (statusOf(reply.at("serviceResult")) != 0) {
                finish(false, nullptr);
                return false;
            }
            nlohmann::json const& references = reply.at("result").at("references");
            std::vector<nlohmann::json const*> list;
            if (references.is_object() || references.is_array()) {
                for (auto const& reference : references) list.push_back(&reference);
            } else if (!references.is_null()) {
                // A lone scalar is kept as one reference so that value() throws for it below,
                // instead of it passing for a node without parents.
                list.push_back(&references);
            }
            for (nlohmann::json const* reference : list) {
                // value() throws for a reference that is not an object and for a member that
                // is not a boolean; a missing member counts as true.
                if (reference->value("isForward", true) || reference->value("isRemote", true)) continue;
                std::string parent = reference->at("nodeId").get<std::string>();
                std::string normalized = normalizedNodeId(parent);
                // Compared before it is counted: a root found at the bound still permits.
                if (roots_.count(normalized) != 0) {
                    finish(true, nullptr);
                    return false;
                }
                // The normalised text identifies the node, so "ns=0;i=85" and "i=85" count once;
                // the Browse is sent with the server's own spelling.
                if (visited_.insert(std::move(normalized)).second) next_.push_back(std::move(parent));
                // With the default of 256, the 257th distinct text ends the walk, and the
                // references after it are not looked at.
                if (visited_.size() > maxNodes_) {
                    finish(false, nullptr);
                    return false;
                }
            }
            return true;
        } catch (...) {
            finish(false, std::current_exception());
            return false;
        }
    }

    // The first call wins and later ones do nothing, which keeps the promise of a single answer.
    // The callback is moved out so that its captures are released when it returns, not when the
    // walk dies.
    void finish(bool permitted, std::exception_ptr error) {
        if (done_.exchange(true)) return;
        McpAccessDone finished = std::move(finished_);
        finished(permitted, std::move(error));
    }

    std::set<std::string> const roots_;  // normalised texts of the recursive whitelist nodes
    McpAsyncBrowse const browse_;
    McpAccessDone finished_;
    std::size_t const maxNodes_;
    std::size_t levelsLeft_;
    std::chrono::steady_clock::time_point const deadline_;
    std::set<std::string> visited_;
    // The level being browsed, with index_ at the next node to send; next_ gathers the level above
    // it.
    std::vector<std::string> frontier_;
    std::vector<std::string> next_;
    std::size_t index_ = 0;
    std::atomic<bool> done_{false};
};

// Runs a synchronous browse as an asynchronous one that answers before it returns.
McpAsyncBrowse inlineBrowse(McpBrowse const& browse) {
    // Holds the browse by reference, so the result must not outlive the caller's function.
    return [&browse](std::string const& operation, McpBrowseDone done) {
        std::string reply;
        try {
            reply = browse(operation);
        } catch (...) {
            // Only the browse is inside the try: an exception out of `done` must not lead to a
            // second answer.
            done({}, std::current_exception());
            return;
        }
        done(std::move(reply), nullptr);
    };
}

}  // namespace

std::string normalizedNodeId(std::string const& nodeId) {
    // Texts shorter than the prefix just compare unequal. Only one prefix is dropped, and no other
    // spelling is unified.
    return nodeId.compare(0, 5, "ns=0;") == 0 ? nodeId.substr(5) : nodeId;
}

std::string mcpParentBrowseOperation(std::string const& nodeId) {
    OrderedJson node = OrderedJson::object();
    node["nodeId"] = nodeId;
    node["browseDirection"] = 1;       // Inverse
    node["referenceTypeId"] = "i=33";  // HierarchicalReferences
    node["includeSubtypes"] = true;
    OrderedJson operation = OrderedJson::object();
    operation["operation"] = "Browse";
    operation["view"] = OrderedJson::object();
    // In OPC UA, 0 means that the client sets no limit.
    operation["requestedMaxReferencesPerNode"] = 0;
    operation["collectAll"] = true;
    operation["nodeToBrowse"] = std::move(node);
    return json::dump(operation);
}

void mcpAccessCheck(McpAccessRule const& rule, std::string const& nodeId, McpAsyncBrowse browse, McpAccessDone finished,
                    McpWalkLimits const& limits) {
    if (rule.mode == McpAccessRule::Deny) return finished(false, nullptr);
    if (rule.mode == McpAccessRule::Everywhere) return finished(true, nullptr);
    std::string const target = normalizedNodeId(nodeId);
    std::set<std::string> roots;
    for (McpWhitelistNode const& node : rule.nodes) {
        std::string normalized = normalizedNodeId(node.nodeId);
        // A listed node is permitted whether or not it is recursive, and without any Browse.
        if (normalized == target) return finished(true, nullptr);
        if (node.recursive) roots.insert(std::move(normalized));
    }
    // With no recursive node, no parent could permit the target, so the server is not asked.
    if (roots.empty()) return finished(false, nullptr);
    std::make_shared<ParentWalk>(std::move(roots), nodeId, std::move(browse), std::move(finished), limits)->run();
}

bool mcpAccessPermitted(McpAccessRule const& rule, std::string const& nodeId, McpBrowse const& browse,
                        McpWalkLimits const& limits) {
    bool permitted = false;
    std::exception_ptr error;
    mcpAccessCheck(
        rule, nodeId, inlineBrowse(browse),
        [&](bool answer, std::exception_ptr failure) {
            permitted = answer;
            error = std::move(failure);
        },
        limits);
    if (error) std::rethrow_exception(error);
    return permitted;
}

void mcpMethodCallCheck(McpAccessRule const& methods, std::string const& objectId, std::string const& methodId,
                        McpAsyncBrowse browse, McpAccessDone finished, McpWalkLimits const& limits) {
    // Everything is captured by value, since the caller's arguments may be gone when the object's
    // answer arrives. The method's walk starts with fresh limits, so the two together may take
    // twice the time limit.
    auto then = [methods, methodId, browse, finished, limits](bool objectPermitted, std::exception_ptr error) {
        if (error || !objectPermitted) return finished(false, std::move(error));
        mcpAccessCheck(methods, methodId, browse, finished, limits);
    };
    mcpAccessCheck(methods, objectId, browse, std::move(then), limits);
}

bool mcpMethodCallPermitted(McpAccessRule const& methods, std::string const& objectId, std::string const& methodId,
                            McpBrowse const& browse, McpWalkLimits const& limits) {
    return mcpAccessPermitted(methods, objectId, browse, limits) &&
           mcpAccessPermitted(methods, methodId, browse, limits);
}

OrderedJson accessRuleJson(McpAccessRule const& rule) {
    OrderedJson nodes = OrderedJson::array();
    for (McpWhitelistNode const& node : rule.nodes) {
        OrderedJson entry = OrderedJson::object();
        entry["nodeId"] = node.nodeId;
        entry["recursive"] = node.recursive;
        nodes.push_back(std::move(entry));
    }
    OrderedJson out = OrderedJson::object();
    out["mode"] = modeName(rule.mode);
    out["nodes"] = std::move(nodes);
    return out;
}

OrderedJson effectiveRuleJson(McpAccessRule const& rule) {
    OrderedJson out = accessRuleJson(rule);
    // Tests the same two modes as mcpAccessCheck, so an unknown mode keeps its nodes here just as
    // it is checked as a whitelist there.
    if (rule.mode == McpAccessRule::Deny || rule.mode == McpAccessRule::Everywhere) out["nodes"] = OrderedJson::array();
    return out;
}

OrderedJson accessPolicyJson(McpAccessPolicy const& policy) {
    OrderedJson out = OrderedJson::object();
    out["read"] = effectiveRuleJson(policy.read);
    out["write"] = effectiveRuleJson(policy.write);
    out["methods"] = effectiveRuleJson(policy.methods);
    return out;
}

}  // namespace xq::torvan
