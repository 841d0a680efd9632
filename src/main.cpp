/*
 * Hands control to lib::run(), which does not return.
 */
#include "lib.h"

int main() {
    lib::run();
    return 0;
}
