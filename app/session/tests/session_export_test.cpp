// The information-model export through the session's commands, as the window drives it: the
// folder dialog, the crawl of a real server over the session's own client on a GLib main
// context, the files, the "informationModelExport" notifications and every way an export ends.
#include <glib.h>
#include <gtest/gtest.h>

#include <open62541/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model-export/tests/crawl_test_support.hpp"
#include "model-export/tests/export_test_server.hpp"
#include "session/tests/session_harness.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using model_export::test::kLineUri;
using model_export::test::kPrinterUri;

constexpr std::uint32_t kCancelled = UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT;

std::string exportParams(std::vector<std::string> const& namespaces, bool includeInstances = true) {
    return Json{{"namespaces", namespaces},
                {"includeInstances", includeInstances},
                {"includeInstanceValues", includeInstances},
                {"includeCompleteServer", false},
                {"includeAccessAttributes", false}}
        .dump();
}

std::vector<std::string> keysOf(Json const& object) {
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

class SessionExportTest : public torvan::testing::SessionHarness {
protected:
    SessionExportTest() {
        std::filesystem::create_directories(target());
        useDialogs();
        // The export's notifications, and their order among the command answers.
        observe = [this](Delivery const& delivery) {
            if (auto const* batch = std::get_if<NotificationBatch>(&delivery)) {
                for (auto const& notification : batch->notifications)
                    if (auto const* item = std::get_if<InformationModelExportNotification>(&notification)) {
                        exports.push_back(item->message);
                        sequence.push_back("notification " + item->message["state"].get<std::string>());
                    }
            } else if (auto const* completion = std::get_if<CommandCompletion>(&delivery)) {
                sequence.push_back("answer " + std::to_string(completion->handle));
            }
        };
    }
    ~SessionExportTest() override { endSession(); }

    void useDialogs() {
        // The folder dialog answers at once with `choice`, or is left open (`holdDialog`) until
        // the test answers through `openDialog`.
        session->sessionCommands().setDirectoryServices(
            [this](std::string const& title, std::function<void(std::string)> done) {
                titles.push_back(title);
                if (holdDialog)
                    openDialog = std::move(done);
                else
                    done(choice);
            },
            [this](std::string const& path) { revealed.push_back(path); });
    }

    void settle() { SessionHarness::settle(300); }
    std::uint32_t exportCommand(std::string const& params) { return command(ExportInformationModelCommand{params}); }
    std::uint32_t reveal(std::string const& directory) {
        return command(RevealInformationModelExportCommand{Json{{"directory", directory}}.dump()});
    }
    void connect() { SessionHarness::connect(server->url()); }

    // Starts an export whose dialog stays open, then picks `target()`: the crawl has begun
    // (its first "crawling" notification is on its way) when this returns.
    std::uint64_t startCrawling() {
        holdDialog = true;
        std::uint64_t const handle = send(ExportInformationModelCommand{exportParams({kPrinterUri, kLineUri})});
        EXPECT_TRUE(openDialog);
        if (openDialog) openDialog(target());
        return handle;
    }

    std::vector<std::string> states() const {
        std::vector<std::string> list;
        for (auto const& item : exports) list.push_back(item["state"].get<std::string>());
        return list;
    }
    std::string target() const { return folder.path() + "/export"; }
    std::vector<std::string> filesIn(std::string const& directory) const {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<model_export::test::ExportTestServer> server =
        std::make_unique<model_export::test::ExportTestServer>();
    std::string choice;
    bool holdDialog = false;
    std::function<void(std::string)> openDialog;
    std::vector<std::string> titles;
    std::vector<std::string> revealed;
    std::vector<Json> exports;
    std::vector<std::string> sequence;
};

TEST_F(SessionExportTest, WritesOneFilePerNamespaceAndReportsEachStageInOrder) {
    connect();
    choice = target();
    std::size_t const postedBefore = postCount();
    // The same namespace twice is exported once.
    std::uint64_t const handle =
        send(ExportInformationModelCommand{exportParams({kPrinterUri, kLineUri, kPrinterUri})});
    ASSERT_EQ(answerOf(handle), UA_STATUSCODE_GOOD);
    // The documents were made and written off the loop's thread, which stays free for frames.
    std::vector<std::thread::id> const posters = postersSince(postedBefore);
    EXPECT_EQ(std::count_if(posters.begin(), posters.end(),
                            [](std::thread::id poster) { return poster != std::this_thread::get_id(); }),
              1);
    EXPECT_EQ(titles, std::vector<std::string>{"Export Information Model"});

    std::vector<std::string> const seen = states();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(exports.front().dump(),
              R"({"type":"informationModelExport","state":"crawling","nodesFound":0,"attributesRead":0,)"
              R"("attributesTotal":0})");
    for (std::size_t i = 0; i + 2 < seen.size(); ++i) EXPECT_EQ(seen[i], "crawling") << i;
    EXPECT_EQ(exports[seen.size() - 2].dump(), R"({"type":"informationModelExport","state":"writing"})");
    for (std::size_t i = 1; i + 2 < seen.size(); ++i)
        EXPECT_EQ(keysOf(exports[i]),
                  (std::vector<std::string>{"type", "state", "nodesFound", "attributesRead", "attributesTotal"}));

    Json const& finished = exports.back();
    EXPECT_EQ(keysOf(finished), (std::vector<std::string>{"type", "state", "status", "statusCodeName", "directory",
                                                          "files", "fileCount", "nodeCount", "warningCount",
                                                          "warnings"}));
    EXPECT_EQ(finished["state"], "finished");
    EXPECT_EQ(finished["status"], 0);
    EXPECT_EQ(finished["statusCodeName"], "Good");
    EXPECT_EQ(finished["directory"], target());
    EXPECT_EQ(finished["files"], Json::array({"ns_3_d_printer.NodeSet2.xml", "line.NodeSet2.xml"}));
    EXPECT_EQ(finished["fileCount"], 2);
    EXPECT_GT(finished["nodeCount"].get<std::uint64_t>(), 10u);
    EXPECT_EQ(finished["warningCount"], 0) << finished.dump();
    // The final notification is handed over before the command's answer.
    ASSERT_GE(sequence.size(), 2u);
    EXPECT_EQ(sequence[sequence.size() - 2], "notification finished");
    EXPECT_EQ(sequence.back(), "answer " + std::to_string(handle));

    // Exactly the two files, nothing half-written beside them, and valid against the schema.
    EXPECT_EQ(filesIn(target()), (std::vector<std::string>{"line.NodeSet2.xml", "ns_3_d_printer.NodeSet2.xml"}));
    if (!model_export::test::nodeSetSchemaPath().empty()) {
        std::ifstream file(target() + "/ns_3_d_printer.NodeSet2.xml");
        std::stringstream xml;
        xml << file.rdbuf();
        EXPECT_NE(xml.str().find(kPrinterUri), std::string::npos);
        EXPECT_EQ(model_export::test::validateWithSchema(xml.str(), "ns_3_d_printer.NodeSet2.xml"), "");
    }

    // Only the folder of the last export that finished is revealed.
    EXPECT_EQ(reveal(folder.path()), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(reveal(target() + "/"), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_TRUE(revealed.empty());
    EXPECT_EQ(reveal(target()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(revealed, std::vector<std::string>{target()});

    settle();
    EXPECT_EQ(completions[handle].size(), 1u);
}

TEST_F(SessionExportTest, RefusalsAreAnsweredAtOnceAndABrokenDialogOnce) {
    std::string const valid = exportParams({kPrinterUri});
    struct Case {
        std::string params;
        std::uint32_t status;
    };
    Case const disconnected[] = {
        {exportParams({""}), UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"namespaces":"urn:a","includeInstances":true,"includeInstanceValues":true,)"
         R"("includeCompleteServer":false,"includeAccessAttributes":false})",
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"namespaces":["urn:a"],"includeInstances":true,"includeInstanceValues":true,)"
         R"("includeCompleteServer":false})",
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"namespaces":["urn:a"],"includeInstances":1,"includeInstanceValues":true,)"
         R"("includeCompleteServer":false,"includeAccessAttributes":false})",
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {exportParams({}), UA_STATUSCODE_BADNOTHINGTODO},
        {valid, UA_STATUSCODE_BADNOTCONNECTED},
    };
    for (Case const& row : disconnected) EXPECT_EQ(exportCommand(row.params), row.status) << row.params;
    // Cancelling with no export running is answered Good and changes nothing.
    EXPECT_EQ(command(CommandKind::CancelInformationModelExport), UA_STATUSCODE_GOOD);
    // Nothing has finished yet: there is no folder to reveal.
    EXPECT_EQ(reveal(""), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(reveal(target()), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_TRUE(exports.empty());

    connect();
    // A second export while the first one's dialog is open; the first goes on.
    holdDialog = true;
    std::uint64_t const first = send(ExportInformationModelCommand{valid});
    EXPECT_EQ(exportCommand(valid), UA_STATUSCODE_BADINVALIDSTATE);
    openDialog(target());
    EXPECT_EQ(answerOf(first), UA_STATUSCODE_GOOD);

    // A folder dialog that throws, before or after it answered: one answer each.
    for (bool answerFirst : {false, true}) {
        session->sessionCommands().setDirectoryServices(
            [answerFirst](std::string const&, std::function<void(std::string)> done) {
                if (answerFirst) done(std::string());
                throw std::runtime_error("dialog broke");
            },
            nullptr);
        EXPECT_EQ(exportCommand(valid), answerFirst ? kCancelled : UA_STATUSCODE_BADUNEXPECTEDERROR);
    }

    // A window without a folder dialog.
    session->sessionCommands().setDirectoryServices(nullptr, nullptr);
    EXPECT_EQ(exportCommand(valid), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(reveal(target()), UA_STATUSCODE_BADNOTSUPPORTED);

    settle();
    std::vector<std::string> const seen = states();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "finished"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "cancelled"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed"), 1);  // the dialog that broke

    for (auto const& [handle, list] : completions) EXPECT_EQ(list.size(), 1u) << "command " << handle;
}

TEST_F(SessionExportTest, ACancelledDialogOrACancelBeforeTheCrawlEndsTheExportAsCancelled) {
    connect();
    std::string const cancelled = R"({"type":"informationModelExport","state":"cancelled","status":2150367232,)"
                                  R"("statusCodeName":"BadRequestCancelledByClient"})";
    choice = "";  // the user closes the dialog
    EXPECT_EQ(exportCommand(exportParams({kPrinterUri})), kCancelled);
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].dump(), cancelled);

    // A cancel while the dialog is open wins over the folder chosen afterwards.
    holdDialog = true;
    std::uint64_t const handle = send(ExportInformationModelCommand{exportParams({kPrinterUri})});
    EXPECT_EQ(command(CommandKind::CancelInformationModelExport), UA_STATUSCODE_GOOD);
    openDialog(target());
    EXPECT_EQ(answerOf(handle), kCancelled);
    ASSERT_EQ(exports.size(), 2u);
    EXPECT_EQ(exports[1].dump(), cancelled);
    EXPECT_TRUE(filesIn(target()).empty());
}

TEST_F(SessionExportTest, ACancelDuringTheCrawlStopsItWithoutFiles) {
    connect();
    std::uint64_t const handle = startCrawling();
    EXPECT_EQ(command(CommandKind::CancelInformationModelExport), UA_STATUSCODE_GOOD);
    EXPECT_EQ(answerOf(handle), kCancelled);
    settle();
    std::vector<std::string> const seen = states();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), "crawling");
    EXPECT_EQ(seen.back(), "cancelled");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "writing"), 0);
    EXPECT_EQ(exports.back()["status"], kCancelled);
    EXPECT_TRUE(filesIn(target()).empty());
    EXPECT_EQ(completions[handle].size(), 1u);
    // The connection is still usable, and the next export runs to its end.
    choice = target();
    holdDialog = false;
    EXPECT_EQ(exportCommand(exportParams({kLineUri})), UA_STATUSCODE_GOOD);
    EXPECT_EQ(filesIn(target()), std::vector<std::string>{"line.NodeSet2.xml"});
}

// A connection that ends under a running export fails it with BadNotConnected: the user did
// not cancel it, and the dialog must say that the connection was lost.
TEST_F(SessionExportTest, ALostConnectionFailsTheExportWithBadNotConnected) {
    std::string const lost =
        R"({"type":"informationModelExport","state":"failed","status":2156527616,"statusCodeName":"BadNotConnected"})";
    connect();
    std::uint64_t const byDisconnect = startCrawling();
    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);
    EXPECT_EQ(answerOf(byDisconnect), UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(exports.back().dump(), lost);
    EXPECT_EQ(exportCommand(exportParams({kPrinterUri})), UA_STATUSCODE_BADNOTCONNECTED);

    // A disconnect while the dialog is open; the folder chosen afterwards starts nothing.
    connect();
    holdDialog = true;
    std::uint64_t const whileChoosing = send(ExportInformationModelCommand{exportParams({kPrinterUri})});
    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);
    EXPECT_EQ(answerOf(whileChoosing), UA_STATUSCODE_BADNOTCONNECTED);
    std::size_t const sent = exports.size();
    openDialog(target());

    // The server goes away in the middle of a crawl.
    connect();
    std::uint64_t const byFailure = startCrawling();
    server.reset();
    EXPECT_EQ(answerOf(byFailure), UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(exports.back().dump(), lost);

    settle();
    // After the dialog that answered too late: the last crawl's progress and its failure only.
    ASSERT_GE(exports.size(), sent + 2);
    for (std::size_t i = sent; i + 1 < exports.size(); ++i) EXPECT_EQ(exports[i]["state"], "crawling") << i;
    EXPECT_TRUE(filesIn(target()).empty());
    for (auto const& [handle, list] : completions) EXPECT_EQ(list.size(), 1u) << "command " << handle;
}

TEST_F(SessionExportTest, SelectedNamespacesWithoutTypesFailWithBadNothingToDo) {
    connect();
    choice = target();
    // The line namespace holds instances only.
    EXPECT_EQ(exportCommand(exportParams({kLineUri}, false)), UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(exports.back().dump(),
              R"({"type":"informationModelExport","state":"failed","status":2148466688,)"
              R"("statusCodeName":"BadNothingToDo","message":"The selected namespaces define no types. Include )"
              R"(instances to export their nodes."})");
    EXPECT_TRUE(filesIn(target()).empty());
    // A failed export leaves no folder to reveal.
    EXPECT_EQ(reveal(target()), UA_STATUSCODE_BADINVALIDARGUMENT);
}

TEST_F(SessionExportTest, AnExportEndsQuietlyWhenTheSessionGoes) {
    connect();
    // Shut down during the crawl: no answer, no notification after the first, no crash when
    // the client's last answers arrive.
    std::uint64_t const crawling = startCrawling();
    session->shutdown();
    settle();
    EXPECT_EQ(completions.count(crawling), 0u);
    EXPECT_LE(exports.size(), 1u);

    // A dialog that answers after its session was destroyed.
    makeSession();
    useDialogs();
    connect();
    holdDialog = true;
    send(ExportInformationModelCommand{exportParams({kPrinterUri})});
    auto const late = std::move(openDialog);
    std::size_t const answered = completions.size();
    session.reset();
    late(target());
    settle();
    EXPECT_EQ(completions.size(), answered);
    EXPECT_TRUE(filesIn(target()).empty());
}

}  // namespace
}  // namespace xq::torvan
