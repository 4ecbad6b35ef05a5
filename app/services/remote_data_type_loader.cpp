#include "services/remote_data_type_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <xq/client/browse_page.hpp>
#include <xq/client/client_browse_operation.hpp>

#include "datatype/runtime_data_type_builder.hpp"
#include "datatype/schema_metadata.hpp"
#include "datatype/server_data_types.hpp"
#include "datatype/value_json.hpp"
#include "services/service_support.hpp"

namespace xq::torvan {

using namespace services;

namespace {

// How many definitions may be in loading at once along one chain of dependencies.
constexpr std::size_t kMaxLoadingDepth = 16;

std::string idText(xq::NodeId const& id) { return datatype::nodeIdText(reinterpret_cast<UA_NodeId const&>(id)); }

bool isOptionSet(xq::NodeId const& id) { return id.namespaceIndex == 0 && id == xq::NodeId(0, UA_NS0ID_OPTIONSET); }

bool goodValue(xq::DataValue const& value) { return value.hasValue && (!value.hasStatus || value.status == 0); }

}  // namespace

struct RemoteDataTypeLoader::Job : std::enable_shared_from_this<Job> {
    using Next = std::function<void()>;

    ConnectionServices const& connection;
    datatype::SchemaMetadata& metadata;
    PostFunction post;
    CallbackToken token;
    std::vector<std::string> loading;

    Job(ConnectionServices const& c, datatype::SchemaMetadata& m, PostFunction p, CallbackToken t)
        : connection(c), metadata(m), post(std::move(p)), token(std::move(t)) {}

    // Runs `step` on a later turn if the token still lives; a step that throws ends that
    // branch of the load as a type that cannot be had.
    void later(std::function<void()> step, Next next) {
        post([self = shared_from_this(), step = std::move(step), next = std::move(next)] {
            if (!self->token.alive()) return;
            try {
                step();
            } catch (...) {
                next();
            }
        });
    }

    void loadAll(std::vector<xq::NodeId> ids, std::size_t index, Next next) {
        if (index >= ids.size()) return next();
        xq::NodeId const id = ids[index];
        loadOne(id, [self = shared_from_this(), ids = std::move(ids), index, next = std::move(next)]() mutable {
            self->loadAll(std::move(ids), index + 1, std::move(next));
        });
    }

    void loadOne(xq::NodeId const& id, Next next) {
        if (!token.alive()) return;
        if (!connectionReady(connection)) return next();
        // Namespace 0 is the stack's own: nothing of it is ever loaded from the server.
        if (id.namespaceIndex == 0) return next();
        xq::Client& client = connectedClient(connection);
        std::string const text = idText(id);
        UA_DataType const* known = client.findDataType(id);
        if (known != nullptr && (id.namespaceIndex == 0 || metadata.loadedDefinitions.contains(text))) return next();
        std::int32_t width = 0;
        bool isSigned = false;
        if (known != nullptr && known->typeKind != UA_DATATYPEKIND_ENUM &&
            datatype::integerBitWidth(known, width, isSigned))
            return next();
        if (id.namespaceIndex == 0 || loading.size() >= kMaxLoadingDepth ||
            std::find(loading.begin(), loading.end(), text) != loading.end())
            return next();
        loading.push_back(text);
        // Whatever happens below, this type leaves the loading path before `next` runs.
        Next finish = [self = shared_from_this(), text, next = std::move(next)] {
            auto& path = self->loading;
            path.erase(std::remove(path.begin(), path.end(), text), path.end());
            next();
        };

        std::vector<xq::ReadValueId> items(2);
        items[0].nodeId = id;
        items[0].attributeId = UA_ATTRIBUTEID_DATATYPEDEFINITION;
        items[1].nodeId = id;
        items[1].attributeId = UA_ATTRIBUTEID_BROWSENAME;
        try {
            client.readAsync(std::span<xq::ReadValueId const>(items), xq::TimestampsToReturn::Neither)
                .then([self = shared_from_this(), id, finish](xq::Result<xq::array<xq::DataValue>, xq::Error> read) {
                    if (!self->token.alive()) return;
                    auto values = std::make_shared<xq::array<xq::DataValue>>();
                    if (read.hasValue()) *values = std::move(read).value();
                    self->later([self, id, values, finish] { self->onDefinition(id, *values, finish); }, finish);
                });
        } catch (...) {
            finish();
        }
    }

