// The update of an attribute sample, written without parsing the sample. The monitoring service
// hands every data change as compact JSON text, {"type":"attribute","dataValue":V}; the update
// an agent reads is that object with its monitor's id added last. When the text is already
// in the form the JSON writer gives (mcp::dump: no white space, the writer's escapes and number
// spellings, no repeated keys), the update is the text with the id spliced in, byte for byte
// what parsing, adding the id and writing again would give; any other text takes that longer
// way, which also reports malformed samples.
//
//     std::string update;
//     if (auto overflow = monitoring::attributeUpdate(sampleText, monitor.id, update)) {
//         queue(update);                       // the batch takes the text as it is
//         if (*overflow) recordGap(...);
//     }
//
// A pure function of its arguments; any thread.
#pragma once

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

}  // namespace xq::torvan::monitoring
