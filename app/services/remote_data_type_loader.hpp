// xq::torvan::RemoteDataTypeLoader: makes a server-defined data type known to the session's
// client from the server's DataTypeDefinition alone, without blocking the GLib loop.
//
//     loader.load(token, typeId, [](UA_DataType const* type) {
//         // type: what the client now uses for the id, or null (abstract, unknown, failed)
//     });
//
// The value codec's own loader makes synchronous reads, which the client on the GLib loop
// refuses; this one makes the same reads as asynchronous requests chained one after the
// other: the definition and browse name of the type, the types it depends on first (base
// type and field types of a structure, the supertype of a simple type, found with an inverse
// HasSubtype browse), then builds the type with the codec's builder and registers it with the
// client, so that responses decode its values. Structure fields are recorded in the schema
// metadata as the codec's loader records them. Option-set values of server-defined integers
// are not resolved here.
//
// A type the loader cannot get (server refuses a read, no definition, a cycle deeper than
// the loading path allows) gives null, as the codec's loader does; failures are absorbed.
// `done` runs exactly once while the token is alive, and never when it dies on the way.
//
// Threads: GTK main thread only. Every reply is checked against the token and handed on
// through the post function; nothing is built inside an SDK callback.
#pragma once

#include <functional>
#include <memory>

#include <open62541/types.h>

#include <xq/types/node_id.hpp>

#include "connection/connection_services.hpp"
#include "requests/callback_token.hpp"

namespace xq::torvan {

namespace datatype {
struct SchemaMetadata;
}

class RemoteDataTypeLoader {
public:
    using PostFunction = std::function<void(std::function<void()>)>;
    using Done = std::function<void(UA_DataType const*)>;

    // The connection view and the metadata must outlive every load.
    RemoteDataTypeLoader(ConnectionServices const& connection, datatype::SchemaMetadata& metadata, PostFunction post);

    void load(CallbackToken const& token, xq::NodeId const& typeId, Done done);

    // What load gives for a type of namespace 0, at once: the client's type for the id (null
    // when there is none or no connection). Nothing of namespace 0 is read from the server.
    // `held`, a type the caller has at hand (a read value's own), is the answer without a
    // lookup, and without binding the metadata to the client, when it is the stack's own
    // entry for that id, which the lookup would find.
    UA_DataType const* standardType(xq::NodeId const& typeId, UA_DataType const* held = nullptr);

private:
    struct Job;

    ConnectionServices const& connection_;
    datatype::SchemaMetadata& metadata_;
    PostFunction post_;
};

}  // namespace xq::torvan
