// The export's save on its own thread: the files hold the very bytes the documents of the same
// model hold, values of megabytes included; its end reaches the owner only through `post`; a
// stop that comes before the files are in place leaves nothing in the folder.
#include <gtest/gtest.h>

#include <open62541/types.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xq/types/native_view.hpp>

#include "crawl_test_support.hpp"
#include "datatype/base64.hpp"
#include "model-export/save_thread.hpp"

namespace xq::torvan::model_export {
namespace {

constexpr char kUri[] = "urn:x:Plant";
// Nothing in the writing depends on a value's size, and every megabyte costs seconds in a
// sanitized build: the UI peer's 16 MiB values are saved by the real program under Xvfb.
constexpr std::size_t kLarge = 1u << 20;
constexpr std::size_t kLargeDoubles = 100000;

ModelNode variable(char const* name, std::uint32_t numeric) {
    ModelNode node;
    node.id = ModelNodeId(kUri, xq::NodeId(0, numeric));
    node.nodeClass = UA_NODECLASS_VARIABLE;
    node.browseNameNamespaceUri = NamespaceUri(kUri);
    node.browseName = name;
    node.references.push_back({detail::hasTypeDefinition, ModelNodeId::ns0(63), true});
    return node;
}

// Large values made as the node-opcua UI peer makes its own: bytes (i × 31 + 7) mod 256, lines
// of text, i / 4; smaller for a test that needs no large values.
InformationModel largeValues(std::string& bytes, std::size_t size = kLarge, std::size_t doubleCount = kLargeDoubles) {
    InformationModel model;
    model.namespaces = {{kOpcUaNamespaceUri, "", xq::DateTime(0)}, {kUri, "", xq::DateTime(0)}};
    bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 256);
    ModelNode binary = variable("LargeBytes", 1);
    UA_ByteString* blob = UA_ByteString_new();
    UA_ByteString_allocBuffer(blob, size);
    std::memcpy(blob->data, bytes.data(), size);
    UA_Variant_setScalar(&xq::native(binary.value), blob, &UA_TYPES[UA_TYPES_BYTESTRING]);
    ModelNode text = variable("LargeText", 2);
    std::string lines;
    for (std::size_t i = 0; lines.size() < size; ++i) lines += "line " + std::to_string(10000000 + i).substr(1) + "\n";
    text.value = xq::Variant(lines.c_str());
    ModelNode doubles = variable("LargeDoubles", 3);
    std::vector<double> elements(doubleCount);
    for (std::size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<double>(i) / 4;
    UA_Variant_setArrayCopy(&xq::native(doubles.value), elements.data(), elements.size(), &UA_TYPES[UA_TYPES_DOUBLE]);
    for (auto* node : {&binary, &text, &doubles}) model.nodes.push_back(std::move(*node));
    return model;
}

// A loop's queue: what the save thread posts waits here for the test to run it.
struct PostedTasks {
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
    std::vector<std::thread::id> posters;

    SaveThread::PostFunction post() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
            posters.push_back(std::this_thread::get_id());
        };
    }
};

std::string fileText(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SaveThread, WritesTheDocumentsBytesLargeValuesIncludedAndAnswersThroughPost) {
    std::string const folder = test::temporaryFolder("save-thread");
    std::string bytes;
    auto model = std::make_unique<InformationModel>(largeValues(bytes));
    // What saving on the calling thread wrote: the documents of the same model.
    std::string const expected = model->toNodeSets(xq::DateTime(0)).at(0).xml;
    ASSERT_NE(expected.find(">" + base64Encode(bytes) + "</ByteString>"), std::string::npos);

    PostedTasks loop;
    std::vector<ExportEnd> ends;
    {
        SaveThread saves;
        saves.start(SaveJob{std::move(model), {kUri}, xq::DateTime(0), folder, true},
                    std::make_shared<std::atomic<bool>>(false), loop.post(),
                    [&](ExportEnd end) { ends.push_back(std::move(end)); });
        saves.wait();
        // The end waits for the loop: nothing ran it on the save's thread.
        EXPECT_TRUE(ends.empty());
    }
    ASSERT_EQ(loop.tasks.size(), 1u);
    EXPECT_NE(loop.posters[0], std::this_thread::get_id());
    loop.tasks[0]();
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_EQ(ends[0].status, UA_STATUSCODE_GOOD) << ends[0].message;
    ASSERT_TRUE(ends[0].summary);
    EXPECT_EQ(ends[0].summary->files, std::vector<std::string>{"plant.NodeSet2.xml"});
    EXPECT_EQ(ends[0].summary->nodeCount, 3u);
    std::string const written = fileText(folder + "/plant.NodeSet2.xml");
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the file differs from the document";
    std::filesystem::remove_all(folder);
}

TEST(SaveThread, AStopBeforeTheFilesAreInPlaceLeavesTheFolderEmpty) {
    std::string const folder = test::temporaryFolder("save-stop");
    auto const stop = std::make_shared<std::atomic<bool>>(true);
    // The writing's own check, with the documents made, and the save's, before it makes them.
    // The stop is set before either begins, so the values need not be large.
    std::string bytes;
    InformationModel const model = largeValues(bytes, 4096, 1000);
    auto const documents = model.toNodeSets(xq::DateTime(0));
    auto const direct = saveNodeSets(documents, folder, stop.get());
    ASSERT_TRUE(direct.hasError());
    EXPECT_EQ(direct.error().code(), UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    PostedTasks loop;
    std::vector<ExportEnd> ends;
    SaveThread saves;
    saves.start(SaveJob{std::make_unique<InformationModel>(model), {kUri}, xq::DateTime(0), folder, true}, stop,
                loop.post(), [&](ExportEnd end) { ends.push_back(std::move(end)); });
    saves.wait();
    ASSERT_EQ(loop.tasks.size(), 1u);
    loop.tasks[0]();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].status, UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    EXPECT_EQ(ends[0].message, "");
    EXPECT_FALSE(ends[0].summary);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace xq::torvan::model_export
