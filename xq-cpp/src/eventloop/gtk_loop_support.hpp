#pragma once
// Private helpers shared by the GLib event loop and its managers: the loop's mutex, the
// unlock-around-callback rule and key-value parameter access.

#include "xq/eventloop/gtk_event_loop.hpp"
#include "xq/types/caught_exception.hpp"

#include <open62541/types.h>
#include <open62541/util.h>

#include <utility>

namespace xq::detail {

// Take / release the loop's recursive mutex. A failing lock throws std::system_error.
void lockGtkLoop(GtkEventLoop& loop);
void unlockGtkLoop(GtkEventLoop& loop) noexcept;

class GtkLoopLock {
public:
    explicit GtkLoopLock(GtkEventLoop& loop) : loop_(loop) { lockGtkLoop(loop_); }
    ~GtkLoopLock() { unlockGtkLoop(loop_); }
    GtkLoopLock(GtkLoopLock const&) = delete;
    GtkLoopLock& operator=(GtkLoopLock const&) = delete;

private:
    GtkEventLoop& loop_;
};

// Calls into the stack (or a user callback) with the loop's mutex released once and re-taken
// afterwards. What the call throws is dropped here: the caller is a GLib dispatch or a slot
// called from C, and no exception may unwind through either.
template <class F>
void callWithoutLoopLock(GtkEventLoop& loop, F&& call) noexcept {
    unlockGtkLoop(loop);
    try {
        std::forward<F>(call)();
    } catch (...) {
        reportCaughtException("gtk_loop_support: callWithoutLoopLock");
    }
    lockGtkLoop(loop);  // a mutex that fails here cannot be recovered from: terminates
}

// A key of the stack's parameter maps (namespace 0).
inline UA_QualifiedName gtkParamKey(char const* name) noexcept { return UA_QUALIFIEDNAME(0, const_cast<char*>(name)); }

// The scalar value of `key` when it has the given type, else null.
template <class T>
T const* gtkParam(UA_KeyValueMap const* params, char const* key, int typeIndex) noexcept {
    return static_cast<T const*>(UA_KeyValueMap_getScalar(params, gtkParamKey(key), &UA_TYPES[typeIndex]));
}

// A Boolean parameter that is present and true.
inline bool gtkParamFlag(UA_KeyValueMap const* params, char const* key) noexcept {
    auto const* value = gtkParam<UA_Boolean>(params, key, UA_TYPES_BOOLEAN);
    return value && *value;
}

}  // namespace xq::detail
