// The NodeSet2 writer: one document per exported namespace, with the document's own
// namespace table, aliases of namespace-0 types, the model declaration and every node.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include "datatype/xml_value_encoder.hpp"
#include "model-export/information_model.hpp"
#include "model-export/type_hierarchy.hpp"
#include "model-export/value_renumbering.hpp"
#include "model-export/xml_writer.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::model_export {
namespace {

using detail::XmlWriter;

// These are built during static initialisation and intern the namespace-0 URI while doing so,
// which works because the intern table is created on first use.
ModelNodeId const hasModellingRule = ModelNodeId::ns0(37);
ModelNodeId const hasProperty = ModelNodeId::ns0(46);
ModelNodeId const uinteger = ModelNodeId::ns0(28);

// Encoded values belong to this XML namespace, not to the document's default one, so valueText
// declares it on the outermost element of each value.
constexpr char const* kTypesNamespace = "http://opcfoundation.org/UA/2008/02/Types.xsd";

std::string str(xq::String const& s) { return s.toStdString(); }
std::string str(UA_String const& s) { return std::string(reinterpret_cast<char const*>(s.data), s.length); }

// Returns a pointer into the variant, valid only while the variant is unchanged. Null when the
// variant holds another type or an array; types are told apart by the address of their
// description.
template <typename T>
T const* scalarOf(xq::Variant const& v, int typeIndex) {
    UA_Variant const& raw = xq::native(v);
    if (raw.type != &UA_TYPES[typeIndex] || !UA_Variant_isScalar(&raw)) return nullptr;
    return static_cast<T const*>(raw.data);
}

// Lookups derived once from the whole model and shared by the writers of all its documents.
// `nodes` points into the model's node list, so the model must outlive the index and must not
// change meanwhile.
struct ModelIndex {
    explicit ModelIndex(InformationModel const& model);

    std::unordered_map<ModelNodeId, ModelNode const*> nodes;
    detail::TypeHierarchy types;
    std::unordered_map<std::string, std::size_t> exportPosition;
    std::vector<std::string> serverNamespaces;
    std::unordered_map<std::string, std::set<std::string>> requiredNamespaces;
    std::unordered_map<std::string, std::set<std::string>> parentNamespaces;

    bool isHierarchical(ModelNodeId const& type) const {
        return types.isSubtypeOf(type, detail::hierarchicalReferences);
    }
};

ModelIndex::ModelIndex(InformationModel const& model) : types(model.types) {
    nodes.reserve(model.nodes.size());
    // If an identity occurs twice, the first record stays the one that lookups find.
    for (auto const& node : model.nodes) nodes.emplace(node.id, &node);
    auto const exported = model.exportedNamespaces();
    for (std::size_t i = 0; i < exported.size(); ++i) exportPosition.emplace(exported[i], i);
    // The position in this list is the server's namespace index, which is how indexes inside
    // values are turned back into URIs.
    for (auto const& ns : model.namespaces) serverNamespaces.push_back(ns.uri);

    // First step: the namespaces each one uses directly, through type definitions, supertypes,
    // data types and the types of forward references. Targets of ordinary references do not count
    // as a dependency.
    std::unordered_map<std::string, std::set<std::string>> direct;
    for (auto const& node : model.nodes) {
        std::string const& u = node.id.namespaceUri;
        auto& deps = direct[u];
        auto const add = [&](ModelNodeId const& id) {
            if (!id.namespaceUri.empty() && id.namespaceUri != u) deps.insert(id.namespaceUri);
        };
        add(node.typeDefinition());
        add(node.supertype());
        add(node.dataType);
        for (auto const& r : node.references)
            if (r.isForward) add(r.referenceType);
    }
    // Second step: follow the direct dependencies to the end. If A uses B and B uses C, A starts
    // with B on the work list, takes it, adds C, and ends with {B, C}.
    for (auto const& [u, deps] : direct) {
        std::set<std::string> result;
        std::vector<std::string> work(deps.begin(), deps.end());
        while (!work.empty()) {
            std::string next = std::move(work.back());
            work.pop_back();
            // Skipping namespaces already taken is what ends the loop when dependencies form a
            // cycle.
            if (!result.insert(next).second) continue;
            if (auto const it = direct.find(next); it != direct.end())
                work.insert(work.end(), it->second.begin(), it->second.end());
        }
        // A cycle such as A to B to A brings the namespace back to itself; it must not be listed
        // as its own requirement.
        result.erase(u);
        requiredNamespaces.emplace(u, std::move(result));
    }
    // Records under which foreign namespaces a namespace hangs its nodes, judged by inverse
    // hierarchical references. Namespace 0 is left out because `retained` decides on its targets
    // earlier.
    for (auto const& node : model.nodes) {
        std::string const& u = node.id.namespaceUri;
        for (auto const& r : node.references) {
            std::string const& t = r.target.namespaceUri;
            if (r.isForward || t.empty() || t == u || r.target.isNs0()) continue;
            if (isHierarchical(r.referenceType)) parentNamespaces[u].insert(t);
        }
    }
}

// Holds the state of one document. Writing nodes is what fills its namespace table and aliases, so
// `head` gives a complete result only after a pass over all nodes. The renumbering callback
// captures `this`, so a writer must stay where it was constructed.
class NodeSetWriter {
public:
    NodeSetWriter(InformationModel const& model, ModelIndex const& index, std::string namespaceUri,
                  xq::DateTime lastModified)
        : model_(&model),
          index_(&index),
          namespaceUri_(std::move(namespaceUri)),
          namespaceUris_{namespaceUri_},
          lastModified_(lastModified),
          renumbering_(
              index.serverNamespaces, index.serverNamespaces,
              [this](std::string const& uri, unsigned short& out) {
                  // Namespaces met only inside a value enter the document's table here, like those
                  // of node ids.
                  out = localIndex(uri);
                  return true;
              },
              true) {}

