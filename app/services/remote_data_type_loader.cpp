#include "services/remote_data_type_loader.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <xq/client/browse_page.hpp>
#include <xq/client/client_browse_operation.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/qualified_name.hpp>

#include "datatype/runtime_data_type_builder.hpp"
#include "datatype/schema_metadata.hpp"
#include "datatype/server_data_types.hpp"
#include "datatype/value_json.hpp"
#include "services/service_support.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

using namespace services;

namespace {

// How many definitions may be in loading at once along one chain of dependencies.
constexpr std::size_t kMaxLoadingDepth = 16;
// The codec's bounds: types visited by one walk for option sets, by one supertype search.
constexpr std::size_t kMaxWalkTypes = 4095;
// Both limits are tested before a type is counted, so one more type than the number is visited:
// 4096 by the walk and 64 by the supertype search.
constexpr std::size_t kMaxSubtypeSearch = 63;

using Clock = std::chrono::steady_clock;

// The text form is the key of the metadata maps and of the job's lists, so lookups must be made
// with exactly this formatting.
std::string idText(xq::NodeId const& id) { return datatype::nodeIdText(xq::native(id)); }

// The namespace test comes first as a cheap exit before the full id comparison.
bool isOptionSet(xq::NodeId const& id) { return id.namespaceIndex == 0 && id == xq::NodeId(0, UA_NS0ID_OPTIONSET); }

// A missing status counts as Good, as the encoding leaves it out in that case. Uncertain values
// are refused as well as bad ones, because only status 0 passes.
bool goodValue(xq::DataValue const& value) { return value.hasValue && (!value.hasStatus || value.status == 0); }

}  // namespace

// State of one load, passed along a chain of continuations. Each continuation holds a shared
// pointer to the job, so the job ends when the last of them has run or been dropped. Types are
// handled one after another, never in parallel, which is what lets the loading list serve as a
// path.
struct RemoteDataTypeLoader::Job : std::enable_shared_from_this<Job> {
    using Next = std::function<void()>;

    // Held by reference, so the job does not keep the connection or the metadata alive. Callbacks
    // test the token before they reach through either of them.
    ConnectionServices const& connection;
    datatype::SchemaMetadata& metadata;
    PostFunction post;
    CallbackToken token;
    // Ids from the requested type down to the one being read now. It detects cycles and bounds the
    // depth; a type leaves it once its own load is finished.
    std::vector<std::string> loading;

    // Types whose option-set values this job is resolving (state Resolving in the metadata).
    std::vector<std::string> resolving;

    Job(ConnectionServices const& c, datatype::SchemaMetadata& m, PostFunction p, CallbackToken t)
        : connection(c), metadata(m), post(std::move(p)), token(std::move(t)) {}

    // A job dropped half-way (its operation was cancelled) must not leave a type resolving
    // for good: that state admits no further attempt. The metadata is touched only while the
    // service and the connection it was loaded for live; a new client clears it anyway.
    ~Job() {
        if (resolving.empty()) return;
        CallbackToken owner = token;
        owner.count = std::min<std::uint32_t>(owner.count, 2);
        if (!owner.alive()) return;
        // An entry that is gone or no longer Resolving has been cleared or settled in the
        // meantime, and its result must not be overwritten.
        for (std::string const& text : resolving) {
            auto found = metadata.optionSetLoads.find(text);
            if (found == metadata.optionSetLoads.end() ||
                found->second.state != datatype::MetadataResolution::Resolving)
                continue;
            found->second.state = datatype::MetadataResolution::Failed;
            // The delay applies here as it does to a failed request, so an abandoned attempt can
            // be repeated once it has passed.
            found->second.retryAt = Clock::now() + datatype::optionSetFailedRetry;
        }
    }

    // Runs `step` on a later turn if the token still lives; a step that throws ends that
    // branch of the load as a type that cannot be had.
    void later(std::function<void()> step, Next next) {
        // The closure owns the job, the step and the fallback, so they outlive the caller's stack
        // frame. If the token is dead by the time it runs, neither the step nor the fallback is
        // called.
        post([self = shared_from_this(), step = std::move(step), next = std::move(next)] {
            if (!self->token.alive()) return;
            try {
                step();
            } catch (...) {
                // The type stays unresolved (its values show as raw structures); the load goes on.
                logCaught("RemoteDataTypeLoader: a step of a data-type load");
                // The step may already have run its continuation before it threw, so this can run
                // the same continuation a second time. Receivers must bear that, as the answered
                // flag in load and the finished flag of an attempt do.
                next();
            }
        });
    }

