// The shared web context as WebKit holds it: the settings its pages are made with must be ones
// WebKit accepted, since a refused value only logs a warning and leaves WebKit's default.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

// The environment of this process's web process started last (the one a new view gets): its
// variables, one "NAME=value" each; empty if there is none.
std::vector<std::string> newestWebProcessEnvironment() {
    std::string newest;
    unsigned long long newestStart = 0;
    DIR* processes = opendir("/proc");
    if (!processes) return {};
    while (dirent* entry = readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::ifstream statFile(std::string("/proc/") + entry->d_name + "/stat");
        std::string const stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        auto const nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
        // After the name: state, parent, then the start time as the 20th field.
        std::istringstream fields(stat.substr(nameEnd + 2));
        std::string field;
        long parent = 0;
        unsigned long long start = 0;
        for (int index = 0; index < 20 && fields >> field; ++index) {
            if (index == 1) parent = std::stol(field);
            if (index == 19) start = std::stoull(field);
        }
        if (parent == getpid() && start >= newestStart) {
            newestStart = start;
            newest = entry->d_name;
        }
    }
    closedir(processes);
    if (newest.empty()) return {};
    std::ifstream file("/proc/" + newest + "/environ");
    std::vector<std::string> variables;
    for (std::string variable; std::getline(file, variable, '\0');) variables.push_back(variable);
    return variables;
}

bool contains(std::vector<std::string> const& variables, std::string const& variable) {
    for (std::string const& each : variables)
        if (each == variable) return true;
    return false;
}

// The page's collector setting reaches the web process, which WebKit starts only when a view
// first loads; a program opened for the user does not get it.
TEST(SharedWebContextTest, TheWebProcessGetsThePagesCollectorSettingAndTheUsersProgramsDoNot) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // As the program does at its start; here the variable is not set before.
    ASSERT_EQ(g_getenv(kPageHeapGrowthVariable), nullptr);
    preparePageEnvironment();
    std::string const setting = std::string(kPageHeapGrowthVariable) + "=" + kPageHeapGrowth;

    WebKitWebView* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedWebContext(), nullptr));
    g_object_ref_sink(view);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view, "<p>page</p>", "xq-torvan://app/");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!loaded && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(contains(newestWebProcessEnvironment(), setting));
    g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
    g_object_unref(view);

    GAppLaunchContext* launch = g_app_launch_context_new();
    keepPageEnvironmentOut(launch);
    gchar** environment = g_app_launch_context_get_environment(launch);
    EXPECT_EQ(g_environ_getenv(environment, kPageHeapGrowthVariable), nullptr);
    EXPECT_NE(g_environ_getenv(environment, "PATH"), nullptr);
    g_strfreev(environment);
    g_object_unref(launch);
}

}  // namespace
}  // namespace xq::torvan
