#include "services/address_space_service.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <open62541/util.h>

#include <xq/client/browse_path.hpp>
#include <xq/client/client_browse_operation.hpp>
#include <xq/types/status_code_exception.hpp>

#include "datatype/data_type_schema.hpp"
#include "datatype/display_text.hpp"
#include "datatype/json_writer.hpp"
#include "datatype/value_json.hpp"
#include "services/service_support.hpp"
#include "services/typed_value_result.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

using namespace services;
using namespace json::literals;

namespace {

constexpr std::uint32_t kMaxPageSize = 1000;
constexpr std::uint32_t kMaxOffset = 100000;
constexpr std::uint32_t kMaxNodeClassMask = 255;
constexpr std::uint32_t kMaxPages = 255;
constexpr std::size_t kMaxCollectedEntries = 8191;
// About what one reference takes as JSON text, to size the text once per page.
constexpr std::size_t kReferenceTextBytes = 224;
constexpr std::size_t kResultEndBytes = 32;

// The reference-type texts that switch the tree filter on: HierarchicalReferences, exactly.
bool isHierarchicalReferencesText(std::string const& text) { return text == "ns=0;i=33" || text == "i=33"; }

// True when `text` has a '#' or '[' that no '&' escapes: the stack's path parser would drop
// an attribute or index range silently, and a path here names nodes only.
bool hasUnescapedSelector(std::string const& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            ++i;
            continue;
        }
        if (text[i] == '#' || text[i] == '[') return true;
    }
    return false;
}

}  // namespace

// One Browse operation: the cursor, what has been collected and the counters. The handler of
// the page in flight holds it; when no page is requested any more it ends by itself, and the
// cursor it drops releases a continuation point still open on the server.
struct AddressSpaceService::BrowseRun : std::enable_shared_from_this<BrowseRun> {
    AddressSpaceService* service = nullptr;
    CallbackToken token;
    std::uint64_t operationId = 0;
    bool treeFilter = false;
    bool collectAll = false;
    std::uint32_t pageSize = 0;
    std::uint32_t offset = 0;
    std::shared_ptr<xq::ClientBrowseOperation> cursor;
    // The result as far as it is known: written up to the references collected so far.
    std::shared_ptr<json::Writer> result = [] {
        auto writer = std::make_shared<json::Writer>();
        startBrowseResult(*writer);
        return writer;
    }();
    std::size_t count = 0;
    std::uint32_t pageCount = 0;
    std::uint32_t skipCount = 0;

    void requestPage() {
        if (!token.alive()) return;
        cursor->nextAsync().then([self = shared_from_this()](xq::Result<xq::BrowsePage, xq::Error> page) {
            try {
                self->onPage(std::move(page));
            } catch (...) {
                // Nothing may leave an SDK continuation; the operation answers BadUnexpectedError.
                self->finish(false, kBadUnexpectedError, kLeaveOutNextOffset, false);
            }
        });
    }

    void onPage(xq::Result<xq::BrowsePage, xq::Error> page) {
        if (!token.alive()) return;
        std::uint32_t status = kGood;
        bool ok = false;
        bool hasMore = false;
        bool beyondWindow = false;
        if (page.hasError()) {
            status = page.error().code();
        } else if (!page.hasValue()) {
            status = kBadInvalidState;
        } else {
            ok = true;
            hasMore = page.value().hasMore;
            std::size_t const arriving = page.value().references.size;
            // With room for what the result writes after the references.
            result->reserve(kResultEndBytes +
                            kReferenceTextBytes *
                                (pageSize != 0 ? std::min<std::size_t>(arriving, pageSize) : arriving));
            for (xq::ReferenceDescription const& reference : page.value().references) {
                if (collectAll && count > kMaxCollectedEntries) {
                    status = kBadEncodingLimitsExceeded;
                    ok = false;
                    break;
                }
                if (treeFilter &&
                    !support::isTreeReference(*reinterpret_cast<UA_ReferenceDescription const*>(&reference)))
                    continue;
                if (pageSize != 0 && skipCount < offset) {
                    ++skipCount;
                    continue;
                }
                // One more than the window holds: a next window exists.
                if (pageSize != 0 && count == pageSize) {
                    beyondWindow = true;
                    break;
                }
                writeReference(*result, &reference);
                ++count;
            }
        }

        if (pageSize == 0 && !collectAll) {
            if (ok && hasMore && count == 0) return requestPage();
            return finish(ok, status, kLeaveOutNextOffset, hasMore);
        }
        if (pageSize != 0) {
            if (beyondWindow) {
                return finish(ok, status, static_cast<std::int64_t>(offset) + pageSize, hasMore);
            }
            if (++pageCount > kMaxPages && hasMore)
                return finish(false, kBadEncodingLimitsExceeded, kNullNextOffset, hasMore);
            if (ok && hasMore) return requestPage();
            return finish(ok, status, kNullNextOffset, hasMore);
        }
        if (++pageCount > kMaxPages && hasMore) {
            status = kBadEncodingLimitsExceeded;
            ok = false;
        }
        if (ok && hasMore) return requestPage();
        finish(ok, status, kLeaveOutNextOffset, hasMore);
    }

