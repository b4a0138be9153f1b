#include "nodescope/app/NodescopeProgram.h"

int main(int argc, char** argv) {
    return nodescopeapp::RunNodescope(argc, argv);
}
