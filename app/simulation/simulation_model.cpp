#include "simulation/simulation_model.hpp"

#include <xq/server/server.hpp>

#include "namespace_dexpi_generated.h"
#include "namespace_di_generated.h"
#include "namespace_irdi_generated.h"
#include "namespace_padim_generated.h"

#include <open62541/server.h>

#include <cstdint>
#include <stdexcept>
#include <string>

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

constexpr std::uint32_t kSimulatedTemperatureType = 3001;
constexpr std::uint32_t kSimulatedLevelType = 3002;

// The transmitters' source variable ids; their addresses are the node contexts of the analog
// signals and so must live as long as the process.
std::int32_t kettleTemperatureSource = distillery::ids::Temperature;
std::int32_t kettleLevelSource = distillery::ids::KettleLevel;
std::int32_t distillateLevelSource = distillery::ids::DistillateLevel;

void checkModelStatus(UA_StatusCode status) {
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string("Distillery information model: ") + UA_StatusCode_name(status));
}

std::uint16_t namespaceIndex(UA_Server* server, char const* uri) {
    std::size_t index = 0;
    checkModelStatus(UA_Server_getNamespaceByName(server, UA_STRING(const_cast<char*>(uri)), &index));
    return static_cast<std::uint16_t>(index);
}

UA_NodeId own(std::uint32_t id) { return UA_NODEID_NUMERIC(1, id); }
UA_NodeId ns0(std::uint32_t id) { return UA_NODEID_NUMERIC(0, id); }
UA_LocalizedText english(char const* text) {
    return UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(text));
}

// The one node below `parent` with the browse name (namespace, name), or the null node id.
UA_NodeId findChild(UA_Server* server, UA_NodeId parent, std::uint16_t ns, char const* name) {
    UA_QualifiedName const browseName = UA_QUALIFIEDNAME(ns, const_cast<char*>(name));
    UA_BrowsePathResult result = UA_Server_browseSimplifiedBrowsePath(server, parent, 1, &browseName);
    UA_NodeId found = UA_NODEID_NULL;
    UA_StatusCode const status = result.statusCode;
    if (status == UA_STATUSCODE_GOOD && result.targetsSize == 1)
        UA_NodeId_copy(&result.targets[0].targetId.nodeId, &found);
    UA_BrowsePathResult_clear(&result);
    // No match is an answer (the caller decides whether the child must exist); other Bad
    // statuses are failures of the model.
    if (status != UA_STATUSCODE_GOOD && status != UA_STATUSCODE_BADNOMATCH) checkModelStatus(status);
    return found;
}

UA_NodeId findPaDimChild(UA_Server* server, std::uint16_t ns, char const* name, UA_NodeId parent) {
    UA_NodeId const found = findChild(server, parent, ns, name);
    if (UA_NodeId_isNull(&found)) throw std::runtime_error(std::string("Missing PA-DIM child: ") + name);
    return found;
}

void writePaDimChild(UA_Server* server, std::uint16_t ns, char const* name, void const* value, UA_DataType const& type,
                     UA_NodeId parent) {
    UA_NodeId child = findPaDimChild(server, ns, name, parent);
    UA_Variant variant;
    UA_Variant_setScalar(&variant, const_cast<void*>(value), &type);
    UA_StatusCode const status = UA_Server_writeValue(server, child, variant);
    UA_NodeId_clear(&child);
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string("PA-DIM ") + name + ": " + UA_StatusCode_name(status));
}

void writePaDimText(UA_Server* server, std::uint16_t ns, char const* name, std::string const& text, UA_NodeId parent) {
    UA_String const value = UA_STRING(const_cast<char*>(text.c_str()));
    writePaDimChild(server, ns, name, &value, UA_TYPES[UA_TYPES_STRING], parent);
}

// Writes the property `name` of ns=1;i=id, or adds it when the node has none.
void setModelProperty(UA_Server* server, std::uint32_t id, char const* name, void const* value,
                      UA_DataType const& type) {
    UA_Variant variant;
    UA_Variant_setScalar(&variant, const_cast<void*>(value), &type);
    UA_NodeId property = findChild(server, own(id), 0, name);
    if (!UA_NodeId_isNull(&property)) {
        UA_StatusCode const status = UA_Server_writeValue(server, property, variant);
        UA_NodeId_clear(&property);
        checkModelStatus(status);
        return;
    }
    std::string const propertyId = std::to_string(id) + "." + name;
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    attributes.displayName = english(name);
    attributes.value = variant;
    attributes.dataType = type.typeId;
    attributes.valueRank = UA_VALUERANK_SCALAR;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
    checkModelStatus(UA_Server_addVariableNode(
        server, UA_NODEID_STRING(1, const_cast<char*>(propertyId.c_str())), own(id), ns0(UA_NS0ID_HASPROPERTY),
        UA_QUALIFIEDNAME(0, const_cast<char*>(name)), ns0(UA_NS0ID_PROPERTYTYPE), attributes, nullptr, nullptr));
}