    void finish(bool ok, std::uint32_t status, std::int64_t nextOffset, bool hasMore) {
        service->post_(
            [service = service, token = token, operationId = operationId, result = result, ok, status, nextOffset] {
                if (!token.alive()) return;
                service->sendOperationResult(operationId, status, ok ? result.get() : nullptr, nextOffset);
                if (!ok)
                    service->sendLog(xq::LogLevel::Error, xq::LogCategory::Application,
                                     "Browse failed: " + support::statusText(status));
            });
        if (!hasMore) return;
        // The answer is known: give the server its continuation point back now. The handler
        // keeps the cursor until the release has been answered; its outcome changes nothing.
        try {
            cursor->releaseAsync().then([keep = cursor](xq::Result<void, xq::Error>) {});
        } catch (...) {
            logCaught("AddressSpaceService: releasing a browse continuation point");
        }
    }
};

AddressSpaceService::AddressSpaceService(ConnectionServices const& connection, OperationRuntime& runtime,
                                         datatype::SchemaMetadata* schemaMetadata, PostFunction post,
                                         std::shared_ptr<LogSink> logSink)
    : connection_(connection),
      runtime_(runtime),
      schemaMetadata_(schemaMetadata),
      post_(std::move(post)),
      logSink_(logSink ? std::move(logSink) : std::make_shared<NullLogSink>()) {
    if (!post_) throw std::invalid_argument("Address-space service needs a post function");
}

AddressSpaceService::~AddressSpaceService() {
    // First, so that every continuation still in flight finds its token dead.
    lifetime_.retire();
    logSink_.reset();
    post_ = nullptr;
}

void AddressSpaceService::execute(std::uint64_t operationId, OperationRequest const& request) {
    XQ_CHECK_SEQUENCE(sequence_);
    switch (request.kind()) {
        case OperationKind::PrepareAddNodeAttributes:
            return onPrepareAddNodeAttributes(operationId,
                                              std::get<requests::PrepareAddNodeAttributes>(*request.request));
        case OperationKind::AddNode: return onAddNode(operationId, std::get<requests::AddNode>(*request.request));
        case OperationKind::AddReference:
            return onAddReference(operationId, std::get<requests::AddReference>(*request.request));
        case OperationKind::DeleteNode:
            return onDeleteNode(operationId, std::get<requests::DeleteNode>(*request.request));
        case OperationKind::DeleteReference:
            return onDeleteReference(operationId, std::get<requests::DeleteReference>(*request.request));
        case OperationKind::Browse: return onBrowse(operationId, std::get<requests::Browse>(*request.request));
        case OperationKind::ResolveBrowsePath:
            return onResolveBrowsePath(operationId, std::get<requests::ResolveBrowsePath>(*request.request));
        default: return completeOperation(operationId, kBadServiceUnsupported, nlohmann::ordered_json::object());
    }
}

