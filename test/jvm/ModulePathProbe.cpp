// Prints what SysInfo::getProcessModulePath() answers for this process, so a test can start it
// through relative paths and links.
#include "SysInfo.h"

#include <exception>
#include <iostream>

int main() {
    try {
        std::cout << SysInfo::getProcessModulePath() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
