// Hand-built data types for the value codec tests: a structure with optional fields, a union
// and a nested structure, in the stack's member layout, with their C structs.
#pragma once

#include <cstddef>

#include <open62541/types.h>

namespace xq::torvan::datatype::testing {

// Members must keep the order of optionalMembers in types(), since paddings are derived from it. A
// null pointer means the field is absent.
struct Optionals {
    UA_Int32 id;
    UA_String* note;       // optional scalar
    std::size_t tagsSize;  // optional array
    UA_UInt16* tags;
};

struct Choice {
    UA_UInt32 switchField;  // 0 none, 1 number, 2 text
    union {
        UA_Int32 number;
        UA_String text;
    } fields;
};

// Covers a plain member, an array of another custom type and an ExtensionObject in one value.
struct Outer {
    UA_Range range;
    std::size_t choicesSize;
    Choice* choices;
    UA_ExtensionObject any;
};

// Indices into types().
enum : std::size_t { kOptionals = 0, kChoice = 1, kOuter = 2 };

// Returns the same three static types on each call, so their addresses are stable and callers must
// not free them.
inline UA_DataType* types() {
    // Each padding is the gap after the previous member: with 8-byte pointers note starts at 8 and
    // Id ends at 4, giving 4.
    static UA_DataTypeMember optionalMembers[] = {
        {"Id", &UA_TYPES[UA_TYPES_INT32], 0, false, false},
        {"Note", &UA_TYPES[UA_TYPES_STRING], offsetof(Optionals, note) - sizeof(UA_Int32), false, true},
        {"Tags", &UA_TYPES[UA_TYPES_UINT16], 0, true, true},
    };
    // Declared before outerMembers, which takes the address of the Choice entry before that entry
    // is filled.
    static UA_DataType all[3];
    // Both members overlap, so both paddings count from the start of the struct and include the
    // switch field.
    static UA_DataTypeMember choiceMembers[] = {
        {"Number", &UA_TYPES[UA_TYPES_INT32], offsetof(Choice, fields), false, false},
        {"Text", &UA_TYPES[UA_TYPES_STRING], offsetof(Choice, fields), false, false},
    };
    static UA_DataTypeMember outerMembers[] = {
        {"Range", &UA_TYPES[UA_TYPES_RANGE], 0, false, false},
        {"Choices", &all[kChoice], offsetof(Outer, choicesSize) - sizeof(UA_Range), true, false},
        {"Any", &UA_TYPES[UA_TYPES_EXTENSIONOBJECT], offsetof(Outer, any) - offsetof(Outer, choices) - sizeof(void*),
         false, false},
    };
    // A static initialiser runs once, even with concurrent first calls, so the table is filled
    // before anyone receives it.
    static bool const built = [] {
        all[kOptionals] = UA_DataType{"Optionals",
                                      UA_NODEID_NUMERIC(2, 5001),
                                      UA_NODEID_NUMERIC(2, 5011),
                                      sizeof(Optionals),
                                      UA_DATATYPEKIND_OPTSTRUCT,
                                      false,
                                      false,
                                      3,
                                      optionalMembers};
        all[kChoice] = UA_DataType{"Choice",
                                   UA_NODEID_NUMERIC(2, 5002),
                                   UA_NODEID_NUMERIC(2, 5012),
                                   sizeof(Choice),
                                   UA_DATATYPEKIND_UNION,
                                   false,
                                   false,
                                   2,
                                   choiceMembers};
        all[kOuter] = UA_DataType{"Outer",
                                  UA_NODEID_NUMERIC(2, 5003),
                                  UA_NODEID_NUMERIC(2, 5013),
                                  sizeof(Outer),
                                  UA_DATATYPEKIND_STRUCTURE,
                                  false,
                                  false,
                                  3,
                                  outerMembers};
        return true;
    }();
    (void)built;
    return all;
}

inline UA_DataTypeArray const* customTypes() {
    // The count must match the size of the table in types(). The final false keeps the stack from
    // freeing these static types.
    static UA_DataTypeArray const array{nullptr, 3, types(), false};
    return &array;
}

}  // namespace xq::torvan::datatype::testing
