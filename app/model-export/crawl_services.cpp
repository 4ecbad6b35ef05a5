/*
 * Carries the crawler's requests to a client for as long as the owning export is alive. The
 * lookups that need a session throw when there is none. The asynchronous operations all go through
 * issue, which reports a dead export to the completion, throws for a session that is not
 * activated, and otherwise starts the call and passes its reply on. The alive callback is asked
 * before the client is used, because the client may be gone once it answers false.
 */
#include "model-export/crawl_services.hpp"

#include <new>

#include <xq/types/status_code_exception.hpp>

#include "support/operation_error.hpp"

namespace xq::torvan::model_export {
namespace {

class ClientCrawlServices final : public CrawlServices {
public:
    ClientCrawlServices(xq::Client& client, std::function<bool()> alive) : client_(&client), alive_(std::move(alive)) {}

    bool alive() const override { return !alive_ || alive_(); }

    xq::String namespaceUri(std::uint16_t index) override {
        requireUsable();
        return client_->namespaceUri(index);
    }

    UA_DataType const* findDataType(xq::NodeId const& id) override {
        requireUsable();
        return client_->findDataType(id);
    }

    // Needs no active session, as it only reads the client's configuration, and answers null
    // instead of throwing.
    UA_DataTypeArray const* customDataTypes() override {
        return alive() ? client_->config().rawCustomDataTypes() : nullptr;
    }

    DataTypeArrays registerDataTypes(std::shared_ptr<UA_DataTypeArray> types) override {
        requireUsable();
        return client_->registerDataTypes(std::move(types));
    }

    void readNamespaceArray(std::function<void(xq::Result<xq::array<xq::String>, xq::Error>)> done) override {
        issue(std::move(done), [this] { return client_->readNamespaceArrayAsync(); });
    }
    void readOperationLimits(std::function<void(xq::Result<xq::OperationLimits, xq::Error>)> done) override {
        issue(std::move(done), [this] { return client_->readOperationLimitsAsync(); });
    }
    void read(xq::ReadRequest const& request,
              std::function<void(xq::Result<xq::ReadResponse, xq::Error>)> done) override {
        // Capturing by reference is enough: issue runs this lambda before it returns, while the
        // caller's request still exists.
        issue(std::move(done), [&] { return client_->serviceCalls.readAsync(request); });
    }
    void browse(xq::BrowseRequest const& request,
                std::function<void(xq::Result<xq::BrowseResponse, xq::Error>)> done) override {
        issue(std::move(done), [&] { return client_->serviceCalls.browseAsync(request); });
    }
    void browseNext(xq::BrowseNextRequest const& request,
                    std::function<void(xq::Result<xq::BrowseNextResponse, xq::Error>)> done) override {
        issue(std::move(done), [&] { return client_->serviceCalls.browseNextAsync(request); });
    }

private:
    void requireUsable() const {
        // A dead export may have outlived the client: it is not touched any more.
        if (!alive() || client_->sessionInfo().state != xq::SessionState::Activated)
            throw OperationError(UA_STATUSCODE_BADNOTCONNECTED, "Connection is not ready");
    }

    template <typename T, typename Issue>
    void issue(std::function<void(xq::Result<T, xq::Error>)> done, Issue&& start) {
        // A dead export gets its answer through done. A live one without an active session gets an
        // exception from requireUsable instead, and done is then not called.
        if (!alive()) {
            done(xq::Result<T, xq::Error>(xq::Error(UA_STATUSCODE_BADNOTCONNECTED, "", "", "")));
            return;
        }
        requireUsable();
        try {
            // done is copied into the continuation and not moved, because the handlers below still
            // need it when starting the call throws.
            start().then(done);
        } catch (xq::StatusCodeException const& e) {
            done(xq::Result<T, xq::Error>(xq::Error(e.code(), e.message(), e.operation(), e.target())));
        } catch (std::bad_alloc const&) {
            done(xq::Result<T, xq::Error>(xq::Error(UA_STATUSCODE_BADOUTOFMEMORY, "", "", "")));
        }
    }

    xq::Client* client_;
    std::function<bool()> alive_;
};

}  // namespace

std::unique_ptr<CrawlServices> makeClientCrawlServices(xq::Client& client, std::function<bool()> alive) {
    return std::make_unique<ClientCrawlServices>(client, std::move(alive));
}

}  // namespace xq::torvan::model_export
