#pragma once
// The asio event loop's record and the rules its managers share: one strand, one recursive
// mutex, counted completions. Compiled once per flavour: the including file defines
// XQ_ASIO_BOOST as 0 (standalone asio) or 1 (Boost.Asio) first; everything below then lives in
// that flavour's namespace and names the library as `net`.

#if !defined(XQ_ASIO_BOOST)
#error "define XQ_ASIO_BOOST (0 or 1) before including the asio event loop sources"
#endif

#if XQ_ASIO_BOOST
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio.hpp>
#define XQ_ASIO_NS boost_asio
namespace xq::detail::boost_asio {
namespace net = boost::asio;
using ErrorCode = boost::system::error_code;
}  // namespace xq::detail::boost_asio
#else
// A standard header first: standalone asio decides whether to use aligned allocation from the
// library's feature macros, and every file that includes asio must decide the same way or
// memory is freed with the wrong operator.
#include <cstddef>

#include <asio.hpp>
#define XQ_ASIO_NS standalone_asio
namespace xq::detail::standalone_asio {
namespace net = ::asio;
using ErrorCode = std::error_code;
}  // namespace xq::detail::standalone_asio
#endif

#include "xq/eventloop/asio_event_loop.hpp"
#include "xq/types/caught_exception.hpp"

#include <open62541/types.h>
#include <open62541/util.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xq::detail::XQ_ASIO_NS {

struct AsioEventLoop;
struct AsioTimerRecord;

// Shared by the loop and every completion it or its managers start. It outlives the loop: a
// completion that runs after free (asio may still hold cancelled waits) finds `loop` null and
// touches nothing. The mutex lives here for the same reason: a completion must be able to take
// it to look.
struct AsioLoopAnchor {
    std::recursive_mutex mutex;
    AsioEventLoop* loop = nullptr;  // guarded by mutex; null once the loop is freed
};

// The stack's record is the base (no virtual functions), so the UA_EventLoop* the stack holds
// converts to the loop with a static_cast.
struct AsioEventLoop : UA_EventLoop {
    explicit AsioEventLoop(net::io_context& context);
    AsioEventLoop(AsioEventLoop const&) = delete;
    AsioEventLoop& operator=(AsioEventLoop const&) = delete;
    ~AsioEventLoop();

    using WorkGuard = net::executor_work_guard<net::io_context::executor_type>;

    net::io_context& ioContext;  // the caller's; never destroyed or stopped by the loop
    net::io_context::strand strand;
    std::unique_ptr<WorkGuard> workGuard;  // from a successful start until the stop completes
    std::shared_ptr<AsioLoopAnchor> anchor;
    std::unordered_map<std::uint64_t, std::shared_ptr<AsioTimerRecord>> timers;
    std::deque<UA_DelayedCallback*> delayedCallbacks;  // not owned; first in, first out
    std::uint64_t nextTimerId = 1;                     // ids are never reused
    std::uint64_t pendingHandlers = 0;                 // started asio operations whose completion has not finished
    bool drainScheduled = false;
    bool running = false;  // a run call is in progress
};

AsioEventLoop& asAsioEventLoop(UA_EventLoop* loop) noexcept;
void setAsioEventLoopState(AsioEventLoop& loop, UA_EventLoopState state) noexcept;

// Every asio operation started on behalf of the loop or a manager is counted before it starts
// and uncounted at the end of its completion (mutex held both times), so the loop knows when a
// stop has finished.
void beginAsioHandler(AsioEventLoop& loop) noexcept;
void finishAsioHandler(AsioEventLoop& loop) noexcept;

// Completes a stop once every source is stopped and nothing is pending (mutex held).
void checkStopped(AsioEventLoop& loop) noexcept;

// The managers' creators (null when memory runs out); `createAsioEventLoop` registers them.
UA_ConnectionManager* createAsioTcpConnectionManager(AsioEventLoop& loop, unsigned long receiveBufferSize) noexcept;
UA_ConnectionManager* createAsioUdpConnectionManager(AsioEventLoop& loop, unsigned long receiveBufferSize) noexcept;
UA_InterruptManager* createAsioInterruptManager(AsioEventLoop& loop) noexcept;

