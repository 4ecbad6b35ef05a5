/*
 * Checks that data types built at run time from a description have the memory layout and binary
 * encoding of the stack's compiled types. A test fills a description, wraps it in an
 * ExtensionObject and passes it to build(), which returns the type with its owner. The type is
 * then compared with a standard table entry or a C struct, and values pass through encode() and
 * expectRoundTrip(). An ExtensionObject only borrows its description, and a type lives only as
 * long as its owning array. Further tests cover refused descriptions and the enumeration values
 * and XML encoding ids kept beside the types.
 */
#include "datatype/runtime_data_type_builder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/types.h>
#include <open62541/types_generated.h>

#include "datatype/data_type_extras.hpp"

namespace xq::torvan::datatype {
namespace {

// A field of a hand-written definition: name, data type, value rank, optional flag.
struct FieldLine {
    char const* name;
    UA_NodeId dataType;
    // -1 marks a scalar and 1 a one-dimensional array; these are the two ranks used here.
    std::int32_t valueRank = -1;
    bool optional = false;
};

// Owns a StructureDescription built from field lines and hands it out as an ExtensionObject.
class StructureDescriptionFixture {
public:
    // structureType is raw: a server may send any 32-bit value.
    StructureDescriptionFixture(UA_NodeId id, char const* name, std::uint32_t structureType,
                                std::vector<FieldLine> const& fields, UA_NodeId encodingId = UA_NODEID_NULL) {
        UA_StructureDescription_init(&description_);
        UA_NodeId_copy(&id, &description_.dataTypeId);
        // The _ALLOC form copies the text, because the destructor frees every string in the
        // description. The name takes the namespace of the type id.
        description_.name = UA_QUALIFIEDNAME_ALLOC(id.namespaceIndex, name);
        UA_StructureDefinition& definition = description_.structureDefinition;
        UA_NodeId_copy(&encodingId, &definition.defaultEncodingId);
        static_assert(sizeof definition.structureType == sizeof structureType);
        // The bits are copied instead of cast, so a number outside the enumeration, such as
        // 0xFFF8F800, reaches the builder unchanged. The assertion above keeps the copy within the
        // field.
        std::memcpy(&definition.structureType, &structureType, sizeof structureType);
        // With no fields the stack returns its empty-array marker instead of allocating, and
        // clearing the description accepts that marker.
        definition.fields =
            static_cast<UA_StructureField*>(UA_Array_new(fields.size(), &UA_TYPES[UA_TYPES_STRUCTUREFIELD]));
        definition.fieldsSize = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            UA_StructureField& field = definition.fields[i];
            field.name = UA_STRING_ALLOC(fields[i].name);
            // A deep copy, so the description owns its ids and does not depend on the field lines
            // after construction.
            UA_NodeId_copy(&fields[i].dataType, &field.dataType);
            field.valueRank = fields[i].valueRank;
            field.isOptional = fields[i].optional;
        }
    }
    // Frees the name, the ids and the field array together, which is why everything above is
    // allocated or copied.
    ~StructureDescriptionFixture() { UA_StructureDescription_clear(&description_); }
    // A copy would hold the same pointers and both destructors would free them.
    StructureDescriptionFixture(StructureDescriptionFixture const&) = delete;
    StructureDescriptionFixture& operator=(StructureDescriptionFixture const&) = delete;

