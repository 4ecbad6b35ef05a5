// Program entry of xq-torvan: the simulation server child when the first argument is exactly
// "--simulation-server" (the workbench starts its own executable that way), otherwise the
// desktop workbench. Anything else on the command line is GTK's.
#include <cstring>

#include "shell/gtk_application.hpp"
#include "simulation/simulation_child.hpp"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--simulation-server") == 0)
        return xq::torvan::runSimulationChild(argc, argv);
    return xq::torvan::runGtkApplication(argc, argv);
}
