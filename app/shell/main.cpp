// Program entry of xq-torvan. The simulation child role is decided before anything of the
// desktop is touched: the workbench starts its own executable with "--simulation-server".
#include "simulation/simulation_child.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--simulation-server") == 0)
        return xq::torvan::runSimulationChild(argc, argv);
    std::fputs("xq\\Torvan: the desktop window is not part of this build; "
               "only --simulation-server is available.\n",
               stderr);
    return 1;
}
