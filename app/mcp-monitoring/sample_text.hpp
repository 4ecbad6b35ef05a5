// The update of an attribute sample, written without parsing the sample. The monitoring service
// hands every data change as compact JSON text, {"type":"attribute","dataValue":V}; the update
// an agent reads is that object with its monitor's id added last. When the text is already
// in the form the JSON writer gives (mcp::dump: no white space, the writer's escapes and number
// spellings, no repeated keys), the update is the text with the id spliced in, byte for byte
// what parsing, adding the id and writing again would give; any other text takes that longer
// way, which also reports malformed samples.
//
//     if (auto overflow = monitoring::attributeSampleOverflow(sampleText, monitor.id)) {
//         // the batch takes the update straight into its pending text
//         monitoring::appendAttributeUpdate(pending, sampleText, monitor.id);
//         if (*overflow) recordGap(...);
//     }
//
// A pure function of its arguments; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xq::torvan::monitoring {

// Writes the update of `sample` for the monitor `monitorId` into `update`,
// {"type":"attribute","dataValue":V,"monitorId":id}, and returns whether V's Status Code has
// the overflow bit (0x80) set. Returns nullopt, `update` untouched, when the sample is not an
// attribute sample in the writer's compact form (or its Status Code is not a plain unsigned
// integer): the caller then parses it.
std::optional<bool> attributeUpdate(std::string_view sample, std::string_view monitorId, std::string& update);

// The check of attributeUpdate alone: the overflow bit when `sample` is in the writer's compact
// form, nullopt when it is not.
std::optional<bool> attributeSampleOverflow(std::string_view sample, std::string_view monitorId);
// The length of the update of a sample that passed the check, and the update appended to `out`.
std::size_t attributeUpdateSize(std::string_view sample, std::string_view monitorId);
void appendAttributeUpdate(std::string& out, std::string_view sample, std::string_view monitorId);

}  // namespace xq::torvan::monitoring
