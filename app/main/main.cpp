#include "main/run.hpp"

int main(int argc, char** argv) {
    return vantori::runUpload(argc, argv);
}
