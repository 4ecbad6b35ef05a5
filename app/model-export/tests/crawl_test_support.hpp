// Test support for crawls against a real server: a connected client on a GLib pump, a crawl
// that waits for its completion, crawl services that record what went to the server, and
// schema validation of exported documents with xmllint.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xq/client/client.hpp>

#include "glib_client_pump.hpp"
#include "model-export/crawl_services.hpp"
#include "model-export/crawler.hpp"

namespace xq::torvan::model_export::test {

struct ConnectedClient {
    explicit ConnectedClient(std::string const& url);
    xq::test::GlibClientPump pump;
    std::unique_ptr<xq::Client> client;
};

// What crawl services sent and what came back, for assertions on batching.
struct RequestLog {
    std::vector<std::size_t> readSizes;
    std::vector<std::size_t> browseSizes;
    std::vector<std::size_t> browseNextSizes;
    std::vector<std::size_t> releasedPoints;    // sizes of BrowseNext requests that release
    std::vector<UA_StatusCode> releaseAnswers;  // their answers' result statuses
    std::size_t tooManyOperations = 0;          // answers with BadTooManyOperations
    std::size_t continuationPointsSeen = 0;
    std::size_t noContinuationPoints = 0;  // browse results refused a continuation point
};

// Wraps crawl services; records requests and answers; can hide the operation limits.
std::unique_ptr<CrawlServices> recording(std::unique_ptr<CrawlServices> inner, std::shared_ptr<RequestLog> log,
                                         bool hideOperationLimits = false);

// Runs a crawl to its end while pumping the client's loop.
xq::Result<InformationModel, xq::Error> crawlAndWait(std::unique_ptr<CrawlServices> services,
                                                     InformationModelExportOptions options, int timeoutMs = 60000);

// The path of UANodeSet.xsd from the test peers; empty when it is not installed.
std::string nodeSetSchemaPath();
// Writes `xml` to a file and validates it; the output of xmllint on failure, empty on success.
std::string validateWithSchema(std::string const& xml, std::string const& name);

std::string temporaryFolder(std::string const& name);

}  // namespace xq::torvan::model_export::test
