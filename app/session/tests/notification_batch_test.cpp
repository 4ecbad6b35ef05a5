/*
 * Pins the value behaviour of the notification types: copies of a batch are independent, a move
 * empties the source, and members left out of an initializer take harmless defaults.
 */
#include "session/command_completion.hpp"
#include "session/notification_batch.hpp"

#include <gtest/gtest.h>

#include <open62541/types.h>

namespace xq::torvan {
namespace {

TEST(NotificationBatch, CopiesDeeplyAndMovesItsContents) {
    NotificationBatch batch;
    batch.notifications.push_back(ClientStateChanged{"connected", false, 0, 0});
    batch.notifications.push_back(DataChanged{7, {{"Value", 1}}});
    batch.notifications.push_back(EventsReceived{8, {nlohmann::ordered_json(3)}, {"/Severity"}, 2});

    NotificationBatch copy = batch;
    // Changes the copy in a JSON value and in a vector element; the original must keep 1 and
    // /Severity.
    std::get<DataChanged>(copy.notifications[1]).value["Value"] = 2;
    std::get<EventsReceived>(copy.notifications[2]).fieldNames[0] = "/Message";
    EXPECT_EQ(std::get<DataChanged>(batch.notifications[1]).value["Value"], 1);
    EXPECT_EQ(std::get<EventsReceived>(batch.notifications[2]).fieldNames[0], "/Severity");

    NotificationBatch moved = std::move(batch);
    EXPECT_TRUE(batch.notifications.empty());  // NOLINT(bugprone-use-after-move): the point of the test
    ASSERT_EQ(moved.notifications.size(), 3u);
    // EventsReceived is the variant's fifth alternative. Reordering the alternatives breaks this
    // check and the index check in the next test.
    EXPECT_EQ(moved.notifications[2].index(), 4u);
}

TEST(NotificationBatch, AStateChangeWithoutACommandCarriesNoHandle) {
    // The initializer stops before the command handle, so 0 means that no command caused the
    // change.
    ClientStateChanged const change{"disconnected", true, UA_STATUSCODE_BADCONNECTIONCLOSED};
    EXPECT_EQ(change.commandHandle, 0u);
    EXPECT_FALSE(change.profileSaveFailed);
    CommandCompletion const completion{42, 0};
    EXPECT_FALSE(completion.retrying);
    EXPECT_EQ(Notification(SimulationNotification{}).index(), 8u);
}

}  // namespace
}  // namespace xq::torvan
