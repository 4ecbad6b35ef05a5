// Node handles against both owners: every attribute through a handle, the node-class checks,
// paths, method calls, and handles that outlive or follow their owner.

#include "node_owners.hpp"

#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace xq {
namespace {

using test::kAdd;
using test::kFail;
using test::kFeeds;
using test::kOverview;
using test::kPlant;
using test::kPump;
using test::kPumpType;
using test::kSpeed;
using test::kTwin;

// Runs the same expectations against a client and a server as owner of node handles, with a Side
// type hiding how each is made and how its pending results are awaited. A test gets a fresh owner,
// makes handles from ids, names or paths, and checks both the outcome and what the handle has
// cached, such as node class, browse name and method context. Where the two owners differ, flags
// on the Side choose the expectation. Later tests destroy, move or replace the owner while handles
// to it still exist.
QualifiedName name(char const* text) { return QualifiedName(1, text); }

// The locale is dropped, so comparisons through this helper say nothing about it.
std::string textOf(LocalizedText const& text) { return text.text.toStdString(); }

// Dereferences without a check: the variant must hold an Int32 scalar.
std::int32_t int32Of(Variant const& value) { return *value.scalarData<std::int32_t>(); }

// Requires the action to throw, so a refusal that came back inside a result would be reported as a
// failure. Mismatches are not fatal, which lets a table of cases run to its end.
void expectStatus(std::function<void()> const& action, UA_StatusCode code, std::string const& message) {
    try {
        action();
        ADD_FAILURE() << "expected " << UA_StatusCode_name(code) << " \"" << message << "\"";
    } catch (StatusCodeException const& failure) {
        EXPECT_EQ(failure.code(), StatusCode(code)) << failure.code().name() << " " << failure.message();
        EXPECT_EQ(failure.message(), message);
    }
}

// Each step accepts subtypes of HierarchicalReferences, so one path can cross Organizes and
// HasComponent references alike. The names are all taken from namespace 1.
RelativePath hierarchicalPath(std::initializer_list<char const*> names) {
    RelativePath path;
    path.elements = array<RelativePathElement>(names.size());
    std::size_t i = 0;
    for (char const* each : names) {
        path.elements[i].referenceTypeId = NodeId(NodeId::Namespace0::HierarchicalReferences);
        path.elements[i].includeSubtypes = true;
        path.elements[i].targetName = name(each);
        ++i;
    }
    return path;
}

template <typename Side>
class NodeHandleTest : public ::testing::Test {
protected:
    using Owner = typename Side::Owner;

    // Handles made here start from an id alone. Tests that look at the cache rely on nothing
    // having been learned yet.
    Node<Owner> at(std::uint32_t id) { return node(*owner, NodeId(1, id)); }
    Node<Owner> at(NodeId::Namespace0 id) { return node(*owner, NodeId(id)); }
    // Takes the pending result by rvalue, since awaiting consumes it.
    template <typename T>
    Result<T, Error> await(AsyncResult<T, Error>&& pending) {
        return Side::await(*owner, std::move(pending));
    }

