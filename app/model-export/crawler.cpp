// The crawler: one object driven by the continuations of its own requests. Phases, in order:
// namespaces and limits, namespace metadata, the browse queue from RootFolder, the attribute
// pass, the type closure (with the data types the values need), the value pass, and the
// final assembly. Each pending continuation holds the crawler; the cancel function holds it
// weakly. All members but `cancelRequested` belong to the thread that delivers the answers.
// The pure parts live beside it: the node records (node_records), batching (read_batches), the
// attribute decoding (attribute_decoding), the type closure (type_closure) and the building of
// data types (data_type_preparation).
#include "model-export/crawler.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <xq/types/browse_description.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/read_value_id.hpp>
#include <xq/types/reference_description.hpp>
#include <xq/types/status_code_exception.hpp>

#include "model-export/attribute_decoding.hpp"
#include "model-export/data_type_preparation.hpp"
#include "model-export/node_records.hpp"
#include "model-export/read_batches.hpp"
#include "model-export/stack_views.hpp"
#include "model-export/type_closure.hpp"
#include "model-export/type_hierarchy.hpp"
#include "model-export/value_renumbering.hpp"
#include "support/caught.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::model_export {

// Gives the name followed by the code, for example "BadNotConnected (0x808A0000)". The code part
// takes 13 characters and a null, so the buffer has room to spare.
std::string describeStatus(xq::StatusCode status) {
    char code[32];
    std::snprintf(code, sizeof code, " (0x%08X)", static_cast<unsigned>(static_cast<UA_StatusCode>(status)));
    return std::string(UA_StatusCode_name(status)) + code;
}

namespace {

// The crawler's own parts, beside it in the folder.
using namespace detail;

ModelNodeId const referencesType = ModelNodeId::ns0(31);
ModelNodeId const hasPropertyType = ModelNodeId::ns0(46);
ModelNodeId const dataTypeEncodingType = ModelNodeId::ns0(76);
ModelNodeId const rootFolder = ModelNodeId::ns0(84);
ModelNodeId const serverObject = ModelNodeId::ns0(2253);

constexpr char const* kOperation = "ExportInformationModel";
// A browse of the queue asks for about this many references: its answer is held whole (by the
// server, the stack and the crawl) until its nodes are worked through, so the next batch takes
// as many nodes as fit at the last batch's references per node, and at most kMaxBrowseBatch
// (larger batches gain little speed and hold more memory at their peak).
constexpr std::size_t kReferencesPerBrowse = 500;
constexpr std::size_t kMaxBrowseBatch = 20;
// The first batch's size, before any references per node are known.
constexpr std::size_t kFirstBrowseBatch = 5;

// What one node's browse gave. The references gather the first answer and those of the BrowseNext
// calls after it. A bad status may stand beside references that came before the failure, so the
// status has to be looked at first.
struct BrowseOutcome {
    xq::StatusCode status;
    std::vector<xq::ReferenceDescription> references;
};

// Moves the references of a browse result into a vector, leaving the result without them.
void takeReferences(UA_BrowseResult& result, std::vector<xq::ReferenceDescription>& into) {
    // With the room reserved, emplace_back cannot allocate in the loop, so no exception can come
    // between taking over the pointers of one reference and clearing the source.
    into.reserve(into.size() + result.referencesSize);
    for (std::size_t k = 0; k < result.referencesSize; ++k) {
        into.emplace_back();
        // A move by bytes: the wrapper is taken to have the layout of the C structure, and the
        // fresh element owns nothing that overwriting could lose. The strings and ids belong to
        // the vector from here on.
        std::memcpy(static_cast<void*>(&into.back()), &result.references[k], sizeof(UA_ReferenceDescription));
    }
    // Only the array's block is freed and not its elements, whose memory the vector now owns;
    // deleting the array with its elements would free that memory twice. The sentinel stands for
    // an empty array and is no heap block.
    if (result.references != UA_EMPTY_ARRAY_SENTINEL) UA_free(result.references);
    result.references = nullptr;
    result.referencesSize = 0;
}

using BrowseDone = std::function<void(xq::Result<std::vector<BrowseOutcome>, xq::Error>)>;
using ReadDone = std::function<void(xq::Result<std::vector<xq::DataValue>, xq::Error>)>;
// The streaming form of a read: items are made when their request is sent, answers are handed
// over batch by batch in item order, and the end reports success or the error.
using ReadItem = std::function<xq::ReadValueId(std::size_t index)>;
using ReadBatch = std::function<void(std::size_t offset, std::vector<xq::DataValue>& values)>;
using ReadEnd = std::function<void(xq::Result<void, xq::Error>)>;
using IdSet = std::unordered_set<ModelNodeId>;

// Has to be owned by a shared_ptr before start is called, since the first request already uses
// shared_from_this. onComplete is reached only through complete, which calls it once; answers that
// arrive later are dropped because finished is set.
class Crawler : public std::enable_shared_from_this<Crawler> {
public:
    // One browse of many nodes, shared by the chain of requests that answers it. The outcomes grow
    // in the order of the descriptions, so their number is also the index of the first description
    // not sent yet. While continuationPoints holds anything, the next request is a BrowseNext and
    // not a Browse.
    struct BrowseState {
        std::vector<xq::BrowseDescription> descriptions;
        std::vector<BrowseOutcome> outcomes;
        std::vector<std::pair<std::size_t, xq::ByteString>> continuationPoints;
        // Nodes the server had no continuation point left for, by index: browsed again once
        // the points given out so far are followed to their end.
        std::deque<std::size_t> refused;
    };
    // One streamed read, shared by its requests in flight. Once finished is set, pump sends
    // nothing more and late answers are ignored. A cancelled read does not call onEnd, because
    // checkCancelled has by then completed the export itself.
    struct ReadState {
        explicit ReadState(std::size_t total) : batches(total) {}

        // Only the answers that came before an earlier batch's are kept, so a read holds a
        // few batches of answers however many items it has.
        ReadBatches batches;
        ReadItem item;
        ReadBatch onBatch;
        ReadEnd onEnd;
        bool countsAttributes = false;
        bool finished = false;
    };

    Crawler(std::unique_ptr<CrawlServices> s, InformationModelExportOptions o,
            std::function<void(xq::Result<InformationModel, xq::Error>)> done)
        : services(std::move(s)), options(std::move(o)), onComplete(std::move(done)) {
        // The seed of the set: namespace 0 nodes reached from a member join it in
        // processReference, apart from the few listed there.
        serverSubtree.insert(serverObject);
    }

    void start();
    // Only raises the flag. The export ends with its completion at the next checkCancelled, which
    // may be as late as the next answer.
    void cancel() { cancelRequested.exchange(true); }

    std::unique_ptr<CrawlServices> services;
    InformationModelExportOptions options;
    std::function<void(xq::Result<InformationModel, xq::Error>)> onComplete;
    std::atomic<bool> cancelRequested{false};
    bool finished = false;
    InformationModelExportProgress counters;
    // The two batch limits only go down: first to what the server states, then further when it
    // refuses a request as too large. A lowered limit stays for the rest of the crawl.
    std::size_t maxNodesPerRead = kDefaultBatchLimit;
    std::size_t maxNodesPerBrowse = kDefaultBatchLimit;
    // The server's MaxBrowseContinuationPoints; 0 when it does not say. Only nodes the server
    // refused a point are browsed in requests of this size: a request of many nodes gives
    // most of them their whole answer at once.
    std::size_t maxContinuationPoints = 0;
    InformationModel model;
    // The position is the client's namespace index. The server's own table is model.namespaces and
    // may be ordered differently, so an index taken from one must not be looked up in the other.
    std::vector<std::string> clientNamespaces;
    std::vector<NamespaceUri> serverNamespaces;
    std::unordered_map<std::string, std::uint16_t> clientNamespaceIndex;
    // The namespaces of the model whose metadata object gave a readable NamespaceUri. Below the
    // Server object, nodes of these namespaces are skipped unless the complete server is asked
    // for.
    std::unordered_set<std::string> namespacesWithMetadata;
    IdSet serverSubtree;
    // Nodes passed over or pruned below the Server object, kept so that filterReferences can say
    // how many references were lost with them.
    IdSet skippedServerNodes;
    // Instances of namespace 0 reached forwards from a type, or from another member of this set.
    // Their node class says instance, but what hangs below them is judged as belonging to the type
    // side.
    IdSet ns0InstanceDeclarations;
    // Every node browsing admitted, in the order it was admitted, which is the order it is
    // browsed in: `discovered[browsed..]` waits to be browsed. A queue of its own held a
    // second copy of every identity.
    std::vector<ModelNodeId> discovered;
    std::size_t browsed = 0;
    // The nodes the next batch of the queue takes (see kReferencesPerBrowse).
    std::size_t browseBatch = kFirstBrowseBatch;
    // Holds each target met in a reference with the class seen first, whether or not the node was
    // admitted. hasServerId marks the admitted ones, so a mere entry here does not mean that the
    // node was browsed.
    SeenMap seenNodes;
    // Nearly every node's id at the server is its identity's identifier at the client's index
    // of the namespace (`requestNodeId`): only the other ones are kept here, and the ids of
    // the types that the type closure found without browsing them.
    std::unordered_map<ModelNodeId, xq::NodeId> otherServerIds;
    std::unordered_map<NamespaceUri, std::uint16_t> clientIndexOf;
    // The references of each browsed node until its record is made.
    std::unordered_map<ModelNodeId, std::vector<ModelReference>> referenceSets;
    std::vector<ModelNodeId> nodeOrder;
    RecordMap nodes{seenNodes};
    // Works on model.warnings and calls back into this object, so model has to be declared before
    // it and the crawler must stay where it is in memory.
    AttributeDecoder decoder{model.warnings,
                             [this](std::uint16_t index) -> NamespaceUri const& { return browseNameUri(index); },
                             [this](UA_NodeId const& id) { return modelNodeId(id); }};
    TypeClosure closure;
    // The registration made by prepareDataTypes. It goes into the model with the values, whose
    // variants point to their data types. It stays null when no values are asked for.
    CrawlServices::DataTypeArrays registeredDataTypes;
    // Maps a structure type to its XML encoding, whether found or made. addXmlEncodings fills it
    // and prepareDataTypes reads it, so they must run in that order.
    std::unordered_map<ModelNodeId, ModelNodeId> xmlEncodingIds;

private:
    // --- frame ---
    void complete(xq::Result<InformationModel, xq::Error> result) {
        if (finished) return;
        // The flag is set and the callback moved out before the call, so a failure or a cancel
        // raised from within the callback cannot bring about a second completion.
        finished = true;
        auto done = std::move(onComplete);
        onComplete = nullptr;
        done(std::move(result));
    }
    void fail(xq::Error error) { complete(xq::Result<InformationModel, xq::Error>(std::move(error))); }
    // Ends the export itself when it returns true, so a caller only has to return, after giving
    // back any continuation points it holds.
    bool checkCancelled() {
        if (!cancelRequested.load()) return false;
        fail(xq::Error(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, "Information model export was cancelled", kOperation,
                       ""));
        return true;
    }
    // Guard steps 1 and 2: false when the answer is to be dropped.
    bool enter() {
        if (finished) return false;
        if (!services->alive()) {
            fail(xq::Error(UA_STATUSCODE_BADNOTCONNECTED, "", "", ""));
            return false;
        }
        return true;
    }
    // Continuations run inside the client's event handling, so no exception is let out of them:
    // each one becomes the error of the export. If the export has already completed, fail changes
    // nothing.
    template <typename Body>
    void guarded(Body&& body) {
        try {
            body();
        } catch (xq::StatusCodeException const& e) {
            fail(xq::Error(e.code(), e.message(), kOperation, ""));
        } catch (std::bad_alloc const&) {
            fail(xq::Error(UA_STATUSCODE_BADOUTOFMEMORY, "", "", ""));
        } catch (...) {
            fail(xq::Error(UA_STATUSCODE_BADUNEXPECTEDERROR, "", "", ""));
        }
    }
    void reportProgress() {
        // The progress callback cancels by returning false. That only raises the flag; each caller
        // follows up with checkCancelled, which acts on it.
        if (options.progress && !options.progress(counters)) cancelRequested.exchange(true);
    }