    // Loads the ids strictly in order: the next one starts only when the continuation of the one
    // before runs. An empty list or an index past the end goes straight to next, and an id that
    // cannot be loaded does not stop the rest.
    void loadAll(std::vector<xq::NodeId> ids, std::size_t index, Next next) {
        if (index >= ids.size()) return next();
        // A copy, because the vector moves into the continuation built in the same call, and
        // loadOne needs the id for longer than that closure is sure to live.
        xq::NodeId const id = ids[index];
        loadOne(id, [self = shared_from_this(), ids = std::move(ids), index, next = std::move(next)]() mutable {
            self->loadAll(std::move(ids), index + 1, std::move(next));
        });
    }

    // Makes sure one type is known to the client, then runs next, whether or not the type could be
    // had. The early exits run next at once in the caller's own turn; otherwise it follows the
    // server's reply. Only a dead token leaves next uncalled.
    void loadOne(xq::NodeId const& id, Next next) {
        if (!token.alive()) return;
        if (!connectionReady(connection)) return next();
        // Namespace 0 is the stack's own: nothing of it is ever loaded from the server.
        if (id.namespaceIndex == 0) return next();
        xq::Client& client = connectedClient(connection);
        std::string const text = idText(id);
        UA_DataType const* known = client.findDataType(id);
        // Being known to the client is not enough: the definition must also be recorded as loaded,
        // since the field and option-set metadata are collected only while a definition is
        // processed.
        if (known != nullptr && (id.namespaceIndex == 0 || metadata.loadedDefinitions.contains(text))) return next();
        std::int32_t width = 0;
        bool isSigned = false;
        // A known integer type needs nothing from its definition here. Enumerations are left out
        // of this shortcut, so a known one is still read until it is recorded as loaded.
        if (known != nullptr && known->typeKind != UA_DATATYPEKIND_ENUM &&
            datatype::integerBitWidth(known, width, isSigned))
            return next();
        // Breaks cycles and very deep nesting. If A has a field of type B and B has a field of
        // type A, the second request for A returns here, so B finishes without waiting for A
        // instead of both waiting forever. With 16 ids on the path, a seventeenth is not read.
        if (id.namespaceIndex == 0 || loading.size() >= kMaxLoadingDepth ||
            std::find(loading.begin(), loading.end(), text) != loading.end())
            return next();
        loading.push_back(text);
        // Whatever happens below, this type leaves the loading path before `next` runs.
        Next finish = [self = shared_from_this(), text, next = std::move(next)] {
            auto& path = self->loading;
            // Erasing by value rather than dropping the last entry keeps a second run of this
            // continuation from removing some other type's entry.
            path.erase(std::remove(path.begin(), path.end(), text), path.end());
            next();
        };

        // One request fetches both attributes. The order matters: onDefinition expects the
        // definition at index 0 and the browse name at index 1.
        std::vector<xq::ReadValueId> items(2);
        items[0].nodeId = id;
        items[0].attributeId = UA_ATTRIBUTEID_DATATYPEDEFINITION;
        items[1].nodeId = id;
        items[1].attributeId = UA_ATTRIBUTEID_BROWSENAME;
        try {
            client.readAsync(std::span<xq::ReadValueId const>(items), xq::TimestampsToReturn::Neither)
                .then([self = shared_from_this(), id, finish](xq::Result<xq::array<xq::DataValue>, xq::Error> read) {
                    if (!self->token.alive()) return;
                    // A failed read leaves this array empty, which onDefinition treats as a type
                    // that cannot be had. The shared pointer lets copies of the step use one
                    // array.
                    auto values = std::make_shared<xq::array<xq::DataValue>>();
                    if (read.hasValue()) *values = std::move(read).value();
                    self->later([self, id, values, finish] { self->onDefinition(id, *values, finish); }, finish);
                });
        } catch (...) {
            logCaught("RemoteDataTypeLoader: reading a data type's definition");
            finish();
        }
    }