// A UNECE common code packed into an Int32, first character highest ("CEL" is 4408652).
std::int32_t unitId(char const* code) {
    std::uint32_t packed = 0;
    for (char const* c = code; *c != '\0'; ++c) packed = (packed << 8) | static_cast<unsigned char>(*c);
    return static_cast<std::int32_t>(packed);
}

void setEngineeringUnits(UA_Server* server, std::uint32_t id, char const* code, char const* display,
                         char const* description, double low, double high) {
    UA_EUInformation units;
    UA_EUInformation_init(&units);
    units.namespaceUri = UA_STRING(const_cast<char*>(kUnitsNamespaceUri));
    units.unitId = unitId(code);
    units.displayName = english(display);
    units.description = english(description);
    setModelProperty(server, id, "EngineeringUnits", &units, UA_TYPES[UA_TYPES_EUINFORMATION]);
    UA_Range range{low, high};
    setModelProperty(server, id, "EURange", &range, UA_TYPES[UA_TYPES_RANGE]);
}

void addDictionaryEntry(UA_Server* server, UA_NodeId source, char const* irdi) {
    std::uint16_t const ns = namespaceIndex(server, kIrdiNamespaceUri);
    UA_ExpandedNodeId target = UA_EXPANDEDNODEID_STRING(ns, const_cast<char*>(irdi));
    checkModelStatus(UA_Server_addReference(server, source, ns0(UA_NS0ID_HASDICTIONARYENTRY), target, true));
}

void addSimulatedVariableType(UA_Server* server, std::uint32_t id, char const* name, char const* irdi) {
    std::uint16_t const padim = namespaceIndex(server, kPaDimNamespaceUri);
    UA_VariableTypeAttributes attributes = UA_VariableTypeAttributes_default;
    attributes.displayName = english(name);
    attributes.dataType = ns0(UA_NS0ID_DOUBLE);
    attributes.valueRank = UA_VALUERANK_SCALAR;
    checkModelStatus(UA_Server_addVariableTypeNode(
        server, own(id), UA_NODEID_NUMERIC(padim, kPaDimAnalogSignalVariableType), ns0(UA_NS0ID_HASSUBTYPE),
        UA_QUALIFIEDNAME(1, const_cast<char*>(name)), UA_NODEID_NULL, attributes, nullptr, nullptr));
    addDictionaryEntry(server, own(id), irdi);
}

void addDeviceObject(UA_Server* server, std::uint32_t id, std::uint16_t browseNamespace, char const* name,
                     UA_NodeId referenceType, UA_NodeId parent, UA_NodeId typeDefinition) {
    UA_ObjectAttributes attributes = UA_ObjectAttributes_default;
    attributes.displayName = english(name);
    checkModelStatus(UA_Server_addObjectNode(server, own(id), parent, referenceType,
                                             UA_QUALIFIEDNAME(browseNamespace, const_cast<char*>(name)), typeDefinition,
                                             attributes, nullptr, nullptr));
}

// The analog signals' value source: the current value of the distillery variable whose id is
// the node context, as the publisher last wrote it.
UA_StatusCode readSourceValue(UA_Server* server, UA_NodeId const*, void*, UA_NodeId const*, void* nodeContext,
                              UA_Boolean includeSourceTimeStamp, UA_NumericRange const* range, UA_DataValue* value) {
    if (range != nullptr) {
        value->hasStatus = true;
        value->status = UA_STATUSCODE_BADINDEXRANGENODATA;
        return UA_STATUSCODE_GOOD;
    }
    UA_ReadValueId item;
    UA_ReadValueId_init(&item);
    item.nodeId = own(static_cast<std::uint32_t>(*static_cast<std::int32_t const*>(nodeContext)));
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_DataValue result = UA_Server_read(
        server, &item, includeSourceTimeStamp ? UA_TIMESTAMPSTORETURN_BOTH : UA_TIMESTAMPSTORETURN_SERVER);
    *value = result;  // moves the whole result; nothing left to clear in `result`
    return UA_STATUSCODE_GOOD;
}