// Calls into the stack with the loop's mutex released once and taken again afterwards. Returns
// false when the call freed the loop: the caller must then touch nothing of it. What the call
// throws is dropped: it comes from C or from a user callback, and the caller is a completion
// or a slot that the stack called. The caller holds a reference to the anchor (every
// completion does, and so does every slot that may reach a callback): this runs once per
// message, so it does not count another one.
template <class F>
bool callWithoutLoopLock(AsioEventLoop& loop, F&& call) noexcept {
    AsioLoopAnchor& anchor = *loop.anchor;
    anchor.mutex.unlock();
    try {
        std::forward<F>(call)();
    } catch (...) {
        reportCaughtException("asio_event_loop_record: callWithoutLoopLock");
    }
    anchor.mutex.lock();
    return anchor.loop == &loop;
}

// A completion handler bound to the loop's strand: it takes the loop's mutex, does nothing once
// the loop is gone, and hands the loop and the operation's results to `body`. `body` ends with
// finishAsioHandler; if it throws before, the count is balanced here.
template <class F>
auto onLoopStrand(AsioEventLoop& loop, F&& body) {
    return net::bind_executor(
        loop.strand,
        [ anchor = loop.anchor, body = std::forward<F>(body) ](
            auto... results) mutable noexcept requires std::is_invocable_v<F&, AsioEventLoop&, decltype(results)...> {
            std::unique_lock<std::recursive_mutex> lock(anchor->mutex, std::defer_lock);
            try {
                lock.lock();
            } catch (...) {
                reportCaughtException("asio_event_loop_record: onLoopStrand");
                return;
            }
            if (!anchor->loop) return;
            try {
                body(*anchor->loop, results...);
            } catch (...) {
                reportCaughtException("asio_event_loop_record: onLoopStrand");
                if (anchor->loop) finishAsioHandler(*anchor->loop);
            }
        });
}

// --- parameters of openConnection / registerInterrupt (namespace 0 keys) ---

inline UA_QualifiedName paramKey(char const* name) noexcept { return UA_QUALIFIEDNAME(0, const_cast<char*>(name)); }

template <class T>
T const* scalarParam(UA_KeyValueMap const* params, char const* key, int typeIndex) noexcept {
    return static_cast<T const*>(UA_KeyValueMap_getScalar(params, paramKey(key), &UA_TYPES[typeIndex]));
}

inline bool flagParam(UA_KeyValueMap const* params, char const* key) noexcept {
    auto const* value = scalarParam<UA_Boolean>(params, key, UA_TYPES_BOOLEAN);
    return value && *value;
}

inline std::string toText(UA_String const& s) {
    return s.length ? std::string(reinterpret_cast<char const*>(s.data), s.length) : std::string();
}

// The listening address texts: absent → one empty text (every local address); a String scalar
// → its text; a String array → its texts, or one empty text when it is empty. False for any
// other type.
bool listenAddressTexts(UA_KeyValueMap const* params, std::vector<std::string>& texts);

// An address as text without the port: dotted IPv4, or IPv6 with "%scope" when the scope id is
// not 0 (the interface name for link-local addresses when the system knows it).
std::string addressText(net::ip::address const& address);

// Resolves `host`/`port` without holding the loop's mutex (it is released once around the
// lookup so the loop's completions keep running). A numeric address needs no lookup. Empty on
// failure. Returns false when the loop was freed meanwhile.
template <class Protocol>
bool resolveWithoutLoopLock(AsioEventLoop& loop, std::string const& host, std::uint16_t port, bool passive,
                            std::vector<typename Protocol::endpoint>& endpoints) {
    ErrorCode error;
    net::ip::address const numeric = net::ip::make_address(host, error);
    if (!error) {
        endpoints.emplace_back(numeric, port);
        return true;
    }
    typename Protocol::resolver resolver(loop.ioContext);
    return callWithoutLoopLock(loop, [&] {
        ErrorCode lookupError;
        auto const flags = passive ? Protocol::resolver::passive : typename Protocol::resolver::flags();
        auto const results = resolver.resolve(host, std::to_string(port), flags, lookupError);
        if (lookupError) return;
        for (auto const& entry : results) endpoints.push_back(entry.endpoint());
    });
}

}  // namespace xq::detail::XQ_ASIO_NS
