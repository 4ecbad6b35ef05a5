// distillery::runServer: the simulation child's OPC UA server. It parses its command line,
// builds an xq::Server with the distillery's objects, variables and two methods in namespace 1
// ("urn:xq:distillery"), optionally runs the process model (distillery::Sim), publishes the
// model's values every 100 ms, turns client writes of the writable variables into manual
// commands, records state changes as "events" and serves until a signal, the Shutdown method
// or the caller's stop predicate ends it.
//
//   int status = distillery::runServer(argc, argv, ready, stopRequested, prepare, complete);
//
// The hooks let the caller dress the address space (companion types and devices) without this
// file knowing them: `prepare` runs right after the server is constructed and returns type
// definitions by numeric node id; `complete` runs once every node exists, before the server
// starts. `ready` runs once, right after the server started listening. An empty callable is
// skipped. Everything runs on the calling thread except the model's tick thread.
//
// Returns 0 after a normal stop or the usage text, 1 after a bad option or a failure (then one
// "Error: " line is on standard error).
#pragma once

#include <xq/types/node_id.hpp>

#include <functional>
#include <map>

namespace xq {
class Server;
}

namespace xq::torvan::distillery {

using TypeMap = std::map<unsigned int, NodeId>;

int runServer(int argc, char** argv, std::function<void()> const& ready, std::function<bool()> const& stopRequested,
              std::function<TypeMap(Server&)> const& prepare, std::function<void(Server&)> const& complete);

// Numeric identifiers of the address space in namespace 1.
namespace ids {
inline constexpr unsigned int DistillingSystem = 1000;
inline constexpr unsigned int Identification = 1100;
inline constexpr unsigned int Status = 1200;
inline constexpr unsigned int State = 1201;
inline constexpr unsigned int Cycle = 1202;
inline constexpr unsigned int Operating = 1203;
inline constexpr unsigned int Setpoint = 1204;
inline constexpr unsigned int ManualControl = 1205;
inline constexpr unsigned int SimulationSpeed = 1206;
inline constexpr unsigned int Kettle = 1300;
inline constexpr unsigned int KettleLevel = 1301;
inline constexpr unsigned int Temperature = 1302;
inline constexpr unsigned int WashStart = 1303;
inline constexpr unsigned int Distillate = 1400;
inline constexpr unsigned int DistillateLevel = 1401;
inline constexpr unsigned int Actuators = 1500;
inline constexpr unsigned int FillValve = 1501;
inline constexpr unsigned int DrainValve = 1502;
inline constexpr unsigned int Heater = 1503;
inline constexpr unsigned int Events = 1600;
inline constexpr unsigned int EventCount = 1601;
inline constexpr unsigned int LastEventTime = 1602;
inline constexpr unsigned int LastEventMessage = 1603;
inline constexpr unsigned int LastEventState = 1604;
inline constexpr unsigned int Start = 2001;
inline constexpr unsigned int Shutdown = 2002;
}  // namespace ids

}  // namespace xq::torvan::distillery
