/*
 * Loads the companion information models into an OPC UA server and ties the distillery's nodes to
 * them. The first pass, prepareSimulationModel, adds two variable types of its own and hands back
 * a type map; the second, completeSimulationModel, works on the nodes created with that map. Nodes
 * added here have fixed ids in namespace 1, while companion nodes are addressed through an index
 * looked up by URI. Failed SDK calls pass through modelStep or checkModelStatus, and failed
 * property writes through writePaDimValue, so that the message names the model or the property.
 */
#include "simulation/simulation_model.hpp"

#include <xq/server/server.hpp>
#include <xq/server/server_config.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include "namespace_dexpi_generated.h"
#include "namespace_di_generated.h"
#include "namespace_irdi_generated.h"
#include "namespace_padim_generated.h"

#include <open62541/server.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace xq::torvan {

namespace {

constexpr char const* kUnitsNamespaceUri = "http://www.opcfoundation.org/UA/units/un/cefact";
// The maker's address on the transmitters' nameplates.
constexpr char const* kManufacturerUri = "urn:xq:automation";

// Companion nodes by numeric id in their own namespace.
constexpr std::uint32_t kDiFunctionalGroupType = 1005;
constexpr std::uint32_t kDiDeviceSet = 5001;
constexpr std::uint32_t kPaDimType = 1009;
constexpr std::uint32_t kPaDimAnalogSignalVariableType = 1111;
constexpr std::uint32_t kPaDimSignalSetType = 1021;
constexpr std::uint32_t kPaDimAnalogSignalType = 1022;
constexpr std::uint32_t kDexpiProcessPlantType = 1300;
constexpr std::uint32_t kDexpiVesselType = 1425;
constexpr std::uint32_t kDexpiTankType = 1663;
constexpr std::uint32_t kDexpiShutOffValveType = 1845;
constexpr std::uint32_t kDexpiElectricHeaterType = 1557;
constexpr std::uint32_t kDexpiHasAssociation = 1058;

// Ids in namespace 1 of the two types that prepareSimulationModel adds and its type map refers to;
// no other node there may use these numbers.
constexpr std::uint32_t kSimulatedTemperatureType = 3001;
constexpr std::uint32_t kSimulatedLevelType = 3002;

void checkModelStatus(UA_StatusCode status) {
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string("Distillery information model: ") + UA_StatusCode_name(status));
}

// Runs one model step through the SDK and reports its failure as the model's own.
template <typename Step>
auto modelStep(Step&& step) {
    // A failing step arrives here as a StatusCodeException and leaves as the std::runtime_error
    // that checkModelStatus throws, for example "Distillery information model: BadNodeIdExists".
    // The bare rethrow is reached only if the exception carries a Good code. Steps may return a
    // value or nothing, since the return type is deduced.
    try {
        return step();
    } catch (StatusCodeException const& failure) {
        checkModelStatus(failure.code());
        throw;
    }
}

std::uint16_t namespaceIndex(Server& server, char const* uri) {
    return static_cast<std::uint16_t>(modelStep([&] { return server.namespaceByName(String(uri)); }));
}

NodeId own(std::uint32_t id) { return NodeId(1, id); }
NodeId ns0(NodeId::Namespace0 id) { return NodeId(id); }
ExpandedNodeId ownTarget(std::uint32_t id) {
    ExpandedNodeId target;
    target.nodeId = own(id);
    return target;
}
LocalizedText english(char const* text) { return LocalizedText(String("en"), String(text)); }

// The one node below `parent` with the browse name (namespace, name), or the null node id.
NodeId findChild(Server& server, NodeId const& parent, std::uint16_t ns, char const* name) {
    QualifiedName const browseName(ns, name);
    try {
        BrowsePathResult const result = server.browseSimplifiedBrowsePath(parent, std::span(&browseName, 1));
        // Several matches give the null id just as none does, so a caller is not handed an
        // arbitrary one of them.
        return result.targets.size == 1 ? result.targets[0].targetId.nodeId : NodeId();
    } catch (StatusCodeException const& failure) {
        // No match is an answer (the caller decides whether the child must exist); other Bad
        // statuses are failures of the model.
        if (failure.code() != UA_STATUSCODE_BADNOMATCH) checkModelStatus(failure.code());
        return NodeId();
    }
}

