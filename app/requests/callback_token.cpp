/*
 * Tests a token's weak anchors for expiry.
 */
#include "requests/callback_token.hpp"

namespace xq::torvan {

bool CallbackToken::alive() const {
    // A count above 3 would index past the array.
    if (count == 0 || count > anchors.size()) return false;
    for (std::uint32_t place = 0; place < count; ++place) {
        if (anchors[place].expired()) return false;
    }
    return true;
}

}  // namespace xq::torvan
