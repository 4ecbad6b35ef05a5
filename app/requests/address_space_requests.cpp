/*
 * Fills the two records nested in a Browse; Field's constructor finds these overloads by
 * argument-dependent lookup and passes each a fresh record, so a throw midway leaves no
 * half-filled view or node behind.
 */
#include "requests/address_space_requests.hpp"

#include "requests/record_reading.hpp"

namespace xq::torvan::requests {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

void from_json(Json const& json, ViewDescription& record) {
    expectObject(json, "ViewDescription");
    readOptional(json, "viewId", record.viewId);
    readOptional(json, "timestamp", record.timestamp);
    readOptional(json, "viewVersion", record.viewVersion);
}

void from_json(Json const& json, BrowseDescription& record) {
    expectObject(json, "BrowseDescription");
    // The one required member here; an empty string still counts as present.
    readRequired(json, "nodeId", record.nodeId);
    readOptional(json, "browseDirection", record.browseDirection);
    readOptional(json, "referenceTypeId", record.referenceTypeId);
    readOptional(json, "includeSubtypes", record.includeSubtypes);
    readOptional(json, "nodeClassMask", record.nodeClassMask);
    readOptional(json, "resultMask", record.resultMask);
}

}  // namespace xq::torvan::requests
