#include "datatype/server_data_types.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <xq/types/status_code_exception.hpp>
#include <xq/types/structures.hpp>

#include "datatype/data_type_node_reader.hpp"
#include "datatype/runtime_data_type_builder.hpp"
#include "datatype/value_json.hpp"
#include "support/caught.hpp"

namespace xq::torvan::datatype {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxLoadingDepth = 64;
constexpr std::size_t maxSubtypeSearch = 63;
constexpr std::size_t maxWalkTypes = 4095;
constexpr std::uint32_t maxOptionSetBits = 8192;
constexpr std::uint32_t maxOptionSetBytes = 1024;
constexpr auto absentRetry = optionSetAbsentRetry;
constexpr auto failedRetry = optionSetFailedRetry;

UA_NodeId const& raw(xq::NodeId const& id) { return reinterpret_cast<UA_NodeId const&>(id); }

std::string idText(xq::NodeId const& id) { return nodeIdText(raw(id)); }

bool isOptionSet(xq::NodeId const& id) {
    return id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.numericId() == UA_NS0ID_OPTIONSET;
}

bool isStatus(xq::StatusCodeException const& error, UA_StatusCode code) { return error.code() == code; }

// The chain of definition loads in progress; an entry leaves when its load ends, however.
class LoadingPath {
public:
    bool contains(std::string const& id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
    std::size_t size() const { return ids_.size(); }
    void push(std::string id) { ids_.push_back(std::move(id)); }
    void remove(std::string const& id) {
        auto it = std::find(ids_.begin(), ids_.end(), id);
        if (it != ids_.end()) {
            ids_.erase(it);
        }
    }

private:
    std::vector<std::string> ids_;
};

class PathEntry {
public:
    PathEntry(LoadingPath& path, std::string id) : path_(path), id_(std::move(id)) { path_.push(id_); }
    ~PathEntry() { path_.remove(id_); }
    PathEntry(PathEntry const&) = delete;
    PathEntry& operator=(PathEntry const&) = delete;

private:
    LoadingPath& path_;
    std::string id_;
};

class Loader {
public:
    Loader(xq::Client& client, SchemaMetadata& metadata) : client_(client), reader_(client), metadata_(metadata) {}

    UA_DataType const* loadDefinition(xq::NodeId const& id, LoadingPath& path);
    void resolveOptionSet(UA_DataType const& type);

private:
    bool derivesFromOptionSet(xq::NodeId const& id, std::vector<std::string>& visited);
    xq::Variant readTypeProperty(xq::NodeId const& node, char const* browseName);
    xq::Variant readDefinitionOrEmpty(xq::NodeId const& id);
    UA_DataType const* registerBuilt(UA_ExtensionObject const& description);
    void resolveOptionSetValues(UA_DataType const& type, std::string const& text, OptionSetLayout const& layout,
                                MetadataResolution& resolution);

