// UaJsonEncoder: the OPC UA JSON encoding (reversible form) of any value the stack's type
// system describes, written by walking the UA_DataType member tables.
//
//     UaJsonEncoder encoder(UaJsonForm::Complete);
//     std::string text = encoder.encode(&dataValue, &UA_TYPES[UA_TYPES_DATAVALUE]);
//     // {"UaType":6,"Value":5,"Status":{}}
//
// The forms written:
//   Variant          {"UaType":n,"Value":v,"Dimensions":[..]}  (Value flat, Dimensions only for
//                    two or more dimensions); an empty Variant is {}
//   DataValue        the Variant members, then "Status", "SourceTimestamp",
//                    "SourcePicoseconds", "ServerTimestamp", "ServerPicoseconds"
//   ExtensionObject  {"UaTypeId":"i=..",<fields>} for a decoded structure, "UaBody" for any
//                    other decoded type, "UaEncoding" 1/2 with "UaBody" for an encoded body,
//                    "UaEncoding" 0 for a type id without a body
//   NodeId and ExpandedNodeId as their text ("ns=2;s=Tank"), QualifiedName as "2:Name" (the
//   null name in namespace 0 as null, an empty name as ""),
//   StatusCode {"Code":n,"Symbol":"Name"} (Good is {}), LocalizedText {"Locale","Text"},
//   Int64/UInt64 as decimal strings, NaN and the infinities as "NaN", "Infinity",
//   "-Infinity", floating point numbers in their shortest round-trip form, DateTime as
//   ISO 8601 UTC with the zero time as "0001-01-01T00:00:00Z", ByteString as Base64.
//   Structures write every field in member order (absent optional fields are left out),
//   unions {"SwitchField":n,"<Member>":v} ({} when no member is selected).
//
// Compact leaves out what the reversible form may omit for a default: a Good status, a zero
// time stamp or picoseconds, an empty locale or text. Complete adds those members back after
// the ones written, whenever the value carries them (a DataValue's has-flags, a non-null
// locale or text), so that a value editor sees every member.
//
// Text is always valid UTF-8: invalid byte sequences in strings coming from a server are
// written as U+FFFD and replacementCount() tells how many were replaced.
//
// Failures throw an OperationError with the status: BadEncodingError for what the
// encoding cannot express (a Variant holding DiagnosticInfo or a scalar Variant, a DataValue
// inside a DataValue, bit-field clusters), BadEncodingLimitsExceeded for nesting deeper than
// 64 levels. An encoder keeps no state across calls besides the replacement count; use one
// per thread.
#pragma once

#include <cstddef>
#include <string>

#include <open62541/types.h>

namespace xq::torvan::datatype {

enum class UaJsonForm { Compact, Complete };

class UaJsonEncoder {
public:
    explicit UaJsonEncoder(UaJsonForm form = UaJsonForm::Compact) : form_(form) {}

    // The JSON text of one value of the type.
    std::string encode(void const* value, UA_DataType const* type);
    // Appends the JSON text to out; on failure out may hold a partial text.
    void append(void const* value, UA_DataType const* type, std::string& out);
    // Room that writeSimpleDataValue needs: a UInt64 or Double value, both time stamps with
    // their picoseconds and the status (about 210 characters).
    static constexpr std::size_t kMaxSimpleDataValueLength = 256;
    // Writes at `at` the text append() writes for the DataValue, in one piece, when the
    // DataValue is what most data changes are: no value or a scalar Boolean or integer, a Good
    // or no status. Returns the end of the text; for any other DataValue null, and the room
    // holds nothing of use.
    char* writeSimpleDataValue(char* at, UA_DataValue const& value) const;
    // Writes at `at` the JSON string whose text is what encode() writes in one piece for the
    // DataValue (a scalar number or Boolean, Good or no status): quoted, its quotes escaped, in
    // the same pass, as a result that carries the text as a string needs it. Needs room for
    // 2 * kMaxSimpleDataValueLength + 2 bytes. Returns the end; for any other DataValue null.
    char* writeQuotedDataValue(char* at, UA_DataValue const& value) const;

    // Invalid UTF-8 sequences replaced since construction.
    std::size_t replacementCount() const { return replacements_; }

    // Appends a JSON string literal of the bytes, invalid UTF-8 replaced by U+FFFD; returns
    // how many sequences were replaced.
    static std::size_t appendQuoted(std::string& out, char const* data, std::size_t length);
    // The bytes as valid UTF-8, invalid sequences replaced by U+FFFD (no quoting, no escapes).
    static std::string validUtf8(char const* data, std::size_t length);

private:
    void value(std::string& out, void const* p, UA_DataType const* type, unsigned depth);
    void variant(std::string& out, UA_Variant const& v, unsigned depth);
    // The members of a Variant that has a type, without braces (a DataValue writes them inline).
    void variantMembers(std::string& out, UA_Variant const& v, unsigned depth);
    void variantValue(std::string& out, UA_Variant const& v, unsigned depth);
    void dataValue(std::string& out, UA_DataValue const& dv, unsigned depth);
    // writeSimpleDataValue, and with `floating` a finite scalar Float or Double as well (what
    // encode() takes; a data change's floating value is respelled after it is written, so the
    // monitoring's writer leaves those to append()).
    // With `Quoted`, the text as it stands inside a JSON string.
    template <bool Quoted = false>
    char* writeScalarDataValue(char* at, UA_DataValue const& dv, bool floating) const;
    // Room that writeDataValueTail needs: both time stamps with their picoseconds, and a Good
    // status in the complete form.
    static constexpr std::size_t kMaxDataValueTailLength = 192;
    // Writes at `at` the DataValue's members after its value and a status that is not Good:
    // the time stamps and picoseconds and, in the complete form, the defaults the compact form
    // leaves out. `first`: nothing was written inside the braces yet. Returns the end.
    template <bool Quoted = false>
    char* writeDataValueTail(char* at, UA_DataValue const& dv, bool first) const;
    void extensionObject(std::string& out, UA_ExtensionObject const& eo, unsigned depth);
    void structure(std::string& out, void const* p, UA_DataType const* type, unsigned depth, bool typed);
    void diagnosticInfo(std::string& out, UA_DiagnosticInfo const& di, unsigned depth);
    void string(std::string& out, UA_String const& s);

    UaJsonForm form_;
    std::size_t replacements_ = 0;
};

}  // namespace xq::torvan::datatype
