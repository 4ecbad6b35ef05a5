/*
 * Gives the tests two network peers, each on its own thread: an open62541 server whose nodes give
 * scripted answers, and a TCP proxy that counts browse requests while forwarding them. The server
 * is filled with nodes and started before its thread begins to iterate it, so nodes added later
 * need the event loop's lock. The proxy copies bytes both ways and feeds the client's bytes to a
 * small decoder of unsecured OPC UA chunks, which raises atomic counters the test thread reads.
 * Both destructors clear an atomic flag and join the thread before they release what it uses.
 */
#include "facade_test_peers.hpp"

#include "free_port.hpp"
#include "loopback_listener.hpp"
#include "stack_server.hpp"

#include <open62541/client.h>
#include <open62541/plugin/log_stdout.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace xq::test {

namespace {

// Turns a status into an exception so that a half-built server stops the test at once. The
// comparison is with Good exactly, so an Uncertain status or another Good code throws too.
void check(UA_StatusCode status, char const* what) {
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

// Asks the kernel which port the socket received, needed because listenOnLoopback leaves the
// choice to it. The port is stored in network byte order, hence ntohs.
std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Leaves sin_port at zero from the value initialisation, so bind picks a free port that boundPort
// reads back. The caller owns the returned descriptor.
int listenOnLoopback() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    return fd;
}

// Wraps the text without copying it; the const_cast only satisfies the C signature. The characters
// must outlive the call that uses the result, as childName does in addWideNode.
UA_QualifiedName name(char const* text) { return UA_QUALIFIEDNAME(1, const_cast<char*>(text)); }

UA_LocalizedText label(char const* text) { return UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(text)); }

void addObject(UA_Server* server, std::uint32_t id, char const* browseName) {
    UA_ObjectAttributes attributes = UA_ObjectAttributes_default;
    attributes.displayName = label(browseName);
    check(UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), name(browseName),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), attributes, nullptr, nullptr),
          "object node");
}

// Gives the variable its own id as its initial value, so an untouched node 300 reads as 300 and a
// wrong node shows up in a test.
void addInt32(UA_Server* server, std::uint32_t id, std::uint32_t parent, char const* browseName, UA_Byte access) {
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    UA_Int32 initial = static_cast<UA_Int32>(id);
    // The variant only points at the local, which is enough because the server copies the
    // attributes while adding the node.
    UA_Variant_setScalar(&attributes.value, &initial, &UA_TYPES[UA_TYPES_INT32]);
    attributes.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
    attributes.accessLevel = access;
    attributes.userAccessLevel = access;
    // Writable variables also let the attribute tests rewrite their other attributes.
    if (access & UA_ACCESSLEVELMASK_WRITE) attributes.writeMask = 0xFFFFFFFF;
    attributes.displayName = label(browseName);
    // Under the Objects folder by Organizes, under the test objects (namespace 1) as components.
    bool const inObjects = parent == UA_NS0ID_OBJECTSFOLDER;
    UA_NodeId const reference = UA_NODEID_NUMERIC(0, inObjects ? UA_NS0ID_ORGANIZES : UA_NS0ID_HASCOMPONENT);
    // The parent's number alone selects the namespace, so a test object must not reuse the number
    // of the Objects folder (85) if it is to have children.
    UA_NodeId const parentId = inObjects ? UA_NODEID_NUMERIC(0, parent) : UA_NODEID_NUMERIC(1, parent);
    check(UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, id), parentId, reference, name(browseName),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr),
          "variable node");
}

// Data sources whose DataValue carries what a case needs.
// While the server is being built it checks each node's value; the scripted answers start
// once it serves.
UA_StatusCode readScripted(UA_Server*, UA_NodeId const*, void*, UA_NodeId const* nodeId, void* context, UA_Boolean,
                           UA_NumericRange const*, UA_DataValue* value) {
    // The node context is the server's serving_ flag, handed over by addScripted.
    std::uint32_t const id = nodeId->identifier.numeric;
    UA_Int32 content = 0;
    bool const serving = static_cast<std::atomic<bool> const*>(context)->load();
    // Until the flag is set every id maps to case 0 and yields a plain Int32 0 with no status,
    // which matches the declared data type. Even kNoValue has a value during that time.
    switch (serving ? id : 0) {
        case 0: break;
        case kUncertainValue:
            content = 1;
            value->status = UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE;
            value->hasStatus = true;
            break;
        case kLocalOverride:
            content = 2;
            value->status = UA_STATUSCODE_GOODLOCALOVERRIDE;
            value->hasStatus = true;
            break;
        // Returns before hasValue is set, so the read succeeds with an empty DataValue.
        case kNoValue: return UA_STATUSCODE_GOOD;
        case kSlowValue:
            // Sleeps on the thread that iterates the server, so other requests wait for these 300
            // ms as well.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            content = 3;
            break;
        default: return UA_STATUSCODE_BADINTERNALERROR;
    }
    // Copies because content is a local that ends with this call, while the server encodes the
    // value afterwards. Without hasValue the copy would not be part of the answer.
    UA_Variant_setScalarCopy(&value->value, &content, &UA_TYPES[UA_TYPES_INT32]);
    value->hasValue = true;
    return UA_STATUSCODE_GOOD;
}

