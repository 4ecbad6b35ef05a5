/*
 * Exercises Variant as an owning C++ layer over UA_Variant: how content is classified, copied,
 * moved and replaced, how typed reads are checked, and how array shapes map to flat indexes. The
 * tests go through the public methods and cast to UA_Variant where they need a raw state those
 * methods do not produce or report. Many cases pair a result with a pointer comparison, because
 * equal values alone would not reveal shared storage. Failing calls are checked by exception type,
 * and the shape tests also compare the message.
 */
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include <xq/types/node_class.hpp>
#include <xq/types/string.hpp>
#include <xq/types/variant.hpp>

namespace {

using xq::Variant;
using Kind = Variant::ContentType;

UA_DataType const* int32Type() { return &UA_TYPES[UA_TYPES_INT32]; }

// Expects `call` to throw exactly E with the given message.
template <typename E, typename F>
void expectThrowWithMessage(F call, char const* message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (E const& e) {
        // std::out_of_range derives from std::logic_error, so a handler for the latter also takes
        // the former, and the message tells them apart. An exception of an unrelated type leaves
        // the helper and fails the test in gtest.
        EXPECT_STREQ(e.what(), message);
    }
}

Variant arrayOf(std::size_t count) {
    std::vector<std::int32_t> values(count);
    // Values differ from their indexes beyond element 0, so arrayOf(4) holds 0, 10, 20, 30 and a
    // mix-up of the two shows.
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<std::int32_t>(i * 10);
    }
    // The vector dies on return, so the Variant has to hold its own copy of the elements.
    return Variant{std::span<std::int32_t const>{values}};
}

