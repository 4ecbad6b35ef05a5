#include "store/password_store.hpp"

#include <libsecret/secret.h>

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

constexpr char kLabel[] = "xq Torvan OPC UA";

class NativePasswords final : public PasswordStore {
public:
    bool lookup(std::string const& id, std::string& out) override {
        gchar* secret = secret_password_lookup_sync(&kConnectionSchema, nullptr, nullptr, "id", id.c_str(),
                                                    static_cast<char*>(nullptr));
        if (!secret) return false;
        out.assign(secret);
        secret_password_free(secret);  // wipes the copy libsecret handed out
        return true;
    }

    bool store(std::string const& id, std::string const& secret) override {
        if (secret.find('\0') != std::string::npos) return false;
        return secret_password_store_sync(&kConnectionSchema, SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(),
                                          nullptr, nullptr, "id", id.c_str(), static_cast<char*>(nullptr)) != FALSE;
    }

    bool clear(std::string const& id) override {
        GError* error = nullptr;
        secret_password_clear_sync(&kConnectionSchema, nullptr, &error, "id", id.c_str(), static_cast<char*>(nullptr));
        if (error) {
            g_error_free(error);
            return false;
        }
        return true;
    }
};

}  // namespace

PasswordStore& systemPasswordStore() {
    static NativePasswords passwords;
    return passwords;
}

}  // namespace xq::torvan
