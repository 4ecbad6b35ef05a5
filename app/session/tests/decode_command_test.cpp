/*
 * Checks how a command's JSON params become a typed SessionCommand, or fail with a status.
 * decodeStatus turns the decoder's exception into a plain status, so one table can list accepted
 * and refused inputs side by side, and small builders produce params that differ in one member. A
 * second test looks inside the decoded commands for defaults, converted numbers and source texts
 * kept unchanged. The last two cover the helpers beneath: the mapping from name to kind, and the
 * reading of whole numbers.
 */
#include "session/decode_command.hpp"

#include <gtest/gtest.h>

#include <open62541/types.h>

#include <string>

#include "datatype/json_document.hpp"

namespace xq::torvan {
namespace {

constexpr std::uint32_t kDecoded = UA_STATUSCODE_GOOD;
constexpr std::uint32_t kInvalid = UA_STATUSCODE_BADINVALIDARGUMENT;
constexpr std::uint32_t kDecoding = UA_STATUSCODE_BADDECODINGERROR;

// The status a command's params decode with: Good, or the CommandDecodeError's status. A
// params text of "" stands for a message without "params".
std::uint32_t decodeStatus(CommandKind kind, std::string const& params, SessionCommand* out = nullptr) {
    json::Document const document(params);
    try {
        // The caller's command is assigned only after a successful decode, so after a failure it
        // still holds its earlier contents. Callers therefore assert on the status before they
        // read it.
        SessionCommand command = decodeCommand(kind, document.root());
        if (out) *out = std::move(command);
        return kDecoded;
    } catch (CommandDecodeError const& error) {
        // The message is the same for each failure; only the status tells them apart.
        EXPECT_STREQ(error.what(), "Invalid command parameters");
        return error.status;
    }
}

// The extra members are pasted in before the closing brace, so a non-empty text must begin with
// its own comma, as in ,"durationSeconds":0.
std::string performance(std::string const& members) {
    return R"({"nodeIds":["ns=1;i=1"],"readsPerRequest":10,"clients":2,"outstandingPerClient":50)" + members + "}";
}

// Port and speed are pasted in as raw JSON, which lets a row pass a fraction such as 4840.5 or,
// with quotes inside the text, a string where a number belongs.
std::string simulation(std::string const& port, std::string const& speed, bool withAllowRemote = true) {
    return R"({"port":)" + port + (withAllowRemote ? R"(,"allowRemote":false)" : "") + R"(,"speed":)" + speed + "}";
}

// The write rule is the part that varies; read is fixed to everywhere and methods to deny. The
// flags go in right after the port and need a leading comma; left out, the params carry neither
// allowRemote nor requireToken.
std::string mcp(std::string const& port, std::string const& writeRule, std::string const& flags = "") {
    return R"({"port":)" + port + flags + R"(,"access":{"read":{"mode":"everywhere","nodes":[]},"write":)" + writeRule +
           R"(,"methods":{"mode":"deny","nodes":[]}}})";
}

struct Case {
    char const* what;
    CommandKind kind;
    std::string params;
    std::uint32_t status;
};

TEST(DecodeCommand, AnswersEveryCommandWithItsStatus) {
    // Zeros and an empty node list still decode: the decoder enforces upper limits for these
    // members but no lower ones.
    std::string const wideNodeIds = R"({"nodeIds":[],"readsPerRequest":0,"clients":0,"outstandingPerClient":0})";
    // Rows come in pairs around a limit where possible. 1000 reads, 16 clients, 86400 seconds and
    // speeds 0.1 and 100 pass, while 1001, 17, 86401, 0.05 and 100.5 fail; ports 1023 and 65536
    // are both refused. A number must be whole in value, not in spelling: 2.0 and 0x10 (16) pass
    // and 2.5 is refused instead of being cut to 2. A bad client configuration gives
    // BadDecodingError, the other refusals BadInvalidArgument. The jsonConfig member must be a
    // string, but its content is not parsed at this stage.
    Case const cases[] = {
        {"settings text", CommandKind::SetApplicationSettings, R"({"settings":{"historyLimit":5}})", kDecoded},
        {"settings missing", CommandKind::SetApplicationSettings, "{}", kDecoded},
        {"config string", CommandKind::SetClientConfiguration, R"({"jsonConfig":"not even json"})", kDecoded},
        {"config object", CommandKind::SetClientConfiguration, R"({"jsonConfig":{"endpointUrl":"x"}})", kDecoding},
        {"config number", CommandKind::SetClientConfiguration, R"({"jsonConfig":5})", kDecoding},
        {"config missing", CommandKind::SetClientConfiguration, "{}", kDecoding},
        {"config without params", CommandKind::SetClientConfiguration, "", kDecoding},

        {"performance", CommandKind::StartPerformance, performance(""), kDecoded},
        {"zeros and no node", CommandKind::StartPerformance, wideNodeIds, kDecoded},
        {"reads 1000", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1000,"clients":1,"outstandingPerClient":1})", kDecoded},
        {"reads 1001", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1001,"clients":1,"outstandingPerClient":1})", kInvalid},
        {"clients 17", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":17,"outstandingPerClient":1})", kInvalid},
        {"clients 16", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":16,"outstandingPerClient":1})", kDecoded},
        {"outstanding 10001", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":1,"outstandingPerClient":10001})", kInvalid},
        {"clients 2.5 is not truncated", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":2.5,"outstandingPerClient":1})", kInvalid},
        {"reads 12.7 is not truncated", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":12.7,"clients":1,"outstandingPerClient":1})", kInvalid},
        {"clients 2.0 is whole", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":2.0,"outstandingPerClient":1})", kDecoded},
        {"clients hexadecimal", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":0x10,"outstandingPerClient":1})", kDecoded},
        {"clients -1", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":-1,"outstandingPerClient":1})", kInvalid},
        {"clients as text", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":"2","outstandingPerClient":1})", kInvalid},
        {"clients Infinity", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"clients":Infinity,"outstandingPerClient":1})", kInvalid},
        {"clients missing", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1"],"readsPerRequest":1,"outstandingPerClient":1})", kInvalid},
        {"node id number", CommandKind::StartPerformance,
         R"({"nodeIds":["i=1",5],"readsPerRequest":1,"clients":1,"outstandingPerClient":1})", kInvalid},
        {"node ids not an array", CommandKind::StartPerformance,
         R"({"nodeIds":"i=1","readsPerRequest":1,"clients":1,"outstandingPerClient":1})", kInvalid},
        {"duration 0", CommandKind::StartPerformance, performance(R"(,"durationSeconds":0)"), kDecoded},
        {"duration 86400", CommandKind::StartPerformance, performance(R"(,"durationSeconds":86400)"), kDecoded},
        {"duration 86400.0", CommandKind::StartPerformance, performance(R"(,"durationSeconds":86400.0)"), kDecoded},
        {"duration 86400.5", CommandKind::StartPerformance, performance(R"(,"durationSeconds":86400.5)"), kInvalid},
        {"duration 86401", CommandKind::StartPerformance, performance(R"(,"durationSeconds":86401)"), kInvalid},
        {"duration -1", CommandKind::StartPerformance, performance(R"(,"durationSeconds":-1)"), kInvalid},
        {"duration 1e400", CommandKind::StartPerformance, performance(R"(,"durationSeconds":1e400)"), kInvalid},
        {"duration NaN", CommandKind::StartPerformance, performance(R"(,"durationSeconds":NaN)"), kInvalid},
        {"duration text", CommandKind::StartPerformance, performance(R"(,"durationSeconds":"10")"), kInvalid},
        {"performance without params", CommandKind::StartPerformance, "", kInvalid},

