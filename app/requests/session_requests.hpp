// Request records of the operations the workbench session answers itself: application
// settings, connection profiles, performance statistics, the PKI folder, start-up and the
// connection information.
//
// Records are plain structures of Fields named after their JSON keys (see field.hpp); most
// are filled by requests::decode (request.hpp). A record only carries what the JSON said:
// whether a folder exists or a fingerprint names a certificate is the session's check.
//
//   auto request = OperationRequest::decode(json);
//   auto const& trust = request.record<OperationKind::TrustPkiCertificate>();
//   trustCertificate(*trust.pkiFolderPath.value, *trust.sha256.value);
#pragma once

#include <string>

#include "requests/field.hpp"

namespace xq::torvan::requests {

// Settings the web application kept in browser storage, offered once for import.
struct GetApplicationSettingsLegacy {
    Field<std::string> appearance;
    Field<double> historyLimit;

    bool operator==(GetApplicationSettingsLegacy const&) const = default;
};

struct GetApplicationSettings {
    Field<GetApplicationSettingsLegacy> legacy;

    bool operator==(GetApplicationSettings const&) const = default;
};

struct ListConnectionProfiles {
    bool operator==(ListConnectionProfiles const&) const = default;
};

struct DeleteConnectionProfile {
    Field<std::string> profileId;

    bool operator==(DeleteConnectionProfile const&) const = default;
};

struct GetPerformanceStatistics {
    bool operator==(GetPerformanceStatistics const&) const = default;
};

struct InspectPkiStore {
    Field<std::string> pkiFolderPath;

    bool operator==(InspectPkiStore const&) const = default;
};

struct TrustPkiCertificate {
    Field<std::string> pkiFolderPath;
    Field<std::string> sha256;

    bool operator==(TrustPkiCertificate const&) const = default;
};

struct ChoosePkiFolder {
    bool operator==(ChoosePkiFolder const&) const = default;
};

struct CreatePkiCertificate {
    // Empty text: the PKI folder of the application settings.
    Field<std::string> pkiFolderPath;
    // Any JSON value, passed on to the session as compact text.
    Field<Json> options;

    bool operator==(CreatePkiCertificate const&) const = default;
};

struct SelectPkiCertificate {
    Field<std::string> pkiFolderPath;
    Field<std::string> certificateFile;

    bool operator==(SelectPkiCertificate const&) const = default;
};

struct BeginApplicationStartup {
    bool operator==(BeginApplicationStartup const&) const = default;
};

struct ValidatePkiConfiguration {
    Field<std::string> pkiFolderPath;
    Field<std::string> certificateFile;
    Field<std::string> privateKeyFile;

    bool operator==(ValidatePkiConfiguration const&) const = default;
};

struct GetConnectionInfo {
    bool operator==(GetConnectionInfo const&) const = default;
};

void from_json(Json const& json, GetApplicationSettingsLegacy& record);

// The present legacy settings as an object: "appearance" when set, then "historyLimit" when
// set, always written as a floating-point number. An empty record gives {}.
void to_json(Json& json, GetApplicationSettingsLegacy const& record);

}  // namespace xq::torvan::requests
