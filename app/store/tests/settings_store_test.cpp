/*
 * Drives the settings store through JSON: a text is parsed, its root goes to update or
 * importLegacy, and the outcome is compared in the public fields, in json() and in the bytes on
 * disk. A refused change must leave memory and file as they were, a file that fails to load is
 * kept and blocks saving, and two instances on one path must merge their changes through the file.
 * The constructor reads the file, so a test that needs one writes it first, and a further instance
 * on the same path serves as the reload check.
 */
#include "store/settings_store.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "datatype/json_document.hpp"
#include "store_test_support.hpp"

namespace xq::torvan {
namespace {

using testing::modeOf;
using testing::otherEntries;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Exact bytes of a file that holds only defaults, so a changed default, member order or number
// format shows up here. The file ends in a newline that json() does not return, which is why
// comparisons append one.
constexpr char kFirstStartFile[] =
    R"({"schemaVersion":1,"welcomeCompleted":false,"checkForUpdatesOnStartup":true,"serverTrustMode":"pkiFolder",)"
    R"("appearance":"system","clientDescription":{"applicationName":"xq\\Torvan Client","applicationNameLocale":"en",)"
    R"("productUri":"https://www.xq-automation.com/xq-torvan","applicationUri":"urn:xq-automation:xq-torvan:client"},)"
    R"("historyLimit":5,"layout":{"treeWidth":280,"mcpSettingsRatio":60,"namespaceColors":[]},)"
    R"("mcp":{"port":8765,"allowRemote":false,"requireToken":false,"access":{"read":{"mode":"everywhere","nodes":[]},)"
    R"("write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}},)"
    R"("simulation":{"port":4840,"allowRemote":false,"speed":1.000000},)"
    R"("pki":{"folderPath":"","certificateFile":"","privateKeyFile":""}})"
    "\n";

// The document is a named local so that it outlives the call that reads its root.
bool update(SettingsStore& store, std::string const& text) {
    json::Document const document(text);
    return store.update(document.root());
}