        {"mcp", CommandKind::StartMcpServer, mcp("9000", R"({"mode":"deny","nodes":[]})"), kDecoded},
        {"mcp whitelist", CommandKind::StartMcpServer,
         mcp("9000", R"({"mode":"whitelist","nodes":[{"nodeId":"i=85","recursive":true}]})"), kDecoded},
        {"mcp empty whitelist", CommandKind::StartMcpServer, mcp("9000", R"({"mode":"whitelist","nodes":[]})"),
         kInvalid},
        {"mcp port 1023", CommandKind::StartMcpServer, mcp("1023", R"({"mode":"deny","nodes":[]})"), kInvalid},
        {"mcp port 65536", CommandKind::StartMcpServer, mcp("65536", R"({"mode":"deny","nodes":[]})"), kInvalid},
        {"mcp without params", CommandKind::StartMcpServer, "", kInvalid},

        {"simulation", CommandKind::StartSimulationServer, simulation("4840", "1"), kDecoded},
        {"speed 0.1", CommandKind::StartSimulationServer, simulation("4840", "0.1"), kDecoded},
        {"speed 100", CommandKind::StartSimulationServer, simulation("4840", "100"), kDecoded},
        {"speed 0.05", CommandKind::StartSimulationServer, simulation("4840", "0.05"), kInvalid},
        {"speed 100.5", CommandKind::StartSimulationServer, simulation("4840", "100.5"), kInvalid},
        {"speed text", CommandKind::StartSimulationServer, simulation("4840", R"("1")"), kInvalid},
        {"port 4840.5", CommandKind::StartSimulationServer, simulation("4840.5", "1"), kInvalid},
        {"port 1023", CommandKind::StartSimulationServer, simulation("1023", "1"), kInvalid},
        {"port 65536", CommandKind::StartSimulationServer, simulation("65536", "1"), kInvalid},
        {"allowRemote missing", CommandKind::StartSimulationServer, simulation("4840", "1", false), kInvalid},
        {"simulation not an object", CommandKind::StartSimulationServer, "[4840]", kInvalid},