    // Index 0 is namespace 0, 1 is the document's own namespace, and others are numbered by first
    // use. With only "urn:a" in the table, asking for "urn:b" appends it and returns 2; asking
    // again finds position 1 and returns 2 again. The lookup therefore changes the table, and
    // indexes already given out stay valid because entries are only appended.
    unsigned short localIndex(std::string const& uri) {
        if (uri == kOpcUaNamespaceUri) return 0;
        auto const it = std::find(namespaceUris_.begin(), namespaceUris_.end(), uri);
        if (it != namespaceUris_.end()) return static_cast<unsigned short>(it - namespaceUris_.begin() + 1);
        namespaceUris_.push_back(uri);
        return static_cast<unsigned short>(namespaceUris_.size());
    }

    std::string nodeIdText(ModelNodeId const& id) {
        if (id.isNs0()) return id.identifierText();
        return "ns=" + std::to_string(localIndex(id.namespaceUri)) + ";" + id.identifierText();
    }

    std::string qualifiedNameText(std::string const& uri, std::string const& name) {
        if (uri == kOpcUaNamespaceUri) return name;
        return std::to_string(localIndex(uri)) + ":" + name;
    }

    // Uses the browse name as an alias for a known namespace-0 type and records it for the Aliases
    // table. The first identity to claim a name keeps it; a second type with the same browse name
    // is written by its node id, so an alias cannot mean two things.
    std::string typeReferenceText(ModelNodeId const& id) {
        ModelType const* type = index_->types.find(id);
        if (type != nullptr && id.isNs0() && !type->browseName.empty()) {
            auto const it = aliases_.emplace(type->browseName, id).first;
            if (it->second == id) return type->browseName;
        }
        return nodeIdText(id);
    }

    void writeNode(XmlWriter& xml, ModelNode const& node);
    std::string head();
    // Drops the warnings of a pass whose output is thrown away; the next pass gives them again.
    void forgetWarnings() {
        // The namespace table and the aliases are kept on purpose: `head` and the next pass depend
        // on them.
        missingTargets_.clear();
        warnings_.clear();
    }
    // Call once, after the last pass: the list is moved out. Missing targets are folded into one
    // warning with their count and the first example, so a partial crawl does not give one line
    // per reference.
    std::vector<std::string> takeWarnings() {
        if (!missingTargets_.empty())
            warnings_.push_back(namespaceUri_ + ": " + std::to_string(missingTargets_.size()) +
                                " references to nodes that were not crawled are left out, e.g. to " +
                                missingTargets_.front().toString());
        return std::move(warnings_);
    }

private:
    bool retained(ModelNode const& node, ModelReference const& r);
    void writeDefinition(XmlWriter& xml, ModelNode const& node);
    void writeValue(XmlWriter& xml, ModelNode const& node);
    std::string valueText(xq::Variant& value);
    void modelAttributes(XmlWriter& xml, std::string const& uri);

