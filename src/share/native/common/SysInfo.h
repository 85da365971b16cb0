// Questions the launcher asks of the process: its executable's path, its arguments and its
// environment. The executable path and arguments come from MacSysInfo; the environment functions
// from UnixSysInfo.
#ifndef TARNWICK_SYSINFO_H
#define TARNWICK_SYSINFO_H

#include <new>
#include <string>
#include <vector>

namespace SysInfo {

// The process arguments as main received them on its first entry (not copied).
extern int argc;
extern char** argv;

// A fixed underlying type: every int is a valid value; only WithoutProgramName leaves argv[0] out.
enum CommandArgProgramNameMode : int { WithProgramName = 0, WithoutProgramName = 1 };

// Canonical path of the running executable: absolute, every symbolic link followed (within the
// system's limit on loops), no "." or ".." left, so that every place derived from it is absolute
// and any spelling or chain of links that reaches an executable gives the same answer.
// Asked once; kept for the life of the process.
std::string getProcessModulePath();

// path made absolute against the current directory, every symbolic link followed and "." and
// ".." folded, as getProcessModulePath() answers for the running executable: for a program that
// computes what another executable would start. Throws "realpath(path) failed. Error: ...".
std::string canonicalPath(const std::string& path);

// path: the path's bytes followed by one NUL. The path itself, or, when it names a symbolic link,
// the link's content; a relative content is anchored at the link's own directory.
std::string getRealPath(const std::vector<char>& path);

// The process arguments in order; every argument starting with "-psn_" is left out.
std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode = WithoutProgramName);

// The variable's value (possibly empty); throws when it is not set.
std::string getEnvVariable(const std::string& name);
// The variable's value, or defaultValue when it is not set.
std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defaultValue);
bool isEnvVariableSet(const std::string& name);
// setenv with overwrite; throws on failure.
void setEnvVariable(const std::string& name, const std::string& value);
// The same, false on failure (errno set); for code that must not throw.
bool setEnvVariable(const std::nothrow_t&, const char* name, const char* value);

} // namespace SysInfo

#endif // TARNWICK_SYSINFO_H