    // --- metadata ---
    void onNamespaceArray(xq::Result<xq::array<xq::String>, xq::Error> answer);
    void onOperationLimits(xq::Result<xq::OperationLimits, xq::Error> answer);
    void readNamespaceMetadata();
    void onNamespaceObjects(xq::Result<std::vector<BrowseOutcome>, xq::Error> answer);
    void onNamespaceProperties(xq::Result<std::vector<BrowseOutcome>, xq::Error> answer);
    void startRootBrowse();
    bool toLocalNodeId(UA_ExpandedNodeId const& target, xq::NodeId& out) const;
    // Unlike requestNodeId, this does not work out an id from the namespace: a node that was only
    // mentioned in a reference answers false, even if its id could be derived.
    bool hasServerId(ModelNodeId const& id) const {
        auto const it = seenNodes.find(id);
        return (it != seenNodes.end() && it->second.hasServerId) || otherServerIds.count(id) != 0;
    }
    // For a node that browsing admitted (it has a `seenNodes` entry).
    void setServerId(ModelNodeId const& id, xq::NodeId local) {
        xq::NodeId own;
        // The id is stored only if requestNodeId would not arrive at the same one. A node whose
        // index matches the client's index of its namespace takes no entry; one that the server
        // names with a different index does.
        if (!requestNodeId(id, own) || !(own == local)) otherServerIds.emplace(id, std::move(local));
        seenNodes.at(id).hasServerId = true;
    }
    xq::NodeId serverId(ModelNodeId const& id) const {
        xq::NodeId out;
        if (!requestNodeId(id, out))
            throw OperationError(UA_STATUSCODE_BADUNEXPECTEDERROR, "node without an id at the server");
        return out;
    }
    // The server's namespace at a BrowseName's index, interned once per index rather than
    // once per node; BadNotFound beyond the NamespaceArray.
    NamespaceUri const& browseNameUri(std::uint16_t index) {
        // Built at the first use. Comparing the sizes is enough, because the list of namespaces is
        // filled once, before any node is decoded, and its URIs do not change afterwards.
        if (serverNamespaces.size() != model.namespaces.size()) {
            serverNamespaces.clear();
            for (auto const& ns : model.namespaces) serverNamespaces.emplace_back(ns.uri);
        }
        if (index >= serverNamespaces.size()) detail::serverNamespaceUri(model, index);  // throws BadNotFound
        return serverNamespaces[index];
    }
    ModelNodeId modelNodeId(UA_NodeId const& id) const;

    // --- browse engine ---
    void browse(std::vector<xq::BrowseDescription> descriptions, BrowseDone done);
    void browseFrom(std::shared_ptr<BrowseState> state, BrowseDone done);
    void browseNextFrom(std::shared_ptr<BrowseState> state, BrowseDone done);
    void releaseContinuationPoints(std::shared_ptr<BrowseState> const& state);

    // --- browse queue ---
    void browseQueue();
    void onBrowseBatch(std::shared_ptr<std::vector<ModelNodeId>> const& batch, std::vector<BrowseOutcome>& outcomes);
    void processReference(ModelNodeId const& source, UA_ReferenceDescription const& r);
    void admit(ModelNodeId const& target, UA_ReferenceDescription const& r);

    // --- read driver ---
    void read(std::vector<xq::ReadValueId> items, ReadDone done, bool countsAttributes);
    void readStreaming(std::size_t total, ReadItem item, ReadBatch onBatch, ReadEnd onEnd, bool countsAttributes);
    void pump(std::shared_ptr<ReadState> const& state);
    void sendRead(std::shared_ptr<ReadState> const& state, std::size_t offset, std::size_t count);
    void failRead(std::shared_ptr<ReadState> const& state, xq::Error error) {
        state->finished = true;
        state->batches.clear();
        state->onEnd(xq::Result<void, xq::Error>(std::move(error)));
    }

    // --- attribute and value passes ---
    void readAttributes();
    // The items of the pass are the attributes of each node in `discovered` order, and are
    // worked out again from the node's class whenever an item or its answer is needed: a
    // list of the items would take more memory than the node records.
    struct AttributePass {
        // The items of the node at position p are [firstItem[p], firstItem[p + 1]).
        std::vector<std::uint32_t> firstItem;
        std::vector<bool> named;  // by position in `discovered`
        // UINT32_MAX says that no node has been started. The value is kept from batch to batch,
        // because the items of one node can be split between two requests.
        std::uint32_t current = UINT32_MAX;
        std::uint32_t record = 0;  // slot in `nodes`
    };
    // The node's position and the attribute of an item; `hint` is a position near the item.
    std::pair<std::uint32_t, UA_AttributeId> attributeItem(AttributePass const& pass, std::size_t index,
                                                           std::uint32_t& hint) const {
        return detail::attributeItem(pass.firstItem, index, hint, [this](std::uint32_t position) {
            return seenNodes.at(discovered[position]).nodeClass;
        });
    }
    void onAttributes(AttributePass& pass, std::size_t offset, std::vector<xq::DataValue>& values);
    std::uint32_t recordOf(ModelNodeId const& id);
    void finishAttributes(std::vector<bool> const& named);
    void readValues(IdSet const& typeSide);
    void onValues();
    // Frees what only the crawl needed, before the model goes to the caller, who is likely
    // to write it at once.
    void releaseCrawlState() {
        // Swapping with an empty container frees the memory, which clear() does not promise. It
        // must come after the records were taken in nodeOrder, as that list is freed here too.
        SeenMap().swap(seenNodes);
        decltype(otherServerIds)().swap(otherServerIds);
        decltype(discovered)().swap(discovered);
        decltype(nodeOrder)().swap(nodeOrder);
        decltype(referenceSets)().swap(referenceSets);
        IdSet().swap(serverSubtree);
        IdSet().swap(skippedServerNodes);
        IdSet().swap(ns0InstanceDeclarations);
        decoder.release();
        decltype(xmlEncodingIds)().swap(xmlEncodingIds);
    }
    void renumberValues();

    // --- type closure ---
    void recordPlaceholder(ModelNodeId const& id) {
        model.warnings.push_back("Type " + id.toString() + " used by the model is not readable");
        // The size before the insertion is the index that the new type gets, so record has to come
        // before emplace_back.
        closure.record(id, model.types.size());
        model.types.emplace_back(id);
    }
    bool requestNodeId(ModelNodeId const& id, xq::NodeId& out) const;
    void resolveMissingTypes();
    void browseTypeParents(std::shared_ptr<std::vector<ModelNodeId>> const& types,
                           std::shared_ptr<std::vector<xq::BrowseDescription>> const& parents,
                           std::vector<xq::DataValue> values);
    void afterClosure();
    void pruneServerSubtree(detail::TypeHierarchy const& hierarchy);
    void filterReferences();

