// Where a page may navigate: its own documents stay in the window; only a link the user
// followed to an http(s) address reaches the desktop's browser.
#include <gtest/gtest.h>

#include "shell/gtk_native_window.hpp"

namespace xq::torvan {
namespace {

TEST(NavigationPolicy, KeepsThePageOnTheApplicationsDocuments) {
    using enum NavigationVerdict;
    struct Case {
        char const* uri;
        bool newWindow;
        bool userGesture;
        NavigationVerdict verdict;
    };
    for (Case const& c : {
             Case{"xq-torvan://app/", false, false, allow},
             Case{"xq-torvan://log/?x#y", false, true, allow},
             Case{"xq-torvan://app:80/", false, true, refuse},
             Case{"xq-torvan://elsewhere/", false, true, refuse},
             Case{"xq-torvan://app/", true, true, refuse},
             Case{"https://example.org/doc", false, true, refuseAndOpenExternally},
             Case{"http://example.org/", true, true, refuseAndOpenExternally},
             // Scripted navigations and redirects open nothing.
             Case{"https://example.org/doc", false, false, refuse},
             Case{"http://example.org/", true, false, refuse},
             Case{"file:///etc/passwd", false, true, refuse},
             Case{"javascript:alert(1)", false, true, refuse},
             Case{"", false, true, refuse},
         }) {
        EXPECT_EQ(navigationVerdict(c.uri, c.newWindow, c.userGesture), c.verdict)
            << c.uri << " newWindow=" << c.newWindow << " gesture=" << c.userGesture;
    }
}

}  // namespace
}  // namespace xq::torvan
