// The value JSON decoder on any text, as a DataValue: it never crashes or leaks, and what the
// encoder then writes of the value reads back to the same text (a value that can be written
// but not read again would break a saved file or an edit).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <open62541/types.h>

#include "datatype/ua_json_decoder.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "support/operation_error.hpp"

namespace {

using xq::torvan::OperationError;
using xq::torvan::datatype::UaJsonDecoder;
using xq::torvan::datatype::UaJsonEncoder;

UA_DataType const* const kType = &UA_TYPES[UA_TYPES_DATAVALUE];

// The text of a value, or false when the encoder refuses it (it cannot express every value).
bool written(UA_DataValue const& value, std::string& text) {
    try {
        text = UaJsonEncoder().encode(&value, kType);
        return true;
    } catch (OperationError const&) {
        return false;
    }
}

[[noreturn]] void finding(char const* what, std::string const& text) {
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    UA_DataValue value;
    UA_DataValue_init(&value);
    try {
        UaJsonDecoder().decode(input, &value, kType);
    } catch (OperationError const&) {
        return 0;  // refused: the decoder cleared the value
    }
    std::string first;
    bool const encodable = written(value, first);
    UA_DataValue_clear(&value);
    if (!encodable) return 0;

    UA_DataValue again;
    UA_DataValue_init(&again);
    try {
        UaJsonDecoder().decode(first, &again, kType);
    } catch (OperationError const& refused) {
        std::fprintf(stderr, "status 0x%08X\n", static_cast<unsigned>(refused.code()));
        finding("written but not readable", first);
    }
    std::string second;
    if (!written(again, second) || second != first)
        finding("written text changed on the way back", first + " -> " + second);
    UA_DataValue_clear(&again);
    return 0;
}
