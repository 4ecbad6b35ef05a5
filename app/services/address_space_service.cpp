// Browsing and browse paths of AddressSpaceService, and what its operations share; the
// node-management operations are in node_management.cpp.
#include "services/address_space_service.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include <open62541/util.h>

#include <xq/client/browse_path.hpp>
#include <xq/client/client_browse_operation.hpp>
#include <xq/types/status_code_exception.hpp>

#include "datatype/data_type_schema.hpp"
#include "datatype/display_text.hpp"
#include "datatype/json_writer.hpp"
#include "services/browse_path_request.hpp"
#include "services/service_support.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

using namespace services;
using namespace json::literals;

namespace {

// Serves twice: the largest window a request may ask for, and the number of references asked of
// the server per page when a window is set.
constexpr std::uint32_t kMaxPageSize = 1000;
// References before the offset are still fetched and then skipped, so this also bounds the work
// done ahead of a window.
constexpr std::uint32_t kMaxOffset = 100000;
// One bit for each of the eight OPC UA node classes, Object (1) up to View (128): their sum is
// 255.
constexpr std::uint32_t kMaxNodeClassMask = 255;
// Counted after a page has arrived, so 256 pages can be read; if the 256th still needs a
// successor, the browse fails instead of going on without end.
constexpr std::uint32_t kMaxPages = 255;
// Compared with the count before a reference is written: 8192 references fit, and the 8193rd fails
// the browse.
constexpr std::size_t kMaxCollectedEntries = 8191;
// About what one reference takes as JSON text, to size the text once per page.
constexpr std::size_t kReferenceTextBytes = 224;
// The longest ending is ],"nextOffset":101000} with 22 characters, as the offset is at most 100000
// and the page size at most 1000.
constexpr std::size_t kResultEndBytes = 32;
// A page takes a large answer in parts of this many references.
constexpr std::size_t kReferencesPerPart = 2000;

// The reference-type texts that switch the tree filter on: HierarchicalReferences, exactly.
bool isHierarchicalReferencesText(std::string const& text) { return text == "ns=0;i=33" || text == "i=33"; }

}  // namespace

// One Browse operation: the cursor, what has been collected and the counters. The handler of
// the page in flight holds it; when no page is requested any more it ends by itself, and the
// cursor it drops releases a continuation point still open on the server.
struct AddressSpaceService::BrowseRun : std::enable_shared_from_this<BrowseRun> {
    // Not owned. The run can outlive the service, so the token is checked before this pointer is
    // followed.
    AddressSpaceService* service = nullptr;
    CallbackToken token;
    std::uint64_t operationId = 0;
    bool treeFilter = false;
    bool collectAll = false;
    // 0 means no window was asked for; offset and skipCount then play no part.
    std::uint32_t pageSize = 0;
    std::uint32_t offset = 0;
    // Shared so that the handler of the final release can hold the cursor after the run itself has
    // ended.
    std::shared_ptr<xq::ClientBrowseOperation> cursor;
    // The result as far as it is known: written up to the references collected so far.
    std::shared_ptr<json::Writer> result = [] {
        // The opening of the answer is written at once, so each page only appends to the text and
        // no list of references is kept.
        auto writer = std::make_shared<json::Writer>();
        startBrowseResult(*writer);
        return writer;
    }();
    // References written to the result; those skipped for the offset or dropped by the tree filter
    // do not count.
    std::size_t count = 0;
    // Positions in the result text at which references 0, 2000, 4000 and so on begin.
    std::vector<std::size_t> partStarts;
    std::uint32_t pageCount = 0;
    std::uint32_t skipCount = 0;

    // Asks for one page; onPage decides whether to call this again. With a dead token no handler
    // is set, so nothing holds the run any longer and it ends without an answer.
    void requestPage() {
        if (!token.alive()) return;
        // The captured self is what keeps the run alive between pages.
        cursor->nextAsync().then([self = shared_from_this()](xq::Result<xq::BrowsePage, xq::Error> page) {
            try {
                self->onPage(std::move(page));
            } catch (...) {
                // Nothing may leave an SDK continuation; the operation answers BadUnexpectedError.
                self->finish(false, UA_STATUSCODE_BADUNEXPECTEDERROR, kLeaveOutNextOffset, false);
            }
        });
    }

