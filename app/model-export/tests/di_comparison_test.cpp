// An independent model: node-opcua serves the published Devices (DI) model, and the export of
// a crawl of that server holds the DI namespace's nodes and references as the published
// NodeSet2 file has them. Both files are read by the small reader below, with namespace
// indexes and aliases resolved, so that only the model is compared and not how each file
// numbers or abbreviates it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "crawl_test_support.hpp"
#include "free_port.hpp"

namespace xq::torvan::model_export::test {
namespace {

constexpr char const* kDiUri = "http://opcfoundation.org/UA/DI/";

// node-opcua with the standard nodeset and DI in a child process (peers/di_server.mjs).
class DiServer {
public:
    // Returns only when the server has reported that it is ready or has failed to start. On each
    // failure `url_` stays empty and `failure_` tells why, so callers check url() first.
    DiServer() {
        std::filesystem::path const root = XQ_SOURCE_DIR;
        std::filesystem::path const script = root / "app/model-export/tests/peers/di_server.mjs";
        if (!std::filesystem::exists(root / "test-peers/node_modules/node-opcua")) {
            failure_ = "node-opcua is not installed in test-peers (run scripts/setup.sh)";
            return;
        }
        std::string const port = std::to_string(xq::test::freePort());
        // The child's standard output goes into this pipe, through which it reports readiness and
        // the path of its nodeset file.
        int fds[2];
        if (::pipe(fds) != 0) {
            failure_ = "pipe failed";
            return;
        }
        pid_t const child = ::fork();
        // The child only rewires its output and becomes node. If exec fails, _exit leaves without
        // running the exit handlers or flushing the stdio buffers copied from the test process.
        if (child == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execlp("node", "node", script.c_str(), port.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has just closed its write end. Had it stayed open, the read loop below would
        // not see the end of output when the child exits early.
        if (child < 0) {
            ::close(fds[0]);
            failure_ = "fork failed";
            return;
        }
        // Stored before the wait for READY, so that the destructor also ends a child that never
        // became ready.
        pid_ = child;
        FILE* output = ::fdopen(fds[0], "r");
        char line[4096];
        // Other output before the READY line is skipped; the loop ends at READY or when the
        // child's output ends.
        while (std::fgets(line, sizeof line, output) != nullptr) {
            if (std::strncmp(line, "READY ", 6) != 0) continue;
            // 6 is the length of "READY ", and the rest of the line is the path. fgets keeps the
            // line end, which is cut off next.
            nodeSetFile_ = line + 6;
            while (!nodeSetFile_.empty() && (nodeSetFile_.back() == '\n' || nodeSetFile_.back() == '\r'))
                nodeSetFile_.pop_back();
            // This is the only place that sets `url_`, so a non-empty URL means READY was seen.
            url_ = "opc.tcp://127.0.0.1:" + port;
            break;
        }
        std::fclose(output);
        if (url_.empty()) failure_ = "node-opcua with DI did not start";
    }
    ~DiServer() {
        // The guard matters because `pid_` is -1 when no child was started, and kill with -1
        // signals every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting collects the child's exit status, so no zombie is left behind.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // The object owns the process; a copy would signal and wait for the same child a second time.
    DiServer(DiServer const&) = delete;
    DiServer& operator=(DiServer const&) = delete;

    std::string const& url() const { return url_; }
    // The published DI NodeSet2 file the server loaded.
    std::string const& nodeSetFile() const { return nodeSetFile_; }
    std::string const& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::string url_;
    std::string nodeSetFile_;
    std::string failure_;
};

// --- a reader for the part of XML that NodeSet2 files use ------------------------------------

struct Element {
    std::string name;  // local name
    // Keys stay as written, with any namespace prefix; only element names are reduced to their
    // local part.
    std::map<std::string, std::string> attributes;
    // The element's own character data, joined across child elements and comments; the text of
    // children is kept in the children.
    std::string text;
    std::vector<Element> children;

    // The fallback applies only to an absent attribute. One that is present but empty gives the
    // empty string.
    std::string attribute(std::string const& key, std::string const& fallback = "") const {
        auto const it = attributes.find(key);
        return it == attributes.end() ? fallback : it->second;
    }
    // Gives the first child of that name or null. The pointer refers into `children` and holds
    // only while that vector is unchanged.
    Element const* child(std::string const& n) const {
        for (auto const& c : children)
            if (c.name == n) return &c;
        return nullptr;
    }
};

// A recursive descent parser with one cursor, `pos_`, which the methods move forward as they
// accept input. False means the text was not accepted, and callers pass it on without going back.
// The reader keeps a reference to the text, so the string must outlive it.
class Reader {
public:
    explicit Reader(std::string const& text) : s_(text) {}

    // The root must be followed by nothing but space, comments and processing instructions; any
    // rest makes the document fail.
    bool document(Element& root) {
        skipMisc();
        if (!element(root)) return false;
        skipMisc();
        return pos_ == s_.size();
    }

private:
    // At the end of the text the comparison is with an empty remainder and gives false, so no
    // separate bounds check is needed.
    bool at(char const* prefix) const { return s_.compare(pos_, std::strlen(prefix), prefix) == 0; }
    void skipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    // Moves the cursor behind the next `end`, or leaves it in place and returns false if there is
    // none.
    bool skipPast(char const* end) {
        auto const found = s_.find(end, pos_);
        if (found == std::string::npos) return false;
        pos_ = found + std::strlen(end);
        return true;
    }
    // Loops because the XML declaration, comments and white space can follow each other in any
    // number around the root.
    void skipMisc() {
        for (;;) {
            skipSpace();
            if (at("<?")) {
                if (!skipPast("?>")) return;
            } else if (at("<!--")) {
                if (!skipPast("-->")) return;
            } else {
                return;
            }
        }
    }
    // For example "uax:UANodeSet" gives "UANodeSet"; a name without a colon is returned whole.
    static std::string localName(std::string const& qualified) {
        auto const colon = qualified.rfind(':');
        return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
    }
    static std::string decode(std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            auto const end = raw.find(';', i);
            std::string_view const entity = raw.substr(i + 1, end - i - 1);
            if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "amp")
                out += '&';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (!entity.empty() && entity[0] == '#') {
                // Character references come in hexadecimal and decimal: "&#x41;" drops "#x" and
                // reads 41 in base 16, "&#65;" drops "#" and reads 65. Both give 'A'.
                unsigned long const code = entity.size() > 1 && entity[1] == 'x'
                                               ? std::stoul(std::string(entity.substr(2)), nullptr, 16)
                                               : std::stoul(std::string(entity.substr(1)));
                if (code < 0x80)
                    out += static_cast<char>(code);
                else
                    out += '?';  // identifiers of the compared files are ASCII
            }
            // The loop's own increment then steps over the semicolon.
            i = end;
        }
        return out;
    }
    // Reads element and attribute names alike. Stopping at '/' and '=' as well makes `<A/>` give
    // "A" and `Alias="x"` give "Alias".
    std::string name() {
        std::size_t const begin = pos_;
        while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) && s_[pos_] != '>' &&
               s_[pos_] != '/' && s_[pos_] != '=')
            ++pos_;
        return s_.substr(begin, pos_ - begin);
    }
    // Expects the cursor on the '<' of a start tag and, on success, leaves it just behind the
    // whole element. The first loop reads attributes up to the end of the start tag, the second
    // reads content up to the end tag.
    bool element(Element& out) {
        if (!at("<")) return false;
        ++pos_;
        out.name = localName(name());
        for (;;) {
            skipSpace();
            // An element closed in its start tag has no content, so the second loop is skipped.
            if (at("/>")) {
                pos_ += 2;
                return true;
            }
            if (at(">")) {
                ++pos_;
                break;
            }
            std::string const key = name();
            skipSpace();
            if (!at("=")) return false;
            ++pos_;
            skipSpace();
            if (pos_ >= s_.size()) return false;
            // The value ends at the same character that opened it, so a value in double quotes may
            // hold single quotes and the other way round.
            char const quote = s_[pos_++];
            auto const end = s_.find(quote, pos_);
            if (end == std::string::npos) return false;
            out.attributes[key] = decode(std::string_view(s_).substr(pos_, end - pos_));
            pos_ = end + 1;
        }
        for (;;) {
            if (pos_ >= s_.size()) return false;
            // The order of these tests matters: end tags, comments, CDATA and processing
            // instructions all begin with '<' too, so a child element is tried only after them.
            if (at("</")) return skipPast(">");
            if (at("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (at("<![CDATA[")) {
                auto const end = s_.find("]]>", pos_);
                if (end == std::string::npos) return false;
                // 9 is the length of "<![CDATA[". The content is taken without decode(), since
                // entities have no meaning inside CDATA.
                out.text += s_.substr(pos_ + 9, end - pos_ - 9);
                pos_ = end + 3;
            } else if (at("<?")) {
                if (!skipPast("?>")) return false;
            } else if (at("<")) {
                // The child is filled in place. The recursive call adds only to the child's own
                // `children`, so the reference to back() stays valid.
                out.children.emplace_back();
                if (!element(out.children.back())) return false;
            } else {
                auto const end = s_.find('<', pos_);
                // If no '<' follows, `end` is npos: substr takes the rest, and the check at the
                // top of the loop then returns false for the unclosed element.
                out.text += decode(std::string_view(s_).substr(pos_, end - pos_));
                pos_ = end;
            }
        }
    }

    std::string const& s_;
    std::size_t pos_ = 0;
};

// For "  i=1 \n" the first kept position is 2 and the last is 4, so 3 characters are taken. Text
// of white space alone returns early, because substr at npos would throw.
std::string trimmed(std::string const& text) {
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// --- the model of one namespace as a NodeSet2 file states it ----------------------------------

using Reference = std::tuple<std::string, std::string, std::string>;  // source, type, target: forward

struct NamespaceModel {
    std::map<std::string, std::string> nodes;  // node id -> "<element> <browse name>"
    // A set of forward triples, so a reference written at both of its ends, once forward and once
    // inverse, counts once.
    std::set<Reference> references;
    std::set<std::string> designToolOnly;  // node ids
};

// Collects the nodes of one namespace and the references written in them, with ids and names
// spelled out by URI. Two files that number their namespaces differently thus give equal models.
// Throws when the text cannot be read or uses an index outside its table.
NamespaceModel readNamespace(std::string const& text, std::string const& namespaceUri) {
    Element root;
    Reader reader(text);
    if (!reader.document(root)) throw std::runtime_error("not a well-formed NodeSet2 file");
    // The file's table leaves out namespace 0, so the standard URI is put first and the listed
    // URIs start at index 1.
    std::vector<std::string> uris{"http://opcfoundation.org/UA/"};
    if (auto const* table = root.child("NamespaceUris"))
        for (auto const& uri : table->children) uris.push_back(trimmed(uri.text));
    std::map<std::string, std::string> aliases;
    if (auto const* table = root.child("Aliases"))
        for (auto const& alias : table->children) aliases[alias.attribute("Alias")] = trimmed(alias.text);
    auto const uriAt = [&](std::string const& index) {
        std::size_t const n = std::stoul(index);
        if (n >= uris.size()) throw std::runtime_error("namespace index " + index + " is not in the file");
        return uris[n];
    };
    // "nsu=<uri>;<identifier>" for every way a file may write a node id.
    auto const nodeId = [&](std::string written) {
        written = trimmed(written);
        // Aliases are resolved before the namespace index, because the id behind an alias may
        // itself begin with "ns=".
        if (auto const alias = aliases.find(written); alias != aliases.end()) written = alias->second;
        if (written.rfind("ns=", 0) == 0) {
            // In "ns=1;i=73" the semicolon is at 4, so the index is the one character from
            // position 3, and "i=73" is kept as the identifier.
            auto const semicolon = written.find(';');
            return "nsu=" + uriAt(written.substr(3, semicolon - 3)) + ";" + written.substr(semicolon + 1);
        }
        return "nsu=" + uris[0] + ";" + written;
    };
    auto const browseName = [&](std::string const& written) {
        auto const colon = written.find(':');
        // Only digits before the first colon make an index: "1:Lock" is name Lock in namespace 1,
        // while "a:b" is a whole name in namespace 0.
        bool const indexed =
            colon != std::string::npos && colon > 0 && written.find_first_not_of("0123456789") == colon;
        return indexed ? uriAt(written.substr(0, colon)) + ":" + written.substr(colon + 1) : uris[0] + ":" + written;
    };
    NamespaceModel model;
    // The closing semicolon keeps out ids of a longer URI that merely begins with this one.
    std::string const prefix = "nsu=" + namespaceUri + ";";
    for (auto const& node : root.children) {
        // Node elements have names such as UAObject or UADataType; the tables for URIs and aliases
        // are passed over here.
        if (node.name.rfind("UA", 0) != 0) continue;
        std::string const id = nodeId(node.attribute("NodeId"));
        if (id.rfind(prefix, 0) != 0) continue;
        model.nodes[id] = node.name + " " + browseName(node.attribute("BrowseName"));
        if (node.attribute("DesignToolOnly") == "true") model.designToolOnly.insert(id);
        auto const* references = node.child("References");
        if (references == nullptr) continue;
        for (auto const& r : references->children) {
            std::string const type = nodeId(r.attribute("ReferenceType"));
            std::string const target = nodeId(r.text);
            // IsForward counts as true when absent. An inverse reference is stored with its ends
            // swapped, so it equals the forward one stated at the other node.
            if (r.attribute("IsForward", "true") == "false")
                model.references.emplace(target, type, id);
            else
                model.references.emplace(id, type, target);
        }
    }
    return model;
}

// A file that cannot be opened gives an empty string, which readNamespace then rejects with an
// exception.
std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string show(Reference const& r) { return std::get<0>(r) + " --" + std::get<1>(r) + "--> " + std::get<2>(r); }

// The differences that are not faults of the export, with the reason.
//
// DI's objects that only define standard BrowseNames (Configuration, Tuning, Maintenance,
// Diagnostics, Statistics, Status, Operational, OperationCounters, Identification) are
// marked DesignToolOnly and have no parent: their one reference is their HasTypeDefinition.
// A crawl finds a node only by browsing to it, and node-opcua does not answer a type's
// inverse HasTypeDefinition references, so no browse of its server leads to them. They are
// missing from the export with that reference.
constexpr char const* kUnreachable[] = {"i=73", "i=74", "i=75", "i=90", "i=91", "i=92", "i=93", "i=94", "i=95"};

TEST(DiComparison, TheExportOfNodeOpcuasDiNamespaceMatchesThePublishedModel) {
    // Declared before the client, so it is destroyed after it and the server still runs while the
    // client is torn down.
    DiServer server;
    ASSERT_FALSE(server.url().empty()) << server.failure();
    ConnectedClient peer(server.url());
    InformationModelExportOptions options;
    options.includeInstances = true;
    // DI's NamespaceMetadata object is part of the published model; below the Server object
    // it is exported only with the complete server.
    options.includeCompleteServer = true;
    // Four minutes instead of the default one for the crawl of the complete server.
    auto model = crawlAndWait(makeClientCrawlServices(*peer.client, {}), options, 240000);
    ASSERT_TRUE(model.hasValue()) << model.error().message();
    auto const documents = model.value().toNodeSets(xq::DateTime::now());
    std::string exportedText;
    for (auto const& document : documents)
        if (document.namespaceUri == kDiUri) exportedText = document.xml;
    ASSERT_FALSE(exportedText.empty()) << "no DI document";
    EXPECT_EQ(validateWithSchema(exportedText, "di"), "");

    NamespaceModel const exported = readNamespace(exportedText, kDiUri);
    NamespaceModel const published = readNamespace(readFile(server.nodeSetFile()), kDiUri);
    // Without these lower bounds, two models that were both read as empty would compare as equal.
    ASSERT_GT(published.nodes.size(), 400u);
    ASSERT_GT(published.references.size(), 1000u);

    std::set<std::string> unreachable;
    for (auto const* identifier : kUnreachable) {
        std::string const id = std::string("nsu=") + kDiUri + ";" + identifier;
        // The reason holds: design-time only, and nothing but its own type definition.
        EXPECT_EQ(published.designToolOnly.count(id), 1u) << id;
        for (auto const& [source, type, target] : published.references)
            if (source == id || target == id) {
                EXPECT_EQ(type, "nsu=http://opcfoundation.org/UA/;i=40") << id;
            }
        unreachable.insert(id);
    }

    std::vector<std::string> differences;
    for (auto const& [id, what] : published.nodes) {
        auto const it = exported.nodes.find(id);
        if (it == exported.nodes.end()) {
            // Only absence is excused for the unreachable nodes. If one is exported after all, it
            // is compared like any other.
            if (unreachable.count(id) == 0) differences.push_back("missing node " + id + " " + what);
        } else if (it->second != what) {
            differences.push_back("node " + id + " is " + it->second + ", published " + what);
        }
    }
    for (auto const& [id, what] : exported.nodes)
        if (published.nodes.count(id) == 0) differences.push_back("extra node " + id + " " + what);
    // A missing reference is excused only if its source is an unreachable node that is also absent
    // from the export; once such a node is exported, its references must be there too.
    for (auto const& r : published.references)
        if (exported.references.count(r) == 0 &&
            !(unreachable.count(std::get<0>(r)) != 0 && exported.nodes.count(std::get<0>(r)) == 0))
            differences.push_back("missing reference " + show(r));
    for (auto const& r : exported.references)
        if (published.references.count(r) == 0) differences.push_back("extra reference " + show(r));
    // All differences are gathered into one message, so a single run shows the full extent.
    std::string all;
    for (auto const& d : differences) all += d + "\n";
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences\n" << all;
}

}  // namespace
}  // namespace xq::torvan::model_export::test
