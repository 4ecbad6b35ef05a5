/*
 * Wraps single-node Read, TranslateBrowsePaths and Browse requests in functions that return plain
 * values or throw. Each checks the service result first, then that exactly one result came back,
 * then that result's own status. The public read functions all go through readAttribute, while
 * browseChild and supertypes build their own requests.
 */
#include "datatype/data_type_node_reader.hpp"

#include <utility>

#include <xq/types/status_code_exception.hpp>
#include <xq/types/structures.hpp>

namespace xq::torvan::datatype {
namespace {

// A browse that never ends is a server fault; stop following it here.
constexpr int maxBrowsePages = 1000;

// Covers failure of the whole request. It must run before the results are looked at, since a
// failed response need not hold any.
void checkServiceResult(xq::ResponseHeader const& header) {
    if (header.serviceResult.isBad()) {
        throw xq::StatusCodeException(header.serviceResult, "Client connection error");
    }
}

}  // namespace

xq::Variant DataTypeNodeReader::readAttribute(xq::NodeId const& node, std::uint32_t attributeId) {
    xq::ReadRequest request;
    request.nodesToRead = xq::array<xq::ReadValueId>(1);
    request.nodesToRead[0].nodeId = node;
    request.nodesToRead[0].attributeId = attributeId;
    xq::ReadResponse response = client_.serviceCalls.read(request);
    checkServiceResult(response.responseHeader);
    // One node was asked for, so any other count breaks the protocol; the check also protects the
    // index below.
    if (response.results.size != 1) {
        throw xq::StatusCodeException(UA_STATUSCODE_BADUNEXPECTEDERROR, "Attribute read failed");
    }
    xq::DataValue& result = response.results[0];
    // Stricter than the browse calls: an Uncertain status is refused here too, whereas they refuse
    // only Bad. A result without a status counts as Good.
    if (result.hasStatus && !result.status.isGood()) {
        throw xq::StatusCodeException(result.status, "Attribute read failed");
    }
    // The response is local, so its value can be moved out instead of copied.
    return std::move(result.value);
}

xq::Variant DataTypeNodeReader::readDataTypeDefinition(xq::NodeId const& node) {
    return readAttribute(node, UA_ATTRIBUTEID_DATATYPEDEFINITION);
}

xq::QualifiedName DataTypeNodeReader::readBrowseName(xq::NodeId const& node) {
    xq::Variant value = readAttribute(node, UA_ATTRIBUTEID_BROWSENAME);
    return *value.scalarData<xq::QualifiedName>();
}

xq::Variant DataTypeNodeReader::readValue(xq::NodeId const& node) { return readAttribute(node, UA_ATTRIBUTEID_VALUE); }

std::vector<xq::ExpandedNodeId> DataTypeNodeReader::browseChild(xq::NodeId const& start, char const* browseName) {
    xq::TranslateBrowsePathsToNodeIdsRequest request;
    request.browsePaths = xq::array<xq::BrowsePath>(1);
    xq::BrowsePath& path = request.browsePaths[0];
    path.startingNode = start;
    path.relativePath.elements = xq::array<xq::RelativePathElement>(1);
    xq::RelativePathElement& element = path.relativePath.elements[0];
    // HierarchicalReferences is an abstract parent type, so the path finds real references such as
    // HasComponent or HasProperty only with includeSubtypes set below.
    element.referenceTypeId = xq::NodeId(0, UA_NS0ID_HIERARCHICALREFERENCES);
    element.isInverse = false;
    element.includeSubtypes = true;
    element.targetName = xq::QualifiedName(0, browseName);
    xq::TranslateBrowsePathsToNodeIdsResponse response = client_.serviceCalls.translateBrowsePaths(request);
    checkServiceResult(response.responseHeader);
    if (response.results.size != 1) {
        throw xq::StatusCodeException(UA_STATUSCODE_BADUNEXPECTEDERROR, "Browse path translation failed");
    }
    xq::BrowsePathResult& result = response.results[0];
    if (result.statusCode.isBad()) {
        throw xq::StatusCodeException(result.statusCode, "Browse path translation failed");
    }
    std::vector<xq::ExpandedNodeId> targets;
    for (xq::BrowsePathTarget& target : result.targets) {
        // Targets on other servers are kept, hence ExpandedNodeId; supertypes() drops them
        // instead.
        targets.push_back(std::move(target.targetId));
    }
    return targets;
}

// Goes up one level only. A caller that wants the whole chain has to call it again for each
// result.
std::vector<xq::NodeId> DataTypeNodeReader::supertypes(xq::NodeId const& node) {
    xq::BrowseRequest request;
    request.nodesToBrowse = xq::array<xq::BrowseDescription>(1);
    xq::BrowseDescription& description = request.nodesToBrowse[0];
    description.nodeId = node;
    description.browseDirection = UA_BROWSEDIRECTION_INVERSE;
    description.referenceTypeId = xq::NodeId(0, UA_NS0ID_HASSUBTYPE);
    description.includeSubtypes = false;
    description.nodeClassMask = 0;
    description.resultMask = 63;
    xq::BrowseResponse response = client_.serviceCalls.browse(request);
    checkServiceResult(response.responseHeader);

    std::vector<xq::NodeId> targets;
    xq::array<xq::BrowseResult> results = std::move(response.results);
    // The first page comes from Browse, later ones from BrowseNext. The loop also ends when a
    // response does not hold exactly one result, and the targets gathered so far are then
    // returned.
    for (int page = 0; page < maxBrowsePages && results.size == 1; ++page) {
        xq::BrowseResult& result = results[0];
        if (result.statusCode.isBad()) {
            throw xq::StatusCodeException(result.statusCode, "Browse failed");
        }
        for (xq::ReferenceDescription const& reference : result.references) {
            if (reference.nodeId.isLocal()) {
                targets.push_back(reference.nodeId.nodeId);
            }
        }
        // An empty continuation point means that the server has nothing more to send.
        if (result.continuationPoint.length == 0) {
            return targets;
        }
        xq::BrowseNextRequest next;
        next.continuationPoints = xq::array<xq::ByteString>(1);
        // Moved out before results is replaced below, which destroys the BrowseResult it came
        // from.
        next.continuationPoints[0] = std::move(result.continuationPoint);
        xq::BrowseNextResponse nextResponse = client_.serviceCalls.browseNext(next);
        checkServiceResult(nextResponse.responseHeader);
        results = std::move(nextResponse.results);
    }
    return targets;
}

}  // namespace xq::torvan::datatype