        {"export", CommandKind::ExportInformationModel, R"({"namespaces":[2]})", kDecoded},
        {"reveal", CommandKind::RevealInformationModelExport, R"({"directory":"/tmp"})", kDecoded},
        {"connect", CommandKind::Connect, "", kDecoded},
        {"unknown", CommandKind::Unknown, R"({"anything":1})", kDecoded},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's label
    // names the one that failed.
    for (Case const& c : cases) EXPECT_EQ(decodeStatus(c.kind, c.params), c.status) << c.what;
}

// Reuses one command variable for successive decodes. Each ASSERT has to hold before the std::get
// that follows it, because std::get throws when the variant holds another alternative.
TEST(DecodeCommand, KeepsTheValuesAndTheSourceTexts) {
    SessionCommand command;
    ASSERT_EQ(decodeStatus(CommandKind::StartPerformance,
                           R"({"nodeIds":["ns=1;i=1","ns=1;s=A\"B"],"readsPerRequest":10.0,"clients":4,)"
                           R"("outstandingPerClient":0x64})",
                           &command),
              kDecoded);
    // This reference points into the variant. The next decode replaces the alternative it refers
    // to, so it must not be used beyond this group of checks; the same goes for the settings
    // references further down.
    auto const& start = std::get<StartPerformanceCommand>(command);
    EXPECT_EQ(start.nodeIds, (std::vector<std::string>{"ns=1;i=1", "ns=1;s=A\"B"}));
    // Both spellings arrive as integers: 10.0 becomes 10, and 0x64 for outstandingPerClient
    // becomes 6 * 16 + 4 = 100.
    EXPECT_EQ(start.readsPerRequest, 10u);
    EXPECT_EQ(start.clients, 4u);
    EXPECT_EQ(start.outstandingPerClient, 100u);
    // The duration is optional and defaults to 10 seconds, unlike clients, whose absence is
    // refused.
    EXPECT_EQ(start.durationSeconds, 10u);  // absent

    ASSERT_EQ(decodeStatus(CommandKind::SetApplicationSettings, R"({"settings": {"a" : [1, 2]}})", &command), kDecoded);
    // The settings are the member's source text, with the space before the colon intact, so they
    // have not been parsed and written out again.
    EXPECT_EQ(std::get<UpdateSettingsCommand>(command).settings, R"({"a" : [1, 2]})");
    ASSERT_EQ(decodeStatus(CommandKind::SetApplicationSettings, "{}", &command), kDecoded);
    EXPECT_EQ(std::get<UpdateSettingsCommand>(command).settings, "");

    ASSERT_EQ(decodeStatus(CommandKind::SetClientConfiguration, R"({"jsonConfig":"{\"a\":1}"})", &command), kDecoded);
    // Here the member is a JSON string, so its escapes are resolved and the inner text comes out
    // ready to be parsed by a later step.
    EXPECT_EQ(std::get<ConfigureClientCommand>(command).jsonConfig, R"({"a":1})");

    ASSERT_EQ(decodeStatus(CommandKind::ExportInformationModel, R"({"directory": "/x"})", &command), kDecoded);
    // The export commands keep the whole params object as source text, not one member of it. Their
    // members are therefore not checked by this decoder.
    EXPECT_EQ(std::get<ExportInformationModelCommand>(command).params, R"({"directory": "/x"})");
    ASSERT_EQ(decodeStatus(CommandKind::RevealInformationModelExport, "", &command), kDecoded);
    EXPECT_EQ(std::get<RevealInformationModelExportCommand>(command).params, "");

    ASSERT_EQ(decodeStatus(CommandKind::StartMcpServer, mcp("9000", R"({"mode":"deny","nodes":[]})"), &command),
              kDecoded);
    McpSettings const& settings = std::get<StartMcpCommand>(command).settings;
    EXPECT_EQ(settings.port, 9000);
    // The params carried no flags, so both of them fall back to false. A start without them
    // neither opens the server to remote clients nor asks for a token.
    EXPECT_FALSE(settings.allowRemote);
    EXPECT_FALSE(settings.requireToken);
    EXPECT_EQ(settings.access.read.mode, McpAccessRule::Everywhere);

    ASSERT_EQ(
        decodeStatus(CommandKind::StartSimulationServer, R"({"port":4841,"allowRemote":true,"speed":2.5})", &command),
        kDecoded);
    SimulationSettings const& simulationSettings = std::get<StartSimulationCommand>(command).settings;
    EXPECT_EQ(simulationSettings.port, 4841);
    EXPECT_TRUE(simulationSettings.allowRemote);
    EXPECT_EQ(simulationSettings.speed, 2.5);

    // Commands that take no params have no struct of their own: the variant holds the CommandKind
    // itself, which is how Connect and Disconnect stay distinguishable after decoding. An unknown
    // command decodes the same way and is not an error at this level.
    for (CommandKind kind :
         {CommandKind::Connect, CommandKind::Disconnect, CommandKind::StopPerformance, CommandKind::GetMcpState,
          CommandKind::StopMcpServer, CommandKind::CancelInformationModelExport, CommandKind::GetSimulationState,
          CommandKind::StopSimulationServer, CommandKind::Unknown}) {
        ASSERT_EQ(decodeStatus(kind, "", &command), kDecoded);
        EXPECT_EQ(std::get<CommandKind>(command), kind);
    }
}

