/*
 * Turns the attribute record a caller passes for a new node into a complete one: the class's
 * default record is the base, the caller's attributes are laid over it and what can be inferred is
 * filled in. An attribute that has a mask bit counts as given when the bit is set or the value is
 * not empty. The record functions run completeCommon first, because it replaces the default
 * record's mask with the caller's and later steps only add bits to it. Variables and variable
 * types then pass through completeValueAttributes before their own flags are merged.
 */
#include "xq/server/attribute_defaults.hpp"

namespace xq::server_detail {

namespace {

// NodeAttributesMask bits.
enum : std::uint32_t {
    // Each enumerator is a single bit, so they can be or-ed into a mask. The value, the write
    // masks, the sampling interval and the historizing flag have no bit here; they are merged by
    // looking at the value alone.
    AccessLevel = 0x1,
    ArrayDimensions = 0x2,
    ContainsNoLoops = 0x8,
    DataType = 0x10,
    Description = 0x20,
    DisplayName = 0x40,
    EventNotifier = 0x80,
    Executable = 0x100,
    InverseName = 0x400,
    IsAbstract = 0x800,
    Symmetric = 0x8000,
    UserAccessLevel = 0x10000,
    UserExecutable = 0x20000,
    ValueRank = 0x80000,
};

// Copies `given` into `target` and sets `bit` when the attribute is given: its bit is set in
// the caller's mask or its value is not the empty one.
template <typename T>
void takeIfGiven(std::uint32_t givenMask, std::uint32_t bit, bool nonEmpty, T const& given, T& target,
                 std::uint32_t& mask) {
    // The bit lets a caller ask for an empty value on purpose. With accessLevel 0 and bit 0x1 set,
    // the default access level is overwritten by 0; with accessLevel 0 and the bit clear, the
    // default stays and the bit remains clear in the result.
    if (hasSpecifiedAttribute(givenMask, bit) || nonEmpty) {
        target = given;
        mask |= bit;
    }
}

// The steps every record class shares: default record, mask, names and write masks.
template <typename A>
A completeCommon(A const& given, QualifiedName const& browseName) {
    // Works on a copy, so the shared default record is never changed.
    A result(*A::defaultAttributes);
    result.specifiedAttributes = given.specifiedAttributes;
    // A reference into the result: bits set through it, also by takeIfGiven, land in the returned
    // record.
    std::uint32_t& mask = result.specifiedAttributes;
    // A set bit with an empty text keeps the empty name and suppresses the inference below.
    if (hasSpecifiedAttribute(given.specifiedAttributes, DisplayName) || hasText(given.displayName)) {
        result.displayName = given.displayName;
        mask |= DisplayName;
    } else if (browseName.name.length > 0) {
        // A browse name "Pump" in any namespace yields the display name "Pump"; the namespace
        // index is dropped. With an empty browse name the default record's display name stays.
        result.displayName = inferredDisplayName(browseName);
        mask |= DisplayName;
    }
    takeIfGiven(given.specifiedAttributes, Description, hasText(given.description), given.description,
                result.description, mask);
    // Zero means "not given" for both write masks, so the default record's value stays in that
    // case, and no bit is recorded for a mask that is taken.
    if (given.writeMask != 0) result.writeMask = given.writeMask;
    if (given.userWriteMask != 0) result.userWriteMask = given.userWriteMask;
    return result;
}

// Value, data type, value rank and array dimensions of variables and variable types; each
// unset one is derived from the value when there is one.
template <typename A>
void completeValueAttributes(A const& given, A& result) {
    // Tests below use the caller's mask, not the growing one in the result, so a bit added by an
    // earlier step is never mistaken for the caller's wish.
    std::uint32_t const givenMask = given.specifiedAttributes;
    std::uint32_t& mask = result.specifiedAttributes;
    Variant const& value = given.value;
    bool const hasValue = !value.isEmpty();
    if (hasValue) result.value = value;

    // A set bit with a null data type is taken literally and stops the derivation from the value.
    if (hasSpecifiedAttribute(givenMask, DataType) || !given.dataType.isNull()) {
        result.dataType = given.dataType;
        mask |= DataType;
    } else if (hasValue) {
        // An Int32 value, for example, gives the node id of the Int32 type. The descriptor is
        // reached only when the value is not empty, and its id is copied into the record.
        result.dataType = NodeId(reinterpret_cast<NodeId const&>(value.type()->typeId));
        mask |= DataType;
    }

    // Rank 0 is a legal rank in OPC UA (one or more dimensions), so a caller who means it must set
    // the bit; otherwise 0 reads as unset.
    if (hasSpecifiedAttribute(givenMask, ValueRank) || given.valueRank != 0) {
        result.valueRank = given.valueRank;
        mask |= ValueRank;
    } else if (hasValue) {
        // A scalar gives -1 and a 2 by 3 matrix gives 2. The last branch, with neither rank nor
        // value, stores -1 without setting the ValueRank bit.
        result.valueRank = value.isScalar() ? -1 : static_cast<std::int32_t>(value.dimensions());
        mask |= ValueRank;
    } else {
        // The installed stack's default record says "any rank" (-2); a node added without a
        // value and without a rank is a scalar.
        result.valueRank = -1;
    }

    if (hasSpecifiedAttribute(givenMask, ArrayDimensions) || !given.arrayDimensions.empty()) {
        result.arrayDimensions = given.arrayDimensions;
        // Only arrays of two or more dimensions supply lengths: a 2 by 3 matrix gives {2, 3}. A
        // one-dimensional array is left to the last step, so its current length does not become a
        // limit.
        mask |= ArrayDimensions;
    } else if (hasValue && value.isArray() && value.dimensions() >= 2) {
        array<std::uint32_t> lengths(value.dimensions());
        for (std::size_t i = 0; i < lengths.size; ++i) lengths[i] = static_cast<std::uint32_t>(value.dimension(i));
        result.arrayDimensions = std::move(lengths);
        mask |= ArrayDimensions;
    }

    // The installed stack refuses a rank of one or more whose array dimensions do not list one
    // length per dimension. Unknown lengths are 0, so the node keeps accepting arrays of any
    // length.
    if (result.valueRank >= 1 && result.arrayDimensions.empty() && !hasSpecifiedAttribute(givenMask, ArrayDimensions)) {
        // A given rank of 2 without a value becomes {0, 0}; a derived rank of 1 becomes {0}. A
        // caller who sets the ArrayDimensions bit with an empty list keeps the empty list.
        result.arrayDimensions = array<std::uint32_t>(static_cast<std::size_t>(result.valueRank));
        mask |= ArrayDimensions;
    }
}

}  // namespace

// A locale without a text is enough to count as given.
bool hasText(LocalizedText const& text) noexcept { return text.locale.length > 0 || text.text.length > 0; }

// If several bits are passed at once, one match is sufficient.
bool hasSpecifiedAttribute(std::uint32_t mask, std::uint32_t bit) noexcept { return (mask & bit) != 0; }

// The locale stays empty because a browse name carries none.
LocalizedText inferredDisplayName(QualifiedName const& browseName) { return LocalizedText(String(), browseName.name); }

VariableAttributes completeVariableAttributes(VariableAttributes const& given, QualifiedName const& browseName) {
    VariableAttributes result = completeCommon(given, browseName);
    completeValueAttributes(given, result);
    std::uint32_t& mask = result.specifiedAttributes;
    takeIfGiven(given.specifiedAttributes, AccessLevel, given.accessLevel != 0, given.accessLevel, result.accessLevel,
                mask);
    takeIfGiven(given.specifiedAttributes, UserAccessLevel, given.userAccessLevel != 0, given.userAccessLevel,
                result.userAccessLevel, mask);
    // NaN compares unequal to 0 and so counts as given.
    if (!(given.minimumSamplingInterval == 0.0)) result.minimumSamplingInterval = given.minimumSamplingInterval;
    // The flag can only be switched on here; false leaves the default record's setting in place.
    if (given.historizing) result.historizing = true;
    return result;
}

VariableTypeAttributes completeVariableTypeAttributes(VariableTypeAttributes const& given,
                                                      QualifiedName const& browseName) {
    VariableTypeAttributes result = completeCommon(given, browseName);
    completeValueAttributes(given, result);
    takeIfGiven(given.specifiedAttributes, IsAbstract, given.isAbstract, given.isAbstract, result.isAbstract,
                result.specifiedAttributes);
    return result;
}

ObjectAttributes completeObjectAttributes(ObjectAttributes const& given, QualifiedName const& browseName) {
    ObjectAttributes result = completeCommon(given, browseName);
    takeIfGiven(given.specifiedAttributes, EventNotifier, given.eventNotifier != 0, given.eventNotifier,
                result.eventNotifier, result.specifiedAttributes);
    return result;
}

ObjectTypeAttributes completeObjectTypeAttributes(ObjectTypeAttributes const& given, QualifiedName const& browseName) {
    ObjectTypeAttributes result = completeCommon(given, browseName);
    takeIfGiven(given.specifiedAttributes, IsAbstract, given.isAbstract, given.isAbstract, result.isAbstract,
                result.specifiedAttributes);
    return result;
}

ViewAttributes completeViewAttributes(ViewAttributes const& given, QualifiedName const& browseName) {
    ViewAttributes result = completeCommon(given, browseName);
    takeIfGiven(given.specifiedAttributes, ContainsNoLoops, given.containsNoLoops, given.containsNoLoops,
                result.containsNoLoops, result.specifiedAttributes);
    takeIfGiven(given.specifiedAttributes, EventNotifier, given.eventNotifier != 0, given.eventNotifier,
                result.eventNotifier, result.specifiedAttributes);
    return result;
}

ReferenceTypeAttributes completeReferenceTypeAttributes(ReferenceTypeAttributes const& given,
                                                        QualifiedName const& browseName) {
    ReferenceTypeAttributes result = completeCommon(given, browseName);
    std::uint32_t& mask = result.specifiedAttributes;
    takeIfGiven(given.specifiedAttributes, IsAbstract, given.isAbstract, given.isAbstract, result.isAbstract, mask);
    takeIfGiven(given.specifiedAttributes, Symmetric, given.symmetric, given.symmetric, result.symmetric, mask);
    takeIfGiven(given.specifiedAttributes, InverseName, hasText(given.inverseName), given.inverseName,
                result.inverseName, mask);
    return result;
}

DataTypeAttributes completeDataTypeAttributes(DataTypeAttributes const& given, QualifiedName const& browseName) {
    DataTypeAttributes result = completeCommon(given, browseName);
    takeIfGiven(given.specifiedAttributes, IsAbstract, given.isAbstract, given.isAbstract, result.isAbstract,
                result.specifiedAttributes);
    return result;
}

MethodAttributes completeMethodAttributes(MethodAttributes const& given, QualifiedName const& browseName,
                                          Server::MethodCallback const& callback) {
    MethodAttributes result = completeCommon(given, browseName);
    std::uint32_t& mask = result.specifiedAttributes;
    struct Flag {
        std::uint32_t bit;
        bool MethodAttributes::*field;
    };
    // Both flags follow the same three-way choice, so they are walked through member pointers. The
    // two are decided independently of each other.
    for (Flag flag :
         {Flag{Executable, &MethodAttributes::executable}, Flag{UserExecutable, &MethodAttributes::userExecutable}}) {
        if (hasSpecifiedAttribute(given.specifiedAttributes, flag.bit) || given.*flag.field) {
            // The caller's choice wins over the callback. With only bit 0x100 set, both flags
            // false and a callback present, executable stays false while userExecutable becomes
            // true and 0x20000 is added to the mask.
            result.*flag.field = given.*flag.field;
            mask |= flag.bit;
        } else if (callback) {
            // A method that has a callback can be run, so an unset flag becomes true. Without a
            // callback the default record's flag stays and no bit is added.
            result.*flag.field = true;
            mask |= flag.bit;
        }
    }
    return result;
}

}  // namespace xq::server_detail