void addPaDimTransmitter(UA_Server* server, std::uint32_t id, char const* name, std::uint32_t plantItem,
                         std::int32_t* source) {
    std::uint16_t const di = namespaceIndex(server, kDiNamespaceUri);
    std::uint16_t const padim = namespaceIndex(server, kPaDimNamespaceUri);
    UA_NodeId const transmitter = own(id);
    addDeviceObject(server, id, 1, name, ns0(UA_NS0ID_ORGANIZES), UA_NODEID_NUMERIC(di, kDiDeviceSet),
                    UA_NODEID_NUMERIC(padim, kPaDimType));
    checkModelStatus(UA_Server_addReference(server, own(plantItem), ns0(UA_NS0ID_HASCOMPONENT),
                                            UA_EXPANDEDNODEID_NUMERIC(1, id), true));

    bool const temperature = *source == distillery::ids::Temperature;
    UA_LocalizedText const manufacturer = english("xq Automation GmbH");
    UA_LocalizedText const model = english(name);
    std::int32_t const zero = 0;
    writePaDimChild(server, di, "Manufacturer", &manufacturer, UA_TYPES[UA_TYPES_LOCALIZEDTEXT], transmitter);
    writePaDimChild(server, di, "Model", &model, UA_TYPES[UA_TYPES_LOCALIZEDTEXT], transmitter);
    writePaDimText(server, di, "ManufacturerUri", kManufacturerUri, transmitter);
    writePaDimText(server, di, "SerialNumber", "SIM-" + std::to_string(id), transmitter);
    writePaDimText(server, di, "ProductCode", temperature ? "SIM-TT" : "SIM-LT", transmitter);
    writePaDimText(server, di, "HardwareRevision", "Simulated", transmitter);
    writePaDimText(server, di, "SoftwareRevision", "1.0", transmitter);
    writePaDimText(server, di, "ProductInstanceUri", "urn:xq:distillery:instrument:" + std::to_string(id), transmitter);
    writePaDimChild(server, di, "DeviceHealth", &zero, UA_TYPES[UA_TYPES_INT32], transmitter);
    writePaDimChild(server, di, "RevisionCounter", &zero, UA_TYPES[UA_TYPES_INT32], transmitter);
    writePaDimText(server, di, "AssetId", name, transmitter);

    addDeviceObject(server, id + 10, padim, "SignalSet", ns0(UA_NS0ID_HASCOMPONENT), transmitter,
                    UA_NODEID_NUMERIC(padim, kPaDimSignalSetType));
    addDeviceObject(server, id + 20, 1, "Measurement", ns0(UA_NS0ID_HASCOMPONENT), own(id + 10),
                    UA_NODEID_NUMERIC(padim, kPaDimAnalogSignalType));
    writePaDimText(server, padim, "SignalTag", name, own(id + 20));

    UA_NodeId signal = findPaDimChild(server, padim, "AnalogSignal", own(id + 20));
    UA_DataSource dataSource{readSourceValue, nullptr};
    UA_StatusCode status = UA_Server_setNodeContext(server, signal, source);
    if (status == UA_STATUSCODE_GOOD) status = UA_Server_setVariableNode_dataSource(server, signal, dataSource);
    if (status == UA_STATUSCODE_GOOD) status = UA_Server_writeDataType(server, signal, ns0(UA_NS0ID_DOUBLE));
    if (status == UA_STATUSCODE_GOOD) status = UA_Server_writeValueRank(server, signal, UA_VALUERANK_SCALAR);
    if (status == UA_STATUSCODE_GOOD) status = UA_Server_writeAccessLevel(server, signal, UA_ACCESSLEVELMASK_READ);
    if (status != UA_STATUSCODE_GOOD) UA_NodeId_clear(&signal);
    checkModelStatus(status);

    for (char const* property : {"EngineeringUnits", "EURange"}) {
        UA_NodeId sourceProperty = findPaDimChild(server, 0, property, own(static_cast<std::uint32_t>(*source)));
        UA_Variant value;
        UA_Variant_init(&value);
        status = UA_Server_readValue(server, sourceProperty, &value);
        UA_NodeId_clear(&sourceProperty);
        if (status == UA_STATUSCODE_GOOD && value.type != nullptr && UA_Variant_isScalar(&value)) {
            try {
                writePaDimChild(server, 0, property, value.data, *value.type, signal);
            } catch (...) {
                UA_Variant_clear(&value);
                UA_NodeId_clear(&signal);
                throw;
            }
        }
        UA_Variant_clear(&value);
        if (status != UA_STATUSCODE_GOOD) UA_NodeId_clear(&signal);
        checkModelStatus(status);
    }
    addDictionaryEntry(server, signal, temperature ? kTemperatureIrdi : kLevelIrdi);
    UA_NodeId_clear(&signal);
}

