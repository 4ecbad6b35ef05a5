// xq::DiagnosticInfo: detailed diagnostics for a status code, with an optional chain of inner
// diagnostics; exactly the layout of the stack's UA_DiagnosticInfo.
//
//   xq::DiagnosticInfo info{.hasAdditionalInfo = true, .additionalInfo = xq::String{"sensor offline"}};
//   info.innerDiagnosticInfo.emplace();             // one inner level on the heap
//   info.hasInnerDiagnosticInfo = true;
//   for (auto const* level = &info; level != nullptr; level = level->innerDiagnosticInfo.get()) show(*level);
//
// The four indexes point into the string table of the response header that carries the info.
// Copies are deep (each inner level into a new heap object; a failed copy releases what it
// made); destruction releases the chain. Not synchronised.
#pragma once

#include <cstdint>

#include <open62541/types.h>

#include <xq/types/optional.hpp>
#include <xq/types/status_code.hpp>
#include <xq/types/string.hpp>
#include <xq/types/ua_type_info.hpp>

namespace xq {

class DiagnosticInfo {
public:
    bool hasSymbolicId : 1 = false;
    bool hasNamespaceUri : 1 = false;
    bool hasLocalizedText : 1 = false;
    bool hasLocale : 1 = false;
    bool hasAdditionalInfo : 1 = false;
    bool hasInnerStatusCode : 1 = false;
    bool hasInnerDiagnosticInfo : 1 = false;
    std::int32_t symbolicId = 0;
    std::int32_t namespaceUri = 0;
    std::int32_t localizedText = 0;
    std::int32_t locale = 0;
    String additionalInfo;
    StatusCode innerStatusCode;
    optional<DiagnosticInfo> innerDiagnosticInfo;
};

static_assert(sizeof(DiagnosticInfo) == sizeof(UA_DiagnosticInfo));

}  // namespace xq