    // Chooses how to build the type from what the server returned. A structure waits for its
    // dependencies, an enumeration is registered at once, and everything else falls back to its
    // supertype. Without a usable browse name nothing is registered, since each description needs
    // one.
    void onDefinition(xq::NodeId const& id, xq::array<xq::DataValue> const& values, Next next) {
        // The size is tested first, so the empty array of a failed read is never indexed.
        if (values.size < 2 || !goodValue(values[1]) || values[1].value.type() != &UA_TYPES[UA_TYPES_QUALIFIEDNAME])
            return next();
        auto browseName = std::make_shared<UA_QualifiedName>();
        UA_QualifiedName_copy(static_cast<UA_QualifiedName const*>(values[1].value.data()), browseName.get());
        // The name's contents must be cleared when the last user lets go, while its memory belongs
        // to the first shared pointer. The deleter therefore clears the name and holds that
        // pointer, so the object still exists while it is being cleared.
        std::shared_ptr<UA_QualifiedName> owned(
            browseName.get(), [keep = browseName](UA_QualifiedName* name) { UA_QualifiedName_clear(name); });
        xq::Variant const& definition = values[0].value;
        // A bad status is normal here: a simple type can answer BadAttributeIdInvalid for this
        // attribute, and is then handled through its supertype.
        bool const hasDefinition = goodValue(values[0]) && definition.isScalar();

        if (hasDefinition && definition.type() == &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]) {
            // A deep copy, because the values read go away with this step while the dependencies
            // may take many more turns to load.
            auto structure = std::shared_ptr<UA_StructureDefinition>(new UA_StructureDefinition, [](auto* s) {
                UA_StructureDefinition_clear(s);
                delete s;
            });
            UA_StructureDefinition_copy(static_cast<UA_StructureDefinition const*>(definition.data()), structure.get());
            // Types that must be tried before this one: the base first, then the field types.
            // Namespace 0 types are already in the stack, and a field of the structure's own type
            // would only wait for itself. A type used by two fields is listed twice, but loadOne
            // passes over it once it is loaded.
            std::vector<xq::NodeId> dependencies;
            auto const& base = xq::wrapped(structure->baseDataType);
            if (!base.isNull() && base.namespaceIndex != 0) dependencies.push_back(base);
            for (std::size_t i = 0; i < structure->fieldsSize; ++i) {
                auto const& fieldType = xq::wrapped(structure->fields[i].dataType);
                if (fieldType != id && fieldType.namespaceIndex != 0 && !metadata.fields.contains(idText(fieldType)))
                    dependencies.push_back(fieldType);
            }
            // Registration comes last because building the type looks up its member types among
            // those the client already has.
            return loadAll(std::move(dependencies), 0, [self = shared_from_this(), id, structure, owned, next] {
                self->tryFinish([&] { self->finishStructure(id, *structure, *owned); }, next);
            });
        }
        if (hasDefinition && definition.type() == &UA_TYPES[UA_TYPES_ENUMDEFINITION]) {
            UA_EnumDescription description;
            UA_EnumDescription_init(&description);
            UA_NodeId_copy(&xq::native(id), &description.dataTypeId);
            UA_QualifiedName_copy(owned.get(), &description.name);
            UA_EnumDefinition_copy(static_cast<UA_EnumDefinition const*>(definition.data()),
                                   &description.enumDefinition);
            // Built-in type ids count from 1 while the UA_TYPES table counts from 0, so Int32 at
            // index 5 has id 6.
            description.builtInType = UA_TYPES_INT32 + 1;
            UA_ExtensionObject wrapped;
            // The extension object only borrows the description. It is therefore not cleared
            // itself, and the description must stay untouched until registerType has returned.
            UA_ExtensionObject_setValueNoDelete(&wrapped, &description, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
            // The continuation is empty so that the description is cleared before the chain goes
            // on. Since tryFinish absorbs exceptions, the clearing below is reached in every case.
            tryFinish([&] { registerType(id, wrapped); }, [] {});
            UA_EnumDescription_clear(&description);
            return next();
        }
        loadSupertype(id, owned, std::move(next));
    }

    // Runs the work and then next, even if the work threw, so one type that cannot be registered
    // does not hold up the others. The call to next stands outside the try block: its exceptions
    // belong to the caller and are not logged as a failed registration.
    void tryFinish(std::function<void()> const& work, Next const& next) {
        try {
            work();
        } catch (...) {
            logCaught("RemoteDataTypeLoader: registering a server data type");
        }
        next();
    }

