// Configuration file parser, macro expansion and value readers; see CfgFile.h.
#include "CfgFile.h"

#include "Errors.h"
#include "Files.h"
#include "Logging.h"
#include "Paths.h"
#include "Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>

namespace {

const CfgFile::SectionId UnknownSection("");

// The constant whose text equals name byte for byte, or null.
template <class Id, size_t N>
const Id* findId(const Id (&table)[N], std::string_view name) {
    for (const Id& id : table) {
        if (name == std::string_view(id.c_str())) {
            return &id;
        }
    }
    return nullptr;
}

// The bytes a read got as far as, and what stopped it short of the end ("" when nothing did).
struct FileContent {
    std::string bytes;
    std::string readError;
};

std::string tooLarge(const std::string& path) {
    return (tstrings::any() << "Failed to read \"" << path
                            << "\" file up to the end: " << FileUtils::tooLargeReason())
        .str();
}

// The file's bytes. Throws the open error, or the size error when the file is known to be too
// large before anything is read; a read that stops later keeps what it got, so that lines read
// before it are still parsed first.
FileContent readFile(const std::string& path) {
    std::string why;
    const int fd = FileUtils::openRegularFile(path, why);
    if (fd < 0) {
        TARNWICK_THROW(tstrings::any() << "Error opening \"" << path << "\" file: " << why);
    }
    const FileUtils::FileDescriptor owner(fd);

    FileContent content;
    FileUtils::FileInfo info;
    if (FileUtils::fileInfo(fd, info) && info.size > 0) {
        if (info.size > FileUtils::maxReadFileSize) {
            TARNWICK_THROW(tooLarge(path));
        }
        content.bytes.reserve(static_cast<size_t>(info.size));
    }
    switch (FileUtils::readBounded(fd, FileUtils::maxReadFileSize, content.bytes)) {
    case FileUtils::ReadEnd::Error: {
        const std::string error = lastCRTError();
        content.readError =
            (tstrings::any() << "Failed to read \"" << path << "\" file up to the end: " << error)
                .str();
        break;
    }
    case FileUtils::ReadEnd::TooLarge:
        content.readError = tooLarge(path);
        break;
    default:
        break;
    }
    return content;
}

class Parser {
public:
    Parser(CfgFile::Properties& pendingBlock, const std::string& path)
        : pending(pendingBlock), path(path) {}

    // Commits the pending block to its section; an empty block leaves the section untouched.
    template <class Data>
    void purgeSection(Data& data) {
        if (current == UnknownSection || pending.empty()) {
            return;
        }
        CfgFile::Properties& entry = data[current];
        entry.swap(pending);
        pending.clear();
        current = UnknownSection;
    }

    void openSection(std::string_view name, long long lineNo) {
        const CfgFile::SectionId* id = findId(SectionName::all, name);
        current = id ? *id : UnknownSection;
        inUnknownSection = !id;
        if (!id) {
            LOG_TRACE(where(lineNo) << "unknown section [" << escaped(name)
                                    << "] ignored, with the lines under it");
        }
    }

    void addProperty(std::string_view name, std::string_view value, long long lineNo) {
        if (current == UnknownSection) {
            // The header of an unknown section said so already.
            if (!inUnknownSection) {
                LOG_TRACE(where(lineNo)
                          << "property \"" << escaped(name) << "\" outside any section ignored");
            }
            return;
        }
        if (const CfgFile::PropertyId* id = findId(PropertyName::all, name)) {
            // Every later reader would take the value only up to the NUL.
            if (value.find('\0') != std::string_view::npos) {
                TARNWICK_THROW(tstrings::any()
                               << "Error parsing [" << path << "] file at " << lineNo
                               << ": NUL byte in the value of \"" << id->c_str() << "\"");
            }
            pending[*id].emplace_back(value);
        } else {
            LOG_TRACE(where(lineNo) << "unknown property \"" << escaped(name) << "\" in ["
                                    << current.c_str() << "] ignored");
        }
    }

private:
    // "\"PATH\":LINE: ", a place one can find in an editor.
    std::string where(long long lineNo) const {
        return tstrings::any() << "\"" << tstrings::escapeControlChars(path) << "\":" << lineNo
                               << ": ";
    }

    static std::string escaped(std::string_view text) {
        return tstrings::escapeControlChars(std::string(text));
    }

    CfgFile::SectionId current = UnknownSection;
    // The last header named no known section (as opposed to: no header yet, or a block ended).
    bool inUnknownSection = false;
    CfgFile::Properties& pending;
    const std::string& path;
};

// Position of the first '=' that starts the line or does not follow a backslash, or npos.
size_t findSplit(std::string_view line) {
    size_t pos = line.find('=');
    while (pos != std::string_view::npos && pos > 0 && line[pos - 1] == '\\') {
        pos = line.find('=', pos + 1);
    }
    return pos;
}

} // namespace