    // Takes in one page, then picks one of three endings: plain or tree browse, window, or
    // collect-all. Each either requests the next page or calls finish. For a window of 50 at
    // offset 120 and pages of 100, the first page is skipped whole; the second skips 20, writes 50
    // and stops at the next reference, giving nextOffset 170.
    void onPage(xq::Result<xq::BrowsePage, xq::Error> page) {
        if (!token.alive()) return;
        std::uint32_t status = kGood;
        bool ok = false;
        bool hasMore = false;
        bool beyondWindow = false;
        if (page.hasError()) {
            // hasMore stays false on this path, so the page limits below cannot replace the
            // server's own status and no release is sent.
            status = page.error().code();
        } else if (!page.hasValue()) {
            // Neither a value nor an error: without a status of its own this would be reported as
            // good.
            status = UA_STATUSCODE_BADINVALIDSTATE;
        } else {
            ok = true;
            hasMore = page.value().hasMore;
            std::size_t const arriving = page.value().references.size;
            // With room for what the result writes after the references.
            result->reserve(kResultEndBytes +
                            kReferenceTextBytes *
                                (pageSize != 0 ? std::min<std::size_t>(arriving, pageSize) : arriving));
            for (xq::ReferenceDescription const& reference : page.value().references) {
                // What was collected so far is not delivered: a failed status makes
                // sendOperationResult answer with an empty object.
                if (collectAll && count > kMaxCollectedEntries) {
                    status = UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
                    ok = false;
                    break;
                }
                // The cast relies on the wrapper having the layout of the C structure. The filter
                // comes before the count, so a page may add nothing.
                if (treeFilter &&
                    !support::isTreeReference(*reinterpret_cast<UA_ReferenceDescription const*>(&reference)))
                    continue;
                if (pageSize != 0 && skipCount < offset) {
                    ++skipCount;
                    continue;
                }
                // One more than the window holds: a next window exists.
                if (pageSize != 0 && count == pageSize) {
                    // The extra reference is only noticed, not written; the next window starts
                    // with it.
                    beyondWindow = true;
                    break;
                }
                // The writer puts a comma before every element but the first.
                if (count % kReferencesPerPart == 0) partStarts.push_back(result->size() + (count == 0 ? 0 : 1));
                writeReference(*result, &reference);
                ++count;
            }
        }

        if (pageSize == 0 && !collectAll) {
            // The tree's own browse takes every page: from a server that caps its answers, a
            // folder would otherwise show its first page as all of its children.
            bool const follow = ok && hasMore && (count == 0 || treeFilter);
            // A plain browse goes on only while it has found nothing, since a server may send an
            // empty page with more to come; the tree filter reads on to the last page.
            if (follow && ++pageCount > kMaxPages)
                return finish(false, UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kLeaveOutNextOffset, hasMore);
            if (follow) return requestPage();
            // A plain browse can stop here with more pages open; passing hasMore on lets finish
            // release them.
            return finish(ok, status, kLeaveOutNextOffset, hasMore);
        }
        if (pageSize != 0) {
            if (beyondWindow) {
                // Widened before the addition, as nextOffset is signed 64-bit with negative values
                // kept for its special cases.
                return finish(ok, status, static_cast<std::int64_t>(offset) + pageSize, hasMore);
            }
            if (++pageCount > kMaxPages && hasMore)
                return finish(false, UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kNullNextOffset, hasMore);
            // A window that is exactly full still asks for another page: only a further reference
            // shows whether a next window exists.
            if (ok && hasMore) return requestPage();
            return finish(ok, status, kNullNextOffset, hasMore);
        }
        if (++pageCount > kMaxPages && hasMore) {
            // Cutting the list off here with a good status would pass a partial collection off as
            // the complete one.
            status = UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
            ok = false;
        }
        if (ok && hasMore) return requestPage();
        finish(ok, status, kLeaveOutNextOffset, hasMore);
    }

