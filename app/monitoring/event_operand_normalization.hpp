// The answer to "NormalizeEventOperand": one event field, given as SimpleAttributeOperand text
// or as its OPC UA JSON, checked and returned in canonical form, so that the event editor can
// show, compare and reuse fields.
//
//   OperationResult answer = normalizeEventOperand(request);   // request.text = "/Severity"
//   // {"text":"/Severity","suffix":"/Severity","operand":{"BrowsePath":["Severity"],"AttributeId":13}}
//
// "text" is the canonical text (the path alone for BaseEventType fields), "suffix" the text
// of path, attribute and range alone, "operand" the normalised operand in OPC UA JSON (an empty
// index range and an empty path are absent). Failures answer {} with BadInvalidArgument (both
// or neither input, one longer than 64 KiB), the parser's status, BadDecodingError (JSON that
// does not decode), the field check's status, or BadEncodingError (the canonical text reads
// back as another operand). Needs no connection; stateless.
#pragma once

#include "requests/monitoring_requests.hpp"
#include "requests/operation_result.hpp"

namespace xq::torvan::eventfilter {

OperationResult normalizeEventOperand(requests::NormalizeEventOperand const& request);

}  // namespace xq::torvan::eventfilter
