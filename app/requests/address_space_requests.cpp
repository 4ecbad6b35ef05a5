#include "requests/address_space_requests.hpp"

#include "requests/record_reading.hpp"

namespace xq::torvan::requests {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

void from_json(Json const& json, AddNode& record) {
    expectObject(json, "AddNode");
    readRequired(json, "parentNodeId", record.parentNodeId);
    readRequired(json, "referenceTypeId", record.referenceTypeId);
    readRequired(json, "requestedNewNodeId", record.requestedNewNodeId);
    readRequired(json, "browseName", record.browseName);
    readRequired(json, "nodeClass", record.nodeClass);
    readRequired(json, "nodeAttributesJson", record.nodeAttributesJson);
    readRequired(json, "typeDefinition", record.typeDefinition);
}

void from_json(Json const& json, AddReference& record) {
    expectObject(json, "AddReference");
    readRequired(json, "sourceNodeId", record.sourceNodeId);
    readRequired(json, "referenceTypeId", record.referenceTypeId);
    readRequired(json, "isForward", record.isForward);
    readRequired(json, "targetServerUri", record.targetServerUri);
    readRequired(json, "targetNodeId", record.targetNodeId);
    readRequired(json, "targetNodeClass", record.targetNodeClass);
}

void from_json(Json const& json, DeleteReference& record) {
    expectObject(json, "DeleteReference");
    readRequired(json, "sourceNodeId", record.sourceNodeId);
    readRequired(json, "referenceTypeId", record.referenceTypeId);
    readRequired(json, "isForward", record.isForward);
    readRequired(json, "targetNodeId", record.targetNodeId);
    readRequired(json, "deleteBidirectional", record.deleteBidirectional);
}

void from_json(Json const& json, Browse& record) {
    expectObject(json, "Browse");
    readOptional(json, "collectAll", record.collectAll);
    readOptional(json, "pageSize", record.pageSize);
    readOptional(json, "offset", record.offset);
    readRequired(json, "view", record.view);
    readRequired(json, "requestedMaxReferencesPerNode", record.requestedMaxReferencesPerNode);
    readRequired(json, "nodeToBrowse", record.nodeToBrowse);
}

void from_json(Json const& json, ViewDescription& record) {
    expectObject(json, "ViewDescription");
    readOptional(json, "viewId", record.viewId);
    readOptional(json, "timestamp", record.timestamp);
    readOptional(json, "viewVersion", record.viewVersion);
}

void from_json(Json const& json, BrowseDescription& record) {
    expectObject(json, "BrowseDescription");
    readRequired(json, "nodeId", record.nodeId);
    readOptional(json, "browseDirection", record.browseDirection);
    readOptional(json, "referenceTypeId", record.referenceTypeId);
    readOptional(json, "includeSubtypes", record.includeSubtypes);
    readOptional(json, "nodeClassMask", record.nodeClassMask);
    readOptional(json, "resultMask", record.resultMask);
}

}  // namespace xq::torvan::requests