    // Ends the run: the answer is posted first, then an open continuation point is released. No
    // page is requested afterwards. A failed run hands over no text, whatever was already written.
    void finish(bool ok, std::uint32_t status, std::int64_t nextOffset, bool hasMore) {
        // Fewer references than two parts: nothing to cut.
        if (partStarts.size() < 2) partStarts.clear();
        // The task copies the service pointer, token and writer instead of holding the run, so the
        // run and its cursor may go before the task has its turn.
        service->post_(
            [service = service, token = token, operationId = operationId, result = result,
             partStarts = std::move(partStarts), ok, status, nextOffset]() mutable {
                // Checked again because the operation may have been cancelled or the service
                // retired between posting and running.
                if (!token.alive()) return;
                service->sendOperationResult(operationId, status, ok ? result.get() : nullptr, nextOffset,
                                             std::move(partStarts));
                if (!ok)
                    service->sendLog(xq::LogLevel::Error, xq::LogCategory::Application,
                                     "Browse failed: " + support::statusText(status));
            });
        // Without more pages the server holds no continuation point for this browse.
        if (!hasMore) return;
        // The answer is known: give the server its continuation point back now. The handler
        // keeps the cursor until the release has been answered; its outcome changes nothing.
        try {
            // Holding the cursor in its own handler keeps it alive until the server has replied.
            cursor->releaseAsync().then([keep = cursor](xq::Result<void, xq::Error>) {});
        } catch (...) {
            // The answer is already posted, so a failed release is only logged and must not reach
            // the caller, which would try to finish a second time.
            logCaught("AddressSpaceService: releasing a browse continuation point");
        }
    }
};

// The schema metadata is kept as a plain pointer and stays owned by the caller.
AddressSpaceService::AddressSpaceService(ConnectionServices const& connection, OperationRuntime& runtime,
                                         datatype::SchemaMetadata* schemaMetadata, PostFunction post,
                                         std::shared_ptr<LogSink> logSink)
    : ConnectedService(connection, runtime, std::move(post), "Address-space", std::move(logSink)),
      schemaMetadata_(schemaMetadata) {}

// The service is retired while the log sink is still there; after the reset, sendLog drops its
// text.
AddressSpaceService::~AddressSpaceService() {
    retire();
    logSink_.reset();
}

// Calls the handler for the request's kind. The sequence check ties the service to one calling
// sequence, on which its unguarded state relies.
void AddressSpaceService::execute(std::uint64_t operationId, OperationRequest const& request) {
    XQ_CHECK_SEQUENCE(sequence_);
    switch (request.kind()) {
// operations.def expands this macro once per address-space operation, so the cases follow that
// table and a new entry there needs a handler here.
#define XQ_ADDRESS_SPACE_OPERATION(kind, Name, Record, decoding, handler)                                              \
    XQ_OPERATION_CASE(Name, handler, operationId, request)
#include "requests/operations.def"
        default:
            // A kind without a case still gets an answer; otherwise its operation would stay
            // pending.
            return completeOperation(operationId, UA_STATUSCODE_BADSERVICEUNSUPPORTED,
                                     nlohmann::ordered_json::object());
    }
}

// Checks the record, fills in what absent members mean and passes a plain BrowseRequest to browse.
// Whatever is refused here is answered without touching the connection.
void AddressSpaceService::onBrowse(std::uint64_t operationId, requests::Browse const& request) {
    auto refuse = [&](std::uint32_t status) { sendOperationResult(operationId, status, nullptr, kLeaveOutNextOffset); };
    // The outer member is tested first, as nodeId can only be looked at once nodeToBrowse is
    // there.
    if (!request.nodeToBrowse.value || !request.nodeToBrowse.value->nodeId.value)
        return refuse(UA_STATUSCODE_BADDECODINGERROR);
    requests::BrowseDescription const& node = *request.nodeToBrowse.value;

    BrowseRequest browseRequest;
    browseRequest.nodeId = *node.nodeId.value;
    browseRequest.collectAll = request.collectAll.value.value_or(false);
    browseRequest.includeSubtypes = node.includeSubtypes.value.value_or(true);
    // Kept at 64 bits until its range is checked: narrowed first, 4294967297 would turn into 1 and
    // pass. The same holds for page size, offset and direction.
    std::uint64_t const nodeClassMask = node.nodeClassMask.value.value_or(0);
    if (request.pageSize.value) {
        std::uint64_t const pageSize = *request.pageSize.value;
        std::uint64_t const offset = request.offset.value.value_or(0);
        // A window and collect-all exclude each other, because onPage picks its ending by one or
        // the other.
        if (pageSize < 1 || pageSize > kMaxPageSize || offset > kMaxOffset || nodeClassMask > kMaxNodeClassMask ||
            browseRequest.collectAll)
            return refuse(UA_STATUSCODE_BADDECODINGERROR);
        browseRequest.pageSize = static_cast<std::uint32_t>(pageSize);
        browseRequest.offset = static_cast<std::uint32_t>(offset);
    } else if (request.offset.value || nodeClassMask > kMaxNodeClassMask) {
        // An offset means nothing without a page size, so it is refused, not ignored.
        return refuse(UA_STATUSCODE_BADDECODINGERROR);
    }
    browseRequest.nodeClassMask = static_cast<std::uint32_t>(nodeClassMask);
    // In OPC UA 0 is forward, 1 inverse and 2 both; an absent direction browses forward.
    std::uint64_t const direction = node.browseDirection.value.value_or(0);
    if (direction > 2) return refuse(UA_STATUSCODE_BADBROWSEDIRECTIONINVALID);
    browseRequest.browseDirection = static_cast<std::int32_t>(direction);
    // An empty text stands for no restriction by reference type; browse then leaves the query's
    // member as it is.
    browseRequest.referenceTypeId = node.referenceTypeId.value.value_or(std::string());
    browse(operationId, browseRequest);
}