void AddressSpaceService::onBrowse(std::uint64_t operationId, requests::Browse const& request) {
    auto refuse = [&](std::uint32_t status) { sendOperationResult(operationId, status, nullptr, kLeaveOutNextOffset); };
    if (!request.nodeToBrowse.value || !request.nodeToBrowse.value->nodeId.value) return refuse(kBadDecodingError);
    requests::BrowseDescription const& node = *request.nodeToBrowse.value;

    BrowseRequest browseRequest;
    browseRequest.nodeId = *node.nodeId.value;
    browseRequest.collectAll = request.collectAll.value.value_or(false);
    browseRequest.includeSubtypes = node.includeSubtypes.value.value_or(true);
    std::uint64_t const nodeClassMask = node.nodeClassMask.value.value_or(0);
    if (request.pageSize.value) {
        std::uint64_t const pageSize = *request.pageSize.value;
        std::uint64_t const offset = request.offset.value.value_or(0);
        if (pageSize < 1 || pageSize > kMaxPageSize || offset > kMaxOffset || nodeClassMask > kMaxNodeClassMask ||
            browseRequest.collectAll)
            return refuse(kBadDecodingError);
        browseRequest.pageSize = static_cast<std::uint32_t>(pageSize);
        browseRequest.offset = static_cast<std::uint32_t>(offset);
    } else if (request.offset.value || nodeClassMask > kMaxNodeClassMask) {
        return refuse(kBadDecodingError);
    }
    browseRequest.nodeClassMask = static_cast<std::uint32_t>(nodeClassMask);
    std::uint64_t const direction = node.browseDirection.value.value_or(0);
    if (direction > 2) return refuse(kBadBrowseDirectionInvalid);
    browseRequest.browseDirection = static_cast<std::int32_t>(direction);
    browseRequest.referenceTypeId = node.referenceTypeId.value.value_or(std::string());
    browse(operationId, browseRequest);
}

void AddressSpaceService::browse(std::uint64_t operationId, BrowseRequest const& request) {
    bool const treeFilter =
        !request.collectAll && request.pageSize == 0 && isHierarchicalReferencesText(request.referenceTypeId);
    if (!connectionReady(connection_)) {
        bool const hasClient = connection_.client != nullptr && *connection_.client != nullptr;
        bool const connected = connection_.state != nullptr && *connection_.state == 3;
        // Phase 4 of the connection session: a user disconnect is under way.
        bool const disconnecting = connection_.state != nullptr && *connection_.state == 4;
        completeOperation(operationId, kBadNotConnected, nlohmann::ordered_json::object());
        sendLog(xq::LogLevel::Error, xq::LogCategory::Application,
                std::string("Browse rejected before dispatch: client=") + (hasClient ? "true" : "false") +
                    ", connected=" + (connected ? "true" : "false") +
                    ", disconnecting=" + (disconnecting ? "true" : "false"));
        return;
    }
    CallbackToken const token = runtime_.bind(operationId, serviceToken(lifetime_, connection_));
    try {
        xq::BrowseQuery query;
        query.nodeId = xq::NodeId(request.nodeId);
        query.browseDirection = static_cast<UA_BrowseDirection>(request.browseDirection);
        if (!request.referenceTypeId.empty()) query.referenceTypeId = xq::NodeId(request.referenceTypeId);
        query.includeSubtypes = request.includeSubtypes;
        query.nodeClassMask = request.nodeClassMask;
        query.resultMask = UA_BROWSERESULTMASK_ALL;
        xq::BrowseOptions options;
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
        run->requestPage();
    } catch (...) {
        std::uint32_t const status = currentExceptionStatus(kBadUnexpectedError);
        sendOperationResult(operationId, status, nullptr, kLeaveOutNextOffset);
        sendLog(xq::LogLevel::Error, xq::LogCategory::Application, "Browse failed: " + support::statusText(status));
    }
}

