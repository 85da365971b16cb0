// Stand-in for the macOS loader's executable-path query, for platforms that lack it.
#ifndef TARNWICK_NSGETEXECUTABLEPATH_H
#define TARNWICK_NSGETEXECUTABLEPATH_H

#include <cstdint>

// Copies the path the process was started through (possibly relative or a symbolic link) into
// buf. 0 when it fits; -1 with the needed size (NUL included) stored in *bufsize when it does not;
// a positive value when the path is unknown.
extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#endif
