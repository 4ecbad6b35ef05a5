// A small OPC UA server for the data-type loading tests: the stack's own server, on loopback
// at a free port, serving on a thread of its own. Tests add data-type nodes (with the
// definitions the server publishes for them) before start().
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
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

class TypeServer {
public:
    TypeServer() : port_(xq::test::freePort()) {
        UA_ServerConfig config;
        std::memset(&config, 0, sizeof config);
        config.logging = UA_Log_Stdout_new(UA_LOGLEVEL_FATAL);
        UA_ServerConfig_setMinimal(&config, port_, nullptr);
        url_ = xq::test::listenOnLoopbackOnly(config, port_);
        server_ = UA_Server_newWithConfig(&config);
    }
    ~TypeServer() {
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
        UA_DataTypeArray const* known = UA_Server_getConfig(server_)->customDataTypes;
        if (buildDataType(*type, description, known) != UA_STATUSCODE_GOOD) {
            std::free(type);
            throw std::runtime_error("server type does not build");
        }
        UA_DataTypeArray* array = makeDataTypeArray(type, 1);
        auto owned = adoptDataTypeArray(array);
        UA_DataTypeArray linked{known, 1, type, false};
        std::memcpy(static_cast<void*>(array), &linked, sizeof linked);
        UA_Server_getConfig(server_)->customDataTypes = array;
        types_.push_back(std::move(owned));
        return type;
    }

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

    void addVariable(UA_UInt32 id, char const* name, UA_Variant const& value, UA_NodeId dataType) {
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        attributes.value = value;
        attributes.dataType = dataType;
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
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                UA_Server_run_iterate(server_, true);
            }
        });
    }

    void stop() {
        if (running_.exchange(false)) {
            thread_.join();
            UA_Server_run_shutdown(server_);
        }
    }

private:
    std::uint16_t port_;
    std::string url_;
    UA_Server* server_ = nullptr;
    std::vector<std::shared_ptr<UA_DataTypeArray>> types_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace xq::torvan::datatype::testing
