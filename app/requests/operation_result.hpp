// OperationResult: the answer to one operation, as the bridge hands it to the web page.
//
//   runtime.complete(id, {0, nlohmann::ordered_json{{"references", refs}}});
//   runtime.complete(id, {UA_STATUSCODE_BADNODEIDUNKNOWN, nullptr});
//   runtime.complete(id, {0, nullptr, std::move(text)});   // already written as compact JSON
//
// A result is either a JSON value or, for results large enough that building the value would
// cost more than the operation (a browse of thousands of references, typed values), the
// compact JSON text written directly (json::Writer), exactly what dumping the value would
// give. Readers that need a value call resultJson(); senders send resultText as it is when it
// is not empty.
//
// A Browse of thousands of references, or a page of thousands of history values, also marks
// where its one long array ("references", "values") may be cut (partStarts), so that a page
// can take it in parts, each small enough to read in one short task; the text itself stays
// whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace xq::torvan {

struct OperationResult;

// A result made on the loop's thread just before it is handed to the operation's completion
// (OperationResult::deferred).
class DeferredResult {
public:
    virtual ~DeferredResult() = default;
    // What this throws is answered as BadUnexpectedError instead.
    virtual OperationResult make() const = 0;
};

struct OperationResult {
    // OPC UA status code; 0 is Good.
    std::uint32_t statusCode = 0;
    // Null when the operation has no result, or when resultText holds it.
    nlohmann::ordered_json result;
    // When not empty: the result as compact JSON text; `result` is then null.
    std::string resultText;
    // Where in resultText the parts of its `partArray` array begin, in order: the first at the
    // array's first element, each later one at the element after a comma. Empty when the
    // result is not to be cut.
    std::vector<std::size_t> partStarts;
    // The member that holds the array partStarts cut: the page puts the parts back there.
    std::string_view partArray = "references";
    // When set, the result is made by this, on the loop's thread, just before it is handed to
    // the operation's completion, and replaces everything above. A burst of answers then
    // holds small records until each answer's text is written and sent, instead of a thousand
    // written texts at once.
    std::shared_ptr<DeferredResult const> deferred;

    // The result as a JSON value, whichever form it was given in.
    nlohmann::ordered_json resultJson() const {
        return resultText.empty() ? result : nlohmann::ordered_json::parse(resultText);
    }
};

}  // namespace xq::torvan