// The caller passes the namespace (DI, PA-DIM or 0) because a child's browse name belongs to the
// model that declared it. A null id becomes an exception, so callers can use the result without a
// test.
NodeId findPaDimChild(Server& server, std::uint16_t ns, char const* name, NodeId const& parent) {
    NodeId found = findChild(server, parent, ns, name);
    if (found.isNull()) throw std::runtime_error(std::string("Missing PA-DIM child: ") + name);
    return found;
}

void writePaDimValue(Server& server, std::uint16_t ns, char const* name, Variant const& value, NodeId const& parent) {
    Result<void> const written = server.tryWriteValue(findPaDimChild(server, ns, name, parent), value);
    if (written.hasError())
        throw std::runtime_error(std::string("PA-DIM ") + name + ": " + UA_StatusCode_name(written.error().code()));
}

// The C++ type of the value chooses the variant's OPC UA type, so it must match the property:
// Manufacturer gets a LocalizedText through english(), SerialNumber a String through
// writePaDimText, and RevisionCounter an explicit std::int32_t.
template <typename T>
void writePaDimChild(Server& server, std::uint16_t ns, char const* name, T const& value, NodeId const& parent) {
    writePaDimValue(server, ns, name, Variant(value), parent);
}

void writePaDimText(Server& server, std::uint16_t ns, char const* name, std::string const& text, NodeId const& parent) {
    writePaDimChild(server, ns, name, String(text), parent);
}

// Writes the property `name` of ns=1;i=id, or adds it when the node has none.
void setModelProperty(Server& server, std::uint32_t id, char const* name, void const* value, UA_DataType const& type) {
    Variant variant;
    variant.copyScalarData(value, &type);
    NodeId const property = findChild(server, own(id), 0, name);
    if (!property.isNull()) {
        modelStep([&] { server.writeValue(property, variant); });
        return;
    }
    // The new property's id is a string made of the owner's id and the name, such as
    // "1234.EURange" for node 1234, so it is unique as long as an owner has one property of each
    // name.
    std::string const propertyId = std::to_string(id) + "." + name;
    VariableAttributes attributes = *VariableAttributes::defaultAttributes;
    attributes.displayName = english(name);
    attributes.value = std::move(variant);
    attributes.dataType = wrapped(type.typeId);
    attributes.valueRank = UA_VALUERANK_SCALAR;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
    modelStep([&] {
        return server.addVariable(own(id), ns0(NodeId::Namespace0::HasProperty), QualifiedName(0, name), attributes,
                                  ns0(NodeId::Namespace0::PropertyType), NodeId(1, String(propertyId)));
    });
}

// A UNECE common code packed into an Int32, first character highest ("CEL" is 4408652).
std::int32_t unitId(char const* code) {
    // Each step moves the earlier characters up by eight bits: "P1" gives 80 * 256 + 49 = 20529.
    // Codes of up to three characters stay positive after the final cast. The cast to unsigned
    // char keeps a character above 127 from setting the higher bits.
    std::uint32_t packed = 0;
    for (char const* c = code; *c != '\0'; ++c) packed = (packed << 8) | static_cast<unsigned char>(*c);
    return static_cast<std::int32_t>(packed);
}

void setEngineeringUnits(Server& server, std::uint32_t id, char const* code, char const* display,
                         char const* description, double low, double high) {
    // A view of the texts: the property's value is a copy.
    UA_EUInformation units;
    // UA_STRING and UA_LOCALIZEDTEXT only point at the given characters, so this structure owns
    // nothing and must not be cleared: that would free memory that was not allocated.
    UA_EUInformation_init(&units);
    units.namespaceUri = UA_STRING(const_cast<char*>(kUnitsNamespaceUri));
    units.unitId = unitId(code);
    units.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(display));
    units.description = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(description));
    setModelProperty(server, id, "EngineeringUnits", &units, UA_TYPES[UA_TYPES_EUINFORMATION]);
    UA_Range range{low, high};
    setModelProperty(server, id, "EURange", &range, UA_TYPES[UA_TYPES_RANGE]);
}

void addReference(Server& server, NodeId const& source, NodeId const& referenceType, ExpandedNodeId const& target) {
    modelStep([&] { server.addReference(source, referenceType, target, true); });
}