// Starts the run for a checked request. Each failure up to the first page request is answered
// here; after that the run answers.
void AddressSpaceService::browse(std::uint64_t operationId, BrowseRequest const& request) {
    // Windows and collect-all are left unfiltered, so an offset counts references just as the
    // server lists them.
    bool const treeFilter =
        !request.collectAll && request.pageSize == 0 && isHierarchicalReferencesText(request.referenceTypeId);
    if (!connectionReady(connection_)) {
        // The connection holds pointers to the session's state, so both the pointer and what it
        // points to are tested. These values only serve the log line.
        bool const hasClient = connection_.client != nullptr && *connection_.client != nullptr;
        bool const connected = connection_.phase != nullptr && *connection_.phase == ConnectionPhase::Connected;
        // Phase 4 of the connection session: a user disconnect is under way.
        bool const disconnecting = connection_.phase != nullptr && *connection_.phase == ConnectionPhase::Disconnecting;
        completeOperation(operationId, UA_STATUSCODE_BADNOTCONNECTED, nlohmann::ordered_json::object());
        sendLog(xq::LogLevel::Error, xq::LogCategory::Application,
                std::string("Browse rejected before dispatch: client=") + (hasClient ? "true" : "false") +
                    ", connected=" + (connected ? "true" : "false") +
                    ", disconnecting=" + (disconnecting ? "true" : "false"));
        return;
    }
    // Bound before the query starts, so that the handler of even the first page has a token to
    // check.
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::BrowseQuery query;
        // The node id texts are parsed inside the try: one that throws becomes the operation's
        // status.
        query.nodeId = xq::NodeId(request.nodeId);
        query.browseDirection = static_cast<UA_BrowseDirection>(request.browseDirection);
        if (!request.referenceTypeId.empty()) query.referenceTypeId = xq::NodeId(request.referenceTypeId);
        query.includeSubtypes = request.includeSubtypes;
        query.nodeClassMask = request.nodeClassMask;
        // writeReference reads the names, node class, type definition and direction of each
        // reference, so all of them are requested.
        query.resultMask = UA_BROWSERESULTMASK_ALL;
        xq::BrowseOptions options;
        // 0 sets no limit from the client's side. With a window the server is asked for up to 1000
        // at a time whatever the window's size, so offset 5000 needs at least six pages.
        options.maxReferencesPerNode = request.pageSize != 0 ? kMaxPageSize : 0;

        auto run = std::make_shared<BrowseRun>();
        run->service = this;
        run->token = token;
        run->operationId = operationId;
        run->treeFilter = treeFilter;
        run->collectAll = request.collectAll;
        run->pageSize = request.pageSize;
        run->offset = request.offset;
        run->cursor =
            std::make_shared<xq::ClientBrowseOperation>(connectedClient(connection_).browseAsync(query, options));
        // The local pointer ends with this function; from here the page handler holds the run.
        run->requestPage();
    } catch (...) {
        // Reads the exception being handled, so it has to be called inside the catch block.
        std::uint32_t const status = currentExceptionStatus(UA_STATUSCODE_BADUNEXPECTEDERROR);
        sendOperationResult(operationId, status, nullptr, kLeaveOutNextOffset);
        sendLog(xq::LogLevel::Error, xq::LogCategory::Application, "Browse failed: " + support::statusText(status));
    }
}

