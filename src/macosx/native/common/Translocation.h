// App Translocation: macOS runs a quarantined application opened in place from a random
// read-only mount (".../AppTranslocation/<id>/d/Foo.app"), which may differ at every launch.
#ifndef TARNWICK_TRANSLOCATION_H
#define TARNWICK_TRANSLOCATION_H

#include <string>

namespace translocation {

// The system's own answer for path, when it can give one: true with translocated set. On macOS
// the type of the file system path lies on (statfs): a translocated copy is on a nullfs mount;
// false when statfs fails. Elsewhere a stand-in that answers from the path.
bool systemAnswer(const std::string& path, bool& translocated);

// True when path lies in a translocated copy: "/AppTranslocation/<id>/d/" in it.
bool pathSaysTranslocated(const std::string& path);

// The system's answer where there is one, else the path's; how says which answered.
bool isTranslocated(const std::string& path, std::string& how);

} // namespace translocation

#endif // TARNWICK_TRANSLOCATION_H
