#include "services/browse_path_request.hpp"

#include <open62541/types.h>
#include <open62541/util.h>

#include "services/service_support.hpp"

namespace xq::torvan::services {

namespace {

// True when `text` has a '#' or '[' that no '&' escapes: the stack's path parser would drop
// an attribute or index range silently, and a path here names nodes only.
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
    if (explicitStart) {
        // A bare node id only: no attribute, no index range.
        bool const bare = !hasUnescapedSelector(prefix);
        if (bare) UA_NodeId_copy(&start, reinterpret_cast<UA_NodeId*>(&path.startingNode));
        UA_NodeId_clear(&start);
        if (!bare) return kBadDecodingError;
        std::size_t const slash = text.find('/');
        if (slash != std::string::npos) rest = text.substr(slash);
    } else if (!text.empty()) {
        rest = text.front() == '/' ? text : "/" + text;
    }

    if (!rest.empty()) {
        if (hasUnescapedSelector(rest)) return kBadDecodingError;
        UA_RelativePath parsed;
        UA_RelativePath_init(&parsed);
        UA_StatusCode const status = UA_RelativePath_parse(
            &parsed, UA_String{rest.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(rest.data()))});
        if (status != UA_STATUSCODE_GOOD) {
            UA_RelativePath_clear(&parsed);
            return status;
        }
        auto* target = reinterpret_cast<UA_RelativePath*>(&path.relativePath);
        UA_RelativePath_clear(target);
        *target = parsed;  // taken over
    }
    out = std::move(path);
    return kGood;
}

}  // namespace xq::torvan::services
