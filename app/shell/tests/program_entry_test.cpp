// The program's two roles and its start without a display.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs the program without a display, its standard error and output captured together.
Outcome runWithoutDisplay(std::string const& arguments) {
    std::string const command = "env -u DISPLAY -u WAYLAND_DISPLAY XQ_TORVAN_CONFIG_DIR=/nonexistent-xq-test "
                                "'" XQ_TORVAN_EXECUTABLE "' " +
                                arguments + " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return outcome;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) outcome.output.append(buffer.data(), n);
    int const status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(ProgramEntry, WithoutADisplayTheWorkbenchSaysSoAndExitsWithOne) {
    // Only the exact first argument makes the simulation child; anything else is the
    // workbench, which needs a display.
    for (char const* arguments : {"", "--port 4841 --simulation-server", "--SIMULATION-SERVER", "-simulation-server"}) {
        Outcome const outcome = runWithoutDisplay(arguments);
        EXPECT_EQ(outcome.status, 1) << arguments;
        EXPECT_EQ(outcome.output, "xq\\Torvan could not open a display.\n") << arguments;
    }
}

TEST(ProgramEntry, TheExactFirstArgumentRunsTheSimulationChild) {
    Outcome const outcome = runWithoutDisplay("--simulation-server --help");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output.find("could not open a display"), std::string::npos) << outcome.output;
}

}  // namespace
