// A small OPC UA server for the data-type loading tests and the UI scripts' structure peer: the
// stack's own server, on loopback at a free (or a given) port, serving on a thread of its own.
// Callers add data-type nodes (with the definitions the server publishes for them) before
// start(). Namespace 1 is the server's application URI.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <open62541/plugin/log_stdout.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include "datatype/runtime_data_type_builder.hpp"
#include "free_port.hpp"
#include "loopback_listener.hpp"

namespace xq::torvan::datatype::testing {

// Owns one server from construction to destruction. The constructor configures and creates it, the
// add methods then fill it from the caller's thread, and start() hands it to the worker thread
// until stop(). The destructor body deletes the server before the members are destroyed, so the
// type arrays in types_ outlive the server that points into them.
class TypeServer {
public:
    explicit TypeServer(std::uint16_t port = xq::test::freePort(), char const* applicationUri = nullptr) : port_(port) {
        UA_ServerConfig config;
        std::memset(&config, 0, sizeof config);
        // The config is zeroed first and the logger set before UA_ServerConfig_setMinimal, which
        // keeps a logger it finds and creates its own only when there is none.
        config.logging = UA_Log_Stdout_new(UA_LOGLEVEL_FATAL);
        UA_ServerConfig_setMinimal(&config, port_, nullptr);
        if (applicationUri != nullptr) {
            // The default URI is heap memory owned by the config, so it is released before being
            // replaced, and the new one is allocated because the config frees it later.
            UA_String_clear(&config.applicationDescription.applicationUri);
            config.applicationDescription.applicationUri = UA_STRING_ALLOC(applicationUri);
        }
        url_ = xq::test::listenOnLoopbackOnly(config, port_);
        // The server takes over the contents of the config here. Changes to the local config have
        // to come before this line, and the local must not be cleared after it.
        server_ = UA_Server_newWithConfig(&config);
    }
    ~TypeServer() {
        // Joins the worker first, since the server must not be deleted while an iteration is
        // running on it. Does nothing if start() was not called or stop() already ran.
        stop();
        UA_Server_delete(server_);
    }
    TypeServer(TypeServer const&) = delete;
    TypeServer& operator=(TypeServer const&) = delete;

    UA_Server* server() { return server_; }
    std::string const& url() const { return url_; }

    // Registers a type the server encodes and publishes the DataTypeDefinition of.
    UA_DataType* addKnownType(UA_ExtensionObject const& description) {
        auto* type = static_cast<UA_DataType*>(std::calloc(1, sizeof(UA_DataType)));
        // The head of the server's current type list goes to the builder as the known custom
        // types, so a type that others refer to is added before them.
        UA_DataTypeArray const* known = UA_Server_getConfig(server_)->customDataTypes;
        if (buildDataType(*type, description, known) != UA_STATUSCODE_GOOD) {
            std::free(type);
            throw std::runtime_error("server type does not build");
        }
        UA_DataTypeArray* array = makeDataTypeArray(type, 1);
        auto owned = adoptDataTypeArray(array);
        // Prepends the new one-element array: after adding A and then B, the server's list reads
        // B, A. The struct is copied bytewise because it has a const member and cannot be
        // assigned. The final false tells the config not to free the array, which belongs to
        // types_.
        UA_DataTypeArray linked{known, 1, type, false};
        std::memcpy(static_cast<void*>(array), &linked, sizeof linked);
        UA_Server_getConfig(server_)->customDataTypes = array;
        types_.push_back(std::move(owned));
        return type;
    }