    // Records what the codec needs beyond the type's layout, then builds and registers the type.
    // It must run after the base type has been handled, because the option-set mark is inherited
    // from it.
    void finishStructure(xq::NodeId const& id, UA_StructureDefinition const& structure, UA_QualifiedName const& name) {
        std::string const text = idText(id);
        auto const& base = xq::wrapped(structure.baseDataType);
        // The mark passes down one level at a time. If B derives from A and A from OptionSet, A is
        // marked for its direct base, and B afterwards because A is in the set.
        if (isOptionSet(base) || metadata.optionSetTypes.contains(idText(base))) metadata.optionSetTypes.insert(text);
        std::vector<datatype::SchemaFieldMetadata> fields;
        for (std::size_t i = 0; i < structure.fieldsSize; ++i) {
            UA_StructureField const& field = structure.fields[i];
            // Stack strings carry a length and no terminating zero, so the name is built from
            // both. Everything is copied, as the definition is released after the load.
            fields.push_back(
                {std::string(reinterpret_cast<char const*>(field.name.data), field.name.length), field.valueRank,
                 std::vector<std::uint32_t>(field.arrayDimensions, field.arrayDimensions + field.arrayDimensionsSize),
                 field.maxStringLength});
        }
        metadata.fields[text] = std::move(fields);

        UA_StructureDescription description;
        UA_StructureDescription_init(&description);
        UA_NodeId_copy(&xq::native(id), &description.dataTypeId);
        UA_QualifiedName_copy(&name, &description.name);
        UA_StructureDefinition_copy(&structure, &description.structureDefinition);
        UA_ExtensionObject wrapped;
        UA_ExtensionObject_setValueNoDelete(&wrapped, &description, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
        // The description owns deep copies, so it has to be cleared on both ways out; the
        // exception then travels on to tryFinish.
        try {
            registerType(id, wrapped);
        } catch (...) {
            UA_StructureDescription_clear(&description);
            throw;
        }
        UA_StructureDescription_clear(&description);
    }

    // A type without definition takes the layout of the built-in type it derives from.
    void loadSupertype(xq::NodeId const& id, std::shared_ptr<UA_QualifiedName> name, Next next) {
        if (!connectionReady(connection)) return next();
        xq::BrowseQuery query;
        query.nodeId = id;
        query.browseDirection = UA_BROWSEDIRECTION_INVERSE;
        query.referenceTypeId = xq::NodeId(0, UA_NS0ID_HASSUBTYPE);
        query.includeSubtypes = false;
        query.nodeClassMask = UA_NODECLASS_DATATYPE;
        // The operation is captured by its own continuation below, which keeps it alive until the
        // page arrives.
        auto cursor = std::make_shared<xq::ClientBrowseOperation>(connectedClient(connection).browseAsync(query, {}));
        cursor->nextAsync().then(
            [self = shared_from_this(), cursor, id, name, next](xq::Result<xq::BrowsePage, xq::Error> page) {
                if (!self->token.alive()) return;
                // Stays null when the browse fails or finds no supertype on this server; the type
                // is then left unregistered. Only the first local reference is used.
                auto super = std::make_shared<xq::NodeId>();
                if (page.hasValue())
                    for (xq::ReferenceDescription const& reference : page.value().references)
                        if (reference.nodeId.isLocal()) {
                            *super = reference.nodeId.nodeId;
                            break;
                        }
                self->later(
                    [self, id, name, super, next] {
                        if (super->isNull()) return next();
                        self->loadOne(*super, [self, id, name, super, next] {
                            self->tryFinish([&] { self->finishSimple(id, *super, *name); }, next);
                        });
                    },
                    next);
            });
    }

    // Registers the type as a simple type over its supertype, which must be known to the client by
    // now. If it is not, or the connection is gone, nothing is registered.
    void finishSimple(xq::NodeId const& id, xq::NodeId const& super, UA_QualifiedName const& name) {
        if (!connectionReady(connection)) return;
        UA_DataType const* builtIn = connectedClient(connection).findDataType(super);
        // Kinds after DiagnosticInfo, such as enumerations, structures and unions, are not
        // built-in types and cannot be described as a simple type.
        if (builtIn == nullptr || builtIn->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO) return;
        UA_SimpleTypeDescription description;
        UA_SimpleTypeDescription_init(&description);
        UA_NodeId_copy(&xq::native(id), &description.dataTypeId);
        UA_QualifiedName_copy(&name, &description.name);
        UA_NodeId_copy(&builtIn->typeId, &description.baseDataType);
        // Type kinds count from 0 and built-in ids from 1: Double has kind 10 and becomes 11. The
        // range check above keeps the result within 1 to 25.
        description.builtInType = static_cast<UA_Byte>(builtIn->typeKind + 1);
        UA_ExtensionObject wrapped;
        UA_ExtensionObject_setValueNoDelete(&wrapped, &description, &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
        try {
            registerType(id, wrapped);
        } catch (...) {
            UA_SimpleTypeDescription_clear(&description);
            throw;
        }
        UA_SimpleTypeDescription_clear(&description);
    }

    // --- Option sets ---------------------------------------------------------------------
    // As the codec's loader resolves them, step for step, with each read an asynchronous
    // request: every server type reachable from the loaded one that can hold option-set bits
    // gets the meaning of its bits from its OptionSetValues (and OptionSetLength) property.

    struct OptionSetAttempt {
        // Ids are kept instead of type pointers because the attempt spans several requests.
        xq::NodeId id;
        std::string text;
        datatype::OptionSetLayout layout;
        // Values and name are gathered by separate requests and stay here until the semantic is
        // built from both.
        xq::Variant values;
        std::string name;
        bool finished = false;  // settled; a later failure of the same chain changes nothing
    };
    using PropertyDone = std::function<void(std::uint32_t status, xq::Variant value)>;
    using DerivesDone = std::function<void(std::uint32_t status, bool derives)>;

    // The server types reachable from `root` that can hold option-set bits, in the order of
    // the codec's walk. Ids, not types: a client replaced meanwhile takes its types along.
    static std::vector<OptionSetAttempt> optionSetCandidates(UA_DataType const* root) {
        // A depth-first walk with an explicit stack. Members are pushed in order and taken from
        // the end, so of members X and Y, Y is examined first.
        std::vector<OptionSetAttempt> found;
        std::vector<UA_DataType const*> stack{root};
        std::unordered_set<std::string> seen;
        while (!stack.empty() && seen.size() <= kMaxWalkTypes) {
            UA_DataType const* type = stack.back();
            stack.pop_back();
            // A null root, meaning the requested type could not be loaded, ends the walk with no
            // candidates. Recording each id also makes the walk end for structures that contain
            // themselves.
            if (type == nullptr || !seen.insert(datatype::nodeIdText(type->typeId)).second) continue;
            std::optional<datatype::OptionSetLayout> const layout =
                type->typeId.namespaceIndex != 0 ? datatype::optionSetLayout(*type) : std::nullopt;
            if (layout) {
                OptionSetAttempt attempt;
                attempt.id = xq::wrapped(type->typeId);
                attempt.text = datatype::nodeIdText(type->typeId);
                attempt.layout = *layout;
                found.push_back(std::move(attempt));
            }
            // An enumeration is considered as a candidate above, but its members are not walked.
            if (type->typeKind == UA_DATATYPEKIND_ENUM) continue;
            for (std::size_t i = 0; i < type->membersSize; ++i) stack.push_back(type->members[i].memberType);
        }
        return found;
    }

    // Handles the candidates one at a time, each with its own chain of requests, and runs next
    // after the last. A candidate that fails or is not due is passed over, so it delays the answer
    // but never prevents it.
    void resolveOptionSets(std::shared_ptr<std::vector<OptionSetAttempt>> attempts, std::size_t index, Next next) {
        if (!token.alive()) return;
        if (index >= attempts->size()) return next();
        Next proceed = [self = shared_from_this(), attempts, index, next] {
            self->resolveOptionSets(attempts, index + 1, next);
        };
        auto attempt = std::make_shared<OptionSetAttempt>((*attempts)[index]);
        datatype::MetadataResolution& resolution = metadata.optionSetLoads[attempt->text];
        // The lookup above creates an entry on first sight. A type that another job is resolving
        // is not due either, so this load goes on without waiting for that result.
        if (!resolution.attemptDue(Clock::now()) || !connectionReady(connection)) return proceed();
        resolution.state = datatype::MetadataResolution::Resolving;
        // From here on the type must either be settled or be released by the destructor, so it is
        // listed as soon as its state changes.
        resolving.push_back(attempt->text);
        // Takes the type off the list before moving on, so the destructor no longer touches a type
        // that has been settled.
        Next settled = [self = shared_from_this(), attempt, proceed] {
            auto& list = self->resolving;
            list.erase(std::remove(list.begin(), list.end(), attempt->text), list.end());
            proceed();
        };
        try {
            checkOptionSetBase(attempt, settled);
        } catch (...) {
            logCaught("RemoteDataTypeLoader: checking an OptionSet's base type");
            settle(*attempt, datatype::MetadataResolution::Failed, settled);
        }
    }

    // Ends an attempt in `state`: Resolved, or Absent (retried after 30 s) or Failed (after 1 s).
    void settle(OptionSetAttempt& attempt, std::int32_t state, Next const& settled) {
        if (attempt.finished) return;
        attempt.finished = true;
        datatype::MetadataResolution& resolution = metadata.optionSetLoads[attempt.text];
        resolution.state = state;
        if (state == datatype::MetadataResolution::Absent)
            resolution.retryAt = Clock::now() + datatype::optionSetAbsentRetry;
        else if (state == datatype::MetadataResolution::Failed)
            resolution.retryAt = Clock::now() + datatype::optionSetFailedRetry;
        settled();
    }

    // A failed request: BadNoMatch means there is nothing to find, anything else a failure.
    void settleFailure(OptionSetAttempt& attempt, std::uint32_t status, Next const& settled) {
        settle(attempt,
               status == UA_STATUSCODE_BADNOMATCH ? datatype::MetadataResolution::Absent
                                                  : datatype::MetadataResolution::Failed,
               settled);
    }

    // Runs `step` on a later turn; a step that throws fails the attempt.
    void laterInAttempt(std::shared_ptr<OptionSetAttempt> const& attempt, std::function<void()> step,
                        Next const& settled) {
        later(std::move(step), [self = shared_from_this(), attempt, settled] {
            self->settle(*attempt, datatype::MetadataResolution::Failed, settled);
        });
    }

    // An OptionSet structure must derive from OptionSet, unless its definition said so already.
    void checkOptionSetBase(std::shared_ptr<OptionSetAttempt> const& attempt, Next const& settled) {
        if (!attempt->layout.byteStringStorage || metadata.optionSetTypes.contains(attempt->text))
            return readOptionSetValues(attempt, settled);
        derivesFromOptionSet(attempt->id, std::make_shared<std::vector<std::string>>(),
                             [self = shared_from_this(), attempt, settled](std::uint32_t status, bool derives) {
                                 if (isBad(status)) return self->settleFailure(*attempt, status, settled);
                                 if (!derives)
                                     return self->settle(*attempt, datatype::MetadataResolution::Absent, settled);
                                 // Remembered so that a later attempt for this type can skip the
                                 // supertype search.
                                 self->metadata.optionSetTypes.insert(attempt->text);
                                 self->readOptionSetValues(attempt, settled);
                             });
    }

    void readOptionSetValues(std::shared_ptr<OptionSetAttempt> const& attempt, Next const& settled) {
        readTypeProperty(attempt, "OptionSetValues", settled,
                         [self = shared_from_this(), attempt, settled](std::uint32_t status, xq::Variant values) {
                             if (isBad(status)) return self->settleFailure(*attempt, status, settled);
                             // Covers both a property that does not exist, which readTypeProperty
                             // reports as Good with an empty value, and one that exists without a
                             // value.
                             if (values.isEmpty())
                                 return self->settle(*attempt, datatype::MetadataResolution::Absent, settled);
                             // An exception thrown here is caught by laterInAttempt, which settles
                             // the attempt as Failed.
                             datatype::checkOptionSetValues(values);
                             attempt->values = std::move(values);
                             self->readOptionSetName(attempt, settled);
                         });
    }

    void readOptionSetName(std::shared_ptr<OptionSetAttempt> const& attempt, Next const& settled) {
        connectedClient(connection)
            .readBrowseNameAsync(attempt->id)
            .then([self = shared_from_this(), attempt, settled](xq::Result<xq::QualifiedName, xq::Error> name) {
                if (!self->token.alive()) return;
                // Only the status and the name are carried over to the later turn, not the
                // client's result object.
                std::uint32_t const status = name.hasValue() ? kGood : outcomeStatus(name);
                if (name.hasValue()) attempt->name = name.value().name.toStdString();
                self->laterInAttempt(
                    attempt,
                    [self, attempt, settled, status] {
                        if (isBad(status)) return self->settleFailure(*attempt, status, settled);
                        // Only byte-string layouts ask for a length; the others store their
                        // semantic with an empty one.
                        if (!attempt->layout.byteStringStorage) return self->storeOptionSet(*attempt, {}, settled);
                        self->readTypeProperty(attempt, "OptionSetLength", settled,
                                               [self, attempt, settled](std::uint32_t status, xq::Variant length) {
                                                   if (isBad(status))
                                                       return self->settleFailure(*attempt, status, settled);
                                                   self->storeOptionSet(*attempt, length, settled);
                                               });
                    },
                    settled);
            });
    }

    void storeOptionSet(OptionSetAttempt& attempt, xq::Variant const& length, Next const& settled) {
        // Stored before the state turns Resolved, so whoever sees that state finds the semantic in
        // place. If building it throws, the state is not set here and the attempt fails. An
        // earlier entry for the type is replaced.
        metadata.integerSemantics.insert_or_assign(
            attempt.text, datatype::optionSetSemantic(attempt.layout, attempt.name, attempt.values, length));
        settle(attempt, datatype::MetadataResolution::Resolved, settled);
    }

    // The value of the type node's property with the namespace-0 browse name: empty when there
    // is none, a failure when it lives on another server. `done` runs on a later turn.
    void readTypeProperty(std::shared_ptr<OptionSetAttempt> const& attempt, char const* browseName, Next const& settled,
                          PropertyDone done) {
        xq::QualifiedName const name(0, browseName);
        connectedClient(connection)
            .browsePathAsync(attempt->id, std::span<xq::QualifiedName const>(&name, 1))
            .then([self = shared_from_this(), attempt, settled,
                   done](xq::Result<xq::array<xq::ExpandedNodeId>, xq::Error> targets) {
                if (!self->token.alive()) return;
                std::uint32_t status = kGood;
                // Stays without a value when the path resolves to nothing; of several targets the
                // first is used.
                auto target = std::make_shared<std::optional<xq::ExpandedNodeId>>();
                if (!targets.hasValue()) {
                    status = outcomeStatus(targets);
                } else if (!targets.value().empty()) {
                    *target = targets.value()[0];
                }
                self->laterInAttempt(
                    attempt,
                    [self, attempt, settled, done, status, target] {
                        // A missing property is not an error: the caller gets Good with an empty
                        // value and decides what that means. For OptionSetValues it ends the
                        // attempt as Absent, for OptionSetLength the semantic is built without a
                        // length.
                        if (status == UA_STATUSCODE_BADNOMATCH || (!isBad(status) && !target->has_value()))
                            return done(kGood, {});
                        if (isBad(status)) return done(status, {});
                        // Remote metadata property: not followed to another server.
                        if (!(*target)->isLocal()) return done(UA_STATUSCODE_BADUNEXPECTEDERROR, {});
                        connectedClient(self->connection)
                            .readValueAsync((*target)->nodeId)
                            .then([self, attempt, settled, done](xq::Result<xq::Variant, xq::Error> value) {
                                if (!self->token.alive()) return;
                                std::uint32_t const status = value.hasValue() ? kGood : outcomeStatus(value);
                                auto read = std::make_shared<xq::Variant>();
                                if (value.hasValue()) *read = std::move(value).value();
                                self->laterInAttempt(
                                    attempt,
                                    [done, status, read] {
                                        if (status == UA_STATUSCODE_BADNOMATCH) return done(kGood, {});
                                        done(status, std::move(*read));
                                    },
                                    settled);
                            });
                    },
                    settled);
            });
    }

    // Whether the type is OptionSet or derives from it through HasSubtype references; the
    // search visits at most 64 server types. `done` runs on a later turn.
    void derivesFromOptionSet(xq::NodeId const& id, std::shared_ptr<std::vector<std::string>> visited,
                              DerivesDone done) {
        if (isOptionSet(id)) return done(kGood, true);
        std::string text = idText(id);
        // Of the namespace 0 types only OptionSet itself, tested above, counts. Any other one ends
        // this branch with no, as do a type seen before and a full list.
        if (id.namespaceIndex == 0 || visited->size() > kMaxSubtypeSearch ||
            std::find(visited->begin(), visited->end(), text) != visited->end())
            return done(kGood, false);
        visited->push_back(std::move(text));
        xq::BrowseQuery query;
        query.nodeId = id;
        query.browseDirection = UA_BROWSEDIRECTION_INVERSE;
        query.referenceTypeId = xq::NodeId(0, UA_NS0ID_HASSUBTYPE);
        query.includeSubtypes = false;
        // Shared between the page callback that fills it and the continuation that reads it after
        // the last page.
        auto supertypes = std::make_shared<std::vector<xq::NodeId>>();
        connectedClient(connection)
            .browseAsync(query, {})
            .forEachAsync([supertypes](std::span<xq::ReferenceDescription const> page) {
                for (xq::ReferenceDescription const& reference : page)
                    if (reference.nodeId.isLocal()) supertypes->push_back(reference.nodeId.nodeId);
                return true;
            })
            .then([self = shared_from_this(), supertypes, visited, done](xq::Result<void, xq::Error> browsed) {
                if (!self->token.alive()) return;
                std::uint32_t const status = browsed.hasError() ? outcomeStatus(browsed) : kGood;
                self->later(
                    [self, supertypes, visited, done, status] {
                        if (isBad(status)) return done(status, false);
                        self->anySupertypeDerives(supertypes, 0, visited, done);
                    },
                    [done] { done(UA_STATUSCODE_BADUNEXPECTEDERROR, false); });
            });
    }

    // Tries the supertypes one after another. The first yes or the first failure ends the search,
    // and an empty list means no. It recurses through the callback because each answer may need
    // further requests.
    void anySupertypeDerives(std::shared_ptr<std::vector<xq::NodeId>> supertypes, std::size_t index,
                             std::shared_ptr<std::vector<std::string>> visited, DerivesDone done) {
        if (index >= supertypes->size()) return done(kGood, false);
        derivesFromOptionSet(
            (*supertypes)[index], visited,
            [self = shared_from_this(), supertypes, index, visited, done](std::uint32_t status, bool derives) {
                if (isBad(status) || derives) return done(status, derives);
                self->anySupertypeDerives(supertypes, index + 1, visited, done);
            });
    }

    // Builds the type (unless the client has one for the id) and hands it to the client.
    void registerType(xq::NodeId const& id, UA_ExtensionObject const& description) {
        if (!connectionReady(connection)) return;
        xq::Client& client = connectedClient(connection);
        std::string const text = idText(id);
        // An existing type is kept, so pointers to it stay valid. It is still marked as loaded,
        // which stops loadOne from reading its definition again.
        if (client.findDataType(id) != nullptr) {
            metadata.loadedDefinitions.insert(text);
            return;
        }
        // Allocated with calloc because the paths below release it with free. Once
        // makeDataTypeArray has succeeded, it is no longer released here.
        auto* type = static_cast<UA_DataType*>(std::calloc(1, sizeof(UA_DataType)));
        if (type == nullptr) throw std::bad_alloc();
        // When the type cannot be built it is not marked as loaded, so a later load of the same id
        // reads its definition again.
        if (datatype::buildDataType(*type, description, client.config().rawCustomDataTypes()) != UA_STATUSCODE_GOOD) {
            std::free(type);
            return;
        }
        UA_DataTypeArray* array = datatype::makeDataTypeArray(type, 1);
        if (array == nullptr) {
            datatype::clearDataType(*type);
            std::free(type);
            throw std::bad_alloc();
        }
        datatype::registerRuntimeTypes(client, array);
        // Marked only after registration, so the mark never stands for a type the client does not
        // have.
        metadata.loadedDefinitions.insert(text);
    }
};

RemoteDataTypeLoader::RemoteDataTypeLoader(ConnectionServices const& connection, datatype::SchemaMetadata& metadata,
                                           PostFunction post)
    : connection_(connection), metadata_(metadata), post_(std::move(post)) {}

UA_DataType const* RemoteDataTypeLoader::standardType(xq::NodeId const& typeId, UA_DataType const* held) {
    if (!connectionReady(connection_)) return nullptr;
    // A value held in the stack's own type for the id needs no lookup: the stack's table holds
    // each id once, and the client looks there first. Nor does it need the metadata bound to
    // this client: the metadata describes only the server's types, which neither that value
    // nor its declaration reaches, so what it holds, even for another client, changes nothing
    // written for them. That is the common read of a standard value.
    std::less<UA_DataType const*> const before;
    if (held != nullptr && !before(held, &UA_TYPES[0]) && before(held, &UA_TYPES[UA_TYPES_COUNT]) &&
        UA_NodeId_equal(&held->typeId, &xq::native(typeId)))
        return held;
    try {
        datatype::bindToClient(connectedClient(connection_), metadata_);
    } catch (...) {
        // As below: a failed binding leaves the type to the client's own lookup.
        logCaught("RemoteDataTypeLoader: binding the schema metadata to the client");
    }
    try {
        return connectedClient(connection_).findDataType(typeId);
    } catch (...) {
        // Absorbed, as the failures of a load through the chain are: the type is not known.
        logCaught("RemoteDataTypeLoader: finding a standard type");
        return nullptr;
    }
}

// The caller must expect done to run before load returns: this is so for namespace 0, and for
// other ids when no request is needed, for example without a connection. The type is null if it
// could not be had, and done is not called once the token is dead.
void RemoteDataTypeLoader::load(CallbackToken const& token, xq::NodeId const& typeId, Done done) {
    // Namespace 0 is the stack's own: nothing of it is read from the server and it holds no
    // option set of the server's, so the answer is the client's type at once; the chain below
    // would only pass it through.
    if (typeId.namespaceIndex == 0) {
        UA_DataType const* const type = standardType(typeId);
        if (!token.alive()) return;
        try {
            done(type);
        } catch (...) {
            // Absorbed, as the failures of a load through the chain are.
            logCaught("RemoteDataTypeLoader: answering a standard type");
        }
        return;
    }
    auto job = std::make_shared<Job>(connection_, metadata_, post_, token);
    // Once only, also should a failure further down the chain run a fallback after it.
    auto answer = [job, typeId, done = std::move(done), answered = std::make_shared<bool>(false)] {
        if (!job->token.alive() || *answered) return;
        *answered = true;
        UA_DataType const* type = nullptr;
        // Looked up again at the end instead of being carried through the chain, because the
        // connection may have changed during the requests.
        if (connectionReady(job->connection)) type = connectedClient(job->connection).findDataType(typeId);
        done(type);
    };
    // Once the types are known: the option sets among them and their members. Namespace 0
    // reaches only namespace 0, which has none of the server's.
    auto finish = [job, typeId, answer] {
        if (!job->token.alive()) return;
        auto attempts = std::make_shared<std::vector<Job::OptionSetAttempt>>();
        try {
            // If the type was not registered the root is null and the list stays empty, so the
            // answer follows directly.
            if (typeId.namespaceIndex != 0 && connectionReady(job->connection))
                *attempts = Job::optionSetCandidates(connectedClient(job->connection).findDataType(typeId));
        } catch (...) {
            // No candidates: the type is looked for under its own id only.
            logCaught("RemoteDataTypeLoader: finding OptionSet candidates");
            attempts->clear();
        }
        job->resolveOptionSets(std::move(attempts), 0, answer);
    };
    try {
        // Binding must come before loadOne, which decides from the metadata whether a definition
        // still has to be read.
        if (connectionReady(connection_)) datatype::bindToClient(connectedClient(connection_), metadata_);
        job->loadOne(typeId, finish);
    } catch (...) {
        // The answer still comes, without the type: a load never leaves its caller waiting.
        logCaught("RemoteDataTypeLoader: starting a data-type load");
        // If the chain had already reached its end before the exception, the answered flag turns
        // this second pass into nothing for the caller.
        finish();
    }
}

}  // namespace xq::torvan
