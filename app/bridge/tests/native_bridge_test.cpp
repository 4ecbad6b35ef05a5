// The native bridge as a page drives it: envelope texts in, the exact answer texts out, with the
// session's posted work run on a GLib main context. And the serializer's item texts byte for byte.
#include "bridge/native_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/deliver_to_page.hpp"
#include "connection/tests/connection_session_test_support.hpp"
#include "glib_client_pump.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// Runs a NativeBridge on the pump's GLib context and collects what it sends in sent. Work the
// bridge posts to that context waits until a test iterates it, so a test must go through
// exchange() or iterate the loop itself before it looks at answers that come later.
class NativeBridgeTest : public ::testing::Test {
protected:
    NativeBridgeTest() {
        // The sink appends to sent while the loop runs, which is how the predicates given to
        // iterateGlibUntil see a message arrive.
        bridge = std::make_unique<NativeBridge>(
            [this](BridgeMessage const& message) { sent.push_back(message.text); }, xq::test::postToGlib(pump.context()),
            [](xq::ClientConfig& config) { config.useGtkEventLoop(65536); }, profiles, settings, nullptr);
    }
    // The bridge goes first, and the loop then runs for a short while, so that work still posted
    // at that moment is run while the pump, the stores and sent exist.
    ~NativeBridgeTest() override {
        bridge.reset();
        xq::test::iterateGlibUntil([] { return false; }, 50, pump.context());
    }

    // Sends one page message and lets the loop run until `count` messages went out (or a short
    // while, so that a message that should not come would have come).
    std::vector<std::string> exchange(std::string const& text, std::size_t count) {
        // Cleared first, so that messages of an earlier exchange do not count towards this one.
        sent.clear();
        bridge->receive(text);
        // With a count of 0, size() >= count would hold at once, so the predicate is kept false
        // and the loop runs out its shorter time. Log notifications count towards the number too,
        // so it can be reached before the answer is in.
        xq::test::iterateGlibUntil([&] { return sent.size() >= count && count != 0; }, count == 0 ? 200 : 5000,
                                   pump.context());
        // A further stretch of the loop collects what comes after the count was reached: an answer
        // behind a log notification, or a surplus one that should make the test fail.
        xq::test::iterateGlibUntil([] { return false; }, 50, pump.context());
        return sent;
    }

    // Messages other than log notifications (the session logs what it does).
    static std::vector<std::string> answers(std::vector<std::string> const& messages) {
        // The filter works on whole message texts: a message with a log item anywhere in it is
        // left out together with its other items.
        std::vector<std::string> kept;
        for (auto const& message : messages)
            if (message.find(R"("type":"log")") == std::string::npos) kept.push_back(message);
        return kept;
    }

    // Members are built in this order and destroyed in reverse, so each must follow what it uses:
    // configDir takes the path of folder, and profiles is given passwords. The bridge comes last,
    // because it uses the stores and its sink writes to sent.
    xq::test::GlibClientPump pump;
    torvan::testing::TempFolder folder;
    torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    torvan::testing::MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>("", "", passwords);
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    std::vector<std::string> sent;
    std::unique_ptr<NativeBridge> bridge;
};

TEST_F(NativeBridgeTest, AnswersCommandsOnceAndIgnoresUnreadableHandles) {
    // No performance run was started, and stopping still answers Good. Comparing the whole list
    // also fails the test if a second answer comes.
    EXPECT_EQ(
        answers(exchange(R"({"kind":"command","payload":{"handle":9,"command":"stopPerformance","params":{}}})", 1)),
        std::vector<std::string>{
            R"({"kind":"commandResult","payload":{"handle":9,"statusCode":0,"statusCodeName":"Good"}})"});

    // Parameters that do not decode are answered at once with the decoder's status.
    EXPECT_EQ(
        answers(exchange(
            R"({"kind":"command","payload":{"handle":4,"command":"startPerformance","params":{"clients":2.5}}})", 1)),
        std::vector<std::string>{
            R"({"kind":"commandResult","payload":{"handle":4,"statusCode":2158690304,"statusCodeName":"BadInvalidArgument"}})"});

    // A name outside the table runs as the unknown command and is still answered once.
    auto const unknown = answers(exchange(R"({"kind":"command","payload":{"handle":6,"command":"Connect"}})", 1));
    // Asserted, because the lines below read unknown[0].
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_NE(unknown[0].find(R"("handle":6)"), std::string::npos);
    // Any status other than 0 passes, so the test fixes that the unknown name fails but not with
    // which code.
    EXPECT_EQ(unknown[0].find(R"("statusCode":0,)"), std::string::npos);

    // No readable handle, no command name, or no envelope: nothing is sent, and a fraction
    // is not read by its leading digits.
    for (char const* text : {R"({"kind":"command","payload":{"handle":-5,"command":"stopPerformance"}})",
                             R"({"kind":"command","payload":{"handle":"5","command":"stopPerformance"}})",
                             R"({"kind":"command","payload":{"handle":5.5,"command":"stopPerformance"}})",
                             R"({"kind":"command","payload":{"handle":5,"command":7}})",
                             R"({"kind":"command","payload":[]})", R"(not json)", R"({"kind":"other","payload":{}})"}) {
        // The count of 0 makes exchange() wait out its time, so an empty list means that no answer
        // came in that time and not that the test looked too early.
        EXPECT_TRUE(answers(exchange(text, 0)).empty()) << text;
    }
}

