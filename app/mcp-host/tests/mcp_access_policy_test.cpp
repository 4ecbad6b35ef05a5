// The access policy against a hierarchy held in memory: which checks stay local, how far the
// walk to a recursive root goes, its bounds, and the shared-method rule of method calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <xq/types/status_code.hpp>

#include "mcp-host/mcp_access_policy.hpp"
#include "mcp-monitoring/tool_error.hpp"

namespace xq::torvan {
namespace {

using namespace std::chrono_literals;

// The flag in each pair is `recursive`: true also lets through what lies below the node, false
// permits the node alone. Any recursive entry makes the check walk upwards when no listed node
// matches directly.
McpAccessRule whitelist(std::vector<McpWhitelistNode> nodes) { return {McpAccessRule::Whitelist, std::move(nodes)}; }

// Answers the walk's Browse operations from a table of hierarchical parents and records what
// was browsed.
struct Hierarchy {
    // Child to parents, keyed by the exact text that gets browsed. Keys are not normalised, so
    // "i=85" and "ns=0;i=85" are two different entries here.
    std::map<std::string, std::vector<std::string>> parents;
    // Kept in the order asked and never reset by a check, so a test that reuses one hierarchy must
    // clear this before it looks at a single check.
    std::vector<std::string> browsed;
    std::vector<std::string> operations;

    // A node without an entry gets an empty reference list, because parents[node] creates an empty
    // vector for it. That is how a branch of the walk runs out.
    std::string operator()(std::string const& operation) {
        operations.push_back(operation);
        std::string const node = nlohmann::json::parse(operation).at("nodeToBrowse").at("nodeId");
        browsed.push_back(node);
        nlohmann::json references = nlohmann::json::array();
        for (std::string const& parent : parents[node]) {
            // Both flags are written out because the policy takes a missing flag as true, and
            // would then not follow the reference upwards.
            references.push_back({{"nodeId", parent}, {"isForward", false}, {"isRemote", false}});
        }
        return nlohmann::json{{"serviceResult", 0}, {"result", {{"references", references}}}}.dump();
    }

    // The returned function points at this object, so the hierarchy must outlive the check and
    // must not be replaced by a copy in between.
    McpBrowse browse() {
        return [this](std::string const& operation) { return (*this)(operation); };
    }

