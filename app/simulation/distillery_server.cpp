/*
 * Runs the distillery's OPC UA server from command line to orderly stop. Parsed options lead to a
 * port probe, then to a server whose nodes are all built before it starts listening; after that a
 * repeating callback ticks the publisher while the loop iterates the server. A stop can come from
 * the signal flag, the caller's predicate or the flag set by the Shutdown method, all read between
 * iterations. The model and the shutdown flag are declared before the server and the publisher
 * because those refer to them and must be destroyed first.
 */
#include "simulation/distillery_server.hpp"

#include "simulation/distillery_sim.hpp"
#include "simulation/number_text.hpp"
#include "simulation/snapshot_publisher.hpp"

#include <xq/server/server.hpp>
#include <xq/server/server_config.hpp>
#include <xq/types/logger.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace xq::torvan::distillery {

namespace {

// How long the server keeps serving after the Shutdown method so that its answer goes out.
constexpr auto kShutdownAnswerGrace = std::chrono::milliseconds(1500);

// Set by SIGINT or SIGTERM; the serving loop reads it before each iteration.
volatile std::sig_atomic_t signalFlag = 0;

// Does nothing but store the flag, because little else is permitted inside a signal handler; the
// farewell text is printed later by runServer on its own thread.
extern "C" void onStopSignal(int) { signalFlag = 1; }

// The defaults apply when an option is absent; printUsage repeats the port and speed as text, so
// change both together.
struct Options {
    bool sim = false;
    bool localhostOnly = false;
    bool quiet = false;
    std::uint16_t port = 4840;
    double speed = 1.0;
};

void printUsage(char const* program) {
    std::printf("Usage: %s [options]\n\n", program);
    std::fputs("  --port <n>        OPC UA TCP port (default 4840)\n"
               "  --sim             run the simulation on a background thread\n"
               "  --sim-speed <f>   sim speed factor (only with --sim, default 1.0)\n"
               "  --localhost-only  listen on localhost (IPv4 and IPv6 loopback)\n"
               "  --quiet           suppress the banner and per-event output\n"
               "  -h, --help        show this message\n",
               stdout);
    std::fflush(stdout);
}

// Options, or the exit status when parsing ends the run (help: 0, errors: 1).
std::variant<Options, int> parseOptions(int argc, char** argv) {
    Options options;
    char const* program = argc > 0 && argv[0] != nullptr ? argv[0] : "xq-torvan";
    for (int i = 1; i < argc; ++i) {
        // Options are handled in order and a repeated one overrides the earlier: "--port 5000
        // --port 5001" ends with 5001. Help or an error ends parsing at once, so later arguments
        // are not looked at.
        std::string_view const arg = argv[i];
        if (arg == "--sim") {
            options.sim = true;
        } else if (arg == "--localhost-only") {
            options.localhostOnly = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            printUsage(program);
            return 0;
        } else if (arg == "--port" || arg == "--sim-speed") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s requires a value\n", argv[i]);
                return 1;
            }
            // The next argument is taken as the value even if it starts with dashes; advancing i
            // here keeps the loop from reading it again as an option.
            char const* value = argv[++i];
            if (arg == "--port") {
                std::optional<long long> const port = parseLeadingInteger(value);
                // The range check comes before the cast to 16 bits below, which would otherwise
                // wrap: 65537 would become port 1.
                if (!port || *port < 1 || *port > 65535) {
                    std::fprintf(stderr, "--port must be in 1..65535, got %s\n", value);
                    return 1;
                }
                options.port = static_cast<std::uint16_t>(*port);
            } else {
                std::optional<double> const speed = parseNumber(value);
                // Only the sign and finiteness are checked here. A speed of 500 passes, and
                // runServer refuses it later only when --sim is given too.
                if (!speed || !std::isfinite(*speed) || !(*speed > 0)) {
                    std::fprintf(stderr, "--sim-speed must be > 0, got %s\n", value);
                    return 1;
                }
                options.speed = *speed;
            }
        } else {
            std::fprintf(stderr, "Unknown argument: %s\n\n", argv[i]);
            std::fflush(stderr);
            printUsage(program);
            return 1;
        }
    }
    return options;
}

LocalizedText displayName(char const* name) { return LocalizedText(String("en-US"), String(name)); }

// Builds the fixed address space; every type definition may be replaced by the type map.
class AddressSpaceBuilder {
public:
    // Keeps references only, so the server and the type map must outlive the builder.
    AddressSpaceBuilder(Server& server, TypeMap const& types) : server_(server), types_(types) {}

