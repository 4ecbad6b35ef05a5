/*
 * Checks on real temporary folders how the configuration folder is picked from the environment,
 * how a private file is replaced through a temporary sibling and a rename, and how a lock on a
 * config path shuts out a second holder. The disk tests each make their own TempFolder, run the
 * code, then inspect contents, modes and leftover names, so they share no files. One test forks a
 * child that kills itself once the new text is complete but not yet renamed into place.
 */
#include "store/private_config.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "store/config_file_lock.hpp"
#include "store_test_support.hpp"

namespace xq::torvan {
namespace {

using testing::modeOf;
using testing::otherEntries;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::writeFile;

// Null and empty are separate inputs, and both must fall through to the next choice.
struct FolderCase {
    char const* own;
    char const* xdg;
    char const* home;
    char const* expected;
};

TEST(ConfigDirectory, FollowsTheEnvironmentInOrder) {
    FolderCase const cases[] = {
        {"/tmp/cfg/", "/x", "/home/u", "/tmp/cfg/"},  // taken as is, no folder name appended
        {"cfg", "/x", "/home/u", "/x/xqTorvan"},      // a relative own folder is ignored
        {"", "/x/", "/home/u", "/x/xqTorvan"},
        {nullptr, "rel", "/home/u", "/home/u/.config/xqTorvan"},
        {nullptr, nullptr, "/home/u/", "/home/u/.config/xqTorvan"},
        {nullptr, nullptr, nullptr, ".config/xqTorvan"},
        {nullptr, "", "", ".config/xqTorvan"},
    };
    for (FolderCase const& c : cases) {
        // All three variables are set for each row before the lookup, so no row depends on the
        // real environment. In the third row the empty own folder falls through to "/x/", whose
        // trailing slash must not be doubled.
        ScopedEnv const own("XQ_TORVAN_CONFIG_DIR", c.own);
        ScopedEnv const xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv const home("HOME", c.home);
        EXPECT_EQ(configDirectory(), c.expected) << (c.own ? c.own : "-") << " " << (c.xdg ? c.xdg : "-");
    }
}

TEST(WritePrivateConfig, CreatesPrivateFoldersAndFilesAndLeavesNothingElse) {
    TempFolder const temp;
    std::string const target = temp / "a/b/settings.json";
    // Neither a nor b exists yet, so the write itself has to create both.
    ASSERT_TRUE(writePrivateConfig(target, "{}\n"));
    EXPECT_EQ(readFile(target), "{}\n");
    EXPECT_EQ(modeOf(temp / "a/b"), 0700u);
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_TRUE(otherEntries(temp / "a/b", {"settings.json"}).empty());

    ASSERT_TRUE(writePrivateConfig(target, ""));  // an empty text is a real, empty file
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(readFile(target), "");
    EXPECT_TRUE(otherEntries(temp / "a/b", {"settings.json"}).empty());
}

TEST(WritePrivateConfig, AnExistingFolderKeepsItsMode) {
    TempFolder const temp;
    std::filesystem::create_directory(temp / "open");
    // Set explicitly because the umask can narrow a new folder's mode: under 077 it would start as
    // 0700, and the check below could not tell "kept" from "tightened".
    std::filesystem::permissions(temp / "open", std::filesystem::perms(0755));
    ASSERT_TRUE(writePrivateConfig(temp / "open/f.json", "x"));
    EXPECT_EQ(modeOf(temp / "open"), 0755u);
    EXPECT_EQ(modeOf(temp / "open/f.json"), 0600u);
}

TEST(WritePrivateConfig, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TempFolder const temp;
    EXPECT_TRUE(writePrivateConfig("", "ignored"));

    // The parent is a regular file.
    writeFile(temp / "plain", "keep");
    EXPECT_FALSE(writePrivateConfig(temp / "plain/f.json", "x"));
    EXPECT_EQ(readFile(temp / "plain"), "keep");

    // The rename fails: the target is a non-empty folder.
    writeFile(temp / "target/inside", "keep");
    EXPECT_FALSE(writePrivateConfig(temp / "target", "x"));
    EXPECT_EQ(readFile(temp / "target/inside"), "keep");
    // A temporary file for "target" would sit in this top folder, beside it.
    EXPECT_TRUE(otherEntries(temp.path(), {"plain", "target"}).empty());
}

TEST(WritePrivateConfig, AWriterKilledBeforeTheRenameLeavesThePreviousFile) {
    TempFolder const temp;
    std::string const target = temp / "settings.json";
    writeFile(target, "old content\n");

    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGKILL cannot be caught, so no cleanup code runs in the child and the disk stays as it
        // was at that moment.
        writePrivateConfig(target, "new content\n", [](std::string const&) { ::kill(::getpid(), SIGKILL); });
        ::_exit(3);  // not reached when the hook ran
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 3 would mean the hook did not run; the test then stops here, before it judges the
    // files.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(readFile(target), "old content\n");
    // The complete new text sat in its own temporary file when the writer died.
    std::vector<std::string> const left = otherEntries(temp.path(), {"settings.json"});
    ASSERT_EQ(left.size(), 1u);
    // A match at index 0 makes this a prefix test, since the end of the temporary name is not
    // fixed here.
    EXPECT_EQ(left[0].rfind("settings.json.tmp-", 0), 0u);
    EXPECT_EQ(readFile(temp / left[0]), "new content\n");
    EXPECT_EQ(modeOf(temp / left[0]), 0600u);
}

TEST(ConfigFileLock, ExcludesASecondHolderUntilReleased) {
    TempFolder const temp;
    std::string const target = temp / "new/connections.json";
    {
        ConfigFileLock const first(target);
        ASSERT_TRUE(first.held());
        EXPECT_EQ(modeOf(temp / "new"), 0700u);  // made the folder as a write would
        // Both locks belong to one process, so exclusion must work there too; the 50 ms limit
        // keeps the expected failure short.
        ConfigFileLock const second(target, std::chrono::milliseconds(50));
        EXPECT_FALSE(second.held());
    }
    // The end of the block destroyed the first lock, which is what frees the path.
    ConfigFileLock const third(target, std::chrono::milliseconds(50));
    EXPECT_TRUE(third.held());
    // An empty path has nothing to lock and counts as held, just as an empty path counts as
    // written above.
    EXPECT_TRUE(ConfigFileLock("").held());
}

}  // namespace
}  // namespace xq::torvan