    // --- data types ---
    ModelNodeId findEncoding(ModelNodeId const& dataType, char const* name) const;
    // Makes a string id in the type's own namespace: a type named Point gets "Point.DefaultXml".
    // The index 0 has no meaning here, since the namespace is told by the URI; requestNodeId
    // writes the client's index over it.
    static ModelNodeId syntheticXmlEncodingId(ModelNodeId const& dataType, std::string const& text) {
        return ModelNodeId(dataType.namespaceUri, xq::NodeId(0, xq::String(text + ".DefaultXml")));
    }
    void addXmlEncodings();
    void prepareDataTypes(detail::TypeHierarchy const& hierarchy);
};

// --- metadata ---------------------------------------------------------------------------------

void Crawler::start() {
    if (!enter()) return;
    // The service throws when the session is not ready, and it may answer before it returns. In
    // both cases the export can be complete before start is left.
    guarded([&] {
        services->readNamespaceArray([self = shared_from_this()](xq::Result<xq::array<xq::String>, xq::Error> answer) {
            self->onNamespaceArray(std::move(answer));
        });
    });
}

// Sets up the two namespace tables that the rest of the crawl translates between: the server's
// from this answer, and the client's by asking for one index after another.
void Crawler::onNamespaceArray(xq::Result<xq::array<xq::String>, xq::Error> answer) {
    if (!enter() || checkCancelled()) return;
    if (answer.hasError()) return fail(answer.error());
    guarded([&] {
        auto const& uris = answer.value();
        for (std::size_t i = 0; i < uris.size; ++i)
            model.namespaces.push_back(ModelNamespace{uris.data[i].toStdString(), "", xq::DateTime(0)});
        // The counter is wider than the index it stands for, because a 16-bit one would wrap from
        // 65535 to 0 and the loop would not end. A client with three namespaces fills positions 0
        // to 2 and stops at 3 with BadNotFound; any other error ends the export.
        for (std::uint32_t index = 0; index <= 65535; ++index) {
            try {
                clientNamespaces.push_back(services->namespaceUri(static_cast<std::uint16_t>(index)).toStdString());
            } catch (xq::StatusCodeException const& e) {
                if (e.code() == UA_STATUSCODE_BADNOTFOUND) break;
                throw;
            }
        }
        for (std::size_t i = 0; i < clientNamespaces.size(); ++i) {
            // emplace leaves an existing entry alone, so a URI that occurs twice keeps its lowest
            // index in both maps.
            clientNamespaceIndex.emplace(clientNamespaces[i], static_cast<std::uint16_t>(i));
            clientIndexOf.emplace(NamespaceUri(clientNamespaces[i]), static_cast<std::uint16_t>(i));
        }
        services->readOperationLimits([self = shared_from_this()](xq::Result<xq::OperationLimits, xq::Error> limits) {
            self->onOperationLimits(std::move(limits));
        });
    });
}

void Crawler::onOperationLimits(xq::Result<xq::OperationLimits, xq::Error> answer) {
    if (!enter() || checkCancelled()) return;
    guarded([&] {
        // A server that cannot tell its limits is no reason to fail: the default limits then stay
        // in force.
        if (answer.hasValue()) {
            auto const& limits = answer.value();
            // Zero means that the server states no limit and must not become a batch size of 0.
            // The minimum keeps the crawler's own ceiling for servers that allow more: a stated 10
            // gives 10 when the default is larger, and a very large number changes nothing.
            if (limits.maxNodesPerRead != 0)
                maxNodesPerRead = std::min<std::size_t>(maxNodesPerRead, limits.maxNodesPerRead);
            if (limits.maxNodesPerBrowse != 0)
                maxNodesPerBrowse = std::min<std::size_t>(maxNodesPerBrowse, limits.maxNodesPerBrowse);
        }
        xq::ReadRequest request;
        request.timestampsToReturn = xq::TimestampsToReturn::Neither;
        xq::ReadValueId item;
        // The value read here goes into maxContinuationPoints. A failed read, a bad status or
        // another type leaves 0 there, and browseFrom then repeats refused nodes one at a time.
        item.nodeId = xq::NodeId(0, 2735);
        item.attributeId = UA_ATTRIBUTEID_VALUE;
        request.nodesToRead.push_back(std::move(item));
        services->read(request, [self = shared_from_this()](xq::Result<xq::ReadResponse, xq::Error> read) {
            if (!self->enter() || self->checkCancelled()) return;
            self->guarded([&] {
                if (read.hasValue()) {
                    auto const& r = raw(read.value());
                    if (r.responseHeader.serviceResult == UA_STATUSCODE_GOOD && r.resultsSize == 1 &&
                        !UA_StatusCode_isBad(r.results[0].status)) {
                        if (auto const* n = scalarOf<UA_UInt16>(r.results[0].value, UA_TYPES_UINT16))
                            self->maxContinuationPoints = *n;
                    }
                }
                self->readNamespaceMetadata();
            });
        });
    });
}

// Builds one entry of a Browse request. The reference type is a numeric id of namespace 0, and a
// class mask of 0 lets through targets of every node class.
xq::BrowseDescription description(xq::NodeId node, UA_BrowseDirection direction, std::uint32_t referenceType,
                                  bool subtypes, std::uint32_t classMask) {
    xq::BrowseDescription d;
    d.nodeId = std::move(node);
    raw(d).browseDirection = direction;
    d.referenceTypeId = xq::NodeId(0, referenceType);
    d.includeSubtypes = subtypes;
    d.nodeClassMask = classMask;
    // Asks for all six fields of a reference. The crawl depends on the reference type, the
    // direction, the node class and the browse name; a narrower mask would leave those fields at
    // their defaults without any error.
    d.resultMask = 0x3F;
    return d;
}

// First of three steps: browse the objects that describe namespaces, browse their properties, then
// read the values. The metadata is optional, so a bad status or an empty list leads straight on to
// startRootBrowse.
void Crawler::readNamespaceMetadata() {
    std::vector<xq::BrowseDescription> list;
    list.push_back(description(xq::NodeId(0, 11715), UA_BROWSEDIRECTION_FORWARD, 33, true, UA_NODECLASS_OBJECT));
    browse(std::move(list), [self = shared_from_this()](xq::Result<std::vector<BrowseOutcome>, xq::Error> answer) {
        self->onNamespaceObjects(std::move(answer));
    });
}

void Crawler::onNamespaceObjects(xq::Result<std::vector<BrowseOutcome>, xq::Error> answer) {
    if (!enter()) return;
    if (answer.hasError()) return fail(answer.error());
    guarded([&] {
        auto& outcome = answer.value().at(0);
        if (outcome.status.isBad()) return startRootBrowse();
        std::vector<xq::BrowseDescription> list;
        for (auto const& r : outcome.references) {
            xq::NodeId local;
            // An object on another server, or in a namespace for which the client has no index,
            // cannot be asked for its properties and is passed over.
            if (!toLocalNodeId(raw(r).nodeId, local)) continue;
            list.push_back(description(std::move(local), UA_BROWSEDIRECTION_FORWARD, 46, true, UA_NODECLASS_VARIABLE));
        }
        if (list.empty()) return startRootBrowse();
        browse(std::move(list), [self = shared_from_this()](xq::Result<std::vector<BrowseOutcome>, xq::Error> props) {
            self->onNamespaceProperties(std::move(props));
        });
    });
}

void Crawler::onNamespaceProperties(xq::Result<std::vector<BrowseOutcome>, xq::Error> answer) {
    if (!enter()) return;
    if (answer.hasError()) return fail(answer.error());
    guarded([&] {
        std::vector<xq::ReadValueId> items;
        // pairs[k] tells for items[k] which namespace object it came from and which property it
        // is. The answers are matched by position alone, so the two lists must grow together.
        auto pairs = std::make_shared<std::vector<std::pair<std::size_t, std::string>>>();
        auto& outcomes = answer.value();
        for (std::size_t o = 0; o < outcomes.size(); ++o) {
            for (auto const& r : outcomes[o].references) {
                std::string const name = text(raw(r).browseName.name);
                if (name != "NamespaceUri" && name != "NamespaceVersion" && name != "NamespacePublicationDate")
                    continue;
                xq::NodeId local;
                if (!toLocalNodeId(raw(r).nodeId, local)) continue;
                xq::ReadValueId item;
                item.nodeId = std::move(local);
                item.attributeId = UA_ATTRIBUTEID_VALUE;
                items.push_back(std::move(item));
                pairs->emplace_back(o, name);
            }
        }
        read(
            std::move(items),
            [self = shared_from_this(), pairs](xq::Result<std::vector<xq::DataValue>, xq::Error> values) {
                if (!self->enter()) return;
                if (values.hasError()) return self->fail(values.error());
                self->guarded([&] {
                    // Brings the properties of one object together under its number. The pointers
                    // lead into the answer, which lives until this lambda returns.
                    std::map<std::size_t, std::map<std::string, UA_Variant const*>> byObject;
                    auto const& list = values.value();
                    for (std::size_t k = 0; k < pairs->size(); ++k) {
                        UA_DataValue const& dv = raw(list[k]);
                        if (UA_StatusCode_isBad(dv.status)) continue;
                        byObject[(*pairs)[k].first][(*pairs)[k].second] = &dv.value;
                    }
                    // A missing property, or one of another type, gives null and is ignored. An
                    // array of the right type throws and ends the export.
                    auto const scalar = [](UA_Variant const* v, int type) -> void const* {
                        if (v == nullptr || v->type != &UA_TYPES[type]) return nullptr;
                        if (!UA_Variant_isScalar(v))
                            throw OperationError(UA_STATUSCODE_BADUNEXPECTEDERROR, "metadata value is an array");
                        return v->data;
                    };
                    for (auto const& entry : byObject) {
                        // A named reference, not a structured binding: the lambda below takes it.
                        auto const& properties = entry.second;
                        auto const get = [&](char const* n) -> UA_Variant const* {
                            auto const it = properties.find(n);
                            return it == properties.end() ? nullptr : it->second;
                        };
                        auto const* uri = static_cast<UA_String const*>(scalar(get("NamespaceUri"), UA_TYPES_STRING));
                        // The URI is the only link from the object to a namespace of the model.
                        // Without it, or with one that the server's NamespaceArray does not list,
                        // version and date have nowhere to go.
                        if (uri == nullptr) continue;
                        std::string const u = text(*uri);
                        auto ns = std::find_if(self->model.namespaces.begin(), self->model.namespaces.end(),
                                               [&](ModelNamespace const& m) { return m.uri == u; });
                        if (ns == self->model.namespaces.end()) continue;
                        // Noted before the version and the date are looked at: a readable URI
                        // alone makes this a namespace with metadata.
                        self->namespacesWithMetadata.insert(u);
                        if (auto const* v =
                                static_cast<UA_String const*>(scalar(get("NamespaceVersion"), UA_TYPES_STRING)))
                            ns->version = text(*v);
                        // A date of zero or less counts as not given and leaves the DateTime(0)
                        // set when the namespace was entered.
                        if (auto const* d = static_cast<UA_DateTime const*>(
                                scalar(get("NamespacePublicationDate"), UA_TYPES_DATETIME));
                            d && *d > 0)
                            ns->publicationDate = xq::DateTime(*d);
                    }
                    self->startRootBrowse();
                });
            },
            false);
    });
}

void Crawler::startRootBrowse() {
    // The entry has to exist before setServerId, which looks it up with at(). The queue then feeds
    // itself, since browsing a node admits further ones.
    seenNodes[rootFolder].nodeClass = UA_NODECLASS_OBJECT;
    setServerId(rootFolder, xq::NodeId(0, 84));
    discovered.push_back(rootFolder);
    counters.nodesFound = discovered.size();
    browseQueue();
}

// Turns the target of a reference into an id for requests, or answers false when the target is on
// another server or in a namespace the client has no index for. Without a URI the id is used as it
// stands, its index being the client's.
bool Crawler::toLocalNodeId(UA_ExpandedNodeId const& target, xq::NodeId& out) const {
    if (target.serverIndex != 0) return false;
    if (target.namespaceUri.length == 0) {
        out = copyId(target.nodeId);
        return true;
    }
    std::string const uri = text(target.namespaceUri);
    // An id noted for this identity goes before the derived one. Both identities are built from
    // the URI, so the index inside target.nodeId plays no part.
    auto const known = otherServerIds.find(ModelNodeId(uri, copyId(target.nodeId)));
    if (known != otherServerIds.end()) {
        out = known->second;
        return true;
    }
    auto const index = clientNamespaceIndex.find(uri);
    if (index == clientNamespaceIndex.end()) return false;
    out = copyId(target.nodeId);
    // Only the index is replaced: an id that comes with a URI found at position 3 of the client's
    // table is requested in namespace 3, whatever index it carried.
    xq::native(out).namespaceIndex = index->second;
    return true;
}

// Replaces the client's index by the URI, so that identities can be compared whichever table an
// index came from. An index beyond the table throws, which ends the export unless the caller has
// checked it before, as prepareDataTypes does.
ModelNodeId Crawler::modelNodeId(UA_NodeId const& id) const {
    if (id.namespaceIndex >= clientNamespaces.size())
        throw OperationError(UA_STATUSCODE_BADNOTFOUND,
                             "namespace index " + std::to_string(id.namespaceIndex) + " is not known to the client");
    return ModelNodeId(clientNamespaces[id.namespaceIndex], copyId(id));
}

// --- browse engine ----------------------------------------------------------------------------

void Crawler::browse(std::vector<xq::BrowseDescription> descriptions, BrowseDone done) {
    // Starts a browse whose done receives one outcome per description, in the same order, or one
    // error for the whole. After a cancellation done is not called, because the export has been
    // completed by then.
    auto state = std::make_shared<BrowseState>();
    state->descriptions = std::move(descriptions);
    state->outcomes.reserve(state->descriptions.size());
    browseFrom(std::move(state), std::move(done));
}

// One round of the browse loop. It sends a request, the answer leads to browseNextFrom for the
// continuation points, and that returns here until each description has its outcome and no refused
// node waits. An empty list is complete at once.
void Crawler::browseFrom(std::shared_ptr<BrowseState> state, BrowseDone done) {
    if (state->outcomes.size() == state->descriptions.size() && state->refused.empty()) {
        auto outcomes = std::move(state->outcomes);
        done(xq::Result<std::vector<BrowseOutcome>, xq::Error>(std::move(outcomes)));
        return;
    }
    if (checkCancelled()) return;
    // Nodes refused a continuation point go first, no more at once than the server has
    // points (one when it does not say): the points of the request before are all released.
    std::vector<std::size_t> indices;
    bool const again = !state->refused.empty();
    if (again) {
        // With 7 refused nodes, 3 continuation points and a batch limit of 100, the repeats take
        // 3, 3 and 1 nodes if none is refused again. The lower bound of 1 keeps the loop moving
        // when the number of points is not known.
        std::size_t const n =
            std::min({state->refused.size(), std::max<std::size_t>(maxContinuationPoints, 1), maxNodesPerBrowse});
        indices.assign(state->refused.begin(), state->refused.begin() + static_cast<std::ptrdiff_t>(n));
        state->refused.erase(state->refused.begin(), state->refused.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        // Goes on after the last outcome: 250 descriptions with a limit of 100 are sent as 0 to
        // 99, 100 to 199 and 200 to 249.
        std::size_t const first = state->outcomes.size();
        std::size_t const n = std::min(maxNodesPerBrowse, state->descriptions.size() - first);
        indices.resize(n);
        for (std::size_t i = 0; i < n; ++i) indices[i] = first + i;
    }
    std::size_t const count = indices.size();
    xq::BrowseRequest request;
    request.nodesToBrowse = xq::array<xq::BrowseDescription>(count);
    for (std::size_t i = 0; i < count; ++i) request.nodesToBrowse.data[i] = state->descriptions[indices[i]];
    // The indices travel with the request because the nodes of a repeated one need not be
    // neighbours; results[i] belongs to description indices[i].
    services->browse(request, [self = shared_from_this(), state, done, again,
                               indices = std::move(indices)](xq::Result<xq::BrowseResponse, xq::Error> answer) mutable {
        if (!self->enter()) return;
        if (answer.hasError()) return done(xq::Result<std::vector<BrowseOutcome>, xq::Error>(answer.error()));
        self->guarded([&] {
            auto& r = raw(answer.value());
            std::size_t const count = indices.size();
            UA_StatusCode const service = r.responseHeader.serviceResult;
            if (service == UA_STATUSCODE_BADTOOMANYOPERATIONS && halveBatchLimit(self->maxNodesPerBrowse, count)) {
                // The same nodes are to be sent again under the lowered limit. New nodes need
                // nothing undone, as their outcomes have not been added yet, but refused ones were
                // taken off the queue and return to its front in their old order.
                if (again) state->refused.insert(state->refused.begin(), indices.begin(), indices.end());
                return self->browseFrom(state, done);
            }
            if (UA_StatusCode_isBad(service))
                return done(xq::Result<std::vector<BrowseOutcome>, xq::Error>(
                    xq::Error(service, "Browse while crawling the information model", kOperation, "")));
            // Results carry no node id and are matched by position only, so with another count
            // none of them could be assigned.
            if (r.resultsSize != count)
                return done(xq::Result<std::vector<BrowseOutcome>, xq::Error>(
                    xq::Error(UA_STATUSCODE_BADUNEXPECTEDERROR, "Browse result count does not match the request",
                              kOperation, "")));
            // A request sent again in which the server gave out no point at all and refused
            // every node cannot get further: those nodes keep their refusal.
            std::size_t refusedHere = 0;
            std::size_t pointsHere = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (r.results[i].statusCode == UA_STATUSCODE_BADNOCONTINUATIONPOINTS) ++refusedHere;
                if (r.results[i].continuationPoint.length > 0) ++pointsHere;
            }
            // Without this the same request could go round forever. If two nodes are sent again
            // and both are refused with no point given out, they keep BadNoContinuationPoints and
            // count as failed browses.
            bool const keepRefusals = again && refusedHere == count && pointsHere == 0;
            for (std::size_t i = 0; i < count; ++i) {
                UA_BrowseResult& result = r.results[i];
                std::size_t const index = indices[i];
                // On a first request the indices follow on from the outcomes, so the new last
                // element is the one at index. A repeated node already has its outcome.
                if (!again) state->outcomes.emplace_back();
                BrowseOutcome& outcome = state->outcomes[index];
                outcome.status = xq::StatusCode(result.statusCode);
                if (result.statusCode == UA_STATUSCODE_BADNOCONTINUATIONPOINTS && !keepRefusals) {
                    // The status set above is provisional and replaced when the node is browsed
                    // again. No references are taken here, because the repeat delivers them from
                    // the beginning.
                    state->refused.push_back(index);
                    continue;
                }
                takeReferences(result, outcome.references);
                if (result.continuationPoint.length > 0) {
                    xq::ByteString point;
                    // Takes the bytes of the point without a copy and leaves an empty string for
                    // the response to free.
                    std::swap(xq::native(point), result.continuationPoint);
                    state->continuationPoints.emplace_back(index, std::move(point));
                }
            }
            self->reportProgress();
            // The points just received are given back; otherwise the server would hold them until
            // they are released or the session ends.
            if (self->checkCancelled()) return self->releaseContinuationPoints(state);
            self->browseNextFrom(state, done);
        });
    });
}

// Follows all open continuation points together in one BrowseNext and repeats with the points that
// come back. Once none is left, browseFrom goes on with the next nodes, so no points are held when
// a new Browse is sent.
void Crawler::browseNextFrom(std::shared_ptr<BrowseState> state, BrowseDone done) {
    if (state->continuationPoints.empty()) return browseFrom(std::move(state), std::move(done));
    if (checkCancelled()) return releaseContinuationPoints(state);
    xq::BrowseNextRequest request;
    request.releaseContinuationPoints = false;
    request.continuationPoints = xq::array<xq::ByteString>(state->continuationPoints.size());
    // The points are copied and not moved: the state needs them to match the results by position
    // and to release them if this request fails.
    for (std::size_t i = 0; i < state->continuationPoints.size(); ++i)
        request.continuationPoints.data[i] = state->continuationPoints[i].second;
    services->browseNext(
        request, [self = shared_from_this(), state, done](xq::Result<xq::BrowseNextResponse, xq::Error> answer) {
            if (!self->enter()) return;
            if (answer.hasError()) {
                self->releaseContinuationPoints(state);
                return done(xq::Result<std::vector<BrowseOutcome>, xq::Error>(answer.error()));
            }
            self->guarded([&] {
                auto& r = raw(answer.value());
                UA_StatusCode const service = r.responseHeader.serviceResult;
                // A failure of the whole service, or a count that does not match, leaves it
                // unknown which points the server still holds, so all of them are released before
                // the error is passed on.
                if (UA_StatusCode_isBad(service) || r.resultsSize != state->continuationPoints.size()) {
                    self->releaseContinuationPoints(state);
                    return done(xq::Result<std::vector<BrowseOutcome>, xq::Error>(
                        xq::Error(UA_StatusCode_isBad(service) ? service : UA_STATUSCODE_BADUNEXPECTEDERROR,
                                  "BrowseNext while crawling the information model", kOperation, "")));
                }
                std::vector<std::pair<std::size_t, xq::ByteString>> kept;
                for (std::size_t k = 0; k < r.resultsSize; ++k) {
                    UA_BrowseResult& result = r.results[k];
                    std::size_t const index = state->continuationPoints[k].first;
                    auto& outcome = state->outcomes[index];
                    takeReferences(result, outcome.references);
                    // The node is not followed any further. onBrowseBatch goes by the status and
                    // passes over the references collected so far, so a node is taken with its
                    // whole list or not at all.
                    if (UA_StatusCode_isBad(result.statusCode)) {
                        outcome.status = xq::StatusCode(result.statusCode);
                    } else if (result.continuationPoint.length > 0) {
                        xq::ByteString point;
                        std::swap(xq::native(point), result.continuationPoint);
                        kept.emplace_back(index, std::move(point));
                    }
                }
                // The old points have been used up by this answer; only the new ones may be sent
                // or released from here on.
                state->continuationPoints = std::move(kept);
                self->reportProgress();
                if (self->checkCancelled()) return self->releaseContinuationPoints(state);
                self->browseNextFrom(state, done);
            });
        });
}

// Asks the server to drop the open points and does not wait for the reply. With no points, or with
// a dead export, it does nothing, so the error paths can call it without a test.
void Crawler::releaseContinuationPoints(std::shared_ptr<BrowseState> const& state) {
    if (state->continuationPoints.empty() || !services->alive()) return;
    xq::BrowseNextRequest request;
    request.releaseContinuationPoints = true;
    request.continuationPoints = xq::array<xq::ByteString>(state->continuationPoints.size());
    for (std::size_t i = 0; i < state->continuationPoints.size(); ++i)
        request.continuationPoints.data[i] = state->continuationPoints[i].second;
    // Cleared before sending, so that another call does not release the same points again.
    state->continuationPoints.clear();
    try {
        // The completion does nothing with the answer but holds the crawler, and with it the
        // services, until the reply has come.
        services->browseNext(request, [self = shared_from_this()](xq::Result<xq::BrowseNextResponse, xq::Error>) {});
    } catch (...) {
        // Releasing is a courtesy to the server; a connection that is gone frees them anyway.
        logCaught("Crawler: releasing continuation points");
    }
}

// --- browse queue -----------------------------------------------------------------------------

void Crawler::browseQueue() {
    // Nodes are browsed in the order they were admitted, which makes the walk breadth first.
    // onBrowseBatch appends to the same list, so the end is reached only when a batch admits
    // nothing and nothing is waiting.
    if (browsed == discovered.size()) return readAttributes();
    std::size_t const n = std::min({browseBatch, maxNodesPerBrowse, discovered.size() - browsed});
    auto batch = std::make_shared<std::vector<ModelNodeId>>();
    batch->reserve(n);
    std::vector<xq::BrowseDescription> list;
    list.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A copy on purpose: handling the answers adds to discovered, and its growth would leave a
        // reference into it dangling.
        batch->push_back(discovered[browsed++]);
        ModelNodeId const& id = batch->back();
        // A namespace 0 node is not exported itself and only leads on to others, so its forward
        // references of type 33 and its subtypes are enough. The other nodes are exported with
        // their references, so those are asked for in both directions and from the broader type
        // 31.
        if (id.isNs0())
            list.push_back(description(serverId(id), UA_BROWSEDIRECTION_FORWARD, 33, true, 0));
        else
            list.push_back(description(serverId(id), UA_BROWSEDIRECTION_BOTH, 31, true, 0));
    }
    browse(std::move(list),
           [self = shared_from_this(), batch](xq::Result<std::vector<BrowseOutcome>, xq::Error> answer) {
               if (!self->enter()) return;
               if (answer.hasError()) return self->fail(answer.error());
               self->guarded([&] {
                   self->onBrowseBatch(batch, answer.value());
                   self->browseQueue();
               });
           });
}