    // The parent must have been added before, since it is addressed by its numeric id. Attributes
    // start from the library's defaults and only the display name is changed.
    void object(unsigned int id, unsigned int parent, char const* name) {
        ObjectAttributes attributes = *ObjectAttributes::defaultAttributes;
        attributes.displayName = displayName(name);
        server_.addObject(parentNode(parent), NodeId::Namespace0::Organizes, QualifiedName(1, name), attributes,
                          typeOf(id, NodeId::Namespace0::BaseObjectType), NodeId(1, id));
    }

    void variable(unsigned int id, unsigned int parent, char const* name, Variant value, bool writable) {
        VariableAttributes attributes = *VariableAttributes::defaultAttributes;
        attributes.displayName = displayName(name);
        // The data type follows from the initial value, so a Variant holding 0.0 makes a Double
        // variable. This must be read before the next line moves the value away. The id is placed
        // in namespace 0, which suits the built-in types used here.
        attributes.dataType = NodeId(0, value.type()->typeId.identifier.numeric);
        attributes.value = std::move(value);
        // -1 declares a scalar, not an array.
        attributes.valueRank = -1;
        attributes.accessLevel =
            writable ? UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE : UA_ACCESSLEVELMASK_READ;
        // The user access level is kept equal to the general one, so no session is given narrower
        // rights by these attributes.
        attributes.userAccessLevel = attributes.accessLevel;
        attributes.minimumSamplingInterval = 0;
        attributes.historizing = false;
        NodeId const added =
            server_.addVariable(parentNode(parent), NodeId::Namespace0::Organizes, QualifiedName(1, name), attributes,
                                typeOf(id, NodeId::Namespace0::BaseDataVariableType), NodeId(1, id));
        server_.setVariableNodeDynamic(added, true);
    }

    // Methods hang below their parent with HasComponent, unlike the Organizes reference used for
    // objects and variables. The two empty lists declare no input and no output arguments; the
    // node id travels in the options.
    void method(unsigned int id, unsigned int parent, char const* name, Server::MethodCallback callback) {
        MethodAttributes attributes = *MethodAttributes::defaultAttributes;
        attributes.displayName = displayName(name);
        attributes.executable = true;
        attributes.userExecutable = true;
        Server::MethodOptions options;
        options.requestedNodeId = NodeId(1, id);
        server_.addMethod(parentNode(parent), NodeId::Namespace0::HasComponent, QualifiedName(1, name), attributes,
                          std::move(callback), {}, {}, std::move(options));
    }

private:
    // Parent 0 stands for the standard Objects folder, so 0 cannot serve as an id of a node of
    // this address space.
    static NodeId parentNode(unsigned int parent) {
        return parent == 0 ? NodeId(NodeId::Namespace0::ObjectsFolder) : NodeId(1, parent);
    }

    // Looks up a replacement by the node's own id, not by its kind: an entry for 1300 changes the
    // type of Kettle alone. Nodes without an entry get the base type.
    NodeId typeOf(unsigned int id, NodeId::Namespace0 fallback) const {
        auto const found = types_.find(id);
        return found != types_.end() ? found->second : NodeId(fallback);
    }

    Server& server_;
    TypeMap const& types_;
};

// Completes the call inside the callback with no output values and a default status code, which is
// Good.
void answerAtOnce(Server::MethodCall const& call) { call.complete(array<Variant>{}, StatusCode{}); }

