// The password store's calls, made off the main thread: one call at a time, in the order they
// were asked for, on a thread of the queue's own, each answer run on the GLib main context the
// queue was made on. The Secret Service may take as long as its user takes to answer an unlock
// prompt, or as long as D-Bus waits for a service that does not answer; the windows keep
// turning meanwhile.
//
//     PasswordQueue secrets(systemPasswordStore(), g_main_context_default());
//     secrets.store(id, secret, [](bool stored) { ... });   // runs later, on that context
//     secrets.lookup(id, [](std::optional<std::string> secret) { ... });  // sees the store above
//
// Answers are never run before the call that asks for them returns, and never after the
// queue is gone: destroying it drops the calls not yet made and the answers not yet run, asks
// the password store to end a call in progress (PasswordStore::cancel) and waits for it.
//
// Threads: made, called and destroyed on the thread that runs the given context; the
// password store is called on the queue's thread only.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/password_store.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class PasswordQueue {
public:
    // context null: the default main context.
    PasswordQueue(PasswordStore& passwords, GMainContext* context);
    ~PasswordQueue();
    PasswordQueue(PasswordQueue const&) = delete;
    PasswordQueue& operator=(PasswordQueue const&) = delete;

    // The answers follow PasswordStore's: nullopt where lookup says false.
    void lookup(std::string id, std::function<void(std::optional<std::string>)> done);
    void store(std::string id, std::string secret, std::function<void(bool)> done);
    void clear(std::string id, std::function<void(bool)> done);
    // Runs after the answers of every call asked for so far.
    void afterCalls(std::function<void()> done);

private:
    struct Shared;
    // A call made on the queue's thread; it returns the answer to run on the context.
    using Call = std::function<std::function<void()>(PasswordStore&)>;
    void post(Call call);

    PasswordStore& passwords_;
    GMainContext* context_;
    std::shared_ptr<Shared> shared_;
    WeakAnchor lifetime_;
};

}  // namespace xq::torvan