TEST(VariantContent, KindFollowsTypeLengthAndDataPointer) {
    Variant empty;
    Variant scalar{std::int32_t{7}};
    // A type alone gives a scalar with a zeroed value, while a type plus a count gives an array,
    // even for count 0.
    Variant defaultScalar{int32Type()};
    Variant zeroCount{int32Type(), 0};
    Variant marker{int32Type(), 0};
    // The stack's own marker for an array without elements.
    reinterpret_cast<UA_Variant*>(&marker)->data = UA_EMPTY_ARRAY_SENTINEL;
    Variant four = arrayOf(4);

    struct Case {
        char const* name;
        // A reference keeps the Variants above under test themselves; a copy could change the raw
        // marker state.
        Variant const& v;
        Kind kind;
        // The length is 0 for scalars as well as for empty arrays, so it cannot tell the kinds
        // apart. An array without explicit dimensions still reports one.
        std::size_t length;
        std::size_t dimensions;
        // The marker is a non-null raw pointer, but data() is expected to report it as null, so
        // callers do not mistake it for readable memory.
        bool nullData;
    };
    for (Case const& c :
         {Case{"empty", empty, Kind::Empty, 0, 0, true}, Case{"scalar", scalar, Kind::Scalar, 0, 0, false},
          Case{"default scalar", defaultScalar, Kind::Scalar, 0, 0, false},
          Case{"array of 0", zeroCount, Kind::Array, 0, 1, true},
          Case{"empty-array marker", marker, Kind::Array, 0, 1, true},
          Case{"array of 4", four, Kind::Array, 4, 1, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.v.contentType(), c.kind);
        EXPECT_EQ(c.v.isEmpty(), c.kind == Kind::Empty);
        EXPECT_EQ(c.v.isScalar(), c.kind == Kind::Scalar);
        EXPECT_EQ(c.v.isArray(), c.kind == Kind::Array);
        EXPECT_EQ(c.v.arrayLength(), c.length);
        EXPECT_EQ(c.v.dimensions(), c.dimensions);
        EXPECT_EQ(c.v.data() == nullptr, c.nullData);
    }
    EXPECT_EQ(*defaultScalar.scalarData<std::int32_t>(), 0);
}

TEST(VariantContent, TextConstructorsAndAssignmentMakeStringScalars) {
    Variant fromC = "Pump";
    Variant fromStd{std::string{"Tank"}};
    Variant fromNull{static_cast<char const*>(nullptr)};
    EXPECT_EQ(*fromC.scalarData<xq::String>(), "Pump");
    EXPECT_EQ(*fromStd.scalarData<xq::String>(), "Tank");
    // A null C string still yields a String scalar whose data is null, not an empty Variant.
    EXPECT_TRUE(fromNull.isScalar());
    EXPECT_EQ(fromNull.scalarData<xq::String>()->data, nullptr);

    fromC = std::string{"Valve"};
    EXPECT_EQ(*fromC.scalarData<xq::String>(), "Valve");
    fromC = "Motor";
    EXPECT_EQ(*fromC.scalarData<xq::String>(), "Motor");
}

TEST(VariantContent, CopiesAreDeepAndMovesEmptyTheSource) {
    Variant original{xq::String{"deep"}};
    Variant copy(original);
    EXPECT_NE(copy.data(), original.data());
    EXPECT_EQ(*copy.scalarData<xq::String>(), "deep");

    Variant moved(std::move(original));
    // Reading the source after the move is deliberate: it must be left empty, and it is assigned
    // to again further down.
    EXPECT_TRUE(original.isEmpty());
    EXPECT_EQ(*moved.scalarData<xq::String>(), "deep");

    // Self-assignment through an alias. If the old content were released before the new one was
    // read, the text would be lost.
    auto const& self = copy;
    copy = self;
    EXPECT_EQ(*copy.scalarData<xq::String>(), "deep");
    auto& movedSelf = moved;
    moved = std::move(movedSelf);
    EXPECT_EQ(*moved.scalarData<xq::String>(), "deep");

    original = moved;
    EXPECT_EQ(*original.scalarData<xq::String>(), "deep");
    original = Variant{};
    EXPECT_TRUE(original.isEmpty());
}

TEST(VariantContent, CopiesOfNumberAndTextContentOfEveryShapeAreDeepAndReleaseCleanly) {
    // The shapes a release frees itself (numbers, texts) and one it leaves to the stack; each
    // copy outlives its source. Under ASan a wrong free shows as a leak or double free.
    std::vector<Variant> rows;
    rows.push_back(Variant{std::int32_t{7}});
    std::vector<double> samples(16, 78.3);
    rows.push_back(Variant{std::span<double const>{samples}});
    rows.push_back(Variant{xq::String{"Still 1 is heating"}});
    // Three string forms: one with bytes, one null, and one of length 0 whose data is set to the
    // stack's marker on the next line. The marker is not an allocation, so releasing the array
    // must not free it.
    UA_String texts[3] = {UA_STRING(const_cast<char*>("a")), UA_STRING_NULL, UA_STRING(const_cast<char*>(""))};
    texts[2].data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
    Variant textArray;
    UA_Variant view;
    // The view merely points at the local array and must not be cleared, as that would free stack
    // memory. The deep copy made next is what textArray owns.
    UA_Variant_setArray(&view, texts, 3, &UA_TYPES[UA_TYPES_STRING]);
    ASSERT_EQ(UA_Variant_copy(&view, reinterpret_cast<UA_Variant*>(&textArray)), UA_STATUSCODE_GOOD);
    rows.push_back(textArray);
    Variant shaped{std::span<double const>{samples}};
    shaped.setDimensions({4, 4});
    rows.push_back(shaped);
    rows.push_back(Variant{xq::NodeClass::Object});
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // Heap allocation lets the intermediate copy be destroyed before the comparison. If
        // assigned shared storage with it, UA_order would read freed memory. This covers copy
        // construction and copy assignment in one pass.
        auto* copy = new Variant(rows[row]);
        Variant assigned;
        assigned = *copy;
        delete copy;
        UA_Variant const& kept = *reinterpret_cast<UA_Variant const*>(&assigned);
        UA_Variant const& source = *reinterpret_cast<UA_Variant const*>(&rows[row]);
        EXPECT_TRUE(UA_order(&kept, &source, &UA_TYPES[UA_TYPES_VARIANT]) == UA_ORDER_EQ) << "row " << row;
        // A shared buffer would also compare equal, so the pointers are checked separately.
        EXPECT_NE(kept.data, source.data) << "row " << row;
    }
}

TEST(VariantContent, MovingAValueInTakesItsBytesAndNullsTheSource) {
    xq::String text{"moved"};
    // Remembered before the move, so that the later check can prove the same buffer was taken over
    // and not duplicated.
    UA_Byte const* bytes = text.data;
    Variant v{std::move(text)};
    EXPECT_EQ(text.data, nullptr);
    EXPECT_EQ(text.length, 0u);
    EXPECT_EQ(v.scalarData<xq::String>()->data, bytes);

    xq::String kept{"kept"};
    // An lvalue is copied: the source keeps its text, and the two buffers differ.
    v.setScalar(kept);
    EXPECT_EQ(*v.scalarData<xq::String>(), "kept");
    EXPECT_EQ(kept, "kept");
    EXPECT_NE(v.scalarData<xq::String>()->data, kept.data);
}

