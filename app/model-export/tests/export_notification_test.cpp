// The export's notification texts, the progress throttle, how a cancelled export ends and
// the save step with its messages.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "crawl_test_support.hpp"
#include "model-export/export_notification.hpp"

namespace xq::torvan::model_export {
namespace {

TEST(ExportNotification, TextsHaveTheirKeysInOrder) {
    // The texts are compared as strings, not as parsed JSON, because the order of the keys is part
    // of what is checked.
    EXPECT_EQ(crawlingNotification({12, 3, 40}),
              "{\"type\":\"informationModelExport\",\"state\":\"crawling\",\"nodesFound\":12,\"attributesRead\":3,"
              "\"attributesTotal\":40}");
    EXPECT_EQ(writingNotification(), "{\"type\":\"informationModelExport\",\"state\":\"writing\"}");
    // Only a status is given here, and the text has no "message" key; the next case has one. The
    // state follows from the status: this code gives "cancelled", BadNotConnected gives "failed".
    EXPECT_EQ(endNotification({xq::StatusCode(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT)}),
              "{\"type\":\"informationModelExport\",\"state\":\"cancelled\",\"status\":2150367232,"
              "\"statusCodeName\":\"BadRequestCancelledByClient\"}");
    EXPECT_EQ(endNotification({xq::StatusCode(UA_STATUSCODE_BADNOTCONNECTED), "gone"}),
              "{\"type\":\"informationModelExport\",\"state\":\"failed\",\"status\":2156527616,"
              "\"statusCodeName\":\"BadNotConnected\",\"message\":\"gone\"}");
}

TEST(ExportNotification, ServerBytesThatAreNotUtf8StillMakeValidJson) {
    std::string const text =
        endNotification({xq::StatusCode(UA_STATUSCODE_BADNOTFOUND), "node s=\xff\xfe\x80 of urn:\xc3"});
    nlohmann::ordered_json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::ordered_json::parse(text));
    // Each of the four bad bytes becomes its own U+FFFD, which is EF BF BD in UTF-8. The last, C3,
    // opens a two-byte sequence that the end of the text cuts off.
    EXPECT_EQ(parsed["message"], "node s=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD of urn:\xEF\xBF\xBD");
    EXPECT_EQ(parsed.begin().key(), "type");
}

TEST(ProgressThrottle, AtMostOneNotificationPerQuarterSecond) {
    ProgressThrottle throttle;
    // Time is passed in as made-up points, so the test does not sleep or depend on the speed of
    // the machine.
    auto const start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    int sent = 0;
    // 10,000 reports within one second.
    for (int i = 0; i < 10000; ++i) sent += throttle.due(start + std::chrono::microseconds(i * 100)) ? 1 : 0;
    // The reports are 100 microseconds apart, the last at 999.9 ms. With a limit of 250 ms, those
    // at 0, 250, 500 and 750 ms are due, which makes 4.
    EXPECT_GE(sent, 4);
    EXPECT_LE(sent, 5);  // the first, then at most four more
    ProgressThrottle edge;
    EXPECT_TRUE(edge.due(start));
    EXPECT_FALSE(edge.due(start + std::chrono::nanoseconds(249'999'999)));
    // Exactly 250 ms is enough. The refused call one nanosecond earlier did not restart the
    // interval, which counts from the last report that was due.
    EXPECT_TRUE(edge.due(start + std::chrono::nanoseconds(250'000'000)));
}

TEST(ExportCancellation, ALostConnectionEndsAsNotConnectedNotAsAUserCancel) {
    ExportCancellation user;
    user.cancel();
    EXPECT_EQ(user.endStatus(), UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    EXPECT_STREQ(endState(user.endStatus()), "cancelled");

    ExportCancellation lost;
    lost.cancel(xq::StatusCode(UA_STATUSCODE_BADNOTCONNECTED));
    // The first cause is kept: a later cancel without a status does not replace BadNotConnected,
    // so the export ends as "failed".
    lost.cancel();  // the user presses cancel afterwards
    EXPECT_TRUE(lost.cancelled());
    EXPECT_EQ(lost.endStatus(), UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_STREQ(endState(lost.endStatus()), "failed");
}

// A model with one object in its own namespace and the given number of crawl warnings. Each
// warning ends in a byte that is not valid UTF-8, so the notification has to replace it.
InformationModel modelWithWarnings(std::size_t warnings) {
    InformationModel model;
    model.namespaces = {{kOpcUaNamespaceUri, "", xq::DateTime(0)}, {"urn:x:Plant", "", xq::DateTime(0)}};
    ModelNode node;
    node.id = ModelNodeId("urn:x:Plant", xq::NodeId(0, 1));
    node.nodeClass = UA_NODECLASS_OBJECT;
    node.browseNameNamespaceUri = NamespaceUri("urn:x:Plant");
    node.browseName = "Tank";
    model.nodes.push_back(std::move(node));  // without HasTypeDefinition: one document warning
    for (std::size_t i = 0; i < warnings; ++i) model.warnings.push_back("w" + std::to_string(i) + " \xff");
    return model;
}

TEST(SaveSelectedNamespaces, FinishesWithFilesCountsAndAtMost200Warnings) {
    std::string const folder = test::temporaryFolder("finish");
    // The last argument includes instances; Tank is an object and not a type, so the save needs it
    // to have a node to write.
    auto const outcome = saveSelectedNamespaces(modelWithWarnings(250), {"urn:x:Plant"}, xq::DateTime(0), folder, true);
    ASSERT_EQ(outcome.status, UA_STATUSCODE_GOOD);
    ASSERT_TRUE(outcome.summary);
    EXPECT_EQ(outcome.summary->directory, folder);
    // The parse succeeds only if the stray bytes in the warnings were replaced.
    auto const parsed = nlohmann::ordered_json::parse(endNotification(outcome));
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "state", "status", "statusCodeName", "directory", "files",
                                              "fileCount", "nodeCount", "warningCount", "warnings"}));
    EXPECT_EQ(parsed["state"], "finished");
    EXPECT_EQ(parsed["files"], nlohmann::ordered_json::array({"plant.NodeSet2.xml"}));
    EXPECT_EQ(parsed["fileCount"], 1);
    EXPECT_EQ(parsed["nodeCount"], 1);
    // 250 warnings from the model and one for the missing type definition make 251. The count is
    // the full number, while the list stops at 200.
    EXPECT_EQ(parsed["warningCount"], 251);
    EXPECT_EQ(parsed["warnings"].size(), 200u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/plant.NodeSet2.xml"));
    std::filesystem::remove_all(folder);
}

TEST(SaveSelectedNamespaces, FailuresCarryTheirMessages) {
    // The model has no node in "urn:other", so both calls have nothing to write. The flag decides
    // the message: without instances it suggests including them.
    auto const nothing = saveSelectedNamespaces(modelWithWarnings(0), {"urn:other"}, xq::DateTime(0), "/tmp", false);
    EXPECT_EQ(nothing.status, UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(nothing.message, "The selected namespaces define no types. Include instances to export their nodes.");
    EXPECT_FALSE(nothing.summary);
    auto const nothing2 = saveSelectedNamespaces(modelWithWarnings(0), {"urn:other"}, xq::DateTime(0), "/tmp", true);
    EXPECT_EQ(nothing2.message, "The selected namespaces have no nodes to export.");

    auto const unwritable =
        saveSelectedNamespaces(modelWithWarnings(0), {"urn:x:Plant"}, xq::DateTime(0), "/nonexistent/folder", true);
    EXPECT_EQ(unwritable.status, UA_STATUSCODE_BADNOTWRITABLE);
    // The message names the ".partial" file, since the failure comes on opening that name and not
    // the final one.
    EXPECT_EQ(unwritable.message, "cannot write /nonexistent/folder/plant.NodeSet2.xml.partial");

    InformationModel bad = modelWithWarnings(0);
    // The control character U+0002 is not allowed in XML 1.0, not even as a character reference,
    // so it cannot be escaped. It is the first byte of the text, hence "byte 0" in the message.
    bad.nodes[0].displayName = xq::String("\x02");
    auto const invalid = saveSelectedNamespaces(bad, {"urn:x:Plant"}, xq::DateTime(0), "/tmp", true);
    EXPECT_EQ(invalid.status, UA_STATUSCODE_BADENCODINGERROR);
    EXPECT_EQ(invalid.message, "byte 0 of a text is not valid in XML");
}

}  // namespace
}  // namespace xq::torvan::model_export
