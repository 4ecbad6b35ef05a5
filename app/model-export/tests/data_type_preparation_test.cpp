// Building the data types a crawl needs to decode values from the definitions it read: the
// order they are built in, types that use each other, and a type that cannot be built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model-export/data_type_preparation.hpp"
#include "model-export/stack_views.hpp"

namespace xq::torvan::model_export::detail {
namespace {

// An id here pairs the namespace URI with a node id. plant(2) and a field type ns=2;i=2 passed
// through the resolver of the LoadingOrder test give the same pair, so the field's type can be
// looked up among the candidates.
ModelNodeId plant(std::uint32_t n) { return ModelNodeId("urn:plant", xq::NodeId(2, n)); }

// Makes the definition value of a structure data type from pairs of field name and field type.
xq::Variant structure(std::vector<std::pair<char const*, UA_NodeId>> const& members) {
    std::vector<UA_StructureField> fields(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        UA_StructureField_init(&fields[i]);
        // UA_STRING only points at the caller's characters, and the field array belongs to the
        // vector. That is why `sd` is never cleared: clearing it would free memory it does not
        // own.
        fields[i].name = UA_STRING(const_cast<char*>(members[i].first));
        fields[i].dataType = members[i].second;
        // A value rank of -1 means a scalar, so no array dimensions have to be set.
        fields[i].valueRank = -1;
    }
    UA_StructureDefinition sd;
    UA_StructureDefinition_init(&sd);
    sd.baseDataType = UA_NODEID_NUMERIC(0, UA_NS0ID_STRUCTURE);
    sd.structureType = UA_STRUCTURETYPE_STRUCTURE;
    sd.fields = fields.data();
    sd.fieldsSize = fields.size();
    xq::Variant out;
    // The deep copy lets the returned variant outlive `fields` and `sd`, which end with this
    // function.
    EXPECT_EQ(
        UA_Variant_setScalarCopy(reinterpret_cast<UA_Variant*>(&out), &sd, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]),
        UA_STATUSCODE_GOOD);
    return out;
}

xq::Variant enumeration(std::vector<char const*> const& names) {
    std::vector<UA_EnumField> fields(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        UA_EnumField_init(&fields[i]);
        fields[i].name = UA_STRING(const_cast<char*>(names[i]));
        // The value is the position in the list: {"Off", "On"} gives Off = 0 and On = 1.
        fields[i].value = static_cast<UA_Int64>(i);
    }
    UA_EnumDefinition ed;
    UA_EnumDefinition_init(&ed);
    ed.fields = fields.data();
    ed.fieldsSize = fields.size();
    xq::Variant out;
    EXPECT_EQ(UA_Variant_setScalarCopy(reinterpret_cast<UA_Variant*>(&out), &ed, &UA_TYPES[UA_TYPES_ENUMDEFINITION]),
              UA_STATUSCODE_GOOD);
    return out;
}

ModelType type(ModelNodeId id, char const* name, xq::Variant definition) {
    ModelType t;
    t.id = std::move(id);
    t.browseName = name;
    t.definition = std::move(definition);
    return t;
}

// `position` is an index into the `types` vector handed over with the list, so it must follow the
// order there. The id lies in namespace 1, as do the field types in the BuildDataTypes tests: a
// field of type (1, 2) means the loadable with id 2.
LoadableType loadable(std::size_t position, LoadableKind kind, std::uint32_t id) {
    LoadableType l;
    l.type = position;
    l.kind = kind;
    l.dataTypeId = xq::NodeId(1, id);
    return l;
}

TEST(LoadingOrder, TheTypesAFieldUsesComeBeforeTheStructuresAndUnusedOnesAreLeftOut) {
    // The fields of Reading cover the cases of the lookup: `mode` and `unit` resolve to
    // candidates, `raw` resolves to a namespace 0 type that is no candidate, and `foreign` in
    // namespace 9 does not resolve. No field uses Unused.
    std::vector<ModelType> const types{
        type(plant(1), "Reading",
             structure({{"mode", UA_NODEID_NUMERIC(2, 2)},
                        {"raw", UA_NODEID_NUMERIC(0, 6)},
                        {"unit", UA_NODEID_NUMERIC(2, 3)},
                        {"foreign", UA_NODEID_NUMERIC(9, 1)}})),
        type(plant(2), "Mode", enumeration({"Off", "On"})),
        type(plant(3), "Unit", xq::Variant()),
        type(plant(4), "Unused", enumeration({"A"})),
    };
    std::unordered_map<ModelNodeId, LoadableType> candidates;
    candidates.emplace(plant(3), loadable(2, LoadableKind::Simple, 3));
    candidates.emplace(plant(2), loadable(1, LoadableKind::Enumeration, 2));
    candidates.emplace(plant(4), loadable(3, LoadableKind::Enumeration, 4));
    auto const list = loadingOrder({loadable(0, LoadableKind::Structure, 1)}, std::move(candidates), types,
                                   [](UA_NodeId const& id, ModelNodeId& out) {
                                       if (id.namespaceIndex > 2) return false;  // not in the client's table
                                       out = id.namespaceIndex == 0 ? ModelNodeId::ns0(id.identifier.numeric)
                                                                    : ModelNodeId("urn:plant", copyId(id));
                                       return true;
                                   });
    std::vector<std::size_t> positions;
    for (auto const& l : list) positions.push_back(l.type);
    // Mode (1) and Unit (2) come before Reading (0), which was the only type asked for. Position
    // 3, Unused, is absent although it was a candidate.
    EXPECT_EQ(positions, (std::vector<std::size_t>{1, 2, 0}));
}

TEST(BuildDataTypes, BuildsATypeAfterTheOnesItUsesWhateverTheOrderGiven) {
    std::vector<ModelType> const types{
        type(plant(1), "Reading",
             structure({{"mode", UA_NODEID_NUMERIC(1, 2)}, {"value", UA_NODEID_NUMERIC(0, UA_NS0ID_DOUBLE)}})),
        type(plant(2), "Mode", enumeration({"Off", "On"})),
    };
    // The structure first: it can only be built in the second round.
    std::vector<LoadableType> const list{loadable(0, LoadableKind::Structure, 1),
                                         loadable(1, LoadableKind::Enumeration, 2)};
    std::vector<std::string> warnings;
    auto const array = buildDataTypes(list, types, nullptr, warnings);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->typesSize, 2u);
    // The array is in the order of building, not in the order of `list`: Mode is first although it
    // was given second.
    EXPECT_STREQ(array->types[0].typeName, "Mode");
    EXPECT_STREQ(array->types[1].typeName, "Reading");
    EXPECT_EQ(array->types[1].membersSize, 2u);
}

