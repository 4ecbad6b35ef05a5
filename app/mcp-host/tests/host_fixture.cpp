/*
 * Runs a small OPC UA server on loopback and answers the host's operations against it through a
 * real client. PlantServer owns the server and the thread that iterates it, and logs writes and
 * calls under a mutex. PlantOperations::execute hands a request to Impl::run, which connects on
 * first use, picks the answer overload for the record and turns exceptions into status codes.
 * MainThread offers one thread with a task queue. PlantOperations takes no lock, so execute, pump
 * and clearMonitoring belong on a single thread; monitored values arrive while the client is
 * iterated.
 */
#include "host_fixture.hpp"

#include <open62541/server_config_default.h>
#include <open62541/types.h>

#include <future>
#include <map>
#include <stdexcept>
#include <utility>

#include "datatype/value_json.hpp"
#include "free_port.hpp"
#include "loopback_listener.hpp"
#include "requests/request.hpp"
#include "stack_server.hpp"
#include "xq/client/attribute_service.hpp"
#include "xq/client/browse_cursor.hpp"
#include "xq/client/browse_path.hpp"
#include "xq/client/client.hpp"
#include "xq/client/method_call.hpp"
#include "xq/subscriptions/client_subscriptions.hpp"
#include "xq/types/browse_path.hpp"
#include "xq/types/browse_path_result.hpp"
#include "xq/types/read_value_id.hpp"
#include "xq/types/reference_description.hpp"
#include "xq/types/status_code_exception.hpp"
#include "xq/types/write_value.hpp"