TEST(SettingsStore, FirstStartWritesTheDefaultsPrivately) {
    TempFolder const temp;
    std::string const path = temp / "cfg/settings.json";
    SettingsStore store(path);
    // A missing file is a normal first start, not a load failure: loadOk is true while persisted
    // stays false.
    EXPECT_TRUE(store.loadOk);
    EXPECT_FALSE(store.persisted);
    EXPECT_FALSE(std::filesystem::exists(temp / "cfg"));  // reading creates nothing

    // An empty object changes no value, yet it still saves the full set of defaults and turns
    // persisted on.
    ASSERT_TRUE(update(store, "{}"));
    EXPECT_TRUE(store.persisted);
    EXPECT_EQ(readFile(path), kFirstStartFile);
    EXPECT_EQ(modeOf(temp / "cfg"), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // The lock file may stay beside the settings; any further name, such as a leftover temporary
    // file, fails the check.
    EXPECT_TRUE(otherEntries(temp / "cfg", {"settings.json", "settings.json.lock"}).empty());

    SettingsStore again(path);
    EXPECT_TRUE(again.loadOk && again.persisted);
    EXPECT_EQ(again.json() + "\n", kFirstStartFile);
}

TEST(SettingsStore, ABrokenFileIsKeptByteForByteAndNamedWithItsReason) {
    struct Case {
        char const* text;
        char const* reason;
    };
    // Lines and columns count from 1. The unfinished row has 38 characters, so its error is at
    // column 39, just past the end; in the row after it, two spaces, the quoted name, the colon
    // and a space put the bracket at column 17. Blank text counts as empty, and an array is
    // reported as lacking the version.
    Case const broken[] = {
        {R"({"schemaVersion":1,"historyLimit":21})", "holds a setting of the wrong kind or out of its range"},
        {R"({"schemaVersion":2})", "has no \"schemaVersion\" of 1"},
        {R"({"historyLimit":5})", "has no \"schemaVersion\" of 1"},
        {R"({"schemaVersion":1,"appearance":"dark")", "ends before its JSON is complete (line 1, column 39)"},
        {"{\n  \"schemaVersion\": 1,\n  \"appearance\": ]\n}", "is not valid JSON at line 3, column 17"},
        {"", "is empty"},
        {"\n  \n", "is empty"},
        {"[1]", "has no \"schemaVersion\" of 1"},
    };
    for (Case const& c : broken) {
        TempFolder const temp;
        std::string const path = temp / "settings.json";
        writeFile(path, c.text);
        SettingsStore store(path);
        EXPECT_FALSE(store.loadOk) << c.text;
        // The whole message is compared, including the path, so rewording any part of it in the
        // store breaks this check.
        EXPECT_EQ(store.loadProblem, "Settings could not be loaded. The existing file has been preserved. " + path +
                                         " " + c.reason +
                                         ". Until it is repaired or removed, this run uses the default settings "
                                         "and saves no changes to them.")
            << c.text;
        // Nothing is taken from a file that fails to load: the unfinished row names "dark" before
        // it breaks off, yet the default remains.
        EXPECT_EQ(store.appearance, "system");
        // This change is valid and would pass on a healthy store, so the refusal comes from the
        // failed load alone.
        EXPECT_FALSE(update(store, R"({"appearance":"dark"})")) << c.text;
        json::Document const legacy(R"({"appearance":"dark"})");
        EXPECT_FALSE(store.importLegacy(legacy.root()));
        EXPECT_EQ(readFile(path), c.text);
    }
    TempFolder const temp;
    EXPECT_TRUE(SettingsStore(temp / "settings.json").loadProblem.empty());
}

TEST(SettingsStore, PartialUpdatesChangeOnlyWhatTheyName) {
    TempFolder const temp;
    SettingsStore store(temp / "settings.json");
    // The colour entry carries an extra member x, and the column lists visible before width; both
    // show below how the store rebuilds these lists instead of keeping the input text.
    ASSERT_TRUE(update(
        store,
        R"({"layout":{"mcpSettingsRatio":30,"namespaceColors":[{"uri":"urn:a","color":"#aBc123","enabled":true,"x":1}],)"
        R"("referenceTable":{"columns":[{"field":"name","visible":true,"width":200}],"sort":[]}}})"));
    // 300.0 is accepted for a whole-number setting because it has no fraction, and an unknown
    // member is ignored, not refused.
    ASSERT_TRUE(update(store, R"({"layout":{"treeWidth":300.0},"historyLimit":7,"unknown":{"a":1}})"));
    EXPECT_EQ(store.treeWidth, 300u);
    EXPECT_EQ(store.historyLimit, 7u);
    // Layout merges member by member, so the ratio from the first update survives a second one
    // that names only treeWidth.
    EXPECT_EQ(store.mcpSettingsRatio, 30u);
    // The lists are held as JSON text in a fixed form: x is gone and width now precedes visible,
    // while the mixed case of the colour is kept.
    EXPECT_EQ(store.namespaceColors, R"([{"uri":"urn:a","color":"#aBc123","enabled":true}])");
    EXPECT_EQ(store.referenceTable, R"({"columns":[{"field":"name","width":200,"visible":true}],"sort":[]})");
    std::string const file = readFile(temp / "settings.json");
    EXPECT_NE(file.find(R"("namespaceColors":[{"uri":"urn:a","color":"#aBc123","enabled":true}],"referenceTable":)"),
              std::string::npos);
    EXPECT_EQ(file.find("unknown"), std::string::npos);
}

TEST(SettingsStore, AnUpdateWithOneBadMemberChangesNothing) {
    // Gives every entry its own uri (urn:0, urn:1 and so on), so a list of 4097 can be refused
    // only for its length, not for a duplicate.
    auto colors = [](std::size_t count) {
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i) {
            list += std::string(i ? "," : "") + R"({"uri":"urn:)" + std::to_string(i) +
                    R"(","color":"#000000","enabled":true})";
        }
        return list + "]";
    };
    // Distinct field names and a valid width of 100 likewise leave the count as the only fault.
    auto columns = [](std::size_t count) {
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i) {
            list +=
                std::string(i ? "," : "") + R"({"field":"f)" + std::to_string(i) + R"(","visible":true,"width":100})";
        }
        return list + "]";
    };
    // Unlike layout, the simulation and mcp sections are refused when members are missing. A
    // certificate name without a key name is refused too, though both may be empty. The row with
    // "dark" and 21 pairs a good member with a bad one to show that an update applies entirely or
    // not at all.
    std::string const refused[] = {
        R"({"appearance":"Dark"})",
        R"({"serverTrustMode":"inherit"})",
        R"({"historyLimit":5.5})",
        R"({"historyLimit":-1})",
        R"({"historyLimit":0})",
        R"({"historyLimit":"5"})",
        R"({"welcomeCompleted":"true"})",
        R"({"layout":{"treeWidth":159}})",
        R"({"layout":[]})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"#000000","enabled":true},{"uri":"u","color":"#111111","enabled":true}]}})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"#00000","enabled":true}]}})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"0000000","enabled":true}]}})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"#00000g","enabled":true}]}})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"#000000"}]}})",
        R"({"layout":{"namespaceColors":)" + colors(4097) + "}}",
        R"({"layout":{"referenceTable":{"columns":[],"sort":[]}}})",
        R"({"layout":{"referenceTable":{"columns":)" + columns(129) + R"(,"sort":[]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","visible":true,"width":100}],"sort":[{"field":"a","sort":"asc"},{"field":"a","sort":"desc"}]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","visible":true,"width":100}],"sort":[{"field":"b","sort":"asc"}]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","visible":true}],"sort":[]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","visible":true,"width":39}],"sort":[]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","visible":true,"width":4097}],"sort":[]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","visible":true,"width":50},{"field":"a","visible":true,"width":50}],"sort":[]}}})",
        R"({"pki":{"folderPath":"","certificateFile":"c.pem","privateKeyFile":""}})",
        R"({"pki":{"folderPath":"","certificateFile":"a/b","privateKeyFile":"k"}})",
        R"({"pki":{"folderPath":"","certificateFile":"a\\b","privateKeyFile":"k"}})",
        R"({"pki":{"folderPath":"","certificateFile":"a:b","privateKeyFile":"k"}})",
        R"({"pki":{"folderPath":"","certificateFile":"..","privateKeyFile":"k"}})",
        R"({"pki":{"folderPath":"","certificateFile":")" + std::string(256, 'c') + R"(","privateKeyFile":"k"}})",
        R"({"clientDescription":{"applicationName":"   ","applicationNameLocale":"en","productUri":"urn:p","applicationUri":"urn:a"}})",
        R"({"clientDescription":{"applicationName":"A","applicationNameLocale":"en_US","productUri":"urn:p","applicationUri":"urn:a"}})",
        R"({"clientDescription":{"applicationName":"A","applicationNameLocale":"en","productUri":"urn:p","applicationUri":"urn a:b"}})",
        R"({"clientDescription":{"applicationName":"A","applicationNameLocale":"en","productUri":"urn:p","applicationUri":"nocolon"}})",
        R"({"clientDescription":{"applicationName":"A\tB","applicationNameLocale":"en","productUri":"urn:p","applicationUri":"urn:a"}})",
        R"({"simulation":{"port":1023,"allowRemote":false,"speed":1}})",
        R"({"simulation":{"port":65536,"allowRemote":false,"speed":1}})",
        R"({"simulation":{"port":4840,"allowRemote":false,"speed":0.05}})",
        R"({"simulation":{"port":4840,"allowRemote":false,"speed":100.5}})",
        R"({"simulation":{"port":4840,"speed":1}})",
        R"({"simulation":{"port":4840,"allowRemote":false,"speed":Infinity}})",
        R"({"mcp":{"port":8765}})",
        R"({"appearance":"dark","historyLimit":21})",
        "[]",
    };
    TempFolder const temp;
    std::string const path = temp / "settings.json";
    SettingsStore store(path);
    // Saves once up front, so there is a file to compare with after the refusals.
    ASSERT_TRUE(update(store, "{}"));
    std::string const before = readFile(path);
    for (std::string const& text : refused) {
        EXPECT_FALSE(update(store, text)) << text;
        // Checked after every text, which catches a member applied before a later one failed: with
        // "dark" and 21, appearance must still be "system".
        EXPECT_EQ(store.json() + "\n", before) << text;
    }
    EXPECT_EQ(readFile(path), before);

    // Values at or inside the limits probed above: speeds 0.1 and 100 pass where 0.05 and 100.5
    // fail, and 4096 colours pass where 4097 fail. These updates build on one another in the same
    // store.
    std::string const accepted[] = {
        R"({"pki":{"folderPath":"","certificateFile":"","privateKeyFile":""}})",
        R"({"clientDescription":{"applicationName":"Ä","applicationNameLocale":"","productUri":"urn:p","applicationUri":"urn:a"}})",
        R"({"clientDescription":{"applicationName":"A","applicationNameLocale":"de-DE-1","productUri":"urn:p","applicationUri":"urn:a"}})",
        R"({"simulation":{"port":4841,"allowRemote":true,"speed":0.1}})",
        R"({"simulation":{"port":4841,"allowRemote":true,"speed":100}})",
        R"({"layout":{"namespaceColors":)" + colors(4096) + "}}",
    };
    for (std::string const& text : accepted) EXPECT_TRUE(update(store, text)) << text;
}

