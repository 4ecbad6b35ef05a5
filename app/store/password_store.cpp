/*
 * Keeps passwords in the Secret Service through libsecret's blocking calls, one item per
 * connection id. Each operation creates a Cancellable, which registers itself under the calling
 * thread's id for as long as the call runs. That map is what lets another thread interrupt the
 * call by passing the blocked thread's id to cancel.
 */
#include "store/password_store.hpp"

#include <libsecret/secret.h>

#include <map>
#include <mutex>

namespace xq::torvan {
namespace {

// The schema name is part of every match: items stored under another name are not found.
SecretSchema const kConnectionSchema = {
    "com.xq-automation.xqTorvan.Connection",
    SECRET_SCHEMA_NONE,
    {
        {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// Given to libsecret as the item's label when storing; lookups match on the schema and id, not on
// this text.
constexpr char kLabel[] = "xq Torvan OPC UA";

class NativePasswords final : public PasswordStore {
public:
    // False covers both a missing item and a failed or cancelled call, since no error is
    // requested; out is then left unchanged.
    bool lookup(std::string const& id, std::string& out) override {
        Cancellable const cancellable(*this);
        // The attribute list is variadic, so it has to end with a null pointer of the type the
        // callee reads.
        gchar* secret = secret_password_lookup_sync(&kConnectionSchema, cancellable.get(), nullptr, "id", id.c_str(),
                                                    static_cast<char*>(nullptr));
        if (!secret) return false;
        out.assign(secret);
        secret_password_free(secret);  // wipes the copy libsecret handed out
        return true;
    }

    bool store(std::string const& id, std::string const& secret) override {
        // The secret is passed as a C string, which ends at the first NUL: "ab\0cd" would be saved
        // as "ab", so it is refused instead.
        if (secret.find('\0') != std::string::npos) return false;
        Cancellable const cancellable(*this);
        return secret_password_store_sync(&kConnectionSchema, SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(),
                                          cancellable.get(), nullptr, "id", id.c_str(),
                                          static_cast<char*>(nullptr)) != FALSE;
    }

    // Success is judged by the error, not the return value, which is also FALSE when no item
    // matched. Clearing an id that has no password therefore returns true.
    bool clear(std::string const& id) override {
        Cancellable const cancellable(*this);
        GError* error = nullptr;
        secret_password_clear_sync(&kConnectionSchema, cancellable.get(), &error, "id", id.c_str(),
                                   static_cast<char*>(nullptr));
        if (error) {
            g_error_free(error);
            return false;
        }
        return true;
    }

    // Acts only on a call that is registered at this moment; with none for that thread it does
    // nothing. The mutex is held while cancelling so that the call cannot end and release the
    // object meanwhile.
    void cancel(std::thread::id thread) override {
        std::lock_guard const lock(mutex_);
        auto const found = running_.find(thread);
        if (found != running_.end()) g_cancellable_cancel(found->second);
    }

private:
    // The cancellable of one call, known by its thread while the call runs.
    class Cancellable {
    public:
        // The map has one slot per thread, so two of these must not be alive on the same thread at
        // once.
        explicit Cancellable(NativePasswords& owner) : owner_(owner), cancellable_(g_cancellable_new()) {
            std::lock_guard const lock(owner_.mutex_);
            owner_.running_[std::this_thread::get_id()] = cancellable_;
        }
        // The entry is removed under the lock before the reference is dropped, so cancel never
        // finds a released object.
        ~Cancellable() {
            {
                std::lock_guard const lock(owner_.mutex_);
                owner_.running_.erase(std::this_thread::get_id());
            }
            g_object_unref(cancellable_);
        }
        Cancellable(Cancellable const&) = delete;
        Cancellable& operator=(Cancellable const&) = delete;
        GCancellable* get() const { return cancellable_; }

    private:
        NativePasswords& owner_;
        GCancellable* cancellable_;
    };

    std::mutex mutex_;
    // Holds borrowed pointers; each Cancellable owns the reference to its own object.
    std::map<std::thread::id, GCancellable*> running_;
};

}  // namespace

// Created on first use and shared by all callers, who must not delete it; C++ makes that first
// initialisation thread-safe.
PasswordStore& systemPasswordStore() {
    static NativePasswords passwords;
    return passwords;
}

}  // namespace xq::torvan