CfgFile CfgFile::load(const std::string& path) {
    FileContent file = readFile(path);
    if (!file.readError.empty()) {
        // Lines are taken as they are read: only whole lines came before the failure, and a
        // parse error among them is what the user sees first.
        const size_t lastNewline = file.bytes.rfind('\n');
        file.bytes.resize(lastNewline == std::string::npos ? 0 : lastNewline + 1);
    }
    const std::string& content = file.bytes;

    CfgFile result;
    Properties pending;
    Parser parser(pending, path);
    long long lineNo = 0; // wider than int so a file of billions of lines cannot overflow it

    std::string_view text(content);
    // An editor's UTF-8 byte-order mark is no part of the first line.
    static constexpr std::string_view byteOrderMark("\xEF\xBB\xBF");
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark) {
        text.remove_prefix(byteOrderMark.size());
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next;
        if (end == std::string_view::npos) {
            end = text.size();
            next = end;
        } else {
            next = end + 1;
            // A carriage return before the newline belongs to the line end: no value means one.
            if (end > start && text[end - 1] == '\r') {
                --end;
            }
        }
        const std::string_view line = text.substr(start, end - start);
        start = next;
        ++lineNo;

        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos) {
                TARNWICK_THROW(tstrings::any() << "Error parsing [" << path << "] file at "
                                               << lineNo << ": Missing ']' character");
            }
            parser.purgeSection(result.data);
            parser.openSection(line.substr(1, close - 1), lineNo);
            continue;
        }
        const size_t eq = findSplit(line);
        if (eq == std::string_view::npos) {
            parser.addProperty(line, std::string_view(), lineNo);
        } else {
            parser.addProperty(line.substr(0, eq), line.substr(eq + 1), lineNo);
        }
    }
    if (!file.readError.empty()) {
        TARNWICK_THROW(file.readError);
    }
    parser.purgeSection(result.data);
    return result;
}

const CfgFile::Properties& CfgFile::getProperties(const SectionId& sectionName) const {
    const auto it = data.find(sectionName);
    return it == data.end() ? empty : it->second;
}

CfgFile& CfgFile::setPropertyValue(const SectionId& sectionName, const PropertyId& name,
                                   const Values& values) {
    data[sectionName][name] = values;
    return *this;
}

namespace {

// One value expanded against the table. The value is held as alternating pieces: live text,
// which every pass searches, and literal text, which came from a macro that leads back to itself
// and is never searched again.
class MacroExpander {
public:
    explicit MacroExpander(const CfgFile::Macros& macros) {
        for (const auto& m : macros) {
            if (!m.first.empty()) {
                entries.push_back({&m.first, &m.second, false});
                valuesSize += m.second.size();
                namesSize += m.first.size();
                shortestName = std::min(shortestName, m.first.size());
                longestValue = std::max(longestValue, m.second.size());
            }
        }
        markLiteralMacros();
    }

    bool empty() const { return entries.empty(); }

    enum Result { Settled, Unsettled, TooLarge };

    // Expands value in place; a value that names no macro is left untouched. Unsettled when the
    // limits stopped the passes while a macro name was still there to replace, TooLarge when
    // the value would have outgrown room (the value is then left unexpanded or part-way).
    Result expand(std::string& value, size_t room) const {
        Budget budget(value.size(), oneLevelSize(value.size()), valuesSize, namesSize, room);
        const bool settled = expandWithin(value, budget);
        return settled ? Settled : budget.outgrewRoom() ? TooLarge : Unsettled;
    }

private:
    class Budget;

    bool expandWithin(std::string& value, Budget& budget) const {
        if (!anyLiteral) {
            // Without literal macros the value stays one live piece: plain passes of replace.
            while (budget.nextPass(value.size() * namesSize)) {
                bool changed = false;
                for (const Entry& e : entries) {
                    if (value.find(*e.name) == std::string::npos) {
                        continue;
                    }
                    // Counting the occurrences is a second search, paid only by a value that
                    // could outgrow the budget at all.
                    if (budget.mayOutgrow(value.size(), e) &&
                        !budget.allows(value.size(), growth(value, e))) {
                        return false;
                    }
                    value = tstrings::replace(value, *e.name, *e.value);
                    changed = true;
                }
                if (!changed) {
                    return true;
                }
            }
            // Out of passes: settled only if no pass would find anything.
            return !mentionsAny(value);
        }
        if (!mentionsAny(value)) {
            return true;
        }
        std::vector<Piece> pieces{{value, true}};
        size_t total = value.size();
        bool settled = false;
        bool refused = false;
        while (!settled && !refused && budget.nextPass(total * namesSize)) {
            bool changed = false;
            for (const Entry& e : entries) {
                if (!applyMacro(pieces, e, budget, total, changed)) {
                    refused = true;
                    break;
                }
            }
            settled = !changed;
        }
        if (!settled && !refused) {
            settled = true; // out of passes: settled only if no live piece names a macro
            for (const Piece& p : pieces) {
                settled = settled && !(p.live && mentionsAny(p.text));
            }
        }
        if (!settled) {
            return false;
        }
        value.clear();
        for (const Piece& p : pieces) {
            value += p.text;
        }
        return true;
    }