    UA_ExtensionObject object() {
        UA_ExtensionObject eo;
        // NoDelete leaves ownership with the fixture: the object need not be cleared, but it must
        // not be used after the fixture is gone.
        UA_ExtensionObject_setValueNoDelete(&eo, &description_, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
        return eo;
    }

private:
    UA_StructureDescription description_;
};

// A built type in calloc'ed memory (its address stays put for self references), released
// through the array deleter as the client releases registered types.
struct BuiltType {
    // Owns the type below. When a build is refused, both this and the type pointer stay null and
    // only the status says why.
    std::shared_ptr<UA_DataTypeArray> array;
    UA_DataType const* type = nullptr;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
};

// Pass customTypes when a member refers to a type that is neither in the stack's own table nor the
// type being built.
BuiltType build(UA_ExtensionObject const& description, UA_DataTypeArray const* customTypes = nullptr) {
    auto* type = static_cast<UA_DataType*>(std::calloc(1, sizeof(UA_DataType)));
    BuiltType result;
    result.status = buildDataType(*type, description, customTypes);
    if (result.status != UA_STATUSCODE_GOOD) {
        // Only the block itself is freed, since a refused type is left zeroed and holds nothing
        // else to release.
        std::free(type);
        return result;
    }
    // The array takes over the allocation here, so the type must not be freed by hand from now on.
    result.array = adoptDataTypeArray(makeDataTypeArray(type, 1));
    result.type = type;
    return result;
}

// Returns a shallow copy of the table's id; the fixture makes its own deep copy.
UA_NodeId typeId(std::size_t index) { return UA_TYPES[index].typeId; }

// Returns the binary encoding as a vector so that tests can compare it with literal bytes. A
// failed encoding is reported and the test goes on, because gtest's ASSERT macros need a function
// that returns void.
std::vector<std::uint8_t> encode(void const* value, UA_DataType const* type) {
    // An empty buffer asks the stack to allocate one of the right size, which is cleared below
    // after copying.
    UA_ByteString out = UA_BYTESTRING_NULL;
    EXPECT_EQ(UA_encodeBinary(value, type, &out), UA_STATUSCODE_GOOD);
    std::vector<std::uint8_t> bytes(out.data, out.data + out.length);
    UA_ByteString_clear(&out);
    return bytes;
}

// Decodes the bytes into a fresh value and checks it equals the original and re-encodes to
// the same bytes.
void expectRoundTrip(void const* value, UA_DataType const* type, std::vector<std::uint8_t> const& bytes,
                     UA_DataTypeArray const* customTypes) {
    // The bytes are borrowed and only read; the cast is needed because UA_ByteString has no const
    // form.
    UA_ByteString in{bytes.size(), const_cast<UA_Byte*>(bytes.data())};
    void* decoded = UA_new(type);
    UA_DecodeBinaryOptions options{customTypes};
    // A failure here leaves only this helper, not the calling test, and skips the comparisons that
    // need a decoded value.
    ASSERT_EQ(UA_decodeBinary(&in, decoded, type, &options), UA_STATUSCODE_GOOD);
    // Compares by content, following strings, arrays and optional pointers, so different addresses
    // do not matter.
    EXPECT_EQ(UA_order(value, decoded, type), UA_ORDER_EQ);
    EXPECT_EQ(encode(decoded, type), bytes);
    UA_delete(decoded, type);
}

// Every standard structure, described by its own member table, builds into the layout the
// stack's generated C code has: same size, padding, member types and flags.
TEST(RuntimeDataTypeBuilder, StandardStructuresGetTheStacksLayout) {
    std::size_t compared = 0;
    for (std::size_t t = 0; t < UA_TYPES_COUNT; ++t) {
        UA_DataType const& standard = UA_TYPES[t];
        // Built-in types, enumerations and other kinds are skipped, because the description built
        // below is for a plain structure.
        if (standard.typeKind != UA_DATATYPEKIND_STRUCTURE) {
            continue;
        }
        SCOPED_TRACE(standard.typeName);
        std::vector<FieldLine> fields;
        for (std::size_t m = 0; m < standard.membersSize; ++m) {
            UA_DataTypeMember const& member = standard.members[m];
            // The member table is turned back into a description: an array flag becomes rank 1,
            // anything else -1. No member is marked optional, as plain structures have none.
            fields.push_back({member.memberName, member.memberType->typeId, member.isArray ? 1 : -1, false});
        }
        StructureDescriptionFixture description(standard.typeId, standard.typeName, UA_STRUCTURETYPE_STRUCTURE, fields,
                                                standard.binaryEncodingId);
        BuiltType built = build(description.object());
        ASSERT_EQ(built.status, UA_STATUSCODE_GOOD);
        UA_DataType const& type = *built.type;
        EXPECT_STREQ(type.typeName, standard.typeName);
        EXPECT_TRUE(UA_NodeId_equal(&type.typeId, &standard.typeId));
        EXPECT_TRUE(UA_NodeId_equal(&type.binaryEncodingId, &standard.binaryEncodingId));
        EXPECT_EQ(type.typeKind, standard.typeKind);
        EXPECT_EQ(type.memSize, standard.memSize);
        EXPECT_EQ(type.pointerFree, standard.pointerFree);
        ASSERT_EQ(type.membersSize, standard.membersSize);
        for (std::size_t m = 0; m < standard.membersSize; ++m) {
            SCOPED_TRACE(standard.members[m].memberName);
            EXPECT_STREQ(type.members[m].memberName, standard.members[m].memberName);
            // Compares addresses, not contents: the builder must point to the stack's own table
            // entries instead of making copies.
            EXPECT_EQ(type.members[m].memberType, standard.members[m].memberType);
            // Padding is the gap after the previous member, so one wrong value would shift every
            // later member.
            EXPECT_EQ(type.members[m].padding, standard.members[m].padding);
            EXPECT_EQ(type.members[m].isArray, standard.members[m].isArray);
            EXPECT_EQ(type.members[m].isOptional, standard.members[m].isOptional);
        }
        ++compared;
    }
    // Guards against a loop that skips nearly everything and passes without having compared much.
    EXPECT_GT(compared, 200u);
}

// A built standard structure encodes a value exactly as the stack's own description does.
TEST(RuntimeDataTypeBuilder, BuiltStandardStructureEncodesLikeTheStack) {
    UA_DataType const& standard = UA_TYPES[UA_TYPES_READVALUEID];
    std::vector<FieldLine> fields;
    for (std::size_t m = 0; m < standard.membersSize; ++m) {
        fields.push_back({standard.members[m].memberName, standard.members[m].memberType->typeId,
                          standard.members[m].isArray ? 1 : -1});
    }
    // No encoding id is given, so it stays null; encoding the bare structure does not need it.
    StructureDescriptionFixture description(standard.typeId, "ReadValueId", UA_STRUCTURETYPE_STRUCTURE, fields);
    BuiltType built = build(description.object());
    ASSERT_EQ(built.status, UA_STATUSCODE_GOOD);

    UA_ReadValueId value;
    UA_ReadValueId_init(&value);
    // The strings point at literals, so this value must not be cleared.
    value.nodeId = UA_NODEID_STRING(2, const_cast<char*>("Tank.Level"));
    value.attributeId = UA_ATTRIBUTEID_VALUE;
    value.indexRange = UA_STRING(const_cast<char*>("1:2"));
    value.dataEncoding = UA_QUALIFIEDNAME(0, const_cast<char*>("Default Binary"));
    auto bytes = encode(&value, &standard);
    // The same memory is read through both descriptions. Equal bytes therefore show that the built
    // type finds each member at its place in UA_ReadValueId.
    EXPECT_EQ(encode(&value, built.type), bytes);
    expectRoundTrip(&value, built.type, bytes, built.array.get());
}

// C mirrors of the generated code the stack would emit for the run-time types below.
struct InnerC {
    // Where double is aligned to 8 bytes, the 9 bytes of data take 16. The built size must include
    // those 7 trailing bytes, or arrays of this type would step wrongly.
    double x;
    std::uint8_t y;
};
struct OuterC {
    std::uint8_t flag;
    InnerC inner;
    std::uint16_t z;
    // An array member takes two slots, the length and then the pointer.
    std::size_t tagsSize;
    UA_String* tags;
    std::uint8_t last;
};
struct OptionalC {
    std::int32_t a;
    // An absent optional scalar is a null pointer. An optional array needs no extra pointer level:
    // it keeps its length and pointer, as d shows.
    double* b;
    UA_String* c;
    std::size_t dSize;
    std::int32_t* d;
    std::uint8_t e;
};
// The fixed underlying type lets the tests cast 2 and 3 to it although no enumerators exist for
// them.
enum class SwitchC : int { none };
struct UnionC {
    SwitchC switchField;
    union {
        std::int32_t a;
        UA_String b;
        // An array inside a union keeps its length and pointer together in one struct, so both
        // share the union's storage.
        struct {
            std::size_t cSize;
            double* c;
        } c;
    } fields;
};

UA_NodeId custom(UA_UInt32 id) { return UA_NODEID_NUMERIC(2, id); }

TEST(RuntimeDataTypeBuilder, NestedRunTimeStructuresFollowCLayout) {
    StructureDescriptionFixture innerDescription(custom(3001), "Inner", UA_STRUCTURETYPE_STRUCTURE,
                                                 {{"x", typeId(UA_TYPES_DOUBLE)}, {"y", typeId(UA_TYPES_BYTE)}},
                                                 custom(3002));
    BuiltType inner = build(innerDescription.object());
    ASSERT_EQ(inner.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(inner.type->memSize, sizeof(InnerC));
    EXPECT_TRUE(inner.type->pointerFree);

    StructureDescriptionFixture outerDescription(custom(3010), "Outer", UA_STRUCTURETYPE_STRUCTURE,
                                                 {{"flag", typeId(UA_TYPES_BYTE)},
                                                  {"inner", custom(3001)},
                                                  {"z", typeId(UA_TYPES_UINT16)},
                                                  {"tags", typeId(UA_TYPES_STRING), 1},
                                                  {"last", typeId(UA_TYPES_BYTE)}});
    // The inner array is what lets the builder resolve id 3001, which is not in the stack's table.
    BuiltType outer = build(outerDescription.object(), inner.array.get());
    ASSERT_EQ(outer.status, UA_STATUSCODE_GOOD);
    UA_DataType const& type = *outer.type;
    EXPECT_EQ(type.memSize, sizeof(OuterC));
    EXPECT_FALSE(type.pointerFree);
    // The outer type points at the inner one without copying it, so the inner type must outlive
    // it. Declaring inner first ensures this, as locals are destroyed in reverse order.
    EXPECT_EQ(type.members[1].memberType, inner.type);
    EXPECT_EQ(type.members[0].padding, offsetof(OuterC, flag));
    // On a common 64-bit platform inner starts at 8 and flag ends at 1, giving a padding of 7.
    EXPECT_EQ(type.members[1].padding, offsetof(OuterC, inner) - sizeof(std::uint8_t));
    EXPECT_EQ(type.members[2].padding, offsetof(OuterC, z) - offsetof(OuterC, inner) - sizeof(InnerC));
    // On the same platform z ends at 26 and tagsSize starts at 32, giving a padding of 6.
    EXPECT_EQ(type.members[3].padding, offsetof(OuterC, tagsSize) - offsetof(OuterC, z) - sizeof(std::uint16_t));
    // The previous array ends after its pointer, so the gap is measured from there and not from
    // its length.
    EXPECT_EQ(type.members[4].padding, offsetof(OuterC, last) - offsetof(OuterC, tags) - sizeof(UA_String*));

    UA_String tags[2] = {UA_STRING(const_cast<char*>("a")), UA_STRING(const_cast<char*>("bc"))};
    OuterC value{7, {1.5, 9}, 0x0102, 2, tags, 0xEE};
    // Padding is not encoded. The 28 bytes are flag, 1.5 as a little-endian double, y, z as 2 and
    // 1, the array length 2, each string behind its 4-byte length, and last.
    std::vector<std::uint8_t> expected = {7, 0, 0, 0, 0, 0, 0,   0xF8, 0x3F, 9, 2, 1,   2,   0,
                                          0, 0, 1, 0, 0, 0, 'a', 2,    0,    0, 0, 'b', 'c', 0xEE};
    auto bytes = encode(&value, &type);
    EXPECT_EQ(bytes, expected);

    // Puts the outer type in front of the inner array so that both can be found while decoding.
    // The final false means this stack object does not own the types.
    UA_DataTypeArray chain{inner.array.get(), 1, outer.type, false};
    expectRoundTrip(&value, &type, bytes, &chain);
}

TEST(RuntimeDataTypeBuilder, OptionalFieldsArePointersBehindAnEncodingMask) {
    StructureDescriptionFixture description(custom(3020), "WithOptions", UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS,
                                            {{"a", typeId(UA_TYPES_INT32)},
                                             {"b", typeId(UA_TYPES_DOUBLE), -1, true},
                                             {"c", typeId(UA_TYPES_STRING), -1, true},
                                             {"d", typeId(UA_TYPES_INT32), 1, true},
                                             {"e", typeId(UA_TYPES_BYTE)}});
    BuiltType built = build(description.object());
    ASSERT_EQ(built.status, UA_STATUSCODE_GOOD);
    UA_DataType const& type = *built.type;
    EXPECT_EQ(type.typeKind, UA_DATATYPEKIND_OPTSTRUCT);
    EXPECT_EQ(type.memSize, sizeof(OptionalC));
    // Measured to the pointer, not to a double: with 8-byte pointers b starts at 8 and a ends at
    // 4, so the padding is 4.
    EXPECT_EQ(type.members[1].padding, offsetof(OptionalC, b) - sizeof(std::int32_t));
    EXPECT_TRUE(type.members[1].isOptional);
    EXPECT_FALSE(type.members[0].isOptional);
    EXPECT_TRUE(type.members[3].isArray);

    UA_String text = UA_STRING(const_cast<char*>("hi"));
    std::int32_t numbers[1] = {-1};
    struct Case {
        char const* name;
        OptionalC value;
        std::vector<std::uint8_t> bytes;
    };
    // The first four bytes are the mask, in which only optional fields have a bit: b is 1, c is 2
    // and d is 4. The string case therefore starts with 2 and the array case with 4, while a and e
    // are written every time.
    Case const cases[] = {
        {"all absent", OptionalC{5, nullptr, nullptr, 0, nullptr, 1}, {0, 0, 0, 0, 5, 0, 0, 0, 1}},
        {"string only", OptionalC{5, nullptr, &text, 0, nullptr, 1}, {2, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 'h', 'i', 1}},
        {"array only",
         OptionalC{5, nullptr, nullptr, 1, numbers, 1},
         {4, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = encode(&c.value, &type);
        EXPECT_EQ(bytes, c.bytes);
        expectRoundTrip(&c.value, &type, bytes, built.array.get());
    }
}

TEST(RuntimeDataTypeBuilder, UnionMembersSitBehindTheSwitchField) {
    StructureDescriptionFixture description(
        custom(3030), "Choice", UA_STRUCTURETYPE_UNION,
        {{"a", typeId(UA_TYPES_INT32)}, {"b", typeId(UA_TYPES_STRING)}, {"c", typeId(UA_TYPES_DOUBLE), 1}});
    BuiltType built = build(description.object());
    ASSERT_EQ(built.status, UA_STATUSCODE_GOOD);
    UA_DataType const& type = *built.type;
    EXPECT_EQ(type.typeKind, UA_DATATYPEKIND_UNION);
    EXPECT_EQ(type.memSize, sizeof(UnionC));
    for (std::size_t m = 0; m < 3; ++m) {
        // Union members overlap, so each padding counts from the start of the struct and not from
        // the end of the previous member.
        EXPECT_EQ(type.members[m].padding, offsetof(UnionC, fields));
    }

    // Switch value 0 selects no member, so only the four switch bytes are written.
    UnionC none{};
    EXPECT_EQ(encode(&none, &type), (std::vector<std::uint8_t>{0, 0, 0, 0}));

    UnionC text{};
    // Switch values count members from 1, so 2 selects b.
    text.switchField = static_cast<SwitchC>(2);
    text.fields.b = UA_STRING(const_cast<char*>("hi"));
    auto bytes = encode(&text, &type);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{2, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}));
    expectRoundTrip(&text, &type, bytes, built.array.get());

    double one[1] = {1.0};
    UnionC array{};
    array.switchField = static_cast<SwitchC>(3);
    // Switch 3 selects c: the encoding is the switch, the array length 1 and the eight bytes of
    // 1.0.
    array.fields.c = {1, one};
    bytes = encode(&array, &type);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    expectRoundTrip(&array, &type, bytes, built.array.get());
}

TEST(RuntimeDataTypeBuilder, SelfReferenceThroughAnArrayBuildsARecursiveType) {
    StructureDescriptionFixture description(custom(3040), "TreeNode", UA_STRUCTURETYPE_STRUCTURE,
                                            {{"name", typeId(UA_TYPES_STRING)}, {"children", custom(3040), 1}});
    // No custom types are passed: the builder must recognise the id of the type it is building.
    // This works through an array because the member is only a length and a pointer, so the size
    // stays finite.
    BuiltType built = build(description.object());
    ASSERT_EQ(built.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(built.type->members[1].memberType, built.type);

    struct TreeC {
        UA_String name;
        std::size_t childrenSize;
        TreeC* children;
    };
    // Stops the test on a mismatch, since encoding with a wrong size would read outside the TreeC
    // values.
    ASSERT_EQ(built.type->memSize, sizeof(TreeC));
    TreeC leaf{UA_STRING(const_cast<char*>("leaf")), 0, nullptr};
    TreeC root{UA_STRING(const_cast<char*>("root")), 1, &leaf};
    auto bytes = encode(&root, built.type);
    // The root takes 4 + 4 bytes for its name and 4 for the child count; the leaf takes 4 + 4 for
    // its name and 4 for a count of zero, 24 in all.
    EXPECT_EQ(bytes.size(), 4u + 4 + 4 + (4 + 4 + 4));
    expectRoundTrip(&root, built.type, bytes, built.array.get());
}

TEST(RuntimeDataTypeBuilder, DescriptionsThatCannotBeLaidOutAreRefused) {
    struct Case {
        char const* name;
        std::uint32_t structureType;
        std::vector<FieldLine> fields;
        UA_StatusCode expected;
    };
    std::vector<FieldLine> tooManyOptional;
    // The encoding mask has 32 bits, so 33 optional fields are the smallest number that cannot
    // fit.
    for (int i = 0; i < 33; ++i) {
        tooManyOptional.push_back({"o", typeId(UA_TYPES_INT32), -1, true});
    }
    // A structure holding itself by value would have no finite size. The last two cases have no
    // fields, so the structure type alone must cause the refusal.
    Case const cases[] = {
        {"contains itself", UA_STRUCTURETYPE_STRUCTURE, {{"self", custom(3050)}}, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"unknown member type", UA_STRUCTURETYPE_STRUCTURE, {{"m", custom(9999)}}, UA_STATUSCODE_BADDATATYPEIDUNKNOWN},
        {"33 optional fields", UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS, tooManyOptional,
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"unknown structure type", 9, {}, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"structure type outside the enumeration", 0xFFF8F800u, {}, UA_STATUSCODE_BADINVALIDARGUMENT},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StructureDescriptionFixture description(custom(3050), "Bad", c.structureType, c.fields);
        UA_DataType type;
        // Filling the type with garbage first shows that the builder does the zeroing and does not
        // rely on the caller.
        std::memset(&type, 0xAB, sizeof type);
        // Called directly instead of through build(), which would free the type before it could be
        // inspected.
        EXPECT_EQ(buildDataType(type, description.object(), nullptr), c.expected);
        UA_DataType zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&type, &zero, sizeof type), 0) << "a refused type is left zeroed";
    }

    // An initialised but empty ExtensionObject holds no decoded description, which is a different
    // error from a bad one.
    UA_ExtensionObject encoded;
    UA_ExtensionObject_init(&encoded);
    UA_DataType type;
    EXPECT_EQ(buildDataType(type, encoded, nullptr), UA_STATUSCODE_BADDECODINGERROR);
}

TEST(RuntimeDataTypeBuilder, AbstractNumberFieldsTravelAsVariants) {
    StructureDescriptionFixture description(custom(3060), "Reading", UA_STRUCTURETYPE_STRUCTURE,
                                            {{"value", UA_NODEID_NUMERIC(0, UA_NS0ID_NUMBER)},
                                             {"any", UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE)},
                                             {"body", UA_NODEID_NUMERIC(0, UA_NS0ID_STRUCTURE)}});
    BuiltType built = build(description.object());
    ASSERT_EQ(built.status, UA_STATUSCODE_GOOD);
    // Abstract types have no layout of their own, so the value must carry its actual type: a
    // Variant for Number and BaseDataType, an ExtensionObject for Structure.
    EXPECT_EQ(built.type->members[0].memberType, &UA_TYPES[UA_TYPES_VARIANT]);
    EXPECT_EQ(built.type->members[1].memberType, &UA_TYPES[UA_TYPES_VARIANT]);
    EXPECT_EQ(built.type->members[2].memberType, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
}

TEST(RuntimeDataTypeBuilder, EnumerationsKeepTheirValuesBesideTheType) {
    UA_EnumDescription description;
    UA_EnumDescription_init(&description);
    description.dataTypeId = UA_NODEID_NUMERIC(2, 3070);
    description.name = UA_QUALIFIEDNAME(2, const_cast<char*>("PumpMode"));
    UA_EnumField fields[3];
    for (auto& f : fields) {
        UA_EnumField_init(&f);
    }
    fields[0].value = -1;
    fields[0].name = UA_STRING(const_cast<char*>("Off"));
    fields[1].value = 1;
    // This field has no name, only a display name, and the expected list below shows that the
    // display name is used instead.
    fields[1].displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>("Manual"));
    fields[2].value = 4;
    fields[2].name = UA_STRING(const_cast<char*>("Auto"));
    description.enumDefinition.fields = fields;
    description.enumDefinition.fieldsSize = 3;
    // Built-in type ids start at 1 and table indices at 0, so Int32 at index 5 has the id 6.
    description.builtInType = UA_TYPES_INT32 + 1;
    UA_ExtensionObject eo;
    UA_ExtensionObject_setValueNoDelete(&eo, &description, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);

