// xq::torvan::TypedValueResult: one value or attribute prepared for the typed value editor
// and the MCP tools, and typedValueResult, the operation result made of it.
//
//     TypedValueResult record;
//     record.valueJson = encoded.valueJson;          // ... the other fields
//     runtime.complete(id, typedValueResult(0, &record));
//     runtime.complete(id, typedValueResult(0x808A0000, nullptr));   // BadNotConnected, {}
//
// The result's members and their order are read by the web page's typed value model and
// described to agents by the MCP tool contract: change neither without them. Plain value
// type; typedValueResult only reads the record, and keeps per thread (no lock) the text of
// the members a few recent types share, which it copies into their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "requests/operation_result.hpp"

namespace xq::torvan {

struct TypedValueResult {
    // OPC UA JSON text of the value: a DataValue when dataValueKind, else a Variant.
    std::string valueJson;
    // When set, the same text as the JSON string the result carries it in (quoted, escaped),
    // which the codec wrote in one pass; valueJson is then empty.
    std::string valueJsonString;
    // Declared data type ("ns=0;i=7" form) and the type the value actually carries.
    std::string dataTypeId;
    std::string runtimeDataTypeId;
    // JSON text of the schema array the value codec wrote; or, with schemasJson empty, the
    // codec's shared text of the built-in types, viewed (it lives as long as the process).
    std::string schemasJson;
    std::string_view sharedSchemasJson;
    // schemasJson is the schema codec's own text, already the compact form a dump of it gives:
    // it is spliced as it is instead of being parsed and written again.
    bool schemasCompact = false;
    // Implies writable.
    bool schemaComplete = false;
    // The editor can build a new value of this type (says nothing about access rights).
    bool writable = false;
    bool dataValueKind = false;
    // What a written value must meet.
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> arrayDimensions;
    bool noSubDataTypes = false;
    // JSON text of the attribute's integer semantic; empty when it has none.
    std::string integerSemanticJson;
    // Set when valueJson holds only the first part of a large value: its summary ("ByteString,
    // 16 MiB"), its length in bytes or elements and how many of them the part holds. Such a
    // record is not writable; the whole value is read without the preview flag.
    std::string previewSummary;
    std::uint64_t previewLength = 0;
    std::uint64_t previewShown = 0;
    // Written as "previewResult", when set: the result text a preview read of the same value
    // answers (a whole value read for an editor and a pane at once).
    std::string previewResultText;
    // Written last, as "valueText", when set: the text a plain Read of the same value answers,
    // for a caller that asked for both in one read.
    std::optional<std::string> plainValueText;
};

// A status other than Good, or no record, gives that status with {}. Otherwise the result is
// written as text (OperationResult::resultText). The record's JSON texts must be valid JSON
// (the codec wrote them); otherwise the JSON parser's exception passes. A schema text marked
// compact is not checked.
OperationResult typedValueResult(unsigned int status, TypedValueResult const* record);

}  // namespace xq::torvan