TEST(VariantContent, SettersReplaceContentEvenFromInsideIt) {
    Variant v{xq::String{"inner"}};
    // The new value is read before the old content is released.
    v.setScalar(*v.scalarData<xq::String>());
    EXPECT_EQ(*v.scalarData<xq::String>(), "inner");
    v.copyScalarData(v.data(), v.type());
    EXPECT_EQ(*v.scalarData<xq::String>(), "inner");
    // Source and destination are the same storage here, so the string has to be taken out before
    // the old content goes.
    v.moveScalarData(v.data(), v.type());
    EXPECT_EQ(*v.scalarData<xq::String>(), "inner");

    Variant list = arrayOf(3);
    // Shrinks the array from its own storage: 0, 10, 20 with a count of 2 leaves 0, 10.
    list.setArrayData(list.data(), 2, list.type());
    EXPECT_EQ(list.copyVector<std::int32_t>(), (std::vector<std::int32_t>{0, 10}));
    // Going from array to scalar must also drop the implied dimension.
    list.setScalar(std::uint16_t{4});
    EXPECT_TRUE(list.isScalar());
    EXPECT_EQ(list.dimensions(), 0u);
}

TEST(VariantTypedAccess, ScalarReadsAcceptExactTypesAndEnumerationAliases) {
    Variant int32{std::int32_t{3}};
    Variant nodeClass{xq::NodeClass::Variable};
    // Enumerations are stored as Int32 in the stack, so the value 2 can be copied in from a plain
    // integer under the enumeration's type.
    std::int32_t const browseDirection = UA_BROWSEDIRECTION_BOTH;
    Variant otherEnum;
    otherEnum.copyScalarData(&browseDirection, &UA_TYPES[UA_TYPES_BROWSEDIRECTION]);
    Variant array = arrayOf(2);

    EXPECT_EQ(*nodeClass.scalarData<std::int32_t>(), 2);
    // 3 is none of the standard node class values, so the read checks the type and not whether the
    // number is a known enumerator.
    EXPECT_EQ(*int32.scalarData<xq::NodeClass>(), xq::NodeClass(3));
    // One enumeration may be read as another, since both share the Int32 representation.
    EXPECT_EQ(*otherEnum.scalarData<xq::NodeClass>(), xq::NodeClass(UA_BROWSEDIRECTION_BOTH));
    EXPECT_EQ(*otherEnum.scalarData<std::int32_t>(), 2);
    // UInt32 and Float are also 4 bytes wide, so equal size is not enough for a read to be
    // accepted.
    EXPECT_THROW((void)int32.scalarData<std::uint32_t>(), std::bad_cast);
    EXPECT_THROW((void)int32.scalarData<float>(), std::bad_cast);
    // An enumeration aliases the signed type, not the unsigned one.
    EXPECT_THROW((void)nodeClass.scalarData<std::uint32_t>(), std::bad_cast);
    EXPECT_THROW((void)array.scalarData<std::int32_t>(), std::bad_cast);
    EXPECT_THROW((void)Variant{}.scalarData<std::int32_t>(), std::bad_cast);

    // The untyped form with a non-enumeration description but the enumeration flag set.
    EXPECT_NE(int32.scalarData(&UA_TYPES[UA_TYPES_UINT32], 4, true, false), nullptr);
}

