/*
 * Checks that the map replaces values under existing keys, appends new ones in order and shares
 * its layout with the stack. Lookups compare namespace index and name together, and the tests read
 * entries back through get, indexing, iteration or the stack's own lookup function.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <open62541/util.h>

#include <xq/types/key_value_map.hpp>
#include <xq/types/status_code_exception.hpp>

namespace {

xq::QualifiedName key(std::uint16_t ns, char const* name) { return xq::QualifiedName{ns, name}; }

// Flattens the keys in iteration order, each followed by a space, so that one string comparison
// covers both content and order.
std::string keysOf(xq::KeyValueMap const& map) {
    std::string keys;
    for (xq::KeyValuePair const& pair : map) {
        keys += std::to_string(pair.key.namespaceIndex) + ":" + pair.key.name.toStdString() + " ";
    }
    return keys;
}

TEST(KeyValueMap, KeysStayUniqueInFirstInsertionOrder) {
    xq::KeyValueMap map;
    EXPECT_EQ(map.get(key(0, "Severity")), nullptr);

    map.set(key(0, "Severity"), xq::Variant{std::uint16_t{100}});
    map.set(key(0, "Message"), xq::Variant{"first"});
    map.set(key(1, "Severity"), xq::Variant{std::uint16_t{1}});
    // Replaces the value in place: the key stays first and the size stays 3.
    map.set(key(0, "Severity"), xq::Variant{std::uint16_t{500}});
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(keysOf(map), "0:Severity 0:Message 1:Severity ");
    EXPECT_EQ(*map.get(key(0, "Severity"))->scalarData<std::uint16_t>(), 500);
    EXPECT_EQ(*map.get(key(1, "Severity"))->scalarData<std::uint16_t>(), 1);
    EXPECT_EQ(map.get(key(0, "severity")), nullptr);

    xq::Variant const kept{"kept"};
    xq::Variant passed{"passed"};
    // Even an rvalue argument is copied, which is why passed can still be read below.
    map.set(key(0, "Message"), std::move(passed));
    EXPECT_EQ(*passed.scalarData<xq::String>(), "passed");
    map.set(key(0, "Message"), kept);
    EXPECT_EQ(*map.get(key(0, "Message"))->scalarData<xq::String>(), "kept");
}

TEST(KeyValueMap, IndexingAppendsAnEmptyValueForAMissingKey) {
    xq::KeyValueMap map;
    map.set(key(0, "A"), xq::Variant{std::int32_t{1}});
    // Refers to the entry inside the map, so assigning to it changes what get returns.
    xq::Variant& added = map[key(0, "B")];
    EXPECT_TRUE(added.isEmpty());
    EXPECT_EQ(map.size(), 2u);
    added = "now set";
    EXPECT_EQ(*map.get(key(0, "B"))->scalarData<xq::String>(), "now set");
    EXPECT_EQ(&map[key(0, "A")], map.get(key(0, "A")));
    EXPECT_EQ(keysOf(map), "0:A 0:B ");
}

TEST(KeyValueMap, CopiesAreIndependentAndTheStackReadsTheSameLayout) {
    xq::KeyValueMap map;
    map.set(key(2, "Port"), xq::Variant{std::uint16_t{4840}});
    xq::KeyValueMap copy(map);
    copy.set(key(2, "Port"), xq::Variant{std::uint16_t{4841}});
    EXPECT_EQ(*map.get(key(2, "Port"))->scalarData<std::uint16_t>(), 4840);

    auto const* raw = reinterpret_cast<UA_KeyValueMap const*>(&copy);
    UA_Variant const* port = UA_KeyValueMap_get(raw, UA_QUALIFIEDNAME(2, const_cast<char*>("Port")));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(*static_cast<UA_UInt16 const*>(port->data), 4841);

    xq::KeyValueMap moved(std::move(copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.map, nullptr);
    // A moved-from map holds no array but can still be assigned to.
    copy = moved;
    EXPECT_EQ(copy.size(), 1u);
}

}  // namespace
