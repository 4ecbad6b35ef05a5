// Where connection passwords live: never in a file, a log or a bridge message, only in the
// desktop's Secret Service, keyed by the credential id of a connection profile.
//
//     PasswordStore& passwords = systemPasswordStore();
//     if (!passwords.store(credentialId, secret)) { /* refused: report, keep nothing */ }
//     std::string secret;
//     if (passwords.lookup(credentialId, secret)) { ... }
//
// The texts are opaque here (the profile store composes them). systemPasswordStore returns
// the one process-wide implementation over libsecret; tests substitute their own.
//
// Threads: the calls block the calling thread until the Secret Service answers, an unlock
// prompt included, so the application makes them on a PasswordQueue's thread, never on the
// main thread. Calls from several threads are safe.
#pragma once

#include <string>
#include <thread>

namespace xq::torvan {

class PasswordStore {
public:
    virtual ~PasswordStore() = default;

    // True and out replaced when an item with this id exists; false (out untouched) when
    // none exists or the Secret Service failed; the two are not told apart.
    virtual bool lookup(std::string const& id, std::string& out) = 0;
    // True when the item was stored; an existing item of this id gets the new secret. A secret
    // holding a NUL byte is refused: the Secret Service takes NUL-terminated text and would
    // keep only what stands before it.
    virtual bool store(std::string const& id, std::string const& secret) = 0;
    // False only when the Secret Service reported an error; removing nothing succeeds.
    virtual bool clear(std::string const& id) = 0;
    // Asks the call in progress on `thread`, if any, to end now (it then reports failure).
    // Any thread. The default, for stores whose calls never wait, does nothing.
    virtual void cancel(std::thread::id thread) { static_cast<void>(thread); }
};

// The libsecret implementation, created on first use and kept until the program exits.
PasswordStore& systemPasswordStore();

}  // namespace xq::torvan
