/*
 * Picks a decoder by the command's kind and returns what it built as a SessionCommand. The
 * decoders fill a local command and leave through refuse, which throws, at the first check that
 * fails, so the caller gets a whole command or an exception. Some kinds carry their parameters on
 * as raw JSON text, and those without a case here travel as the bare kind.
 */
#include "session/decode_command.hpp"

#include "requests/field.hpp"

#include <open62541/types.h>

#include <cmath>
#include <string>
#include <utility>

namespace xq::torvan {

CommandDecodeError::CommandDecodeError(std::uint32_t status)
    : std::runtime_error("Invalid command parameters"), status(status) {}

CommandDecodeError::~CommandDecodeError() = default;

namespace {

// Being noreturn, it lets the code after a check rely on that check, such as reading an optional
// that was tested just before.
[[noreturn]] void refuse(std::uint32_t status = UA_STATUSCODE_BADINVALIDARGUMENT) { throw CommandDecodeError(status); }

bool isNumber(json::Value const& value) {
    json::Token const* token = value.token();
    return token != nullptr && token->type == json::TokenType::Number;
}

// Only the upper bound is checked, so 0 passes; with a maximum of 16, 16 passes and 17 is refused.
// The maximum is itself 32 bits wide, so the cast loses nothing.
std::uint32_t boundedCount(json::Value const& value, std::uint32_t maximum) {
    std::optional<std::uint64_t> const number = wholeNumber(value);
    if (!number || *number > maximum) refuse();
    return static_cast<std::uint32_t>(*number);
}

StartPerformanceCommand decodeStartPerformance(json::Value const& params) {
    StartPerformanceCommand command;
    json::Value const nodeIds = params.field("nodeIds");
    if (!nodeIds.isArray()) refuse();
    // One element that is not a string refuses the whole command; an empty array passes.
    for (json::Value const& element : nodeIds.elements()) {
        json::Token const* token = element.token();
        std::string text;
        if (token == nullptr || token->type != json::TokenType::String || !element.string(text)) refuse();
        command.nodeIds.push_back(std::move(text));
    }
    command.readsPerRequest = boundedCount(params.field("readsPerRequest"), 1000);
    command.clients = boundedCount(params.field("clients"), 16);
    command.outstandingPerClient = boundedCount(params.field("outstandingPerClient"), 10000);
    // The duration may be left out, and the command then keeps its default. When given it must be
    // whole: 60.0 becomes 60, 0.5 is refused. The range is checked before the cast because
    // converting a double that does not fit the integer is undefined behaviour.
    json::Value const duration = params.field("durationSeconds");
    if (duration.valid()) {
        double seconds = 0;
        if (!isNumber(duration) || !duration.number(seconds) || !std::isfinite(seconds) || seconds < 0 ||
            std::floor(seconds) != seconds || seconds > 86400)
            refuse();
        command.durationSeconds = static_cast<std::uint32_t>(seconds);
    }
    return command;
}

StartMcpCommand decodeStartMcp(json::Value const& params) {
    StartMcpCommand command;  // port 8765, no remote access, no token, read everywhere only
    if (!decodeMcpSettings(params, command.settings, true)) refuse();
    McpAccessPolicy const& access = command.settings.access;
    // A whitelist without nodes is refused for reads, writes and methods alike; a rule in another
    // mode may have an empty list.
    for (McpAccessRule const* rule : {&access.read, &access.write, &access.methods}) {
        if (rule->mode == McpAccessRule::Whitelist && rule->nodes.empty()) refuse();
    }
    return command;
}

StartSimulationCommand decodeStartSimulation(json::Value const& params) {
    if (!params.isObject()) refuse();
    StartSimulationCommand command;
    std::optional<std::uint64_t> const port = wholeNumber(params.field("port"));
    if (!port || *port < 1024 || *port > 65535) refuse();
    bool allowRemote = false;
    if (!params.field("allowRemote").boolean(allowRemote)) refuse();
    double speed = 0;
    json::Value const speedValue = params.field("speed");
    // Fractions are welcome here, and both limits are allowed. The finite test is needed because
    // NaN compares false with both limits and would slip through.
    if (!isNumber(speedValue) || !speedValue.number(speed) || !std::isfinite(speed) || speed < 0.1 || speed > 100)
        refuse();
    command.settings = {static_cast<std::int32_t>(*port), allowRemote, speed};
    return command;
}

}  // namespace

std::optional<std::uint64_t> wholeNumber(json::Value const& value) {
    if (!isNumber(value)) return std::nullopt;
    std::string const text = value.raw();
    // With exceptions turned off, text that is not strict JSON comes back as discarded and falls
    // through to the JSON5 check below: 0x1F ends up there and gives 31.
    auto const parsed = requests::Json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) {
        if (!parsed.is_number()) return std::nullopt;
        try {
            return requests::Field<std::uint64_t>(parsed).value;
        } catch (std::invalid_argument const&) {
            return std::nullopt;  // a fraction, a negative number or 2^64 and above
        }
    }
    // JSON5 forms the strict reader does not know. Hexadecimal is whole by construction;
    // Infinity, NaN and numbers written with a leading "+" or "." are refused, and so is a
    // decimal number too large for the strict reader (1e400).
    bool const hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long number = 0;
    if (hexadecimal && value.unsignedInteger(number)) return number;
    return std::nullopt;
}

SessionCommand decodeCommand(CommandKind kind, json::Value const& params) {
    switch (kind) {
        case CommandKind::SetApplicationSettings: return UpdateSettingsCommand{params.field("settings").raw()};
        case CommandKind::SetClientConfiguration: {
            json::Value const config = params.field("jsonConfig");
            json::Token const* token = config.token();
            std::string text;
            if (token == nullptr || token->type != json::TokenType::String || !config.string(text))
                refuse(UA_STATUSCODE_BADDECODINGERROR);
            return ConfigureClientCommand{std::move(text)};
        }
        case CommandKind::StartPerformance: return decodeStartPerformance(params);
        case CommandKind::StartMcpServer: return decodeStartMcp(params);
        case CommandKind::StartSimulationServer: return decodeStartSimulation(params);
        case CommandKind::ExportInformationModel: return ExportInformationModelCommand{params.raw()};
        case CommandKind::RevealInformationModelExport: return RevealInformationModelExportCommand{params.raw()};
        // Unknown lands here too, so an unrecognised name decodes without an error, and its params
        // are not looked at.
        default: return kind;
    }
}

}  // namespace xq::torvan