    BuiltType built = build(eo);
    ASSERT_EQ(built.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(built.type->typeKind, UA_DATATYPEKIND_ENUM);
    EXPECT_EQ(built.type->memSize, sizeof(UA_Int32));
    EXPECT_EQ(built.type->membersSize, 0u);
    EXPECT_STREQ(built.type->typeName, "PumpMode");
    // The type itself has no members, so names and values are looked up from the type's address.
    // Order, gaps and the negative value are kept.
    EXPECT_EQ(enumValuesOf(built.type), (std::vector<EnumValue>{{"Off", -1}, {"Manual", 1}, {"Auto", 4}}));

    std::int32_t value = 4;
    auto bytes = encode(&value, built.type);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{4, 0, 0, 0}));
    expectRoundTrip(&value, built.type, bytes, built.array.get());

    // Clearing the type drops its values; a later type at the same address starts clean.
    UA_DataType* type = const_cast<UA_DataType*>(built.type);
    clearDataType(*type);
    // Kind and id are set back by hand so that the type looks like the same enumeration again;
    // values left over for this address would then show up.
    type->typeKind = UA_DATATYPEKIND_ENUM;
    type->typeId = UA_NODEID_NUMERIC(2, 3070);
    EXPECT_TRUE(enumValuesOf(type).empty());
    // The array still owns this block and releases it when the test ends, so the hand-set kind and
    // id are wiped first.
    std::memset(static_cast<void*>(type), 0, sizeof(UA_DataType));
}

