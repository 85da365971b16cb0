// Whether the application runs translocated; see Translocation.h.
#include "Translocation.h"

#ifdef __APPLE__
#include <cstring>
#include <sys/mount.h>
#include <sys/param.h>
#endif

namespace translocation {

#ifdef __APPLE__
bool systemAnswer(const std::string& path, bool& translocated) {
    // The system decides it so itself: a translocated copy is reached through a nullfs mount of
    // the original, and nothing else on a Mac is.
    struct statfs sfb;
    if (::statfs(path.c_str(), &sfb) != 0) {
        return false;
    }
    translocated = std::strcmp(sfb.f_fstypename, "nullfs") == 0;
    return true;
}
#endif

bool pathSaysTranslocated(const std::string& path) {
    static const std::string mark = "/AppTranslocation/";
    const size_t at = path.find(mark);
    if (at == std::string::npos) {
        return false;
    }
    const size_t id = at + mark.size();
    const size_t slash = path.find('/', id);
    return slash != std::string::npos && slash > id && path.compare(slash, 3, "/d/") == 0;
}

bool isTranslocated(const std::string& path, std::string& how) {
    bool translocated = false;
    if (systemAnswer(path, translocated)) {
        how = "the system says so";
        return translocated;
    }
    how = "its path says so";
    return pathSaysTranslocated(path);
}

} // namespace translocation
