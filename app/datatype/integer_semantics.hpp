// Integer semantics: the names of the bits of an option-set integer (AccessLevel, WriteMask)
// or of the values of an enumeration integer (NodeClass, ValueRank), as the value editor shows
// and edits them and as display texts name them.
//
//     IntegerSemanticMetadata const* s = attributeIntegerSemantic(17);   // AccessLevel
//     formatIntegerSemantic(0x81, *s);        // "CurrentRead + unknown 0x80 · 0x81"
//     encodeIntegerSemantic(*s);              // {"kind":"optionSet","name":"AccessLevelType",...}
//
// The built-in semantics are built once, on first use, thread-safely, and live until the
// program exits; callers get pointers into them and never own them. Semantics of
// server-defined types are made with the same record and owned by their schema cache.
// Nothing here fails on its input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <open62541/types.h>

namespace xq::torvan::datatype {

enum class IntegerSemanticKind : std::uint32_t { Enumeration = 0, OptionSet = 1 };

struct IntegerOptionMetadata {
    std::string name;
    std::string value;  // decimal text: an option set's bit(s), an enumeration's number ("-1")
    std::string description;
};

struct IntegerSemanticMetadata {
    IntegerSemanticKind kind = IntegerSemanticKind::Enumeration;
    std::string name;
    std::uint32_t bitWidth = 0;
    bool isSigned = false;
    std::vector<IntegerOptionMetadata> options;
    bool byteStringStorage = false;
};

// The compact JSON form {"kind","name","bitWidth","signed","storage","options"}.
std::string encodeIntegerSemantic(IntegerSemanticMetadata const& semantic);
// The display text of a raw integer: "Browse, Read · 0x00000021", "Variable (2)".
std::string formatIntegerSemantic(std::uint64_t value, IntegerSemanticMetadata const& semantic);

// The built-in semantic of a namespace-0 data type, or null.
IntegerSemanticMetadata const* standardIntegerSemantic(UA_NodeId const& dataTypeId);
// The built-in semantic of an attribute's value by attribute id, or null.
IntegerSemanticMetadata const* attributeIntegerSemantic(unsigned int attributeId);

IntegerSemanticMetadata const* nodeClassSemantic();
IntegerSemanticMetadata const* permissionTypeSemantic();
IntegerSemanticMetadata const* accessRestrictionTypeSemantic();
IntegerSemanticMetadata const* attributeWriteMaskSemantic();
IntegerSemanticMetadata const* nodeAttributesMaskSemantic();
IntegerSemanticMetadata const* accessLevelTypeSemantic();
IntegerSemanticMetadata const* eventNotifierTypeSemantic();
IntegerSemanticMetadata const* accessLevelExTypeSemantic();
IntegerSemanticMetadata const* valueRankSemantic();

// An unsigned option set with integer storage.
IntegerSemanticMetadata makeOptionSetSemantic(std::string name, std::uint32_t bitWidth,
                                              std::vector<IntegerOptionMetadata> options);

}  // namespace xq::torvan::datatype
