/*
 * Runs crawls against a live server to their end, notes what they asked for, and validates what
 * they export. ConnectedClient sets up the session on the GLib loop, recording() puts a counting
 * layer around the crawl's services, and crawlAndWait() starts the crawl and turns the loop until
 * its callback has fired. The layer and the test share one RequestLog, which can be read after the
 * crawl is gone. Validation stands apart from this: the XML goes through a temporary folder to
 * xmllint, with the schema that nodeSetSchemaPath() finds.
 */
#include "crawl_test_support.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace xq::torvan::model_export::test {

// Returns with a session that is connected, or throws. The connection completes on the GLib loop,
// so the constructor turns that loop while it waits. The last wait has a condition that is never
// true and so lasts its full 200 ms.
ConnectedClient::ConnectedClient(std::string const& url) {
    xq::ClientConfig config;
    config.useGtkEventLoop(65536);
    client = std::make_unique<xq::Client>(url.c_str(), std::move(config));
    auto connected = pump.wait(client->connectAsync());
    if (connected.hasError()) throw std::runtime_error("connect failed");
    // The namespace table is refreshed asynchronously after activation.
    xq::test::iterateGlibUntil([&] { return false; }, 200, pump.context());
}

namespace {

// Passes each call on to the wrapped services. Sizes are noted before a request is sent, so
// refused requests count as well; answers are noted before the crawler sees them, so its callbacks
// find the log up to date.
class RecordingServices final : public CrawlServices {
public:
    RecordingServices(std::unique_ptr<CrawlServices> inner, std::shared_ptr<RequestLog> log, bool hide)
        : inner_(std::move(inner)), log_(std::move(log)), hide_(hide) {}

    bool alive() const override { return inner_->alive(); }
    xq::String namespaceUri(std::uint16_t index) override { return inner_->namespaceUri(index); }
    UA_DataType const* findDataType(xq::NodeId const& id) override { return inner_->findDataType(id); }
    UA_DataTypeArray const* customDataTypes() override { return inner_->customDataTypes(); }
    DataTypeArrays registerDataTypes(std::shared_ptr<UA_DataTypeArray> types) override {
        return inner_->registerDataTypes(std::move(types));
    }
    void readNamespaceArray(std::function<void(xq::Result<xq::array<xq::String>, xq::Error>)> done) override {
        inner_->readNamespaceArray(std::move(done));
    }
    void readOperationLimits(std::function<void(xq::Result<xq::OperationLimits, xq::Error>)> done) override {
        // Answers at once, before this call returns, and without asking the server, so the crawler
        // learns no limits and starts with its own batch sizes.
        if (hide_) {
            done(xq::Result<xq::OperationLimits, xq::Error>(xq::Error(UA_STATUSCODE_BADNOTREADABLE, "", "", "")));
            return;
        }
        inner_->readOperationLimits(std::move(done));
    }
    void read(xq::ReadRequest const& request,
              std::function<void(xq::Result<xq::ReadResponse, xq::Error>)> done) override {
        log_->readSizes.push_back(request.nodesToRead.size);
        // Captures the log itself and not this: an answer may arrive after the crawl has ended and
        // its services are destroyed.
        inner_->read(request, [log = log_, done](xq::Result<xq::ReadResponse, xq::Error> answer) {
            if (answer.hasValue() && answer.value().responseHeader.serviceResult == UA_STATUSCODE_BADTOOMANYOPERATIONS)
                ++log->tooManyOperations;
            done(std::move(answer));
        });
    }
    void browse(xq::BrowseRequest const& request,
                std::function<void(xq::Result<xq::BrowseResponse, xq::Error>)> done) override {
        log_->browseSizes.push_back(request.nodesToBrowse.size);
        inner_->browse(request, [log = log_, done](xq::Result<xq::BrowseResponse, xq::Error> answer) {
            if (answer.hasValue()) {
                auto const& r = *reinterpret_cast<UA_BrowseResponse const*>(&answer.value());
                // A request that is too large is refused as a whole in the header, while a missing
                // continuation point is reported for each node in its own result.
                if (r.responseHeader.serviceResult == UA_STATUSCODE_BADTOOMANYOPERATIONS) ++log->tooManyOperations;
                for (std::size_t i = 0; i < r.resultsSize; ++i) {
                    if (r.results[i].continuationPoint.length > 0) ++log->continuationPointsSeen;
                    if (r.results[i].statusCode == UA_STATUSCODE_BADNOCONTINUATIONPOINTS) ++log->noContinuationPoints;
                }
            }
            done(std::move(answer));
        });
    }
    void browseNext(xq::BrowseNextRequest const& request,
                    std::function<void(xq::Result<xq::BrowseNextResponse, xq::Error>)> done) override {
        // Kept by value for the callback, which must not rely on the request still existing. The
        // same service both fetches the next page and gives points back, and the two are logged
        // apart.
        bool const release = request.releaseContinuationPoints;
        (release ? log_->releasedPoints : log_->browseNextSizes).push_back(request.continuationPoints.size);
        inner_->browseNext(request, [log = log_, done, release](xq::Result<xq::BrowseNextResponse, xq::Error> answer) {
            if (release && answer.hasValue()) {
                auto const& r = *reinterpret_cast<UA_BrowseNextResponse const*>(&answer.value());
                // The header's status comes first, then one for each point, so releasing two
                // points adds three entries. A request that fails without a response adds none.
                log->releaseAnswers.push_back(r.responseHeader.serviceResult);
                for (std::size_t i = 0; i < r.resultsSize; ++i) log->releaseAnswers.push_back(r.results[i].statusCode);
            }
            done(std::move(answer));
        });
    }

private:
    std::unique_ptr<CrawlServices> inner_;
    std::shared_ptr<RequestLog> log_;
    bool hide_;
};

}  // namespace

