// The shared web context as WebKit holds it: the settings its pages are made with must be ones
// WebKit accepted, since a refused value only logs a warning and leaves WebKit's default.
#include <gtest/gtest.h>

#include "shell/shared_web_context.hpp"

namespace xq::torvan {
namespace {

// A memory cache, which the document's preloads need (the native window test shows each module
// fetched once), and nothing of a web browser's.
TEST(SharedWebContextTest, KeepsTheDocumentBrowsersCachesForTheLocalDocument) {
    EXPECT_EQ(webkit_web_context_get_cache_model(sharedWebContext()), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

TEST(SharedWebContextTest, ThePagesMemoryPressureSettingsAreTheOnesWebKitTook) {
    WebKitMemoryPressureSettings* settings = pageMemoryPressureSettings();
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(settings), kPageMemoryLimitMegabytes);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(settings), kPageConservativeThreshold);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(settings), kPageStrictThreshold);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(settings), kPageMemoryPollSeconds);
    // Pages are never killed for their size: the user would lose the window's state.
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 0.0);
    webkit_memory_pressure_settings_free(settings);
}

}  // namespace
}  // namespace xq::torvan
