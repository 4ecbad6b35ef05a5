// Copy, move and self-assignment of every owning value type, checked for content and (under
// ASan) for leaks and double frees. One typed suite: the types differ only in a sample value.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <xq/types/byte_string.hpp>
#include <xq/types/expanded_node_id.hpp>
#include <xq/types/localized_text.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/numeric_range.hpp>
#include <xq/types/qualified_name.hpp>
#include <xq/types/string.hpp>
#include <xq/types/xml_element.hpp>

namespace {

// Puts eight value types through the same four tests, with a Samples specialisation supplying two
// different values for each type. The primary template is declared but never defined, so a type
// added to OwningTypes without a specialisation does not compile. The tests build their expected
// values afresh from first() and second(), so an expectation never shares an object with the value
// under test. A sample has to own memory, or the copy and move checks would prove nothing about
// ownership.
template <class T>
struct Samples;

template <>
struct Samples<xq::String> {
    static xq::String first() { return xq::String{"Pump.Speed"}; }
    static xq::String second() { return xq::String{"a longer second sample text"}; }
};

template <>
struct Samples<xq::ByteString> {
    // The leading zero byte matters: a copy that stopped at a terminator would come out with
    // length 0 instead of 4.
    static xq::ByteString first() {
        static unsigned char const bytes[] = {0, 1, 2, 0xff};
        return {bytes, sizeof bytes};
    }
    static xq::ByteString second() { return xq::ByteString::fromBase64("YWJjZGVm"); }
};

template <>
struct Samples<xq::XmlElement> {
    static xq::XmlElement first() { return xq::XmlElement{"<a/>"}; }
    static xq::XmlElement second() { return xq::XmlElement{"<Value><Int32>5</Int32></Value>"}; }
};

template <>
struct Samples<xq::NodeId> {
    // String and byte-string identifiers are used because a numeric one would have no memory to
    // copy or release.
    static xq::NodeId first() { return xq::NodeId{"ns=2;s=Tank.Level"}; }
    static xq::NodeId second() { return xq::NodeId{"ns=3;b=YWJjZA=="}; }
};

template <>
struct Samples<xq::ExpandedNodeId> {
    static xq::ExpandedNodeId first() { return xq::ExpandedNodeId{"svr=2;nsu=urn:plant;s=Valve"}; }
    static xq::ExpandedNodeId second() { return xq::ExpandedNodeId{"ns=1;s=Other"}; }
};

template <>
struct Samples<xq::QualifiedName> {
    static xq::QualifiedName first() { return xq::QualifiedName{2, "Temperature"}; }
    static xq::QualifiedName second() { return xq::QualifiedName{5, std::string{"Pressure"}}; }
};

template <>
struct Samples<xq::LocalizedText> {
    static xq::LocalizedText first() { return xq::LocalizedText{"en-US", "Hello"}; }
    static xq::LocalizedText second() { return xq::LocalizedText{"de", "Guten Tag"}; }
};

template <>
struct Samples<xq::NumericRange> {
    static xq::NumericRange first() { return xq::NumericRange{xq::StringView{"1:3,0"}}; }
    static xq::NumericRange second() { return xq::NumericRange{xq::StringView{"4:9,2:3,7"}}; }
};

// The null value of every owning type is all-zero bytes, which is also what the stack's
// own zero-initialised structures hold.
template <class T>
bool isNullBits(T const& value) {
    // The comparison covers the whole object representation, so a moved-from value must have each
    // of its bytes cleared, not just its pointers.
    unsigned char zero[sizeof(T)] = {};
    return std::memcmp(static_cast<void const*>(&value), zero, sizeof(T)) == 0;
}

template <class T>
class ValueSemantics : public ::testing::Test {};

using OwningTypes = ::testing::Types<xq::String, xq::ByteString, xq::XmlElement, xq::NodeId, xq::ExpandedNodeId,
                                     xq::QualifiedName, xq::LocalizedText, xq::NumericRange>;
TYPED_TEST_SUITE(ValueSemantics, OwningTypes);

TYPED_TEST(ValueSemantics, CopiesAreDeepAndIndependent) {
    using T = TypeParam;
    T original = Samples<T>::first();
    T copy{original};
    EXPECT_EQ(copy, original);

    // Destroying the original must leave the copy intact: the copy owns its own memory.
    T assigned = Samples<T>::second();
    // `assigned` already holds second(), so this also exercises releasing the old content.
    assigned = copy;
    { T gone = std::move(original); }
    EXPECT_EQ(copy, Samples<T>::first());
    EXPECT_EQ(assigned, Samples<T>::first());
}

TYPED_TEST(ValueSemantics, MovingLeavesTheSourceNullAndReusable) {
    using T = TypeParam;
    T source = Samples<T>::first();
    T target{std::move(source)};
    EXPECT_EQ(target, Samples<T>::first());
    // Reading `source` after the move is deliberate: its null state is part of the contract tested
    // here.
    EXPECT_TRUE(isNullBits(source));

    T other = Samples<T>::second();
    other = std::move(target);  // releases what `other` held
    EXPECT_EQ(other, Samples<T>::first());
    EXPECT_TRUE(isNullBits(target));

    source = Samples<T>::second();  // a moved-from object takes a new value
    EXPECT_EQ(source, Samples<T>::second());
}

TYPED_TEST(ValueSemantics, SelfAssignmentChangesNothing) {
    using T = TypeParam;
    T value = Samples<T>::first();
    // The reference hides the self-assignment from compiler warnings that a plain `value = value`
    // can trigger.
    T& alias = value;
    value = alias;
    EXPECT_EQ(value, Samples<T>::first());
    // A move assignment that released its target first would lose the value here, since source and
    // target are one object.
    value = std::move(alias);
    EXPECT_EQ(value, Samples<T>::first());
}

TYPED_TEST(ValueSemantics, VectorsRelocateWithoutLosingValues) {
    using T = TypeParam;
    // std::vector copies elements on growth when their move constructor may throw, so without this
    // the test could pass without moving anything.
    static_assert(std::is_nothrow_move_constructible_v<T>);
    std::vector<T> values;
    // No capacity is reserved, so the 33 insertions force several reallocations. Even indexes hold
    // second() and odd ones first(), which exposes a lost or misplaced element.
    for (int i = 0; i < 33; ++i) {
        values.push_back(i % 2 ? Samples<T>::first() : Samples<T>::second());
    }
    std::vector<T> copies = values;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(copies[i], i % 2 ? Samples<T>::first() : Samples<T>::second());
    }
}

}  // namespace
