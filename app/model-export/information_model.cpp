/*
 * Holds the helpers behind the information model and writes finished NodeSet documents to disk.
 * The detail functions classify nodes and values and format names, dates and numbers; the
 * ModelNode and ModelType members answer questions from the stored references and ids.
 * InformationModel::save makes the documents and passes them to saveNodeSets, which writes all of
 * them under temporary names before it renames the first, so a failed or stopped write leaves the
 * target files untouched.
 */
#include "model-export/information_model.hpp"
#include "support/operation_error.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <unordered_set>

#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

namespace xq::torvan::model_export {

namespace detail {
// These are numeric ids of the standard OPC UA namespace 0, which are the same on every server.
ModelNodeId const baseDataType = ModelNodeId::ns0(24);
ModelNodeId const enumeration = ModelNodeId::ns0(29);
ModelNodeId const hierarchicalReferences = ModelNodeId::ns0(33);
ModelNodeId const hasChild = ModelNodeId::ns0(34);
ModelNodeId const hasEncoding = ModelNodeId::ns0(38);
ModelNodeId const hasTypeDefinition = ModelNodeId::ns0(40);
ModelNodeId const hasSubtype = ModelNodeId::ns0(45);

bool isInstanceClass(UA_NodeClass nodeClass) noexcept {
    return nodeClass == UA_NODECLASS_OBJECT || nodeClass == UA_NODECLASS_VARIABLE || nodeClass == UA_NODECLASS_METHOD ||
           nodeClass == UA_NODECLASS_VIEW;
}

// An array of length zero counts as empty, but a scalar does not, even an empty string. The scalar
// test has to come first because open62541 gives scalars an array length of 0 too.
bool isEmptyValue(xq::Variant const& value) noexcept {
    if (value.isEmpty()) return true;
    return !value.isScalar() && value.arrayLength() == 0;
}

// The reference points into model.namespaces and lasts only as long as that vector is left
// unchanged.
std::string const& serverNamespaceUri(InformationModel const& model, std::uint16_t index) {
    if (index >= model.namespaces.size())
        throw OperationError(UA_STATUSCODE_BADNOTFOUND,
                             "namespace index " + std::to_string(index) + " is not in the server's NamespaceArray");
    return model.namespaces[index].uri;
}

namespace {
// Plain range checks do not depend on the locale and, unlike the ctype functions, accept negative
// char values such as UTF-8 bytes.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Takes the last non-empty part of the URI between slashes and colons and turns it into lower-case
// words joined by underscores: "urn:plant:MyDevice2/" gives "my_device2". Different URIs can give
// the same name, so the result is not a unique key.
std::string nodeSetBaseName(std::string const& uri) {
    std::size_t start = 0;
    std::size_t const first = static_cast<std::size_t>(
        std::find_if(uri.begin(), uri.end(), [](char c) { return !isWordChar(c); }) - uri.begin());
    // Skipping the scheme matters when nothing follows it: "urn:" then gives "namespace" and not
    // "urn".
    if (first < uri.size() && first > 0 && uri[first] == ':') {
        start = first + 1;
        if (uri.compare(start, 2, "//") == 0) start += 2;
    }
    std::string segment;
    std::string current;
    // Running one step past the end closes the last segment, which may have no separator after it.
    for (std::size_t i = start; i <= uri.size(); ++i) {
        if (i == uri.size() || uri[i] == '/' || uri[i] == ':') {
            // An empty segment does not replace the previous one, so trailing slashes are
            // harmless.
            if (!current.empty()) segment = current;
            current.clear();
        } else {
            current += uri[i];
        }
    }
    if (segment.empty()) return "namespace";
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char const c = segment[i];
        if (!isAlnum(c)) {
            // A run of other characters becomes a single underscore, and none is put at the front.
            if (!out.empty() && out.back() != '_') out += '_';
            continue;
        }
        if (isUpper(c) && i > 0) {
            char const prev = segment[i - 1];
            bool const nextLower = i + 1 < segment.size() && isLower(segment[i + 1]);
            // A word starts at a capital after a lower-case letter or digit, or at the last
            // capital of a run when a lower-case letter follows: "XMLParser2Core" becomes
            // "xml_parser2_core".
            if (isLower(prev) || isDigit(prev) || (isUpper(prev) && nextLower)) {
                if (out.empty() || out.back() != '_') out += '_';
            }
        }
        out += isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!out.empty() && out.back() == '_') out.pop_back();
    if (out.empty()) return "namespace";
    // Keeps the name from starting with a digit: "3d" becomes "ns_3d".
    if (isDigit(out.front())) out = "ns_" + out;
    return out;
}

// Gives UTC cut to whole seconds. Ticks count from 1601, so a time of 0 prints as
// "1601-01-01T00:00:00Z".
std::string dateText(xq::DateTime time) {
    UA_DateTimeStruct const t = UA_DateTime_toStruct(time.ticks);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(t.year),
                  static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                  static_cast<unsigned>(t.min), static_cast<unsigned>(t.sec));
    return buffer;
}

std::string doubleText(double value) {
    // Seventeen significant digits always round-trip; to_chars ignores the locale, so a comma
    // locale cannot turn "100.5" into "100,5".
    char buffer[64];
    // Trailing zeros are dropped, but digits beyond the short form can show: 0.1 becomes
    // "0.10000000000000001". The longest result has 24 characters, so the buffer suffices.
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

}  // namespace detail

// The first match wins; a node without a type definition gives a default-constructed id.
ModelNodeId ModelNode::typeDefinition() const {
    for (auto const& r : references)
        if (r.isForward && r.referenceType == detail::hasTypeDefinition) return r.target;
    return {};
}

ModelNodeId ModelNode::supertype() const {
    // HasSubtype runs from the supertype to the subtype, so a type sees its own supertype through
    // the inverse reference.
    for (auto const& r : references)
        if (!r.isForward && r.referenceType == detail::hasSubtype) return r.target;
    return {};
}

// Nodes without a block share one constant default object. A reference obtained before the first
// editRare call points to that default and does not show later edits.
ModelNodeRareAttributes const& ModelNode::rare() const noexcept {
    static ModelNodeRareAttributes const none;
    return rare_.block ? *rare_.block : none;
}

ModelNodeRareAttributes& ModelNode::editRare() {
    if (!rare_.block) rare_.block = std::make_unique<ModelNodeRareAttributes>();
    return *rare_.block;
}

// Derives a browse name from the id alone: numeric id 3001 gives "3001", and a string id gives its
// text.
ModelType::ModelType(ModelNodeId const& identity) : id(identity), browseNameNamespaceUri(identity.namespaceUri) {
    UA_NodeId const& raw = xq::native(identity.nodeId);
    switch (raw.identifierType) {
        case UA_NODEIDTYPE_NUMERIC: browseName = std::to_string(raw.identifier.numeric); break;
        case UA_NODEIDTYPE_STRING:
            // A UA_String has no terminating zero, so the length must be passed.
            browseName.assign(reinterpret_cast<char const*>(raw.identifier.string.data), raw.identifier.string.length);
            break;
        case UA_NODEIDTYPE_GUID:
        case UA_NODEIDTYPE_BYTESTRING: {
            // The printed form is "g=..." or "b=..." (base64); drop the prefix.
            std::string const text = identity.identifierText();
            browseName = text.size() > 2 ? text.substr(2) : std::string();
            break;
        }
    }
}

// Lists the namespaces that own at least one node, in the order of the server's table, then those
// missing from the table in sorted order, because a hash set has no stable one. With the table A,
// B, C and nodes in X, C, A and D, the result is A, C, D, X.
std::vector<std::string> InformationModel::exportedNamespaces() const {
    std::unordered_set<std::string> owning;
    for (auto const& node : nodes) owning.insert(node.id.namespaceUri);
    std::vector<std::string> result;
    for (auto const& ns : namespaces) {
        auto const it = owning.find(ns.uri);
        if (it == owning.end()) continue;
        result.push_back(ns.uri);
        // Also keeps a URI that appears twice in the table from being listed twice.
        owning.erase(it);
    }
    std::vector<std::string> rest(owning.begin(), owning.end());
    std::sort(rest.begin(), rest.end());
    result.insert(result.end(), rest.begin(), rest.end());
    return result;
}

xq::Result<std::vector<std::string>, xq::Error> saveNodeSets(std::vector<NodeSetDocument> const& documents,
                                                             std::string const& folder, std::atomic<bool> const* stop) {
    using Outcome = xq::Result<std::vector<std::string>, xq::Error>;
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    std::vector<std::string> temporaries;
    std::vector<std::string> finals;
    // temporaries and finals share their indexes, so a rename that fails at i can pass i here and
    // spare the files already in place.
    auto const removeFrom = [&](std::size_t first) {
        for (std::size_t i = first; i < temporaries.size(); ++i) std::remove(temporaries[i].c_str());
    };
    // Not a mere query: when the flag is set it also deletes the temporary files written so far.
    auto const stopped = [&] {
        if (stop == nullptr || !stop->load()) return false;
        removeFrom(0);
        return true;
    };
    auto const stoppedOutcome = [] {
        return Outcome(xq::Error(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, "", "SaveInformationModel", ""));
    };
    for (auto const& document : documents) {
        if (stopped()) return stoppedOutcome();
        std::string const target = prefix + document.fileName;
        std::string const temporary = target + ".partial";
        bool ok = false;
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (out.is_open()) {
                // Recorded only once opened, so cleanup does not try to delete a file that this
                // call never opened.
                temporaries.push_back(temporary);
                out.write(document.xml.data(), static_cast<std::streamsize>(document.xml.size()));
                // Closing flushes the buffer, so a full disk may show only now; fail must be asked
                // afterwards.
                out.close();
                ok = !out.fail();
            }
        }
        if (!ok) {
            removeFrom(0);
            return Outcome(
                xq::Error(UA_STATUSCODE_BADNOTWRITABLE, "cannot write " + temporary, "SaveInformationModel", ""));
        }
        finals.push_back(target);
    }
    // The last look at the flag: once renaming starts, a stop no longer has an effect.
    if (stopped()) return stoppedOutcome();
    for (std::size_t i = 0; i < finals.size(); ++i) {
        if (std::rename(temporaries[i].c_str(), finals[i].c_str()) != 0) {
            // If the second of three renames fails, the first file stays under its final name and
            // the other two temporaries are deleted.
            removeFrom(i);
            return Outcome(
                xq::Error(UA_STATUSCODE_BADNOTWRITABLE, "cannot write " + finals[i], "SaveInformationModel", ""));
        }
    }
    return Outcome(std::move(finals));
}

// Passes no stop flag, so this way of saving cannot be cancelled. Status exceptions and lack of
// memory while making the documents come back as an error result.
xq::Result<std::vector<std::string>, xq::Error> InformationModel::save(std::string const& folder,
                                                                       xq::DateTime lastModified) const {
    using Outcome = xq::Result<std::vector<std::string>, xq::Error>;
    std::vector<NodeSetDocument> documents;
    try {
        documents = toNodeSets(lastModified);
    } catch (xq::StatusCodeException const& e) {
        return Outcome(xq::Error(e.code(), e.message(), "SaveInformationModel", ""));
    } catch (std::bad_alloc const&) {
        return Outcome(xq::Error(UA_STATUSCODE_BADOUTOFMEMORY, "", "", ""));
    }
    return saveNodeSets(documents, folder);
}

}  // namespace xq::torvan::model_export