void Crawler::onBrowseBatch(std::shared_ptr<std::vector<ModelNodeId>> const& batch,
                            std::vector<BrowseOutcome>& outcomes) {
    std::size_t references = 0;
    for (std::size_t i = 0; i < batch->size(); ++i) references += outcomes[i].references.size();
    // Whole-number division, held between 1 and 20: after 5 nodes with 1000 references the next
    // batch takes 500 * 5 / 1000 = 2 nodes; after 5 nodes with 10 references the 250 is cut to 20;
    // after 1 node with 2000 references the 0 is raised to 1. The inner maximum avoids a division
    // by zero when no references came.
    browseBatch = std::clamp<std::size_t>(kReferencesPerBrowse * batch->size() / std::max<std::size_t>(references, 1),
                                          1, kMaxBrowseBatch);
    for (std::size_t i = 0; i < batch->size(); ++i) {
        ModelNodeId const& source = (*batch)[i];
        BrowseOutcome& outcome = outcomes[i];
        if (outcome.status.isBad()) {
            // A failure in namespace 0 gives no warning, as the node is not exported. Another node
            // stays in discovered, so its attributes are still read and it can be exported without
            // the references of this browse.
            if (!source.isNs0())
                model.warnings.push_back("Browse of " + source.toString() +
                                         " failed: " + describeStatus(outcome.status));
            continue;
        }
        // The list is made at its final size: grown reference by reference, it would leave
        // the blocks of every smaller capacity behind.
        if (!source.isNs0()) {
            // Counts just what the loop below adds: references to nodes on other servers are left
            // out in both places.
            std::size_t const local =
                static_cast<std::size_t>(std::count_if(outcome.references.begin(), outcome.references.end(),
                                                       [](auto const& r) { return raw(r).nodeId.serverIndex == 0; }));
            if (local != 0) {
                auto& list = referenceSets[source];
                list.reserve(list.size() + local);
            }
        }
        for (auto const& r : outcome.references) {
            if (raw(r).nodeId.serverIndex != 0) continue;
            processReference(source, raw(r));
        }
        // A node's references all come in its one outcome: a server that repeats one has
        // it dropped here, once the list is complete.
        if (!source.isNs0())
            if (auto const refs = referenceSets.find(source); refs != referenceSets.end()) removeRepeats(refs->second);
    }
}