TEST(RuntimeDataTypeBuilder, SimpleTypesTakeTheirBuiltInLayout) {
    struct Case {
        UA_Byte builtIn;
        UA_StatusCode status;
        std::size_t standard;
    };
    // The accepted ids run from 1 to 25, so 0 and 26 test both sides of the range. The third
    // column is not read for refused ids.
    Case const cases[] = {
        {6, UA_STATUSCODE_GOOD, UA_TYPES_INT32},           {12, UA_STATUSCODE_GOOD, UA_TYPES_STRING},
        {25, UA_STATUSCODE_GOOD, UA_TYPES_DIAGNOSTICINFO}, {0, UA_STATUSCODE_BADINVALIDARGUMENT, 0},
        {26, UA_STATUSCODE_BADINVALIDARGUMENT, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.builtIn));
        UA_SimpleTypeDescription description;
        UA_SimpleTypeDescription_init(&description);
        description.dataTypeId = UA_NODEID_NUMERIC(2, 3080);
        description.name = UA_QUALIFIEDNAME(2, const_cast<char*>("Percent"));
        description.builtInType = c.builtIn;
        UA_ExtensionObject eo;
        UA_ExtensionObject_setValueNoDelete(&eo, &description, &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
        BuiltType built = build(eo);
        // Must stop the test on a mismatch, because the type pointer is null after a refusal.
        ASSERT_EQ(built.status, c.status);
        if (c.status == UA_STATUSCODE_GOOD) {
            EXPECT_EQ(built.type->typeKind, UA_TYPES[c.standard].typeKind);
            EXPECT_EQ(built.type->memSize, UA_TYPES[c.standard].memSize);
            EXPECT_TRUE(UA_NodeId_equal(&built.type->typeId, &description.dataTypeId));
        }
    }
}