TEST(VariantTypedAccess, ArrayReadsNeedAnArrayOfExactlyThatType) {
    Variant four = arrayOf(4);
    EXPECT_EQ(four.copyVector<std::int32_t>(), (std::vector<std::int32_t>{0, 10, 20, 30}));
    xq::array<std::int32_t> copy = four.copyArray<std::int32_t>();
    ASSERT_EQ(copy.size, 4u);
    // The copy has its own storage and does not refer back into the Variant.
    EXPECT_NE(static_cast<void const*>(copy.data), four.data());
    EXPECT_EQ(copy[3], 30);

    // An array of length 0 is still a typed array, so reading it succeeds and gives an empty
    // result with null data.
    Variant none{&UA_TYPES[UA_TYPES_UINT32], 0};
    EXPECT_TRUE(none.copyVector<std::uint32_t>().empty());
    auto const noneCopy = none.copyArray<std::uint32_t, UA_DataType const* const>();
    EXPECT_EQ(noneCopy.size, 0u);
    EXPECT_EQ(noneCopy.data, nullptr);

    EXPECT_THROW((void)four.copyVector<std::uint32_t>(), std::bad_cast);
    EXPECT_THROW((void)four.copyArray<std::uint32_t>(), std::bad_cast);
    // A scalar is not treated as an array of one element, even when the type matches.
    EXPECT_THROW((void)Variant{std::uint32_t{1}}.copyArray<std::uint32_t>(), std::bad_cast);
    EXPECT_THROW((void)Variant{}.arrayData(int32Type()), std::bad_cast);
}

TEST(VariantTypedAccess, CopyVectorOfOwningElementsCopiesThemDeeply) {
    // Each String owns a buffer, so copying the elements bytewise would leave two owners for the
    // same memory.
    std::vector<xq::String> names{xq::String{"a"}, xq::String{"b"}};
    Variant v{std::span<xq::String const>{names}};
    std::vector<xq::String> copied = v.copyVector<xq::String>();
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[1], "b");
    // Separate storage: both the vector and the Variant release theirs.
    EXPECT_NE(copied[1].data, static_cast<xq::String const*>(v.data())[1].data);
}

TEST(VariantShape, DimensionsFlatIndexAndTheirErrors) {
    Variant six = arrayOf(6);
    six.setDimensions({2, 3});
    EXPECT_EQ(six.dimensions(), 2u);
    EXPECT_EQ(six.dimension(1), 3u);
    // The last index varies fastest: in a 2 x 3 shape, {1, 2} gives 1 * 3 + 2 = 5.
    EXPECT_EQ(six.flatIndex({1, 2}), 5u);
    EXPECT_EQ(six.flatIndex({0, 0}), 0u);
    // {0, 3} would give 3, which lies within the 6 elements, so each index has to be checked
    // against its own dimension and not just the final result.
    expectThrowWithMessage<std::out_of_range>(
        [&] {
            (void)six.flatIndex({0, 3});
        },
        "Variant multi-dimensional index out of range");
    expectThrowWithMessage<std::logic_error>([&] { (void)six.flatIndex({1}); }, "Variant: index dimensions mismatch");
    expectThrowWithMessage<std::out_of_range>([&] { (void)six.dimension(2); }, "Variant dimension index out of range");
    six.setDimensions({6});
    EXPECT_EQ(six.dimension(0), 6u);
    // 4 * 2 = 8 does not match 6 elements. The check after this one shows that the rejected call
    // left the earlier shape in place.
    expectThrowWithMessage<std::logic_error>(
        [&] {
            six.setDimensions({4, 2});
        },
        "Variant: dimensions product does not match array length");
    EXPECT_EQ(six.dimension(0), 6u);
    // Without explicit dimensions the array falls back to a single one covering its length.
    six.clearDimensions();
    EXPECT_EQ(six.dimensions(), 1u);

    Variant four = arrayOf(4);
    EXPECT_EQ(four.dimension(0), 4u);
    // No shape was set, so the index is checked against the length: 3 is the last valid position
    // and 4 is refused.
    EXPECT_EQ(four.flatIndex({3}), 3u);
    expectThrowWithMessage<std::out_of_range>([&] { (void)four.flatIndex({4}); },
                                              "Variant multi-dimensional index out of range");
    expectThrowWithMessage<std::out_of_range>([&] { (void)four.dimension(1); }, "Variant dimension index out of range");

    Variant one = arrayOf(1);
    one.setDimensions(nullptr, 0);
    EXPECT_EQ(one.dimensions(), 1u);
    Variant none{int32Type(), 0};
    // 0 * 5 = 0 matches the empty array, so the shape is accepted, yet even {0, 0} is out of range
    // because the first dimension holds nothing.
    none.setDimensions({0, 5});
    EXPECT_EQ(none.dimension(1), 5u);
    expectThrowWithMessage<std::out_of_range>(
        [&] {
            (void)none.flatIndex({0, 0});
        },
        "Variant multi-dimensional index out of range");

    Variant scalar{std::int32_t{1}};
    expectThrowWithMessage<std::logic_error>([&] { (void)scalar.dimension(0); }, "Variant: not an array");
    expectThrowWithMessage<std::logic_error>([&] { scalar.setDimensions({1}); },
                                             "Variant: can only set dimensions on an array");
    expectThrowWithMessage<std::logic_error>([&] { Variant{}.setDimensions({1}); },
                                             "Variant: can only set dimensions on an array");
    // On a scalar, flatIndex reports a range error, whereas dimension and setDimensions report
    // that it is not an array.
    expectThrowWithMessage<std::out_of_range>([&] { (void)scalar.flatIndex({0}); },
                                              "Variant multi-dimensional index out of range");
}