// Records the reference when its source will be exported, notes the target, and decides whether
// the target is to be browsed too. The reference is recorded before any of the early returns, so
// it is kept even if its target is not followed.
void Crawler::processReference(ModelNodeId const& source, UA_ReferenceDescription const& r) {
    ModelNodeId const target = r.nodeId.namespaceUri.length > 0
                                   ? ModelNodeId(text(r.nodeId.namespaceUri), copyId(r.nodeId.nodeId))
                                   : modelNodeId(r.nodeId.nodeId);
    if (!source.isNs0())
        referenceSets[source].push_back(ModelReference{modelNodeId(r.referenceTypeId), target, r.isForward != 0});
    // An entry is made for targets that are not admitted as well, because pruning and filtering
    // later look up their node class here. The class seen first is kept.
    Seen const& seen = seenNodes.try_emplace(target, Seen{r.nodeClass, false}).first->second;
    // The node has been admitted already. This is what ends the walk on cycles and keeps a node
    // from entering the queue twice.
    if (seen.hasServerId || otherServerIds.count(target) != 0) return;

    bool const targetIsInstance = detail::isInstanceClass(seen.nodeClass);
    bool const forward = r.isForward != 0;
    bool sourceTypeSide = false;
    // Only a namespace 0 source needs this test. It is on the type side if its class is not an
    // instance class, or if it is an instance that was itself reached from a type.
    if (source.isNs0()) {
        auto const c = seenNodes.find(source);
        sourceTypeSide = c != seenNodes.end() &&
                         (!detail::isInstanceClass(c->second.nodeClass) || ns0InstanceDeclarations.count(source) != 0);
    }
    bool const targetNs0 = target.isNs0();
    bool test = false;
    if (sourceTypeSide) {
        // From the type side of namespace 0 no instance is admitted. One that lies in namespace 0
        // is noted first, so that if another path does admit it, its own references are judged as
        // coming from the type side.
        if (targetIsInstance) {
            if (targetNs0 && forward) ns0InstanceDeclarations.insert(target);
            return;
        }
        if (targetNs0 && !forward) return;
        test = true;
    } else if (targetNs0) {
        // Namespace 0 is entered only forwards: the inverse reference from an exported node up to
        // its standard parent does not cause that parent to be browsed.
        if (!forward) return;
        test = true;
    } else if (options.includeInstances || !targetIsInstance) {
        test = true;
    } else if (source.isNs0()) {
        // Instances are left out, and an instance reached from an instance of namespace 0 is not
        // the member of any type.
        return;
    } else {
        // With instances left out, an instance outside namespace 0 can still be a member of a
        // type, so it is followed forwards from other nodes outside namespace 0. afterClosure
        // removes those that turn out not to be on the type side.
        if (!forward) return;
        test = true;
    }
    if (!test) return;

    // Targets found below the Server object face one more test. Those of namespace 0 extend the
    // subtree, and those of a namespace with metadata are skipped unless the complete server is
    // wanted.
    if (serverSubtree.count(source) != 0) {
        if (targetNs0) {
            UA_NodeId const& id = rawId(target.nodeId);
            if (id.identifierType == UA_NODEIDTYPE_NUMERIC) {
                // The listed nodes are neither added to the subtree nor admitted from here. A
                // reference from a source outside the subtree may still admit them.
                switch (id.identifier.numeric) {
                    case 2256:
                    case 2274:
                    case 2296:
                    case 12637:
                    case 14443:
                    case 19372:
                    case 24226: return;
                    default: break;
                }
            }
            serverSubtree.insert(target);
        } else if (namespacesWithMetadata.count(target.namespaceUri) != 0 && !options.includeCompleteServer) {
            // The node is only noted, not barred: a later reference from elsewhere can still admit
            // it, as it has no server id yet.
            skippedServerNodes.insert(target);
            return;
        }
    }
    admit(target, r);
}

void Crawler::admit(ModelNodeId const& target, UA_ReferenceDescription const& r) {
    xq::NodeId local;
    // A target that cannot be addressed is passed over without a warning. It has no server id, so
    // it stays out of the queue, while the references to it remain recorded.
    if (!toLocalNodeId(r.nodeId, local)) return;
    setServerId(target, std::move(local));
    discovered.push_back(target);
    counters.nodesFound = discovered.size();
}

// --- read driver ------------------------------------------------------------------------------

void Crawler::read(std::vector<xq::ReadValueId> items, ReadDone done, bool countsAttributes) {
    // Collects a streamed read into one list, for the small reads whose answers are needed
    // together. done gets one value per item in the order of the items, or the error.
    std::size_t const n = items.size();
    auto requests = std::make_shared<std::vector<xq::ReadValueId>>(std::move(items));
    auto results = std::make_shared<std::vector<xq::DataValue>>();
    results->reserve(n);
    readStreaming(
        n, [requests](std::size_t index) { return (*requests)[index]; },
        [results](std::size_t, std::vector<xq::DataValue>& values) {
            for (auto& v : values) results->push_back(std::move(v));
        },
        [requests, results, done = std::move(done)](xq::Result<void, xq::Error> end) {
            // The rest of the crawl runs inside `done`: release the request list first.
            std::vector<xq::ReadValueId>().swap(*requests);
            if (end.hasError()) return done(xq::Result<std::vector<xq::DataValue>, xq::Error>(end.error()));
            done(xq::Result<std::vector<xq::DataValue>, xq::Error>(std::move(*results)));
        },
        countsAttributes);
}

// item is called when a request is built, and again for the same index if a batch has to be sent
// anew. It must therefore give the same answer for the same index at any time during the read.
void Crawler::readStreaming(std::size_t total, ReadItem item, ReadBatch onBatch, ReadEnd onEnd, bool countsAttributes) {
    auto state = std::make_shared<ReadState>(total);
    state->item = std::move(item);
    state->onBatch = std::move(onBatch);
    state->onEnd = std::move(onEnd);
    state->countsAttributes = countsAttributes;
    pump(state);
}

// Called at the start and after each answer that was handled. It either ends the read or sends as
// many further requests as the batches allow at once.
void Crawler::pump(std::shared_ptr<ReadState> const& state) {
    if (state->finished) return;
    if (state->batches.complete()) {
        state->finished = true;
        // The rest of the crawl runs inside onEnd while this state is still held: release what
        // the batches needed now rather than at the end of the crawl.
        state->item = nullptr;
        state->onBatch = nullptr;
        // The local variable keeps the function alive while it runs, and the state no longer holds
        // on to what the function has captured.
        auto end = std::move(state->onEnd);
        state->onEnd = nullptr;
        end(xq::Result<void, xq::Error>());
        return;
    }
    // A completion may run inside sendRead and call pump again, so the end of the read has to be
    // tested before each request and not just once.
    while (!state->finished && state->batches.mayIssue()) {
        if (checkCancelled()) {
            state->finished = true;
            return;
        }
        // The limit is read anew for each request, so a limit lowered by an earlier answer already
        // applies to the next one.
        auto const [offset, count] = state->batches.take(maxNodesPerRead);
        sendRead(state, offset, count);
    }
}