// The match is exact in case and length: a capital S or a trailing space already gives Unknown, so
// names are neither folded nor trimmed.
TEST(DecodeCommand, NamesMapToTheirKindsExactly) {
    EXPECT_EQ(commandKind("startPerformance"), CommandKind::StartPerformance);
    EXPECT_EQ(commandKind("stopSimulationServer"), CommandKind::StopSimulationServer);
    EXPECT_EQ(commandKind("setApplicationSettings"), CommandKind::SetApplicationSettings);
    EXPECT_EQ(commandKind("StartPerformance"), CommandKind::Unknown);
    EXPECT_EQ(commandKind("connect "), CommandKind::Unknown);
    EXPECT_EQ(commandKind(""), CommandKind::Unknown);
}

// Shows which JSON values count as an unsigned 64-bit whole number. Everything else yields no
// value instead of a rounded or clamped one.
TEST(WholeNumber, RefusesWhatIsNotAWholeNumber) {
    struct Row {
        char const* text;
        std::optional<std::uint64_t> expected;
    };
    // An empty pair of braces means no value is expected. 18446744073709551615 is 2^64 - 1 and
    // must come back exactly; a trip through a double would round it up to 2^64, which the next
    // integer row shows is refused. The row -0.5 guards against truncation to an acceptable 0, and
    // the quoted 5 against converting strings.
    Row const rows[] = {
        {"5", 5},      {"5.0", 5},       {"0x1F", 31}, {"18446744073709551615", UINT64_MAX},
        {"5.5", {}},   {"-1", {}},       {"-0.5", {}}, {"18446744073709551616", {}},
        {"1e400", {}}, {"Infinity", {}}, {"NaN", {}},  {"\"5\"", {}},
        {"true", {}},  {"null", {}},     {"[5]", {}},  {".5", {}},
    };
    for (Row const& row : rows) {
        json::Document const document(row.text);
        EXPECT_EQ(wholeNumber(document.root()), row.expected) << row.text;
    }
    // A default-constructed value, one that no document produced, is answered like any other
    // non-number and needs no check by the caller.
    EXPECT_EQ(wholeNumber(json::Value()), std::nullopt);
}

}  // namespace
}  // namespace xq::torvan
