// The type closure's queue of the types a model still needs, and the closures over the node
// records: what hangs below a node hierarchically, and what belongs to the type side.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model-export/node_records.hpp"
#include "model-export/type_closure.hpp"

namespace xq::torvan::model_export::detail {
namespace {

// String identifiers in one fixed namespace keep fixture nodes distinct from the ns0 reference
// types below.
ModelNodeId plant(char const* name) { return ModelNodeId("urn:plant", xq::NodeId(1, name)); }

ModelNodeId const organizes = ModelNodeId::ns0(35);
ModelNodeId const hasComponent = ModelNodeId::ns0(47);
ModelNodeId const hasProperty = ModelNodeId::ns0(46);
ModelNodeId const aggregates = ModelNodeId::ns0(44);
ModelNodeId const nonHierarchical = ModelNodeId::ns0(32);

// The reference types the fixtures use, with their supertypes as a server has them.
std::vector<ModelType> referenceTypes() {
    std::vector<ModelType> types;
    auto const add = [&](ModelNodeId id, ModelNodeId super) {
        ModelType t;
        t.id = std::move(id);
        t.supertype = std::move(super);
        types.push_back(std::move(t));
    };
    // hierarchicalReferences gets no record of its own. isSubtypeOf compares identities before it
    // looks up a record, so a chain that ends at an unrecorded root still matches.
    add(organizes, hierarchicalReferences);
    add(hasChild, hierarchicalReferences);
    add(aggregates, hasChild);
    add(hasComponent, aggregates);
    add(hasProperty, aggregates);
    // These two climb to nonHierarchical, which has no record either, so a test against
    // hierarchicalReferences or hasChild runs out of supertypes and fails.
    add(hasTypeDefinition, nonHierarchical);
    add(hasEncoding, nonHierarchical);
    return types;
}

// The node records together with the order in which they were added. `seen` has to stay declared
// before `nodes`, because members are initialized in declaration order and `nodes` is built from
// it.
struct Records {
    SeenMap seen;
    RecordMap nodes{seen};
    std::vector<ModelNodeId> order;