// Registers a read-only variable whose reads go to readScripted. The flag is kept as a raw pointer
// in the node, so it must live until the server is deleted; as a member of FacadeServer it does. A
// new id also needs a case in readScripted, or its reads fail with BadInternalError once the
// server serves.
void addScripted(UA_Server* server, std::uint32_t id, char const* browseName, std::atomic<bool>* serving) {
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    attributes.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
    attributes.displayName = label(browseName);
    UA_DataSource source{};
    source.read = &readScripted;
    check(UA_Server_addDataSourceVariableNode(
              server, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
              UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), name(browseName),
              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, source, serving, nullptr),
          "data source node");
}

// Reads both inputs without checks of its own: the server compares the arguments with the two
// Int32 scalars declared in addMethods first, and refuses a call with too few.
UA_StatusCode add(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const*, void*, size_t,
                  UA_Variant const* input, size_t, UA_Variant* output) {
    UA_Int32 const sum = *static_cast<UA_Int32*>(input[0].data) + *static_cast<UA_Int32*>(input[1].data);
    return UA_Variant_setScalarCopy(output, &sum, &UA_TYPES[UA_TYPES_INT32]);
}

// Occupies the server's thread for 300 ms, long enough for a client to cancel while the call is
// under way. It declares no outputs, so it leaves the output pointer alone.
UA_StatusCode slow(UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_NodeId const*, void*, size_t,
                   UA_Variant const*, size_t, UA_Variant*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return UA_STATUSCODE_GOOD;
}

// The name is borrowed, not copied, so it must stay valid until the method node is added; the
// callers pass literals.
UA_Argument int32Argument(char const* argumentName) {
    UA_Argument argument;
    UA_Argument_init(&argument);
    argument.name = UA_STRING(const_cast<char*>(argumentName));
    argument.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
    argument.valueRank = UA_VALUERANK_SCALAR;
    return argument;
}

// The object comes first because both methods name it as their parent. One attribute block serves
// both, with only the display name changed between the calls.
void addMethods(UA_Server* server) {
    addObject(server, kMethods, "Methods");
    UA_MethodAttributes attributes = UA_MethodAttributes_default;
    attributes.executable = true;
    attributes.userExecutable = true;
    UA_Argument inputs[] = {int32Argument("a"), int32Argument("b")};
    UA_Argument output = int32Argument("sum");
    attributes.displayName = label("Add");
    check(UA_Server_addMethodNode(server, UA_NODEID_NUMERIC(1, kAdd), UA_NODEID_NUMERIC(1, kMethods),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), name("Add"), attributes, &add, 2, inputs,
                                  1, &output, nullptr, nullptr),
          "method Add");
    attributes.displayName = label("Slow");
    check(UA_Server_addMethodNode(server, UA_NODEID_NUMERIC(1, kSlow), UA_NODEID_NUMERIC(1, kMethods),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), name("Slow"), attributes, &slow, 0,
                                  nullptr, 0, nullptr, nullptr, nullptr),
          "method Slow");
}

// Widens each byte before shifting, since a byte of 0x80 or more shifted by 24 would overflow a
// signed int. Bytes 0F 02 00 00 give 527.
std::uint32_t readLe32(std::uint8_t const* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Skips one binary-encoded NodeId; false when the buffer ends first.
bool skipNodeId(std::vector<std::uint8_t> const& message, std::size_t& at) {
    if (at >= message.size()) return false;
    // The two high bits are flags of the expanded form, not part of the encoding number.
    std::uint8_t const encoding = message[at] & 0x3F;
    std::size_t length = 0;
    switch (encoding) {
        case 0: length = 2; break;
        case 1: length = 4; break;
        case 2: length = 7; break;
        case 4: length = 19; break;
        case 3:
        case 5: {
            if (at + 7 > message.size()) return false;
            // String and byte string ids carry a length after the encoding byte and the two-byte
            // namespace; a null one has length -1 and adds nothing. A five-byte string takes 7 + 5
            // = 12 bytes.
            auto const bytes = static_cast<std::int32_t>(readLe32(&message[at + 3]));
            length = 7 + static_cast<std::size_t>(bytes > 0 ? bytes : 0);
            break;
        }
        default: return false;
    }
    // The position moves even when the result is false and may then lie past the end, so callers
    // must give up on the message.
    at += length;
    return at <= message.size();
}

}  // namespace