    void onDefinition(xq::NodeId const& id, xq::array<xq::DataValue> const& values, Next next) {
        if (values.size < 2 || !goodValue(values[1]) || values[1].value.type() != &UA_TYPES[UA_TYPES_QUALIFIEDNAME])
            return next();
        auto browseName = std::make_shared<UA_QualifiedName>();
        UA_QualifiedName_copy(static_cast<UA_QualifiedName const*>(values[1].value.data()), browseName.get());
        std::shared_ptr<UA_QualifiedName> owned(
            browseName.get(), [keep = browseName](UA_QualifiedName* name) { UA_QualifiedName_clear(name); });
        xq::Variant const& definition = values[0].value;
        bool const hasDefinition = goodValue(values[0]) && definition.isScalar();

        if (hasDefinition && definition.type() == &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]) {
            auto structure = std::shared_ptr<UA_StructureDefinition>(new UA_StructureDefinition, [](auto* s) {
                UA_StructureDefinition_clear(s);
                delete s;
            });
            UA_StructureDefinition_copy(static_cast<UA_StructureDefinition const*>(definition.data()), structure.get());
            std::vector<xq::NodeId> dependencies;
            auto const& base = reinterpret_cast<xq::NodeId const&>(structure->baseDataType);
            if (!base.isNull() && base.namespaceIndex != 0) dependencies.push_back(base);
            for (std::size_t i = 0; i < structure->fieldsSize; ++i) {
                auto const& fieldType = reinterpret_cast<xq::NodeId const&>(structure->fields[i].dataType);
                if (fieldType != id && fieldType.namespaceIndex != 0 && !metadata.fields.contains(idText(fieldType)))
                    dependencies.push_back(fieldType);
            }
            return loadAll(std::move(dependencies), 0, [self = shared_from_this(), id, structure, owned, next] {
                self->tryFinish([&] { self->finishStructure(id, *structure, *owned); }, next);
            });
        }
        if (hasDefinition && definition.type() == &UA_TYPES[UA_TYPES_ENUMDEFINITION]) {
            UA_EnumDescription description;
            UA_EnumDescription_init(&description);
            UA_NodeId_copy(reinterpret_cast<UA_NodeId const*>(&id), &description.dataTypeId);
            UA_QualifiedName_copy(owned.get(), &description.name);
            UA_EnumDefinition_copy(static_cast<UA_EnumDefinition const*>(definition.data()),
                                   &description.enumDefinition);
            description.builtInType = UA_TYPES_INT32 + 1;
            UA_ExtensionObject wrapped;
            UA_ExtensionObject_setValueNoDelete(&wrapped, &description, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
            tryFinish([&] { registerType(id, wrapped); }, [] {});
            UA_EnumDescription_clear(&description);
            return next();
        }
        loadSupertype(id, owned, std::move(next));
    }

    void tryFinish(std::function<void()> const& work, Next const& next) {
        try {
            work();
        } catch (...) {}
        next();
    }