namespace xq::torvan::test {
namespace {

using Json = nlohmann::ordered_json;

void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

std::string printed(UA_NodeId const& id) {
    // Starting from a null string makes UA_NodeId_print allocate the text, which is why it is
    // cleared after the copy. A UA_String has no terminator, so the length is passed along.
    UA_String text = UA_STRING_NULL;
    UA_NodeId_print(&id, &text);
    std::string out(reinterpret_cast<char const*>(text.data), text.length);
    UA_String_clear(&text);
    return out;
}

// The cast relies on xq::NodeId having the layout of UA_NodeId; the casts from other xq types
// further down rest on the same rule.
std::string printed(xq::NodeId const& id) { return printed(*reinterpret_cast<UA_NodeId const*>(&id)); }

// The id points at name without copying it, so name must live as long as the id is used; the
// callers pass literals. Namespace 2 is the one the constructor adds, after 0 for the standard and
// 1 for the application.
UA_NodeId stringId(char const* name) { return UA_NODEID_STRING(2, const_cast<char*>(name)); }

UA_QualifiedName browseName(char const* name) { return UA_QUALIFIEDNAME(2, const_cast<char*>(name)); }

UA_LocalizedText text(char const* name) { return UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(name)); }

PlantServer* serverOf(void* context) { return static_cast<PlantServer*>(context); }

// Runs on the server's thread. The node context is the PlantServer given to
// UA_Server_addVariableNode, and the entry reads, for example, "write ns=2;s=Setpoint".
void onWrite(UA_Server*, UA_NodeId const*, void*, UA_NodeId const* nodeId, void* context, UA_NumericRange const*,
             UA_DataValue const*) {
    serverOf(context)->append("write " + printed(*nodeId));
}

void onRead(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NumericRange const*, UA_DataValue const*) {
}

// Finds the PlantServer through the configuration, not the node context, since the folder and the
// objects carry a null one.
void onMonitoredItem(UA_Server* server, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_UInt32,
                     UA_Boolean removed) {
    serverOf(UA_Server_getConfig(server)->context)->countMonitoredItem(removed);
}

// Logs before choosing the status, so a failing call leaves an entry too. The object is logged as
// well because Start hangs under two pumps: a call on the second gives "call ns=2;s=Pump2
// ns=2;s=Start". Fail and Estimate supply a Bad and an Uncertain status, which the host treats
// differently.
UA_StatusCode onCall(UA_Server*, UA_NodeId const*, void*, UA_NodeId const* methodId, void* context,
                     UA_NodeId const* objectId, void*, size_t, UA_Variant const*, size_t, UA_Variant*) {
    std::string const method = printed(*methodId);
    serverOf(context)->append("call " + printed(*objectId) + " " + method);
    if (method == "ns=2;s=Fail") return UA_STATUSCODE_BADINVALIDSTATE;
    if (method == "ns=2;s=Estimate") return UA_STATUSCODE_UNCERTAIN;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

PlantServer::PlantServer() {
    UA_ServerConfig storage{};
    storage.logging = xq::test::quietStackLogger();
    std::uint16_t const port = xq::test::freePort();
    check(UA_ServerConfig_setMinimal(&storage, port, nullptr), "server configuration");
    url_ = xq::test::listenOnLoopbackOnly(storage, port);
    // Context and callback have to be in the configuration before UA_Server_newWithConfig, which
    // takes its content over into the server.
    storage.context = this;
    storage.monitoredItemRegisterCallback = onMonitoredItem;
    server_ = UA_Server_newWithConfig(&storage);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");
    UA_Server_addNamespace(server_, "urn:xq:test:plant");  // index 2

    UA_NodeId const objects = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    UA_NodeId const organizes = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    UA_NodeId const hasComponent = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT);
    // Temperature can only be read, so a write to it is refused by its access level; Setpoint
    // takes both.
    for (auto [name, writable] : {std::pair{"Temperature", false}, std::pair{"Setpoint", true}}) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        UA_Double initial = 21.5;
        UA_Variant_setScalar(&attributes.value, &initial, &UA_TYPES[UA_TYPES_DOUBLE]);
        attributes.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ | (writable ? UA_ACCESSLEVELMASK_WRITE : 0);
        attributes.userAccessLevel = attributes.accessLevel;
        attributes.displayName = text(name);
        check(UA_Server_addVariableNode(server_, stringId(name), objects, organizes, browseName(name),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, this, nullptr),
              "variable");
        UA_ValueCallback callback{onRead, onWrite};
        check(UA_Server_setVariableNode_valueCallback(server_, stringId(name), callback), "value callback");
    }
    UA_ObjectAttributes folder = UA_ObjectAttributes_default;
    folder.displayName = text("Plant");
    check(UA_Server_addObjectNode(server_, stringId("Plant"), objects, organizes, browseName("Plant"),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), folder, nullptr, nullptr),
          "folder");
    for (char const* name : {"Motor", "Pump1", "Pump2"}) {
        UA_ObjectAttributes object = UA_ObjectAttributes_default;
        object.displayName = text(name);
        check(UA_Server_addObjectNode(server_, stringId(name), stringId("Plant"), organizes, browseName(name),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), object, nullptr, nullptr),
              "object");
    }
    // The names Fail and Estimate are matched by onCall, so renaming one here would make it return
    // Good.
    for (auto [owner, name] :
         {std::pair{"Pump1", "Start"}, std::pair{"Motor", "Fail"}, std::pair{"Motor", "Estimate"}}) {
        UA_MethodAttributes method = UA_MethodAttributes_default;
        method.displayName = text(name);
        method.executable = true;
        method.userExecutable = true;
        check(UA_Server_addMethodNode(server_, stringId(name), stringId(owner), hasComponent, browseName(name), method,
                                      onCall, 0, nullptr, 0, nullptr, this, nullptr),
              "method");
    }
    UA_ExpandedNodeId start = UA_EXPANDEDNODEID_STRING(2, const_cast<char*>("Start"));
    // Makes Pump2 a second owner of Start, one method node under two objects. This is the case in
    // which the host must check the object of a call and not just its method.
    check(UA_Server_addReference(server_, stringId("Pump2"), hasComponent, start, true), "shared method");
    check(UA_Server_run_startup(server_), "server start-up");
    // Started last, once the address space is complete, so nodes are not added while the server
    // iterates.
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

PlantServer::~PlantServer() {
    running_ = false;
    // The join has to come before shutdown and delete, or the thread could still be iterating a
    // server that is being taken down. The loop sees the flag once its current iteration returns.
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

std::vector<std::string> PlantServer::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void PlantServer::append(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
}

MainThread::MainThread() {
    thread_ = std::thread([this] {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                // Reached with an empty queue only when stopping, so tasks posted before the
                // destructor are still run.
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs without the lock, so a task may post further ones. It must not throw, as an
            // exception leaving the thread would end the process; run catches those of its own
            // tasks.
            task();
        }
    });
}

MainThread::~MainThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the worker cannot miss it between testing the condition and going
        // to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void MainThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