namespace {

// The text of a node id as support::nodeIdText writes it; the common numeric case as its
// literal at once (digits and "ns=;i" need no escape).
void writeNodeId(json::Writer& out, xq::NodeId const& id) {
    // Other kinds of id can contain characters that need escaping, which string() takes care of.
    if (id.idType() != UA_NODEIDTYPE_NUMERIC) return out.string(support::nodeIdText(id));
    // The longest text, "ns=65535;i=4294967295" with its quotes, takes 23 characters, so the
    // conversions cannot run out of room and their error codes are not looked at.
    char buffer[40] = "\"ns=";
    char* end = std::to_chars(buffer + 4, buffer + sizeof buffer, id.namespaceIndex).ptr;
    *end++ = ';';
    *end++ = 'i';
    *end++ = '=';
    end = std::to_chars(end, buffer + sizeof buffer, id.numericId()).ptr;
    *end++ = '"';
    // raw() adds nothing, so the quotes have to be part of the buffer. Namespace 2 and id 5001
    // give "ns=2;i=5001".
    out.raw(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

// targetText, written.
void writeTarget(json::Writer& out, xq::ExpandedNodeId const& target) {
    if (target.isLocal()) return writeNodeId(out, target.nodeId);
    out.string(targetText(target));
}

// Copies nothing: the view is valid only as long as the string it was taken from, and is not
// null-terminated. A null string gives an empty view.
std::string_view view(xq::String const& text) { return {reinterpret_cast<char const*>(text.data), text.length}; }

}  // namespace

// Appends one reference as an object to the open array. The pointer must be to an
// xq::ReferenceDescription, as the cast cannot check it.
void AddressSpaceService::writeReference(json::Writer& out, void const* referenceDescription) {
    auto const& reference = *static_cast<xq::ReferenceDescription const*>(referenceDescription);
    // Reused between references: most names fit without a new allocation.
    thread_local std::string browseName;
    out.beginObject();
    out.key("nodeId"_key);
    writeTarget(out, reference.nodeId);
    out.key("browseName"_key);
    // A namespace index has at most five digits.
    char number[8];
    // Index, colon and name, as in 2:Motor. assign() drops the previous reference's text but keeps
    // its memory.
    browseName.assign(number, std::to_chars(number, number + sizeof number, reference.browseName.namespaceIndex).ptr);
    browseName.push_back(':');
    browseName.append(view(reference.browseName.name));
    out.string(browseName);
    out.key("browsePathElement"_key);
    out.string(support::browsePathElement(reference.browseName));
    out.key("displayName"_key);
    out.string(view(reference.displayName.text));
    out.key("referenceTypeId"_key);
    // The numeric form already carries its ns= prefix, even for namespace 0; the other kinds go
    // through prefixedNodeIdText.
    if (reference.referenceTypeId.idType() == UA_NODEIDTYPE_NUMERIC)
        writeNodeId(out, reference.referenceTypeId);
    else
        out.string(prefixedNodeIdText(reference.referenceTypeId));
    out.key("typeDefinitionId"_key);
    writeTarget(out, reference.typeDefinition);
    out.key("nodeClass"_key);
    out.number(static_cast<std::uint32_t>(reference.nodeClass));
    out.key("isForward"_key);
    out.boolean(reference.isForward);
    out.key("isRemote"_key);
    out.boolean(!reference.nodeId.isLocal());
    out.endObject();
}

// Leaves the object and its array open for writeReference to fill; sendOperationResult closes
// both. The good status can be written ahead because a failed browse discards this text.
void AddressSpaceService::startBrowseResult(json::Writer& out) {
    out.beginObject();
    out.key("statusCode"_key);
    out.number(0);
    out.key("continuationPoint"_key);
    out.string("");
    out.key("references"_key);
    out.beginArray();
}

// The one place a browse is answered. A failure, or no writer, gives an empty object; otherwise
// the open text is closed and handed over.
void AddressSpaceService::sendOperationResult(std::uint64_t operationId, std::uint32_t status, json::Writer* references,
                                              std::int64_t nextOffset, std::vector<std::size_t> partStarts) {
    if (status != kGood || references == nullptr)
        return completeOperation(operationId, status, nlohmann::ordered_json::object());
    // Thousands of references: the result is written as text, never built as a JSON value.
    json::Writer& out = *references;
    // Closes the array opened by startBrowseResult; the writer must still be at that level, with
    // its last reference complete.
    out.endArray();
    // Three outcomes: a number when a next window exists, null when the window was the last, and
    // no member for browses without a window. Both special values have to be negative to be told
    // apart from an offset.
    if (nextOffset >= 0) {
        out.key("nextOffset"_key);
        out.number(nextOffset);
    } else if (nextOffset != kLeaveOutNextOffset) {
        out.key("nextOffset"_key);
        out.null();
    }
    out.endObject();
    // take() empties the writer, so a result can be sent once. The part starts are positions in
    // exactly this text and must travel with it unchanged.
    runtime_.complete(operationId, OperationResult{status, nullptr, out.take(), std::move(partStarts)});
}

void AddressSpaceService::onResolveBrowsePath(std::uint64_t operationId, requests::ResolveBrowsePath const& request) {
    if (!request.path.value) return sendBrowsePathResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
    resolveBrowsePath(operationId, *request.path.value);
}

// Parses the path, asks the server to follow it and answers with the nodes found. The connection
// is checked first, so even a path that needs no server call is refused while disconnected.
void AddressSpaceService::resolveBrowsePath(std::uint64_t operationId, std::string const& text) {
    if (!connectionReady(connection_)) return sendBrowsePathResult(operationId, UA_STATUSCODE_BADNOTCONNECTED, nullptr);

    xq::BrowsePath path;
    if (std::uint32_t const status = parseBrowsePathRequest(text, path); status != kGood)
        return sendBrowsePathResult(operationId, status, nullptr);

    // A path without steps leads to its starting node, which is answered without asking the
    // server.
    if (path.relativePath.elements.empty()) {
        std::vector<BrowsePathEntry> const targets{{support::nodeIdText(path.startingNode), false}};
        return sendBrowsePathResult(operationId, kGood, &targets);
    }

    CallbackToken const token = bindOperation(operationId);
    try {
        connectedClient(connection_)
            .browsePathAsync(path)
            .then([this, token, operationId](xq::Result<xq::array<xq::ExpandedNodeId>, xq::Error> result) {
                // Comes before any use of this, since the service may be gone when the reply
                // arrives.
                if (!token.alive()) return;
                std::uint32_t status = kGood;
                // Filled with plain text here, because the server's result does not outlast the
                // handler; shared so that the posted task keeps it.
                auto targets = std::make_shared<std::vector<BrowsePathEntry>>();
                bool const held = result.hasValue();
                if (held) {
                    for (xq::ExpandedNodeId const& node : result.value())
                        targets->push_back({targetText(node), !node.isLocal()});
                } else {
                    // A result with neither value nor error must not be taken for success.
                    status = result.hasError() ? static_cast<std::uint32_t>(result.error().code())
                                               : UA_STATUSCODE_BADINVALIDSTATE;
                }
                post_([this, token, operationId, targets, held, status] {
                    // The turn between posting and running is long enough for the operation to
                    // end, so the token is asked once more.
                    if (!token.alive()) return;
                    sendBrowsePathResult(operationId, status, held ? targets.get() : nullptr);
                });
            });
    } catch (...) {
        sendBrowsePathResult(operationId, failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR), nullptr);
    }
}

// Success with no targets gives an empty list, while a failure gives an object without the member,
// so the two stay distinct.
void AddressSpaceService::sendBrowsePathResult(std::uint64_t operationId, std::uint32_t status,
                                               std::vector<BrowsePathEntry> const* targets) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == kGood && targets != nullptr) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (BrowsePathEntry const& target : *targets)
            list.push_back(nlohmann::ordered_json{{"nodeId", target.nodeId}, {"isRemote", target.isRemote}});
        result["targets"] = std::move(list);
    }
    completeOperation(operationId, status, std::move(result));
}

// Without a sink the text is dropped, so callers need not check for one.
void AddressSpaceService::sendLog(xq::LogLevel level, xq::LogCategory category, std::string text) {
    if (logSink_) logSink_->append(level, category, std::move(text));
}

}  // namespace xq::torvan