    // Registers a structure (so that the server encodes it and publishes its definition) and
    // adds its data-type node under its base type; the default encoding's id is the type's + 1.
    UA_DataType* addStructure(UA_UInt32 id, char const* name, std::vector<UA_StructureField> const& fields,
                              bool withOptionalFields, UA_NodeId base = UA_NODEID_NUMERIC(0, UA_NS0ID_STRUCTURE)) {
        UA_StructureDescription description;
        UA_StructureDescription_init(&description);
        description.dataTypeId = UA_NODEID_NUMERIC(1, id);
        // The name is allocated and the fields below are deep-copied, because
        // UA_StructureDescription_clear frees both at the end.
        description.name = UA_QUALIFIEDNAME_ALLOC(1, name);
        description.structureDefinition.defaultEncodingId = UA_NODEID_NUMERIC(1, id + 1);
        description.structureDefinition.baseDataType = base;
        description.structureDefinition.structureType =
            withOptionalFields ? UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS : UA_STRUCTURETYPE_STRUCTURE;
        if (UA_Array_copy(fields.data(), fields.size(),
                          reinterpret_cast<void**>(&description.structureDefinition.fields),
                          &UA_TYPES[UA_TYPES_STRUCTUREFIELD]) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
        description.structureDefinition.fieldsSize = fields.size();
        UA_ExtensionObject wrapped;
        // The wrapper only borrows the description, so the description is cleared directly, once
        // on the failing path and once on the normal one.
        UA_ExtensionObject_setValueNoDelete(&wrapped, &description, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
        UA_DataType* type = nullptr;
        try {
            type = addKnownType(wrapped);
        } catch (...) {
            UA_StructureDescription_clear(&description);
            throw;
        }
        UA_StructureDescription_clear(&description);
        // The node comes after the type, so a description that does not build leaves no node
        // behind.
        addDataTypeNode(id, name, base);
        return type;
    }

    // The OptionSetValues property of a data-type node (node id: the type's + 2).
    void addOptionSetValues(UA_UInt32 type, std::vector<char const*> const& names) {
        // The variant below points into this vector and the texts point at the caller's strings.
        // Both need to last only until addProperty() returns, because the server copies the
        // attributes.
        std::vector<UA_LocalizedText> texts;
        for (char const* name : names)
            texts.push_back(UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(name)));
        UA_Variant value;
        UA_Variant_setArray(&value, texts.data(), texts.size(), &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        // A structure added with id 3000 takes 3001 for its default encoding and 3002 for this
        // property, so the ids of such types need a distance of at least three.
        addProperty(type, type + 2, "OptionSetValues", value);
    }

    // Adds a node in namespace 1 as a HasSubtype child of the parent. The parent has to exist
    // already, so base types are added before the types derived from them.
    void addDataTypeNode(UA_UInt32 id, char const* name, UA_NodeId parent) {
        UA_DataTypeAttributes attributes = UA_DataTypeAttributes_default;
        attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(name));
        UA_StatusCode status = UA_Server_addDataTypeNode(
            server_, UA_NODEID_NUMERIC(1, id), parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE),
            UA_QUALIFIEDNAME(1, const_cast<char*>(name)), attributes, nullptr, nullptr);
        if (status != UA_STATUSCODE_GOOD) {
            throw std::runtime_error(std::string("addDataTypeNode: ") + UA_StatusCode_name(status));
        }
    }

    // A property of a data-type node, such as OptionSetValues.
    void addProperty(UA_UInt32 owner, UA_UInt32 id, char const* name, UA_Variant const& value) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        attributes.value = value;
        // The data type is read from the value itself, so the variant must not be empty. The open
        // value rank lets scalars and arrays through alike.
        attributes.dataType = value.type->typeId;
        attributes.valueRank = UA_VALUERANK_ANY;
        UA_StatusCode status = UA_Server_addVariableNode(
            server_, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(1, owner), UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY),
            UA_QUALIFIEDNAME(0, const_cast<char*>(name)), UA_NODEID_NUMERIC(0, UA_NS0ID_PROPERTYTYPE), attributes,
            nullptr, nullptr);
        if (status != UA_STATUSCODE_GOOD) {
            throw std::runtime_error(std::string("addProperty: ") + UA_StatusCode_name(status));
        }
    }

    // Adds a variable under the Objects folder. The declared data type is separate from the
    // value's own, so a test can declare one type and store a value of another that the server
    // accepts. The dimensions are borrowed for the duration of the call.
    void addVariable(UA_UInt32 id, char const* name, UA_Variant const& value, UA_NodeId dataType,
                     UA_Int32 valueRank = UA_VariableAttributes_default.valueRank,
                     std::vector<UA_UInt32> dimensions = {}) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        attributes.value = value;
        attributes.dataType = dataType;
        attributes.valueRank = valueRank;
        attributes.arrayDimensionsSize = dimensions.size();
        attributes.arrayDimensions = dimensions.data();
        UA_StatusCode status = UA_Server_addVariableNode(
            server_, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>(name)),
            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
        if (status != UA_STATUSCODE_GOOD) {
            throw std::runtime_error(std::string("addVariable: ") + UA_StatusCode_name(status));
        }
    }

    void start() {
        if (UA_Server_run_startup(server_) != UA_STATUSCODE_GOOD) {
            throw std::runtime_error("server does not start");
        }
        // Set before the thread exists; otherwise its loop could read false and end at once.
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                // With true the call may wait for network or timer events, so stop() can take
                // until the current iteration returns.
                UA_Server_run_iterate(server_, true);
            }
        });
    }

    void stop() {
        // The exchange lets only one call do the shutdown, so an explicit stop() followed by the
        // destructor is fine. Shutdown follows the join, when the worker no longer touches the
        // server.
        if (running_.exchange(false)) {
            thread_.join();
            UA_Server_run_shutdown(server_);
        }
    }

private:
    std::uint16_t port_;
    std::string url_;
    UA_Server* server_ = nullptr;
    // Keeps the registered arrays alive, and with them the type pointers that addKnownType() and
    // addStructure() return.
    std::vector<std::shared_ptr<UA_DataTypeArray>> types_;
    // Atomic because the caller's thread writes it while the worker reads it.
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A scalar field of a structure description; the texts are referenced, not copied.
inline UA_StructureField structureField(char const* name, UA_NodeId type, bool optional = false) {
    UA_StructureField f;
    // Initialising first leaves the description and array dimensions empty. The name has to stay
    // valid until addStructure() has copied the field.
    UA_StructureField_init(&f);
    f.name = UA_STRING(const_cast<char*>(name));
    f.dataType = type;
    f.valueRank = UA_VALUERANK_SCALAR;
    f.isOptional = optional;
    return f;
}

}  // namespace xq::torvan::datatype::testing