void Crawler::sendRead(std::shared_ptr<ReadState> const& state, std::size_t offset, std::size_t count) {
    xq::ReadRequest request;
    request.timestampsToReturn = xq::TimestampsToReturn::Neither;
    request.nodesToRead = xq::array<xq::ReadValueId>(count);
    for (std::size_t i = 0; i < count; ++i) request.nodesToRead.data[i] = state->item(offset + i);
    services->read(request, [self = shared_from_this(), state, offset,
                             count](xq::Result<xq::ReadResponse, xq::Error> answer) {
        if (self->finished) return;
        if (!self->services->alive()) return self->fail(xq::Error(UA_STATUSCODE_BADNOTCONNECTED, "", "", ""));
        self->guarded([&] {
            // Comes before the returns below because each answer ends one request in flight, even
            // an answer that is then ignored.
            state->batches.answered();
            if (state->finished) return;
            if (answer.hasError()) return self->failRead(state, answer.error());
            auto& r = raw(answer.value());
            UA_StatusCode const service = r.responseHeader.serviceResult;
            if (service == UA_STATUSCODE_BADTOOMANYOPERATIONS && halveBatchLimit(self->maxNodesPerRead, count)) {
                // Puts the range back, and pump sends it again in smaller requests. Several
                // requests may be refused in turn, and each returns its own range.
                state->batches.retry(offset, count);
                return self->pump(state);
            }
            if (UA_StatusCode_isBad(service))
                return self->failRead(state,
                                      xq::Error(service, "Read while crawling the information model", kOperation, ""));
            if (r.resultsSize != count)
                return self->failRead(state, xq::Error(UA_STATUSCODE_BADUNEXPECTEDERROR,
                                                       "Read result count does not match the request", kOperation, ""));
            std::vector<xq::DataValue> values(count);
            for (std::size_t i = 0; i < count; ++i) {
                UA_DataValue& target = raw(values[i]);
                // The value is taken over by bytes, pointers included. Resetting the source right
                // after keeps the response from freeing the same memory when it is destroyed.
                target = r.results[i];
                UA_DataValue_init(&r.results[i]);
            }
            // Answers can arrive in another order than their requests. onBatch still sees them by
            // rising offset, so this batch may be held back until the ones before it have come.
            state->batches.deliver(offset, std::move(values), state->onBatch);
            // Counts what has been answered, including values that are still held back, so
            // progress does not stall behind one slow request.
            if (state->countsAttributes) self->counters.attributesRead += count;
            self->reportProgress();
            if (self->checkCancelled()) {
                state->finished = true;
                state->batches.clear();
                return;
            }
            self->pump(state);
        });
    });
}

// --- attribute and value passes ---------------------------------------------------------------

void Crawler::readAttributes() {
    // Numbers all attributes to read in one sequence, where firstItem[p] is the first item of node
    // p and an extra entry closes the last node. For the root folder, one Object and one Variable,
    // without access attributes, the entries are 0, 0, 5 and 16: nothing for the root, 4 + 1 items
    // for the Object and 4 + 7 for the Variable.
    auto pass = std::make_shared<AttributePass>();
    auto& first = pass->firstItem;
    first.reserve(discovered.size() + 1);
    std::size_t total = 0;
    for (auto const& id : discovered) {
        first.push_back(static_cast<std::uint32_t>(total));
        // Namespace 0 nodes get an empty range instead of being left out, so that positions in the
        // pass stay positions in discovered.
        if (id.isNs0()) continue;
        total += std::size(kCommonAttributes) + classAttributes(seenNodes.at(id).nodeClass).size();
        if (options.includeAccessAttributes) total += std::size(kAccessAttributes);
    }
    // The offsets are stored in 32 bits, so a larger total would wrap and assign answers to the
    // wrong nodes. The export ends with an error before any of them is used.
    if (total >= UINT32_MAX) throw OperationError(UA_STATUSCODE_BADOUTOFMEMORY, "too many attributes to read");
    first.push_back(static_cast<std::uint32_t>(total));
    pass->named.assign(discovered.size(), false);
    nodes.reserve(discovered.size());
    counters.attributesTotal = total;
    // Items of one batch are made in order: one lookup of the server's id per node.
    auto item = [this, pass, hint = std::uint32_t(0), position = std::uint32_t(UINT32_MAX),
                 id = xq::NodeId()](std::size_t index) mutable {
        auto const [node, attribute] = attributeItem(*pass, index, hint);
        if (node != position) {
            position = node;
            id = serverId(discovered[node]);
        }
        xq::ReadValueId out;
        out.nodeId = id;
        out.attributeId = attribute;
        return out;
    };
    // The first two callbacks use a plain this. That is enough, because the third one, kept in the
    // same state, holds the crawler, and the state drops the first two before it calls the third.
    readStreaming(
        total, std::move(item),
        [this, pass](std::size_t offset, std::vector<xq::DataValue>& values) { onAttributes(*pass, offset, values); },
        [self = shared_from_this(), pass](xq::Result<void, xq::Error> answer) {
            if (!self->enter()) return;
            if (answer.hasError()) return self->fail(answer.error());
            self->guarded([&] {
                decltype(pass->firstItem)().swap(pass->firstItem);
                auto const named = std::move(pass->named);
                self->finishAttributes(named);
            });
        },
        true);
}

void Crawler::onAttributes(AttributePass& pass, std::size_t offset, std::vector<xq::DataValue>& values) {
    // Batches arrive in item order, so the search starts at the node where the last batch ended.
    // On the first batch current is still the mark for no node and must not be used as a position.
    std::uint32_t hint = pass.current == UINT32_MAX ? 0 : pass.current;
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto const [position, attribute] = attributeItem(pass, offset + i, hint);
        // The items of one node are consecutive: one lookup per node.
        if (position != pass.current) {
            pass.current = position;
            pass.record = recordOf(discovered[position]);
        }
        // The name counts only when decode really took it. finishAttributes leaves out each node
        // without this mark, whatever else could be read of it.
        if (decoder.decode(nodes.atSlot(pass.record), attribute, values[i]) && attribute == UA_ATTRIBUTEID_BROWSENAME)
            pass.named[position] = true;
    }
}

std::uint32_t Crawler::recordOf(ModelNodeId const& id) {
    return nodes.emplace(id, [&] {
        ModelNode node;
        node.id = id;
        node.nodeClass = seenNodes.at(id).nodeClass;
        // Browsing kept the node's references apart until the record is made.
        if (auto const refs = referenceSets.find(id); refs != referenceSets.end()) {
            // The list is moved and its entry erased at once, so the references of a node are not
            // held twice while thousands of records are being made.
            node.references = std::move(refs->second);
            referenceSets.erase(refs);
        }
        return node;
    });
}

// Closes the attribute pass in steps that build on each other: drop the nodes without a name,
// complete the references between those kept, turn the reference and data types into model types,
// and collect the types still missing. nodeOrder holds the kept nodes from here on, in the order
// of discovery.
void Crawler::finishAttributes(std::vector<bool> const& named) {
    nodeOrder.reserve(static_cast<std::size_t>(std::count(named.begin(), named.end(), true)));
    for (std::size_t position = 0; position < discovered.size(); ++position) {
        ModelNodeId const& id = discovered[position];
        if (id.isNs0()) continue;
        if (!named[position]) {
            model.warnings.push_back(id.toString() + " has no readable BrowseName and is left out");
            nodes.erase(id);
        } else {
            nodeOrder.push_back(id);
        }
    }
    referenceSets.clear();
    // Symmetric references between kept nodes, added in place: every record's list has no
    // repeats already (browsing removed them), and adding keeps it so.
    {
        ReferenceAdder adder;
        auto const add = [&](std::uint32_t slot, ModelReference const& r) {
            adder.add(slot, nodes.atSlot(slot).references, r);
        };
        for (auto const& id : nodeOrder) {
            std::uint32_t const slot = nodes.slotOf(id);
            // By index: a reference to the node itself appends to this very list.
            for (std::size_t k = 0; k < nodes.atSlot(slot).references.size(); ++k) {
                // A copy, since adding to the same list can move its elements in memory.
                ModelReference const r = nodes.atSlot(slot).references[k];
                if (nodes.count(r.target) == 0) continue;
                // If A refers forwards to B, B gets the same reference type back to A with
                // isForward false. A reference to a node without a record stays one-sided. Entries
                // added during the walk are visited too, but their counterpart exists already and
                // is not added again.
                add(nodes.slotOf(r.target), ModelReference{r.referenceType, id, !r.isForward});
            }
        }
    }
    for (auto const& id : nodeOrder) {
        ModelNode const& node = nodes.at(id);
        if (node.nodeClass != UA_NODECLASS_REFERENCETYPE && node.nodeClass != UA_NODECLASS_DATATYPE) continue;
        ModelType type;
        type.id = id;
        type.browseNameNamespaceUri = node.browseNameNamespaceUri;
        type.browseName = node.browseName;
        type.supertype = node.supertype();
        type.definition = node.rare().dataTypeDefinition;
        closure.record(id, model.types.size());
        model.types.push_back(std::move(type));
    }
    auto const identityOf = [this](UA_NodeId const& id) { return modelNodeId(id); };
    // The crawled types have all been recorded by now, so the closure can tell which of the needed
    // ones still have to be fetched.
    for (auto const& type : model.types) closure.need(type.supertype);
    for (auto const& id : nodeOrder) {
        ModelNode const& node = nodes.at(id);
        for (auto const& r : node.references) closure.need(r.referenceType);
        closure.need(node.dataType);
        // The data types of a structure's fields are needed as well, since a value of the
        // structure can only be decoded when the types of its fields are known.
        closure.needFieldTypes(node.rare().dataTypeDefinition, identityOf);
    }
    resolveMissingTypes();
}

// The last read of the crawl: the values of the kept variables and variable types. It must follow
// prepareDataTypes, because the stack can decode a value of a custom type only once that type is
// registered.
void Crawler::readValues(IdSet const& typeSide) {
    // Targets are the records themselves: the record map does not change during the pass.
    struct Target {
        std::uint32_t slot;
    };
    auto targets = std::make_shared<std::vector<Target>>();
    for (auto const& id : nodeOrder) {
        ModelNode const& node = nodes.at(id);
        if (node.nodeClass != UA_NODECLASS_VARIABLE && node.nodeClass != UA_NODECLASS_VARIABLETYPE) continue;
        bool const onTypeSide = typeSide.count(id) != 0;
        // Each side has its own option. With type values on and instance values off, a variable
        // below an ObjectType is read and one below the Objects folder is not.
        if (!((options.includeTypeValues && onTypeSide) || (options.includeInstanceValues && !onTypeSide))) continue;
        targets->push_back(Target{nodes.slotOf(id)});
    }
    // Raises the total now that the number of values is known, so the progress goes on from the
    // attributes already read instead of starting over.
    counters.attributesTotal += targets->size();
    readStreaming(
        targets->size(),
        [this, targets](std::size_t index) {
            xq::ReadValueId item;
            item.nodeId = serverId(nodes.atSlot((*targets)[index].slot).id);
            item.attributeId = UA_ATTRIBUTEID_VALUE;
            return item;
        },
        [this, targets](std::size_t offset, std::vector<xq::DataValue>& values) {
            // The result of decode is not needed: a value that could not be read leaves the field
            // empty, and decode has added a warning where one is due.
            for (std::size_t i = 0; i < values.size(); ++i)
                decoder.decode(nodes.atSlot((*targets)[offset + i].slot), UA_ATTRIBUTEID_VALUE, values[i]);
        },
        [self = shared_from_this(), targets](xq::Result<void, xq::Error> answer) {
            if (!self->enter()) return;
            if (answer.hasError()) return self->fail(answer.error());
            self->guarded([&] {
                std::vector<Target>().swap(*targets);
                self->onValues();
            });
        },
        true);
}

