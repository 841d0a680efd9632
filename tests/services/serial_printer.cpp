// Prints this machine's serial, so a test can compare two runs.
#include <cstdio>

#include "services/machine_serial.h"

int main() {
    std::printf("%s\n", services::machine_serial().c_str());
}