    xq::Client& client_;
    DataTypeNodeReader reader_;
    SchemaMetadata& metadata_;
};

xq::Variant Loader::readDefinitionOrEmpty(xq::NodeId const& id) {
    try {
        return reader_.readDataTypeDefinition(id);
    } catch (xq::StatusCodeException const& error) {
        if (isStatus(error, UA_STATUSCODE_BADATTRIBUTEIDINVALID) || isStatus(error, UA_STATUSCODE_BADNOTSUPPORTED) ||
            isStatus(error, UA_STATUSCODE_BADNOTFOUND)) {
            return {};
        }
        throw;
    }
}

UA_DataType const* Loader::registerBuilt(UA_ExtensionObject const& description) {
    auto* type = static_cast<UA_DataType*>(std::calloc(1, sizeof(UA_DataType)));
    if (type == nullptr) {
        throw static_cast<unsigned>(UA_STATUSCODE_BADOUTOFMEMORY);
    }
    if (buildDataType(*type, description, client_.config().rawCustomDataTypes()) != UA_STATUSCODE_GOOD) {
        std::free(type);
        return nullptr;
    }
    UA_DataTypeArray* array = makeDataTypeArray(type, 1);
    if (array == nullptr) {
        clearDataType(*type);
        std::free(type);
        throw static_cast<unsigned>(UA_STATUSCODE_BADOUTOFMEMORY);
    }
    registerRuntimeTypes(client_, array);
    return type;
}

UA_DataType const* Loader::loadDefinition(xq::NodeId const& id, LoadingPath& path) {
    std::string const text = idText(id);
    UA_DataType const* known = client_.findDataType(id);
    if (known != nullptr && (id.namespaceIndex == 0 || metadata_.loadedDefinitions.contains(text))) {
        return known;
    }
    std::int32_t width = 0;
    bool isSigned = false;
    if (known != nullptr && known->typeKind != UA_DATATYPEKIND_ENUM && integerBitWidth(known, width, isSigned)) {
        return known;
    }
    if (path.size() >= maxLoadingDepth || path.contains(text)) {
        return nullptr;
    }
    PathEntry entry(path, text);

    xq::Variant definition = readDefinitionOrEmpty(id);
    xq::QualifiedName browseName = reader_.readBrowseName(id);

    // The description owns copies of what was read; it is converted by registerBuilt.
    UA_ExtensionObject description;
    UA_ExtensionObject_init(&description);
    UA_EnumDescription enumDescription;
    UA_StructureDescription structureDescription;
    UA_SimpleTypeDescription simpleDescription;
    UA_EnumDescription_init(&enumDescription);
    UA_StructureDescription_init(&structureDescription);
    UA_SimpleTypeDescription_init(&simpleDescription);
    struct Cleanup {
        UA_EnumDescription& e;
        UA_StructureDescription& s;
        UA_SimpleTypeDescription& t;
        ~Cleanup() {
            UA_EnumDescription_clear(&e);
            UA_StructureDescription_clear(&s);
            UA_SimpleTypeDescription_clear(&t);
        }
    } cleanup{enumDescription, structureDescription, simpleDescription};
    auto copyHeader = [&](UA_NodeId& dataTypeId, UA_QualifiedName& name) {
        if (UA_NodeId_copy(&raw(id), &dataTypeId) != UA_STATUSCODE_GOOD ||
            UA_QualifiedName_copy(reinterpret_cast<UA_QualifiedName const*>(&browseName), &name) !=
                UA_STATUSCODE_GOOD) {
            throw std::bad_alloc();
        }
    };

    UA_DataType const* enumDefinitionType = &UA_TYPES[UA_TYPES_ENUMDEFINITION];
    UA_DataType const* structureDefinitionType = &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION];
    if (definition.isScalar() && definition.type() == enumDefinitionType) {
        copyHeader(enumDescription.dataTypeId, enumDescription.name);
        if (UA_EnumDefinition_copy(static_cast<UA_EnumDefinition const*>(definition.data()),
                                   &enumDescription.enumDefinition) != UA_STATUSCODE_GOOD) {
            throw std::bad_alloc();
        }
        enumDescription.builtInType = UA_TYPES_INT32 + 1;
        UA_ExtensionObject_setValueNoDelete(&description, &enumDescription, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
    } else if (definition.isScalar() && definition.type() == structureDefinitionType) {
        auto const& structure = *static_cast<UA_StructureDefinition const*>(definition.data());
        xq::NodeId const& base = reinterpret_cast<xq::NodeId const&>(structure.baseDataType);
        if (!base.isNull() && base.namespaceIndex != 0) {
            (void)loadDefinition(base, path);
        }
        if (isOptionSet(base) || metadata_.optionSetTypes.contains(idText(base))) {
            metadata_.optionSetTypes.insert(text);
        }
        std::vector<SchemaFieldMetadata> fields;
        for (std::size_t i = 0; i < structure.fieldsSize; ++i) {
            UA_StructureField const& field = structure.fields[i];
            fields.push_back(
                {std::string(reinterpret_cast<char const*>(field.name.data), field.name.length), field.valueRank,
                 std::vector<std::uint32_t>(field.arrayDimensions, field.arrayDimensions + field.arrayDimensionsSize),
                 field.maxStringLength});
            xq::NodeId const& fieldType = reinterpret_cast<xq::NodeId const&>(field.dataType);
            if (fieldType != id && fieldType.namespaceIndex != 0 && !metadata_.fields.contains(idText(fieldType))) {
                (void)loadDefinition(fieldType, path);
            }
        }
        metadata_.fields[text] = std::move(fields);
        copyHeader(structureDescription.dataTypeId, structureDescription.name);
        if (UA_StructureDefinition_copy(&structure, &structureDescription.structureDefinition) != UA_STATUSCODE_GOOD) {
            throw std::bad_alloc();
        }
        UA_ExtensionObject_setValueNoDelete(&description, &structureDescription,
                                            &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
    } else {
        UA_DataType const* builtIn = nullptr;
        for (xq::NodeId const& super : reader_.supertypes(id)) {
            if ((builtIn = loadDefinition(super, path)) != nullptr) {
                break;
            }
        }
        if (builtIn == nullptr || builtIn->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO) {
            return nullptr;
        }
        copyHeader(simpleDescription.dataTypeId, simpleDescription.name);
        if (UA_NodeId_copy(&builtIn->typeId, &simpleDescription.baseDataType) != UA_STATUSCODE_GOOD) {
            throw std::bad_alloc();
        }
        simpleDescription.builtInType = static_cast<UA_Byte>(builtIn->typeKind + 1);
        UA_ExtensionObject_setValueNoDelete(&description, &simpleDescription,
                                            &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
    }

    if (known != nullptr) {
        metadata_.loadedDefinitions.insert(text);
        return known;
    }
    UA_DataType const* built = registerBuilt(description);
    if (built != nullptr) {
        metadata_.loadedDefinitions.insert(text);
    }
    return built;
}

bool Loader::derivesFromOptionSet(xq::NodeId const& id, std::vector<std::string>& visited) {
    if (isOptionSet(id)) {
        return true;
    }
    std::string text = idText(id);
    if (id.namespaceIndex == 0 || visited.size() > maxSubtypeSearch ||
        std::find(visited.begin(), visited.end(), text) != visited.end()) {
        return false;
    }
    visited.push_back(std::move(text));
    for (xq::NodeId const& super : reader_.supertypes(id)) {
        if (derivesFromOptionSet(super, visited)) {
            return true;
        }
    }
    return false;
}

xq::Variant Loader::readTypeProperty(xq::NodeId const& node, char const* browseName) {
    try {
        std::vector<xq::ExpandedNodeId> targets = reader_.browseChild(node, browseName);
        if (targets.empty()) {
            return {};
        }
        if (!targets.front().isLocal()) {
            throw std::runtime_error("Remote metadata property");
        }
        return reader_.readValue(targets.front().nodeId);
    } catch (xq::StatusCodeException const& error) {
        if (isStatus(error, UA_STATUSCODE_BADNOMATCH)) {
            return {};
        }
        throw;
    }
}

void Loader::resolveOptionSet(UA_DataType const& type) {
    std::optional<OptionSetLayout> const layout = optionSetLayout(type);
    if (!layout) {
        return;
    }
    std::string const text = nodeIdText(type.typeId);
    MetadataResolution& resolution = metadata_.optionSetLoads[text];
    if (!resolution.attemptDue(Clock::now())) {
        return;
    }
    resolution.state = MetadataResolution::Resolving;
    try {
        resolveOptionSetValues(type, text, *layout, resolution);
    } catch (std::bad_alloc const&) {
        throw;
    } catch (xq::StatusCodeException const& error) {
        bool absent = isStatus(error, UA_STATUSCODE_BADNOMATCH);
        resolution.state = absent ? MetadataResolution::Absent : MetadataResolution::Failed;
        resolution.retryAt = Clock::now() + (absent ? std::chrono::duration_cast<Clock::duration>(absentRetry)
                                                    : std::chrono::duration_cast<Clock::duration>(failedRetry));
    } catch (...) {
        logCaught("option-set values of a server data type");
        resolution.state = MetadataResolution::Failed;
        resolution.retryAt = Clock::now() + failedRetry;
    }
}

void Loader::resolveOptionSetValues(UA_DataType const& type, std::string const& text, OptionSetLayout const& layout,
                                    MetadataResolution& resolution) {
    xq::NodeId const& id = reinterpret_cast<xq::NodeId const&>(type.typeId);
    auto absent = [&] {
        resolution.state = MetadataResolution::Absent;
        resolution.retryAt = Clock::now() + absentRetry;
    };
    if (layout.byteStringStorage && !metadata_.optionSetTypes.contains(text)) {
        std::vector<std::string> visited;
        if (!derivesFromOptionSet(id, visited)) {
            absent();
            return;
        }
        metadata_.optionSetTypes.insert(text);
    }
    xq::Variant values = readTypeProperty(id, "OptionSetValues");
    if (values.isEmpty()) {
        absent();
        return;
    }
    checkOptionSetValues(values);
    std::string name = reader_.readBrowseName(id).name.toStdString();
    xq::Variant length = layout.byteStringStorage ? readTypeProperty(id, "OptionSetLength") : xq::Variant();
    metadata_.integerSemantics.insert_or_assign(text, optionSetSemantic(layout, std::move(name), values, length));
    resolution.state = MetadataResolution::Resolved;
}

}  // namespace

// Clears metadata that was filled through another client: the same id may name another type
// on another server. The marker is an empty type array the client keeps for its lifetime.
void bindToClient(xq::Client& client, SchemaMetadata& metadata) {
    std::shared_ptr<UA_DataTypeArray> marker = metadata.boundClient.lock();
    if (marker) {
        xq::Client::DataTypeArrays registered = client.registerDataTypes(nullptr);
        if (std::find(registered->begin(), registered->end(), marker) != registered->end()) {
            return;
        }
    }
    metadata.clear();
    marker = adoptDataTypeArray(makeDataTypeArray(nullptr, 0));
    if (!marker) {
        throw std::bad_alloc();
    }
    (void)client.registerDataTypes(marker);
    metadata.boundClient = marker;
}

std::string doubledDecimal(std::string const& decimal) {
    std::string out(decimal.size(), '0');
    int carry = 0;
    for (std::size_t i = decimal.size(); i-- > 0;) {
        int digit = (decimal[i] - '0') * 2 + carry;
        out[i] = static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    return carry != 0 ? "1" + out : out;
}

std::optional<OptionSetLayout> optionSetLayout(UA_DataType const& type) {
    OptionSetLayout layout;
    if (integerBitWidth(&type, layout.bitWidth, layout.isSigned)) {
        return layout;
    }
    if (type.typeKind != UA_DATATYPEKIND_STRUCTURE || type.membersSize != 2) {
        return std::nullopt;
    }
    char const* names[] = {"Value", "ValidBits"};
    for (std::size_t i = 0; i < 2; ++i) {
        UA_DataTypeMember const& member = type.members[i];
        if (member.isArray || member.memberType == nullptr || member.memberName == nullptr ||
            !UA_NodeId_equal(&member.memberType->typeId, &UA_TYPES[UA_TYPES_BYTESTRING].typeId) ||
            std::string_view(member.memberName) != names[i]) {
            return std::nullopt;
        }
    }
    layout.byteStringStorage = true;
    return layout;
}

void checkOptionSetValues(xq::Variant const& values) {
    if (!values.isArray() || values.type() != &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]) {
        throw std::runtime_error("Invalid OptionSetValues");
    }
}

IntegerSemanticMetadata optionSetSemantic(OptionSetLayout const& layout, std::string name, xq::Variant const& values,
                                          xq::Variant const& length) {
    checkOptionSetValues(values);
    std::size_t const count = values.arrayLength();
    std::uint64_t bitWidth = 0;
    if (layout.byteStringStorage) {
        bitWidth = (count + 7) / 8 * 8;
        if (!length.isEmpty()) {
            if (!length.isScalar() || length.type() != &UA_TYPES[UA_TYPES_UINT32]) {
                throw std::runtime_error("Invalid OptionSetLength");
            }
            std::uint32_t bytes = *length.scalarData<std::uint32_t>();
            if (bytes > maxOptionSetBytes) {
                throw std::runtime_error("OptionSet exceeds editor limit");
            }
            bitWidth = 8ull * bytes;
        }
    } else {
        bitWidth = static_cast<std::uint64_t>(layout.bitWidth);
    }
    if (bitWidth > maxOptionSetBits || bitWidth < count) {
        throw std::runtime_error("Invalid OptionSet width");
    }

    std::vector<IntegerOptionMetadata> options;
    auto const* texts = static_cast<UA_LocalizedText const*>(values.data());
    std::string bit = "1";
    for (std::size_t i = 0; i < count; ++i) {
        std::string label(reinterpret_cast<char const*>(texts[i].text.data), texts[i].text.length);
        if (!label.empty()) {
            options.push_back({std::move(label), bit, {}});
        }
        bit = doubledDecimal(bit);
    }
    IntegerSemanticMetadata semantic;
    semantic.kind = IntegerSemanticKind::OptionSet;
    semantic.name = std::move(name);
    semantic.bitWidth = static_cast<std::uint32_t>(bitWidth);
    semantic.isSigned = !layout.byteStringStorage && layout.isSigned;
    semantic.options = std::move(options);
    semantic.byteStringStorage = layout.byteStringStorage;
    return semantic;
}

bool integerBitWidth(UA_DataType const* type, std::int32_t& bitWidth, bool& isSigned) {
    if (type == nullptr) {
        return false;
    }
    switch (type->typeKind) {
        case UA_DATATYPEKIND_SBYTE:
            bitWidth = 8;
            isSigned = true;
            return true;
        case UA_DATATYPEKIND_BYTE:
            bitWidth = 8;
            isSigned = false;
            return true;
        case UA_DATATYPEKIND_INT16:
            bitWidth = 16;
            isSigned = true;
            return true;
        case UA_DATATYPEKIND_UINT16:
            bitWidth = 16;
            isSigned = false;
            return true;
        case UA_DATATYPEKIND_INT32:
            bitWidth = 32;
            isSigned = true;
            return true;
        case UA_DATATYPEKIND_UINT32:
            bitWidth = 32;
            isSigned = false;
            return true;
        case UA_DATATYPEKIND_INT64:
            bitWidth = 64;
            isSigned = true;
            return true;
        case UA_DATATYPEKIND_UINT64:
            bitWidth = 64;
            isSigned = false;
            return true;
        case UA_DATATYPEKIND_ENUM:
            bitWidth = 32;
            isSigned = true;
            return true;
        default: return false;
    }
}

void registerRuntimeTypes(xq::Client& client, UA_DataTypeArray* array) {
    std::shared_ptr<UA_DataTypeArray> owned = adoptDataTypeArray(array);
    if (owned) {
        (void)client.registerDataTypes(std::move(owned));
    }
}

UA_DataType const* loadRemoteDefinition(xq::Client& client, xq::NodeId const& dataTypeId, SchemaMetadata& metadata) {
    try {
        bindToClient(client, metadata);
    } catch (xq::StatusCodeException const&) {
        // A stopping client loads nothing new; what it knows is still answered below.
    }
    UA_DataType const* type = client.findDataType(dataTypeId);
    if (type == nullptr) {
        try {
            registerRuntimeTypes(client, client.remoteDataTypes(std::span<xq::NodeId const>(&dataTypeId, 1)));
            type = client.findDataType(dataTypeId);
        } catch (std::bad_alloc const&) {
            throw;
        } catch (...) {
            // The server or this stack cannot give the type; its definition may still.
            logCaught("the server's own description of a data type");
        }
    }
    Loader loader(client, metadata);
    UA_DataType const* loaded = nullptr;
    try {
        LoadingPath path;
        loaded = loader.loadDefinition(dataTypeId, path);
    } catch (std::bad_alloc const&) {
        throw;
    } catch (...) {
        logCaught("loading a data type from its definition");
        loaded = nullptr;
    }
    UA_DataType const* result = loaded != nullptr ? loaded : type;

    std::vector<UA_DataType const*> stack{result};
    std::unordered_set<std::string> seen;
    while (!stack.empty() && seen.size() <= maxWalkTypes) {
        UA_DataType const* next = stack.back();
        stack.pop_back();
        if (next == nullptr || !seen.insert(nodeIdText(next->typeId)).second) {
            continue;
        }
        if (next->typeId.namespaceIndex != 0) {
            loader.resolveOptionSet(*next);
        }
        if (next->typeKind != UA_DATATYPEKIND_ENUM) {
            for (std::size_t i = 0; i < next->membersSize; ++i) {
                stack.push_back(next->members[i].memberType);
            }
        }
    }
    return result;
}

}  // namespace xq::torvan::datatype