TEST(DataTypeExtras, NamespaceZeroTablesComeFromTheStandardDictionary) {
    auto nodeClass = enumValuesOf(&UA_TYPES[UA_TYPES_NODECLASS]);
    // Zero plus the eight single-bit values from 1 to 128 make nine entries, listed in ascending
    // order.
    ASSERT_EQ(nodeClass.size(), 9u);
    EXPECT_EQ(nodeClass.front(), (EnumValue{"Unspecified", 0}));
    EXPECT_EQ(nodeClass.back(), (EnumValue{"View", 128}));
    EXPECT_EQ(enumValuesOf(&UA_TYPES[UA_TYPES_BROWSEDIRECTION]).size(), 4u);
    // A type that is not an enumeration gives an empty list, not an error.
    EXPECT_TRUE(enumValuesOf(&UA_TYPES[UA_TYPES_INT32]).empty());

    EXPECT_EQ(xmlEncodingIdOf(&UA_TYPES[UA_TYPES_READVALUEID]),
              (xq::NodeId{0, UA_NS0ID_READVALUEID_ENCODING_DEFAULTXML}));
    EXPECT_EQ(xmlEncodingIdOf(&UA_TYPES[UA_TYPES_ARGUMENT]), (xq::NodeId{0, UA_NS0ID_ARGUMENT_ENCODING_DEFAULTXML}));
    // A type without an XML encoding id gives a null id, which callers can test for.
    EXPECT_TRUE(xmlEncodingIdOf(&UA_TYPES[UA_TYPES_INT32]).isNull());
}

}  // namespace
}  // namespace xq::torvan::datatype