void addDexpiDevice(UA_Server* server, std::uint32_t id, char const* name, std::uint32_t type, std::uint32_t actuator) {
    std::uint16_t const dexpi = namespaceIndex(server, kDexpiNamespaceUri);
    UA_ObjectAttributes attributes = UA_ObjectAttributes_default;
    attributes.displayName = english(name);
    checkModelStatus(UA_Server_addObjectNode(server, own(id), own(distillery::ids::Actuators),
                                             ns0(UA_NS0ID_HASCOMPONENT), UA_QUALIFIEDNAME(1, const_cast<char*>(name)),
                                             UA_NODEID_NUMERIC(dexpi, type), attributes, nullptr, nullptr));
    checkModelStatus(UA_Server_addReference(server, own(id), ns0(UA_NS0ID_HASCOMPONENT),
                                            UA_EXPANDEDNODEID_NUMERIC(1, actuator), true));
    checkModelStatus(UA_Server_addReference(server, own(id), UA_NODEID_NUMERIC(dexpi, kDexpiHasAssociation),
                                            UA_EXPANDEDNODEID_NUMERIC(1, distillery::ids::Kettle), true));
}

}  // namespace

distillery::TypeMap prepareSimulationModel(Server& server) {
    UA_Server* native = server.nativeHandle();
    // The companion models declare variables without values (placeholders, and PA-DIM values
    // the 1.4 nodeset compiler cannot carry); their instances are empty until written.
    UA_Server_getConfig(native)->allowEmptyVariables = UA_RULEHANDLING_ACCEPT;
    // Each generated loader also registers its model's data types with the server (the DI
    // loader links a static type array into the configuration, so one server per process
    // loads the models). Later models refer to earlier ones, so the order matters.
    checkModelStatus(namespace_di_generated(native));
    checkModelStatus(namespace_irdi_generated(native));
    checkModelStatus(namespace_padim_generated(native));
    checkModelStatus(namespace_dexpi_generated(native));
    addSimulatedVariableType(native, kSimulatedTemperatureType, "SimulatedTemperatureType", kTemperatureIrdi);
    addSimulatedVariableType(native, kSimulatedLevelType, "SimulatedLevelType", kLevelIrdi);

    std::uint16_t const di = namespaceIndex(native, kDiNamespaceUri);
    std::uint16_t const dexpi = namespaceIndex(native, kDexpiNamespaceUri);
    NodeId const functionalGroup(di, kDiFunctionalGroupType);
    NodeId const analogUnitRange(NodeId::Namespace0::AnalogUnitRangeType);
    using namespace distillery::ids;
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

void completeSimulationModel(Server& server) {
    UA_Server* native = server.nativeHandle();
    using namespace distillery::ids;
    char const* const percent = "percent of vessel capacity";
    setEngineeringUnits(native, KettleLevel, "P1", "%", percent, 0, 100);
    setEngineeringUnits(native, WashStart, "P1", "%", percent, 0, 100);
    setEngineeringUnits(native, DistillateLevel, "P1", "%", percent, 0, 100);
    setEngineeringUnits(native, Temperature, "CEL",
                        "\xC2\xB0"
                        "C",
                        "degree Celsius", 0, 120);
    setEngineeringUnits(native, Setpoint, "CEL",
                        "\xC2\xB0"
                        "C",
                        "degree Celsius", 0, 120);
    setEngineeringUnits(native, SimulationSpeed, "C62", "1", "simulation seconds per real second", 0.1, 100);

    addDictionaryEntry(native, own(Temperature), kTemperatureIrdi);
    addDictionaryEntry(native, own(KettleLevel), kLevelIrdi);
    addDictionaryEntry(native, own(DistillateLevel), kLevelIrdi);

    addPaDimTransmitter(native, 1701, "KettleTemperatureTransmitter", Kettle, &kettleTemperatureSource);
    addPaDimTransmitter(native, 1702, "KettleLevelTransmitter", Kettle, &kettleLevelSource);
    addPaDimTransmitter(native, 1703, "DistillateLevelTransmitter", Distillate, &distillateLevelSource);

    addDexpiDevice(native, 1511, "FillValveDevice", kDexpiShutOffValveType, FillValve);
    addDexpiDevice(native, 1512, "DrainValveDevice", kDexpiShutOffValveType, DrainValve);
    addDexpiDevice(native, 1513, "HeaterDevice", kDexpiElectricHeaterType, Heater);

    std::uint16_t const dexpi = namespaceIndex(native, kDexpiNamespaceUri);
    checkModelStatus(UA_Server_addReference(native, own(Kettle), UA_NODEID_NUMERIC(dexpi, kDexpiHasAssociation),
                                            UA_EXPANDEDNODEID_NUMERIC(1, Distillate), true));
}

}  // namespace xq::torvan