// Each parent is added before its children, an order to keep when adding nodes. Numeric literals
// fix the data types: 85.0 gives a Double, while the counters need std::int32_t to be Int32. The
// Shutdown callback holds shutdownRequested by reference, so that flag must live as long as the
// server.
void buildAddressSpace(AddressSpaceBuilder& add, double initialSpeed, bool& shutdownRequested) {
    using namespace ids;
    add.object(DistillingSystem, 0, "DistillingSystem");
    add.object(Identification, DistillingSystem, "Identification");
    add.variable(1101, Identification, "Name", Variant{"Distilling Demo Still"}, false);
    add.variable(1102, Identification, "Manufacturer", Variant{"xq Tutorials"}, false);
    add.variable(1103, Identification, "ModelNumber", Variant{"DS-1000"}, false);
    add.object(Status, DistillingSystem, "Status");
    add.variable(State, Status, "State", Variant{"Idle"}, false);
    add.variable(Cycle, Status, "Cycle", Variant{std::int32_t{0}}, false);
    add.variable(Operating, Status, "Operating", Variant{true}, false);
    add.variable(Setpoint, Status, "Setpoint", Variant{85.0}, false);
    // This variable, SimulationSpeed and the three actuators below are the ones clients may write;
    // the rest are read-only to them.
    add.variable(ManualControl, Status, "ManualControl", Variant{false}, true);
    add.variable(SimulationSpeed, Status, "SimulationSpeed", Variant{initialSpeed}, true);
    add.object(Kettle, DistillingSystem, "Kettle");
    add.variable(KettleLevel, Kettle, "Level", Variant{0.0}, false);
    add.variable(Temperature, Kettle, "Temperature", Variant{20.0}, false);
    add.variable(WashStart, Kettle, "WashStart", Variant{0.0}, false);
    add.object(Distillate, DistillingSystem, "Distillate");
    add.variable(DistillateLevel, Distillate, "Level", Variant{0.0}, false);
    add.object(Actuators, DistillingSystem, "Actuators");
    add.variable(FillValve, Actuators, "FillValve", Variant{false}, true);
    add.variable(DrainValve, Actuators, "DrainValve", Variant{false}, true);
    add.variable(Heater, Actuators, "Heater", Variant{false}, true);
    add.object(Events, DistillingSystem, "Events");
    add.variable(EventCount, Events, "EventCount", Variant{std::int32_t{0}}, false);
    // Reads 1970-01-01 until the time of a first event is written.
    add.variable(LastEventTime, Events, "LastEventTime", Variant{DateTime(DateTime::unixEpochTicks)}, false);
    add.variable(LastEventMessage, Events, "LastEventMessage", Variant{""}, false);
    add.variable(LastEventState, Events, "LastEventState", Variant{""}, false);
    add.method(Start, DistillingSystem, "Start",
               [](Server&, Server::MethodCall call, std::span<Variant const>) { answerAtOnce(call); });
    add.method(Shutdown, DistillingSystem, "Shutdown",
               [&shutdownRequested](Server&, Server::MethodCall call, std::span<Variant const>) {
                   std::fputs("  [Method] Shutdown called -> server will stop\n", stdout);
                   std::fflush(stdout);
                   // A plain bool is enough because the callback runs on the serving thread,
                   // inside runIterate; the loop in runServer sees it once that iteration returns.
                   shutdownRequested = true;
                   answerAtOnce(call);
               });
}

void printBanner(std::uint16_t port) {
    std::printf("Server running at opc.tcp://localhost:%u\n", static_cast<unsigned>(port));
    std::fputs("Address space:\n"
               "  Objects/DistillingSystem/\n"
               "    Identification/  Name, Manufacturer, ModelNumber\n"
               "    Status/          State, Cycle, Operating, Setpoint, ManualControl\n"
               "    Kettle/          Level, Temperature, WashStart\n"
               "    Distillate/      Level\n"
               "    Actuators/       FillValve, DrainValve, Heater\n"
               "    Events/          EventCount, LastEventTime,\n"
               "                     LastEventMessage, LastEventState\n"
               "    Methods/         Start, Shutdown\n"
               "\nPress Ctrl+C to stop.\n\n",
               stdout);
    std::fflush(stdout);
}

// The installed stack starts "successfully" when its port is taken and then listens nowhere;
// the readiness line would lie. A probe bind (address reuse on, as the server's listeners
// have it, so a port in TIME_WAIT still counts as free) finds an active listener first.
void requirePortFree(std::uint16_t port, bool localhostOnly) {
    int const probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return;  // nothing to learn; the server's own start decides
    int const on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The probe binds the same scope as the options ask for: loopback alone with --localhost-only,
    // otherwise every IPv4 interface.
    address.sin_addr.s_addr = htonl(localhostOnly ? INADDR_LOOPBACK : INADDR_ANY);
    // Only EADDRINUSE counts as taken. Another error, such as missing permission for port 80, is
    // left for the server's own start to meet. errno is read directly after bind, before close
    // could overwrite it.
    bool const taken = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(probe);
    // The descriptor is already closed here, so the throw leaks nothing; runServer's catch turns
    // it into the error line and status 1.
    if (taken) throw std::runtime_error("Port " + std::to_string(port) + " is already in use");
}

void reportFailure(char const* text) {
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
}

}  // namespace

