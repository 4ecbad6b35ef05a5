// OperationResult: the answer to one operation, as the bridge hands it to the web page.
//
//   runtime.complete(id, {0, nlohmann::ordered_json{{"references", refs}}});
//   runtime.complete(id, {UA_STATUSCODE_BADNODEIDUNKNOWN, nullptr});
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace xq::torvan {

struct OperationResult {
    // OPC UA status code; 0 is Good.
    std::uint32_t statusCode = 0;
    // Null when the operation has no result.
    nlohmann::ordered_json result;
};

}  // namespace xq::torvan
