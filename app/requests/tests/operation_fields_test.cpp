/*
 * Checks how an operation's JSON arguments are matched against its field table: member names, JSON
 * types, required members, and which problem is reported first. The main test runs a list of
 * cases, parsing each argument text and passing it to validateOperationFields, and compares the
 * message of whatever is thrown with the expected one. The other tests pass values that are not
 * objects, an empty object for each kind below operationKindCount, and a kind past that range.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_failure.hpp"
#include "requests/operation_fields.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

struct ValidationCase {
    OperationKind kind;
    std::string arguments;
    // Empty when the arguments fit the table.
    std::string error;
};

// Holds the members without the enclosing braces, so that browse() can append more. The extra text
// brings its own leading comma: ,"pageSize":20 becomes one more member, and an empty string leaves
// just these three.
constexpr char const* browseBase = R"("view":{},"requestedMaxReferencesPerNode":0,"nodeToBrowse":{"nodeId":"i=85"})";

std::string browse(std::string const& extra) { return std::string("{") + browseBase + extra + "}"; }

TEST(ValidateOperationFields, ChecksNamesTypesAndPresence) {
    std::vector<ValidationCase> cases;
    auto add = [&](OperationKind kind, std::string arguments, std::string error) {
        cases.push_back({kind, std::move(arguments), std::move(error)});
    };
    add(OperationKind::Browse, browse(""), "");
    add(OperationKind::Browse, browse(R"(,"pageSize":20)"), "");
    // Names are matched with their case: pagesize is not pageSize.
    add(OperationKind::Browse, browse(R"(,"pagesize":20)"), "Unknown operation field pagesize");
    // A table field's problem is reported before an unknown member, wherever that stands.
    add(OperationKind::DeleteNode, R"({"nodeId":5,"deleteTargetReferences":true})", "Invalid operation field nodeId");
    add(OperationKind::DeleteNode, R"({"deleteTargetReferences":true})", "Missing operation field nodeId");
    add(OperationKind::DeleteNode, R"({"zzz":1,"deleteTargetReferences":true})", "Missing operation field nodeId");
    add(OperationKind::DeleteNode, R"({"nodeId":null,"deleteTargetReferences":true})",
        "Invalid operation field nodeId");
    // The first failing field in table order wins.
    add(OperationKind::DeleteNode, R"({"deleteTargetReferences":1,"nodeId":2})", "Invalid operation field nodeId");
    // An object or null fits model, but an array does not.
    add(OperationKind::NormalizeEventWhere, R"({"model":null})", "");
    add(OperationKind::NormalizeEventWhere, R"({"model":{}})", "");
    add(OperationKind::NormalizeEventWhere, R"({"model":[]})", "Invalid operation field model");
    // Presence and type are separate checks: options may be null or an array, yet leaving it out
    // is an error.
    add(OperationKind::CreatePkiCertificate, R"({"pkiFolderPath":"","options":null})", "");
    add(OperationKind::CreatePkiCertificate, R"({"pkiFolderPath":"","options":[1]})", "");
    add(OperationKind::CreatePkiCertificate, R"({"pkiFolderPath":""})", "Missing operation field options");
    add(OperationKind::ChoosePkiFolder, R"({"handle":1})", "Unknown operation field handle");
    add(OperationKind::ChoosePkiFolder, R"({"a":1,"b":2})", "Unknown operation field a");
    // "number" admits what the record's whole-number fields refuse later.
    add(OperationKind::DeleteSubscriptions, R"({"subscription":-1.5})", "");
    add(OperationKind::DeleteSubscriptions, R"({"subscription":"1"})", "Invalid operation field subscription");
    // A number does not stand in for a boolean, so 0 is refused rather than read as false.
    add(OperationKind::SetPublishingMode, R"({"publishingEnabled":0,"subscription":1})",
        "Invalid operation field publishingEnabled");
    add(OperationKind::GetEndpoints, R"({"endpointUrl":"opc.tcp://x","localeIds":{},"profileUris":[]})",
        "Invalid operation field localeIds");
    add(OperationKind::GetApplicationSettings, R"({"legacy":[]})", "Invalid operation field legacy");
    for (auto const& c : cases) {
        // Parsing happens inside the guarded call too, so a mistyped case shows up as an
        // unexpected message and does not end the loop.
        auto const failure =
            decoding_test::failureOf([&] { validateOperationFields(c.kind, Json::parse(c.arguments)); });
        EXPECT_EQ(failure.text, c.error) << operationName(c.kind) << " " << c.arguments;
    }
}

TEST(ValidateOperationFields, ArgumentsMustBeAnObject) {
    // The kind used here accepts an empty object, so only the JSON type of the whole argument can
    // cause the failure. A JSON null is not taken as an empty object.
    for (char const* text : {"[]", "\"x\"", "null", "1"}) {
        auto const failure = decoding_test::failureOf(
            [&] { validateOperationFields(OperationKind::ListConnectionProfiles, Json::parse(text)); });
        EXPECT_EQ(failure.text, "Operation arguments must be an object") << text;
    }
}

TEST(ValidateOperationFields, EmptyArgumentsFitExactlyTheOperationsWithoutRequiredFields) {
    std::vector<std::uint32_t> accepted;
    for (std::uint32_t value = 0; value < operationKindCount; ++value) {
        auto const failure = decoding_test::failureOf(
            [&] { validateOperationFields(static_cast<OperationKind>(value), Json::object()); });
        // An empty failure kind means that nothing was thrown.
        if (failure.kind.empty())
            accepted.push_back(value);
        else
            EXPECT_EQ(failure.text.rfind("Missing operation field ", 0), 0u) << failure.text;
    }
    // These are kind numbers. Some of these kinds do have fields, but optional ones: 18 is
    // ResolveDataType, which can take a dataTypeId. Making a field required, or adding a kind
    // without required fields, changes this list.
    EXPECT_EQ(accepted, (std::vector<std::uint32_t>{0, 1, 3, 18, 20, 21, 40, 44, 46}));
}

TEST(ValidateOperationFields, KindOutOfRangeIsRefused) {
    // 47 is one past the last kind, 46, and has to move up when a kind is added.
    auto const failure =
        decoding_test::failureOf([] { validateOperationFields(static_cast<OperationKind>(47), Json::object()); });
    EXPECT_EQ(failure.text, "Invalid operation kind");
}

}  // namespace
}  // namespace xq::torvan