    // A chain node0 → node1 → … → node<length> of parents.
    static Hierarchy chain(int length) {
        Hierarchy h;
        // A length of 3 makes entries for n0, n1 and n2 only. n3 appears just as a parent, and
        // seeing it takes three Browses, so the length equals the number of levels to the top.
        for (int i = 0; i < length; ++i)
            h.parents["ns=2;s=n" + std::to_string(i)] = {"ns=2;s=n" + std::to_string(i + 1)};
        return h;
    }
};

TEST(McpAccessPolicy, NormalisationAndLocalDecisions) {
    EXPECT_EQ(normalizedNodeId("ns=0;i=85"), "i=85");
    EXPECT_EQ(normalizedNodeId("i=85"), "i=85");
    // The prefix is matched as text, not as a number: "ns=00;" is left alone, and "ns=0" without
    // its semicolon is no prefix either.
    EXPECT_EQ(normalizedNodeId("ns=00;i=85"), "ns=00;i=85");
    EXPECT_EQ(normalizedNodeId("ns=0;ns=0;i=85"), "ns=0;i=85") << "one prefix only";
    EXPECT_EQ(normalizedNodeId("ns=0"), "ns=0");

    McpAccessRule const recursiveRoot = whitelist({{"ns=2;s=Plant", true}});
    // Each case must be settled from the rule and the text alone. Apart from the one prefix, ids
    // are compared character by character, so a blank, a capital letter or a padding zero makes a
    // different node, and the whitelist refuses it.
    struct Case {
        char const* name;
        McpAccessRule rule;
        std::string nodeId;
        bool permitted;
    } const cases[] = {
        {"everywhere, unparsable text", {McpAccessRule::Everywhere, {}}, "", true},
        {"deny", {McpAccessRule::Deny, {{"i=85", true}}}, "i=85", false},
        {"whitelist without nodes", whitelist({}), "i=85", false},
        {"stored i=85 permits ns=0;i=85", whitelist({{"i=85", false}}), "ns=0;i=85", true},
        {"stored ns=0;i=85 permits i=85", whitelist({{"ns=0;i=85", false}}), "i=85", true},
        {"leading blank", whitelist({{"i=85", false}}), " i=85", false},
        {"other spelling", whitelist({{"i=85", false}}), "I=85", false},
        {"zero-padded", whitelist({{"i=85", false}}), "i=085", false},
        {"non-recursive permits itself only", whitelist({{"ns=2;s=Plant", false}}), "ns=2;s=Plant.Motor", false},
        {"recursive root itself", recursiveRoot, "ns=2;s=Plant", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Hierarchy h;
        // Plant really is the parent of Plant.Motor in this table. The non-recursive case is
        // therefore refused because no walk starts, not because a walk would find nothing.
        h.parents["ns=2;s=Plant.Motor"] = {"ns=2;s=Plant"};
        EXPECT_EQ(mcpAccessPermitted(c.rule, c.nodeId, h.browse()), c.permitted);
        EXPECT_TRUE(h.browsed.empty()) << "decided without asking the server";
    }
    McpAccessRule corrupt = whitelist({{"i=85", false}});
    // A value outside the named modes must not open access. The call below passes only because
    // i=85 is on the list.
    corrupt.mode = static_cast<McpAccessRule::Mode>(7);
    EXPECT_TRUE(mcpAccessPermitted(corrupt, "i=85", Hierarchy().browse())) << "an unknown mode is a whitelist";
}

TEST(McpAccessPolicy, WalkFindsARecursiveRootUpToSixteenLevels) {
    Hierarchy h;
    h.parents["ns=2;s=Motor.Speed"] = {"ns=2;s=Motor"};
    h.parents["ns=2;s=Motor"] = {"ns=2;s=Plant"};
    // Browsing Motor.Speed yields Motor, which is no recursive root; browsing Motor yields Plant,
    // which is. Parents are compared as soon as a reply names them, so Plant itself is never
    // browsed.
    EXPECT_TRUE(mcpAccessPermitted(whitelist({{"ns=2;s=Other", false}, {"ns=2;s=Plant", true}}), "ns=2;s=Motor.Speed",
                                   h.browse()));
    EXPECT_EQ(h.browsed, (std::vector<std::string>{"ns=2;s=Motor.Speed", "ns=2;s=Motor"}));
    // The operation is compared as text, so the order of its members is fixed as well as their
    // values.
    EXPECT_EQ(
        h.operations.front(),
        R"({"operation":"Browse","view":{},"requestedMaxReferencesPerNode":0,"collectAll":true,"nodeToBrowse":)"
        R"({"nodeId":"ns=2;s=Motor.Speed","browseDirection":1,"referenceTypeId":"i=33","includeSubtypes":true}})");

    // A non-recursive whitelisted parent does not count in the walk.
    Hierarchy flat;
    flat.parents["ns=2;s=Motor.Speed"] = {"ns=2;s=Motor"};
    // The recursive entry for Elsewhere is needed to start a walk at all. With only the
    // non-recursive Motor in the rule the check would end locally and show nothing about how the
    // walk treats it.
    EXPECT_FALSE(mcpAccessPermitted(whitelist({{"ns=2;s=Motor", false}, {"ns=2;s=Elsewhere", true}}),
                                    "ns=2;s=Motor.Speed", flat.browse()));

    // The Browses go to n0 up to n15, and the sixteenth reply names n16, so a root sixteen levels
    // up is just within reach.
    Hierarchy sixteen = Hierarchy::chain(16);
    EXPECT_TRUE(mcpAccessPermitted(whitelist({{"ns=2;s=n16", true}}), "ns=2;s=n0", sixteen.browse()));
    EXPECT_EQ(sixteen.browsed.size(), 16u);
    // One level more: the sixteenth Browse again names n16, but n16 may not be browsed, so n17 is
    // never seen. Both chains cost sixteen Browses.
    Hierarchy seventeen = Hierarchy::chain(17);
    EXPECT_FALSE(mcpAccessPermitted(whitelist({{"ns=2;s=n17", true}}), "ns=2;s=n0", seventeen.browse()));
    EXPECT_EQ(seventeen.browsed.size(), 16u);

    Hierarchy injected = Hierarchy::chain(3);
    McpWalkLimits limits;
    // Two levels allow Browses of n0 and n1. The second names n2, which is permitted; n3 would
    // need a third.
    limits.maxLevels = 2;
    EXPECT_FALSE(mcpAccessPermitted(whitelist({{"ns=2;s=n3", true}}), "ns=2;s=n0", injected.browse(), limits));
    EXPECT_TRUE(mcpAccessPermitted(whitelist({{"ns=2;s=n2", true}}), "ns=2;s=n0", injected.browse(), limits));
}

TEST(McpAccessPolicy, WalkBrowsesEachNodeOnceAndStopsAtItsBounds) {
    // A cycle back to the node under test and a diamond: every node is browsed once.
    Hierarchy cycle;
    cycle.parents["ns=2;s=A"] = {"ns=2;s=B", "ns=2;s=C"};
    // The second parent is A under another spelling: dropping one "ns=0;" gives "ns=2;s=A", which
    // has been seen already, so it is not browsed again.
    cycle.parents["ns=2;s=B"] = {"ns=2;s=D", "ns=0;ns=2;s=A"};
    cycle.parents["ns=2;s=C"] = {"ns=2;s=D", "ns=0;i=85"};
    cycle.parents["ns=2;s=D"] = {"ns=2;s=A"};
    EXPECT_FALSE(mcpAccessPermitted(whitelist({{"ns=2;s=Root", true}}), "ns=2;s=A", cycle.browse()));
    // The walk goes level by level: both parents of A come before D, and D, reached through B and
    // through C, appears once.
    EXPECT_EQ(cycle.browsed, (std::vector<std::string>{"ns=2;s=A", "ns=2;s=B", "ns=2;s=C", "ns=2;s=D", "ns=0;i=85"}))
        << "texts are sent as the server gave them and compared normalised: ns=0;ns=2;s=A is A";

    // 256 distinct texts, the node under test included: the 256th parent is still compared,
    // the next one is refused before it is looked at.
    Hierarchy wide;
    for (int i = 0; i < 300; ++i) wide.parents["ns=2;s=X"].push_back("ns=2;s=p" + std::to_string(i));
    // X and p0 to p254 make up the 256 texts. p255 is still compared and matches, while p256 comes
    // after the limit. One reply names all the parents, so the level limit plays no part.
    EXPECT_TRUE(mcpAccessPermitted(whitelist({{"ns=2;s=p255", true}}), "ns=2;s=X", wide.browse()));
    EXPECT_FALSE(mcpAccessPermitted(whitelist({{"ns=2;s=p256", true}}), "ns=2;s=X", wide.browse()));
    McpWalkLimits narrow;
    // By the same count X and p0 to p2 fill the limit and p3 is the last parent compared, so p5 is
    // out of reach.
    narrow.maxNodes = 4;
    EXPECT_FALSE(mcpAccessPermitted(whitelist({{"ns=2;s=p5", true}}), "ns=2;s=X", wide.browse(), narrow));

    // The time limit is looked at before each Browse.
    McpWalkLimits none;
    none.timeLimit = 0s;
    // The root is only two levels up, well within the other limits, so nothing but the time limit
    // can refuse here.
    Hierarchy untouched = Hierarchy::chain(2);
    EXPECT_FALSE(mcpAccessPermitted(whitelist({{"ns=2;s=n2", true}}), "ns=2;s=n0", untouched.browse(), none));
    EXPECT_TRUE(untouched.browsed.empty());
    McpWalkLimits brief;
    // With 30 ms per Browse the clock is looked at near 0, 30 and 60 ms. The first two looks let a
    // Browse start, the third ends the walk. The chain of ten stays under the level limit, so time
    // alone decides.
    brief.timeLimit = 50ms;
    Hierarchy slow = Hierarchy::chain(10);
    int browses = 0;
    EXPECT_FALSE(mcpAccessPermitted(
        whitelist({{"ns=2;s=n10", true}}), "ns=2;s=n0",
        [&](std::string const& operation) {
            ++browses;
            std::this_thread::sleep_for(30ms);
            return slow(operation);
        },
        brief));
    EXPECT_EQ(browses, 2);
}

TEST(McpAccessPolicy, RepliesAreReadStrictly) {
    McpAccessRule const rule = whitelist({{"ns=2;s=Root", true}});
    // Gives the same reply to every Browse. N is not in the rule itself, so the result depends
    // wholly on how that reply is read.
    auto answer = [&](std::string reply) {
        return mcpAccessPermitted(rule, "ns=2;s=N", [reply](std::string const&) { return reply; });
    };
    std::string const parent = R"("nodeId":"ns=2;s=Root")";
    // Only inverse, local references lead up; a missing flag counts as true.
    EXPECT_FALSE(answer(R"({"serviceResult":0,"result":{"references":[{)" + parent +
                        R"(,"isForward":true,"isRemote":false},)"
                        R"({)" +
                        parent + R"(,"isForward":false,"isRemote":true},{)" + parent +
                        R"(,"isRemote":false},)"
                        R"({)" +
                        parent + R"(,"isForward":false}]}})"));
    EXPECT_TRUE(answer(R"({"serviceResult":false,"result":{"references":{"a":{)" + parent +
                       R"(,"isForward":false,"isRemote":false}}}})"))
        << "a false status is 0, an object's members are references";
    EXPECT_TRUE(answer(R"({"serviceResult":0.5,"result":{"references":[{)" + parent +
                       R"(,"isForward":false,"isRemote":false}]}})"))
        << "a fractional status is truncated";
    // The status arrives inside a readable reply, so the check ends with a plain refusal. A Browse
    // that throws, further down, ends with an exception instead.
    EXPECT_FALSE(answer(R"({"serviceResult":2150891520,"result":{"references":[{)" + parent +
                        R"(,"isForward":false,"isRemote":false}]}})"))
        << "a Bad status seen by the walk refuses";
    // A null list counts as no parents and refuses quietly, whereas a missing "references" member
    // is malformed and throws.
    EXPECT_FALSE(answer(R"({"serviceResult":0,"result":{"references":null}})"));

    // Malformed replies must surface as JSON errors and not pass for a refusal. Types are strict
    // too: a status given as a string, a flag given as 0 or a numeric nodeId all throw.
    for (std::string const& broken : {
             std::string("not json"),
             std::string(R"({"result":{"references":[]}})"),
             std::string(R"({"serviceResult":"0","result":{"references":[]}})"),
             std::string(R"({"serviceResult":0})"),
             std::string(R"({"serviceResult":0,"result":{}})"),
             std::string(R"({"serviceResult":0,"result":{"references":[5]}})"),
             std::string(R"({"serviceResult":0,"result":{"references":"ns=2;s=Root"}})"),
             std::string(
                 R"({"serviceResult":0,"result":{"references":[{"nodeId":"x","isForward":0,"isRemote":false}]}})"),
             std::string(R"({"serviceResult":0,"result":{"references":[{"isForward":false,"isRemote":false}]}})"),
             std::string(
                 R"({"serviceResult":0,"result":{"references":[{"nodeId":7,"isForward":false,"isRemote":false}]}})"),
         }) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(answer(broken), nlohmann::json::exception);
    }

    // A Browse the session answered with a Bad status fails the check with its own error.
    try {
        mcpAccessPermitted(rule, "ns=2;s=N", [](std::string const&) -> std::string {
            throw mcp_contract::uaError(UA_STATUSCODE_BADNOTCONNECTED, "Browse", "ns=2;s=N", {});
        });
        // Reached only if the check returns normally, which would mean the Browse error was
        // swallowed.
        ADD_FAILURE() << "the browse error must pass through";
    } catch (mcp_contract::ToolError const& e) {
        EXPECT_EQ(e.error["category"], "connection");
        EXPECT_EQ(e.error["operation"], "Browse");
    }
}

TEST(McpAccessPolicy, AsynchronousBrowseCarriesTheWalkOn) {
    Hierarchy h = Hierarchy::chain(5);
    std::vector<std::thread> answering;
    // Guards `h` and `answering`: the walk goes on from the thread that delivered the last answer,
    // so the next Browse may come from a different thread than the one before.
    std::mutex mutex;
    std::atomic<int> finished{0};
    std::promise<bool> outcome;
    mcpAccessCheck(
        whitelist({{"ns=2;s=n5", true}}), "ns=2;s=n0",
        [&](std::string const& operation, McpBrowseDone done) {
            std::lock_guard lock(mutex);
            std::string reply = h(operation);
            // Answered later, from another thread.
            answering.emplace_back([reply, done = std::move(done)] {
                std::this_thread::sleep_for(5ms);
                // Called without the mutex held. Completing a Browse can start the next one inside
                // this very call, and that one takes the mutex itself.
                done(reply, nullptr);
            });
        },
        [&](bool permitted, std::exception_ptr error) {
            // Counts completions so that a second one shows up; the promise can be fulfilled only
            // once.
            ++finished;
            EXPECT_FALSE(error);
            outcome.set_value(permitted);
        });
    auto future = outcome.get_future();
    // The time limit turns a lost completion into a failed test instead of a hang.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    // Threads are taken out under the mutex but joined without it, since one still running may
    // need it to add a successor. Each round picks up what the last batch added, until none is
    // left.
    for (;;) {
        std::vector<std::thread> joining;
        {
            std::lock_guard lock(mutex);
            joining.swap(answering);
        }
        if (joining.empty()) break;
        for (auto& thread : joining) thread.join();
    }
    // Read after the joins, so a late second completion would have been counted.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(h.browsed.size(), 5u);

    // An error delivered through the completion reaches the caller's completion.
    std::exception_ptr delivered;
    // Here the completion runs inside the Browse call itself, so `delivered` is set by the time
    // the check returns and no waiting is needed.
    mcpAccessCheck(
        whitelist({{"ns=2;s=Root", true}}), "ns=2;s=N",
        [](std::string const&, McpBrowseDone done) { done({}, std::make_exception_ptr(std::runtime_error("lost"))); },
        [&](bool permitted, std::exception_ptr error) {
            EXPECT_FALSE(permitted);
            delivered = error;
        });
    ASSERT_TRUE(delivered);
    EXPECT_THROW(std::rethrow_exception(delivered), std::runtime_error);
}

// One Method node shared by two objects: permitting it for Pump1 must not permit it for Pump2.
TEST(McpAccessPolicy, MethodCallNeedsTheObjectPermittedToo) {
    Hierarchy plant;
    plant.parents["ns=2;s=Start"] = {"ns=2;s=Pump1", "ns=2;s=Pump2"};
    plant.parents["ns=2;s=Pump1"] = {"ns=2;s=Plant"};
    plant.parents["ns=2;s=Pump2"] = {"ns=2;s=Plant"};
    plant.parents["ns=2;s=Plant"] = {"i=85"};

    McpAccessRule const pump1 = whitelist({{"ns=2;s=Pump1", true}});
    EXPECT_TRUE(mcpMethodCallPermitted(pump1, "ns=2;s=Pump1", "ns=2;s=Start", plant.browse()));
    EXPECT_TRUE(mcpAccessPermitted(pump1, "ns=2;s=Start", plant.browse())) << "the method alone passes";
    // Start would pass by itself through its parent Pump1. The call fails on the object: going up
    // from Pump2 leads to Plant and i=85, never to Pump1.
    EXPECT_FALSE(mcpMethodCallPermitted(pump1, "ns=2;s=Pump2", "ns=2;s=Start", plant.browse()))
        << "the shared method is not callable on an object outside the rule";

    // The opposite gap: the method is listed, but no object is, so the call is refused.
    McpAccessRule const methodOnly = whitelist({{"ns=2;s=Start", false}});
    EXPECT_FALSE(mcpMethodCallPermitted(methodOnly, "ns=2;s=Pump2", "ns=2;s=Start", plant.browse()));
    // Listing both nodes without recursion is enough for Pump1, and it still leaves the shared
    // method closed on Pump2.
    McpAccessRule const both = whitelist({{"ns=2;s=Start", false}, {"ns=2;s=Pump1", false}});
    EXPECT_TRUE(mcpMethodCallPermitted(both, "ns=2;s=Pump1", "ns=2;s=Start", plant.browse()));
    EXPECT_FALSE(mcpMethodCallPermitted(both, "ns=2;s=Pump2", "ns=2;s=Start", plant.browse()));
    EXPECT_TRUE(
        mcpMethodCallPermitted({McpAccessRule::Everywhere, {}}, "ns=2;s=Pump2", "ns=2;s=Start", plant.browse()));

    // The checks above have filled this list; it is emptied so that front() is the first Browse of
    // the call below.
    plant.browsed.clear();
    int answers = 0;
    mcpMethodCallCheck(
        pump1, "ns=2;s=Pump2", "ns=2;s=Start",
        [&](std::string const& operation, McpBrowseDone done) { done(plant(operation), nullptr); },
        [&](bool permitted, std::exception_ptr error) {
            // Object and method are two checks with one outcome, so the refusal of the object must
            // be reported once, and as a refusal without an error.
            ++answers;
            EXPECT_FALSE(permitted);
            EXPECT_FALSE(error);
        });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(plant.browsed.front(), "ns=2;s=Pump2") << "the object is checked first";
}

TEST(McpAccessPolicy, RuleAndPolicyJson) {
    McpAccessPolicy policy;
    // The id is stored as "ns=0;i=85" and comes out the same way in the JSON below; normalising is
    // for comparison only.
    policy.read = whitelist({{"ns=0;i=85", true}, {"ns=2;s=A", false}});
    policy.write = {McpAccessRule::Deny, {{"ns=2;s=Kept", false}}};
    // This form writes the rule as stored, including the node that a deny rule keeps but does not
    // use.
    EXPECT_EQ(accessRuleJson(policy.write).dump(),
              R"({"mode":"deny","nodes":[{"nodeId":"ns=2;s=Kept","recursive":false}]})");
    // The policy form drops the nodes of the deny rule, so readers see only lists that take
    // effect. `methods` was never set and shows its default, deny.
    EXPECT_EQ(accessPolicyJson(policy).dump(),
              R"({"read":{"mode":"whitelist","nodes":[{"nodeId":"ns=0;i=85","recursive":true},)"
              R"({"nodeId":"ns=2;s=A","recursive":false}]},"write":{"mode":"deny","nodes":[]},)"
              R"("methods":{"mode":"deny","nodes":[]}})");
    EXPECT_EQ(effectiveRuleJson({McpAccessRule::Everywhere, {{"x", true}}}).dump(),
              R"({"mode":"everywhere","nodes":[]})");
}

}  // namespace
}  // namespace xq::torvan