TEST(SettingsStore, RefusesAnUpdateWhoseFileCouldNotBeReadBack) {
    TempFolder const temp;
    std::string const path = temp / "settings.json";
    SettingsStore store(path);
    auto colors = [](std::size_t count, std::size_t uriBytes) {
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i) {
            std::string uri = std::to_string(i) + ":";
            // Pads to an exact length while the leading index keeps uris distinct: entry 12 at
            // 4000 bytes is "12:" followed by 3997 letters.
            uri.resize(uriBytes, 'u');
            list += std::string(i ? "," : "") + R"({"uri":")" + uri + R"(","color":"#000000","enabled":true})";
        }
        return list + "]";
    };
    // 900 uris of 4000 bytes take 3,600,000 bytes plus about 44 per entry, which still fits in 4
    // MiB (4,194,304 bytes).
    ASSERT_TRUE(update(store, R"({"layout":{"namespaceColors":)" + colors(900, 4000) + "}}"));
    std::string const before = readFile(path);
    ASSERT_LT(before.size(), SettingsStore::kMaxFileBytes);

    // 1100 colours of 4000 bytes would make a file past 4 MiB, which no start could read.
    EXPECT_FALSE(update(store, R"({"layout":{"namespaceColors":)" + colors(1100, 4000) + "}}"));
    EXPECT_EQ(readFile(path), before);
    SettingsStore reloaded(path);
    EXPECT_TRUE(reloaded.loadOk);
    // The refused list must not linger in memory either, so the live store has to match what a
    // fresh start reads.
    EXPECT_EQ(reloaded.namespaceColors, store.namespaceColors);
}