TEST(BuildDataTypes, ATypeThatCannotBeBuiltLeavesAWarningAndTheOthersAreBuilt) {
    std::vector<ModelType> const types{
        type(plant(1), "Reading", structure({{"mode", UA_NODEID_NUMERIC(1, 77)}})),  // 77 is nowhere
        type(plant(2), "Mode", enumeration({"Off", "On"})),
    };
    std::vector<LoadableType> const list{loadable(0, LoadableKind::Structure, 1),
                                         loadable(1, LoadableKind::Enumeration, 2)};
    std::vector<std::string> warnings;
    auto const array = buildDataTypes(list, types, nullptr, warnings);
    ASSERT_NE(array, nullptr);
    // Reading is left out of the array, and its failure does not stop Mode from being built.
    ASSERT_EQ(array->typesSize, 1u);
    EXPECT_STREQ(array->types[0].typeName, "Mode");
    ASSERT_EQ(warnings.size(), 1u);
    // rfind from position 0 can match only at the start, so this is a prefix test. The prefix ends
    // in "Bad" to accept whichever bad status name follows.
    EXPECT_EQ(warnings[0].rfind("DataType nsu=urn:plant;i=1 cannot be loaded to decode values: Bad", 0), 0u)
        << warnings[0];
}

}  // namespace
}  // namespace xq::torvan::model_export::detail
