// AttributeDecoder: turns the answers of the crawl's attribute pass into the fields of a node
// record, leaving a warning in plain words for every attribute that is unreadable or of an
// unexpected type. Also the attributes the pass asks for per node class, and where an item of
// the pass falls when the items are laid out node after node (common, class, access).
//
//     AttributeDecoder decoder(model.warnings, uriOfIndex, identityOf);
//     decoder.decode(record, UA_ATTRIBUTEID_DISPLAYNAME, value);   // false: nothing taken
//
// Not synchronised. AccessLevelEx wins over AccessLevel in whichever order the two come, as
// long as the answers of one node come together (all of a node's, then the next node's): the
// decoder remembers only the last node that answered AccessLevelEx. A set of every node that
// did took some 50 bytes a variable for the whole crawl.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <open62541/types.h>

#include <xq/types/data_value.hpp>

#include "model-export/information_model.hpp"

namespace xq::torvan::model_export::detail {

// Every node of a namespace other than 0 is asked for these, then for its class's own, then,
// when the export includes them, for the access attributes.
inline constexpr UA_AttributeId kCommonAttributes[] = {UA_ATTRIBUTEID_BROWSENAME, UA_ATTRIBUTEID_DISPLAYNAME,
                                                       UA_ATTRIBUTEID_DESCRIPTION, UA_ATTRIBUTEID_WRITEMASK};
inline constexpr UA_AttributeId kAccessAttributes[] = {UA_ATTRIBUTEID_ROLEPERMISSIONS,
                                                       UA_ATTRIBUTEID_ACCESSRESTRICTIONS};

// The attributes of its own that a node of the class is asked for (none for an unknown class).
std::vector<UA_AttributeId> const& classAttributes(UA_NodeClass nodeClass);

// The attribute's name for messages: "DisplayName"; "Unknown" for an id without one.
std::string attributeName(UA_AttributeId id);

// The node's position and the attribute of item `index` of a pass whose node at position p
// has the items [firstItem[p], firstItem[p + 1]). `hint` is a position near the item and is
// moved to it: items are asked for in order nearly always, so this steps rather than searches.
// `classOf(position)` gives the class of the node at a position.
template <typename ClassOf>
std::pair<std::uint32_t, UA_AttributeId> attributeItem(std::vector<std::uint32_t> const& firstItem, std::size_t index,
                                                       std::uint32_t& hint, ClassOf&& classOf) {
    auto const& first = firstItem;
    std::uint32_t position = hint;
    if (position >= first.size() - 1 || index < first[position]) {
        position = static_cast<std::uint32_t>(std::upper_bound(first.begin(), first.end(), index) - first.begin() - 1);
    } else {
        while (index >= first[position + 1]) ++position;
    }
    hint = position;
    std::size_t k = index - first[position];
    if (k < std::size(kCommonAttributes)) return {position, kCommonAttributes[k]};
    k -= std::size(kCommonAttributes);
    auto const& own = classAttributes(classOf(position));
    if (k < own.size()) return {position, own[k]};
    return {position, kAccessAttributes[k - own.size()]};
}

class AttributeDecoder {
public:
    // The server's namespace at a BrowseName's index (throws BadNotFound beyond the table).
    using BrowseNameUri = std::function<NamespaceUri const&(std::uint16_t index)>;
    // The identity of a node id of the client's namespace table (throws BadNotFound).
    using IdentityOf = std::function<ModelNodeId(UA_NodeId const& id)>;

    AttributeDecoder(std::vector<std::string>& warnings, BrowseNameUri browseNameUri, IdentityOf modelNodeId)
        : warnings_(warnings), browseNameUri_(std::move(browseNameUri)), modelNodeId_(std::move(modelNodeId)) {}

    // Takes the answer into `node`; a Value or DataTypeDefinition is moved out of `value`.
    // False when nothing was taken (unreadable, of an unexpected type, or not supported).
    bool decode(ModelNode& node, UA_AttributeId attribute, xq::DataValue& value);
    // Frees what the decoder keeps of the pass.
    void release() { accessLevelExNode_.reset(); }

private:
    std::vector<std::string>& warnings_;
    BrowseNameUri browseNameUri_;
    IdentityOf modelNodeId_;
    std::optional<ModelNodeId> accessLevelExNode_;
};

}  // namespace xq::torvan::model_export::detail