namespace {

// The text of a node id as support::nodeIdText writes it; the common numeric case as its
// literal at once (digits and "ns=;i" need no escape).
void writeNodeId(json::Writer& out, xq::NodeId const& id) {
    if (id.idType() != UA_NODEIDTYPE_NUMERIC) return out.string(support::nodeIdText(id));
    char buffer[40] = "\"ns=";
    char* end = std::to_chars(buffer + 4, buffer + sizeof buffer, id.namespaceIndex).ptr;
    *end++ = ';';
    *end++ = 'i';
    *end++ = '=';
    end = std::to_chars(end, buffer + sizeof buffer, id.numericId()).ptr;
    *end++ = '"';
    out.raw(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

// targetText, written.
void writeTarget(json::Writer& out, xq::ExpandedNodeId const& target) {
    if (target.isLocal()) return writeNodeId(out, target.nodeId);
    out.string(targetText(target));
}

std::string_view view(xq::String const& text) { return {reinterpret_cast<char const*>(text.data), text.length}; }

}  // namespace

void AddressSpaceService::writeReference(json::Writer& out, void const* referenceDescription) {
    auto const& reference = *static_cast<xq::ReferenceDescription const*>(referenceDescription);
    // Reused between references: most names fit without a new allocation.
    thread_local std::string browseName;
    out.beginObject();
    out.key("nodeId"_key);
    writeTarget(out, reference.nodeId);
    out.key("browseName"_key);
    char number[8];
    browseName.assign(number, std::to_chars(number, number + sizeof number, reference.browseName.namespaceIndex).ptr);
    browseName.push_back(':');
    browseName.append(view(reference.browseName.name));
    out.string(browseName);
    out.key("browsePathElement"_key);
    out.string(support::browsePathElement(reference.browseName));
    out.key("displayName"_key);
    out.string(view(reference.displayName.text));
    out.key("referenceTypeId"_key);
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

void AddressSpaceService::startBrowseResult(json::Writer& out) {
    out.beginObject();
    out.key("statusCode"_key);
    out.number(0);
    out.key("continuationPoint"_key);
    out.string("");
    out.key("references"_key);
    out.beginArray();
}

void AddressSpaceService::sendOperationResult(std::uint64_t operationId, std::uint32_t status, json::Writer* references,
                                              std::int64_t nextOffset) {
    if (status != kGood || references == nullptr)
        return completeOperation(operationId, status, nlohmann::ordered_json::object());
    // Thousands of references: the result is written as text, never built as a JSON value.
    json::Writer& out = *references;
    out.endArray();
    if (nextOffset >= 0) {
        out.key("nextOffset"_key);
        out.number(nextOffset);
    } else if (nextOffset != kLeaveOutNextOffset) {
        out.key("nextOffset"_key);
        out.null();
    }
    out.endObject();
    runtime_.complete(operationId, OperationResult{status, nullptr, out.take()});
}

void AddressSpaceService::onResolveBrowsePath(std::uint64_t operationId, requests::ResolveBrowsePath const& request) {
    if (!request.path.value) return sendBrowsePathResult(operationId, kBadDecodingError, nullptr);
    resolveBrowsePath(operationId, *request.path.value);
}

void AddressSpaceService::resolveBrowsePath(std::uint64_t operationId, std::string const& text) {
    if (!connectionReady(connection_)) return sendBrowsePathResult(operationId, kBadNotConnected, nullptr);

    xq::BrowsePath path;
    path.startingNode = xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder);
    std::string const prefix = text.substr(0, text.find('/'));
    std::string rest;
    UA_NodeId start = UA_NODEID_NULL;
    bool const explicitStart =
        !prefix.empty() &&
        UA_NodeId_parse(&start,
                        UA_String{prefix.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(prefix.data()))}) ==
            UA_STATUSCODE_GOOD;
    if (explicitStart) {
        // A bare node id only: no attribute, no index range.
        bool const bare = !hasUnescapedSelector(prefix);
        if (bare) UA_NodeId_copy(&start, reinterpret_cast<UA_NodeId*>(&path.startingNode));
        UA_NodeId_clear(&start);
        if (!bare) return sendBrowsePathResult(operationId, kBadDecodingError, nullptr);
        std::size_t const slash = text.find('/');
        if (slash != std::string::npos) rest = text.substr(slash);
    } else if (!text.empty()) {
        rest = text.front() == '/' ? text : "/" + text;
    }

    if (!rest.empty()) {
        if (hasUnescapedSelector(rest)) return sendBrowsePathResult(operationId, kBadDecodingError, nullptr);
        UA_RelativePath parsed;
        UA_RelativePath_init(&parsed);
        UA_StatusCode const status = UA_RelativePath_parse(
            &parsed, UA_String{rest.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(rest.data()))});
        if (status != UA_STATUSCODE_GOOD) {
            UA_RelativePath_clear(&parsed);
            return sendBrowsePathResult(operationId, status, nullptr);
        }
        auto* target = reinterpret_cast<UA_RelativePath*>(&path.relativePath);
        UA_RelativePath_clear(target);
        *target = parsed;  // taken over
    }

    if (path.relativePath.elements.empty()) {
        std::vector<BrowsePathEntry> const targets{{support::nodeIdText(path.startingNode), false}};
        return sendBrowsePathResult(operationId, kGood, &targets);
    }

    CallbackToken const token = runtime_.bind(operationId, serviceToken(lifetime_, connection_));
    try {
        connectedClient(connection_)
            .browsePathAsync(path)
            .then([this, token, operationId](xq::Result<xq::array<xq::ExpandedNodeId>, xq::Error> result) {
                if (!token.alive()) return;
                std::uint32_t status = kGood;
                auto targets = std::make_shared<std::vector<BrowsePathEntry>>();
                bool const held = result.hasValue();
                if (held) {
                    for (xq::ExpandedNodeId const& node : result.value())
                        targets->push_back({targetText(node), !node.isLocal()});
                } else {
                    status = result.hasError() ? static_cast<std::uint32_t>(result.error().code()) : kBadInvalidState;
                }
                post_([this, token, operationId, targets, held, status] {
                    if (!token.alive()) return;
                    sendBrowsePathResult(operationId, status, held ? targets.get() : nullptr);
                });
            });
    } catch (...) {
        sendBrowsePathResult(operationId, currentExceptionStatus(kBadUnexpectedError), nullptr);
    }
}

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