// The order is fixed. The records leave the map by nodeOrder before that list is freed, and the
// registration enters model.dataTypes before renumberValues adds its copies. After the move into
// complete, the model must not be used here.
void Crawler::onValues() {
    model.nodes = nodes.takeInOrder(nodeOrder);
    releaseCrawlState();
    model.dataTypes.push_back(registeredDataTypes);
    renumberValues();
    complete(xq::Result<InformationModel, xq::Error>(std::move(model)));
}

// Values and definitions still carry the client's namespace indexes, while the model counts by its
// own list of namespaces. A URI at position 3 of the client's table and position 2 of the model's
// turns a 3 into a 2.
void Crawler::renumberValues() {
    std::vector<std::string> uris;
    for (auto const& ns : model.namespaces) uris.push_back(ns.uri);
    std::unordered_map<std::string, unsigned short> positions;
    // Runs from the end to the start, so that for a URI listed twice the lower position is written
    // last and stays.
    for (std::size_t i = uris.size(); i-- > 0;) positions[uris[i]] = static_cast<unsigned short>(i);
    detail::ValueRenumbering renumbering(
        clientNamespaces, uris,
        [&positions](std::string const& uri, unsigned short& index) {
            auto const it = positions.find(uri);
            if (it == positions.end()) return false;
            index = it->second;
            return true;
        },
        false);
    for (auto& node : model.nodes) {
        renumbering.apply(node.value);
        // rare() is looked at first, so editRare is called only for nodes that have a definition.
        if (auto const& rare = node.rare(); !rare.dataTypeDefinition.isEmpty())
            renumbering.apply(node.editRare().dataTypeDefinition);
    }
    for (auto& type : model.types) renumbering.apply(type.definition);
    // `dataTypes` holds the registration first (pushed by the caller), then the renumbered copies.
    model.dataTypes.push_back(renumbering.renumberedTypes);
}

// --- type closure -----------------------------------------------------------------------------

bool Crawler::requestNodeId(ModelNodeId const& id, xq::NodeId& out) const {
    // The way back from an identity to an id for requests. An id noted from the server goes first;
    // otherwise the client's index of the namespace is written into the identifier. The answer is
    // false when the client does not know the namespace.
    if (auto const it = otherServerIds.find(id); it != otherServerIds.end()) {
        out = it->second;
        return true;
    }
    auto const index = clientIndexOf.find(id.namespaceUri);
    if (index == clientIndexOf.end()) return false;
    out = id.nodeId;
    xq::native(out).namespaceIndex = index->second;
    return true;
}

// One round of the type closure: it takes the needed types, reads their name and definition and
// browses their supertypes. browseTypeParents records the answers, which may bring up new needs,
// and calls this again until nothing is left to request.
void Crawler::resolveMissingTypes() {
    auto types = std::make_shared<std::vector<ModelNodeId>>();
    std::vector<xq::NodeId> requests;
    for (auto const& id : closure.takeNeeded()) {
        xq::NodeId request;
        if (!requestNodeId(id, request)) {
            // A type the server cannot be asked for still gets a record, so that later steps find
            // it and it is not looked for again.
            recordPlaceholder(id);
            continue;
        }
        types->push_back(id);
        requests.push_back(std::move(request));
    }
    if (types->empty()) return afterClosure();
    std::vector<xq::ReadValueId> items;
    auto parents = std::make_shared<std::vector<xq::BrowseDescription>>();
    for (auto const& request : requests) {
        // Two items per type in this fixed order: browseTypeParents finds the name of type i at 2
        // * i and its definition at 2 * i + 1. For type 3 these are the values 6 and 7.
        for (auto attribute : {UA_ATTRIBUTEID_BROWSENAME, UA_ATTRIBUTEID_DATATYPEDEFINITION}) {
            xq::ReadValueId item;
            item.nodeId = request;
            item.attributeId = attribute;
            items.push_back(std::move(item));
        }
        // Followed backwards, a reference of type 45 leads from a type to its supertype. The list
        // runs parallel to types.
        parents->push_back(description(request, UA_BROWSEDIRECTION_INVERSE, 45, false, 0));
    }
    read(
        std::move(items),
        [self = shared_from_this(), types, parents](xq::Result<std::vector<xq::DataValue>, xq::Error> answer) {
            if (!self->enter()) return;
            if (answer.hasError()) return self->fail(answer.error());
            self->guarded([&] { self->browseTypeParents(types, parents, std::move(answer.value())); });
        },
        false);
}

void Crawler::browseTypeParents(std::shared_ptr<std::vector<ModelNodeId>> const& types,
                                std::shared_ptr<std::vector<xq::BrowseDescription>> const& parents,
                                std::vector<xq::DataValue> values) {
    // Held through a shared pointer because the values have to outlast the browse, and a vector
    // captured by value would be copied along with the function object.
    auto shared = std::make_shared<std::vector<xq::DataValue>>(std::move(values));
    browse(std::move(*parents), [self = shared_from_this(), types,
                                 shared](xq::Result<std::vector<BrowseOutcome>, xq::Error> answer) {
        if (!self->enter()) return;
        if (answer.hasError()) return self->fail(answer.error());
        self->guarded([&] {
            auto& outcomes = answer.value();
            for (std::size_t i = 0; i < types->size(); ++i) {
                ModelNodeId const& id = (*types)[i];
                UA_DataValue& name = raw((*shared)[2 * i]);
                UA_DataValue& definition = raw((*shared)[2 * i + 1]);
                if (UA_StatusCode_isBad(name.status) || name.value.type != &UA_TYPES[UA_TYPES_QUALIFIEDNAME]) {
                    // Without a usable name the type becomes a placeholder, and its supertype is
                    // not followed, even if the browse did find one.
                    self->recordPlaceholder(id);
                    continue;
                }
                if (!UA_Variant_isScalar(&name.value))
                    throw OperationError(UA_STATUSCODE_BADUNEXPECTEDERROR, "BrowseName is an array");
                auto const& qn = *static_cast<UA_QualifiedName const*>(name.value.data);
                ModelType record;
                record.id = id;
                record.browseNameNamespaceUri = detail::serverNamespaceUri(self->model, qn.namespaceIndex);
                record.browseName = text(qn.name);
                BrowseOutcome const& up = outcomes[i];
                // Only the first parent is used, as a type has one supertype. A failed or empty
                // browse leaves the supertype empty, and the chain ends here.
                if (!up.status.isBad() && !up.references.empty() &&
                    raw(up.references.front()).nodeId.serverIndex == 0) {
                    UA_ExpandedNodeId const& target = raw(up.references.front()).nodeId;
                    ModelNodeId const super = target.namespaceUri.length == 0
                                                  ? self->modelNodeId(target.nodeId)
                                                  : ModelNodeId(text(target.namespaceUri), copyId(target.nodeId));
                    record.supertype = super;
                    if (!self->hasServerId(super)) {
                        xq::NodeId local;
                        // Keeps the id under which the server named the supertype, since the next
                        // round may not be able to derive it from the namespace.
                        if (self->toLocalNodeId(target, local)) self->otherServerIds.emplace(super, std::move(local));
                    }
                    self->closure.need(super);
                }
                // A bad status is normal here, for instance for a reference type, which has no
                // DataTypeDefinition. The definition then stays empty and no warning is given.
                if (!UA_StatusCode_isBad(definition.status)) {
                    std::swap(xq::native(record.definition), definition.value);
                    self->closure.needFieldTypes(record.definition,
                                                 [&](UA_NodeId const& field) { return self->modelNodeId(field); });
                }
                self->closure.record(id, self->model.types.size());
                self->model.types.push_back(std::move(record));
            }
            self->resolveMissingTypes();
        });
    });
}

// Runs once all types are known. Pruning comes first, so that the type side is worked out on the
// nodes that remain; references are filtered after the last removal; and the XML encodings are
// added before the data types that refer to them.
void Crawler::afterClosure() {
    detail::TypeHierarchy const hierarchy(model.types);
    pruneServerSubtree(hierarchy);
    IdSet const typeSide = typeSideNodes(nodes, nodeOrder, hierarchy);
    // Browsing let in instances that might have been members of a type. Now that the hierarchy is
    // known, those not on the type side are removed.
    if (!options.includeInstances) {
        std::vector<ModelNodeId> kept;
        for (auto& id : nodeOrder) {
            if (typeSide.count(id) != 0)
                kept.push_back(std::move(id));
            else
                nodes.erase(id);
        }
        nodeOrder = std::move(kept);
    }
    filterReferences();
    if (options.includeTypeValues || options.includeInstanceValues) {
        addXmlEncodings();
        // The hierarchy points into model.types, which the steps above did not change.
        prepareDataTypes(hierarchy);
    }
    readValues(typeSide);
}

// Removes instances that hang only below the server's own objects. The roots are the types and the
// instances with a parent that justifies keeping them; whatever is reached from them stays. Of the
// remaining instances, those that hang from namespace 0 are removed along with what is reached
// from them. An instance that is neither reached nor below such a node is kept.
void Crawler::pruneServerSubtree(detail::TypeHierarchy const& hierarchy) {
    // Marks by slot in `nodes`: sets of identities here would cost more than the records.
    std::vector<bool> instances(nodes.size(), false);
    std::vector<bool> hanging(nodes.size(), false);
    std::vector<std::uint32_t> roots;
    for (auto const& id : nodeOrder) {
        std::uint32_t const slot = nodes.slotOf(id);
        if (detail::isInstanceClass(nodes.atSlot(slot).nodeClass))
            instances[slot] = true;
        else
            roots.push_back(slot);
    }
    for (auto const& id : nodeOrder) {
        std::uint32_t const slot = nodes.slotOf(id);
        if (!instances[slot]) continue;
        for (auto const& r : nodes.atSlot(slot).references) {
            if (r.isForward || !r.target.isNs0() ||
                !hierarchy.isSubtypeOf(r.referenceType, detail::hierarchicalReferences))
                continue;
            hanging[slot] = true;
            // A parent on the type side, or one that was never admitted, marks the node as hanging
            // from namespace 0 but gives no reason to keep it.
            auto const c = seenNodes.find(r.target);
            if (c != seenNodes.end() &&
                (!detail::isInstanceClass(c->second.nodeClass) || ns0InstanceDeclarations.count(r.target) != 0))
                continue;
            if (!hasServerId(r.target)) continue;
            // One browsed parent outside the Server's subtree, such as the Objects folder, is
            // enough to keep the node, whatever its other parents are.
            if (serverSubtree.count(r.target) == 0) {
                roots.push_back(slot);
                break;
            }
            // The same rule as in processReference: below the Server, only nodes of a namespace
            // without metadata are kept, unless the complete server was asked for.
            if (namespacesWithMetadata.count(id.namespaceUri) == 0 || options.includeCompleteServer) {
                roots.push_back(slot);
                break;
            }
        }
    }
    std::vector<bool> unreached = hierarchicalClosure(nodes, std::move(roots), instances, hierarchy);
    std::vector<std::uint32_t> seeds;
    for (std::size_t slot = 0; slot < unreached.size(); ++slot) {
        // Turns the marks around in place: the vector came back with the nodes that were reached
        // and from here on tells the instances that were not. Types are never marked, so they
        // cannot be removed.
        unreached[slot] = instances[slot] && !unreached[slot];
        if (unreached[slot] && hanging[slot]) seeds.push_back(static_cast<std::uint32_t>(slot));
    }
    if (seeds.empty()) return;
    std::vector<bool> const skipped = hierarchicalClosure(nodes, std::move(seeds), unreached, hierarchy);
    std::erase_if(nodeOrder, [&](ModelNodeId const& id) {
        // The slot is fetched before the record is erased. The marks were made by slot, so this
        // relies on the other records keeping theirs while some are erased.
        std::uint32_t const slot = nodes.slotOf(id);
        if (!skipped[slot]) return false;
        skippedServerNodes.insert(id);
        nodes.erase(id);
        return true;
    });
}