    InformationModel const* model_;
    ModelIndex const* index_;
    std::string namespaceUri_;
    // The entry at position k has index k + 1 in the document. The initialiser reads
    // `namespaceUri_`, which must stay declared before it.
    std::vector<std::string> namespaceUris_;
    xq::DateTime lastModified_;
    std::map<std::string, ModelNodeId> aliases_;
    std::vector<ModelNodeId> missingTargets_;
    std::vector<std::string> warnings_;
    detail::ValueRenumbering renumbering_;
};

// Null means that the node cannot be written; writeNode then warns and skips it.
char const* elementName(UA_NodeClass nodeClass) {
    switch (nodeClass) {
        case UA_NODECLASS_OBJECT: return "UAObject";
        case UA_NODECLASS_VARIABLE: return "UAVariable";
        case UA_NODECLASS_METHOD: return "UAMethod";
        case UA_NODECLASS_OBJECTTYPE: return "UAObjectType";
        case UA_NODECLASS_VARIABLETYPE: return "UAVariableType";
        case UA_NODECLASS_REFERENCETYPE: return "UAReferenceType";
        case UA_NODECLASS_DATATYPE: return "UADataType";
        case UA_NODECLASS_VIEW: return "UAView";
        default: return nullptr;
    }
}

// Puts type nodes before the instances that use them, and nodes of an unknown class last.
int classRank(UA_NodeClass nodeClass) {
    switch (nodeClass) {
        case UA_NODECLASS_REFERENCETYPE: return 0;
        case UA_NODECLASS_DATATYPE: return 1;
        case UA_NODECLASS_OBJECTTYPE: return 2;
        case UA_NODECLASS_VARIABLETYPE: return 3;
        case UA_NODECLASS_OBJECT: return 4;
        case UA_NODECLASS_VARIABLE: return 5;
        case UA_NODECLASS_METHOD: return 6;
        case UA_NODECLASS_VIEW: return 7;
        default: return 8;
    }
}

// Decides whether this document writes a reference. A link across two namespaces can be recorded
// at both ends, so the rules below are mirrored: they look at both namespaces and give opposite
// answers for the two documents. They run from the strongest hint to the weakest, and changing one
// side alone would write links twice or lose them.
bool NodeSetWriter::retained(ModelNode const& node, ModelReference const& r) {
    // A type is not made to list its instances.
    if (!r.isForward && r.referenceType == detail::hasTypeDefinition) return false;
    std::string const& u = namespaceUri_;
    std::string const& t = r.target.namespaceUri;
    if (t == u || r.target.isNs0()) return true;
    // The target's namespace is exported but the crawl has no such node, so the reference would
    // point to something that no document defines. It is remembered for the summary in
    // takeWarnings.
    if (index_->exportPosition.count(t) != 0 && index_->nodes.count(r.target) == 0) {
        missingTargets_.push_back(r.target);
        return false;
    }
    auto const contains = [](auto const& map, std::string const& key, std::string const& value) {
        auto const it = map.find(key);
        return it != map.end() && it->second.count(value) != 0;
    };
    // `a` says that this namespace requires the target's, `b` the reverse. If only urn:a requires
    // urn:b, the document of urn:a has a true and b false and keeps the link, while that of urn:b
    // has them swapped and drops it.
    bool const a = contains(index_->requiredNamespaces, u, t);
    bool const b = contains(index_->requiredNamespaces, t, u);
    // Both require each other, so the export order breaks the tie: with positions 0 and 1, the
    // first document keeps the link (0 < 1) and the second drops it.
    if (a && b) {
        auto const pu = index_->exportPosition.find(u);
        auto const pt = index_->exportPosition.find(t);
        return pu != index_->exportPosition.end() && pt != index_->exportPosition.end() && pu->second < pt->second;
    }
    if (a) return true;
    if (b) return false;
    // Neither requires the other: the child's document keeps a hierarchical link as an inverse
    // reference, and the parent's drops the forward one.
    if (index_->isHierarchical(r.referenceType)) return !r.isForward;
    // For other links, the namespace that hangs its nodes under the other one keeps them. If that
    // does not tell the two apart, the source end does.
    bool const p = contains(index_->parentNamespaces, u, t);
    bool const q = contains(index_->parentNamespaces, t, u);
    if (p && !q) return true;
    if (!p && q) return false;
    (void)node;
    return r.isForward;
}

// Writes one node as an element: first it picks and orders the references, because ParentNodeId
// depends on them, then come the attributes, then the child elements. It runs twice per node and
// must produce the same text both times, apart from the warnings it collects.
void NodeSetWriter::writeNode(XmlWriter& xml, ModelNode const& node) {
    char const* element = elementName(node.nodeClass);
    if (element == nullptr) {
        // The schema has no element for a node of an unknown class; writing one would make
        // the whole document invalid.
        warnings_.push_back(node.id.toString() + ": node class " + std::to_string(static_cast<int>(node.nodeClass)) +
                            " is unknown; the node is left out");
        return;
    }
    xml.startElement(element);
    xml.attribute("NodeId", nodeIdText(node.id));
    xml.attribute("BrowseName", qualifiedNameText(node.browseNameNamespaceUri, node.browseName));

    bool const instance = detail::isInstanceClass(node.nodeClass);
    // A missing type definition or supertype only gives a warning; the node is still written.
    if ((node.nodeClass == UA_NODECLASS_OBJECT || node.nodeClass == UA_NODECLASS_VARIABLE) &&
        node.typeDefinition().namespaceUri.empty())
        warnings_.push_back(node.id.toString() + ": no HasTypeDefinition");
    if (!instance && node.supertype().namespaceUri.empty()) warnings_.push_back(node.id.toString() + ": no supertype");

    std::vector<ModelReference const*> kept;
    // Asked once per reference, since `retained` also collects the missing targets and a second
    // call would count them twice.
    for (auto const& r : node.references)
        if (retained(node, r)) kept.push_back(&r);

    // Two references lead the list: the type definition, and the link to the parent or supertype.
    // Both come from the kept references, so a link left to another document cannot lead here.
    ModelReference const* lead1 = nullptr;
    ModelReference const* lead2 = nullptr;
    for (auto const* r : kept)
        if (r->isForward && r->referenceType == detail::hasTypeDefinition) {
            lead1 = r;
            break;
        }
    if (instance) {
        // An inverse HasChild kind of link beats other hierarchical ones, wherever it stands in
        // the list. With an inverse Organizes followed by an inverse HasComponent, the first is
        // only remembered and the second becomes `lead2`.
        ModelReference const* firstHierarchical = nullptr;
        for (auto const* r : kept) {
            if (r->isForward || !index_->isHierarchical(r->referenceType)) continue;
            if (firstHierarchical == nullptr) firstHierarchical = r;
            if (index_->types.isSubtypeOf(r->referenceType, detail::hasChild)) {
                lead2 = r;
                break;
            }
        }
        if (lead2 == nullptr) lead2 = firstHierarchical;
    } else {
        for (auto const* r : kept)
            if (!r->isForward && r->referenceType == detail::hasSubtype) {
                lead2 = r;
                break;
            }
    }
    std::vector<ModelReference const*> rest;
    // Compared by value rather than by pointer, so a repeat of a leading reference is dropped as
    // well.
    for (auto const* r : kept)
        if (!(lead1 && *r == *lead1) && !(lead2 && *r == *lead2)) rest.push_back(r);
    // Sorting the rest by direction, type and target makes their order independent of the order in
    // which the server returned them.
    std::stable_sort(rest.begin(), rest.end(), [](ModelReference const* a, ModelReference const* b) {
        if (a->isForward != b->isForward) return a->isForward;
        if (a->referenceType < b->referenceType) return true;
        if (b->referenceType < a->referenceType) return false;
        return a->target < b->target;
    });
    std::vector<ModelReference const*> written;
    if (lead1) written.push_back(lead1);
    if (lead2) written.push_back(lead2);
    written.insert(written.end(), rest.begin(), rest.end());

    // ParentNodeId
    ModelNodeId const* parent = nullptr;
    // The plain case: the leading link is a HasChild kind whose parent lies in this document's
    // namespace. A component whose parent is in another namespace does not qualify.
    if (instance && lead2 != nullptr && lead2->target.namespaceUri == namespaceUri_ &&
        index_->types.isSubtypeOf(lead2->referenceType, detail::hasChild)) {
        parent = &lead2->target;
    } else {
        // Otherwise a node with a modelling rule takes the first inverse, non-subtype reference to
        // this namespace as its parent. The rule is looked up in all the node's references, not
        // just the written ones, and a node without it gets no ParentNodeId here.
        bool modelled = false;
        for (auto const& r : node.references)
            if (r.isForward && r.referenceType == hasModellingRule) modelled = true;
        if (modelled)
            for (auto const* r : written)
                if (!r->isForward && !(r->referenceType == detail::hasSubtype) &&
                    r->target.namespaceUri == namespaceUri_) {
                    parent = &r->target;
                    break;
                }
    }
    if (parent != nullptr) xml.attribute("ParentNodeId", nodeIdText(*parent));

    UA_NodeClass const c = node.nodeClass;
    bool const variable = c == UA_NODECLASS_VARIABLE;
    bool const variableLike = variable || c == UA_NODECLASS_VARIABLETYPE;
    // From here on, attributes are written only when they differ from the default that a reader of
    // the schema assumes, for example ValueRank -1, AccessLevel 1 or Executable true. A changed
    // default in ModelNode does not change these comparisons.
    if ((c == UA_NODECLASS_OBJECT || c == UA_NODECLASS_VIEW) && node.eventNotifier != 0)
        xml.attribute("EventNotifier", std::to_string(node.eventNotifier));
    if (c == UA_NODECLASS_VIEW && node.containsNoLoops) xml.attribute("ContainsNoLoops", "true");
    // An empty data type means that none is known, and BaseDataType is the schema's default; both
    // leave the attribute out.
    if (variableLike && !node.dataType.namespaceUri.empty() && !(node.dataType == detail::baseDataType))
        xml.attribute("DataType", typeReferenceText(node.dataType));
    if (variableLike && node.valueRank != -1) xml.attribute("ValueRank", std::to_string(node.valueRank));
    if (variableLike && !node.arrayDimensions.empty()) {
        std::string dims;
        // The comma goes before each entry but the first, so {2, 3} becomes "2,3".
        for (std::size_t i = 0; i < node.arrayDimensions.size(); ++i)
            dims += (i ? "," : "") + std::to_string(node.arrayDimensions[i]);
        xml.attribute("ArrayDimensions", dims);
    }
    if (variable && node.accessLevel != 1) xml.attribute("AccessLevel", std::to_string(node.accessLevel));
    // xs:double has no text for a value the server reported as NaN or infinite that the
    // schema's readers agree on; such a value is left out rather than making the file invalid.
    if (variable && node.minimumSamplingInterval != 0.0 && std::isfinite(node.minimumSamplingInterval))
        xml.attribute("MinimumSamplingInterval", detail::doubleText(node.minimumSamplingInterval));
    if (variable && node.historizing) xml.attribute("Historizing", "true");
    if (c == UA_NODECLASS_METHOD && !node.executable) xml.attribute("Executable", "false");
    if (!instance && node.isAbstract) xml.attribute("IsAbstract", "true");
    if (c == UA_NODECLASS_REFERENCETYPE && node.symmetric) xml.attribute("Symmetric", "true");
    if (node.accessRestrictions != 0) xml.attribute("AccessRestrictions", std::to_string(node.accessRestrictions));
    if (node.writeMask != 0) xml.attribute("WriteMask", std::to_string(node.writeMask));

    // A node without a display name falls back to its browse name, so the element is present in
    // either case.
    if (!xml.localizedText("DisplayName", str(node.displayNameLocale), str(node.displayName))) {
        xml.startElement("DisplayName");
        if (!node.browseName.empty()) xml.text(node.browseName);
        xml.endElement();
    }
    xml.localizedText("Description", str(node.descriptionLocale), str(node.description));

    // The child elements follow the sequence that the schema prescribes: names, References,
    // RolePermissions, then the part specific to the node class. Moving a block would make the
    // document invalid.
    xml.startElement("References");
    for (auto const* r : written) {
        xml.startElement("Reference");
        xml.attribute("ReferenceType", typeReferenceText(r->referenceType));
        if (!r->isForward) xml.attribute("IsForward", "false");
        xml.text(nodeIdText(r->target));
        xml.endElement();
    }
    xml.endElement();

    // Reading through `rare` creates nothing: a node without rare attributes yields empty ones,
    // and the blocks below are skipped.
    ModelNodeRareAttributes const& rare = node.rare();
    if (!rare.rolePermissions.empty()) {
        xml.startElement("RolePermissions");
        for (auto const& p : rare.rolePermissions) {
            xml.startElement("RolePermission");
            xml.attribute("Permissions", std::to_string(p.permissions));
            xml.text(nodeIdText(p.roleId));
            xml.endElement();
        }
        xml.endElement();
    }
    if (c == UA_NODECLASS_REFERENCETYPE)
        xml.localizedText("InverseName", str(rare.inverseNameLocale), str(rare.inverseName));
    if (c == UA_NODECLASS_DATATYPE) writeDefinition(xml, node);
    if (variableLike) writeValue(xml, node);
    xml.endElement();
}

// Tries three sources in turn: a structure definition, an enum definition, and for subtypes of
// UInteger the OptionSetValues property. If none fits, the data type is written without a
// Definition.
void NodeSetWriter::writeDefinition(XmlWriter& xml, ModelNode const& node) {
    std::string const name = qualifiedNameText(node.browseNameNamespaceUri, node.browseName);
    if (auto const* sd =
            scalarOf<UA_StructureDefinition>(node.rare().dataTypeDefinition, UA_TYPES_STRUCTUREDEFINITION)) {
        xml.startElement("Definition");
        xml.attribute("Name", name);
        // Value 4 counts both as a union and as a structure with subtyped fields; 3 is only the
        // latter.
        bool const isUnion = sd->structureType == UA_STRUCTURETYPE_UNION || sd->structureType == 4;
        bool const subtyped = sd->structureType == 3 || sd->structureType == 4;
        if (isUnion) xml.attribute("IsUnion", "true");
        for (std::size_t i = 0; i < sd->fieldsSize; ++i) {
            UA_StructureField const& f = sd->fields[i];
            xml.startElement("Field");
            xml.attribute("Name", str(f.name));
            xq::NodeId fieldType;
            // Works on a copy because ModelNodeId takes the identifier over and clears its
            // namespace index. The URI is looked up from the field itself, which still has the
            // server's index.
            UA_NodeId_copy(&f.dataType, &xq::native(fieldType));
            ModelNodeId const typeId(detail::serverNamespaceUri(*model_, f.dataType.namespaceIndex),
                                     std::move(fieldType));
            if (!(typeId == detail::baseDataType)) xml.attribute("DataType", typeReferenceText(typeId));
            if (f.valueRank != -1) xml.attribute("ValueRank", std::to_string(f.valueRank));
            bool anyDimension = false;
            // Dimensions that are all 0 say nothing and are left out: {0, 0} gives no attribute,
            // {0, 3} gives "0,3".
            for (std::size_t k = 0; k < f.arrayDimensionsSize; ++k) anyDimension |= f.arrayDimensions[k] != 0;
            if (anyDimension) {
                std::string dims;
                for (std::size_t k = 0; k < f.arrayDimensionsSize; ++k)
                    dims += (k ? "," : "") + std::to_string(f.arrayDimensions[k]);
                xml.attribute("ArrayDimensions", dims);
            }
            if (f.maxStringLength != 0) xml.attribute("MaxStringLength", std::to_string(f.maxStringLength));
            // The same flag has two meanings: in structures with subtyped fields it says that
            // subtypes are allowed, elsewhere that the field is optional.
            if (f.isOptional) xml.attribute(subtyped ? "AllowSubTypes" : "IsOptional", "true");
            xml.localizedText("Description", str(f.description.locale), str(f.description.text));
            xml.endElement();
        }
        xml.endElement();
        return;
    }
    if (auto const* ed = scalarOf<UA_EnumDefinition>(node.rare().dataTypeDefinition, UA_TYPES_ENUMDEFINITION)) {
        xml.startElement("Definition");
        xml.attribute("Name", name);
        // An enum definition on a type outside the Enumeration branch describes the bits of an
        // option set.
        if (!index_->types.isSubtypeOf(node.id, detail::enumeration)) xml.attribute("IsOptionSet", "true");
        for (std::size_t i = 0; i < ed->fieldsSize; ++i) {
            UA_EnumField const& f = ed->fields[i];
            xml.startElement("Field");
            xml.attribute("Name", str(f.name));
            xml.attribute("Value", std::to_string(f.value));
            // A display name equal to the field name adds nothing and is left out.
            if (str(f.displayName.text) != str(f.name))
                xml.localizedText("DisplayName", str(f.displayName.locale), str(f.displayName.text));
            xml.localizedText("Description", str(f.description.locale), str(f.description.text));
            xml.endElement();
        }
        xml.endElement();
        return;
    }
    // Covers types without a usable definition attribute that describe their bits through a
    // property instead.
    if (index_->types.isSubtypeOf(node.id, uinteger)) {
        ModelNode const* values = nullptr;
        // Properties that were not crawled are passed over. The loop does not stop at a match, so
        // the last matching property counts.
        for (auto const& r : node.references) {
            if (!r.isForward || !(r.referenceType == hasProperty)) continue;
            auto const it = index_->nodes.find(r.target);
            if (it != index_->nodes.end() && it->second->browseNameNamespaceUri == kOpcUaNamespaceUri &&
                it->second->browseName == "OptionSetValues")
                values = it->second;
        }
        if (values == nullptr) return;
        UA_Variant const& v = xq::native(values->value);
        // Also ends here for an empty variant, whose type is null.
        if (v.type != &UA_TYPES[UA_TYPES_LOCALIZEDTEXT] || UA_Variant_isScalar(&v)) return;
        xml.startElement("Definition");
        xml.attribute("Name", name);
        xml.attribute("IsOptionSet", "true");
        auto const* texts = static_cast<UA_LocalizedText const*>(v.data);
        // The array position is the bit number, so unnamed bits are skipped without renumbering
        // the rest: "Run", "", "Stop" give Run = 0 and Stop = 2.
        for (std::size_t i = 0; i < v.arrayLength && v.data != UA_EMPTY_ARRAY_SENTINEL; ++i) {
            if (texts[i].text.length == 0) continue;
            xml.startElement("Field");
            xml.attribute("Name", str(texts[i].text));
            xml.attribute("Value", std::to_string(i));
            xml.endElement();
        }
        xml.endElement();
    }
}

// Writes the Value element, or nothing when there is no content to write. A value that cannot be
// converted costs the node its Value and adds a warning, not the whole document.
void NodeSetWriter::writeValue(XmlWriter& xml, ModelNode const& node) {
    if (detail::isEmptyValue(node.value)) return;
    UA_Variant const& raw = xq::native(node.value);
    if (raw.type == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) {
        std::size_t const count = UA_Variant_isScalar(&raw) ? 1 : raw.arrayLength;
        auto const* eos = static_cast<UA_ExtensionObject const*>(raw.data);
        // Stays true for an array of length 0 too, so empty arrays of extension objects are left
        // out along with those whose bodies are all missing.
        bool allEmpty = true;
        for (std::size_t i = 0; i < count; ++i) allEmpty &= eos[i].encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY;
        if (allEmpty) return;
    }
    // The text is finished before the element is started, so a failure leaves no half-open Value
    // behind.
    std::string text;
    try {
        // Renumbering changes the value in place, while the model is const and other documents may
        // still need the server's indexes.
        xq::Variant copy = node.value;
        renumbering_.apply(copy);
        text = valueText(copy);
    } catch (xq::StatusCodeException const&) {
        // The SDK's one-line form (sentence and status name), as the warnings have always read.
        warnings_.push_back(node.id.toString() + ": Value left out (" +
                            xq::StatusCodeException(caughtError(UA_STATUSCODE_BADENCODINGERROR)).what() + ")");
        return;
    }
    if (text.empty()) return;
    xml.startElement("Value");
    xml.rawText(text);
    xml.endElement();
}

// Encodes the value as a Variant, then cuts off the wrapper and declares the types namespace on
// the remaining element. An Int32 of 5 comes as <Variant><Value><Int32>5</Int32></Value></Variant>
// and leaves as an Int32 element with an xmlns attribute and the content 5.
std::string NodeSetWriter::valueText(xq::Variant& value) {
    UA_Variant const& raw = xq::native(value);
    datatype::XmlValueEncoder encoder;
    std::string encoded;
    try {
        // Scalars, built-in types and enums can be encoded directly; DiagnosticInfo is the last of
        // the built-in kinds. What remains are arrays of structures.
        bool const simple = UA_Variant_isScalar(&raw) || raw.type == nullptr ||
                            raw.type->typeKind <= UA_DATATYPEKIND_DIAGNOSTICINFO ||
                            raw.type->typeKind == UA_DATATYPEKIND_ENUM;
        if (simple) {
            encoded = encoder.encode(&raw, &UA_TYPES[UA_TYPES_VARIANT]);
        } else {
            // Arrays of structures are written as ListOfExtensionObject; the wrappers point
            // into the value without owning it.
            std::vector<UA_ExtensionObject> wrappers(raw.arrayLength);
            auto* element = static_cast<unsigned char*>(raw.data);
            // Each wrapper borrows one array element, found by stepping the type's size in memory.
            // NODELETE marks the data as not owned, so neither the wrappers nor `list` may be
            // cleared, and `wrappers` must live until the encoding is done.
            for (auto& eo : wrappers) {
                UA_ExtensionObject_init(&eo);
                eo.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
                eo.content.decoded.type = raw.type;
                eo.content.decoded.data = element;
                element += raw.type->memSize;
            }
            UA_Variant list;
            UA_Variant_init(&list);
            UA_Variant_setArray(&list, wrappers.data(), wrappers.size(), &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
            encoded = encoder.encode(&list, &UA_TYPES[UA_TYPES_VARIANT]);
        }
    } catch (OperationError const& refused) {
        throw OperationError(refused.code(), "XML encoding failed");
    }
    // The result goes out through rawText as finished markup, so its text is checked here, before
    // it is cut up.
    detail::checkXmlText(encoded);
    // DateTime limits (year 0001 for the minimum, capping beyond 9999) are applied by the
    // encoder to DateTime fields only; text content that merely looks like a date is kept.
    static constexpr char const head[] = "<Variant><Value><";
    static constexpr char const tail[] = "</Value></Variant>";
    // sizeof counts the terminating zero, hence the -1: 17 characters for the head and 18 for the
    // tail.
    std::size_t const headLength = sizeof head - 1;
    std::size_t const tailLength = sizeof tail - 1;
    // The length is tested first, because the subtraction in the tail comparison would wrap around
    // for a shorter text.
    if (encoded.size() < headLength + tailLength || encoded.compare(0, headLength, head) != 0 ||
        encoded.compare(encoded.size() - tailLength, tailLength, tail) != 0)
        throw OperationError(UA_STATUSCODE_BADENCODINGERROR, "unexpected XML encoding of a Variant");
    std::size_t nameEnd = headLength;
    // Finds the end of the element name, whether attributes, a self-closing slash or the closing
    // bracket follow. For "Int32>" it moves from 17 to 22.
    while (nameEnd < encoded.size() - tailLength && encoded[nameEnd] != ' ' && encoded[nameEnd] != '/' &&
           encoded[nameEnd] != '>')
        ++nameEnd;
    if (nameEnd >= encoded.size() - tailLength)
        throw OperationError(UA_STATUSCODE_BADENCODINGERROR, "unexpected XML encoding of a Variant");
    // The head includes the opening bracket of the element, so the copy starts one character
    // earlier: from 16, six characters, "<Int32". The rest follows from position 22 up to the
    // tail.
    std::string inner = encoded.substr(headLength - 1, nameEnd - (headLength - 1));
    inner += " xmlns=\"";
    inner += kTypesNamespace;
    inner += '"';
    inner += encoded.substr(nameEnd, encoded.size() - tailLength - nameEnd);
    return inner;
}

// Shared by Model and RequiredModel. A namespace without a record in the model gets only its URI;
// an empty version and a zero date are taken as unknown and left out.
void NodeSetWriter::modelAttributes(XmlWriter& xml, std::string const& uri) {
    xml.attribute("ModelUri", uri);
    for (auto const& ns : model_->namespaces) {
        if (ns.uri != uri) continue;
        if (!ns.version.empty()) xml.attribute("Version", ns.version);
        if (ns.publicationDate.ticks != 0) xml.attribute("PublicationDate", detail::dateText(ns.publicationDate));
        break;
    }
}

// Everything in front of the nodes. It must run after a full pass of writeNode, which fills the
// namespace table and the aliases. The root element stays open: toNodeSets appends the nodes and
// the closing tag.
std::string NodeSetWriter::head() {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    XmlWriter xml(out, 0);
    xml.startElement("UANodeSet");
    xml.attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    xml.attribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    xml.attribute("LastModified", detail::dateText(lastModified_));
    xml.attribute("xmlns", "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd");
    xml.startElement("NamespaceUris");
    // The order is binding: the first entry is what "ns=1" in the node ids refers to, the second
    // "ns=2", and so on.
    for (auto const& uri : namespaceUris_) {
        xml.startElement("Uri");
        if (!uri.empty()) xml.text(uri);
        xml.endElement();
    }
    xml.endElement();
    xml.startElement("Models");
    xml.startElement("Model");
    modelAttributes(xml, namespaceUri_);
    xml.startElement("RequiredModel");
    modelAttributes(xml, kOpcUaNamespaceUri);
    xml.endElement();
    // Starts at 1 because entry 0 is the document's own namespace.
    for (std::size_t i = 1; i < namespaceUris_.size(); ++i) {
        xml.startElement("RequiredModel");
        modelAttributes(xml, namespaceUris_[i]);
        xml.endElement();
    }
    xml.endElement();
    xml.endElement();
    if (!aliases_.empty()) {
        // The map is ordered by name, the output by identity: HasSubtype (i=45) comes before
        // HasComponent (i=47). Aliases are recorded for namespace 0 only, so writing their ids
        // adds nothing to the namespace table already written above.
        std::vector<std::pair<std::string, ModelNodeId>> sorted(aliases_.begin(), aliases_.end());
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](auto const& a, auto const& b) { return a.second < b.second; });
        xml.startElement("Aliases");
        for (auto const& [alias, id] : sorted) {
            xml.startElement("Alias");
            xml.attribute("Alias", alias);
            xml.text(nodeIdText(id));
            xml.endElement();
        }
        xml.endElement();
    }
    return out;
}

}  // namespace

