#include "requests/request.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "requests/record_reading.hpp"

namespace xq::torvan::requests {
namespace {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

// Records without a from_json of their own are filled here, by the same rules.

void decodeInPlace(Json const& json, GetApplicationSettings& record) {
    expectObject(json, "GetApplicationSettings");
    readOptional(json, "legacy", record.legacy);
}

void decodeInPlace(Json const& json, ListConnectionProfiles&) { expectObject(json, "ListConnectionProfiles"); }

void decodeInPlace(Json const& json, DeleteConnectionProfile& record) {
    expectObject(json, "DeleteConnectionProfile");
    readRequired(json, "profileId", record.profileId);
}

void decodeInPlace(Json const& json, GetPerformanceStatistics&) { expectObject(json, "GetPerformanceStatistics"); }

void decodeInPlace(Json const& json, PrepareAddNodeAttributes& record) {
    expectObject(json, "PrepareAddNodeAttributes");
    readRequired(json, "nodeClass", record.nodeClass);
    readRequired(json, "browseName", record.browseName);
}

void decodeInPlace(Json const& json, DeleteNode& record) {
    expectObject(json, "DeleteNode");
    readRequired(json, "nodeId", record.nodeId);
    readRequired(json, "deleteTargetReferences", record.deleteTargetReferences);
}

void decodeInPlace(Json const& json, ReadTypedValue& record) {
    expectObject(json, "ReadTypedValue");
    readRequired(json, "nodeId", record.nodeId);
    readOptional(json, "attributeId", record.attributeId);
}

void decodeInPlace(Json const& json, ResolveDataType& record) {
    expectObject(json, "ResolveDataType");
    readOptional(json, "dataTypeId", record.dataTypeId);
}

void decodeInPlace(Json const& json, ReadMethodSignature& record) {
    expectObject(json, "ReadMethodSignature");
    readRequired(json, "methodId", record.methodId);
}

void decodeInPlace(Json const& json, ResolveBrowsePath& record) {
    expectObject(json, "ResolveBrowsePath");
    readRequired(json, "path", record.path);
}

void decodeInPlace(Json const& json, SetPublishingMode& record) {
    expectObject(json, "SetPublishingMode");
    readRequired(json, "publishingEnabled", record.publishingEnabled);
    readRequired(json, "subscription", record.subscription);
}

void decodeInPlace(Json const& json, DeleteSubscriptions& record) {
    expectObject(json, "DeleteSubscriptions");
    readRequired(json, "subscription", record.subscription);
}

void decodeInPlace(Json const& json, DeleteEventMonitoredItem& record) {
    expectObject(json, "DeleteEventMonitoredItem");
    readRequired(json, "subscription", record.subscription);
    readRequired(json, "monitoredItem", record.monitoredItem);
}

void decodeInPlace(Json const& json, SetEventMonitoringMode& record) {
    expectObject(json, "SetEventMonitoringMode");
    readRequired(json, "subscription", record.subscription);
    readRequired(json, "monitoredItem", record.monitoredItem);
    readRequired(json, "monitoringMode", record.monitoringMode);
}

void decodeInPlace(Json const& json, SetMonitoringMode& record) {
    expectObject(json, "SetMonitoringMode");
    readRequired(json, "subscription", record.subscription);
    readRequired(json, "monitoringMode", record.monitoringMode);
    readRequired(json, "monitoredItem", record.monitoredItem);
}

void decodeInPlace(Json const& json, DeleteMonitoredItems& record) {
    expectObject(json, "DeleteMonitoredItems");
    readRequired(json, "subscription", record.subscription);
    readRequired(json, "monitoredItem", record.monitoredItem);
}

void decodeInPlace(Json const& json, InspectPkiStore& record) {
    expectObject(json, "InspectPkiStore");
    readRequired(json, "pkiFolderPath", record.pkiFolderPath);
}

void decodeInPlace(Json const& json, TrustPkiCertificate& record) {
    expectObject(json, "TrustPkiCertificate");
    readRequired(json, "pkiFolderPath", record.pkiFolderPath);
    readRequired(json, "sha256", record.sha256);
}

void decodeInPlace(Json const& json, ChoosePkiFolder&) { expectObject(json, "ChoosePkiFolder"); }

void decodeInPlace(Json const& json, CreatePkiCertificate& record) {
    expectObject(json, "CreatePkiCertificate");
    readRequired(json, "pkiFolderPath", record.pkiFolderPath);
    readRequired(json, "options", record.options);
}

void decodeInPlace(Json const& json, SelectPkiCertificate& record) {
    expectObject(json, "SelectPkiCertificate");
    readRequired(json, "pkiFolderPath", record.pkiFolderPath);
    readRequired(json, "certificateFile", record.certificateFile);
}

void decodeInPlace(Json const& json, BeginApplicationStartup&) { expectObject(json, "BeginApplicationStartup"); }

void decodeInPlace(Json const& json, GetConnectionInfo&) { expectObject(json, "GetConnectionInfo"); }

// Every other record has its own from_json.
template <class Record>
void decodeInPlace(Json const& json, Record& record) {
    from_json(json, record);
}

// One decoder per kind, built from the variant itself: the record is filled completely
// before it is moved into the alternative of its kind (for kind 31 that is alternative 31,
// although its type is that of 30).
template <std::size_t Kind>
Request decodeKind(Json const& arguments) {
    std::variant_alternative_t<Kind, Request> record;
    decodeInPlace(arguments, record);
    return Request(std::in_place_index<Kind>, std::move(record));
}

template <std::size_t... Kinds>
constexpr auto makeDecoders(std::index_sequence<Kinds...>) {
    return std::array<Request (*)(Json const&), sizeof...(Kinds)>{&decodeKind<Kinds>...};
}

constexpr auto decoders = makeDecoders(std::make_index_sequence<std::variant_size_v<Request>>{});

}  // namespace

Request decode(OperationKind kind, Json const& arguments) {
    auto const index = static_cast<std::size_t>(kind);
    if (index >= decoders.size()) throw std::invalid_argument("Unknown operation");
    return decoders[index](arguments);
}

}  // namespace xq::torvan::requests