TEST(SettingsStore, LegacyImportRunsOnceAndNeverOverSavedSettings) {
    TempFolder const temp;
    std::string const path = temp / "settings.json";
    json::Document const legacy(R"({"appearance":"dark","historyLimit":7.0,"other":1})");
    {
        SettingsStore store(path);
        ASSERT_TRUE(store.importLegacy(legacy.root()));
        EXPECT_EQ(store.appearance, "dark");
        EXPECT_EQ(store.historyLimit, 7u);
        json::Document const lighter(R"({"appearance":"light"})");
        // True here means that nothing failed, not that values were taken: the first import was
        // already saved.
        ASSERT_TRUE(store.importLegacy(lighter.root()));  // a second import changes nothing
        EXPECT_EQ(store.appearance, "dark");
    }
    SettingsStore loaded(path);
    EXPECT_EQ(loaded.appearance, "dark");
    EXPECT_EQ(loaded.historyLimit, 7u);

    TempFolder const other;
    // A file with only the version loads, fills the rest with defaults and counts as saved
    // settings. The import then does nothing, and the file is not even rewritten with those
    // defaults.
    writeFile(other / "settings.json", R"({"schemaVersion":1})");
    SettingsStore onlyVersion(other / "settings.json");
    EXPECT_TRUE(onlyVersion.persisted);
    EXPECT_TRUE(onlyVersion.importLegacy(legacy.root()));
    EXPECT_EQ(onlyVersion.appearance, "system");
    EXPECT_EQ(readFile(other / "settings.json"), R"({"schemaVersion":1})");
}

