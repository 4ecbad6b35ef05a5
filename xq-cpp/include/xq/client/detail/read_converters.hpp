#pragma once
// The checks that turn a Read response into the server's NamespaceArray or its operation
// limits (xq::Client::readNamespaceArray*, readOperationLimits*). Pure functions, kept apart
// so that every rule can be checked without a server.
//
//   xq::Result<xq::OperationLimits> limits = xq::detail::operationLimitsFromResponse(std::move(response));

#include "xq/client/operation_limits.hpp"
#include "xq/types/array.hpp"
#include "xq/types/error.hpp"
#include "xq/types/read_request.hpp"
#include "xq/types/read_response.hpp"
#include "xq/types/result.hpp"
#include "xq/types/string.hpp"

namespace xq::detail {

// One node, Server/NamespaceArray (ns=0;i=2255), Value attribute.
ReadRequest namespaceArrayRequest();
// The twelve limits under Server/ServerCapabilities/OperationLimits, in field order.
ReadRequest operationLimitsRequest();

// Errors (operation "ReadNamespaceArray"): a Bad service result ("Read service failed"), a
// result count other than 1 (BadUnexpectedError), a Bad value status ("NamespaceArray is not
// readable"), anything but a String array (BadTypeMismatch "NamespaceArray is not a String
// array"). An Uncertain status with a String array is accepted.
Result<array<String>, Error> namespaceArrayFromResponse(ReadResponse&& response);

// Only a Bad service result fails ("Read service failed", operation "ReadOperationLimits").
// Field i is taken from result i when it is Good and a UInt32 scalar; every other field is 0.
Result<OperationLimits, Error> operationLimitsFromResponse(ReadResponse&& response);

}  // namespace xq::detail
