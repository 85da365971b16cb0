/* _NSGetExecutablePath for the failure tests, in place of the stand-in: answers as
 * tarnwickTestExecutablePathMode says. 0: fails (a positive result); 1: says "too small" while
 * asking for no more room than it was given. */
#include <stdint.h>

int tarnwickTestExecutablePathMode = 0;

int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
    (void)buf;
    (void)bufsize; /* left as it is */
    return tarnwickTestExecutablePathMode == 0 ? 1 : -1;
}
