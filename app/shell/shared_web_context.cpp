#include "shell/shared_web_context.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "bridge/torvan_controller.hpp"
#include "shell/embedded_resources.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

constexpr char kScheme[] = "xq-torvan";
constexpr char kDataFolderName[] = "xqTorvan";

void releaseBody(gpointer data) { delete static_cast<std::shared_ptr<std::string const>*>(data); }

void finishMissing(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, kMissingResourceMessage);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// WebKit's callback, a C frame: it always finishes the request and lets nothing escape.
void handleSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    EmbeddedResource resource;
    bool found = false;
    try {
        char const* uri = webkit_uri_scheme_request_get_uri(request);
        found = uri && resolveDocumentRequest(uri, resource);
        if (found && resource.mimeType.starts_with("text/html")) writeStartupTrace("document-requested");
    } catch (...) {
        // A stored stream that does not inflate: a damaged build. The page sees a failed load.
        logCaught("the xq-torvan scheme handler");
        found = false;
    }
    if (!found) {
        finishMissing(request);
        return;
    }
    // The response reads the cached body itself; the bytes hold the body alive while WebKit
    // reads it, however long the cache keeps it.
    auto* holder = new std::shared_ptr<std::string const>(resource.body);
    GBytes* bytes = g_bytes_new_with_free_func(resource.body->data(), resource.body->size(), releaseBody, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(resource.body->size()),
                                     resource.mimeType.c_str());
    g_object_unref(stream);
}

// Whether preparePageEnvironment set the variable (and not the user); written once before any
// other thread starts.
bool pageEnvironmentAdded = false;

}  // namespace

void preparePageEnvironment() {
    if (g_getenv(kPageHeapGrowthVariable)) return;
    pageEnvironmentAdded = g_setenv(kPageHeapGrowthVariable, kPageHeapGrowth, FALSE);
}

void keepPageEnvironmentOut(GAppLaunchContext* context) {
    if (pageEnvironmentAdded) g_app_launch_context_unsetenv(context, kPageHeapGrowthVariable);
}

WebKitMemoryPressureSettings* pageMemoryPressureSettings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, kPageMemoryLimitMegabytes);
    // The strict threshold first: the conservative one must stay under it, and the defaults
    // (0.33 and 0.5) would refuse a conservative threshold above a half.
    webkit_memory_pressure_settings_set_strict_threshold(settings, kPageStrictThreshold);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, kPageConservativeThreshold);
    webkit_memory_pressure_settings_set_poll_interval(settings, kPageMemoryPollSeconds);
    return settings;
}

WebKitWebContext* sharedWebContext() {
    static std::once_flag once;
    static WebKitWebContext* context = nullptr;
    std::call_once(once, [] {
        gchar* dataFolder = g_build_filename(g_get_user_data_dir(), kDataFolderName, nullptr);
        gchar* cacheFolder = g_build_filename(g_get_user_cache_dir(), kDataFolderName, nullptr);
        WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
            WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", dataFolder, "base-cache-directory", cacheFolder,
            nullptr));
        WebKitMemoryPressureSettings* pressure = pageMemoryPressureSettings();
        context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
        g_object_unref(manager);
        // A view's document preloads its first load, and WebKit hands a preloaded module to the
        // import that asks for it through the page's memory cache: without one (the document
        // viewer's model) every module is fetched twice and the imports go one level after
        // another. The pages keep no back-forward cache (the windows' settings turn it off).
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
        g_free(dataFolder);
        g_free(cacheFolder);
        webkit_web_context_register_uri_scheme(context, kScheme, handleSchemeRequest, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    });
    return context;
}

}  // namespace xq::torvan
