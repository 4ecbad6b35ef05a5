// crawlInformationModel: reads a server's information model (namespaces and their metadata,
// nodes, references, attributes, the types they use, and values) into an InformationModel,
// entirely through asynchronous continuations of the given CrawlServices.
//
//     auto cancel = crawlInformationModel(makeClientCrawlServices(client, {}), options,
//         [](xq::Result<InformationModel, xq::Error> model) { ... });   // called exactly once
//     cancel();   // any time, from any thread, also after completion
//
// Requests go out in batches of at most 500 nodes (or the server's MaxNodesPerRead /
// MaxNodesPerBrowse / MaxBrowseContinuationPoints), halved after BadTooManyOperations.
// Everything but the cancel flag runs on the thread that delivers the services' callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <xq/types/date_time.hpp>
#include <xq/types/error.hpp>
#include <xq/types/result.hpp>

#include "model-export/crawl_services.hpp"
#include "model-export/information_model.hpp"

namespace xq::torvan::model_export {

struct InformationModelExportProgress {
    std::uint64_t nodesFound = 0;
    std::uint64_t attributesRead = 0;
    std::uint64_t attributesTotal = 0;
};

struct InformationModelExportOptions {
    bool includeInstances = false;
    bool includeCompleteServer = false;
    bool includeAccessAttributes = false;
    bool includeTypeValues = true;
    bool includeInstanceValues = false;
    xq::DateTime timestamp{0};
    // Returning false requests cancellation.
    std::function<bool(InformationModelExportProgress const&)> progress;
};

std::function<void()> crawlInformationModel(std::unique_ptr<CrawlServices> services,
                                            InformationModelExportOptions options,
                                            std::function<void(xq::Result<InformationModel, xq::Error>)> onComplete);

// "BadNotReadable (0x803A0000)": the stack's name of a status code and its value.
std::string describeStatus(xq::StatusCode status);

}  // namespace xq::torvan::model_export
