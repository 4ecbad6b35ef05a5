// The companion-model dress of the distillery simulation server: the DI, IRDI
// dictionary, PA-DIM and DEXPI models, engineering units and ranges, dictionary references,
// three PA-DIM transmitters in the DI DeviceSet whose measurements follow the still's variables
// live, three DEXPI devices for the actuators and the associations between the plant items.
//
//   distillery::runServer(argc, argv, ready, stop, prepareSimulationModel, completeSimulationModel);
//
// prepareSimulationModel runs before the distillery nodes exist (it loads the models and returns
// the type definitions the still's nodes get); completeSimulationModel runs once they exist and
// before the server starts. Both run on the thread that builds the server, work through the
// server's own calls (only the generated model loaders take the native server) and report
// every failure as std::runtime_error ("Distillery information model: ...", "Missing PA-DIM
// child: ...", "PA-DIM <property>: ..."). Nothing is rolled back.
#pragma once

#include "simulation/distillery_server.hpp"

namespace xq {
class Server;
}

namespace xq::torvan {

distillery::TypeMap prepareSimulationModel(Server& server);
void completeSimulationModel(Server& server);

// The namespace URIs the model loads, looked up at run time (their indices are never fixed).
inline constexpr char const* kDiNamespaceUri = "http://opcfoundation.org/UA/DI/";
inline constexpr char const* kIrdiNamespaceUri = "http://opcfoundation.org/UA/Dictionary/IRDI";
inline constexpr char const* kPaDimNamespaceUri = "http://opcfoundation.org/UA/PADIM/";
inline constexpr char const* kDexpiNamespaceUri = "http://opcfoundation.org/UA/DEXPI/";
// The IEC 61987 dictionary entries of the still's measurements.
inline constexpr char const* kTemperatureIrdi = "0112/2///61987#ABA927#005";
inline constexpr char const* kLevelIrdi = "0112/2///61987#ABH329#002";

}  // namespace xq::torvan
