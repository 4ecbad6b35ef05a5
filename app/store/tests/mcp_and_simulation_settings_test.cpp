/*
 * Checks how the MCP and simulation settings are written as canonical JSON and how MCP settings
 * are validated on the way in. Texts are parsed into a json::Document and passed to
 * normalizeMcpSettings, which yields canonical text, or to decodeMcpSettings, which fills a struct
 * and can be lenient about absent flags. Refused input must leave the output as it was. The locale
 * test changes process-wide state and puts it back before it checks its results.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

#include "datatype/json_document.hpp"
#include "store/mcp_settings.hpp"
#include "store/simulation_settings.hpp"

namespace xq::torvan {
namespace {

// The canonical form: fixed member order, no spaces and both nodes and mode present in each access
// rule.
constexpr char kDefaultMcp[] =
    R"({"port":8765,"allowRemote":false,"requireToken":false,"access":{"read":{"mode":"everywhere","nodes":[]},)"
    R"("write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}})";

// Wraps one read rule in otherwise valid settings, so a refusal can be put down to the rule or to
// the head that the caller passed in.
std::string settingsWith(std::string const& readRule,
                         std::string const& head = R"("port":8765,"allowRemote":false,"requireToken":false)") {
    return "{" + head + R"(,"access":{"read":)" + readRule +
           R"(,"write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}})";
}

// The entries are identical, so a list built here tests the count alone; repeated node ids are no
// ground for refusal.
std::string nodes(std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) list += std::string(i ? "," : "") + R"({"nodeId":"i=85","recursive":true})";
    return list + "]";
}

TEST(McpSettings, DefaultsAndCanonicalText) {
    EXPECT_EQ(McpSettings{}.json(), kDefaultMcp);
    // The length is checked apart from the text, so an edit that changes the size of the constant
    // does not go unnoticed when the writer changes with it.
    EXPECT_EQ(std::string(kDefaultMcp).size(), 177u);

    json::Document const same(kDefaultMcp);
    std::string out;
    ASSERT_TRUE(normalizeMcpSettings(same.root(), out));
    EXPECT_EQ(out, kDefaultMcp);

    // Bare names, single quotes, another member order and 8765.0 for the port are accepted and
    // come out in canonical form; the unknown members x and extra are dropped.
    json::Document const messy(R"({ access: { methods:{nodes:[],mode:"deny"}, write:{mode:'deny',nodes:[],x:1},
        read:{nodes:[],mode:"everywhere"} }, requireToken:false, allowRemote:false, port:8765.0, extra:[1] })");
    ASSERT_TRUE(normalizeMcpSettings(messy.root(), out));
    EXPECT_EQ(out, kDefaultMcp);

    // The nodes must keep their order and their own recursive flags, and the quote inside the
    // second id must be escaped again on output.
    json::Document const listed(settingsWith(R"({"mode":"whitelist","nodes":[{"nodeId":"i=85","recursive":false},)"
                                             R"({"nodeId":"ns=2;s=A\"B","recursive":true}]})"));
    ASSERT_TRUE(normalizeMcpSettings(listed.root(), out));
    EXPECT_NE(out.find(R"("read":{"mode":"whitelist","nodes":[{"nodeId":"i=85","recursive":false},)"
                       R"({"nodeId":"ns=2;s=A\"B","recursive":true}]})"),
              std::string::npos)
        << out;
}

TEST(McpSettings, RefusesInvalidSettingsAndKeepsTheOutput) {
    // Two characters of prefix and 1023 of filler make 1025, one more than the longest id accepted
    // at the end of this test.
    std::string const longId = "s=" + std::string(1023, 'x');
    // Each text breaks a single rule: a port that is absent, out of range, fractional or a string,
    // a flag that is absent or of the wrong type, an unknown mode, a missing or overlong node
    // list, a bad node, a missing part of access, or a root that is no object.
    std::string const refused[] = {
        settingsWith(R"({"mode":"everywhere","nodes":[]})", R"("allowRemote":false,"requireToken":false)"),
        settingsWith(R"({"mode":"everywhere","nodes":[]})", R"("port":1023,"allowRemote":false,"requireToken":false)"),
        settingsWith(R"({"mode":"everywhere","nodes":[]})", R"("port":65536,"allowRemote":false,"requireToken":false)"),
        settingsWith(R"({"mode":"everywhere","nodes":[]})",
                     R"("port":8765.5,"allowRemote":false,"requireToken":false)"),
        settingsWith(R"({"mode":"everywhere","nodes":[]})",
                     R"("port":"8765","allowRemote":false,"requireToken":false)"),
        settingsWith(R"({"mode":"everywhere","nodes":[]})", R"("port":8765,"allowRemote":"true","requireToken":false)"),
        settingsWith(R"({"mode":"everywhere","nodes":[]})", R"("port":8765,"allowRemote":false)"),
        settingsWith(R"({"mode":"Everywhere","nodes":[]})"),
        settingsWith(R"({"mode":"everywhere"})"),
        settingsWith(R"({"mode":"whitelist","nodes":)" + nodes(257) + "}"),
        settingsWith(R"({"mode":"whitelist","nodes":[{"nodeId":"","recursive":true}]})"),
        settingsWith(R"({"mode":"whitelist","nodes":[{"nodeId":"ns=abc","recursive":true}]})"),
        settingsWith(R"({"mode":"whitelist","nodes":[{"nodeId":")" + longId + R"(","recursive":true}]})"),
        settingsWith(R"({"mode":"whitelist","nodes":[{"nodeId":"i=85"}]})"),
        R"({"port":8765,"allowRemote":false,"requireToken":false})",
        R"({"port":8765,"allowRemote":false,"requireToken":false,"access":{"read":{"mode":"deny","nodes":[]},)"
        R"("write":{"mode":"deny","nodes":[]}}})",
        "[]",
    };
    for (std::string const& text : refused) {
        json::Document const document(text);
        std::string out = "kept";
        EXPECT_FALSE(normalizeMcpSettings(document.root(), out)) << text;
        EXPECT_EQ(out, "kept");
    }

    std::string out;
    // The accepted side of both limits: 256 nodes against the 257 refused above, and below it an
    // id of 2 + 1022 = 1024 characters.
    json::Document const most(settingsWith(R"({"mode":"deny","nodes":)" + nodes(256) + "}"));
    EXPECT_TRUE(normalizeMcpSettings(most.root(), out));
    json::Document const longest(settingsWith(R"({"mode":"deny","nodes":[{"nodeId":")" + std::string("s=") +
                                              std::string(1022, 'x') + R"(","recursive":true}]})"));
    EXPECT_TRUE(normalizeMcpSettings(longest.root(), out));
}

TEST(McpSettings, LenientFlagsMayBeAbsentButNotWrong) {
    json::Document const bare(settingsWith(R"({"mode":"everywhere","nodes":[]})", R"("port":9000)"));
    McpSettings settings;
    // Starting from true tells two outcomes apart: the strict call fails and leaves it, the
    // lenient call sets the absent flag to false.
    settings.requireToken = true;
    EXPECT_FALSE(decodeMcpSettings(bare.root(), settings, false));
    EXPECT_TRUE(settings.requireToken);
    ASSERT_TRUE(decodeMcpSettings(bare.root(), settings, true));
    EXPECT_EQ(settings.port, 9000);
    EXPECT_FALSE(settings.requireToken);

    // Leniency covers absence alone: a flag that is present as the number 1 is still refused.
    json::Document const wrong(settingsWith(R"({"mode":"everywhere","nodes":[]})", R"("port":9000,"requireToken":1)"));
    EXPECT_FALSE(decodeMcpSettings(wrong.root(), settings, true));
}

TEST(SimulationSettings, WritesSixDecimalsWhateverTheLocale) {
    EXPECT_EQ(SimulationSettings{}.json(), R"({"port":4840,"allowRemote":false,"speed":1.000000})");
    EXPECT_EQ((SimulationSettings{4841, true, 0.25}.json()), R"({"port":4841,"allowRemote":true,"speed":0.250000})");
    EXPECT_EQ((SimulationSettings{4841, true, 100}.json()), R"({"port":4841,"allowRemote":true,"speed":100.000000})");

    // scripts/setup.sh generates this locale; its decimal separator is a comma.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is missing: run scripts/setup.sh";
    // This sets the C++ global locale besides the C locale changed above, so both stream and
    // printf style formatting would show a decimal comma.
    std::locale const previous = std::locale::global(std::locale("de_DE.UTF-8"));
    // Both texts are made under the foreign locale but compared after it is gone, so a failed
    // check cannot leave later tests running in it.
    std::string const text = SimulationSettings{4841, true, 2.5}.json();
    std::string const mcp = McpSettings{}.json();
    std::locale::global(previous);
    // The saved C++ locale does not record what the first setlocale call replaced, so the C locale
    // is set back explicitly.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, R"({"port":4841,"allowRemote":true,"speed":2.500000})");
    EXPECT_EQ(mcp, kDefaultMcp);
}

}  // namespace
}  // namespace xq::torvan