    struct Entry {
        const std::string* name; // both point into the caller's table, which outlives us
        const std::string* value;
        bool literal; // the inserted value is taken as it is
    };
    struct Piece {
        std::string text;
        bool live;
    };

    // What replacing one macro everywhere in a text would do to its size.
    struct Growth {
        size_t count;   // occurrences
        size_t removed; // bytes of the name taken out
        size_t added;   // bytes of the value put in
    };

    static Growth growth(const std::string& text, const Entry& e) {
        Growth g{0, 0, 0};
        for (size_t pos = text.find(*e.name); pos != std::string::npos;
             pos = text.find(*e.name, pos + e.name->size())) {
            ++g.count;
        }
        g.removed = g.count * e.name->size();
        g.added = g.count * e.value->size();
        return g;
    }

    // Limits that only a table rewriting names across its insertions can reach: passes that
    // would never settle, or a value that grows without end. Such a value stops where it
    // stands. Real tables settle in a pass per macro and grow by their values only.
    class Budget {
    public:
        // oneLevelSize: what the value could become if every byte began a name and each
        // took the longest value, which bounds every real table (whose values name no macro);
        // it is granted up to a ceiling that keeps memory in reason.
        // room: what the whole configuration has left for this value, which no table may pass.
        Budget(size_t valueSize, size_t oneLevelSize, size_t macroValuesSize, size_t namesSize,
               size_t room)
            : passesLeft(4096),
              sizeLimit(std::max({size_t(1) << 20, 64 * (valueSize + macroValuesSize),
                                  std::min(oneLevelSize, size_t(256) << 20)})),
              workLeft(4 * sizeLimit * std::max<size_t>(namesSize, 1)),
              oneLevel(std::max(sizeLimit, oneLevelSize)), room(room) {
            sizeLimit = std::min(sizeLimit, room);
        }

        // Accounts for a pass searching this much (bytes times name length, what a search
        // costs at worst); false when no pass is left.
        bool nextPass(size_t work) {
            if (passesLeft == 0 || work > workLeft) {
                return false;
            }
            --passesLeft;
            workLeft -= work;
            return true;
        }

        bool allows(size_t size, const Growth& g) {
            const size_t next = size - g.removed + g.added;
            // Within what one level of expansion can make, the value would settle and is just too
            // large; beyond it, names keep forming anew and it does not settle.
            tooLarge = tooLarge || (next > room && next <= oneLevel);
            return next <= sizeLimit;
        }

        // A step was refused because the value would not have fit in the configuration's room.
        bool outgrewRoom() const { return tooLarge; }

        // False when even a text made of nothing but the name could not outgrow the limit.
        bool mayOutgrow(size_t size, const Entry& e) const {
            return size + size / e.name->size() * e.value->size() > sizeLimit;
        }

    private:
        size_t passesLeft;
        size_t sizeLimit;
        size_t workLeft;
        size_t oneLevel;
        size_t room;
        bool tooLarge = false;
    };

    // The size of value if every place that could start the shortest name did, each replaced by
    // the longest value; saturates instead of wrapping.
    size_t oneLevelSize(size_t valueSize) const {
        if (entries.empty()) {
            return valueSize;
        }
        const size_t names = valueSize / shortestName;
        if (longestValue != 0 && names > (SIZE_MAX - valueSize) / longestValue) {
            return SIZE_MAX;
        }
        return valueSize + names * longestValue;
    }

    bool mentionsAny(const std::string& value) const {
        for (const Entry& e : entries) {
            if (value.find(*e.name) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // A macro's value is literal when it names a macro that can reach itself again through the
    // names in the values; expanding it would never settle.
    void markLiteralMacros() {
        const size_t n = entries.size();
        std::vector<unsigned char> reachMatrix(n * n, 0);
        auto reach = [&](size_t i, size_t j) -> unsigned char& { return reachMatrix[i * n + j]; };
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                reach(i, j) = entries[i].value->find(*entries[j].name) != std::string::npos;
            }
        }
        for (size_t k = 0; k < n; ++k) {
            for (size_t i = 0; i < n; ++i) {
                if (reach(i, k)) {
                    for (size_t j = 0; j < n; ++j) {
                        if (reach(k, j)) {
                            reach(i, j) = true;
                        }
                    }
                }
            }
        }
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n && !entries[i].literal; ++j) {
                const bool names = entries[i].value->find(*entries[j].name) != std::string::npos;
                entries[i].literal = names && reach(j, j);
            }
            anyLiteral = anyLiteral || entries[i].literal;
        }
    }

