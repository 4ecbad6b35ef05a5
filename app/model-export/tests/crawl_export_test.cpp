// Crawls of a real open62541 server: the exported documents, their schema validity, the
// batching the server sees, BadTooManyOperations and cancellation with open continuation
// points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "crawl_test_support.hpp"
#include "export_test_server.hpp"

namespace xq::torvan::model_export::test {
namespace {

// Switches on all that the crawl can leave out. The timestamp is fixed so that documents from two
// crawls can be compared byte for byte.
InformationModelExportOptions everything() {
    InformationModelExportOptions options;
    options.includeInstances = true;
    options.includeInstanceValues = true;
    options.includeTypeValues = true;
    options.timestamp = xq::DateTime(133500000000000000LL);
    return options;
}

// Returns a pointer into the given vector, so the vector must outlive it, or nullptr when the
// namespace has no document. Callers assert on it before they read the document, except where its
// absence is the expected result.
NodeSetDocument const* documentOf(std::vector<NodeSetDocument> const& documents, std::string const& uri) {
    for (auto const& d : documents)
        if (d.namespaceUri == uri) return &d;
    return nullptr;
}

// Stops each test before its body when the schema is missing. A fatal failure in SetUp keeps the
// body from running, and it is a failure rather than a skip, so a machine without the schema can't
// report success without validating.
class CrawlExport : public ::testing::Test {
protected:
    void SetUp() override {
        if (nodeSetSchemaPath().empty())
            FAIL() << "UANodeSet.xsd is missing: install the test peers (npm ci in test-peers/, which brings "
                      "node-opcua-nodesets)";
    }
};

// The broad test: one crawl with everything on, both documents validated, then searched for the
// exact text of chosen nodes and values. The searches depend on attribute order and spacing, so a
// change in how the XML is written shows up here even if it stays valid.
TEST_F(CrawlExport, PrinterModelExportsValidDocumentsWithItsNodesAndValues) {
    ExportTestServer server;
    ConnectedClient peer(server.url());
    auto result = crawlAndWait(makeClientCrawlServices(*peer.client, {}), everything());
    // The message is only evaluated when the assertion fails, which is why it may call error() on
    // the result.
    ASSERT_TRUE(result.hasValue()) << result.error().message() << " " << result.error().code().name();
    // Refers into result, which has to stay alive for the rest of the test.
    InformationModel const& model = result.value();
    // This model is expected to be read in full, so any warning fails the test, from the crawl
    // here or from writing a document further down.
    for (auto const& w : model.warnings) ADD_FAILURE() << "crawl warning: " << w;

    auto const documents = model.toNodeSets(xq::DateTime(133500000000000000LL));
    auto const* printer = documentOf(documents, kPrinterUri);
    auto const* line = documentOf(documents, kLineUri);
    ASSERT_NE(printer, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(printer->fileName, "ns_3_d_printer.NodeSet2.xml");
    EXPECT_EQ(line->fileName, "line.NodeSet2.xml");
    for (auto const& d : documents) {
        EXPECT_EQ(validateWithSchema(d.xml, d.fileName), "") << d.fileName << "\n" << d.xml;
        for (auto const& w : d.warnings) ADD_FAILURE() << d.fileName << ": " << w;
    }
    std::string const& xml = printer->xml;
    // Set this variable in the environment, to any value, to see both documents on stderr when one
    // of the searches fails.
    if (std::getenv("XQ_DUMP_EXPORT")) std::fprintf(stderr, "%s\n%s\n", xml.c_str(), line->xml.c_str());
    EXPECT_NE(xml.find("<UAObject NodeId=\"ns=1;s=Printer1\" BrowseName=\"1:Printer1\" EventNotifier=\"1\">"),
              std::string::npos);
    EXPECT_NE(xml.find("<UAObjectType NodeId=\"ns=1;i=1002\" BrowseName=\"1:FastPrinterType\">"), std::string::npos);
    EXPECT_NE(xml.find("<Reference ReferenceType=\"HasSubtype\" IsForward=\"false\">ns=1;i=1001</Reference>"),
              std::string::npos);
    // Text values keep their bytes; the carriage return survives XML end-of-line handling.
    EXPECT_NE(xml.find(">line one&#13;\nline two &amp; &lt;three&gt;</String>"), std::string::npos);
    EXPECT_NE(xml.find(">12345-01-01T00:00:00Z</String>"), std::string::npos);
    EXPECT_NE(xml.find("MinimumSamplingInterval=\"100.5\""), std::string::npos);
    EXPECT_NE(xml.find("<Double xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">0.1</Double>"),
              std::string::npos);
    // A NodeId value of the document's own namespace is renumbered into the document.
    EXPECT_NE(xml.find("<Identifier>ns=1;s=Printer1</Identifier>"), std::string::npos);
    // The structure with its optional field, its definition and its values.
    EXPECT_NE(xml.find("<Field Name=\"Note\" DataType=\"String\" IsOptional=\"true\" />"), std::string::npos);
    // Left open at the end so that it matches whatever attributes follow.
    EXPECT_NE(xml.find("<ListOfExtensionObject"), std::string::npos);
    EXPECT_NE(xml.find("<Name>Bracket</Name>"), std::string::npos);
    // Method arguments.
    EXPECT_NE(xml.find("<Name>Copies</Name>"), std::string::npos);
    // The second namespace requires the first.
    EXPECT_NE(line->xml.find("<RequiredModel ModelUri=\"urn:xq:test:3DPrinter\" />"), std::string::npos);
    // Namespace indexes are local to a document: the type that is ns=1;i=1001 in the printer's own
    // document is ns=2;i=1001 here.
    EXPECT_NE(line->xml.find("<Reference ReferenceType=\"HasTypeDefinition\">ns=2;i=1001</Reference>"),
              std::string::npos);
}

// With the default options the type side must remain complete while the instances and their values
// disappear from the XML.
TEST_F(CrawlExport, WithoutInstancesOnlyTheTypeSideIsExported) {
    ExportTestServer server;
    ConnectedClient peer(server.url());
    InformationModelExportOptions options;  // no instances, type values only
    auto result = crawlAndWait(makeClientCrawlServices(*peer.client, {}), options);
    ASSERT_TRUE(result.hasValue()) << result.error().message();
    auto const documents = result.value().toNodeSets(xq::DateTime(0));
    auto const* printer = documentOf(documents, kPrinterUri);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(validateWithSchema(printer->xml, printer->fileName), "");
    // The closing quote belongs to each pattern; without it i=1001 would also be found in a longer
    // id such as i=10010.
    for (char const* kept : {"ns=1;i=1001\"", "ns=1;i=1002\"", "ns=1;i=1003\"", "ns=1;i=3001\"", "ns=1;i=3010\""})
        EXPECT_NE(printer->xml.find(std::string("NodeId=\"") + kept), std::string::npos) << kept;
    EXPECT_EQ(printer->xml.find("NodeId=\"ns=1;s=Printer1\""), std::string::npos);
    // Searched without its element, so the value may not turn up anywhere in the document.
    EXPECT_EQ(printer->xml.find("Bracket"), std::string::npos);
    // The instance declaration keeps its value.
    EXPECT_NE(printer->xml.find(">12.5</Double>"), std::string::npos);
    // No document at all is expected for a namespace that has nothing left to export, not an empty
    // one.
    EXPECT_EQ(documentOf(documents, kLineUri), nullptr);
}

// Crawls once against a server without limits and once against one with small limits, and compares
// the largest batch sent with what is allowed.
TEST_F(CrawlExport, ReadsAndBrowsesStayWithinTheServersLimits) {
    // The first two fields configure the server, where 0 means no limit; the last two are the
    // largest batches the crawler may then send. Without a limit that is the crawler's own 500,
    // with limits of 20 and 5 it is just those.
    struct Case {
        std::uint32_t maxRead;
        std::uint32_t maxBrowse;
        std::size_t readLimit;
        std::size_t browseLimit;
    };
    for (Case const c : {Case{0, 0, 500, 500}, Case{20, 5, 20, 5}}) {
        ExportServerOptions serverOptions;
        serverOptions.maxNodesPerRead = c.maxRead;
        serverOptions.maxNodesPerBrowse = c.maxBrowse;
        // More nodes than fit in one batch of 500, so the cap is really reached.
        serverOptions.generatedNodes = 700;
        ExportTestServer server(serverOptions);
        ConnectedClient peer(server.url());
        auto log = std::make_shared<RequestLog>();
        auto result = crawlAndWait(recording(makeClientCrawlServices(*peer.client, {}), log), everything());
        ASSERT_TRUE(result.hasValue()) << result.error().message();
        EXPECT_GT(result.value().nodes.size(), 700u);
        // The limits must be respected from the start, not discovered through refused requests.
        EXPECT_EQ(log->tooManyOperations, 0u);
        EXPECT_LE(*std::max_element(log->readSizes.begin(), log->readSizes.end()), c.readLimit);
        EXPECT_LE(*std::max_element(log->browseSizes.begin(), log->browseSizes.end()), c.browseLimit);
        // Equality on top of the bound: it shows that read batches are filled, which a crawler
        // sending needlessly small ones would fail.
        EXPECT_EQ(*std::max_element(log->readSizes.begin(), log->readSizes.end()), c.readLimit);
    }
}

// The limits exist at the server but the wrapper withholds them, so the crawler has to shrink its
// batches on refusal. Halving 500 gives 250, 125, 62 and then 31, the first size within the read
// limit of 60.
TEST_F(CrawlExport, BadTooManyOperationsHalvesTheBatchAndTheCrawlCompletes) {
    ExportServerOptions serverOptions;
    serverOptions.maxNodesPerRead = 60;
    serverOptions.maxNodesPerBrowse = 5;
    serverOptions.generatedNodes = 300;
    ExportTestServer server(serverOptions);
    ConnectedClient peer(server.url());
    auto log = std::make_shared<RequestLog>();
    // Hiding the operation limits makes the crawler find them out the hard way.
    auto result = crawlAndWait(recording(makeClientCrawlServices(*peer.client, {}), log, true), everything());
    ASSERT_TRUE(result.hasValue()) << result.error().message();
    EXPECT_GT(log->tooManyOperations, 0u);
    // The log also holds requests that were refused, so the first halving is visible in it.
    EXPECT_TRUE(std::find(log->readSizes.begin(), log->readSizes.end(), 250u) != log->readSizes.end());
    // Only the last sizes are bounded, because the early ones are meant to exceed the limit.
    EXPECT_LE(log->readSizes.back(), 60u);
    EXPECT_LE(log->browseSizes.back(), 5u);

    // A crawl of an equal server with its limits readable gives the number of nodes to expect; a
    // lower count above would mean that a refused batch was dropped instead of sent again.
    ExportServerOptions sameServer = serverOptions;
    ExportTestServer reference(sameServer);
    ConnectedClient referencePeer(reference.url());
    auto expected = crawlAndWait(makeClientCrawlServices(*referencePeer.client, {}), everything());
    ASSERT_TRUE(expected.hasValue());
    EXPECT_EQ(result.value().nodes.size(), expected.value().nodes.size());
}

// The stack's server gives a session five continuation points. Browse requests are not cut
// to that size: the nodes the server refused a point are browsed again once the points given
// out are followed, and the documents are those of a server that pages nothing.
TEST_F(CrawlExport, NodesRefusedAContinuationPointAreBrowsedAgainAndNothingIsLost) {
    ExportServerOptions paging;
    // A node with more than three references needs a continuation point to deliver the rest, which
    // uses up the session's points quickly.
    paging.maxReferencesPerNode = 3;
    paging.generatedNodes = 300;
    ExportTestServer server(paging);
    ConnectedClient peer(server.url());
    auto log = std::make_shared<RequestLog>();
    auto result = crawlAndWait(recording(makeClientCrawlServices(*peer.client, {}), log), everything());
    ASSERT_TRUE(result.hasValue()) << result.error().message();
    // Being refused a point is part of normal work and may not leave a warning behind.
    for (auto const& w : result.value().warnings) ADD_FAILURE() << "crawl warning: " << w;
    EXPECT_GT(log->noContinuationPoints, 0u) << "no node was refused a continuation point";
    // One request asked for more nodes than there are points, so the crawler did not avoid
    // refusals by sending tiny batches.
    EXPECT_GT(*std::max_element(log->browseSizes.begin(), log->browseSizes.end()), 5u);

    ExportServerOptions whole = paging;
    // 0 turns paging off; the rest of the options stay the same, so both servers offer the same
    // nodes.
    whole.maxReferencesPerNode = 0;
    ExportTestServer reference(whole);
    ConnectedClient referencePeer(reference.url());
    auto expected = crawlAndWait(makeClientCrawlServices(*referencePeer.client, {}), everything());
    ASSERT_TRUE(expected.hasValue()) << expected.error().message();
    auto const documents = result.value().toNodeSets(xq::DateTime(133500000000000000LL));
    auto const expectedDocuments = expected.value().toNodeSets(xq::DateTime(133500000000000000LL));
    ASSERT_EQ(documents.size(), expectedDocuments.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        EXPECT_EQ(documents[i].fileName, expectedDocuments[i].fileName);
        // Compared with == inside EXPECT_TRUE, so a difference names the file instead of printing
        // two whole documents.
        EXPECT_TRUE(documents[i].xml == expectedDocuments[i].xml) << documents[i].fileName << " differs";
    }
}

// Cancels from the progress callback while the server holds continuation points, then checks that
// they were given back and that the session is usable again.
TEST_F(CrawlExport, CancellingWithOpenContinuationPointsReleasesThem) {
    ExportServerOptions serverOptions;
    serverOptions.maxReferencesPerNode = 3;
    serverOptions.generatedNodes = 100;
    ExportTestServer server(serverOptions);
    ConnectedClient peer(server.url());
    auto log = std::make_shared<RequestLog>();
    InformationModelExportOptions options = everything();
    bool stop = false;
    // Returning false cancels. The wrapper counts points before it passes an answer on, so the
    // first progress report after such an answer already sees them. Once set, stop stays set. The
    // callback refers to locals of this test, which outlive the crawl because crawlAndWait()
    // returns only after its end.
    options.progress = [&](InformationModelExportProgress const&) {
        if (log->continuationPointsSeen > 0) stop = true;
        return !stop;
    };
    auto cancelled = crawlAndWait(recording(makeClientCrawlServices(*peer.client, {}), log), options);
    ASSERT_TRUE(cancelled.hasError());
    EXPECT_EQ(cancelled.error().code(), UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    EXPECT_EQ(cancelled.error().message(), "Information model export was cancelled");
    ASSERT_FALSE(log->releasedPoints.empty());
    // The crawl reports its cancellation without waiting for the server's reply to the release, so
    // the loop has to run on for that reply to arrive.
    xq::test::iterateGlibUntil([&] { return !log->releaseAnswers.empty(); }, 5000);
    ASSERT_FALSE(log->releaseAnswers.empty());
    // Holds the status of the whole response and that of each point, so one point that could not
    // be released is enough to fail.
    for (auto status : log->releaseAnswers) EXPECT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);

    // Nothing stays held at the server: a second crawl on the same session pages freely.
    auto again = crawlAndWait(makeClientCrawlServices(*peer.client, {}), everything());
    ASSERT_TRUE(again.hasValue()) << again.error().message();
    // Other warnings are tolerated here; only those about continuation points would show that some
    // are still taken.
    for (auto const& w : again.value().warnings) EXPECT_EQ(w.find("ContinuationPoint"), std::string::npos) << w;
}

// The second argument of the services tells whether the export still exists; here it says no from
// the start. The outcome must be there as soon as the call returns, since no event loop runs in
// this test after connecting.
TEST_F(CrawlExport, ADeadExportEndsTheCrawlWithBadNotConnectedBeforeItReturns) {
    ExportTestServer server;
    ConnectedClient peer(server.url());
    std::optional<xq::Result<InformationModel, xq::Error>> outcome;
    auto cancel =
        crawlInformationModel(makeClientCrawlServices(*peer.client, [] { return false; }), everything(),
                              [&](xq::Result<InformationModel, xq::Error> r) { outcome.emplace(std::move(r)); });
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->hasError());
    EXPECT_EQ(outcome->error().code(), UA_STATUSCODE_BADNOTCONNECTED);
    // Calling the cancel function after the outcome was delivered has to be allowed.
    cancel();
}

}  // namespace
}  // namespace xq::torvan::model_export::test
