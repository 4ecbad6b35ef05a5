/*
 * Reads the legacy settings record from a JSON object and writes it back, leaving out members that
 * hold nothing rather than writing null.
 */
#include "requests/session_requests.hpp"

#include "requests/record_reading.hpp"

namespace xq::torvan::requests {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

void from_json(Json const& json, GetApplicationSettingsLegacy& record) {
    // Nothing validates this object before us: unknown keys pass unnoticed.
    expectObject(json, "GetApplicationSettingsLegacy");
    readOptional(json, "appearance", record.appearance);
    readOptional(json, "historyLimit", record.historyLimit);
}

void to_json(Json& json, GetApplicationSettingsLegacy const& record) {
    // Set first so that an empty record still yields an object; expectObject would refuse a null
    // on reading.
    json = Json::object();
    if (record.appearance.value) json["appearance"] = *record.appearance.value;
    if (record.historyLimit.value) json["historyLimit"] = *record.historyLimit.value;
}

}  // namespace xq::torvan::requests
