// The certificate store's operations as a window sends them: the folder is read away from the
// thread that runs the windows, the answers come in the order asked, a trust asked between two
// listings lies between them, and a session shut down meanwhile answers nothing.

#include <gtest/gtest.h>

#include <open62541/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/pki_contents.hpp"
#include "connection/pki_store.hpp"
#include "datatype/json_writer.hpp"
#include "session/tests/session_harness.hpp"
#include "test_certificates.hpp"

namespace xq::torvan {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class WorkbenchSessionPkiTest : public torvan::testing::SessionHarness {
protected:
    // `count` copies of one refused server certificate in rejected/certs.
    std::string rejectCopies(int count) {
        PkiStore const store(pkiFolder(), true);
        xq::ByteString const der = server.certificateDer();
        for (int i = 0; i < count; ++i) {
            std::ofstream out(store.root() / "ApplCerts/rejected/certs" / ("server-" + std::to_string(i) + ".der"),
                              std::ios::binary);
            out.write(reinterpret_cast<char const*>(der.data), static_cast<std::streamsize>(der.length));
        }
        return json::dump(pkiContentsJson(store.inspect()).at("rejected").at(0).at("sha256"));
    }

    // Starts an operation whose answer also records its place among the answers.
    std::size_t startCounted(Json operation) {
        std::size_t const index = answers.size();
        answers.emplace_back();
        session->execute(OperationRequest::decode(std::move(operation)), [this, index](OperationResult result) {
            answers[index].push_back(std::move(result));
            arrivals.push_back(index);
        });
        return index;
    }

    Json inspect() const { return {{"operation", "InspectPkiStore"}, {"pkiFolderPath", pkiFolder()}}; }

    xq::test::Identity const server =
        xq::test::makeIdentity({.applicationUri = "urn:xq:test:refused", .serialNumber = 7});
    std::vector<std::size_t> arrivals;
};

TEST_F(WorkbenchSessionPkiTest, TheFolderIsReadOffTheMainThreadAndItsListingArrivesAsWritten) {
    rejectCopies(20);
    std::string const expected = json::dump(pkiContentsJson(PkiStore(pkiFolder(), true).inspect()));
    std::size_t const postsBefore = postCount();
    std::size_t const listed = startCounted(inspect());
    ASSERT_TRUE(pumpUntil([&] { return !answers[listed].empty(); }));

    // The answer was handed to the loop by the thread that read the folder, not by this one.
    std::vector<std::thread::id> const posters = postersSince(postsBefore);
    EXPECT_NE(std::find_if(posters.begin(), posters.end(),
                           [](std::thread::id poster) { return poster != std::this_thread::get_id(); }),
              posters.end());
    OperationResult const& answer = answers[listed].front();
    EXPECT_EQ(answer.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(answer.resultText, expected);
    EXPECT_EQ(answer.resultJson()["rejected"].size(), 20u);
}

TEST_F(WorkbenchSessionPkiTest, ChangesAndListingsAreAnsweredInTheOrderAsked) {
    std::string const sha256 = Json::parse(rejectCopies(3)).get<std::string>();
    std::vector<std::size_t> const asked = {
        startCounted(inspect()),
        startCounted({{"operation", "TrustPkiCertificate"}, {"pkiFolderPath", pkiFolder()}, {"sha256", sha256}}),
        startCounted(inspect()),
        // A fingerprint the folder does not hold fails in its turn.
        startCounted({{"operation", "TrustPkiCertificate"}, {"pkiFolderPath", pkiFolder()}, {"sha256", "00"}}),
        startCounted({{"operation", "SelectPkiCertificate"}, {"pkiFolderPath", pkiFolder()}, {"certificateFile", ""}}),
        startCounted({{"operation", "ValidatePkiConfiguration"},
                      {"pkiFolderPath", pkiFolder()},
                      {"certificateFile", ""},
                      {"privateKeyFile", ""}}),
    };
    ASSERT_TRUE(pumpUntil([&] { return arrivals.size() == asked.size(); }));
    EXPECT_EQ(arrivals, asked);

    auto const trusted = [&](std::size_t index) { return answers[index].front().resultJson()["trusted"].size(); };
    EXPECT_EQ(trusted(asked[0]), 0u);  // listed before the trust
    EXPECT_EQ(answers[asked[1]].front().statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(trusted(asked[1]), 1u);
    EXPECT_EQ(trusted(asked[2]), 1u);
    EXPECT_EQ(answers[asked[3]].front().statusCode, UA_STATUSCODE_BADCONFIGURATIONERROR);
    EXPECT_EQ(answers[asked[4]].front().resultJson()["selectedFile"], "");
    EXPECT_EQ(answers[asked[5]].front().resultJson()["error"],
              "Select an application certificate and its private key.");
}

TEST_F(WorkbenchSessionPkiTest, AFolderThatCannotBeOpenedIsAnsweredWithItsSentence) {
    fs::path const file = fs::path(folder.path()) / "not-a-folder";
    std::ofstream(file) << "x";
    OperationResult const refused = run({{"operation", "InspectPkiStore"}, {"pkiFolderPath", file.string()}});
    EXPECT_EQ(refused.statusCode, UA_STATUSCODE_BADCONFIGURATIONERROR);
    EXPECT_EQ(refused.resultJson()["error"], "PKI: expected a directory (not a file or link): " + file.string());
}

TEST_F(WorkbenchSessionPkiTest, ASessionShutDownWhileTheFolderIsReadAnswersNothing) {
    rejectCopies(200);
    std::size_t const first = start(inspect());
    std::size_t const second = start(inspect());
    session->shutdown();
    settle();
    EXPECT_TRUE(answers[first].empty());
    EXPECT_TRUE(answers[second].empty());
}

}  // namespace
}  // namespace xq::torvan