void addDictionaryEntry(Server& server, NodeId const& source, char const* irdi) {
    ExpandedNodeId target;
    // An entry's node id is its IRDI as a string id in the IRDI namespace, so the IRDI model must
    // be loaded before this runs.
    target.nodeId = NodeId(namespaceIndex(server, kIrdiNamespaceUri), String(irdi));
    addReference(server, source, ns0(NodeId::Namespace0::HasDictionaryEntry), target);
}

// Derives a type in namespace 1 from the PA-DIM analog signal variable type and narrows it to a
// scalar Double. The dictionary entry is put on the type here; completeSimulationModel puts the
// same entry on the instances.
void addSimulatedVariableType(Server& server, std::uint32_t id, char const* name, char const* irdi) {
    std::uint16_t const padim = namespaceIndex(server, kPaDimNamespaceUri);
    VariableTypeAttributes attributes = *VariableTypeAttributes::defaultAttributes;
    attributes.displayName = english(name);
    attributes.dataType = ns0(NodeId::Namespace0::Double);
    attributes.valueRank = UA_VALUERANK_SCALAR;
    modelStep([&] {
        return server.addVariableType(NodeId(padim, kPaDimAnalogSignalVariableType),
                                      ns0(NodeId::Namespace0::HasSubtype), QualifiedName(1, name), attributes, NodeId(),
                                      own(id));
    });
    addDictionaryEntry(server, own(id), irdi);
}

void addDeviceObject(Server& server, std::uint32_t id, std::uint16_t browseNamespace, char const* name,
                     NodeId const& referenceType, NodeId const& parent, NodeId const& typeDefinition) {
    // The attributes are a copy of the shared defaults, so changing them here leaves the defaults
    // alone. Creating the object also creates the mandatory children of its type, which is why
    // findPaDimChild can look them up afterwards.
    ObjectAttributes attributes = *ObjectAttributes::defaultAttributes;
    attributes.displayName = english(name);
    modelStep([&] {
        return server.addObject(parent, referenceType, QualifiedName(browseNamespace, name), attributes, typeDefinition,
                                own(id));
    });
}

// The analog signals' value source: the current value of the distillery variable `source`, as
// the publisher last wrote it.
Server::ValueSource sourceValue(std::uint32_t source) {
    // The lambda outlives this call inside the server, so it captures the id by value. A read of
    // the signal becomes a read of the source variable, whose result is passed on as it is;
    // nothing is cached here. A failed read is returned as a status in the DataValue, not thrown.
    return [source](Server& server, NodeId const&, bool includeSourceTimestamp, NumericRange const* range) {
        DataValue value;
        if (range != nullptr) {
            value.hasStatus = true;
            value.status = UA_STATUSCODE_BADINDEXRANGENODATA;
            return value;
        }
        ReadValueId item;
        item.nodeId = own(source);
        item.attributeId = UA_ATTRIBUTEID_VALUE;
        Result<DataValue> read =
            server.tryRead(item, includeSourceTimestamp ? TimestampsToReturn::Both : TimestampsToReturn::Server);
        if (read.hasValue()) return std::move(read).value();
        value.hasStatus = true;
        value.status = read.error().code();
        return value;
    };
}

