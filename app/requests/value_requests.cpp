#include "requests/value_requests.hpp"

#include "requests/record_reading.hpp"

namespace xq::torvan::requests {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

void from_json(Json const& json, ReadValueId& record) {
    // Nested: the operation-field table never looked inside, so required keys are ours to
    // enforce and unknown keys are ignored.
    expectObject(json, "ReadValueId");
    readRequired(json, "nodeId", record.nodeId);
    readRequired(json, "attributeId", record.attributeId);
    readOptional(json, "indexRange", record.indexRange);
    readOptional(json, "dataEncoding", record.dataEncoding);
}

}  // namespace xq::torvan::requests
