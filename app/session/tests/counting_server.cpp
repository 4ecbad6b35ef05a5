/*
 * Runs an open62541 server on a thread of its own and counts how clients read its Int32 variables.
 * The constructor builds the nodes, starts the server and only then sets serving_, so reads made
 * while nodes are being added are not counted. From then on readValue updates the counters and the
 * session map under mutex_ and wakes waitForReads, while the test's thread queries the same state.
 * The destructor has to end the thread before it takes the server down.
 */
#include "counting_server.hpp"

#include "free_port.hpp"
#include "loopback_listener.hpp"
#include "stack_server.hpp"

#include <open62541/server_config_default.h>

#include <stdexcept>

namespace xq::torvan::test {

namespace {

void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

// Gives the node id as text, which serves as a map key because UA_NodeId has no ordering of its
// own. UA_NodeId_print allocates the buffer when it is handed a null string, so the text is copied
// out and the buffer cleared here.
std::string printed(UA_NodeId const& id) {
    UA_String text = UA_STRING_NULL;
    UA_NodeId_print(&id, &text);
    std::string result(reinterpret_cast<char const*>(text.data), text.length);
    UA_String_clear(&text);
    return result;
}

// Fails only once the server serves: adding the node reads it once to check its type.
UA_StatusCode failingRead(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void* nodeContext, UA_Boolean,
                          UA_NumericRange const*, UA_DataValue* value) {
    // The node context is the address of serving_. Until that flag is set the callback returns an
    // Int32 zero, which matches the node's declared data type and lets the node be added.
    if (static_cast<std::atomic<bool> const*>(nodeContext)->load()) return UA_STATUSCODE_BADDEVICEFAILURE;
    UA_Int32 const zero = 0;
    UA_Variant_setScalarCopy(&value->value, &zero, &UA_TYPES[UA_TYPES_INT32]);
    value->hasValue = true;
    return UA_STATUSCODE_GOOD;
}

// The context pointer comes back as nodeContext in each read callback, so what it points to must
// live as long as the server. The const_casts only satisfy the C signatures: the stack copies the
// names into the node.
void addVariable(UA_Server* server, UA_NodeId id, char const* name, UA_DataSource source, void* context) {
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(name));
    attributes.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
    check(UA_Server_addDataSourceVariableNode(
              server, id, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
              UA_QUALIFIEDNAME(1, const_cast<char*>(name)), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE),
              attributes, source, context, nullptr),
          "variable node");
}

}  // namespace

CountingServer::CountingServer(std::uint32_t variables) {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    config->logging = xq::test::quietStackLogger();
    std::uint16_t const port = xq::test::freePort();
    check(UA_ServerConfig_setMinimal(config, port, nullptr), "server configuration");
    config->maxNodesPerRead = 1000;
    url_ = xq::test::listenOnLoopbackOnly(*config, port);
    server_ = UA_Server_newWithConfig(config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");
    // A constructor that throws never gets its destructor run, so the catch block has to delete
    // the server itself.
    try {
        for (std::uint32_t i = 1; i <= variables; ++i) {
            std::string const name = "Counted" + std::to_string(i);
            addVariable(server_, UA_NODEID_NUMERIC(1, i), name.c_str(), UA_DataSource{&readValue, nullptr}, this);
        }
        addVariable(server_, UA_NODEID_STRING(1, const_cast<char*>("Failing")), "Failing",
                    UA_DataSource{&failingRead, nullptr}, &serving_);
        UA_VariableAttributes text = UA_VariableAttributes_default;
        UA_String value = UA_STRING(const_cast<char*>("hello"));
        UA_Variant_setScalar(&text.value, &value, &UA_TYPES[UA_TYPES_STRING]);
        text.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>("Text"));
        check(UA_Server_addVariableNode(
                  server_, UA_NODEID_STRING(1, const_cast<char*>("Text")), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>("Text")),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), text, nullptr, nullptr),
              "text node");
        check(UA_Server_run_startup(server_), "server start-up");
        // Set after start-up and before the thread exists, so the first client request already
        // finds counting switched on and Failing failing.
        serving_ = true;
    } catch (...) {
        UA_Server_delete(server_);
        throw;
    }
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

CountingServer::~CountingServer() {
    // The order matters: the loop sees the flag after its current iteration, the join waits for
    // that, and only then may this thread shut down and delete the server. The copied session ids
    // are freed last, when no callback can use them.
    running_ = false;
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
    for (auto& [text, id] : sessions_) UA_NodeId_clear(&id);
}

UA_StatusCode CountingServer::readValue(UA_Server*, UA_NodeId const* sessionId, void*, UA_NodeId const* nodeId,
                                        void* nodeContext, UA_Boolean includeSourceTimeStamp, UA_NumericRange const*,
                                        UA_DataValue* value) {
    auto* self = static_cast<CountingServer*>(nodeContext);
    if (self->serving_) {
        std::lock_guard lock(self->mutex_);
        // The stack calls the data source once per node, so one request that reads 3 counted
        // variables adds 3.
        ++self->reads_;
        if (includeSourceTimeStamp) ++self->readsWithSourceTimestamp_;
        std::string const key = printed(*sessionId);
        if (self->sessions_.find(key) == self->sessions_.end()) {
            // A deep copy is needed because the id belongs to the caller and the map outlives this
            // call.
            UA_NodeId copy;
            UA_NodeId_copy(sessionId, &copy);
            self->sessions_.emplace(key, copy);
        }
        self->readsChanged_.notify_all();
    }
    // The value is the node's own numeric id, so ns=1;i=3 always reads 3.
    UA_Int32 const number = static_cast<UA_Int32>(nodeId->identifier.numeric);
    UA_Variant_setScalarCopy(&value->value, &number, &UA_TYPES[UA_TYPES_INT32]);
    value->hasValue = true;
    return UA_STATUSCODE_GOOD;
}

std::uint64_t CountingServer::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

bool CountingServer::waitForReads(std::uint64_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so a count already reached returns true at once. On
    // a timeout the result is the predicate's last value.
    return readsChanged_.wait_for(lock, limit, [&] { return reads_ >= count; });
}

std::uint64_t CountingServer::readsWithSourceTimestamp() const {
    std::lock_guard lock(mutex_);
    return readsWithSourceTimestamp_;
}

std::vector<std::string> CountingServer::sessionNames() {
    std::vector<UA_NodeId> ids;
    {
        std::lock_guard lock(mutex_);
        // These are shallow copies that still point into the map's ids. They stay valid because
        // entries are removed only with the object, and they must not be cleared here. The lock
        // ends before the server is called, since readValue takes the same mutex from inside the
        // server.
        for (auto const& [text, id] : sessions_) ids.push_back(id);
    }
    std::vector<std::string> names;
    for (UA_NodeId const& id : ids) {
        UA_Variant name;
        UA_Variant_init(&name);
        // The lookup fails for a session that has closed since its read, and that session is then
        // left out of the result.
        if (UA_Server_getSessionAttributeCopy(server_, &id, UA_QUALIFIEDNAME(0, const_cast<char*>("sessionName")),
                                              &name) == UA_STATUSCODE_GOOD &&
            UA_Variant_hasScalarType(&name, &UA_TYPES[UA_TYPES_STRING])) {
            auto const* text = static_cast<UA_String const*>(name.data);
            names.emplace_back(reinterpret_cast<char const*>(text->data), text->length);
        }
        UA_Variant_clear(&name);
    }
    return names;
}

}  // namespace xq::torvan::test