NodeId node(std::uint32_t id) { return NodeId(1, id); }

FacadeServer::FacadeServer() {
    UA_ServerConfig storage{};
    UA_ServerConfig* config = &storage;
    config->logging = quietStackLogger();
    port_ = freePort();
    check(UA_ServerConfig_setMinimal(config, port_, nullptr), "server configuration");
    // Must come before the server is created, because UA_Server_newWithConfig takes over the
    // configuration's contents. Later code reaches it through UA_Server_getConfig instead.
    url_ = listenOnLoopbackOnly(*config, port_);
    server_ = UA_Server_newWithConfig(config);
    if (server_ == nullptr) throw std::runtime_error("server creation failed");

    addObject(server_, kPaged, "Paged");
    char const* children[] = {"Child1", "Child2", "Child3", "Child4", "Child5"};
    // Creates ids 101 to 105, the range that the Nodes enum documents for kPaged.
    for (std::uint32_t i = 0; i < 5; ++i) {
        addInt32(server_, kPaged + 1 + i, kPaged, children[i], UA_ACCESSLEVELMASK_READ);
    }
    addObject(server_, kChildless, "Childless");
    addInt32(server_, kReadOnly, UA_NS0ID_OBJECTSFOLDER, "ReadOnly", UA_ACCESSLEVELMASK_READ);
    addInt32(server_, kWritable, UA_NS0ID_OBJECTSFOLDER, "Writable",
             UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE);
    addScripted(server_, kUncertainValue, "Uncertain", &serving_);
    addScripted(server_, kLocalOverride, "LocalOverride", &serving_);
    addScripted(server_, kNoValue, "NoValue", &serving_);
    addScripted(server_, kSlowValue, "SlowValue", &serving_);
    addMethods(server_);

    check(UA_Server_run_startup(server_), "server start-up");
    // Set after start-up has finished checking values and before the thread runs, so the first
    // client request already gets the scripted answers.
    serving_ = true;
    thread_ = std::thread([this] {
        while (running_) UA_Server_run_iterate(server_, true);
    });
}

// Children get ids from 10000 on, so a count of 3 creates W0 to W2 as 10000 to 10002. Call it once
// per server, since the ids are fixed and a duplicate makes check throw. A count of 990000 would
// reach 999999, which kMissing needs to stay absent.
void FacadeServer::addWideNode(std::uint32_t count) {
    // Node management is not thread-safe against the serving thread: take the server's lock.
    UA_EventLoop* const loop = UA_Server_getConfig(server_)->eventLoop;
    loop->lock(loop);
    addObject(server_, 900, "Wide");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string const childName = "W" + std::to_string(i);
        addInt32(server_, 10000 + i, 900, childName.c_str(), UA_ACCESSLEVELMASK_READ);
    }
    loop->unlock(loop);
}

// The thread must be joined before shutdown, because shutdown and deletion work on the same server
// that the thread iterates.
FacadeServer::~FacadeServer() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    UA_Server_run_shutdown(server_);
    UA_Server_delete(server_);
}

// Binds and listens before the thread starts, so url() is valid as soon as the constructor returns
// and early connections wait in the backlog.
BrowseCountingProxy::BrowseCountingProxy(std::uint16_t targetPort) : targetPort_(targetPort) {
    listener_ = listenOnLoopback();
    port_ = boundPort(listener_);
    thread_ = std::thread([this] { run(); });
}

// Joins before closing the listener, which run still polls. The wait is short because poll times
// out after 20 ms; run closes the connected pairs itself on the way out.
BrowseCountingProxy::~BrowseCountingProxy() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

std::string BrowseCountingProxy::url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

