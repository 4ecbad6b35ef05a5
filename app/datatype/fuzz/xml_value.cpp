// The XML value decoder on any text, as a Variant and as a DataValue: it never crashes, leaks
// or reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include <open62541/types.h>

#include "datatype/xml_value_decoder.hpp"
#include "support/operation_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    for (std::size_t index : {std::size_t{UA_TYPES_VARIANT}, std::size_t{UA_TYPES_DATAVALUE}}) {
        UA_DataType const* type = &UA_TYPES[index];
        void* value = UA_new(type);
        try {
            xq::torvan::datatype::XmlValueDecoder().decode(input, value, type);
        } catch (xq::torvan::OperationError const&) {
            // refused; the decoder cleared the value
        }
        UA_delete(value, type);
    }
    return 0;
}