// Posts the task and waits for it, rethrowing its exception in the caller. Capturing by reference
// holds because this frame stays until the task is done. Called from the worker itself it would
// wait for ever, as the worker could not reach the new task.
void MainThread::run(std::function<void()> const& task) {
    std::promise<void> done;
    post([&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

struct PlantOperations::Impl {
    // Kept to look up owner.sample when a value arrives, so it can be set after the item is
    // created.
    PlantOperations& owner;
    // Declared before client, which is built from it: members are initialised in this order.
    std::string url;
    xq::Client client;

    // Set only after connect returned, so a failed attempt is repeated by the next operation. pump
    // also reads it.
    bool connected = false;
    // By client handle, as the session's monitoring service keeps them.
    std::map<std::uint64_t, std::shared_ptr<xq::Subscription>> subscriptions;
    std::map<std::uint64_t, std::shared_ptr<xq::DataChangeMonitoredItem>> items;

    Impl(PlantOperations& operations, std::string endpoint)
        : owner(operations), url(std::move(endpoint)), client(url.c_str()) {}

    // The client belongs to the thread that answers the operations (as the session's client
    // belongs to the GLib main thread), so it connects there, on the first operation.
    OperationResult run(OperationRequest const& request) {
        try {
            if (!connected) {
                client.connect();
                connected = true;
            }
            return std::visit([this](auto const& record) { return answer(record); }, *request.request);
        } catch (xq::StatusCodeException const& failed) {
            return {static_cast<UA_StatusCode>(failed.code()), nullptr};
        } catch (std::runtime_error const&) {
            // Other runtime errors count as node id text that does not parse, such as those from
            // building an xq::NodeId.
            return {UA_STATUSCODE_BADNODEIDINVALID, nullptr};
        }
    }

    // Left for records without an overload of their own, since a plain function with the same
    // parameter type wins over a template.
    template <class Record>
    OperationResult answer(Record const&) {
        return {UA_STATUSCODE_BADNOTSUPPORTED, nullptr};
    }

    OperationResult answer(requests::GetConnectionInfo const&) {
        // The shape of the session's connection snapshot, with what this client knows.
        Json info = Json::object();
        info["state"] = client.isFullyConnected() ? "connected" : "disconnected";
        info["observedAt"] = "2026-01-01T00:00:00Z";
        info["configured"] = Json{{"endpointUrl", url},
                                  {"securityMode", "None"},
                                  {"securityPolicyUri", nullptr},
                                  {"identityType", "Anonymous"}};
        info["endpointUrl"] = url;
        info["lastStatus"] = Json{{"code", 0}, {"name", "Good"}};
        Json channel = Json::object();
        channel["state"] = "open";
        for (char const* key : {"securityMode", "securityPolicyUri", "channelId", "tokenId", "requestedLifetimeMs",
                                "revisedLifetimeMs", "nextRenewalAt", "serverCertificate"}) {
            channel[key] = nullptr;
        }
        info["secureChannel"] = std::move(channel);
        Json session = Json::object();
        session["state"] = "activated";
        for (char const* key : {"sessionId", "sessionName", "requestedTimeoutMs", "identityType", "userTokenPolicyId",
                                "authenticationSecurityPolicyUri"}) {
            session[key] = nullptr;
        }
        info["session"] = std::move(session);
        return {0, std::move(info)};
    }

    OperationResult answer(requests::ReadTypedValue const& record) {
        xq::ReadValueId item{.nodeId = xq::NodeId(*record.nodeId.value),
                             .attributeId = static_cast<std::uint32_t>(record.attributeId.value.value_or(13))};
        auto read = client.tryRead(item, xq::TimestampsToReturn::Both);
        if (read.hasError()) return {static_cast<UA_StatusCode>(read.error().code()), nullptr};
        xq::DataValue const& value = read.value();
        // The service can succeed while the value itself is Bad; both end as the operation's
        // status. An Uncertain value passes and is encoded.
        if (value.hasStatus && value.status.isBad()) return {static_cast<UA_StatusCode>(value.status), nullptr};
        auto const& raw = *reinterpret_cast<UA_Variant const*>(&value.value);
        Json result = Json::object();
        result["valueJson"] = datatype::encodeValueJson(&raw, &UA_TYPES[UA_TYPES_VARIANT]);
        // An empty variant has no type; i=24, BaseDataType, is reported for it.
        result["dataTypeId"] = raw.type != nullptr ? printed(raw.type->typeId) : "i=24";
        return {0, std::move(result)};
    }

    OperationResult answer(requests::WriteTypedValue const& record) {
        xq::NodeId const node(*record.nodeId.value);
        // The stored value is read first to compare its type with dataTypeId. For Setpoint, a
        // Double, i=11 matches, while i=6 gives BadTypeMismatch and no write is sent.
        auto current = client.tryRead(xq::ReadValueId{.nodeId = node, .attributeId = UA_ATTRIBUTEID_VALUE},
                                      xq::TimestampsToReturn::Neither);
        if (current.hasError()) return {static_cast<UA_StatusCode>(current.error().code()), nullptr};
        auto const& raw = *reinterpret_cast<UA_Variant const*>(&current.value().value);
        if (raw.type == nullptr || printed(raw.type->typeId) != *record.dataTypeId.value) {
            return {UA_STATUSCODE_BADTYPEMISMATCH, nullptr};
        }
        // The session's value form ({"UaType":11,"Value":42.5}), read with its decoder; a text
        // that carries no value is refused rather than written as an empty one.
        xq::WriteValue write{.nodeId = node, .attributeId = UA_ATTRIBUTEID_VALUE};
        try {
            xq::DataValue decoded = datatype::decodeDataValue(*record.valueJson.value, nullptr);
            if (!decoded.hasValue || decoded.value.type() == nullptr) return {UA_STATUSCODE_BADDECODINGERROR, nullptr};
            write.value.value = std::move(decoded.value);
        } catch (xq::StatusCodeException const&) {
            return {UA_STATUSCODE_BADDECODINGERROR, nullptr};
        }
        // Without the flag the value would be left out of the encoded DataValue.
        write.value.hasValue = true;
        auto written = client.tryWrite(write);
        if (written.hasError()) return {static_cast<UA_StatusCode>(written.error().code()), nullptr};
        // A bare number, which the host's resultOf wraps as {"statusCode":0}.
        return {0, Json(0)};
    }

    OperationResult answer(requests::Browse const& record) {
        requests::BrowseDescription const& description = *record.nodeToBrowse.value;
        xq::BrowseQuery query;
        query.nodeId = xq::NodeId(*description.nodeId.value);
        query.browseDirection = static_cast<UA_BrowseDirection>(description.browseDirection.value.value_or(0));
        if (description.referenceTypeId.value) query.referenceTypeId = xq::NodeId(*description.referenceTypeId.value);
        query.includeSubtypes = description.includeSubtypes.value.value_or(true);
        query.nodeClassMask = static_cast<std::uint32_t>(description.nodeClassMask.value.value_or(0));
        bool const all = record.collectAll.value.value_or(false);
        std::uint64_t const offset = record.offset.value.value_or(0);
        std::uint64_t const pageSize = record.pageSize.value.value_or(100);
        Json references = Json::array();
        std::uint64_t index = 0;
        bool more = false;
        // Every page is read, never left half-way: an open continuation point would be released
        // asynchronously, which ties the shared client to the thread of one test's main loop.
        for (xq::ReferenceDescription const& reference : xq::facade::browse(client, query)) {
            // index counts only when collectAll is off. With offset 2, pageSize 2 and five
            // references, 0 and 1 are skipped, 2 and 3 kept, and 4 merely sets more, so nextOffset
            // becomes 4; offset 4 then returns the last one and a null nextOffset.
            if (!all && index++ < offset) continue;
            if (!all && references.size() == pageSize) {
                more = true;
                continue;
            }
            auto const& raw = *reinterpret_cast<UA_ReferenceDescription const*>(&reference);
            Json item = Json::object();
            item["nodeId"] = printed(raw.nodeId.nodeId);
            item["browseName"] =
                std::string(reinterpret_cast<char const*>(raw.browseName.name.data), raw.browseName.name.length);
            item["referenceTypeId"] = printed(raw.referenceTypeId);
            item["nodeClass"] = static_cast<int>(raw.nodeClass);
            item["isForward"] = raw.isForward;
            item["isRemote"] = raw.nodeId.serverIndex != 0 || raw.nodeId.namespaceUri.length != 0;
            references.push_back(std::move(item));
        }
        Json result = Json::object();
        result["statusCode"] = 0;
        result["continuationPoint"] = "";
        result["references"] = std::move(references);
        result["nextOffset"] = more ? Json(offset + pageSize) : Json();
        return {0, std::move(result)};
    }

    OperationResult answer(requests::ResolveBrowsePath const& record) {
        std::string const& path = *record.path.value;
        // The part before the first slash may be a node id. ns=2;s=Plant/2:Pump1 starts at
        // ns=2;s=Plant with /2:Pump1 left; 2:Plant/2:Pump1 does not begin with an id, so it starts
        // at i=85, the Objects folder, with /2:Plant/2:Pump1. An empty path gives i=85 itself.
        std::string const head = path.substr(0, path.find('/'));
        std::string start = "i=85";
        std::string rest = path;
        if (!head.empty()) {
            try {
                xq::NodeId const parsed(head);
                start = printed(parsed);
                rest = path.substr(head.size());
            } catch (std::runtime_error const&) {
                if (rest.front() != '/') rest = "/" + rest;
            }
        }
        Json targets = Json::array();
        // A node id alone needs no translation and is returned as the only target, without a
        // request to the server.
        if (rest.empty()) {
            targets.push_back(Json{{"nodeId", start}, {"isRemote", false}});
            return {0, Json{{"targets", std::move(targets)}}};
        }
        xq::BrowsePath const browsePath = xq::detail::parseBrowsePathText(xq::String(start + rest));
        auto resolved = client.tryTranslateBrowsePathToNodeIds(browsePath);
        if (resolved.hasError()) return {static_cast<UA_StatusCode>(resolved.error().code()), nullptr};
        if (resolved.value().statusCode.isBad())
            return {static_cast<UA_StatusCode>(resolved.value().statusCode), nullptr};
        for (xq::BrowsePathTarget const& target : resolved.value().targets) {
            auto const& raw = *reinterpret_cast<UA_ExpandedNodeId const*>(&target.targetId);
            bool const remote = raw.serverIndex != 0 || raw.namespaceUri.length != 0;
            targets.push_back(Json{{"nodeId", printed(raw.nodeId)}, {"isRemote", remote}});
        }
        return {0, Json{{"targets", std::move(targets)}}};
    }

    OperationResult answer(requests::ReadMethodSignature const& record) {
        // Read only so that a node that cannot be read throws, which run turns into a status. The
        // signature itself is fixed and empty.
        client.readNodeClass(xq::NodeId(*record.methodId.value));
        Json result = Json::object();
        result["inputArguments"] = Json::array();
        result["outputArguments"] = Json::array();
        result["schemas"] = Json::array();
        result["schemaComplete"] = true;
        return {0, std::move(result)};
    }

    OperationResult answer(requests::CreateSubscription const& record) {
        std::uint64_t const id = *record.subscription.value;
        // The key is the caller's handle, not the id the server assigns. A handle in use is
        // refused before the server is asked, as emplace would keep the old entry and leave the
        // new subscription out of the map.
        if (subscriptions.contains(id)) return {UA_STATUSCODE_BADINVALIDARGUMENT, Json::object()};
        xq::Subscription::Parameters const parameters{
            *record.requestedPublishingInterval.value, static_cast<std::uint32_t>(*record.requestedLifetimeCount.value),
            static_cast<std::uint32_t>(*record.requestedMaxKeepAliveCount.value),
            static_cast<std::uint32_t>(*record.maxNotificationsPerPublish.value),
            static_cast<std::uint8_t>(*record.priority.value)};
        auto created = client.createSubscription(parameters, *record.publishingEnabled.value, {});
        subscriptions.emplace(id, created);
        Json result = Json::object();
        result["subscriptionId"] = created->subscriptionId();
        result["publishingEnabled"] = *record.publishingEnabled.value;
        result["publishingInterval"] = created->parameters().publishingInterval;
        return {0, std::move(result)};
    }

    OperationResult answer(requests::DeleteSubscriptions const& record) {
        auto const found = subscriptions.find(*record.subscription.value);
        if (found == subscriptions.end()) return {UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID, Json::object()};
        found->second->remove();
        subscriptions.erase(found);
        // Ending a subscription ends its items too. The ones no longer alive are dropped here,
        // which works only after remove has run.
        std::erase_if(items, [](auto const& entry) { return !entry.second->isAlive(); });
        return {0, Json(0)};
    }

    OperationResult answer(requests::CreateMonitoredItems const& record) {
        auto const owner = subscriptions.find(*record.subscription.value);
        if (owner == subscriptions.end()) return {UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID, Json::object()};
        std::uint64_t const id = *record.monitoredItem.value;
        requests::ReadValueId const& target = *record.itemToMonitor.value;
        requests::MonitoringParametersInput const& requested = *record.requestedParameters.value;
        xq::ReadValueId item{.nodeId = xq::NodeId(*target.nodeId.value),
                             .attributeId = static_cast<std::uint32_t>(target.attributeId.value.value_or(13))};
        xq::DataChangeMonitoredItem::MonitoringParameters parameters;
        parameters.samplingInterval = requested.samplingInterval.value.value_or(250.0);
        parameters.queueSize = static_cast<std::uint32_t>(requested.queueSize.value.value_or(1));
        parameters.discardOldest = requested.discardOldest.value.value_or(true);
        // Samples are reported under the caller's handle. this->owner is needed because the local
        // owner, the subscription's iterator, hides the member. Without a sample callback the
        // value is dropped.
        auto onValue = [this, id](std::shared_ptr<xq::DataChangeMonitoredItem> const&, xq::DataValue const& value) {
            if (!this->owner.sample) return;
            this->owner.sample(id, "{\"type\":\"attribute\",\"dataValue\":" +
                                       datatype::encodeValueJson(&value, &UA_TYPES[UA_TYPES_DATAVALUE]) + "}");
        };
        // The fallback 2 means Both for the timestamps and Reporting for the mode.
        auto created = client.monitor(
            item, parameters, static_cast<xq::TimestampsToReturn>(record.timestampsToReturn.value.value_or(2)), onValue,
            owner->second, static_cast<xq::MonitoringMode>(record.monitoringMode.value.value_or(2)), {});
        items[id] = created;
        // The answer carries what the item holds after creation, as the server may revise the
        // sampling interval and queue size asked for.
        auto const revised = created->monitoringParameters();
        Json result = Json::object();
        result["monitoredItemId"] = created->monitoredItemId();
        result["samplingInterval"] = revised.samplingInterval;
        result["queueSize"] = revised.queueSize;
        result["discardOldest"] = revised.discardOldest;
        result["deadbandType"] = revised.filter.deadbandType;
        result["deadbandValue"] = revised.filter.deadbandValue;
        result["timestampsToReturn"] = static_cast<std::uint32_t>(created->timestampsToReturn());
        result["monitoringMode"] = static_cast<std::uint32_t>(created->monitoringMode());
        return {0, std::move(result)};
    }

    OperationResult answer(requests::DeleteMonitoredItems const& record) {
        auto const found = items.find(*record.monitoredItem.value);
        if (found == items.end()) return {UA_STATUSCODE_BADMONITOREDITEMIDINVALID, Json::object()};
        found->second->remove();
        items.erase(found);
        return {0, Json(0)};
    }

    OperationResult answer(requests::CallTyped const& record) {
        // Stays empty: the plant's methods are declared without inputs, and the record's own are
        // not passed on.
        std::vector<xq::Variant> inputs;
        xq::CallResult const called =
            client.call(xq::NodeId(*record.objectId.value), xq::NodeId(*record.methodId.value), inputs);
        Json result = Json::object();
        // The method's status goes into the result while the operation answers 0. resultOf looks
        // there for call_method: a Bad status fails the tool, an Uncertain one is reported as a
        // result.
        result["statusCode"] = static_cast<UA_StatusCode>(called.statusCode);
        result["statusCodeName"] = UA_StatusCode_name(called.statusCode);
        result["inputArgumentResults"] = Json::array();
        result["outputArguments"] = Json::array();
        result["schemas"] = Json::array();
        result["schemaComplete"] = true;
        return {0, std::move(result)};
    }
};

PlantOperations::PlantOperations(std::string const& url) : impl_(std::make_unique<Impl>(*this, url)) {}

void PlantOperations::pump(std::uint32_t timeoutMs) {
    // Notifications are delivered inside runIterate, on the calling thread. Before the first
    // connect there is nothing to iterate, but flush runs regardless.
    if (impl_->connected) impl_->client.runIterate(timeoutMs);
    if (flush) flush();
}

void PlantOperations::clearMonitoring() {
    for (auto& [handle, subscription] : impl_->subscriptions) subscription->remove();
    impl_->subscriptions.clear();
    impl_->items.clear();
}

std::size_t PlantOperations::monitoredItems() const { return impl_->items.size(); }

// Defaulted here, where Impl is complete, as unique_ptr needs the full type to delete it.
PlantOperations::~PlantOperations() = default;

void PlantOperations::execute(OperationRequest request, std::function<void(OperationResult)> completion) {
    // Counted before the stall check, so a stalled request shows up although its completion is
    // never called. Otherwise completion runs before execute returns, on the caller's thread.
    ++executed;
    if (stall) return;
    completion(impl_->run(request));
}

}  // namespace xq::torvan::test