    void finishStructure(xq::NodeId const& id, UA_StructureDefinition const& structure, UA_QualifiedName const& name) {
        std::string const text = idText(id);
        auto const& base = reinterpret_cast<xq::NodeId const&>(structure.baseDataType);
        if (isOptionSet(base) || metadata.optionSetTypes.contains(idText(base))) metadata.optionSetTypes.insert(text);
        std::vector<datatype::SchemaFieldMetadata> fields;
        for (std::size_t i = 0; i < structure.fieldsSize; ++i) {
            UA_StructureField const& field = structure.fields[i];
            fields.push_back(
                {std::string(reinterpret_cast<char const*>(field.name.data), field.name.length), field.valueRank,
                 std::vector<std::uint32_t>(field.arrayDimensions, field.arrayDimensions + field.arrayDimensionsSize),
                 field.maxStringLength});
        }
        metadata.fields[text] = std::move(fields);

        UA_StructureDescription description;
        UA_StructureDescription_init(&description);
        UA_NodeId_copy(reinterpret_cast<UA_NodeId const*>(&id), &description.dataTypeId);
        UA_QualifiedName_copy(&name, &description.name);
        UA_StructureDefinition_copy(&structure, &description.structureDefinition);
        UA_ExtensionObject wrapped;
        UA_ExtensionObject_setValueNoDelete(&wrapped, &description, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
        try {
            registerType(id, wrapped);
        } catch (...) {
            UA_StructureDescription_clear(&description);
            throw;
        }
        UA_StructureDescription_clear(&description);
    }

    // A type without definition takes the layout of the built-in type it derives from.
    void loadSupertype(xq::NodeId const& id, std::shared_ptr<UA_QualifiedName> name, Next next) {
        if (!connectionReady(connection)) return next();
        xq::BrowseQuery query;
        query.nodeId = id;
        query.browseDirection = UA_BROWSEDIRECTION_INVERSE;
        query.referenceTypeId = xq::NodeId(0, UA_NS0ID_HASSUBTYPE);
        query.includeSubtypes = false;
        query.nodeClassMask = UA_NODECLASS_DATATYPE;
        auto cursor = std::make_shared<xq::ClientBrowseOperation>(connectedClient(connection).browseAsync(query, {}));
        cursor->nextAsync().then(
            [self = shared_from_this(), cursor, id, name, next](xq::Result<xq::BrowsePage, xq::Error> page) {
                if (!self->token.alive()) return;
                auto super = std::make_shared<xq::NodeId>();
                if (page.hasValue())
                    for (xq::ReferenceDescription const& reference : page.value().references)
                        if (reference.nodeId.isLocal()) {
                            *super = reference.nodeId.nodeId;
                            break;
                        }
                self->later(
                    [self, id, name, super, next] {
                        if (super->isNull()) return next();
                        self->loadOne(*super, [self, id, name, super, next] {
                            self->tryFinish([&] { self->finishSimple(id, *super, *name); }, next);
                        });
                    },
                    next);
            });
    }

    void finishSimple(xq::NodeId const& id, xq::NodeId const& super, UA_QualifiedName const& name) {
        if (!connectionReady(connection)) return;
        UA_DataType const* builtIn = connectedClient(connection).findDataType(super);
        if (builtIn == nullptr || builtIn->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO) return;
        UA_SimpleTypeDescription description;
        UA_SimpleTypeDescription_init(&description);
        UA_NodeId_copy(reinterpret_cast<UA_NodeId const*>(&id), &description.dataTypeId);
        UA_QualifiedName_copy(&name, &description.name);
        UA_NodeId_copy(&builtIn->typeId, &description.baseDataType);
        description.builtInType = static_cast<UA_Byte>(builtIn->typeKind + 1);
        UA_ExtensionObject wrapped;
        UA_ExtensionObject_setValueNoDelete(&wrapped, &description, &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
        try {
            registerType(id, wrapped);
        } catch (...) {
            UA_SimpleTypeDescription_clear(&description);
            throw;
        }
        UA_SimpleTypeDescription_clear(&description);
    }

    // Builds the type (unless the client has one for the id) and hands it to the client.
    void registerType(xq::NodeId const& id, UA_ExtensionObject const& description) {
        if (!connectionReady(connection)) return;
        xq::Client& client = connectedClient(connection);
        std::string const text = idText(id);
        if (client.findDataType(id) != nullptr) {
            metadata.loadedDefinitions.insert(text);
            return;
        }
        auto* type = static_cast<UA_DataType*>(std::calloc(1, sizeof(UA_DataType)));
        if (type == nullptr) throw std::bad_alloc();
        if (datatype::buildDataType(*type, description, client.config().rawCustomDataTypes()) != UA_STATUSCODE_GOOD) {
            std::free(type);
            return;
        }
        UA_DataTypeArray* array = datatype::makeDataTypeArray(type, 1);
        if (array == nullptr) {
            datatype::clearDataType(*type);
            std::free(type);
            throw std::bad_alloc();
        }
        datatype::registerRuntimeTypes(client, array);
        metadata.loadedDefinitions.insert(text);
    }
};

RemoteDataTypeLoader::RemoteDataTypeLoader(ConnectionServices const& connection, datatype::SchemaMetadata& metadata,
                                           PostFunction post)
    : connection_(connection), metadata_(metadata), post_(std::move(post)) {}

void RemoteDataTypeLoader::load(CallbackToken const& token, xq::NodeId const& typeId, Done done) {
    auto job = std::make_shared<Job>(connection_, metadata_, post_, token);
    auto finish = [job, typeId, done = std::move(done)] {
        if (!job->token.alive()) return;
        UA_DataType const* type = nullptr;
        if (connectionReady(job->connection)) type = connectedClient(job->connection).findDataType(typeId);
        done(type);
    };
    try {
        if (connectionReady(connection_)) datatype::bindToClient(connectedClient(connection_), metadata_);
        job->loadOne(typeId, finish);
    } catch (...) {
        finish();
    }
}

}  // namespace xq::torvan