    Side side;
    // The initialiser calls side.make(), so `side` must stay declared above it. That order also
    // destroys the owner before the side.
    std::unique_ptr<Owner> owner = side.make();
};

using Owners = ::testing::Types<test::ClientSide, test::ServerSide>;
TYPED_TEST_SUITE(NodeHandleTest, Owners);

TYPED_TEST(NodeHandleTest, ReadsTheAttributesOfEachNodeClass) {
    auto const pump = this->at(kPump);
    EXPECT_EQ(pump.nodeClass(), NodeClass::Object);
    EXPECT_EQ(pump.browseName(), name("Pump"));
    EXPECT_EQ(textOf(pump.displayName()), "Pump");
    EXPECT_EQ(textOf(pump.description()), "");
    EXPECT_EQ(pump.writeMask(), static_cast<AttributeWriteMask>(0x03FFFFFF));
    EXPECT_EQ(pump.eventNotifier(), 0);
    EXPECT_EQ(pump.typeDefinition(), NodeId(NodeId::Namespace0::BaseObjectType));

    auto const speed = this->at(kSpeed);
    // dataValue() asks for no timestamps, which is why both flags are expected to be false.
    // NodeRef::read lets the caller choose.
    DataValue const value = speed.dataValue();
    EXPECT_EQ(int32Of(value.value), 7);
    EXPECT_FALSE(value.hasSourceTimestamp);
    EXPECT_FALSE(value.hasServerTimestamp);
    EXPECT_EQ(speed.dataType(), NodeId(0, UA_NS0ID_INT32));
    EXPECT_EQ(speed.valueRank(), ValueRank::Scalar);
    EXPECT_EQ(speed.arrayDimensions().size, 0u);
    EXPECT_EQ(speed.accessLevel(), static_cast<AccessLevelMask>(3));
    // User rights depend on the session: a client sees the node's own access level, while the
    // server's local session has every bit set.
    if (TypeParam::localSession) {
        EXPECT_EQ(speed.userAccessLevel(), static_cast<AccessLevelMask>(0xFF)) << "the server's own session may do all";
    } else {
        EXPECT_EQ(speed.userAccessLevel(), static_cast<AccessLevelMask>(3));
    }
    EXPECT_EQ(speed.minimumSamplingInterval(), 250.0);
    EXPECT_FALSE(speed.historizing());
    EXPECT_EQ(speed.accessLevelEx(), 3u);
    EXPECT_EQ(speed.userWriteMask(),
              static_cast<AttributeWriteMask>(TypeParam::localSession ? 0xFFFFFFFF : 0x03FFFFFF));
    EXPECT_EQ(speed.typeDefinition(), NodeId(NodeId::Namespace0::BaseDataVariableType));
    EXPECT_EQ(int32Of(speed.value()), 7);

    auto const add = this->at(kAdd);
    EXPECT_TRUE(add.executable());
    EXPECT_TRUE(add.userExecutable());

    auto const organizes = this->at(NodeId::Namespace0::Organizes);
    EXPECT_FALSE(organizes.isAbstract());
    EXPECT_FALSE(organizes.symmetric());
    EXPECT_EQ(textOf(organizes.inverseName()), "OrganizedBy");

    auto const overview = this->at(kOverview);
    EXPECT_FALSE(overview.containsNoLoops());
    EXPECT_EQ(overview.eventNotifier(), 0);

    EXPECT_EQ(this->at(kPumpType).typeDefinition(), NodeId(NodeId::Namespace0::BaseObjectType))
        << "a type node's type definition is its supertype";
    EXPECT_FALSE(this->at(kPumpType).isAbstract());

    // BuildInfo is a standard structure with six fields, so its definition can be checked without
    // adding a data type to the test server.
    StructureDefinition const buildInfo = this->at(NodeId::Namespace0::BuildInfo).structureDefinition();
    EXPECT_EQ(buildInfo.fields.size, 6u);

    // The installed stack serves neither attribute: its refusal reaches the caller.
    for (auto const& read : std::vector<std::function<void()>>{[&] { (void)pump.accessRestrictions(); },
                                                               [&] { (void)pump.rolePermissions(); },
                                                               [&] { (void)pump.userRolePermissions(); }}) {
        // Only the status code is compared, because the refusal comes from the owner and not from
        // the handle's own checks.
        try {
            read();
            ADD_FAILURE() << "read succeeded";
        } catch (StatusCodeException const& failure) {
            EXPECT_EQ(failure.code(), StatusCode(UA_STATUSCODE_BADATTRIBUTEIDINVALID));
        }
    }
}

// Covers the checks a handle makes against its node class. The messages are fixed texts of the
// handle, which is how a local refusal is told apart from one sent back by the owner.
TYPED_TEST(NodeHandleTest, AttributesOutsideTheNodeClassFailBeforeAnyRead) {
    auto const pump = this->at(kPump);
    auto const speed = this->at(kSpeed);
    struct Case {
        std::function<void()> action;
        char const* message;
    };
    // The actions capture the handles by reference, so the table must not outlive them. The
    // writeAsync row drops its result and still has to satisfy expectStatus, so that call must
    // throw at once rather than return a failed result.
    std::vector<Case> const cases = {
        {[&] { (void)pump.dataValue(); }, "Attribute requires a Variable or VariableType"},
        {[&] { (void)pump.accessLevel(); }, "Attribute requires a Variable"},
        {[&] { pump.accessLevel(AccessLevelMask::CurrentRead); }, "Attribute requires a Variable"},
        {[&] { (void)speed.eventNotifier(); }, "Attribute requires an Object or View"},
        {[&] { speed.eventNotifier(1); }, "Attribute requires an Object or View"},
        {[&] { (void)pump.isAbstract(); }, "Attribute requires a type node"},
        {[&] { pump.isAbstract(true); }, "Attribute requires a type node"},
        {[&] { (void)pump.symmetric(); }, "Attribute requires a ReferenceType"},
        {[&] { (void)pump.containsNoLoops(); }, "Attribute requires a View"},
        {[&] { (void)pump.executable(); }, "Attribute requires a Method"},
        {[&] { (void)pump.dataTypeDefinition(); }, "Attribute requires a DataType"},
        {[&] { (void)this->at(kAdd).typeDefinition(); }, "NodeClass has no type definition"},
        {[&] { (void)this->at(kOverview).typeDefinition(); }, "NodeClass has no type definition"},
        {[&] { (void)pump.writeAsync(AttributeId::Value, DataValue()); },
         "Attribute requires a Variable or VariableType"},
    };
    for (Case const& each : cases) {
        // Names the failing row, since the assertions themselves sit in expectStatus and would all
        // report the same place.
        SCOPED_TRACE(each.message);
        expectStatus(each.action, UA_STATUSCODE_BADNODECLASSINVALID, each.message);
    }
    // The try form returns the same refusal instead of throwing and adds the operation and the
    // node id, here that of kPump.
    Result<Variant, Error> const notAVariable = pump.tryValue();
    ASSERT_TRUE(notAVariable.hasError());
    EXPECT_EQ(notAVariable.error().operation(), "ReadValue");
    EXPECT_EQ(notAVariable.error().target(), "ns=1;i=1001");
    // With an argument tryValue writes, so the error names the other operation.
    Result<void, Error> const notWritten = pump.tryValue(Variant(std::int32_t{1}));
    ASSERT_TRUE(notWritten.hasError());
    EXPECT_EQ(notWritten.error().operation(), "WriteValue");
}

// Getter and setter share a name and differ by argument. Order matters within this test, because
// some writes change what later ones are allowed to do.
TYPED_TEST(NodeHandleTest, SettersWriteWhatTheGettersReadBack) {
    auto const pump = this->at(kPump);
    auto const speed = this->at(kSpeed);
    EXPECT_NO_THROW(pump.displayName(LocalizedText("en", "Main pump")));
    EXPECT_EQ(textOf(pump.displayName()), "Main pump");
    EXPECT_NO_THROW(pump.description(LocalizedText("en", "Feeds the still")));
    EXPECT_EQ(textOf(pump.description()), "Feeds the still");
    EXPECT_NO_THROW(pump.eventNotifier(1));
    EXPECT_EQ(pump.eventNotifier(), 1);

    EXPECT_NO_THROW(speed.minimumSamplingInterval(500.0));
    EXPECT_EQ(speed.minimumSamplingInterval(), 500.0);
    EXPECT_NO_THROW(speed.historizing(true));
    EXPECT_TRUE(speed.historizing());
    EXPECT_NO_THROW(speed.accessLevel(AccessLevelMask::CurrentRead));
    EXPECT_EQ(speed.accessLevel(), AccessLevelMask::CurrentRead);
    // Write access has to come back before the value is written further down, or a client would be
    // refused.
    EXPECT_NO_THROW(speed.accessLevel(static_cast<AccessLevelMask>(3)));
    EXPECT_NO_THROW(speed.valueRank(ValueRank::Any));
    EXPECT_EQ(speed.valueRank(), ValueRank::Any);
    // BaseDataType is the root of all data types, so the Int32 written below still fits the node.
    EXPECT_NO_THROW(speed.dataType(NodeId(NodeId::Namespace0::BaseDataType)));
    EXPECT_EQ(speed.dataType(), NodeId(NodeId::Namespace0::BaseDataType));
    EXPECT_NO_THROW(speed.value(Variant(std::int32_t{42})));
    EXPECT_EQ(int32Of(speed.value()), 42);

    EXPECT_NO_THROW(this->at(kOverview).containsNoLoops(true));
    EXPECT_TRUE(this->at(kOverview).containsNoLoops());
    EXPECT_NO_THROW(this->at(kPumpType).isAbstract(true));
    EXPECT_TRUE(this->at(kPumpType).isAbstract());
    EXPECT_NO_THROW(this->at(kFeeds).inverseName(LocalizedText("en", "Fed by")));
    EXPECT_EQ(textOf(this->at(kFeeds).inverseName()), "Fed by");
    EXPECT_NO_THROW(this->at(kFeeds).symmetric(true));
    EXPECT_TRUE(this->at(kFeeds).symmetric());
    EXPECT_NO_THROW(this->at(kAdd).executable(false));
    EXPECT_FALSE(this->at(kAdd).executable());

    // C++ has no arrays of length zero, so an empty span over a one-element array stands for no
    // dimensions.
    unsigned int const noDimensions[] = {0};
    EXPECT_NO_THROW(speed.arrayDimensions(std::span<unsigned int const>(noDimensions, 0)));
    EXPECT_EQ(speed.arrayDimensions().size, 0u);
    EXPECT_NO_THROW(speed.accessLevelEx(1));
    EXPECT_EQ(speed.accessLevelEx(), 1u);

    // Attributes the installed stack does not let anyone write: the owner's refusal reaches the
    // caller as it is.
    RolePermissionType const roles[] = {RolePermissionType{NodeId(0, UA_NS0ID_WELLKNOWNROLE_OPERATOR), 1}};
    // These cases check only that an exception arrives, not which code or message it carries.
    for (auto const& write : std::vector<std::function<void()>>{
             [&] { pump.userWriteMask(AttributeWriteMask::None); },
             [&] { speed.userAccessLevel(AccessLevelMask::CurrentRead); }, [&] { pump.accessRestrictions(1); },
             [&] { this->at(kAdd).userExecutable(false); },
             [&] { pump.rolePermissions(std::span<RolePermissionType const>(roles)); }}) {
        EXPECT_THROW(write(), StatusCodeException);
    }

    // The installed stack refuses BrowseName writes: the failure reaches the caller and the
    // handle keeps the name it knew.
    EXPECT_EQ(pump.browseName(), name("Pump"));
    EXPECT_THROW(pump.browseName(name("Pump2")), StatusCodeException);
    // metadata() shows the cache without a request. A setter that updated the cache before the
    // write succeeded would leave Pump2 here.
    EXPECT_EQ(*pump.metadata().browseName, name("Pump"));
    // Comes last because a mask with DisplayName alone closes the other attributes of this node to
    // ordinary writes.
    EXPECT_NO_THROW(pump.writeMask(AttributeWriteMask::DisplayName));
    EXPECT_EQ(pump.writeMask(), AttributeWriteMask::DisplayName);
}

TYPED_TEST(NodeHandleTest, DataValueWritesTheWholeValueAndValueWritesOnlyTheValue) {
    auto const speed = this->at(kSpeed);
    // The reference is used for checking because it can ask for the source timestamp.
    NodeRef<typename TestFixture::Owner> const ref(*this->owner, NodeId(1, kSpeed));
    DataValue stamped;
    stamped.value = Variant(std::int32_t{11});
    // Assigning the member does not set its flag, and a DataValue field counts as present only
    // when the flag is set.
    stamped.hasValue = true;
    stamped.sourceTimestamp = DateTime(130000000000000000LL);
    stamped.hasSourceTimestamp = true;
    speed.dataValue(stamped);
    DataValue const withStamp = ref.read(AttributeId::Value, TimestampsToReturn::Source);
    EXPECT_EQ(int32Of(withStamp.value), 11);
    EXPECT_EQ(withStamp.sourceTimestamp, stamped.sourceTimestamp);

    ref.writeValue(Variant(std::int32_t{12}));
    EXPECT_EQ(int32Of(ref.readValue()), 12);
    // Only inequality can be asserted, since the time of the second write is not known beforehand.
    // The earlier stamp must not survive a write of the value alone.
    EXPECT_NE(ref.read(AttributeId::Value, TimestampsToReturn::Source).sourceTimestamp, stamped.sourceTimestamp);
}

TYPED_TEST(NodeHandleTest, NodeRefPassesTheOwnersOutcomeThrough) {
    // A NodeRef does not check the node class, so reading the Value of an Object really goes to
    // the owner.
    NodeRef<typename TestFixture::Owner> const object(*this->owner, NodeId(1, kPump));
    Result<DataValue, Error> const read = object.tryRead(AttributeId::Value, TimestampsToReturn::Neither);
    // The same Bad status takes two forms: a server read turns it into an Error, while a client
    // read succeeds and carries it inside the DataValue.
    if (TypeParam::nodeRefReadReportsBadStatus) {
        ASSERT_TRUE(read.hasError());
        EXPECT_TRUE(read.error().code().isBad());
    } else {
        ASSERT_TRUE(read.hasValue());
        EXPECT_TRUE(read.value().status.isBad()) << "a client hands the Bad DataValue back as it came";
    }
    // Once only the Variant is wanted there is no place left for a status, so both owners must
    // report an Error.
    Result<Variant, Error> const value = object.tryReadValue();
    ASSERT_TRUE(value.hasError());
    // A server's own read already fails for the Bad status and its Error passes through.
    EXPECT_EQ(value.error().operation(), TypeParam::nodeRefReadReportsBadStatus ? "Read" : "ReadValue");
    EXPECT_EQ(value.error().target(), "ns=1;i=1001");

    // Making a reference sends nothing, so an id that does not exist is noticed only when it is
    // used.
    NodeRef<typename TestFixture::Owner> const missing(*this->owner, NodeId(1, 999999));
    EXPECT_TRUE(missing.tryWriteValue(Variant(std::int32_t{1})).hasError()) << "sent and refused by the owner";
    EXPECT_EQ(missing.safe().nodeId(), NodeId(1, 999999));
    // safe() hands over the id but learns nothing about the node.
    EXPECT_FALSE(missing.safe().metadata().nodeClass.has_value());
}

TYPED_TEST(NodeHandleTest, LookupsByNameFindOneChildOrSayWhyNot) {
    auto const plant = this->at(kPlant);
    auto const pump = plant[name("Pump")];
    EXPECT_EQ(pump.nodeId(), NodeId(1, kPump));
    ASSERT_TRUE(pump.metadata().nodeClass.has_value()) << "learned from the browse";
    EXPECT_EQ(*pump.metadata().nodeClass, NodeClass::Object);
    // The node the lookup started from is kept as the object context, so a method found this way
    // can be called without naming its object.
    ASSERT_TRUE(pump.objectContext().has_value());
    EXPECT_EQ(pump.objectContext()->nodeId, NodeId(1, kPlant));

    // Matches are counted per reference, not per distinct node: one Twin reached by two references
    // gives two results, and the single lookup below is therefore ambiguous.
    EXPECT_EQ(plant.resolveAll(name("Twin")).size(), 2u) << "Organizes and HasComponent both lead to Twin";
    expectStatus([&] { (void)plant[name("Twin")]; }, UA_STATUSCODE_BADTOOMANYMATCHES,
                 "Node lookup returned multiple matches");
    // The text matches but the namespace does not: Pump lives in namespace 1, and 0 is asked for.
    expectStatus([&] { (void)plant[QualifiedName(0, "Pump")]; }, UA_STATUSCODE_BADNOMATCH,
                 "Node lookup returned no match");
    // Finding nothing is an ordinary empty list here; only the single-result lookup treats it as
    // an error.
    EXPECT_TRUE(this->at(kSpeed).resolveAll(name("Anything")).empty());

    Result<Node<typename TestFixture::Owner>, Error> const found = this->await(plant.atAsync(name("Pump")));
    ASSERT_TRUE(found.hasValue());
    EXPECT_EQ(found.value().nodeId(), NodeId(1, kPump));
    EXPECT_EQ(*found.value().metadata().browseName, name("Pump"));
}

TYPED_TEST(NodeHandleTest, RelativePathsResolveAndCarryTheirMethodContext) {
    auto const plant = this->at(kPlant);
    // In the text form `/` follows hierarchical references, `.` follows aggregating ones, and `1:`
    // is the namespace index.
    array<ExpandedNodeId> const byText = plant.browsePath(String("/1:Pump.1:Speed"));
    ASSERT_EQ(byText.size, 1u);
    EXPECT_EQ(byText[0].nodeId, NodeId(1, kSpeed));
    EXPECT_EQ(plant.browsePath({name("Pump"), name("Speed")}).size, 1u);
    // The `<` opens a reference type name that is never closed, so parsing fails.
    try {
        (void)plant.browsePath(String("/1:Pump<"));
        ADD_FAILURE() << "an unreadable path was accepted";
    } catch (StatusCodeException const& failure) {
        EXPECT_EQ(failure.message(), "RelativePath parsing failed");
    }

    // After two steps the object is Pump, which the caller never named. The handle therefore keeps
    // the start node and path for a later lookup instead of a ready object context.
    auto const add = plant[hierarchicalPath({"Pump", "Add"})];
    EXPECT_EQ(add.nodeId(), NodeId(1, kAdd));
    EXPECT_EQ(*add.metadata().browseName, name("Add"));
    EXPECT_FALSE(add.objectContext().has_value());
    ASSERT_TRUE(add.methodContextLookup());
    // The stored path keeps its last step, the method itself, so Pump is found by leaving that
    // step out.
    EXPECT_EQ(add.methodContextLookup()->path.elements.size, 2u);

    // With a single step the start node is already the object, so the context is known and no
    // lookup is stored.
    auto const viaOne = this->at(kPump)[hierarchicalPath({"Add"})];
    ASSERT_TRUE(viaOne.objectContext().has_value());
    EXPECT_FALSE(viaOne.methodContextLookup());

    Result<Node<typename TestFixture::Owner>, Error> const later =
        this->await(plant.atAsync(hierarchicalPath({"Pump", "Speed"})));
    ASSERT_TRUE(later.hasValue());
    EXPECT_EQ(later.value().nodeId(), NodeId(1, kSpeed));
}

TYPED_TEST(NodeHandleTest, MethodsAreCalledOnTheObjectTheyWereFoundUnder) {
    auto const plant = this->at(kPlant);
    auto const pump = this->at(kPump);
    // Returns -1 when there is not exactly one output. None of the expected sums is negative, so
    // that cannot pass for a result.
    auto sumOf = [](CallResult const& result) {
        EXPECT_TRUE(result.statusCode.isGood()) << result.statusCode.name();
        return result.outputArguments.size == 1 ? int32Of(result.outputArguments[0]) : -1;
    };
    EXPECT_EQ(sumOf(pump[name("Add")]({Variant(std::int32_t{2}), Variant(std::int32_t{3})})), 5);
    EXPECT_EQ(sumOf(plant[hierarchicalPath({"Pump", "Add"})]({Variant(std::int32_t{4}), Variant(std::int32_t{5})})), 9)
        << "the object is the node one step before the method on the path";

    // A handle made from an id alone knows no object, and the call is refused rather than sent
    // with a guess. Passing the object explicitly, as below, settles it.
    auto const direct = this->at(kAdd);
    expectStatus(
        [&] {
            (void)direct({Variant(std::int32_t{1}), Variant(std::int32_t{1})});
        },
        UA_STATUSCODE_BADMETHODINVALID, "Method node has no object context");
    EXPECT_EQ(sumOf(direct(pump, {Variant(std::int32_t{1}), Variant(std::int32_t{1})})), 2);

    // The call itself went through, so the method's Bad status is returned in the result and
    // nothing is thrown.
    CallResult const failed = pump[name("Fail")]();
    EXPECT_EQ(failed.statusCode, StatusCode(UA_STATUSCODE_BADINTERNALERROR)) << "a method's failure is a result";

    Variant const inputs[] = {Variant(std::int32_t{6}), Variant(std::int32_t{7})};
    // The handle is a temporary that lives until the end of this full expression, by which time
    // await has returned.
    Result<CallResult, Error> const later =
        this->await(plant[hierarchicalPath({"Pump", "Add"})].callAsync(std::span<Variant const>(inputs)));
    ASSERT_TRUE(later.hasValue());
    EXPECT_EQ(sumOf(later.value()), 13);
}

TYPED_TEST(NodeHandleTest, MethodAndObjectOfDifferentOwnersAreRefused) {
    // Both owners come from the same side and use the same ids, so comparing ids would not reveal
    // that the object is foreign.
    auto other = this->side.make();
    auto const method = this->at(kAdd);
    auto const foreignObject = node(*other, NodeId(1, kPump));
    expectStatus([&] { (void)method(foreignObject); }, UA_STATUSCODE_BADINVALIDARGUMENT,
                 "Method and object belong to different owners");
}

TYPED_TEST(NodeHandleTest, AsynchronousReadsAndWritesComplete) {
    auto const speed = this->at(kSpeed);
    ASSERT_TRUE(this->await(speed.valueAsync(Variant(std::int32_t{21}))).hasValue());
    Result<DataValue, Error> const read = this->await(speed.readAsync(AttributeId::Value));
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ(int32Of(read.value().value), 21);
    Result<Variant, Error> const value = this->await(speed.valueAsync());
    ASSERT_TRUE(value.hasValue());
    EXPECT_EQ(int32Of(value.value()), 21);
    // DisplayName exists on every node class, so this read needs no class check. The variable
    // hides the name() helper for the rest of the test.
    Result<DataValue, Error> const name = this->await(speed.readAsync(AttributeId::DisplayName));
    ASSERT_TRUE(name.hasValue());
}

// Handles share a context with their owner and do not keep the owner alive. After the reset they
// must still answer from what they hold and refuse whatever needs the owner.
TYPED_TEST(NodeHandleTest, HandlesFailCleanlyOnceTheirOwnerIsGone) {
    auto const first = this->at(kSpeed);
    auto const second = this->at(kPump);
    EXPECT_EQ(first.impl()->context, second.impl()->context) << "one owner, one context";
    // Built before the owner goes, since node() needs a living one. A server index other than 0
    // places the node on another server.
    auto const remote = [&] {
        ExpandedNodeId id;
        id.nodeId = NodeId(1, kSpeed);
        id.serverIndex = 1;
        return node(*this->owner, id);
    }();
    this->owner.reset();

    for (auto const* handle : {&first, &second}) {
        expectStatus([&] { (void)handle->displayName(); }, UA_STATUSCODE_BADSHUTDOWN, "Node owner no longer exists");
        expectStatus([&] { (void)handle->nodeClass(); }, UA_STATUSCODE_BADSHUTDOWN, "Node owner no longer exists");
        expectStatus([&] { (void)(*handle)[name("Speed")]; }, UA_STATUSCODE_BADSHUTDOWN, "Node owner no longer exists");
        // The refusal is thrown by the call itself, since no owner is left to complete a pending
        // result.
        expectStatus([&] { (void)handle->readAsync(AttributeId::Value); }, UA_STATUSCODE_BADSHUTDOWN,
                     "Node owner no longer exists");
    }
    EXPECT_EQ(first.nodeId(), NodeId(1, kSpeed)) << "the id needs no owner";
    EXPECT_TRUE(first.isLocal());
    auto const copy = first;
    EXPECT_EQ(copy.nodeId(), first.nodeId());
    // The code is BadServerIndexInvalid and not BadShutdown, which fixes the order of the checks:
    // remoteness first, then whether the owner exists.
    Result<Variant, Error> const remoteValue = remote.tryValue();
    ASSERT_TRUE(remoteValue.hasError()) << "a remote node's value is refused before the owner is asked";
    EXPECT_EQ(remoteValue.error().code(), StatusCode(UA_STATUSCODE_BADSERVERINDEXINVALID));
    EXPECT_EQ(remoteValue.error().operation(), "ReadValue");
}

TYPED_TEST(NodeHandleTest, HandlesFollowTheirOwnerAcrossMoves) {
    using Owner = typename TestFixture::Owner;
    auto const speed = this->at(kSpeed);
    auto moved = std::make_unique<Owner>(std::move(*this->owner));
    // Destroys the moved-from object, so a handle that had kept its address would now dangle.
    this->owner.reset();
    EXPECT_EQ(int32Of(speed.value()), 7) << "the handle works through the new object";

    // The replacement has a context of its own, which the move assignment below ends. Handles made
    // from it must fail although the object they came from still exists.
    auto replacement = this->side.make();
    auto const onReplacement = node(*replacement, NodeId(1, kPump));
    *replacement = std::move(*moved);
    expectStatus([&] { (void)onReplacement.displayName(); }, UA_STATUSCODE_BADSHUTDOWN, "Node owner no longer exists");
    EXPECT_EQ(int32Of(speed.value()), 7) << "and through the object assigned to";
    // The second moved-from object goes too, leaving the assigned one as the only owner behind
    // `speed`.
    moved.reset();
    EXPECT_EQ(int32Of(speed.value()), 7);
}

TYPED_TEST(NodeHandleTest, RemoteNodesAreRefusedWithoutARequest) {
    ExpandedNodeId id;
    id.nodeId = NodeId(1, kSpeed);
    // A namespace URI alone makes the node remote here, with the server index left at 0.
    id.namespaceUri = String("urn:elsewhere");
    // Metadata given at creation fills the cache, so nodeClass() can answer for a node that cannot
    // be reached.
    NodeBrowseMetadata known;
    known.nodeClass = optional<NodeClass>(NodeClass::Variable);
    auto const remote = node(*this->owner, id, known);
    EXPECT_FALSE(remote.isLocal());
    EXPECT_EQ(remote.nodeClass(), NodeClass::Variable) << "the cache still answers";
    char const* const message = "Remote node is not accessible through this owner";
    expectStatus([&] { (void)remote.displayName(); }, UA_STATUSCODE_BADSERVERINDEXINVALID, message);
    expectStatus([&] { remote.historizing(true); }, UA_STATUSCODE_BADSERVERINDEXINVALID, message);
    expectStatus([&] { (void)remote.browsePath(name("Speed")); }, UA_STATUSCODE_BADSERVERINDEXINVALID, message);
    expectStatus([&] { (void)remote.browsePath(String("/1:X")); }, UA_STATUSCODE_BADSERVERINDEXINVALID, message);
    // The node is a Variable with no object context, yet the remote refusal is the one reported,
    // so it comes ahead of the other call checks.
    expectStatus([&] { (void)remote(); }, UA_STATUSCODE_BADSERVERINDEXINVALID, message);
    Result<void, Error> const written = remote.tryValue(Variant(std::int32_t{1}));
    ASSERT_TRUE(written.hasError());
    EXPECT_EQ(written.error().operation(), "WriteValue");
}

TYPED_TEST(NodeHandleTest, CopiesKeepTheirOwnCache) {
    auto const original = this->at(kPump);
    // The copy must be taken before the first read, while the cache is still empty. Later reads
    // through one handle do not reach the other, even though both share the owner.
    auto const copy = original;
    EXPECT_EQ(original.nodeClass(), NodeClass::Object);
    EXPECT_TRUE(original.metadata().nodeClass.has_value());
    EXPECT_FALSE(copy.metadata().nodeClass.has_value());
}

// Feeds requireOne with zero, one and two nodes in turn. A server is enough, because the choice
// depends only on the list.
TEST(NodeRequireOne, ZeroOneOrMany) {
    test::ServerSide side;
    auto server = side.make();
    std::vector<Node<Server>> nodes;
    expectStatus([&] { (void)Node<Server>::requireOne(nodes); }, UA_STATUSCODE_BADNOMATCH,
                 "Node lookup returned no match");
    nodes.push_back(node(*server, NodeId(1, kPump)));
    EXPECT_EQ(Node<Server>::requireOne(nodes).nodeId(), NodeId(1, kPump));
    nodes.push_back(node(*server, NodeId(1, kSpeed)));
    expectStatus([&] { (void)Node<Server>::requireOne(nodes); }, UA_STATUSCODE_BADTOOMANYMATCHES,
                 "Node lookup returned multiple matches");
    // A handle without a shared implementation is a programming error, so it is reported as
    // std::invalid_argument and not as a status code.
    EXPECT_THROW(Node<Server>(nullptr, ExpandedNodeId(), {}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace xq

namespace xq {
namespace {

// The owner's members make the same handles as the free functions.
TYPED_TEST(NodeHandleTest, OwnerMembersMakeTheSameHandles) {
    // A server and a client must both offer these members, since the typed suite compiles this
    // body for each of them.
    auto& owner = *this->owner;
    EXPECT_EQ(owner[NodeId(1, kPump)].browseName(), name("Pump"));
    EXPECT_EQ(owner[ExpandedNodeId("ns=1;i=" + std::to_string(kPump))].browseName(), name("Pump"));
    EXPECT_EQ(owner.node(NodeId(1, kPump)).nodeClass(), NodeClass::Object);
    // nodeRef() gives the unchecked reference, and safe() leads from it to the handle that checks
    // the node class.
    EXPECT_EQ(int32Of(owner.nodeRef(NodeId(1, kSpeed)).safe().dataValue().value), 7);
}

}  // namespace
}  // namespace xq
