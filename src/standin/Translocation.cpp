// Stand-in for the system's translocation query, for platforms without the Security framework:
// it answers from the path, as the query does for a copy the system made.
#include "Translocation.h"

namespace translocation {

bool systemAnswer(const std::string& path, bool& translocated) {
    translocated = pathSaysTranslocated(path);
    return true;
}

} // namespace translocation