void AddressSpaceService::sendLog(xq::LogLevel level, xq::LogCategory category, std::string text) {
    if (logSink_) logSink_->append(level, category, std::move(text));
}

void AddressSpaceService::completeOperation(std::uint64_t operationId, std::uint32_t status,
                                            nlohmann::ordered_json value) {
    runtime_.complete(operationId, OperationResult{status, std::move(value)});
}

}  // namespace xq::torvan

// --- Node management -------------------------------------------------------------------------

namespace xq::torvan {

namespace {

// The attribute structure of each concrete node class.
UA_DataType const* attributesType(std::uint32_t nodeClass) {
    switch (nodeClass) {
        case UA_NODECLASS_OBJECT: return &UA_TYPES[UA_TYPES_OBJECTATTRIBUTES];
        case UA_NODECLASS_VARIABLE: return &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES];
        case UA_NODECLASS_METHOD: return &UA_TYPES[UA_TYPES_METHODATTRIBUTES];
        case UA_NODECLASS_OBJECTTYPE: return &UA_TYPES[UA_TYPES_OBJECTTYPEATTRIBUTES];
        case UA_NODECLASS_VARIABLETYPE: return &UA_TYPES[UA_TYPES_VARIABLETYPEATTRIBUTES];
        case UA_NODECLASS_REFERENCETYPE: return &UA_TYPES[UA_TYPES_REFERENCETYPEATTRIBUTES];
        case UA_NODECLASS_DATATYPE: return &UA_TYPES[UA_TYPES_DATATYPEATTRIBUTES];
        case UA_NODECLASS_VIEW: return &UA_TYPES[UA_TYPES_VIEWATTRIBUTES];
        default: return nullptr;
    }
}

// The default attribute structure of the class as a Variant. Every default is set here, not
// taken from the stack's *_default constants: those differ between stack versions (the
// variable value rank among them).
xq::Variant defaultAttributes(std::uint32_t nodeClass, UA_LocalizedText const& displayName) {
    UA_DataType const* type = attributesType(nodeClass);
    if (type == nullptr) throw static_cast<unsigned int>(UA_STATUSCODE_BADNODECLASSINVALID);
    xq::Variant value(type);  // an initialised structure: empty texts, zero masks
    void* data = value.data();
    auto common = [&](auto& attributes) {
        attributes.specifiedAttributes = UA_NODEATTRIBUTESMASK_DISPLAYNAME;
        UA_LocalizedText_copy(&displayName, &attributes.displayName);
    };
    switch (nodeClass) {
        case UA_NODECLASS_OBJECT: common(*static_cast<UA_ObjectAttributes*>(data)); break;
        case UA_NODECLASS_VARIABLE: {
            auto& a = *static_cast<UA_VariableAttributes*>(data);
            common(a);
            a.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
            a.valueRank = UA_VALUERANK_SCALAR;
            a.accessLevel =
                UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_STATUSWRITE | UA_ACCESSLEVELMASK_TIMESTAMPWRITE;
            a.userAccessLevel = 0;
            a.minimumSamplingInterval = 0.0;
            a.historizing = false;
            break;
        }
        case UA_NODECLASS_METHOD: {
            auto& a = *static_cast<UA_MethodAttributes*>(data);
            common(a);
            a.executable = true;
            a.userExecutable = true;
            break;
        }
        case UA_NODECLASS_OBJECTTYPE: common(*static_cast<UA_ObjectTypeAttributes*>(data)); break;
        case UA_NODECLASS_VARIABLETYPE: {
            auto& a = *static_cast<UA_VariableTypeAttributes*>(data);
            common(a);
            a.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
            a.valueRank = UA_VALUERANK_SCALAR;
            a.isAbstract = false;
            break;
        }
        case UA_NODECLASS_REFERENCETYPE: common(*static_cast<UA_ReferenceTypeAttributes*>(data)); break;
        case UA_NODECLASS_DATATYPE: common(*static_cast<UA_DataTypeAttributes*>(data)); break;
        case UA_NODECLASS_VIEW: common(*static_cast<UA_ViewAttributes*>(data)); break;
    }
    return value;
}

bool nodeClassFits(std::uint64_t value, bool allowZero) {
    if (value > 0xFFFFFFFFu) return false;
    return (allowZero && value == 0) || support::isConcreteNodeClass(static_cast<unsigned int>(value));
}

}  // namespace

