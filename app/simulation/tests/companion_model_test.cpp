// The companion-model dress of the simulation server as a client sees it: DI DeviceSet
// with PA-DIM transmitters, engineering units and ranges, IRDI dictionary references, DEXPI
// types and associations, and the DEXPI subset against the published model.

#include "simulation_fixture.hpp"

#include "simulation/distillery_server.hpp"
#include "simulation/simulation_model.hpp"

#include <xq/client/attribute_accessors.hpp>
#include <xq/client/browse_path.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace xq::torvan::test {
namespace {

namespace ids = distillery::ids;

// Views the wrapper as the native UA_Variant it is laid over. The caller must choose T to match
// typeIndex, since only the index is checked at run time. The reference points into the variant,
// which therefore has to outlive it. A wrong type throws, because the fatal assertions of
// GoogleTest cannot be used in a function that returns a value.
template <typename T>
T const& rawValue(Variant const& value, int typeIndex) {
    auto const& native = reinterpret_cast<UA_Variant const&>(value);
    EXPECT_EQ(native.type, &UA_TYPES[typeIndex]);
    if (native.type != &UA_TYPES[typeIndex]) throw std::runtime_error("unexpected value type");
    return *static_cast<T const*>(native.data);
}

// A UA_String carries its length and no terminating zero, so the length must be passed on.
std::string text(UA_String const& value) {
    return std::string(reinterpret_cast<char const*>(value.data), value.length);
}

using CompanionModel = RunningSimulation;

// Starts from the DeviceSet, then follows each transmitter to its nameplate, its signal and the
// plant item it belongs to. Namespace indexes are looked up by URI, except for the simulation's
// own, which is taken to be 1.
TEST_F(CompanionModel, DeviceSetOrganisesThreePaDimTransmittersWithTheirNameplates) {
    std::uint16_t const di = namespaceOf(kDiNamespaceUri);
    std::uint16_t const padim = namespaceOf(kPaDimNamespaceUri);
    std::set<std::uint32_t> devices;
    for (ReferenceDescription const& reference : references(NodeId(di, 5001), NodeId(NodeId::Namespace0::Organizes))) {
        // Devices from other namespaces are ignored, but within namespace 1 the set must match
        // exactly, so a missing or an additional transmitter fails the comparison below.
        if (reference.nodeId.nodeId.namespaceIndex == 1) devices.insert(reference.nodeId.nodeId.identifier.numeric);
        if (reference.nodeId.nodeId.namespaceIndex == 1) {
            EXPECT_EQ(reference.typeDefinition.nodeId, NodeId(padim, 1009));
        }
    }
    EXPECT_EQ(devices, (std::set<std::uint32_t>{1701, 1702, 1703}));

    struct Transmitter {
        std::uint32_t id;
        char const* name;
        unsigned int source;
        char const* productCode;
    };
    // Other ids and texts follow from the transmitter's id: 1701 has its SignalSet at 1711, its
    // Measurement at 1721 and the serial number "SIM-1701". The source is the plant variable whose
    // value the signal must show.
    for (Transmitter const t : {Transmitter{1701, "KettleTemperatureTransmitter", ids::Temperature, "SIM-TT"},
                                Transmitter{1702, "KettleLevelTransmitter", ids::KettleLevel, "SIM-LT"},
                                Transmitter{1703, "DistillateLevelTransmitter", ids::DistillateLevel, "SIM-LT"}}) {
        SCOPED_TRACE(t.name);
        NodeId const device(1, t.id);
        EXPECT_EQ(facade::readBrowseName(client(), device), QualifiedName(1, t.name));
        // Resolves one child by its qualified name. Unless exactly one is found, it records a
        // failure and returns a null id, so the reads after it fail too instead of touching an
        // empty array.
        auto child = [&](std::uint16_t ns, char const* name) {
            array<ExpandedNodeId> const found = facade::browsePath(client(), device, {QualifiedName(ns, name)});
            EXPECT_EQ(found.size, 1u) << name;
            return found.size == 1 ? found.data[0].nodeId : NodeId();
        };
        EXPECT_EQ(readAs<LocalizedText>(child(di, "Manufacturer")),
                  LocalizedText(String("en"), String("xq Automation GmbH")));
        EXPECT_EQ(readAs<LocalizedText>(child(di, "Model")), LocalizedText(String("en"), String(t.name)));
        EXPECT_EQ(readText(child(di, "SerialNumber")), "SIM-" + std::to_string(t.id));
        EXPECT_EQ(readText(child(di, "ProductCode")), t.productCode);
        EXPECT_EQ(readText(child(di, "HardwareRevision")), "Simulated");
        EXPECT_EQ(readText(child(di, "SoftwareRevision")), "1.0");
        EXPECT_EQ(readText(child(di, "ProductInstanceUri")), "urn:xq:distillery:instrument:" + std::to_string(t.id));
        EXPECT_EQ(readText(child(di, "AssetId")), t.name);
        EXPECT_FALSE(readText(child(di, "ManufacturerUri")).empty());

        // SignalSet (id + 10) / Measurement (id + 20) / AnalogSignal follows its source.
        array<ExpandedNodeId> const signal = facade::browsePath(
            client(), device,
            {QualifiedName(padim, "SignalSet"), QualifiedName(1, "Measurement"), QualifiedName(padim, "AnalogSignal")});
        // Fatal, because the lines below take the first element. It also shows that the SignalSet
        // step of the path resolves, which the next lookup relies on.
        ASSERT_EQ(signal.size, 1u);
        EXPECT_EQ(facade::browsePath(client(), device, {QualifiedName(padim, "SignalSet")}).data[0].nodeId,
                  NodeId(1, t.id + 10));
        NodeId const analog = signal.data[0].nodeId;
        EXPECT_EQ(
            readText(
                facade::browsePath(client(), NodeId(1, t.id + 20), {QualifiedName(padim, "SignalTag")}).data[0].nodeId),
            t.name);
        EXPECT_EQ(facade::readDataType(client(), analog), NodeId(NodeId::Namespace0::Double));
        // Exactly 1 is the CurrentRead bit alone: clients may read the signal but not write it.
        EXPECT_EQ(static_cast<unsigned>(facade::readAccessLevel(client(), analog)), 1u);
        double const fromSource = readAs<double>(NodeId(1, t.source));
        double const fromSignal = readAs<double>(analog);
        EXPECT_NEAR(fromSignal, fromSource, 5.0);  // the model moves between the two reads

        // The plant item has the transmitter as its component.
        bool component = false;
        // Transmitter 1703 belongs to the distillate, the other two to the kettle. The flag
        // accumulates over the loop, as the kettle has several components and a later one must not
        // undo a match.
        for (ReferenceDescription const& reference : references(NodeId(1, t.id == 1703 ? ids::Distillate : ids::Kettle),
                                                                NodeId(NodeId::Namespace0::HasComponent)))
            component = component || reference.nodeId.nodeId == device;
        EXPECT_TRUE(component);
    }

    // An index range on a scalar measurement reads no data.
    array<ExpandedNodeId> const signal =
        facade::browsePath(client(), NodeId(1, 1721), {QualifiedName(padim, "AnalogSignal")});
    ASSERT_EQ(signal.size, 1u);
    // Node 1721 is the Measurement of transmitter 1701 (1701 + 20). The range "0" asks for the
    // first element of an array, and a scalar has no elements to select from.
    ReadValueId item;
    item.nodeId = signal.data[0].nodeId;
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    item.indexRange = String("0");
    DataValue const ranged = facade::read(client(), item, TimestampsToReturn::Both);
    EXPECT_EQ(ranged.status, StatusCode(UA_STATUSCODE_BADINDEXRANGENODATA));
    // The reply may leave the value out or carry an empty variant; either way no data is delivered
    // beside the bad status.
    EXPECT_TRUE(!ranged.hasValue || ranged.value.isEmpty());
}

// Checks unit and range of the plant variables and of one transmitter signal against a single
// table. The temperature signal stands beside the variable it follows, so the two cannot drift
// apart in unit or range unnoticed.
TEST_F(CompanionModel, UnitsAndRanges) {
    struct Expected {
        NodeId node;
        std::int32_t unitId;
        char const* display;
        double low;
        double high;
    };
    std::uint16_t const padim = namespaceOf(kPaDimNamespaceUri);
    array<ExpandedNodeId> const signal =
        facade::browsePath(client(), NodeId(1, 1721), {QualifiedName(padim, "AnalogSignal")});
    ASSERT_EQ(signal.size, 1u);
    // The display literal is split in two because a hexadecimal escape takes in every hex digit
    // that follows it, and the letter C is one. Joined, the last escape and the C would be read as
    // a single, different escape.
    for (Expected const& e : {Expected{NodeId(1, ids::Temperature), 4408652,
                                       "\xC2\xB0"
                                       "C",
                                       0, 120},
                              Expected{NodeId(1, ids::Setpoint), 4408652,
                                       "\xC2\xB0"
                                       "C",
                                       0, 120},
                              Expected{signal.data[0].nodeId, 4408652,
                                       "\xC2\xB0"
                                       "C",
                                       0, 120},
                              Expected{NodeId(1, ids::KettleLevel), 20529, "%", 0, 100},
                              Expected{NodeId(1, ids::WashStart), 20529, "%", 0, 100},
                              Expected{NodeId(1, ids::DistillateLevel), 20529, "%", 0, 100},
                              Expected{NodeId(1, ids::SimulationSpeed), 4404786, "1", 0.1, 100}}) {
        SCOPED_TRACE(e.node.toString().toStdString());
        array<ExpandedNodeId> const units =
            facade::browsePath(client(), e.node, {QualifiedName(0, "EngineeringUnits")});
        array<ExpandedNodeId> const range = facade::browsePath(client(), e.node, {QualifiedName(0, "EURange")});
        ASSERT_EQ(units.size, 1u);
        ASSERT_EQ(range.size, 1u);
        // Kept in a named variable because rawValue returns a reference into it; a temporary would
        // be gone before the fields are compared.
        Variant const unitsValue = facade::readValue(client(), units.data[0].nodeId);
        auto const& eu = rawValue<UA_EUInformation>(unitsValue, UA_TYPES_EUINFORMATION);
        EXPECT_EQ(eu.unitId, e.unitId);
        EXPECT_EQ(text(eu.displayName.text), e.display);
        EXPECT_EQ(text(eu.namespaceUri), "http://www.opcfoundation.org/UA/units/un/cefact");
        Variant const rangeValue = facade::readValue(client(), range.data[0].nodeId);
        auto const& r = rawValue<UA_Range>(rangeValue, UA_TYPES_RANGE);
        // The bounds are compared exactly, so the lower speed limit has to be the very double that
        // the literal 0.1 yields.
        EXPECT_EQ(r.low, e.low);
        EXPECT_EQ(r.high, e.high);
    }
    // The variables got companion types that carry both properties.
    for (unsigned int id : {ids::WashStart, ids::Setpoint, ids::SimulationSpeed}) {
        // Plain assignment is enough here, since a variable has exactly one type definition. With
        // no reference at all the flag stays false and the check fails.
        bool typed = false;
        for (ReferenceDescription const& reference :
             references(NodeId(1, id), NodeId(NodeId::Namespace0::HasTypeDefinition)))
            typed = reference.nodeId.nodeId == NodeId(NodeId::Namespace0::AnalogUnitRangeType);
        EXPECT_TRUE(typed) << id;
    }
}

// Checks that temperatures and levels each point to their dictionary entry, that a variable
// without one has none, and that the temperature entry exists as a node and not just as the target
// of a reference.
TEST_F(CompanionModel, DictionaryReferencesNameTheIrdiEntries) {
    std::uint16_t const irdi = namespaceOf(kIrdiNamespaceUri);
    NodeId const temperature(irdi, String(kTemperatureIrdi));
    NodeId const level(irdi, String(kLevelIrdi));
    // Returns a list and not a set, so the comparisons below also fail on a second entry or a
    // repeated reference.
    auto entries = [&](NodeId const& node) {
        std::vector<NodeId> found;
        for (ReferenceDescription const& reference : references(node, NodeId(NodeId::Namespace0::HasDictionaryEntry)))
            found.push_back(reference.nodeId.nodeId);
        return found;
    };
    EXPECT_EQ(entries(NodeId(1, ids::Temperature)), std::vector<NodeId>{temperature});
    EXPECT_EQ(entries(NodeId(1, 3001)), std::vector<NodeId>{temperature});
    EXPECT_EQ(entries(NodeId(1, ids::KettleLevel)), std::vector<NodeId>{level});
    EXPECT_EQ(entries(NodeId(1, ids::DistillateLevel)), std::vector<NodeId>{level});
    EXPECT_EQ(entries(NodeId(1, 3002)), std::vector<NodeId>{level});
    // The counterexample: WashStart is a percentage like the two levels, with the same unit and
    // range, yet must not carry the level entry.
    EXPECT_TRUE(entries(NodeId(1, ids::WashStart)).empty());
    // The entry itself is in the server's dictionary.
    EXPECT_EQ(facade::readNodeClass(client(), temperature), NodeClass::Object);
}

TEST_F(CompanionModel, DexpiTypesAndAssociations) {
    std::uint16_t const dexpi = namespaceOf(kDexpiNamespaceUri);
    std::uint16_t const di = namespaceOf(kDiNamespaceUri);
    NodeId const hasAssociation(dexpi, 1058);
    // A node without a type definition yields a null id, which then fails the comparison, instead
    // of taking the front of an empty vector.
    auto typeOf = [&](unsigned int id) {
        std::vector<ReferenceDescription> const found =
            references(NodeId(1, id), NodeId(NodeId::Namespace0::HasTypeDefinition));
        return found.empty() ? NodeId() : found.front().nodeId.nodeId;
    };
    EXPECT_EQ(typeOf(ids::DistillingSystem), NodeId(dexpi, 1300));
    EXPECT_EQ(typeOf(ids::Kettle), NodeId(dexpi, 1425));
    EXPECT_EQ(typeOf(ids::Distillate), NodeId(dexpi, 1663));
    EXPECT_EQ(typeOf(ids::Status), NodeId(di, 1005));
    EXPECT_EQ(typeOf(1511), NodeId(dexpi, 1845));
    EXPECT_EQ(typeOf(1512), NodeId(dexpi, 1845));
    EXPECT_EQ(typeOf(1513), NodeId(dexpi, 1557));

    // Collects the numeric ids of the targets in namespace 1. The checks below ask only whether an
    // id is contained, so further components or associations do not disturb them.
    auto targets = [&](unsigned int id, NodeId const& type) {
        std::set<std::uint32_t> found;
        for (ReferenceDescription const& reference : references(NodeId(1, id), type))
            if (reference.nodeId.nodeId.namespaceIndex == 1) found.insert(reference.nodeId.nodeId.identifier.numeric);
        return found;
    };
    NodeId const hasComponent(NodeId::Namespace0::HasComponent);
    EXPECT_TRUE(targets(ids::Kettle, hasAssociation).contains(ids::Distillate));
    EXPECT_TRUE(targets(ids::Kettle, hasComponent).contains(1701));
    EXPECT_TRUE(targets(ids::Kettle, hasComponent).contains(1702));
    EXPECT_TRUE(targets(ids::Distillate, hasComponent).contains(1703));
    // Each device must own its actuator variable as a component and be associated with the kettle:
    // 1511 with the fill valve, 1512 with the drain valve and 1513 with the heater.
    for (auto [device, actuator] :
         {std::pair{1511u, ids::FillValve}, std::pair{1512u, ids::DrainValve}, std::pair{1513u, ids::Heater}}) {
        EXPECT_TRUE(targets(device, hasComponent).contains(actuator)) << device;
        EXPECT_TRUE(targets(device, hasAssociation).contains(ids::Kettle)) << device;
    }
}

// One node of a NodeSet2 file, read with plain text search (the files are regular).
struct PublishedNode {
    // Kept as written in the file, including the file's own namespace prefix, such as "1:".
    std::string browseName;
    std::string supertype;  // the inverse HasSubtype target, as written in the file
    // Stays false when the attribute is absent, which is its default in the NodeSet2 schema. The
    // same holds for symmetric.
    bool isAbstract = false;
    bool symmetric = false;
};

std::optional<PublishedNode> findPublished(std::string const& file, std::string const& nodeId) {
    // The closing quote is part of the search text, so that looking for i=1300 does not stop at
    // i=13001.
    std::size_t const start = file.find("NodeId=\"" + nodeId + "\"");
    if (start == std::string::npos) return std::nullopt;
    // Steps back to the start of the tag and takes its name up to the first space. For
    // "<UAObjectType NodeId=" the space is 13 characters after the bracket, which leaves the 12
    // letters of UAObjectType. The name then gives the closing tag that ends the element.
    std::size_t const open = file.rfind('<', start);
    std::string const tag = file.substr(open + 1, file.find(' ', open) - open - 1);
    std::size_t const end = file.find("</" + tag + ">", start);
    std::string const element = file.substr(open, end - open);
    // Only the opening tag, so that attributes of nested elements such as references are not
    // mistaken for the node's own.
    std::string const head = element.substr(0, element.find('>'));
    auto attribute = [&](std::string const& name) {
        // The leading space stops a name from matching the tail of a longer one. The 3 added below
        // stands for that space, the equals sign and the opening quote: for Symmetric, with 9
        // letters, the value starts 12 characters after the match.
        std::size_t const at = head.find(" " + name + "=\"");
        if (at == std::string::npos) return std::string();
        std::size_t const from = at + name.size() + 3;
        return head.substr(from, head.find('"', from) - from);
    };
    PublishedNode node;
    node.browseName = attribute("BrowseName");
    node.isAbstract = attribute("IsAbstract") == "true";
    node.symmetric = attribute("Symmetric") == "true";
    // Relies on this order of the attributes. As the marker ends with the closing bracket, the
    // supertype's id starts right behind it and runs to the next tag. Without a match the
    // supertype stays empty.
    std::string const marker = "ReferenceType=\"HasSubtype\" IsForward=\"false\">";
    std::size_t const ref = element.find(marker);
    if (ref != std::string::npos) {
        std::size_t const from = ref + marker.size();
        node.supertype = element.substr(from, element.find('<', from) - from);
    }
    return node;
}

// Walks from the DEXPI types the simulation uses up through their supertypes and compares every
// node on the way with the published file. An environment variable read at run time takes
// precedence over the directory compiled in. Without the file the test is skipped, not failed.
TEST_F(CompanionModel, DexpiSubsetMatchesThePublishedModel) {
    char const* overridden = std::getenv("XQ_REFERENCE_NODESETS_DIR");
    std::string const dir = overridden != nullptr ? overridden : XQ_REFERENCE_NODESETS_DIR;
    std::string const published = readFile(dir + "/Opc.Ua.DEXPI.NodeSet2.xml");
    if (published.empty()) GTEST_SKIP() << "no reference copy of the DEXPI model in " << dir;
    // Makes sure the file declares the expected namespace before its nodes are used as the
    // reference.
    ASSERT_NE(published.find("<Uri>" + std::string(kDexpiNamespaceUri) + "</Uri>"), std::string::npos);
    std::uint16_t const dexpi = namespaceOf(kDexpiNamespaceUri);
    // Every DEXPI node the server defines (found from the types the model uses, upwards).
    std::vector<std::uint32_t> pending{1300, 1425, 1663, 1845, 1557, 1058};
    std::set<std::uint32_t> checked;
    while (!pending.empty()) {
        std::uint32_t const id = pending.back();
        pending.pop_back();
        // Two types may share a supertype, which is then queued twice; the set makes sure each
        // node is compared once.
        if (!checked.insert(id).second) continue;
        SCOPED_TRACE(id);
        NodeId const node(dexpi, id);
        // Inside the file the DEXPI namespace has index 1, while the server uses the index looked
        // up above. Ids and names are therefore put into the file's form for comparison, and the
        // server's index is checked separately.
        std::optional<PublishedNode> const expected = findPublished(published, "ns=1;i=" + std::to_string(id));
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ("1:" + facade::readBrowseName(client(), node).name.toStdString(), expected->browseName);
        EXPECT_EQ(facade::readBrowseName(client(), node).namespaceIndex, dexpi);
        // Symmetric exists only on reference types, so the node class decides which attribute is
        // read.
        bool const isReferenceType = facade::readNodeClass(client(), node) == NodeClass::ReferenceType;
        if (isReferenceType) {
            EXPECT_EQ(facade::readSymmetric(client(), node), expected->symmetric);
        } else {
            EXPECT_EQ(facade::readIsAbstract(client(), node), expected->isAbstract);
        }
        // Following HasSubtype backwards leads from a type to its supertype. Exactly one is
        // required, which also makes taking the front element valid.
        BrowseQuery query;
        query.nodeId = node;
        query.browseDirection = UA_BROWSEDIRECTION_INVERSE;
        query.referenceTypeId = NodeId(NodeId::Namespace0::HasSubtype);
        std::vector<ReferenceDescription> supertypes;
        for (ReferenceDescription const& reference : facade::browse(client(), query)) supertypes.push_back(reference);
        ASSERT_EQ(supertypes.size(), 1u);
        NodeId const super = supertypes.front().nodeId.nodeId;
        // A supertype within DEXPI is queued and checked in its turn. Any other must be in
        // namespace 0, where the file writes the id without a namespace, as in "i=58", and there
        // the walk ends.
        if (super.namespaceIndex == dexpi) {
            EXPECT_EQ(expected->supertype, "ns=1;i=" + std::to_string(super.identifier.numeric));
            pending.push_back(super.identifier.numeric);
        } else {
            EXPECT_EQ(super.namespaceIndex, 0);
            EXPECT_EQ(expected->supertype, "i=" + std::to_string(super.identifier.numeric));
        }
    }
    // The six starting ids plus four supertypes reached from them. A DEXPI supertype added to or
    // dropped from these chains changes the count.
    EXPECT_EQ(checked.size(), 10u);
}

}  // namespace
}  // namespace xq::torvan::test
