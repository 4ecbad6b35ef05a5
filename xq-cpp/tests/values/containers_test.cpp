// xq::array, xq::optional, xq::DataValue and xq::DiagnosticInfo: ownership across copies,
// moves and the stack's own array functions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include <xq/types/data_value.hpp>
#include <xq/types/diagnostic_info.hpp>
#include <xq/types/read_value_id.hpp>

namespace {

// Appending takes over what the element owns, so the argument's node id is null afterwards. The
// second append has to carry the first element along; the loop confirms it with 13 + 1 = 14.
TEST(Array, PushBackMovesTheElementInAndNullsTheArgument) {
    xq::array<xq::ReadValueId> items;
    xq::ReadValueId item{.nodeId = xq::NodeId{xq::StringView{"ns=3;s=Level"}}, .attributeId = 13};
    items.push_back(std::move(item));
    ASSERT_EQ(items.size, 1u);
    EXPECT_TRUE(item.nodeId.isNull());
    EXPECT_EQ(items[0].nodeId, xq::NodeId{xq::StringView{"ns=3;s=Level"}});
    EXPECT_EQ(items[0].attributeId, 13u);

    items.push_back(xq::ReadValueId{.attributeId = 1});
    ASSERT_EQ(items.size, 2u);
    std::uint32_t seen = 0;
    for (xq::ReadValueId const& each : items) {
        seen += each.attributeId;
    }
    EXPECT_EQ(seen, 14u);
}

TEST(Array, PopBackClearsTheLastElementAndFreesEmptyStorage) {
    xq::array<xq::String> texts;
    // Removing from an empty array does nothing. Further down, removing the last remaining element
    // frees the storage and returns data to null, the same state as at the start.
    texts.pop_back();
    EXPECT_EQ(texts.data, nullptr);

    texts.push_back(xq::String{"a"});
    texts.push_back(xq::String{"b"});
    texts.pop_back();
    ASSERT_EQ(texts.size, 1u);
    EXPECT_EQ(texts.back(), "a");
    texts.pop_back();
    EXPECT_EQ(texts.size, 0u);
    EXPECT_EQ(texts.data, nullptr);
}

TEST(Array, CopiesAreDeepAndEmptySourcesGiveNoStorage) {
    xq::String const source[2] = {xq::String{"x"}, xq::String{"y"}};
    // A count of zero gives null even though the source pointer is valid.
    EXPECT_EQ(xq::array<xq::String>::copyArray(source, 0), nullptr);

    xq::array<xq::String> original{std::span<xq::String const>{source}};
    xq::array<xq::String> copy(original);
    ASSERT_EQ(copy.size, 2u);
    // Different data pointers show that the text itself was duplicated; sharing it would free it
    // twice.
    EXPECT_NE(copy[1].data, original[1].data);
    EXPECT_EQ(copy[1], "y");

    xq::array<xq::String> moved(std::move(original));
    EXPECT_EQ(original.size, 0u);
    EXPECT_EQ(original.data, nullptr);
    EXPECT_EQ(moved.size, 2u);

    xq::array<xq::String> marker;
    // The stack marks an empty but present array with this non-null sentinel and size 0. It is not
    // an address to read from or free: the copy turns it into null, and iteration ends at once.
    marker.data = static_cast<xq::String*>(UA_EMPTY_ARRAY_SENTINEL);
    xq::array<xq::String> markerCopy(marker);
    EXPECT_EQ(markerCopy.data, nullptr);
    EXPECT_EQ(marker.begin(), marker.end());

    auto const& self = copy;
    // Self-assignment must keep the elements; releasing the old storage first would destroy the
    // source before it is copied.
    copy = self;
    EXPECT_EQ(copy[0], "x");
    copy = moved;
    EXPECT_EQ(copy.size, 2u);
}

TEST(Array, StorageIsTheStacksArray) {
    // What the stack allocates the SDK frees, and the other way round.
    void* made = nullptr;
    UA_String const texts[1] = {UA_STRING_STATIC("stack")};
    ASSERT_EQ(UA_Array_copy(texts, 1, &made, &UA_TYPES[UA_TYPES_STRING]), UA_STATUSCODE_GOOD);
    {
        // Setting size and data makes this array the owner of the stack's allocation. Its
        // destructor releases it at the end of the block, so UA_Array_delete must not be called on
        // it.
        xq::array<xq::String> adopted;
        adopted.size = 1;
        adopted.data = static_cast<xq::String*>(made);
        EXPECT_EQ(adopted[0], "stack");
    }
    xq::array<std::uint32_t> dims(3);
    dims[2] = 7;
    // Both members are emptied before the raw array goes to the stack; otherwise the destructor of
    // dims would free it a second time.
    std::uint32_t* raw = std::exchange(dims.data, nullptr);
    std::size_t const size = std::exchange(dims.size, 0);
    UA_Array_delete(raw, size, &UA_TYPES[UA_TYPES_UINT32]);
}

// An optional without a value copies to another null pointer. One with a value gets a new object
// and new text, and a move hands the object over and leaves the source empty.
TEST(Optional, CopiesAllocateOnlyForAValue) {
    xq::optional<xq::String> none;
    xq::optional<xq::String> noneCopy(none);
    EXPECT_FALSE(noneCopy.has_value());
    EXPECT_EQ(noneCopy.get(), nullptr);

    xq::optional<xq::String> some{xq::String{"value"}};
    xq::optional<xq::String> someCopy(some);
    ASSERT_TRUE(someCopy);
    EXPECT_NE(someCopy.get(), some.get());
    EXPECT_NE(someCopy->data, some->data);

    xq::optional<xq::String> moved(std::move(some));
    EXPECT_FALSE(some);
    EXPECT_EQ(*moved, "value");
    moved.reset();
    EXPECT_FALSE(moved);
    some = someCopy;
    EXPECT_EQ(*some, "value");
}

TEST(Optional, ValuesTheStackAllocatedAreReleasedBySdkAndViceVersa) {
    xq::optional<xq::String> adopted;
    auto* stackMade = static_cast<UA_String*>(UA_new(&UA_TYPES[UA_TYPES_STRING]));
    *stackMade = UA_String_fromChars("from the stack");
    // Copying the bytes works because the optional consists of just the pointer. It was empty
    // before, so nothing is lost by overwriting it, and its destructor now releases the stack's
    // string.
    std::memcpy(static_cast<void*>(&adopted), &stackMade, sizeof stackMade);
    EXPECT_EQ(*adopted, "from the stack");

    xq::optional<xq::String> sdkMade{xq::String{"from the SDK"}};
    xq::String* pointer = sdkMade.get();
    // Zeroing the bytes drops ownership without releasing anything, so that UA_delete is the only
    // one to free the string.
    std::memset(static_cast<void*>(&sdkMade), 0, sizeof sdkMade);
    UA_delete(pointer, &UA_TYPES[UA_TYPES_STRING]);
}

TEST(DataValue, MoveTakesTheValueAndKeepsTheRest) {
    xq::DataValue original;
    original.value = "level";
    original.sourceTimestamp = xq::DateTime{5};
    original.serverPicoseconds = 9;
    original.status = UA_STATUSCODE_UNCERTAIN;
    original.hasValue = true;
    original.hasStatus = true;
    original.hasSourceTimestamp = true;
    original.hasServerPicoseconds = true;
    xq::DataValue copy(original);
    EXPECT_NE(copy.value.data(), original.value.data());
    EXPECT_TRUE(UA_equal(&copy, &original, &UA_TYPES[UA_TYPES_DATAVALUE]));

    // Only the variant is moved out. Flags, timestamps and status are plain values and stay in the
    // source, so hasValue remains true there although its value is now empty: after a move the
    // flag says nothing about the content.
    xq::DataValue moved(std::move(original));
    EXPECT_TRUE(original.value.isEmpty());
    EXPECT_TRUE(original.hasValue);
    EXPECT_TRUE(original.hasStatus);
    EXPECT_EQ(original.sourceTimestamp, xq::DateTime{5});
    EXPECT_EQ(original.serverPicoseconds, 9);
    EXPECT_EQ(original.status, UA_STATUSCODE_UNCERTAIN);
    EXPECT_TRUE(UA_equal(&moved, &copy, &UA_TYPES[UA_TYPES_DATAVALUE]));

    // The flags sit where the stack keeps its bits.
    auto const* raw = reinterpret_cast<UA_DataValue const*>(&copy);
    // Reading through the stack's type proves the position of each flag. The two that were never
    // set must be clear, which would catch a flag stored one bit off.
    EXPECT_TRUE(raw->hasValue && raw->hasStatus && raw->hasSourceTimestamp && raw->hasServerPicoseconds);
    EXPECT_FALSE(raw->hasServerTimestamp || raw->hasSourcePicoseconds);

    xq::DataValue const empty;
    EXPECT_FALSE(empty.hasValue);
    EXPECT_TRUE(empty.status.isGood());

    xq::DataValue assigned;
    assigned = copy;
    EXPECT_TRUE(UA_equal(&assigned, &copy, &UA_TYPES[UA_TYPES_DATAVALUE]));
    // Move assignment replaces a value already held and leaves the source in the same state as
    // move construction does.
    assigned = std::move(moved);
    EXPECT_TRUE(UA_equal(&assigned, &copy, &UA_TYPES[UA_TYPES_DATAVALUE]));
    EXPECT_TRUE(moved.value.isEmpty());
    EXPECT_TRUE(moved.hasServerPicoseconds);
}

// Builds nested levels numbered from 0. For 3 levels the symbolic ids are 0, 1 and 2, and the last
// level has no inner one. Zero levels give an empty object.
xq::DiagnosticInfo chain(int levels) {
    xq::DiagnosticInfo top;
    xq::DiagnosticInfo* level = &top;
    for (int i = 0; i < levels; ++i) {
        level->hasAdditionalInfo = true;
        level->additionalInfo = xq::String{std::to_string(i)};
        level->hasSymbolicId = true;
        level->symbolicId = i;
        if (i + 1 < levels) {
            level->hasInnerDiagnosticInfo = true;
            // The new level lives on the heap, so this pointer stays valid while deeper levels are
            // attached.
            level = &level->innerDiagnosticInfo.emplace();
        }
    }
    return top;
}

TEST(DiagnosticInfo, ChainsCopyIntoNewHeapLevelsAndReleaseRecursively) {
    xq::DiagnosticInfo original = chain(3);
    {
        xq::DiagnosticInfo copy(original);
        xq::DiagnosticInfo const* a = &original;
        xq::DiagnosticInfo const* b = &copy;
        // Walks both chains in step. From level 1 on, the addresses must differ, since a shared
        // inner level would be released twice. After the third step the copy must end.
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->symbolicId, i);
            EXPECT_EQ(b->additionalInfo, std::to_string(i).c_str());
            if (i > 0) {
                EXPECT_NE(a, b);
            }
            a = a->innerDiagnosticInfo.get();
            b = b->innerDiagnosticInfo.get();
        }
        EXPECT_EQ(b, nullptr);
        EXPECT_TRUE(UA_equal(&copy, &original, &UA_TYPES[UA_TYPES_DIAGNOSTICINFO]));
    }
    // The source is intact after its copy is gone, and the stack can take it apart.
    EXPECT_EQ(original.innerDiagnosticInfo->innerDiagnosticInfo->symbolicId, 2);
    // Unlike the move of a data value, this one resets the symbolic id to 0, while the flag for
    // the inner level stays set although that level has gone. Test the pointer, not the flag,
    // after a move.
    xq::DiagnosticInfo moved(std::move(original));
    EXPECT_FALSE(original.innerDiagnosticInfo);
    EXPECT_EQ(original.symbolicId, 0);
    EXPECT_TRUE(original.hasInnerDiagnosticInfo);
    // The stack frees the whole chain and zeroes the object, so the destructor that follows finds
    // nothing left to release.
    UA_clear(&moved, &UA_TYPES[UA_TYPES_DIAGNOSTICINFO]);
}

}  // namespace