    // Replaces the macro in every live piece, setting changed when it found one; false when the
    // budget stops the expansion (the pieces are then left as they were).
    static bool applyMacro(std::vector<Piece>& pieces, const Entry& e, Budget& budget,
                           size_t& total, bool& changed) {
        Growth all{0, 0, 0};
        for (const Piece& p : pieces) {
            if (p.live) {
                const Growth g = growth(p.text, e);
                all.count += g.count;
                all.removed += g.removed;
                all.added += g.added;
            }
        }
        if (all.count == 0) {
            return true;
        }
        if (!budget.allows(total, all)) {
            return false;
        }
        total = total - all.removed + all.added;
        changed = true;

        if (!e.literal) {
            for (Piece& p : pieces) {
                if (p.live) {
                    p.text = tstrings::replace(p.text, *e.name, *e.value);
                }
            }
            return true;
        }

        std::vector<Piece> out;
        for (Piece& p : pieces) {
            if (!p.live || p.text.find(*e.name) == std::string::npos) {
                appendPiece(out, std::move(p));
                continue;
            }
            size_t start = 0;
            for (;;) {
                const size_t pos = p.text.find(*e.name, start);
                if (pos == std::string::npos) {
                    appendPiece(out, {p.text.substr(start), true});
                    break;
                }
                appendPiece(out, {p.text.substr(start, pos - start), true});
                appendPiece(out, {*e.value, false});
                start = pos + e.name->size();
            }
        }
        pieces.swap(out);
        return true;
    }

    // Empty pieces vanish and neighbouring live pieces join, so live text reads as one string.
    static void appendPiece(std::vector<Piece>& out, Piece&& piece) {
        if (piece.text.empty()) {
            return;
        }
        if (piece.live && !out.empty() && out.back().live) {
            out.back().text += piece.text;
            return;
        }
        out.push_back(std::move(piece));
    }

    std::vector<Entry> entries;
    size_t valuesSize = 0;
    size_t namesSize = 0;
    size_t shortestName = SIZE_MAX;
    size_t longestValue = 0;
    bool anyLiteral = false;
};

} // namespace

CfgFile CfgFile::expandMacros(const Macros& macros) const {
    CfgFile copy(*this);
    copy.expandMacrosInPlace(macros);
    return copy;
}

CfgFile& CfgFile::expandMacrosInPlace(const Macros& macros) {
    const MacroExpander expander(macros);
    if (expander.empty()) {
        return *this;
    }
    // The bound holds for all values together, so that memory stays in reason whatever the
    // table and the number of values.
    size_t total = 0;
    for (const auto& section : data) {
        for (const auto& property : section.second) {
            for (const std::string& value : property.second) {
                total += value.size();
            }
        }
    }
    for (auto& section : data) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                const size_t others = total - value.size();
                const size_t room = others < maxExpandedSize ? maxExpandedSize - others : 0;
                const MacroExpander::Result result = expander.expand(value, room);
                if (result != MacroExpander::Settled) {
                    TARNWICK_THROW(tstrings::any()
                                   << "Failed to expand macros in \"" << property.first.name()
                                   << "\" property of \"" << section.first.name() << "\" section: "
                                   << (result == MacroExpander::TooLarge
                                           ? "the expanded configuration would be larger than " +
                                                 std::to_string(maxExpandedSize) + " bytes"
                                           : std::string("the value does not settle within the "
                                                         "limits")));
                }
                total = others + value.size();
            }
        }
    }
    return *this;
}

std::string CfgFile::asString(const Properties::value_type& property) {
    return property.second.empty() ? std::string() : property.second.back();
}

bool CfgFile::asBoolean(const Properties::value_type& property) {
    if (property.second.empty()) {
        return false;
    }
    const std::string& value = property.second.back();
    if (tstrings::equals(value, "true", tstrings::FoldCase)) {
        return true;
    }
    std::istringstream in(value);
    int number = 0;
    in >> number; // an overflow stores INT_MAX or INT_MIN, both not 0
    return number != 0;
}

std::string CfgFile::asPathList(const Properties::value_type& property) {
    return join(property.second, FileUtils::pathSeparator);
}

std::string join(const CfgFile::Values& values, char separator) {
    return tstrings::join(values.begin(), values.end(), std::string(1, separator));
}
