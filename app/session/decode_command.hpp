// decodeCommand: a bridge command's name and params turned into a typed SessionCommand.
//
// Decoding checks form and ranges only; whether a command may run now (connected, nothing
// running) and the deeper workload checks happen when it runs. A command whose params do not
// decode never reaches the session: the bridge answers it at once with the error's status.
//
//   json::Document doc(text);
//   try {
//       session.executeCommand(handle, decodeCommand(commandKind(name), doc.root().field("params")));
//   } catch (CommandDecodeError const& error) {
//       answer(handle, error.status);   // BadInvalidArgument, BadDecodingError
//   }
//
// Pure and side-effect free; callable from any thread on values of a live document.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "datatype/json_value.hpp"
#include "session/session_command.hpp"

namespace xq::torvan {

// Params that do not decode. what() is always "Invalid command parameters"; `status` is the
// OPC UA status code the command is answered with.
class CommandDecodeError : public std::runtime_error {
public:
    explicit CommandDecodeError(std::uint32_t status);
    ~CommandDecodeError() override;

    std::uint32_t status;
};

// Decodes `params` (the invalid Value when the message had none) for `kind`. Never returns a
// partly filled command.
SessionCommand decodeCommand(CommandKind kind, json::Value const& params);

// A JSON number that is a whole number from 0 to 2^64-1 (5.0 and JSON5 hexadecimal included),
// read through the request model's whole-number Field; none for 2.5, -1, 1e400, Infinity, a
// string of digits or anything that is not a number. Counts and handles are read with it so
// that a fraction is refused instead of truncated.
std::optional<std::uint64_t> wholeNumber(json::Value const& value);

}  // namespace xq::torvan
