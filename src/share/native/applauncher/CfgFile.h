// The launcher configuration: named sections of named properties, each an ordered list of values,
// read from an INI-like file by `CfgFile::load`, with macro expansion and typed readers.
// Only the names of the two tables below (SectionName::all, PropertyName::all) are kept; anything
// else in the file is dropped, and a TRACE line names each dropped header and property with the
// file and line.
#ifndef TARNWICK_CFGFILE_H
#define TARNWICK_CFGFILE_H

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class CfgFile {
public:
    // A section or property name: a pointer to a static name text, compared by the text.
    template <class Tag>
    class Id {
    public:
        explicit constexpr Id(const char* name) : str(name) {}

        std::string name() const { return str; }
        constexpr const char* c_str() const { return str; }
        bool operator<(const Id& other) const { return std::strcmp(str, other.str) < 0; }
        bool operator==(const Id& other) const { return std::strcmp(str, other.str) == 0; }
        bool operator!=(const Id& other) const { return !(*this == other); }

    private:
        const char* str;
    };

    struct SectionNameTag {};
    struct PropertyNameTag {};
    typedef Id<SectionNameTag> SectionId;
    typedef Id<PropertyNameTag> PropertyId;

    typedef std::vector<std::string> Values;
    typedef std::map<PropertyId, Values> Properties;
    typedef std::map<std::string, std::string> Macros;

    // The most all values together may hold after expansion: twice the largest file the launcher
    // reads, while a real application's configuration holds kilobytes.
    static constexpr size_t maxExpandedSize = size_t(128) << 20;

    CfgFile() = default;

    // Parses the file at path. Lines end at '\n', a '\r' right before it being part of the line
    // end ("a=b\r\n" => "b"); a UTF-8 byte-order mark at the very start is skipped; nothing else
    // is trimmed. Throws on a file that cannot be opened, a '[' line without ']', and a read that
    // stops before the end of the file.
    static CfgFile load(const std::string& path);

    // The section's properties, or an empty map when the section is absent.
    const Properties& getProperties(const SectionId& sectionName) const;

    // The property's values become a copy of values; section and property are created if absent.
    CfgFile& setPropertyValue(const SectionId& sectionName, const PropertyId& name,
                              const Values& values);

    // A copy in which every macro name in every value is replaced by the macro's value, pass after
    // pass until a pass changes nothing. Text inserted by a macro whose value names a macro that
    // leads back to itself is taken literally, so the expansion always ends:
    // {"$APPDIR": "/x/$APPDIR/app"}: "$APPDIR/a.jar" => "/x/$APPDIR/app/a.jar"
    // A value that would not settle within the limits on its size and on the work of the passes
    // (only a hostile table or value reaches them) throws, naming its property and section; so
    // does one that would make all values together larger than maxExpandedSize bytes.
    CfgFile expandMacros(const Macros& macros) const;
    // The same expansion done on this object, for a caller that has no use for the original.
    CfgFile& expandMacrosInPlace(const Macros& macros);

    // The last value of the entry ("" for an empty list).
    static std::string asString(const Properties::value_type& property);
    // The last value as a boolean: "true" in any case, or an integer read as a stream reads an int
    // that is not 0 (false for an empty list). "TRUE" => true, "2x" => true, " true" => false.
    static bool asBoolean(const Properties::value_type& property);
    // All values joined with ':'.
    static std::string asPathList(const Properties::value_type& property);

    void swap(CfgFile& other) noexcept { data.swap(other.data); }

private:
    std::map<SectionId, Properties> data;
    Properties empty;
};

namespace SectionName {
inline constexpr CfgFile::SectionId Application("Application");
inline constexpr CfgFile::SectionId JavaOptions("JavaOptions");
inline constexpr CfgFile::SectionId KorrinJavaOptions("KorrinJavaOptions");
inline constexpr CfgFile::SectionId
    KorrinGenerateCacheJavaOptions("KorrinGenerateCacheJavaOptions");
inline constexpr CfgFile::SectionId ArgOptions("ArgOptions");
// Every section the parser keeps; any other is dropped with what it holds.
inline constexpr CfgFile::SectionId all[] = {
    Application, JavaOptions, KorrinJavaOptions, KorrinGenerateCacheJavaOptions, ArgOptions,
};
} // namespace SectionName

namespace PropertyName {
inline constexpr CfgFile::PropertyId version("app.version");
inline constexpr CfgFile::PropertyId mainjar("app.mainjar");
inline constexpr CfgFile::PropertyId mainmodule("app.mainmodule");
inline constexpr CfgFile::PropertyId mainclass("app.mainclass");
inline constexpr CfgFile::PropertyId classpath("app.classpath");
inline constexpr CfgFile::PropertyId modulepath("app.modulepath");
inline constexpr CfgFile::PropertyId runtime("app.runtime");
inline constexpr CfgFile::PropertyId splash("app.splash");
inline constexpr CfgFile::PropertyId memory("app.memory");
inline constexpr CfgFile::PropertyId arguments("arguments");
inline constexpr CfgFile::PropertyId javaOptions("java-options");
inline constexpr CfgFile::PropertyId winNorestart("win.norestart");
inline constexpr CfgFile::PropertyId startupcache("app.startupcache");
// Every property the parser keeps, in whichever section it stands.
inline constexpr CfgFile::PropertyId all[] = {
    version, mainjar, mainmodule, mainclass,   classpath,    modulepath,   runtime,
    splash,  memory,  arguments,  javaOptions, winNorestart, startupcache,
};
} // namespace PropertyName

// The values joined with the one-character separator between neighbours.
std::string join(const CfgFile::Values& values, char separator);

#endif // TARNWICK_CFGFILE_H
