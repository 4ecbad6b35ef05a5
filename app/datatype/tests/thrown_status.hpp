// The codecs report a refused value by throwing its bare status code (a UA_StatusCode); tests
// read it back with thrown().
#pragma once

namespace xq::torvan::datatype::testing {

// The status code `f` throws, or 0 when it returns.
unsigned thrown(auto&& f) {
    try {
        f();
    } catch (unsigned code) {
        return code;
    }
    return 0;
}

}  // namespace xq::torvan::datatype::testing