// Five elements go in and three answers come out. Handles 3 and 4 are refused and handle 1
// succeeds, while the element without a handle and the one with 5.5 get no answer, as there is no
// handle to answer under.
TEST_F(NativeBridgeTest, AnswersEveryOperationElementWithAHandle) {
    auto const messages = answers(exchange(
        R"({"kind":"operations","payload":[{"operation":"GetPerformanceStatistics","handle":1},)"
        R"({"operation":"GetPerformanceStatistics"},{"operation":"NoSuchOperation","handle":3},)"
        R"({"operation":"GetPerformanceStatistics","handle":4,},{"operation":"GetPerformanceStatistics","handle":5.5}]})",
        3));
    ASSERT_EQ(messages.size(), 3u);
    // Refusals go out at once; the started operation answers on a later turn.
    EXPECT_EQ(messages[0], R"({"kind":"result","payload":{"handle":3,"serviceResult":2147942400}})");
    // JSON5 passes the envelope reader but not the operation's strict parse.
    EXPECT_EQ(messages[1], R"({"kind":"result","payload":{"handle":4,"serviceResult":2147942400}})");
    // rfind with position 0 can match only at the start, so this is a prefix test. It leaves the
    // statistics after the running flag open.
    EXPECT_EQ(
        messages[2].rfind(R"({"kind":"result","payload":{"handle":1,"serviceResult":0,"result":{"running":false,)", 0),
        0u)
        << messages[2];
}

TEST_F(NativeBridgeTest, SendsSimulationStatesAndApplicationErrors) {
    sent.clear();
    bridge->simulationStateChanged(R"({"type":"simulationState","status":"stopped"})");
    // The loop has not run since the call, so this state must be sent directly and not through
    // posted work. The application error below is waited for on the loop.
    EXPECT_EQ(sent, std::vector<std::string>{
                        R"({"kind":"notification","payload":[{"type":"simulationState","status":"stopped"}]})"});

    sent.clear();
    bridge->logApplicationError("Rendering failed");
    xq::test::iterateGlibUntil([&] { return !sent.empty(); }, 2000, pump.context());
    ASSERT_EQ(sent.size(), 1u);
    Json const message = Json::parse(sent[0]);
    ASSERT_EQ(message["payload"].size(), 1u);
    // The members are checked one by one, so the item may carry others beside them.
    EXPECT_EQ(message["payload"][0]["level"], "error");
    EXPECT_EQ(message["payload"][0]["category"], "Application");
    EXPECT_EQ(message["payload"][0]["message"], "Rendering failed");
}

