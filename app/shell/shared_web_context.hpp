// The one WebKit web context of the process: every window's page lives in it, with the
// website data and cache folders "xqTorvan" under the user's XDG data and cache folders, and
// the "xq-torvan" scheme, secure and CORS-enabled, answered from the embedded resources. Its
// pages keep no browser caches (one local document each, no history to go back in) and give
// memory back early (below).
//
//     WebKitWebContext* context = sharedWebContext();   // borrowed; made on first use
//
// Threads: made and used on the GTK main thread; WebKit calls the scheme handler there.
#pragma once

#include <webkit2/webkit2.h>

namespace xq::torvan {

WebKitWebContext* sharedWebContext();

// When a page's own memory (its footprint, without the shared libraries) passes a share of the
// limit, WebKit releases what it can: above the conservative share a light release, above the
// strict share a full one (caches, layer tiles, compiled code, a full collection), repeated at
// each poll while the page stays above it. WebKit's default limit is the RAM up to 3 GB, so a
// page only released at 1 GB; what a followed log or a long simulation piles up in WebKit is
// released by the full release. It is of two kinds: the script heap's old generation, when the
// engine goes for minutes on young-object collections alone (a followed log's page holds some
// 15 MB of live objects and had 300 MB waiting there), and WebKit's own memory behind a
// followed data grid's rows (some 15 MB a minute at ten rows a second). The strict share
// sits above what a busy page works with (the simulation's 70-120 MB, the main window with 1,000
// monitored items about 240 MB), so that no page doing its work pays a full release at every
// poll: 320 MB. Pages are never killed for their size.
inline constexpr guint kPageMemoryLimitMegabytes = 640;
inline constexpr double kPageConservativeThreshold = 0.33;
inline constexpr double kPageStrictThreshold = 0.5;
inline constexpr double kPageMemoryPollSeconds = 10;

// The settings every web process of the shared context is made with; the caller frees them.
WebKitMemoryPressureSettings* pageMemoryPressureSettings();

// Every page's script engine runs a full collection once its old generation has grown to about
// twice the allowance the last full collection set, and by default that allowance is three times
// what the collection kept. The main window with 1,000 items monitored at 100 ms keeps some
// 0.8 MB a second of objects that die old, so its full collections came four to five minutes
// apart and the process climbed by up to 400 MB in between; one that happened to keep twice as
// much put the next off by twice as long. An allowance of once what a full collection kept
// brings one about every minute and holds the process at its level, its peak some 40 % below
// the old one; the main thread's share and the frames stay as they were, since the
// engine marks on threads of its own. The engine reads the setting from the environment of the
// web process, which WebKit starts with the workbench's own.
inline constexpr char kPageHeapGrowthVariable[] = "JSC_heapGrowthMaxIncrease";
inline constexpr char kPageHeapGrowth[] = "1";

// Puts the setting above into the workbench's environment for the web processes it will start,
// unless the user set it already. Called once at the program's start, before GTK and any other
// thread: the environment must not change while another thread reads it.
void preparePageEnvironment();

// Leaves out of a program that a launch context starts for the user (a browser for a link, a
// file manager for a folder) what preparePageEnvironment added, so that it starts with the
// user's own environment.
void keepPageEnvironmentOut(GAppLaunchContext* context);

// The text a request that names nothing fails with.
inline constexpr char kMissingResourceMessage[] = "The requested xq\\Torvan resource does not exist";

}  // namespace xq::torvan