TEST(VariantShape, ShapesThatOverflowOrDisagreeWithTheLengthNeverIndexPastTheElements) {
    // 65536^4 is 2^64, which wraps to the length 0 of an empty array: no matching shape.
    Variant none{int32Type(), 0};
    expectThrowWithMessage<std::logic_error>(
        [&] {
            none.setDimensions({65536, 65536, 65536, 65536});
        },
        "Variant: dimensions product does not match array length");
    EXPECT_EQ(none.dimensions(), 1u);
    // The true product is 0 here, since 65536^3 is 2^48 and does not wrap before the final factor,
    // so this shape is valid for an empty array.
    none.setDimensions({65536, 65536, 65536, 0});
    EXPECT_EQ(none.dimensions(), 4u);

    Variant six = arrayOf(6);

    // A decoded value may carry a shape that does not fit its length (here 3 x 3 for 6).
    auto* raw = reinterpret_cast<UA_Variant*>(&six);
    // Allocated with the stack's own function because the Variant releases the dimensions together
    // with its content.
    raw->arrayDimensions = static_cast<UA_UInt32*>(UA_Array_new(2, &UA_TYPES[UA_TYPES_UINT32]));
    raw->arrayDimensionsSize = 2;
    raw->arrayDimensions[0] = 3;
    raw->arrayDimensions[1] = 3;
    // 1 * 3 + 2 = 5 is still the last of the 6 elements, so the ill-fitting shape alone does not
    // make the read fail.
    EXPECT_EQ(six.flatIndex({1, 2}), 5u);
    // {2, 0} fits the 3 x 3 shape, but 2 * 3 + 0 = 6 is one past the last element, so the result
    // must also be checked against the length.
    expectThrowWithMessage<std::out_of_range>(
        [&] {
            (void)six.flatIndex({2, 0});
        },
        "Variant multi-dimensional index out of range");
}

TEST(VariantShape, ReplaceArrayDataKeepsTypeLengthAndShape) {
    Variant six = arrayOf(6);
    six.setDimensions({3, 2});
    std::vector<std::int32_t> const replacement{6, 5, 4, 3, 2, 1};
    six.replaceArrayData(replacement.data(), replacement.size(), int32Type());
    EXPECT_EQ(six.copyVector<std::int32_t>(), replacement);
    EXPECT_EQ(six.dimension(0), 3u);

    // A count of 5 against 6 elements is refused, and the content stays as it was.
    expectThrowWithMessage<std::logic_error>([&] { six.replaceArrayData(replacement.data(), 5, int32Type()); },
                                             "Variant: replacement array length does not match");
    EXPECT_EQ(six.copyVector<std::int32_t>(), replacement);
    EXPECT_THROW(six.replaceArrayData(replacement.data(), 6, &UA_TYPES[UA_TYPES_UINT32]), std::bad_cast);
    // The count of 0 equals a scalar's array length, so the refusal has to come from the kind, not
    // from a length mismatch.
    EXPECT_THROW(Variant{std::int32_t{1}}.replaceArrayData(replacement.data(), 0, int32Type()), std::bad_cast);

    Variant marker{int32Type(), 0};
    reinterpret_cast<UA_Variant*>(&marker)->data = UA_EMPTY_ARRAY_SENTINEL;
    marker.replaceArrayData(nullptr, 0, int32Type());
    // Read through the raw struct because data() reports null for the marker too and could not
    // show that it was replaced.
    EXPECT_EQ(reinterpret_cast<UA_Variant*>(&marker)->data, nullptr);
}

}  // namespace