TEST(DeliverToPageTest, WritesEveryItemByteForByte) {
    struct Case {
        Notification notification;
        char const* text;
    };
    // Members that say nothing are left out: the first row has status 0, handle 0 and no failed
    // save, and none of them appears, while resourcesInvalidated is written even when false. The
    // byte ff is not valid UTF-8 and becomes ef bf bd, the replacement character. An event row
    // with dropped 1 carries the count in place of its field names. Status 0x80000000 is written
    // unsigned, as 2147483648, and the McpNotification text passes through unchanged.
    Case const cases[] = {
        {ClientStateChanged{"connected", false, 0, 0, false},
         R"({"type":"clientState","state":"connected","resourcesInvalidated":false})"},
        {ClientStateChanged{"error", false, UA_STATUSCODE_BADCONNECTIONCLOSED, 42, true},
         R"({"type":"clientState","state":"error","resourcesInvalidated":false,"status":2158886912,)"
         R"("statusCodeName":"BadConnectionClosed","profileSaveFailed":true,"commandHandle":42})"},
        {SettingsChanged{Json{{"theme", "dark"}}}, R"({"type":"applicationSettings","settings":{"theme":"dark"}})"},
        {ProfilesChanged{Json{{"schemaVersion", 1}, {"lastSelectedProfileId", "a"}, {"profiles", Json::array()}}, true},
         R"({"type":"connectionProfiles","schemaVersion":1,"lastSelectedProfileId":"a","profiles":[],"preserveSelection":true})"},
        {DataChanged{7, Json{{"value", "Ä\xff"}}},
         "{\"type\":\"dataChange\",\"monitoredItem\":7,\"value\":{\"value\":\"Ä\xef\xbf\xbd\"}}"},
        {EventsReceived{3, {Json(1), Json("x")}, {"Severity", "Message"}, 0},
         R"({"type":"event","monitoredItem":3,"fields":[1,"x"],"fieldNames":["Severity","Message"]})"},
        {EventsReceived{0, {}, {"Severity"}, 1}, R"({"type":"event","monitoredItem":0,"fields":[],"dropped":1})"},
        {ResourceLost{12, 0x80000000u}, R"({"type":"resourceLost","resource":12,"status":2147483648})"},
        {McpNotification{R"({"type":"mcpState","running":false})"}, R"({"type":"mcpState","running":false})"},
    };
    for (auto const& entry : cases) EXPECT_EQ(notificationItem(entry.notification), entry.text);
}

TEST(DeliverToPageTest, SendsOneMessagePerDelivery) {
    std::vector<std::string> sent;
    auto deliver = deliverToPage([&](BridgeMessage const& message) { sent.push_back(message.text); });

    // An empty batch still goes out, as a message with an empty payload.
    deliver(NotificationBatch{});
    deliver(CommandCompletion{9, 0, false});
    // The true flag becomes the retrying member; the completion before it has false, and its text
    // lacks the member.
    deliver(CommandCompletion{2, UA_STATUSCODE_BADINVALIDARGUMENT, true});
    // Four entries become one message with five items: the WrittenNotifications entry already
    // holds two serialized items joined by a comma, and its text is spliced into the list as it
    // stands.
    NotificationBatch batch;
    batch.notifications.push_back(DataChanged{1, Json(2.5)});
    batch.notifications.push_back(EventsReceived{2, {}, {}, 0});
    batch.notifications.push_back(ResourceLost{3, 0});
    batch.notifications.push_back(WrittenNotifications{
        R"({"type":"dataChange","monitoredItem":4,"value":1},{"type":"resourceLost","resource":5,"status":0})"});
    deliver(std::move(batch));
    ConnectionSnapshot snapshot;
    snapshot.state = "disconnected";
    deliver(snapshot);
    // A monitoring flush alone gets its envelope written around it.
    NotificationBatch flush;
    // The text is a bare item without brackets, so the envelope has to supply the list around it,
    // just as it does in a mixed batch.
    flush.notifications.push_back(
        WrittenNotifications{R"({"type":"dataChange","monitoredItem":6,"value":{"UaType":6,"Value":7}})"});
    deliver(std::move(flush));

    // Six deliveries must give six messages in the same order; the indexes below rely on that.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], R"({"kind":"notification","payload":[]})");
    EXPECT_EQ(sent[1], R"({"kind":"commandResult","payload":{"handle":9,"statusCode":0,"statusCodeName":"Good"}})");
    EXPECT_EQ(
        sent[2],
        R"({"kind":"commandResult","payload":{"handle":2,"statusCode":2158690304,"statusCodeName":"BadInvalidArgument","retrying":true}})");
    EXPECT_EQ(
        sent[3],
        R"({"kind":"notification","payload":[{"type":"dataChange","monitoredItem":1,"value":2.5},)"
        R"({"type":"event","monitoredItem":2,"fields":[],"fieldNames":[]},{"type":"resourceLost","resource":3,"status":0},)"
        R"({"type":"dataChange","monitoredItem":4,"value":1},{"type":"resourceLost","resource":5,"status":0}]})");
    // The snapshot's item is only checked for its type, since its other members are not the
    // subject here.
    Json const info = Json::parse(sent[4]);
    EXPECT_EQ(info["payload"][0]["type"], "connectionInfo");
    EXPECT_EQ(
        sent[5],
        R"({"kind":"notification","payload":[{"type":"dataChange","monitoredItem":6,"value":{"UaType":6,"Value":7}}]})");
}

}  // namespace
}  // namespace xq::torvan
