// A running simulation child (the built xq-torvan) with a connected SDK client, for tests of
// the address space and its behaviour.
#pragma once

#include "child_process.hpp"

#include "free_port.hpp"

#include <xq/client/attribute_service.hpp>
#include <xq/client/browse_cursor.hpp>
#include <xq/client/client.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace xq::torvan::test {

// Each test gets its own child process on a newly picked port and a client connected to it.
// Teardown ends the child by closing its input pipe, so a test also fails when the child does not
// exit with status 0. The read and write helpers go through that client; a bare number means a
// node in namespace 1. A derived fixture sets the speed in its constructor, since SetUp puts it on
// the command line.
class RunningSimulation : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = xq::test::freePort();
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{XQ_TORVAN_EXECUTABLE, "--simulation-server", "--sim", "--sim-speed", simSpeed_,
                                     "--quiet", "--localhost-only", "--port", std::to_string(port_)});
        // Connecting has to wait for the marker, which the child prints once it listens. A failed
        // assertion returns here with client_ still null.
        ASSERT_TRUE(child_->waitForOutput("XQ_SIMULATION_READY", 20s)) << child_->err();
        client_ = std::make_unique<Client>(url().c_str());
        client_->connect();
    }

    void TearDown() override {
        client_.reset();
        // TearDown also runs after a SetUp that failed, so the child may be missing.
        if (child_) {
            child_->closeInput();
            EXPECT_EQ(child_->waitExit(10s), 0) << child_->out() << child_->err();
        }
    }

    std::string url() const { return "opc.tcp://localhost:" + std::to_string(port_); }
    Client& client() { return *client_; }

    Variant read(unsigned int id) { return facade::readValue(*client_, NodeId(1, id)); }
    template <typename T>
    T readAs(NodeId const& node) {
        Variant const value = facade::readValue(*client_, node);
        // T must be the type the node's value holds, such as std::int32_t for Cycle or double for
        // KettleLevel.
        T const* data = value.scalarData<T>();
        return *data;
    }
    template <typename T>
    T readAs(unsigned int id) {
        return readAs<T>(NodeId(1, id));
    }
    std::string readText(NodeId const& node) { return readAs<String>(node).toStdString(); }
    std::string readText(unsigned int id) { return readText(NodeId(1, id)); }
    void write(unsigned int id, Variant const& value) { facade::writeValue(*client_, NodeId(1, id), value); }

    // Forward references of `node`, optionally of one reference type (with subtypes).
    std::vector<ReferenceDescription> references(NodeId const& node, NodeId const& type = NodeId()) {
        BrowseQuery query;
        query.nodeId = node;
        // A null type id sets no filter, so references of every type come back.
        query.referenceTypeId = type;
        std::vector<ReferenceDescription> result;
        for (ReferenceDescription const& reference : facade::browse(*client_, query)) result.push_back(reference);
        return result;
    }

    std::uint16_t namespaceOf(char const* uri) {
        array<String> const uris = client_->readNamespaceArray();
        // The position in the array is the namespace index: "urn:xq:distillery" at position 1
        // gives 1.
        for (std::size_t i = 0; i < uris.size; ++i)
            if (uris.data[i].toStdString() == uri) return static_cast<std::uint16_t>(i);
        ADD_FAILURE() << "namespace " << uri << " missing";
        // ADD_FAILURE does not end the test; the caller goes on with 0, the OPC UA base namespace.
        return 0;
    }

    std::unique_ptr<ChildProcess> child_;
    std::unique_ptr<Client> client_;
    std::uint16_t port_ = 0;
    // The model's speed factor, set by a derived fixture before SetUp.
    std::string simSpeed_ = "1";
};

}  // namespace xq::torvan::test