// Takes over the inner services; the log stays shared with the caller, who reads it.
std::unique_ptr<CrawlServices> recording(std::unique_ptr<CrawlServices> inner, std::shared_ptr<RequestLog> log,
                                         bool hideOperationLimits) {
    return std::make_unique<RecordingServices>(std::move(inner), std::move(log), hideOperationLimits);
}

xq::Result<InformationModel, xq::Error> crawlAndWait(std::unique_ptr<CrawlServices> services,
                                                     InformationModelExportOptions options, int timeoutMs) {
    std::optional<xq::Result<InformationModel, xq::Error>> outcome;
    auto cancel = crawlInformationModel(
        std::move(services), std::move(options),
        [&](xq::Result<InformationModel, xq::Error> model) { outcome.emplace(std::move(model)); });
    xq::test::iterateGlibUntil([&] { return outcome.has_value(); }, timeoutMs);
    // The callback writes to a local of this function, so the crawl must be cancelled before
    // returning, or a late result would write to a variable that no longer exists.
    if (!outcome) {
        cancel();
        return xq::Result<InformationModel, xq::Error>(xq::Error(UA_STATUSCODE_BADTIMEOUT, "crawl timed out", "", ""));
    }
    return std::move(*outcome);
}

// Gives an empty string when the schema is not installed, which the test fixture checks. The path
// is made canonical only after the check, because that fails for a missing file.
std::string nodeSetSchemaPath() {
    auto const path =
        std::filesystem::path(XQ_SOURCE_DIR) / "test-peers/node_modules/node-opcua-nodesets/nodesets/UANodeSet.xsd";
    return std::filesystem::exists(path) ? std::filesystem::canonical(path).string() : std::string();
}

// The process id keeps test processes running side by side apart. Within one process a second call
// with the same name deletes what the first folder held.
std::string temporaryFolder(std::string const& name) {
    auto const folder =
        std::filesystem::temp_directory_path() / ("xq-model-export-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

// Returns an empty string for a valid document, otherwise what xmllint printed.
std::string validateWithSchema(std::string const& xml, std::string const& name) {
    std::string const folder = temporaryFolder("xsd");
    std::string const file = folder + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before xmllint opens it. Binary mode keeps line ends as they were exported.
    std::ofstream(file, std::ios::binary) << xml;
    // xmllint reports on stderr, but the pipe carries only stdout, hence the redirection.
    std::string const command = "xmllint --noout --schema '" + nodeSetSchemaPath() + "' '" + file + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "xmllint could not be started";
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    int const status = ::pclose(pipe);
    std::filesystem::remove_all(folder);
    // The exit status decides, not the output, because xmllint also prints a line for a valid
    // file.
    return status == 0 ? std::string() : (output.empty() ? "xmllint failed" : output);
}

}  // namespace xq::torvan::model_export::test
