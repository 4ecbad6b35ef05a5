#include "services/browse_path_request.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include <open62541/types.h>
#include <open62541/util.h>

#include <xq/client/browse_path.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/status_code_exception.hpp>

#include "services/service_support.hpp"

namespace xq::torvan::services {

namespace {

// True when `text` has a '#' or '[' that no '&' escapes: the SDK's parser would take an
// attribute or an index range, and a path here names nodes only.
bool hasUnescapedSelector(std::string const& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            ++i;
            continue;
        }
        if (text[i] == '#' || text[i] == '[') return true;
    }
    return false;
}

// True when the SDK's NodeId takes `text`. The stack's own parser also takes a namespace
// index or numeric identifier too large for its field and wraps it ("i=4294967381" reads as
// i=85), which would start the path at another node.
bool fitsNodeId(std::string const& text) {
    try {
        xq::NodeId const id{xq::StringView(text)};
        return true;
    } catch (std::runtime_error const&) {
        return false;
    }
}

// The reference types a path names between '<' and '>', with the '!' and '#' before them.
std::vector<std::string> namedReferenceTypes(std::string const& text) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            ++i;
            continue;
        }
        if (text[i] != '<') continue;
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '>') end += text[end] == '&' ? 2 : 1;
        if (end >= text.size()) break;
        names.push_back(text.substr(i + 1, end - i - 1));
        i = end;
    }
    return names;
}

bool isNodeIdText(std::string const& text) {
    UA_NodeId id = UA_NODEID_NULL;
    bool const parsed =
        UA_NodeId_parse(&id, UA_String{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))}) ==
        UA_STATUSCODE_GOOD;
    UA_NodeId_clear(&id);
    return parsed;
}

// A reference type is named by its browse name in namespace 0 ("<0:HasComponent>"); a node id
// or a name the SDK does not know is refused with BadNotFound, as it always was here.
bool namesAnUnknownReferenceType(std::string const& text) {
    if (text.empty()) return false;  // unreadable rather
    std::string const name = text.substr(std::min(text.find_first_not_of("!#"), text.size()));
    if (name.empty()) return true;
    if (isNodeIdText(name)) return true;
    try {
        xq::detail::parseBrowsePathText(xq::String("/<" + name + ">0:A"));
        return false;
    } catch (xq::StatusCodeException const&) {
        return true;
    }
}

}  // namespace

std::uint32_t parseBrowsePathRequest(std::string const& text, xq::BrowsePath& out) {
    xq::BrowsePath path;
    path.startingNode = xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder);
    std::string const prefix = text.substr(0, text.find('/'));
    std::string rest;
    UA_NodeId start = UA_NODEID_NULL;
    bool const explicitStart =
        !prefix.empty() &&
        UA_NodeId_parse(&start,
                        UA_String{prefix.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(prefix.data()))}) ==
            UA_STATUSCODE_GOOD;
    // The start node is read as a node id on its own, up to the first '/', so that a text that
    // is no node id is a path from the Objects folder, as it always was here.
    if (explicitStart) {
        // A bare node id only: no attribute, no index range.
        bool const bare = !hasUnescapedSelector(prefix) && fitsNodeId(prefix);
        if (bare) UA_NodeId_copy(&start, &xq::native(path.startingNode));
        UA_NodeId_clear(&start);
        if (!bare) return UA_STATUSCODE_BADDECODINGERROR;
        std::size_t const slash = text.find('/');
        if (slash != std::string::npos) rest = text.substr(slash);
    } else if (!text.empty()) {
        rest = text.front() == '/' ? text : "/" + text;
    }

    if (!rest.empty()) {
        // No index range either in an escaped '[': the SDK would take it as a name's character.
        if (hasUnescapedSelector(rest) || rest.find('[') != std::string::npos) return UA_STATUSCODE_BADDECODINGERROR;
        for (auto const& name : namedReferenceTypes(rest))
            if (namesAnUnknownReferenceType(name)) return UA_STATUSCODE_BADNOTFOUND;
        // `rest` begins with '/': the SDK's text form without a start node.
        try {
            path.relativePath = xq::detail::parseBrowsePathText(xq::String(rest)).relativePath;
        } catch (xq::StatusCodeException const& e) {
            return static_cast<std::uint32_t>(e.code());
        } catch (std::bad_alloc const&) {
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
    }
    out = std::move(path);
    return kGood;
}

}  // namespace xq::torvan::services