template <typename Response, typename Pending>
void AddressSpaceService::sendItem(CallbackToken const& token, Pending&& pending,
                                   std::function<void(std::uint32_t, AddNodeEntry const*)> write) {
    std::move(pending).then([this, token, write](xq::Result<Response, xq::Error> result) {
        if (!token.alive()) return;
        std::uint32_t status = kBadInvalidState;
        auto entry = std::make_shared<AddNodeEntry>();
        if (result.hasValue()) {
            Response const& response = result.value();
            status = response.responseHeader.serviceResult;
            if (status == kGood) {
                if (response.results.size != 1) {
                    status = kBadUnexpectedError;
                } else if constexpr (std::is_same_v<Response, xq::AddNodesResponse>) {
                    entry->statusCode = response.results[0].statusCode;
                    entry->addedNodeId = support::nodeIdText(response.results[0].addedNodeId);
                } else {
                    entry->statusCode = response.results[0];
                }
            }
        } else if (result.hasError()) {
            status = result.error().code();
        }
        post_([token, write, status, entry] {
            if (token.alive()) write(status, status == kGood ? entry.get() : nullptr);
        });
    });
}

void AddressSpaceService::onPrepareAddNodeAttributes(std::uint64_t operationId,
                                                     requests::PrepareAddNodeAttributes const& request) {
    if (!request.nodeClass.value || !request.browseName.value || !nodeClassFits(*request.nodeClass.value, false))
        return completeOperation(operationId, kBadDecodingError, nlohmann::ordered_json::object());
    prepareAddNodeAttributes(operationId, static_cast<std::uint32_t>(*request.nodeClass.value),
                             *request.browseName.value);
}

void AddressSpaceService::prepareAddNodeAttributes(std::uint64_t operationId, std::uint32_t nodeClass,
                                                   std::string const& browseName) {
    TypedValueResult record;
    try {
        xq::QualifiedName const name(browseName);
        UA_LocalizedText displayName;
        UA_LocalizedText_init(&displayName);
        displayName.text = *reinterpret_cast<UA_String const*>(&name.name);  // borrowed for the copy below
        xq::Variant const value = defaultAttributes(nodeClass, displayName);
        datatype::EncodedValue encoded = datatype::encodeValue(value, value.type(), schemaMetadata_);
        record.valueJson = std::move(encoded.valueJson);
        record.dataTypeId = encoded.dataTypeId;
        record.runtimeDataTypeId = encoded.dataTypeId;
        record.schemasJson = std::move(encoded.schemasJson);
        record.schemaComplete = encoded.schemasComplete;
        record.writable = true;
        record.valueRank = -1;
        record.noSubDataTypes = true;
    } catch (...) {
        return completeOperation(operationId, currentExceptionStatus(kBadDecodingError),
                                 nlohmann::ordered_json::object());
    }
    runtime_.complete(operationId, typedValueResult(kGood, &record));
}

void AddressSpaceService::onAddNode(std::uint64_t operationId, requests::AddNode const& request) {
    if (!request.parentNodeId.value || !request.referenceTypeId.value || !request.requestedNewNodeId.value ||
        !request.browseName.value || !request.nodeClass.value || !request.nodeAttributesJson.value ||
        !request.typeDefinition.value || !nodeClassFits(*request.nodeClass.value, false))
        return sendAddNodeResult(operationId, kBadDecodingError, nullptr);
    addNode(operationId,
            {*request.parentNodeId.value, *request.referenceTypeId.value, *request.requestedNewNodeId.value,
             *request.browseName.value, static_cast<std::uint32_t>(*request.nodeClass.value),
             *request.nodeAttributesJson.value, *request.typeDefinition.value});
}