// Builds the shared index once, then gives each exported namespace its own writer, so namespace
// numbers, aliases and warnings do not carry over between documents. An exception on the way
// abandons all documents.
std::vector<NodeSetDocument> InformationModel::toNodeSets(xq::DateTime lastModified) const {
    ModelIndex const index(*this);
    std::vector<NodeSetDocument> documents;
    std::set<std::string> usedNames;
    for (auto const& uri : exportedNamespaces()) {
        NodeSetWriter writer(*this, index, uri, lastModified);
        std::vector<ModelNode const*> members;
        for (auto const& node : nodes)
            if (node.id.namespaceUri == uri) members.push_back(&node);
        // Class and identity alone decide the order, so the order in which nodes were crawled does
        // not show in the document.
        std::stable_sort(members.begin(), members.end(), [](ModelNode const* a, ModelNode const* b) {
            int const ra = classRank(a->nodeClass);
            int const rb = classRank(b->nodeClass);
            if (ra != rb) return ra < rb;
            return a->id < b->id;
        });
        // Two passes over the nodes: the first only learns the namespace table, the aliases
        // and the size of the body, so that the second writes the body straight behind the
        // head into a string of the final size. Building the body apart and joining it would
        // hold the document twice, and a growing string holds two buffers at each doubling.
        static constexpr char const tail[] = "</UANodeSet>\n";
        std::size_t bodySize = 0;
        {
            // Cleared for each node, so the first pass holds the text of one node at most. It uses
            // the same indentation level as the real pass, which keeps the measured size right.
            std::string scratch;
            XmlWriter dry(scratch, 1);
            for (auto const* node : members) {
                scratch.clear();
                writer.writeNode(dry, *node);
                bodySize += scratch.size();
            }
        }
        writer.forgetWarnings();
        // Belongs between the passes: earlier the tables would be incomplete, and the second pass
        // finds every namespace and alias already registered.
        std::string text = writer.head();
        text.reserve(text.size() + bodySize + sizeof tail - 1);
        XmlWriter xml(text, 1);
        for (auto const* node : members) writer.writeNode(xml, *node);
        text += tail;

        std::string const base = detail::nodeSetBaseName(uri);
        std::string name = base;
        // Different URIs can lead to the same base name; later ones become "name_2", "name_3" and
        // so on, so that documents saved to one folder do not overwrite each other.
        for (int n = 2; usedNames.count(name) != 0; ++n) name = base + "_" + std::to_string(n);
        usedNames.insert(name);
        documents.push_back(NodeSetDocument{uri, name + ".NodeSet2.xml", std::move(text), writer.takeWarnings()});
    }
    return documents;
}

}  // namespace xq::torvan::model_export
