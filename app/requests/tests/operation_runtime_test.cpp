#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <xq/types/status_code.hpp>

#include "requests/operation_runtime.hpp"
#include "task_queue.hpp"

namespace xq::torvan {
namespace {

// Stands in for the GTK main loop: posted tasks wait until the test runs them.
using xq::test::TaskQueue;

// Every answer the runtime delivered, by the order the loop ran them.
struct Answers {
    // Pairs the name given to to() with the result, in the order of arrival.
    std::vector<std::pair<std::string, OperationResult>> received;

    // The completion keeps a pointer to this object, so Answers has to outlive the loop's last run
    // and must not be moved. The name is copied, which lets one Answers serve any number of
    // operations.
    OperationRuntime::Completion to(std::string name) {
        return [this, name](OperationResult result) { received.emplace_back(name, std::move(result)); };
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto const& [name, result] : received) out.push_back(name);
        return out;
    }
};

// A service and a connection generation, each with its lifetime anchor.
struct Anchors {
    // The integers' values mean nothing; only whether the pointers still own them matters.
    // Resetting one of them plays the death of the service or of the generation.
    std::shared_ptr<int> service = std::make_shared<int>(0);
    std::shared_ptr<int> generation = std::make_shared<int>(0);

    // The service goes in the first place and the generation in the second, with a count of 2 to
    // match. The token does not keep either alive: it goes dead when one of them is reset.
    CallbackToken token() const { return CallbackToken{{service, generation}, 2}; }
};

bool sameAnchors(CallbackToken const& a, CallbackToken const& b) {
    if (a.count != b.count) return false;
    // Two weak pointers share an owner when neither orders before the other. Unlike a comparison
    // of locked pointers, this also works after the object has died.
    for (std::size_t i = 0; i < a.anchors.size(); ++i) {
        if (a.anchors[i].owner_before(b.anchors[i]) || b.anchors[i].owner_before(a.anchors[i])) return false;
    }
    return true;
}

TEST(CallbackToken, AliveOnlyWhileEveryCountedAnchorLives) {
    Anchors anchors;
    // With a count of 0 a token is dead rather than trivially alive, so a default token never lets
    // a continuation run.
    EXPECT_FALSE(CallbackToken{}.alive());
    EXPECT_TRUE(anchors.token().alive());
    EXPECT_TRUE((CallbackToken{{anchors.service}, 1}.alive()));
    EXPECT_FALSE((CallbackToken{{anchors.service}, 2}.alive())) << "an anchor never set counts as dead";

    auto token = anchors.token();
    anchors.generation.reset();
    EXPECT_FALSE(token.alive());
    EXPECT_TRUE((CallbackToken{{anchors.service, {}}, 1}.alive())) << "uncounted places are not consulted";
}

TEST(OperationRuntime, AnswersEachOperationOnceAndOnlyThroughPost) {
    TaskQueue loop;
    Answers answers;
    OperationRuntime runtime(loop.post());

    auto const first = runtime.add(answers.to("first"));
    auto const second = runtime.add(answers.to("second"));
    // Ids start at 1, which leaves 0 free as the answer of an add that is refused after shutdown.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    // Completed in the opposite order of adding, so that the order of the answers below shows
    // which of the two counts.
    runtime.complete(second, {0, nlohmann::ordered_json{{"value", 42}}});
    EXPECT_TRUE(answers.received.empty()) << "never answered inside complete";
    ASSERT_EQ(loop.tasks.size(), 1u);
    EXPECT_EQ(runtime.add(answers.to("third")), 3u) << "ids do not wait for completions";

    runtime.complete(second, {0x80000000, nullptr});  // a second answer is lost
    runtime.complete(first, {UA_STATUSCODE_BADNOTFOUND, nullptr});  // never bound: answered normally
    runtime.complete(99, {0, nullptr});               // unknown id: nothing
    // One task for each operation answered. The repeated answer and the unknown id posted nothing.
    EXPECT_EQ(loop.tasks.size(), 2u);

    loop.runAll();
    // Answers arrive in the order of the complete calls, not of the ids.
    ASSERT_EQ(answers.names(), (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(answers.received[0].second.statusCode, 0u);
    EXPECT_EQ(answers.received[0].second.result.dump(), R"({"value":42})");
    EXPECT_EQ(answers.received[1].second.statusCode, UA_STATUSCODE_BADNOTFOUND);
    EXPECT_TRUE(answers.received[1].second.result.is_null());
}

TEST(OperationRuntime, DropsNothingWhileTokensLive) {
    TaskQueue loop;
    Answers answers;
    Anchors anchors;
    OperationRuntime runtime(loop.post());

    // All hundred operations are bound to the same two anchors, but each has a token of its own.
    std::vector<std::pair<std::uint64_t, CallbackToken>> pending;
    for (int i = 0; i < 100; ++i) {
        auto const id = runtime.add(answers.to(std::to_string(i)));
        pending.emplace_back(id, runtime.bind(id, anchors.token()));
    }
    for (auto const& [id, token] : pending) {
        // Checked after the earlier operations in the list were completed: finishing one must not
        // kill the tokens of others with the same anchors.
        ASSERT_TRUE(token.alive());
        // The id travels as the result, so an answer delivered to the wrong completion would be
        // noticed.
        runtime.complete(id, {0, nlohmann::ordered_json(id)});
    }
    loop.runAll();
    ASSERT_EQ(answers.received.size(), 100u);
    for (std::size_t i = 0; i < answers.received.size(); ++i) {
        EXPECT_EQ(answers.received[i].first, std::to_string(i));
        EXPECT_EQ(answers.received[i].second.result.get<std::uint64_t>(), pending[i].first);
    }
}

// Thousands pending at once, answered out of order, with more added while they are answered:
// each operation is found by its id alone and answered once, also after the registry has
// grown and shrunk around it.
TEST(OperationRuntime, FindsEveryPendingOperationThroughBurstsAnsweredOutOfOrder) {
    struct Case {
        char const* name;
        std::size_t burst;
        std::size_t stride;  // answered in this many passes, one in `stride` each pass
    };
    Case const cases[] = {
        {"one", 1, 1}, {"in order", 100, 1}, {"interleaved", 5000, 7}, {"backwards halves", 20000, 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TaskQueue loop;
        Anchors anchors;
        std::vector<std::uint64_t> answered;
        OperationRuntime runtime(loop.post());
        auto const add = [&] {
            return runtime.add([&answered](OperationResult r) { answered.push_back(r.result.get<std::uint64_t>()); });
        };
        // One operation stays pending through everything, its id's slot taken over and over.
        std::uint64_t const old = add();
        std::vector<std::uint64_t> ids;
        for (std::size_t i = 0; i < c.burst; ++i) ids.push_back(add());
        std::vector<std::uint64_t> order;
        for (std::size_t pass = c.stride; pass-- > 0;)
            for (std::size_t i = pass; i < ids.size(); i += c.stride) order.push_back(ids[i]);
        for (std::size_t n = 0; n < order.size(); ++n) {
            ASSERT_TRUE(runtime.bind(order[n], anchors.token()).alive()) << order[n];
            runtime.complete(order[n], {0, nlohmann::ordered_json(order[n])});
            runtime.complete(order[n], {0, nlohmann::ordered_json(0)});  // a second answer is lost
            EXPECT_EQ(runtime.bind(order[n], anchors.token()).count, 0u) << "answered: " << order[n];
            if (n % 3 == 0) ids.push_back(add());  // more come in while the burst is answered
        }
        for (std::size_t i = c.burst; i < ids.size(); ++i) {
            runtime.complete(ids[i], {0, nlohmann::ordered_json(ids[i])});
            order.push_back(ids[i]);
        }
        ASSERT_TRUE(runtime.bind(old, anchors.token()).alive());
        runtime.complete(old, {0, nlohmann::ordered_json(old)});
        order.push_back(old);
        loop.runAll();
        EXPECT_EQ(answered, order);
    }
}

// A long stream with a few dozen pending at a time, answered in a scrambled order, while some
// operations stay pending for most of it: ids come round to the slots of those still pending
// again and again, and each is still found by its id and answered once.
TEST(OperationRuntime, FindsEveryPendingOperationInALongScrambledStream) {
    TaskQueue loop;
    Anchors anchors;
    std::vector<std::uint64_t> answered;
    std::vector<std::uint64_t> expected;
    OperationRuntime runtime(loop.post());
    std::vector<std::uint64_t> pending;
    std::uint32_t scramble = 12345;
    auto const answer = [&](std::size_t at) {
        std::uint64_t const id = pending[at];
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
        ASSERT_TRUE(runtime.bind(id, anchors.token()).alive()) << id;
        runtime.complete(id, {0, nlohmann::ordered_json(id)});
        EXPECT_EQ(runtime.bind(id, anchors.token()).count, 0u) << "answered: " << id;
        expected.push_back(id);
    };
    for (int i = 0; i < 20000; ++i) {
        pending.push_back(
            runtime.add([&answered](OperationResult r) { answered.push_back(r.result.get<std::uint64_t>()); }));
        if (pending.size() <= 40) continue;
        scramble = scramble * 1103515245u + 12345u;
        // The first few stay pending until the end.
        answer(5 + (scramble >> 8) % (pending.size() - 5));
    }
    while (!pending.empty()) answer(pending.size() - 1);
    loop.runAll();
    EXPECT_EQ(answered, expected);
}

TEST(OperationRuntime, BindingStoresOneTokenPerOperation) {
    TaskQueue loop;
    Answers answers;
    Anchors first;
    Anchors other;
    OperationRuntime runtime(loop.post());

    EXPECT_EQ(runtime.bind(7, first.token()).count, 0u) << "unknown id";
    EXPECT_FALSE(runtime.bind(7, first.token()).alive());

    auto const id = runtime.add(answers.to("op"));
    auto const a = runtime.bind(id, first.token());
    auto const b = runtime.bind(id, other.token());  // ignored: the stored token comes back
    // Two anchors went in and three are counted: the runtime adds one of its own for the
    // operation. That is the one which dies on completion, while the service and the generation
    // live on.
    EXPECT_EQ(a.count, 3u);
    EXPECT_TRUE(a.alive());
    EXPECT_TRUE(sameAnchors(a, b));

    runtime.complete(id, {});
    EXPECT_FALSE(a.alive()) << "completing kills every token bound to the operation";
    EXPECT_FALSE(b.alive());
    EXPECT_EQ(runtime.bind(id, first.token()).count, 0u) << "a finished operation binds nothing";
    loop.runAll();
    EXPECT_EQ(answers.received.size(), 1u);
}

TEST(OperationRuntime, ShutdownDiscardsPendingAndPostedAnswers) {
    TaskQueue loop;
    Answers answers;
    Anchors anchors;
    auto runtime = std::make_unique<OperationRuntime>(loop.post());

    auto const posted = runtime->add(answers.to("posted"));
    // This answer is already in the loop when shutdown comes, whereas the three added next are
    // still waiting to be completed. Both sorts must be dropped.
    runtime->complete(posted, {});
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(runtime->add(answers.to("pending")));
    auto const token = runtime->bind(ids[0], anchors.token());

    runtime->shutdown();
    EXPECT_FALSE(token.alive());
    for (auto id : ids) runtime->complete(id, {});
    // After shutdown add registers nothing and returns 0, which is no operation's id.
    EXPECT_EQ(runtime->add(answers.to("late")), 0u);
    // The runtime is destroyed while its task is still queued, so a posted task must find out that
    // the runtime is gone without touching it.
    runtime.reset();
    loop.runAll();
    EXPECT_TRUE(answers.received.empty());
}

TEST(OperationRuntime, DestructionDiscardsPostedAnswers) {
    TaskQueue loop;
    Answers answers;
    {
        // The inner scope ends the runtime with an answer still queued and without a call to
        // shutdown, so destruction alone has to discard it.
        OperationRuntime runtime(loop.post());
        runtime.complete(runtime.add(answers.to("op")), {});
    }
    loop.runAll();
    EXPECT_TRUE(answers.received.empty());
}

// A connection generation that dies takes its continuations with it; without an answer the
// page would wait for its own time-out and the entry would stay for the session's life.
TEST(OperationRuntime, RetiringAGenerationAnswersItsOperationsWithBadConnectionClosed) {
    TaskQueue loop;
    Answers answers;
    Anchors old;
    Anchors current;
    current.service = old.service;
    OperationRuntime runtime(loop.post());

    auto const onOld1 = runtime.add(answers.to("old-1"));
    auto const onCurrent = runtime.add(answers.to("current"));
    auto const unbound = runtime.add(answers.to("unbound"));
    auto const onOld2 = runtime.add(answers.to("old-2"));
    auto const oldToken = runtime.bind(onOld1, old.token());
    runtime.bind(onOld2, old.token());
    auto const currentToken = runtime.bind(onCurrent, current.token());

    // The connection session drops the generation, then retires it.
    std::weak_ptr<void> retired = old.generation;
    old.generation.reset();
    EXPECT_FALSE(oldToken.alive());
    runtime.retireGeneration(retired);
    runtime.retireGeneration(std::weak_ptr<void>{});  // names no generation: nothing happens
    loop.runAll();

    ASSERT_EQ(answers.names(), (std::vector<std::string>{"old-1", "old-2"}));
    for (auto const& [name, result] : answers.received) {
        EXPECT_EQ(result.statusCode, UA_STATUSCODE_BADCONNECTIONCLOSED) << name;
        EXPECT_TRUE(result.result.is_null()) << name;
    }

    // A late answer for a retired operation is ignored; the others still run normally.
    runtime.complete(onOld1, {0, "late"});
    EXPECT_TRUE(currentToken.alive());
    runtime.complete(onCurrent, {0, nullptr});
    runtime.complete(unbound, {0, nullptr});
    loop.runAll();
    EXPECT_EQ(answers.names(), (std::vector<std::string>{"old-1", "old-2", "current", "unbound"}));
}

TEST(OperationRuntime, RetiringALiveGenerationCancelsItsContinuations) {
    TaskQueue loop;
    Answers answers;
    Anchors anchors;
    OperationRuntime runtime(loop.post());

    auto const id = runtime.add(answers.to("op"));
    auto const token = runtime.bind(id, anchors.token());
    runtime.retireGeneration(anchors.generation);
    EXPECT_FALSE(token.alive()) << "the continuation must not answer a second time";
    loop.runAll();
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_EQ(answers.received[0].second.statusCode, UA_STATUSCODE_BADCONNECTIONCLOSED);
}

// Cancelling answers what waits for the connection, of any generation, and nothing else.
TEST(OperationRuntime, CompletingBoundOperationsLeavesUnboundOnesPending) {
    TaskQueue loop;
    Answers answers;
    Anchors first;
    Anchors second;
    OperationRuntime runtime(loop.post());

    auto const unbound = runtime.add(answers.to("unbound"));
    auto const onFirst = runtime.add(answers.to("first"));
    auto const onSecond = runtime.add(answers.to("second"));
    runtime.bind(onFirst, first.token());
    auto const token = runtime.bind(onSecond, second.token());
    // Goes by whether an operation was bound at all, not by which generation it was bound to, and
    // gives each of them the status passed in.
    runtime.completeBound(UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_FALSE(token.alive());
    loop.runAll();
    ASSERT_EQ(answers.names(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(answers.received[1].second.statusCode, UA_STATUSCODE_BADINVALIDARGUMENT);

    runtime.completeBound(UA_STATUSCODE_BADINVALIDARGUMENT);  // nothing bound is left
    runtime.complete(unbound, {0, nullptr});
    loop.runAll();
    EXPECT_EQ(answers.names(), (std::vector<std::string>{"first", "second", "unbound"}));
}

TEST(OperationRuntime, AThrowingCompletionStaysInsideItsTask) {
    TaskQueue loop;
    Answers answers;
    OperationRuntime runtime(loop.post());
    // The exception is thrown when the loop runs the task, not here. It must not escape the task,
    // or the answer queued behind it would never be delivered.
    runtime.complete(runtime.add([](OperationResult) { throw std::runtime_error("page gone"); }), {});
    runtime.complete(runtime.add(answers.to("next")), {});
    EXPECT_NO_THROW(loop.runAll());
    EXPECT_EQ(answers.names(), std::vector<std::string>{"next"});
}

// A completion that only hands its answer over runs inside complete, once, and posts nothing,
// also when it throws or when its operation is answered by retiring the generation; posted
// ones beside it keep their turn.
TEST(OperationRuntime, AnImmediateCompletionRunsInsideCompleteAndPostsNothing) {
    TaskQueue loop;
    Answers answers;
    Anchors anchors;
    OperationRuntime runtime(loop.post());
    auto const immediate = [&](std::string name) {
        return runtime.add(answers.to(std::move(name)), OperationRuntime::Delivery::Immediate);
    };

    auto const posted = runtime.add(answers.to("posted"));
    auto const handed = immediate("handed");
    runtime.complete(posted, {0, nullptr});
    runtime.complete(handed, {0, nlohmann::ordered_json{{"value", 7}}});
    EXPECT_EQ(answers.names(), std::vector<std::string>{"handed"}) << "answered before the posted one's turn";
    EXPECT_EQ(answers.received[0].second.result.dump(), R"({"value":7})");
    EXPECT_EQ(loop.tasks.size(), 1u) << "only the posted completion waits for a turn";
    runtime.complete(handed, {0x80000000, nullptr});
    EXPECT_EQ(answers.names().size(), 1u) << "a second answer is lost";

    auto const bound = immediate("retired");
    runtime.bind(bound, anchors.token());
    runtime.retireGeneration(anchors.generation);
    ASSERT_EQ(answers.names().back(), "retired");
    EXPECT_EQ(answers.received.back().second.statusCode, UA_STATUSCODE_BADCONNECTIONCLOSED);

    EXPECT_NO_THROW(runtime.complete(
        runtime.add([](OperationResult) { throw std::runtime_error("gone"); }, OperationRuntime::Delivery::Immediate),
        {}));
    loop.runAll();
    EXPECT_EQ(answers.names(), (std::vector<std::string>{"handed", "retired", "posted"}));
}

// A result made by its maker as it is handed over: counts how often, and throws when asked.
struct CountedDeferredResult final : DeferredResult {
    int* made;
    bool throws;
    CountedDeferredResult(int* made, bool throws) : made(made), throws(throws) {}
    OperationResult make() const override {
        ++*made;
        if (throws) throw std::runtime_error("cannot write");
        return {0, nlohmann::ordered_json{{"made", *made}}};
    }
};

// A deferred result is made once, just before its completion takes it: inside complete for an
// immediate one, in the posted turn otherwise, never for an answer that is lost; a maker that
// throws gives BadUnexpectedError instead.
TEST(OperationRuntime, MakesADeferredResultOnceAsItIsHandedOver) {
    struct Case {
        char const* name;
        OperationRuntime::Delivery delivery;
        bool throws;
    };
    Case const cases[] = {{"posted", OperationRuntime::Delivery::Posted, false},
                          {"immediate", OperationRuntime::Delivery::Immediate, false},
                          {"posted, throwing", OperationRuntime::Delivery::Posted, true},
                          {"immediate, throwing", OperationRuntime::Delivery::Immediate, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TaskQueue loop;
        Answers answers;
        OperationRuntime runtime(loop.post());
        int made = 0;
        auto const deferred = [&] {
            OperationResult result;
            result.deferred = std::make_shared<CountedDeferredResult>(&made, c.throws);
            return result;
        };
        auto const id = runtime.add(answers.to("answer"), c.delivery);
        runtime.complete(id, deferred());
        runtime.complete(id, deferred());  // lost: the operation was answered
        bool const immediate = c.delivery == OperationRuntime::Delivery::Immediate;
        EXPECT_EQ(made, immediate ? 1 : 0);
        loop.runAll();
        EXPECT_EQ(made, 1);
        ASSERT_EQ(answers.received.size(), 1u);
        OperationResult const& answer = answers.received[0].second;
        EXPECT_FALSE(answer.deferred);
        EXPECT_EQ(answer.statusCode, c.throws ? UA_STATUSCODE_BADUNEXPECTEDERROR : 0u);
        EXPECT_EQ(answer.result.dump(), c.throws ? "null" : R"({"made":1})");

        // Shut down before its turn: never made.
        runtime.complete(runtime.add(answers.to("dropped")), deferred());
        runtime.shutdown();
        loop.runAll();
        EXPECT_EQ(made, 1);
    }
}

#ifndef NDEBUG
TEST(OperationRuntimeDeathTest, ACallFromASecondThreadAbortsInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TaskQueue loop;
    Answers answers;
    OperationRuntime runtime(loop.post());
    auto const id = runtime.add(answers.to("first"));
    EXPECT_DEATH(std::thread([&] {
                     runtime.complete(id, {0, nullptr});
                 }).join(),
                 "OperationRuntime::complete: called on another thread");
    runtime.complete(id, {0, nullptr});  // the owning thread goes on
    EXPECT_EQ(loop.tasks.size(), 1u);
}
#endif

TEST(OperationRuntime, RefusesEmptyFunctions) {
    // An empty function is refused when it is handed over, not when the first answer would have to
    // call it.
    EXPECT_THROW(OperationRuntime(OperationRuntime::PostFunction{}), std::invalid_argument);
    TaskQueue loop;
    OperationRuntime runtime(loop.post());
    EXPECT_THROW(runtime.add(OperationRuntime::Completion{}), std::invalid_argument);
}

}  // namespace
}  // namespace xq::torvan
