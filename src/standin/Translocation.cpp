// Stand-in for the system's translocation test, for platforms without its nullfs mounts: it
// answers from the path, which the system gives every copy it makes.
#include "Translocation.h"

namespace translocation {

bool systemAnswer(const std::string& path, bool& translocated) {
    translocated = pathSaysTranslocated(path);
    return true;
}

} // namespace translocation