// Builds a device from three objects at related ids: transmitter 1701 gets its signal set at 1711
// and its measurement at 1721. The ids 10 and 20 above a transmitter must therefore be free;
// another device at 1711 would collide with that signal set. The source variable must already
// carry its units and range, because they are copied from it.
void addPaDimTransmitter(Server& server, std::uint32_t id, char const* name, std::uint32_t plantItem,
                         std::uint32_t source) {
    std::uint16_t const di = namespaceIndex(server, kDiNamespaceUri);
    std::uint16_t const padim = namespaceIndex(server, kPaDimNamespaceUri);
    NodeId const transmitter = own(id);
    addDeviceObject(server, id, 1, name, ns0(NodeId::Namespace0::Organizes), NodeId(di, kDiDeviceSet),
                    NodeId(padim, kPaDimType));
    // The transmitter now has two parents: the DI DeviceSet, where it was created, and the plant
    // item it measures.
    addReference(server, own(plantItem), ns0(NodeId::Namespace0::HasComponent), ownTarget(id));

    // A source other than Temperature is treated as a level, both for the product code here and
    // for the dictionary entry at the end.
    bool const temperature = source == distillery::ids::Temperature;
    writePaDimChild(server, di, "Manufacturer", english("xq Automation GmbH"), transmitter);
    writePaDimChild(server, di, "Model", english(name), transmitter);
    writePaDimText(server, di, "ManufacturerUri", kManufacturerUri, transmitter);
    writePaDimText(server, di, "SerialNumber", "SIM-" + std::to_string(id), transmitter);
    writePaDimText(server, di, "ProductCode", temperature ? "SIM-TT" : "SIM-LT", transmitter);
    writePaDimText(server, di, "HardwareRevision", "Simulated", transmitter);
    writePaDimText(server, di, "SoftwareRevision", "1.0", transmitter);
    writePaDimText(server, di, "ProductInstanceUri", "urn:xq:distillery:instrument:" + std::to_string(id), transmitter);
    writePaDimChild(server, di, "DeviceHealth", std::int32_t{0}, transmitter);
    writePaDimChild(server, di, "RevisionCounter", std::int32_t{0}, transmitter);
    writePaDimText(server, di, "AssetId", name, transmitter);

    addDeviceObject(server, id + 10, padim, "SignalSet", ns0(NodeId::Namespace0::HasComponent), transmitter,
                    NodeId(padim, kPaDimSignalSetType));
    addDeviceObject(server, id + 20, 1, "Measurement", ns0(NodeId::Namespace0::HasComponent), own(id + 10),
                    NodeId(padim, kPaDimAnalogSignalType));
    writePaDimText(server, padim, "SignalTag", name, own(id + 20));

    // The signal came into being with the Measurement object. It gets its value from sourceValue,
    // and its type and rank are set to the scalar Double that the sources' own variable types
    // declare.
    NodeId const signal = findPaDimChild(server, padim, "AnalogSignal", own(id + 20));
    modelStep([&] {
        server.setVariableNodeValueSource(signal, sourceValue(source));
        server.writeDataType(signal, ns0(NodeId::Namespace0::Double));
        server.writeValueRank(signal, UA_VALUERANK_SCALAR);
        server.writeAccessLevel(signal, UA_ACCESSLEVELMASK_READ);
    });

    // Unlike the value, units and range are copied once, so a later change at the source does not
    // reach the signal. A property without a scalar value is skipped; one that the source lacks
    // ends in an exception.
    for (char const* property : {"EngineeringUnits", "EURange"}) {
        NodeId const sourceProperty = findPaDimChild(server, 0, property, own(source));
        Variant const value = modelStep([&] { return server.readValue(sourceProperty); });
        if (value.type() != nullptr && value.isScalar()) writePaDimValue(server, 0, property, value, signal);
    }
    addDictionaryEntry(server, signal, temperature ? kTemperatureIrdi : kLevelIrdi);
}

void addDexpiDevice(Server& server, std::uint32_t id, char const* name, std::uint32_t type, std::uint32_t actuator) {
    std::uint16_t const dexpi = namespaceIndex(server, kDexpiNamespaceUri);
    ObjectAttributes attributes = *ObjectAttributes::defaultAttributes;
    attributes.displayName = english(name);
    modelStep([&] {
        return server.addObject(own(distillery::ids::Actuators), ns0(NodeId::Namespace0::HasComponent),
                                QualifiedName(1, name), attributes, NodeId(dexpi, type), own(id));
    });
    // The actuator variable keeps its place in the distillery's tree and becomes a component of
    // the device as well. The association goes to the kettle whichever actuator is passed.
    addReference(server, own(id), ns0(NodeId::Namespace0::HasComponent), ownTarget(actuator));
    addReference(server, own(id), NodeId(dexpi, kDexpiHasAssociation), ownTarget(distillery::ids::Kettle));
}

}  // namespace