void BrowseCountingProxy::run() {
    struct Pair {
        int client;
        int server;
        std::vector<std::uint8_t> pending;  // client bytes not yet framed into whole chunks
    };
    std::vector<Pair> pairs;
    while (running_) {
        // Rebuilt each round with a fixed layout: the listener at 0, pair i's client at 1 + 2i and
        // its server at 2 + 2i. Pair 1 therefore uses entries 3 and 4.
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (Pair const& pair : pairs) {
            fds.push_back({pair.client, POLLIN, 0});
            fds.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        // Taken before accept can append a pair, because a new pair has no entry in fds until the
        // next round.
        std::size_t const polledPairs = pairs.size();
        if (fds[0].revents & POLLIN) {
            int const client = ::accept(listener_, nullptr, nullptr);
            int const server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(targetPort_);
            if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                pairs.push_back({client, server, {}});
            } else {
                if (client >= 0) ::close(client);
                ::close(server);
            }
        }
        for (std::size_t i = 0; i < polledPairs; ++i) {
            Pair& pair = pairs[i];
            bool closed = false;
            for (int side = 0; side < 2 && !closed; ++side) {
                pollfd const& polled = fds[1 + 2 * i + side];
                // Hang-ups and errors also go to recv, whose result of zero or less is what marks
                // the pair as closed.
                if (!(polled.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                std::uint8_t buffer[65536];
                ssize_t const received = ::recv(polled.fd, buffer, sizeof buffer, 0);
                if (received <= 0) {
                    closed = true;
                    break;
                }
                int const to = side == 0 ? pair.server : pair.client;
                // send may accept only part of the buffer, so it repeats until all is passed on.
                // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE
                // that would end the test process.
                for (ssize_t sent = 0; sent < received;) {
                    ssize_t const n =
                        ::send(to, buffer + sent, static_cast<std::size_t>(received - sent), MSG_NOSIGNAL);
                    if (n <= 0) {
                        closed = true;
                        break;
                    }
                    sent += n;
                }
                if (side == 0) {
                    pair.pending.insert(pair.pending.end(), buffer, buffer + received);
                    inspect(pair.pending);
                }
            }
            if (closed) {
                ::close(pair.client);
                ::close(pair.server);
                // Erasing shifts the later pairs against their fds entries, so the loop must stop
                // here. Nothing is lost: poll reports their unread data again next round.
                pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    for (Pair const& pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

// Cuts whole chunks off the front of the buffer and counts the browse requests among them. TCP may
// split or join chunks anywhere, so an incomplete tail stays for the next call.
void BrowseCountingProxy::inspect(std::vector<std::uint8_t>& pending) {
    constexpr std::uint32_t kBrowseRequest = 527;
    constexpr std::uint32_t kBrowseNextRequest = 533;
    while (pending.size() >= 8) {
        std::uint32_t const size = readLe32(&pending[4]);
        // The size includes the 8-byte header. A smaller one cannot be a chunk, and a size of 0
        // would erase nothing and loop for ever.
        if (size < 8 || pending.size() < size) return;
        std::vector<std::uint8_t> const message(pending.begin(), pending.begin() + size);
        // Removed before it is examined, so each continue below moves on to the next chunk.
        pending.erase(pending.begin(), pending.begin() + size);
        // A symmetric message without security: header, channel, token, sequence number,
        // request id, then the type's encoding id as a four-byte NodeId.
        if (std::memcmp(message.data(), "MSG", 3) != 0 || message.size() < 28 || message[24] != 0x01) continue;
        // The id is little-endian: bytes 0F 02 make 527, a Browse, and 15 02 make 533, a
        // BrowseNext.
        std::uint32_t const type =
            static_cast<std::uint32_t>(message[26]) | (static_cast<std::uint32_t>(message[27]) << 8);
        if (type == kBrowseRequest) {
            ++browses_;
            continue;
        }
        if (type != kBrowseNextRequest) continue;
        // The request header: token, timestamp, handle, diagnostics, audit id, time-out hint,
        // additional header; then releaseContinuationPoints.
        std::size_t at = 28;
        if (!skipNodeId(message, at) || at + 20 > message.size()) continue;
        // Steps over timestamp (8), handle (4) and diagnostics (4) to the audit id's length. With
        // a null token and audit id and an empty additional header, the position goes 28, 30, 46,
        // 54, 56, 57, and the release flag is byte 57.
        at += 16;
        auto const audit = static_cast<std::int32_t>(readLe32(&message[at]));
        at += 4 + static_cast<std::size_t>(audit > 0 ? audit : 0) + 4;
        if (!skipNodeId(message, at) || at >= message.size()) continue;
        std::uint8_t const bodyEncoding = message[at++];
        // Zero means that the additional header has no body and hence no length field; otherwise
        // the length and body are skipped.
        if (bodyEncoding != 0) {
            if (at + 4 > message.size()) continue;
            auto const bodyLength = static_cast<std::int32_t>(readLe32(&message[at]));
            at += 4 + static_cast<std::size_t>(bodyLength > 0 ? bodyLength : 0);
        }
        if (at >= message.size()) continue;
        if (message[at] != 0) {
            ++releases_;
        } else {
            ++browseNexts_;
        }
    }
}

// Runs for the full time whatever arrives, in steps of up to 5 ms, so the last step may end
// slightly after the deadline.
void drive(Client& client, int milliseconds) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) UA_Client_run_iterate(client.nativeHandle(), 5);
}

}  // namespace xq::test