TEST(SettingsStore, LegacyValuesAreValidatedLikeAnyUpdate) {
    char const* const refused[] = {
        R"({"appearance":1})",
        R"({"appearance":"Dark"})",
        R"({"historyLimit":25})",
        R"({"historyLimit":"7"})",
        // A string must not smuggle further members into the update.
        R"({"historyLimit":'7,"serverTrustMode":"acceptAll"'})",
        "[]",
    };
    for (char const* text : refused) {
        TempFolder const temp;
        SettingsStore store(temp / "settings.json");
        json::Document const legacy(text);
        EXPECT_FALSE(store.importLegacy(legacy.root())) << text;
        // Guards the row whose quoted value contains a serverTrustMode member: it must not reach
        // the settings.
        EXPECT_EQ(store.serverTrustMode, "pkiFolder");
        // A refused import creates no file, so it does not pass for a first save.
        EXPECT_FALSE(std::filesystem::exists(temp / "settings.json")) << text;
    }
}

TEST(SettingsStore, MemoryOnlyStoreNeverTouchesTheDisk) {
    // An empty path keeps settings in memory only. Updates are validated as usual, and persisted
    // turns true after an accepted one although there is no file.
    SettingsStore store("");
    ASSERT_TRUE(update(store, R"({"appearance":"light"})"));
    EXPECT_TRUE(store.persisted);
    EXPECT_EQ(store.appearance, "light");
    EXPECT_FALSE(update(store, R"({"appearance":"blue"})"));
}

TEST(SettingsStore, TwoInstancesKeepEachOthersChanges) {
    TempFolder const temp;
    std::string const path = temp / "settings.json";
    SettingsStore first(path);
    // Created before the first instance saves, so its own memory still holds the default
    // appearance.
    SettingsStore second(path);
    ASSERT_TRUE(update(first, R"({"appearance":"dark"})"));
    // The update has to take in the saved file before merging; working from its own memory alone,
    // the second instance would write "system" back over "dark".
    ASSERT_TRUE(update(second, R"({"layout":{"treeWidth":300}})"));
    EXPECT_EQ(second.appearance, "dark");
    SettingsStore third(path);
    EXPECT_EQ(third.appearance, "dark");
    EXPECT_EQ(third.treeWidth, 300u);

    // A file another program broke meanwhile is not overwritten.
    writeFile(path, "{broken");
    // The first instance loaded without trouble, so this refusal shows that update looks at the
    // file again at save time.
    EXPECT_FALSE(update(first, R"({"historyLimit":3})"));
    EXPECT_EQ(readFile(path), "{broken");
}

TEST(SettingsStore, WrittenNumbersIgnoreACommaDecimalLocale) {
    TempFolder const temp;
    std::string const path = temp / "settings.json";
    std::string const change =
        R"({"historyLimit":12,"layout":{"treeWidth":490.0},"simulation":{"port":4841,"allowRemote":true,"speed":2.5}})";
    // Serves as the reference text, made before the locale changes and without a file.
    SettingsStore plain("");
    ASSERT_TRUE(update(plain, change));

    // German locales use a decimal comma, so locale-dependent formatting would turn 2.5 into
    // 2,500000 and break the JSON. This call switches the C library's number functions, the next
    // one the C++ default locale.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is missing: run scripts/setup.sh";
    std::locale const previous = std::locale::global(std::locale("de_DE.UTF-8"));
    SettingsStore store(path);
    // The result is stored, not asserted at once, because a failing ASSERT returns from the test
    // and would leave the German locale active for later tests.
    bool const written = update(store, change);
    // Reloading under the same locale also covers parsing, where a decimal comma could cut 2.5
    // short at the point.
    SettingsStore reloaded(path);
    std::locale::global(previous);
    // Comes last because restoring the C++ locale can itself change the C one; this settles it on
    // "C".
    std::setlocale(LC_ALL, "C");

    ASSERT_TRUE(written);
    EXPECT_EQ(readFile(path), plain.json() + "\n");
    // Speed is written with six decimals, whereas treeWidth loses the ".0" it was given.
    EXPECT_NE(plain.json().find(R"("speed":2.500000)"), std::string::npos);
    EXPECT_NE(plain.json().find(R"("treeWidth":490,)"), std::string::npos);
    EXPECT_TRUE(reloaded.loadOk);
    EXPECT_EQ(reloaded.json(), plain.json());
}

}  // namespace
}  // namespace xq::torvan