    // Returns the node's slot, which the tests use to index the universe and reached marks. A
    // target may be named in a reference before its own record is added, since references hold
    // identities and not slots.
    std::uint32_t add(ModelNodeId const& id, UA_NodeClass nodeClass, std::vector<ModelReference> references) {
        order.push_back(id);
        return nodes.emplace(id, [&] {
            ModelNode n;
            n.id = id;
            n.nodeClass = nodeClass;
            n.references = std::move(references);
            return n;
        });
    }
};

// B, A and C enter the queue in that order. The empty identity, the recorded type and the second B
// are turned away by need(), while C is dropped later by takeNeeded(), because it was recorded
// after it was queued.
TEST(TypeClosure, QueuesEachUnknownTypeOnceInTheOrderItWasNeeded) {
    TypeClosure closure;
    closure.record(plant("Known"), 0);
    closure.need(plant("B"));
    closure.need(ModelNodeId());  // no type at all
    closure.need(plant("Known"));
    closure.need(plant("A"));
    closure.need(plant("B"));
    closure.need(plant("C"));
    closure.record(plant("C"), 1);  // became known while queued
    EXPECT_EQ(closure.takeNeeded(), (std::vector<ModelNodeId>{plant("B"), plant("A")}));
    EXPECT_TRUE(closure.takeNeeded().empty());
    // Taking empties the queue: a type may be needed again in the next round.
    closure.need(plant("B"));
    EXPECT_EQ(closure.takeNeeded(), std::vector<ModelNodeId>{plant("B")});
}

TEST(TypeClosure, NeedsTheDataTypesOfAStructuresFields) {
    // The fields live on the stack and sd only borrows them, so sd must not be cleared. Their
    // numeric ids own no heap memory either.
    UA_StructureField fields[3];
    for (auto& f : fields) UA_StructureField_init(&f);
    fields[0].dataType = UA_NODEID_NUMERIC(2, 10);
    fields[1].dataType = UA_NODEID_NULL;  // no type: nothing to need
    fields[2].dataType = UA_NODEID_NUMERIC(0, 11);
    UA_StructureDefinition sd;
    UA_StructureDefinition_init(&sd);
    sd.fields = fields;
    sd.fieldsSize = 3;
    xq::Variant definition;
    // The deep copy gives the variant its own field array, which it can free without touching the
    // stack array above.
    ASSERT_EQ(UA_Variant_setScalarCopy(reinterpret_cast<UA_Variant*>(&definition), &sd,
                                       &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]),
              UA_STATUSCODE_GOOD);
    TypeClosure closure;
    // The callback gives ids of both namespaces the same non-empty URI, so the field type in
    // namespace 0 is queued like the other one.
    closure.needFieldTypes(definition, [](UA_NodeId const& id) { return ModelNodeId("urn:x", copyId(id)); });
    EXPECT_EQ(closure.takeNeeded(), (std::vector<ModelNodeId>{ModelNodeId("urn:x", xq::NodeId(2, 10)),
                                                              ModelNodeId("urn:x", xq::NodeId(0, 11))}));
    // The callback throws, so the test also fails if an empty variant leads to a single identity
    // lookup.
    closure.needFieldTypes(xq::Variant(), [](UA_NodeId const&) -> ModelNodeId { throw std::logic_error("called"); });
    EXPECT_TRUE(closure.takeNeeded().empty()) << "no definition, no fields";
}

// From A the walk takes B and then C. Each other node is kept out by a different rule: reference
// type, direction, universe or a missing record.
TEST(HierarchicalClosure, FollowsForwardHierarchicalReferencesWithinTheUniverse) {
    auto const types = referenceTypes();
    TypeHierarchy const hierarchy(types);
    Records r;
    auto const a =
        r.add(plant("A"), UA_NODECLASS_OBJECT, {{organizes, plant("B"), true}, {hasTypeDefinition, plant("T"), true}});
    // B carries one reference per case: a followed one to C, an inverse one back to A, one to D
    // outside the universe, and one to an identity without a slot.
    auto const b = r.add(plant("B"), UA_NODECLASS_OBJECT,
                         {{hasComponent, plant("C"), true},
                          {organizes, plant("A"), false},
                          {organizes, plant("D"), true},
                          {organizes, plant("Unrecorded"), true}});
    // C and E are linked from both sides. E points forward to C, but C sees that link as inverse,
    // so reaching C must not pull in E.
    auto const c = r.add(plant("C"), UA_NODECLASS_VARIABLE, {{organizes, plant("E"), false}});
    auto const d = r.add(plant("D"), UA_NODECLASS_OBJECT, {{hasProperty, plant("F"), true}});
    auto const t = r.add(plant("T"), UA_NODECLASS_OBJECTTYPE, {});
    auto const e = r.add(plant("E"), UA_NODECLASS_OBJECT, {{organizes, plant("C"), true}});
    auto const fSlot = r.add(plant("F"), UA_NODECLASS_VARIABLE, {});
    // The marks are indexed by slot, so they are sized only after the last record has been added.
    std::vector<bool> universe(r.nodes.size(), true);
    universe[d] = false;  // D and what hangs below it only through D are outside

    auto const reached = hierarchicalClosure(r.nodes, {a}, universe, hierarchy);
    std::vector<bool> expected(r.nodes.size(), false);
    expected[a] = expected[b] = expected[c] = true;
    EXPECT_EQ(reached, expected);
    EXPECT_FALSE(reached[t]) << "HasTypeDefinition is not hierarchical";
    EXPECT_FALSE(reached[e]) << "an inverse reference is not followed";
    EXPECT_FALSE(reached[fSlot]);
}

// PumpType and Reading start the walk as non-instances. PumpType brings in Speed, because
// hasComponent climbs through aggregates to hasChild, and Speed brings in EURange. Reading brings
// in DefaultBinary over hasEncoding.
TEST(TypeSideNodes, TypesAndWhatTheyHoldOverHasChildAndHasEncoding) {
    auto const types = referenceTypes();
    TypeHierarchy const hierarchy(types);
    Records r;
    r.add(plant("PumpType"), UA_NODECLASS_OBJECTTYPE,
          {{hasComponent, plant("Speed"), true},
           {hasTypeDefinition, plant("Elsewhere"), true},
           {organizes, plant("Organized"), true}});
    r.add(plant("Speed"), UA_NODECLASS_VARIABLE,
          {{hasProperty, plant("EURange"), true}, {hasComponent, plant("PumpType"), false}});
    r.add(plant("EURange"), UA_NODECLASS_VARIABLE, {});
    r.add(plant("Organized"), UA_NODECLASS_OBJECT, {});
    r.add(plant("Reading"), UA_NODECLASS_DATATYPE, {{hasEncoding, plant("DefaultBinary"), true}});
    r.add(plant("DefaultBinary"), UA_NODECLASS_OBJECT, {});
    // An instance with a component of its own: the reference type would qualify, but no type leads
    // to Pump1, so neither node is on the type side.
    r.add(plant("Pump1"), UA_NODECLASS_OBJECT, {{hasComponent, plant("Pump1Speed"), true}});
    r.add(plant("Pump1Speed"), UA_NODECLASS_VARIABLE, {});
    // Elsewhere and Organized are recorded, so only the type of the reference from PumpType can
    // exclude them, not a missing record.
    r.add(plant("Elsewhere"), UA_NODECLASS_OBJECT, {});

    auto const side = typeSideNodes(r.nodes, r.order, hierarchy);
    std::vector<std::string> names;
    for (auto const& id : side) names.push_back(id.identifierText());
    // The result is an unordered set, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"s=DefaultBinary", "s=EURange", "s=PumpType", "s=Reading", "s=Speed"}));
}

}  // namespace
}  // namespace xq::torvan::model_export::detail
