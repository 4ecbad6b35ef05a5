// CrawlServices: everything the information-model crawler needs of a server, as one abstract
// interface, so that the crawler never touches a client directly.
//
//     auto services = makeClientCrawlServices(client, [token] { return token.alive(); });
//     auto cancel = crawlInformationModel(std::move(services), options, onDone);
//
// Completions of the asynchronous operations are called exactly once whenever the operation
// returns normally: at once (a dead export: BadNotConnected; a refused issue: its status) or
// later from the client's reply on the thread that drives the client (the GTK main thread in
// the application). Callers must accept a completion that runs before the call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <open62541/types.h>

#include <xq/client/client.hpp>
#include <xq/client/operation_limits.hpp>
#include <xq/types/array.hpp>
#include <xq/types/browse_next_request.hpp>
#include <xq/types/browse_next_response.hpp>
#include <xq/types/browse_request.hpp>
#include <xq/types/browse_response.hpp>
#include <xq/types/error.hpp>
#include <xq/types/read_request.hpp>
#include <xq/types/read_response.hpp>
#include <xq/types/result.hpp>
#include <xq/types/string.hpp>

namespace xq::torvan::model_export {

class CrawlServices {
public:
    using DataTypeArrays = std::shared_ptr<std::vector<std::shared_ptr<UA_DataTypeArray>>>;

    virtual ~CrawlServices() = default;

    // Whether the export that owns the crawl may still go on.
    virtual bool alive() const = 0;
    // Throws BadNotFound past the end of the client's namespace table.
    virtual xq::String namespaceUri(std::uint16_t index) = 0;
    virtual UA_DataType const* findDataType(xq::NodeId const& id) = 0;
    virtual UA_DataTypeArray const* customDataTypes() = 0;
    virtual DataTypeArrays registerDataTypes(std::shared_ptr<UA_DataTypeArray> types) = 0;
    virtual void readNamespaceArray(std::function<void(xq::Result<xq::array<xq::String>, xq::Error>)> done) = 0;
    virtual void readOperationLimits(std::function<void(xq::Result<xq::OperationLimits, xq::Error>)> done) = 0;
    virtual void read(xq::ReadRequest const& request,
                      std::function<void(xq::Result<xq::ReadResponse, xq::Error>)> done) = 0;
    virtual void browse(xq::BrowseRequest const& request,
                        std::function<void(xq::Result<xq::BrowseResponse, xq::Error>)> done) = 0;
    virtual void browseNext(xq::BrowseNextRequest const& request,
                            std::function<void(xq::Result<xq::BrowseNextResponse, xq::Error>)> done) = 0;
};

// Crawl services over a client that lives longer than the crawl, using only the client's
// asynchronous service calls (a client on the GLib loop refuses blocking ones). `alive` tells
// whether the owning export still stands (for example: its callback token has not expired);
// an empty function means always. The client must be connected while requests are issued;
// otherwise the operations throw OperationError BadNotConnected "Connection is not ready".
// Once `alive` answers false the client is never touched again, so it may be destroyed from
// then on (requests complete with BadNotConnected, lookups throw, customDataTypes gives null).
std::unique_ptr<CrawlServices> makeClientCrawlServices(xq::Client& client, std::function<bool()> alive);

}  // namespace xq::torvan::model_export