void AddressSpaceService::addNode(std::uint64_t operationId, AddNodeRequest const& request) {
    if (!connectionReady(connection_)) return sendAddNodeResult(operationId, kBadNotConnected, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::Client& client = connectedClient(connection_);
        xq::Variant const decoded =
            datatype::decodeValue(request.nodeAttributesJson, client.config().rawCustomDataTypes());
        UA_DataType const* wanted = attributesType(request.nodeClass);
        xq::ExtensionObject attributes;
        if (decoded.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] || decoded.type() == wanted) {
            if (!decoded.isScalar()) throw static_cast<unsigned int>(kBadDecodingError);
            if (decoded.type() == wanted)
                attributes = xq::ExtensionObject(decoded.data(), wanted);
            else
                attributes = *static_cast<xq::ExtensionObject const*>(decoded.data());
        }
        auto const& raw = *reinterpret_cast<UA_ExtensionObject const*>(&attributes);
        bool const accepted =
            (raw.encoding == UA_EXTENSIONOBJECT_DECODED || raw.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
            raw.content.decoded.type == wanted && raw.content.decoded.data != nullptr;
        if (!accepted) return sendAddNodeResult(operationId, UA_STATUSCODE_BADNODEATTRIBUTESINVALID, nullptr);

        xq::AddNodesRequest call;
        call.nodesToAdd = xq::array<xq::AddNodesItem>(1);
        xq::AddNodesItem& item = call.nodesToAdd[0];
        item.parentNodeId = xq::ExpandedNodeId(request.parentNodeId);
        item.referenceTypeId = xq::NodeId(request.referenceTypeId);
        item.requestedNewNodeId = xq::ExpandedNodeId(request.requestedNewNodeId);
        item.browseName = xq::QualifiedName(request.browseName);
        item.nodeClass = static_cast<xq::NodeClass>(request.nodeClass);
        item.nodeAttributes = std::move(attributes);
        item.typeDefinition = xq::ExpandedNodeId(request.typeDefinition);
        sendItem<xq::AddNodesResponse>(token, client.serviceCalls.addNodesAsync(call),
                                       [this, operationId](std::uint32_t status, AddNodeEntry const* entry) {
                                           sendAddNodeResult(operationId, status, entry);
                                       });
    } catch (...) {
        sendAddNodeResult(operationId, currentExceptionStatus(kBadDecodingError), nullptr);
    }
}

void AddressSpaceService::onAddReference(std::uint64_t operationId, requests::AddReference const& request) {
    if (!request.sourceNodeId.value || !request.referenceTypeId.value || !request.isForward.value ||
        !request.targetServerUri.value || !request.targetNodeId.value || !request.targetNodeClass.value ||
        !nodeClassFits(*request.targetNodeClass.value, true))
        return sendAddReferenceResult(operationId, kBadDecodingError, nullptr);
    addReference(operationId, *request.sourceNodeId.value, *request.referenceTypeId.value, *request.isForward.value,
                 *request.targetServerUri.value, *request.targetNodeId.value,
                 static_cast<std::uint32_t>(*request.targetNodeClass.value));
}

void AddressSpaceService::addReference(std::uint64_t operationId, std::string const& sourceNodeId,
                                       std::string const& referenceTypeId, bool isForward,
                                       std::string const& targetServerUri, std::string const& targetNodeId,
                                       std::uint32_t targetNodeClass) {
    if (!connectionReady(connection_)) return sendAddReferenceResult(operationId, kBadNotConnected, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::AddReferencesRequest call;
        call.referencesToAdd = xq::array<xq::AddReferencesItem>(1);
        xq::AddReferencesItem& item = call.referencesToAdd[0];
        item.sourceNodeId = xq::NodeId(sourceNodeId);
        item.referenceTypeId = xq::NodeId(referenceTypeId);
        item.isForward = isForward;
        item.targetServerUri = xq::String(targetServerUri);
        item.targetNodeId = xq::ExpandedNodeId(targetNodeId);
        item.targetNodeClass = static_cast<xq::NodeClass>(targetNodeClass);
        sendItem<xq::AddReferencesResponse>(token, connectedClient(connection_).serviceCalls.addReferencesAsync(call),
                                            [this, operationId](std::uint32_t status, AddNodeEntry const* entry) {
                                                sendAddReferenceResult(operationId, status,
                                                                       entry ? &entry->statusCode : nullptr);
                                            });
    } catch (...) {
        sendAddReferenceResult(operationId, currentExceptionStatus(kBadDecodingError), nullptr);
    }
}

void AddressSpaceService::onDeleteNode(std::uint64_t operationId, requests::DeleteNode const& request) {
    if (!request.nodeId.value || !request.deleteTargetReferences.value)
        return sendDeleteNodeResult(operationId, kBadDecodingError, nullptr);
    deleteNode(operationId, *request.nodeId.value, *request.deleteTargetReferences.value);
}

