// An in-process open62541 server for the export tests: 127.0.0.1 on a free port, served on a
// thread of its own, with the namespace "urn:xq:test:3DPrinter" (object types in a subtype
// chain, an object with variables of the built-in types and arrays, a structure with an
// optional field, an enumeration, a method with arguments) and "urn:xq:test:Line" whose
// nodes refer into the first namespace. Optional operation limits and a generated
// namespace of many nodes for the benchmark.
#pragma once

#include <open62541/server.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace xq::torvan::model_export::test {

inline constexpr char const* kPrinterUri = "urn:xq:test:3DPrinter";
inline constexpr char const* kLineUri = "urn:xq:test:Line";

struct ExportServerOptions {
    std::uint32_t maxNodesPerRead = 0;
    std::uint32_t maxNodesPerBrowse = 0;
    std::uint32_t maxReferencesPerNode = 0;
    bool printerModel = true;
    std::size_t generatedNodes = 0;  // variables in "urn:xq:test:Generated", 100 per folder
    // Instead of the printer model's nodes: the data types only, and this to add the nodes
    // (for a server made from a compiled NodeSet2 file).
    std::function<UA_StatusCode(UA_Server*)> populate;
};

class ExportTestServer {
public:
    explicit ExportTestServer(ExportServerOptions const& options = {});
    ~ExportTestServer();
    ExportTestServer(ExportTestServer const&) = delete;
    ExportTestServer& operator=(ExportTestServer const&) = delete;

    std::string const& url() const { return url_; }
    UA_Server* native() const { return server_; }

private:
    UA_Server* server_ = nullptr;
    UA_DataType* jobType_ = nullptr;
    UA_DataTypeArray* customTypes_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace xq::torvan::model_export::test