// Drops references that would point to an instance missing from the export. References to types,
// to namespace 0, to exported nodes and to targets without an entry in seenNodes all stay.
void Crawler::filterReferences() {
    std::unordered_set<std::string> keptNamespaces;
    for (auto const& id : nodeOrder) keptNamespaces.insert(id.namespaceUri);
    std::size_t counted = 0;
    std::string example;
    for (auto const& id : nodeOrder) {
        ModelNode& node = nodes.at(id);
        std::erase_if(node.references, [&](ModelReference const& r) {
            auto const c = seenNodes.find(r.target);
            if (c == seenNodes.end() || !detail::isInstanceClass(c->second.nodeClass) || r.target.isNs0() ||
                nodes.count(r.target) != 0)
                return false;
            // An inverse reference to a missing instance, such as to a parent that was left out,
            // goes without being counted.
            if (!r.isForward) return true;
            // Nothing of the target's namespace is exported, so the target may well exist where
            // the model is used, and the forward reference is kept.
            if (keptNamespaces.count(r.target.namespaceUri) == 0) return false;
            // The set is tested first, so counted rises only for targets skipped below the Server
            // object, and only the first of them becomes the example.
            if (skippedServerNodes.count(r.target) != 0 && counted++ == 0)
                example = id.toString() + " to " + r.target.toString();
            return true;
        });
    }
    if (counted != 0)
        model.warnings.push_back(std::to_string(counted) +
                                 " references to nodes skipped below the Server object are left out, e.g. from " +
                                 example);
}

// --- data types -------------------------------------------------------------------------------

ModelNodeId Crawler::findEncoding(ModelNodeId const& dataType, char const* name) const {
    // Looks only among the exported records. An identity with an empty namespace URI means that
    // none was found, and the callers test for that.
    ModelNode const* record = nodes.find(dataType);
    if (record == nullptr) return {};
    for (auto const& r : record->references) {
        if (!r.isForward || !(r.referenceType == detail::hasEncoding)) continue;
        ModelNode const* target = nodes.find(r.target);
        if (target != nullptr && target->browseNameNamespaceUri == kOpcUaNamespaceUri && target->browseName == name)
            return r.target;
    }
    return {};
}

void Crawler::addXmlEncodings() {
    // The made encodings are appended to nodeOrder, and the count taken beforehand keeps the loop
    // below from visiting them.
    std::size_t const count = nodeOrder.size();
    std::size_t structures = 0;
    for (auto const& id : nodeOrder) {
        ModelNode const& node = nodes.at(id);
        if (node.nodeClass == UA_NODECLASS_DATATYPE &&
            scalarOf<UA_StructureDefinition>(rawVariant(node.rare().dataTypeDefinition),
                                             UA_TYPES_STRUCTUREDEFINITION) != nullptr)
            ++structures;
    }
    // Room for a made encoding per structure: growing the records would copy them all.
    nodes.reserve(nodes.size() + structures);
    for (std::size_t i = 0; i < count; ++i) {
        // A copy, because push_back further down can move the elements of nodeOrder.
        ModelNodeId const id = nodeOrder[i];
        ModelNode& node = nodes.at(id);
        if (node.nodeClass != UA_NODECLASS_DATATYPE ||
            scalarOf<UA_StructureDefinition>(rawVariant(node.rare().dataTypeDefinition),
                                             UA_TYPES_STRUCTUREDEFINITION) == nullptr)
            continue;
        ModelNodeId encoding = findEncoding(id, "Default XML");
        if (encoding.namespaceUri.empty()) {
            encoding = syntheticXmlEncodingId(id, node.browseName);
            // Two types of one namespace may share a browse name; the text of the identifier then
            // tells their encodings apart.
            if (nodes.count(encoding) != 0) encoding = syntheticXmlEncodingId(id, id.identifierText());
            if (nodes.count(encoding) == 0) {
                ModelNode made;
                made.id = encoding;
                made.nodeClass = UA_NODECLASS_OBJECT;
                made.browseNameNamespaceUri = NamespaceUri(kOpcUaNamespaceUri);
                made.browseName = "Default XML";
                made.displayName = xq::String("Default XML");
                made.references.push_back(ModelReference{detail::hasTypeDefinition, dataTypeEncodingType, true});
                made.references.push_back(ModelReference{detail::hasEncoding, id, false});
                nodes.emplace(encoding, [&] { return std::move(made); });
                nodeOrder.push_back(encoding);
            }
            // Forms the pair with the inverse reference of the made node, so the link can be
            // followed from both ends like the references that finishAttributes completed.
            nodes.at(id).references.push_back(ModelReference{detail::hasEncoding, encoding, true});
        }
        xmlEncodingIds[id] = encoding;
    }
}

// Sorts the custom types that the client cannot decode yet into structures, enumerations and
// simple types, has them ordered for loading and registers what is built from them. It comes
// before the value pass, which depends on these types.
void Crawler::prepareDataTypes(detail::TypeHierarchy const& hierarchy) {
    std::vector<LoadableType> structures;
    std::unordered_map<ModelNodeId, LoadableType> pending;
    for (std::size_t p = 0; p < model.types.size(); ++p) {
        ModelType const& type = model.types[p];
        if (type.id.isNs0() || !hierarchy.isSubtypeOf(type.id, detail::baseDataType)) continue;
        xq::NodeId request;
        // A type without a usable id cannot be registered, and one that the client knows already
        // needs no second description.
        if (!requestNodeId(type.id, request) || services->findDataType(request) != nullptr) continue;
        UA_Variant const& definition = rawVariant(type.definition);
        LoadableType loadable;
        // Kept as an index into model.types, which loadingOrder and buildDataTypes receive as
        // well, so that list must not change until they are done.
        loadable.type = p;
        loadable.dataTypeId = request;
        if (scalarOf<UA_StructureDefinition>(definition, UA_TYPES_STRUCTUREDEFINITION) != nullptr) {
            loadable.kind = LoadableKind::Structure;
            ModelNodeId const binary = findEncoding(type.id, "Default Binary");
            xq::NodeId binaryId;
            if (!binary.namespaceUri.empty() && requestNodeId(binary, binaryId)) loadable.binaryEncodingId = binaryId;
            auto const xml = xmlEncodingIds.find(type.id);
            // A type that only the closure found has no exported node and so no entry in
            // xmlEncodingIds; its encoding id is made here from its name.
            ModelNodeId const xmlIdentity =
                xml != xmlEncodingIds.end() ? xml->second : syntheticXmlEncodingId(type.id, type.browseName);
            xq::NodeId xmlId;
            if (requestNodeId(xmlIdentity, xmlId)) loadable.xmlEncodingId = xmlId;
            structures.push_back(std::move(loadable));
            continue;
        }
        // An EnumDefinition on a type that is not below Enumeration, as with option sets based on
        // an unsigned integer, is not taken here and goes on to the search for a built-in base.
        if (scalarOf<UA_EnumDefinition>(definition, UA_TYPES_ENUMDEFINITION) != nullptr &&
            hierarchy.isSubtypeOf(type.id, detail::enumeration)) {
            loadable.kind = LoadableKind::Enumeration;
            pending.emplace(type.id, std::move(loadable));
            continue;
        }
        ModelType const* current = &type;
        // Climbs to the first supertype in namespace 0: a type derived from a custom type that is
        // derived from Double ends at Double. The limit on the steps stops the climb if the server
        // reports supertypes in a circle.
        for (std::size_t steps = 0; steps <= model.types.size(); ++steps) {
            if (current->supertype.namespaceUri.empty()) break;
            if (current->supertype.isNs0()) {
                UA_DataType const* base = services->findDataType(current->supertype.nodeId);
                // Kinds up to DiagnosticInfo are the built-in ones. ExtensionObject is left out
                // because it stands for structures, and a structure without its definition cannot
                // be described as a simple type.
                if (base != nullptr && base->typeKind <= UA_DATATYPEKIND_DIAGNOSTICINFO &&
                    base->typeKind != UA_DATATYPEKIND_EXTENSIONOBJECT) {
                    loadable.kind = LoadableKind::Simple;
                    loadable.builtInBase = base;
                    pending.emplace(type.id, std::move(loadable));
                }
                break;
            }
            current = hierarchy.find(current->supertype);
            if (current == nullptr) break;
        }
    }
    std::vector<LoadableType> const list = loadingOrder(std::move(structures), std::move(pending), model.types,
                                                        [this](UA_NodeId const& id, ModelNodeId& out) {
                                                            // Declines an index beyond the client's table,
                                                            // because modelNodeId would throw and end the whole
                                                            // export over one field.
                                                            if (id.namespaceIndex >= clientNamespaces.size())
                                                                return false;
                                                            out = modelNodeId(id);
                                                            return true;
                                                        });
    std::shared_ptr<UA_DataTypeArray> array =
        list.empty() ? nullptr : buildDataTypes(list, model.types, services->customDataTypes(), model.warnings);
    // With nothing to build, a null array is passed on; what comes back is kept for the model in
    // either case.
    registeredDataTypes = services->registerDataTypes(std::move(array));
}

}  // namespace

// The local pointer keeps the crawler alive during start; afterwards only its pending
// continuations do. If the crawl is over by then, or ends later, the returned function finds
// nothing to lock and does nothing, so it may be called at any time and more than once.
std::function<void()> crawlInformationModel(std::unique_ptr<CrawlServices> services,
                                            InformationModelExportOptions options,
                                            std::function<void(xq::Result<InformationModel, xq::Error>)> onComplete) {
    auto crawler = std::make_shared<Crawler>(std::move(services), std::move(options), std::move(onComplete));
    crawler->start();
    return [weak = std::weak_ptr<Crawler>(crawler)] {
        if (auto const crawler = weak.lock()) crawler->cancel();
    };
}

}  // namespace xq::torvan::model_export
