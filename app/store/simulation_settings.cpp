#include "store/simulation_settings.hpp"

#include <charconv>

namespace xq::torvan {

std::string SimulationSettings::json() const {
    // std::to_chars never looks at the locale; fixed with precision 6 is printf's "%f".
    char speedText[400];
    auto const result = std::to_chars(speedText, speedText + sizeof speedText, speed, std::chars_format::fixed, 6);
    std::string out = "{\"port\":";
    out += std::to_string(static_cast<std::uint32_t>(port));
    out += ",\"allowRemote\":";
    out += allowRemote ? "true" : "false";
    out += ",\"speed\":";
    out.append(speedText, result.ptr);
    out += '}';
    return out;
}

}  // namespace xq::torvan
