// Round trip through another stack's reader: the export of the printer server is compiled with
// open62541's nodeset compiler (at test time) into a second server, which is crawled and
// exported again; the two exports must be the same document.
//
// The 1.4 compiler cannot carry everything a NodeSet2 file holds. What it loses is removed from
// both sides before comparing, and each item is a limit of that compiler, not of the export:
// Locale attributes of localized texts; values of StatusCode and ExpandedNodeId, which it
// cannot parse (so they are removed before compiling); values of server-defined structures,
// for which it needs C types generated from a BSD file; NodeId values with string
// identifiers (it makes them i=0); carriage returns in strings; and an omitted ValueRank,
// which it takes as -2 instead of the schema's default -1.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "crawl_test_support.hpp"
#include "export_test_server.hpp"

namespace xq::torvan::model_export::test {
namespace {

std::string run(std::string const& command, int& status) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    status = ::pclose(pipe);
    return output;
}

// Removes what the 1.4 nodeset compiler cannot read or keep.
std::string withoutCompilerLosses(std::string xml) {
    xml = std::regex_replace(xml, std::regex(" Locale=\"[^\"]*\""), "");
    xml = std::regex_replace(xml, std::regex(" ValueRank=\"-2\""), "");
    xml = std::regex_replace(xml, std::regex("&#13;"), "");
    xml = std::regex_replace(xml, std::regex("\\s*<Value><NodeId [^\\n]*</Value>"), "");
    xml = std::regex_replace(xml, std::regex("\\s*<Value><(StatusCode|ExpandedNodeId) [^\\n]*</Value>"), "");
    xml = std::regex_replace(
        xml, std::regex("\\s*<Value><(ExtensionObject|ListOfExtensionObject) [^\\n]*PrintJob[^\\n]*</Value>"), "");
    return xml;
}

std::vector<NodeSetDocument> exportOf(std::string const& url) {
    ConnectedClient peer(url);
    InformationModelExportOptions options;
    options.includeInstances = true;
    options.includeInstanceValues = true;
    auto model = crawlAndWait(makeClientCrawlServices(*peer.client, {}), options);
    if (model.hasError()) throw std::runtime_error("crawl failed: " + model.error().message());
    auto documents = model.value().toNodeSets(xq::DateTime(133500000000000000LL));
    std::erase_if(documents,
                  [](NodeSetDocument const& d) { return d.namespaceUri != kPrinterUri && d.namespaceUri != kLineUri; });
    return documents;
}

TEST(RoundTrip, TheCompiledExportExportsTheSameDocuments) {
    std::string const compiler = "/usr/share/open62541/nodeset_compiler/nodeset_compiler.py";
    std::string const ns0 = "/usr/share/open62541/schema/Opc.Ua.NodeSet2.xml";
    ASSERT_TRUE(std::filesystem::exists(compiler) && std::filesystem::exists(ns0))
        << "the open62541 1.4 nodeset compiler is missing: install libopen62541-1.4-tools";

    std::vector<NodeSetDocument> first;
    {
        ExportTestServer server;
        first = exportOf(server.url());
    }
    ASSERT_EQ(first.size(), 2u);

    std::string const folder = temporaryFolder("round-trip");
    std::string command = "cd '" + folder + "' && python3 " + compiler + " -e " + ns0;
    for (auto const& d : first) {
        std::ofstream(folder + "/" + d.fileName, std::ios::binary) << withoutCompilerLosses(d.xml);
        command += " -x " + d.fileName;
    }
    int status = -1;
    std::string output = run(command + " exported_model", status);
    ASSERT_EQ(status, 0) << output;
    output =
        run("cc -shared -fPIC -O0 -o '" + folder + "/exported_model.so' '" + folder + "/exported_model.c' -lopen62541",
            status);
    ASSERT_EQ(status, 0) << output;
    void* library = ::dlopen((folder + "/exported_model.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto* load = reinterpret_cast<UA_StatusCode (*)(UA_Server*)>(::dlsym(library, "exported_model"));
    ASSERT_NE(load, nullptr);

    std::vector<NodeSetDocument> second;
    {
        ExportServerOptions options;
        options.populate = load;
        ExportTestServer compiled(options);
        second = exportOf(compiled.url());
    }
    ::dlclose(library);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].fileName, first[i].fileName);
        std::string const a = withoutCompilerLosses(first[i].xml);
        std::string const b = withoutCompilerLosses(second[i].xml);
        if (a == b) continue;
        std::ofstream(folder + "/first.xml", std::ios::binary) << a;
        std::ofstream(folder + "/second.xml", std::ios::binary) << b;
        ADD_FAILURE() << first[i].fileName << " differs after the round trip:\n"
                      << run("diff -u '" + folder + "/first.xml' '" + folder + "/second.xml'", status);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace xq::torvan::model_export::test