distillery::TypeMap prepareSimulationModel(Server& server) {
    // The companion models declare variables without values (placeholders, and PA-DIM values
    // the 1.4 nodeset compiler cannot carry); their instances are empty until written.
    server.config().allowEmptyVariables(RuleHandling::Accept);
    // The generated loaders are the stack's nodeset compiler's: they take the native server.
    UA_Server* native = server.nativeHandle();
    // Each generated loader also registers its model's data types with the server (the DI
    // loader links a static type array into the configuration, so one server per process
    // loads the models). Later models refer to earlier ones, so the order matters.
    checkModelStatus(namespace_di_generated(native));
    checkModelStatus(namespace_irdi_generated(native));
    checkModelStatus(namespace_padim_generated(native));
    checkModelStatus(namespace_dexpi_generated(native));
    // These need the loaded models: PA-DIM supplies the parent type and the IRDI model the
    // dictionary entry.
    addSimulatedVariableType(server, kSimulatedTemperatureType, "SimulatedTemperatureType", kTemperatureIrdi);
    addSimulatedVariableType(server, kSimulatedLevelType, "SimulatedLevelType", kLevelIrdi);

    std::uint16_t const di = namespaceIndex(server, kDiNamespaceUri);
    std::uint16_t const dexpi = namespaceIndex(server, kDexpiNamespaceUri);
    NodeId const functionalGroup(di, kDiFunctionalGroupType);
    NodeId const analogUnitRange(NodeId::Namespace0::AnalogUnitRangeType);
    using namespace distillery::ids;
    // Both levels share one type. WashStart, Setpoint and SimulationSpeed get the standard analog
    // type, since they receive units later but neither a dictionary entry nor a transmitter.
    return distillery::TypeMap{
        {DistillingSystem, NodeId(dexpi, kDexpiProcessPlantType)},
        {Kettle, NodeId(dexpi, kDexpiVesselType)},
        {Distillate, NodeId(dexpi, kDexpiTankType)},
        {Identification, functionalGroup},
        {Status, functionalGroup},
        {Actuators, functionalGroup},
        {Events, functionalGroup},
        {Temperature, NodeId(1, kSimulatedTemperatureType)},
        {KettleLevel, NodeId(1, kSimulatedLevelType)},
        {DistillateLevel, NodeId(1, kSimulatedLevelType)},
        {WashStart, analogUnitRange},
        {Setpoint, analogUnitRange},
        {SimulationSpeed, analogUnitRange},
    };
}

// The order matters: addPaDimTransmitter copies units and ranges from the variables, so these are
// written first. It can run once per server, because the added nodes have fixed ids and a second
// addition would be refused as a duplicate.
void completeSimulationModel(Server& server) {
    using namespace distillery::ids;
    char const* const percent = "percent of vessel capacity";
    setEngineeringUnits(server, KettleLevel, "P1", "%", percent, 0, 100);
    setEngineeringUnits(server, WashStart, "P1", "%", percent, 0, 100);
    setEngineeringUnits(server, DistillateLevel, "P1", "%", percent, 0, 100);
    // The degree sign is two UTF-8 bytes, and the literal is split because "C" is also a
    // hexadecimal digit: written together, "\xB0C" would be read as one escape.
    setEngineeringUnits(server, Temperature, "CEL",
                        "\xC2\xB0"
                        "C",
                        "degree Celsius", 0, 120);
    setEngineeringUnits(server, Setpoint, "CEL",
                        "\xC2\xB0"
                        "C",
                        "degree Celsius", 0, 120);
    // "C62" is the UNECE code for the number one, used here for a ratio without a dimension;
    // unitId packs it to 4404786.
    setEngineeringUnits(server, SimulationSpeed, "C62", "1", "simulation seconds per real second", 0.1, 100);

    addDictionaryEntry(server, own(Temperature), kTemperatureIrdi);
    addDictionaryEntry(server, own(KettleLevel), kLevelIrdi);
    addDictionaryEntry(server, own(DistillateLevel), kLevelIrdi);

    addPaDimTransmitter(server, 1701, "KettleTemperatureTransmitter", Kettle, Temperature);
    addPaDimTransmitter(server, 1702, "KettleLevelTransmitter", Kettle, KettleLevel);
    addPaDimTransmitter(server, 1703, "DistillateLevelTransmitter", Distillate, DistillateLevel);

    addDexpiDevice(server, 1511, "FillValveDevice", kDexpiShutOffValveType, FillValve);
    addDexpiDevice(server, 1512, "DrainValveDevice", kDexpiShutOffValveType, DrainValve);
    addDexpiDevice(server, 1513, "HeaterDevice", kDexpiElectricHeaterType, Heater);

    std::uint16_t const dexpi = namespaceIndex(server, kDexpiNamespaceUri);
    addReference(server, own(Kettle), NodeId(dexpi, kDexpiHasAssociation), ownTarget(Distillate));
}

}  // namespace xq::torvan