int runServer(int argc, char** argv, std::function<void()> const& ready, std::function<bool()> const& stopRequested,
              std::function<TypeMap(Server&)> const& prepare, std::function<void(Server&)> const& complete) {
    // Clears a signal left from an earlier run in the same process, which would otherwise end the
    // new loop before its first iteration.
    signalFlag = 0;
    auto const parsed = parseOptions(argc, argv);
    // An int in the variant means parsing has settled the run. This returns before the handlers
    // are installed, so help and option errors leave signal handling unchanged.
    if (std::holds_alternative<int>(parsed)) return std::get<int>(parsed);
    Options const options = std::get<Options>(parsed);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    // The model starts once the server is up, so that its first state is published however
    // long the address space takes to build; a speed it cannot run at is refused before that.
    if (options.sim && !validSpeed(options.speed)) {
        reportFailure(kSpeedRangeMessage);
        return 1;
    }
    // Declared outside the try block so that both the failure path and the normal end can stop it
    // after the publisher and server are gone.
    Sim model;

    // Must precede the server, whose Shutdown callback refers to it.
    bool shutdownRequested = false;
    try {
        // Everything built here is destroyed in reverse order when this block ends (also on a
        // failure): the publisher before the server it writes to.
        requirePortFree(options.port, options.localhostOnly);
        ServerConfig config(options.port);
        // Matches the reuse option of the probe above, so both judge a port in TIME_WAIT alike.
        config.tcpReuseAddr(true);
        // The stack's own informational lines would crowd out the simulation's log.
        config.logging(Logger::stdOut(LogLevel::Warning));
        config.applicationDescription().applicationUri = String("urn:xq:distillery");
        if (options.localhostOnly) {
            array<String> urls(1);
            // The host name in this URL limits where the server listens; without --localhost-only
            // no URL is set here.
            urls[0] = String("opc.tcp://localhost:" + std::to_string(options.port));
            config.serverUrls(std::move(urls));
        }
        Server server(std::move(config));
        // Runs before any node of this address space exists, because the builder needs the type
        // definitions while adding nodes. An empty hook gives an empty map, hence base types
        // throughout.
        TypeMap const types = prepare ? prepare(server) : TypeMap{};
        AddressSpaceBuilder builder(server, types);
        buildAddressSpace(builder, options.speed, shutdownRequested);
        // All nodes exist by now and no client can connect yet, so clients never meet a
        // half-dressed address space.
        if (complete) complete(server);
        server.startup();
        // Reached only if startup did not throw; otherwise control has gone to the catch and the
        // caller is never told the server is ready.
        if (ready) ready();
        if (!options.quiet) printBanner(options.port);

        if (options.sim) model.start(options.speed, !options.quiet);
        // Built after the server and the model it refers to. It is created even without --sim,
        // when the model stays unstarted and keeps its initial values.
        SnapshotPublisher publisher(server, model, options.quiet);
        // The idle state of cycle 0 is the first event, published before the server serves
        // its first client.
        publisher.tick();
        // The interval is in milliseconds. The callback refers to the publisher, so it is removed
        // below before the publisher is destroyed.
        Server::CallbackId const ticker = server.addRepeatedCallback([&publisher] { publisher.tick(); }, 100.0);
        // Leaves out shutdownRequested on purpose of the grace loop below: that loop starts with
        // the flag already set, yet a signal or the caller must still be able to cut it short.
        auto stopping = [&] { return signalFlag != 0 || (stopRequested && stopRequested()); };
        while (!stopping() && !shutdownRequested) server.runIterate(true);
        if (shutdownRequested) {
            // The stack sends the answers of client method calls when it next sweeps its queue
            // of asynchronous operations, not at once: serve a little longer so that the
            // caller of Shutdown gets its Good instead of a closed channel.
            auto const deadline = std::chrono::steady_clock::now() + kShutdownAnswerGrace;
            while (!stopping() && std::chrono::steady_clock::now() < deadline) server.runIterate(true);
        }
        server.removeCallback(ticker);
        // Printed for a signal only; a stop by the caller or by the Shutdown method goes straight
        // to the last line.
        if (signalFlag != 0) {
            std::fputs("\nShutting down...\n", stdout);
            std::fflush(stdout);
        }
        server.shutdown();
        std::fputs("Server stopped.\n", stdout);
        std::fflush(stdout);
    } catch (std::exception const& failure) {
        // Stack unwinding has already destroyed whatever was built in the block. Stopping a model
        // that never started returns at once, so this path fits a failure at any step.
        reportFailure(failure.what());
        model.stop();
        return 1;
    }
    model.stop();
    return 0;
}

}  // namespace xq::torvan::distillery