void AddressSpaceService::deleteNode(std::uint64_t operationId, std::string const& nodeId,
                                     bool deleteTargetReferences) {
    if (!connectionReady(connection_)) return sendDeleteNodeResult(operationId, kBadNotConnected, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::DeleteNodesRequest call;
        call.nodesToDelete = xq::array<xq::DeleteNodesItem>(1);
        call.nodesToDelete[0].nodeId = xq::NodeId(nodeId);
        call.nodesToDelete[0].deleteTargetReferences = deleteTargetReferences;
        sendItem<xq::DeleteNodesResponse>(token, connectedClient(connection_).serviceCalls.deleteNodesAsync(call),
                                          [this, operationId](std::uint32_t status, AddNodeEntry const* entry) {
                                              sendDeleteNodeResult(operationId, status,
                                                                   entry ? &entry->statusCode : nullptr);
                                          });
    } catch (...) {
        sendDeleteNodeResult(operationId, currentExceptionStatus(kBadDecodingError), nullptr);
    }
}

void AddressSpaceService::onDeleteReference(std::uint64_t operationId, requests::DeleteReference const& request) {
    if (!request.sourceNodeId.value || !request.referenceTypeId.value || !request.isForward.value ||
        !request.targetNodeId.value || !request.deleteBidirectional.value)
        return sendDeleteReferenceResult(operationId, kBadDecodingError, nullptr);
    deleteReference(operationId, *request.sourceNodeId.value, *request.referenceTypeId.value, *request.isForward.value,
                    *request.targetNodeId.value, *request.deleteBidirectional.value);
}

void AddressSpaceService::deleteReference(std::uint64_t operationId, std::string const& sourceNodeId,
                                          std::string const& referenceTypeId, bool isForward,
                                          std::string const& targetNodeId, bool deleteBidirectional) {
    if (!connectionReady(connection_)) return sendDeleteReferenceResult(operationId, kBadNotConnected, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::DeleteReferencesRequest call;
        call.referencesToDelete = xq::array<xq::DeleteReferencesItem>(1);
        xq::DeleteReferencesItem& item = call.referencesToDelete[0];
        item.sourceNodeId = xq::NodeId(sourceNodeId);
        item.referenceTypeId = xq::NodeId(referenceTypeId);
        item.isForward = isForward;
        item.targetNodeId = xq::ExpandedNodeId(targetNodeId);
        item.deleteBidirectional = deleteBidirectional;
        sendItem<xq::DeleteReferencesResponse>(
            token, connectedClient(connection_).serviceCalls.deleteReferencesAsync(call),
            [this, operationId](std::uint32_t status, AddNodeEntry const* entry) {
                sendDeleteReferenceResult(operationId, status, entry ? &entry->statusCode : nullptr);
            });
    } catch (...) {
        sendDeleteReferenceResult(operationId, currentExceptionStatus(kBadDecodingError), nullptr);
    }
}

namespace {

nlohmann::ordered_json itemResult(std::uint32_t status, std::uint32_t const* itemStatus) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == kGood && itemStatus != nullptr) {
        result["statusCode"] = *itemStatus;
        result["statusCodeName"] = UA_StatusCode_name(*itemStatus);
    }
    return result;
}

}  // namespace

void AddressSpaceService::sendAddNodeResult(std::uint64_t operationId, std::uint32_t status,
                                            AddNodeEntry const* entry) {
    nlohmann::ordered_json result = itemResult(status, entry ? &entry->statusCode : nullptr);
    if (status == kGood && entry != nullptr) result["addedNodeId"] = entry->addedNodeId;
    completeOperation(operationId, status, std::move(result));
}

void AddressSpaceService::sendAddReferenceResult(std::uint64_t operationId, std::uint32_t status,
                                                 std::uint32_t const* itemStatus) {
    completeOperation(operationId, status, itemResult(status, itemStatus));
}

void AddressSpaceService::sendDeleteNodeResult(std::uint64_t operationId, std::uint32_t status,
                                               std::uint32_t const* itemStatus) {
    completeOperation(operationId, status, itemResult(status, itemStatus));
}

void AddressSpaceService::sendDeleteReferenceResult(std::uint64_t operationId, std::uint32_t status,
                                                    std::uint32_t const* itemStatus) {
    completeOperation(operationId, status, itemResult(status, itemStatus));
}

CallbackToken AddressSpaceService::bindOperation(std::uint64_t operationId) {
    XQ_CHECK_SEQUENCE(sequence_);
    return runtime_.bind(operationId, serviceToken(lifetime_, connection_));
}

}  // namespace xq::torvan
