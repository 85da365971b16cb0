// Reads the file the recording stand-in library appends to (format described
// at the top of test/standin/RecordingVek.c) into plain values tests can
// compare exactly.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Turns the line-based text of a record file into Call values that compare field by field and
// print readably. readRecord loads the file and hands it to parseRecord, which builds one Call
// from the lines between "call" and "end", undoing escapes with unescape and checking values with
// the detail helpers. A test can compare the result with what launcherCall builds, or have
// fixedArgumentsMismatch list the differences. The parser and operator== name each field by hand,
// so a new field of Call must be added to both.
struct Reentry {
    bool foundMain = false;
    bool foundApi = false;
    std::optional<int> nestedStatus; // unset when main was not run

    bool operator==(const Reentry& o) const {
        return foundMain == o.foundMain && foundApi == o.foundApi && nestedStatus == o.nestedStatus;
    }
    bool operator!=(const Reentry& o) const { return !(*this == o); }
};

using OptString = std::optional<std::string>;
using OptArray = std::optional<std::vector<OptString>>;

// One VEK_Launch call. Optional strings and arrays are unset for NULL pointers.
struct Call {
    long pid = 0;
    int seq = 0;
    int argc = 0;
    bool argvNull = false;
    std::vector<std::string> args;
    bool argvTerminated = false;
    int a3 = 0;
    // Has three levels: unset for a NULL array, an empty vector for an array without items, and
    // items that may themselves be unset for NULL entries.
    OptArray a4;
    int a5 = 0;
    OptArray a6;
    OptString a7, a8, a9, a10;
    // Tells whether both arguments were the same pointer, which equal text in a7 and a8 cannot
    // show.
    bool a7IsA8 = false;
    bool a9IsA10 = false;
    int a11 = 0, a12 = 0, a13 = 0, a14 = 0;
    std::map<std::string, OptString> env; // nullopt: unset
    std::map<std::string, bool> locks;    // lock file name => held by another open file
    std::optional<Reentry> reentry;       // only on a re-entering call
    int status = 0;

    // Optionals compare equal when both are unset or both hold equal values, so a NULL string
    // differs from an empty one. pid and seq count too, so two otherwise identical calls from
    // different processes are not equal.
    bool operator==(const Call& o) const {
        return pid == o.pid && seq == o.seq && argc == o.argc && argvNull == o.argvNull &&
               args == o.args && argvTerminated == o.argvTerminated && a3 == o.a3 && a4 == o.a4 &&
               a5 == o.a5 && a6 == o.a6 && a7 == o.a7 && a8 == o.a8 && a9 == o.a9 && a10 == o.a10 &&
               a7IsA8 == o.a7IsA8 && a9IsA10 == o.a9IsA10 && a11 == o.a11 && a12 == o.a12 &&
               a13 == o.a13 && a14 == o.a14 && env == o.env && locks == o.locks &&
               reentry == o.reentry && status == o.status;
    }
    bool operator!=(const Call& o) const { return !(*this == o); }
};

// A call as the launcher makes it: these arguments (argv ending in null), the empty string and
// "java" each passed twice by one pointer, and zeros and nulls everywhere else.
inline Call launcherCall(const std::vector<std::string>& args, int status = 0) {
    // pid, seq, env, locks and reentry keep their defaults here, yet operator== compares them. A
    // test that wants full equality with a parsed call has to bring those fields into line first.
    Call c;
    c.argc = static_cast<int>(args.size());
    c.args = args;
    c.argvTerminated = true;
    c.a7 = c.a8 = "";
    c.a9 = c.a10 = "java";
    c.a7IsA8 = c.a9IsA10 = true;
    c.status = status;
    return c;
}

// Same escaping as the record file, for readable failure messages.
inline std::string escape(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    // The bytes are taken as unsigned so that those from 0x80 up stay positive. Byte 0xe9 gives
    // hex[14] and hex[9], hence \xe9; as a negative char its shifted value would index before the
    // table.
    for (unsigned char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                out += static_cast<char>(c);
            } else {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    }
    return out;
}

// Reverses escape and throws on a backslash sequence it does not know. Hex digits are accepted in
// either case, although escape writes only lower case.
inline std::string unescape(std::string_view s) {
    auto hexValue = [&](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::runtime_error("record: bad hex digit in \"" + std::string(s) + "\"");
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // Steps from the backslash to the letter after it; a backslash that ends the text has no
        // such letter.
        if (++i >= s.size()) {
            throw std::runtime_error("record: dangling backslash");
        }
        switch (s[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x':
            // i stands on the x and both digits must lie inside the text. For \x41 the size is 4
            // and i is 1, so i + 2 is 3 and passes; for \x4 the size is 3 and it throws.
            if (i + 2 >= s.size()) {
                throw std::runtime_error("record: short \\x escape");
            }
            // For \x0a this is 0 * 16 + 10, a newline. The two digits are then skipped, and the
            // loop's own increment moves past the last one.
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
            break;
        default:
            throw std::runtime_error("record: unknown escape");
        }
    }
    return out;
}

namespace detail {

// std::stol stops quietly at the first character that is no digit, so the count it used must cover
// the whole value: "12x" uses 2 of 3 characters and is rejected. Its own exceptions, for empty or
// out-of-range text, are swallowed so that they end in the same message with the line number.
inline long toLong(const std::string& v, size_t line) {
    try {
        size_t used = 0;
        long n = std::stol(v, &used);
        if (used == v.size()) {
            return n;
        }
    } catch (const std::exception&) {
    }
    throw std::runtime_error("record line " + std::to_string(line) + ": not a number: " + v);
}

inline int toInt(const std::string& v, size_t line) {
    return static_cast<int>(toLong(v, line));
}

// Accepts just the two exact words, so a misspelt value stops the parse instead of passing for
// false.
inline bool toYesNo(const std::string& v, size_t line) {
    if (v == "yes")
        return true;
    if (v == "no")
        return false;
    throw std::runtime_error("record line " + std::to_string(line) + ": expected yes/no: " + v);
}

inline bool toFound(const std::string& v, size_t line) {
    if (v == "found")
        return true;
    if (v == "missing")
        return false;
    throw std::runtime_error("record line " + std::to_string(line) +
                             ": expected found/missing: " + v);
}

} // namespace detail

// Parses the whole text of a record file; throws std::runtime_error when it
// is malformed or a record is cut short.
inline std::vector<Call> parseRecord(const std::string& text) {
    std::vector<Call> calls;
    // Doubles as the parser's state: unset between records, where only "call" may follow, and set
    // inside one.
    std::optional<Call> cur;
    size_t lineNo = 0;
    size_t pos = 0;
    // Captures lineNo by reference, so the message names the line being parsed when it is called.
    // It always throws, which is why the code after a failed check can rely on that check.
    auto fail = [&](const std::string& why) {
        throw std::runtime_error("record line " + std::to_string(lineNo) + ": " + why);
    };
    // The first reenter line creates the Reentry and later ones fill the same object, so their
    // order does not matter and a call without such lines keeps it unset.
    auto reentry = [&]() -> Reentry& {
        if (!cur->reentry)
            cur->reentry = Reentry{};
        return *cur->reentry;
    };
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without its newline may have been cut off in the middle, so it is refused
        // rather than parsed. The count goes up first so that the message names that partial line.
        if (nl == std::string::npos) {
            ++lineNo;
            fail("missing final newline");
        }
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (!cur) {
            if (line != "call")
                fail("expected \"call\", got: " + line);
            cur = Call{};
            continue;
        }
        if (line == "end") {
            // Moving the Call out leaves the optional still set, so the reset is what makes the
            // parser expect "call" again.
            calls.push_back(std::move(*cur));
            cur.reset();
            continue;
        }
        // Splits at the first equals sign, so a value may hold more of them: "arg=-Da=b" gives the
        // key "arg" and the value "-Da=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            fail("expected key=value, got: " + line);
        std::string key = line.substr(0, eq);
        std::string raw = line.substr(eq + 1);
        Call& c = *cur;
        if (key == "arg") {
            c.args.push_back(unescape(raw));
        } else if (key == "a4.item" || key == "a6.item") {
            // The fifth-from-last design of the key does not matter here: its second character
            // alone, 4 or 6, picks the array. Items are appended in file order, and one that comes
            // before its array line is an error.
            auto& arr = key[1] == '4' ? c.a4 : c.a6;
            if (!arr)
                fail(key + " without array");
            arr->push_back(unescape(raw));
        } else if (key == "env") {
            // Splits at the first equals sign, since a variable's value may contain one: "A=b=c"
            // is A with the value "b=c". Both halves are unescaped after the split, so an escaped
            // equals sign cannot move it.
            size_t eq2 = raw.find('=');
            if (eq2 == std::string::npos)
                fail("env without '='");
            c.env[unescape(raw.substr(0, eq2))] = unescape(raw.substr(eq2 + 1));
        } else if (key == "unset") {
            c.env[unescape(raw)] = std::nullopt;
        } else if (key == "lock") {
            // Splits at the last equals sign, because here the name is the part that may contain
            // one: "x=1.lock=held" is the file "x=1.lock", held.
            const size_t eq2 = raw.rfind('=');
            if (eq2 == std::string::npos)
                fail("lock without '='");
            c.locks[unescape(raw.substr(0, eq2))] = raw.substr(eq2 + 1) == "held";
        } else if (key == "null") {
            // A whole field named here becomes unset, while an item name appends a NULL entry to
            // its array. An item whose array has not been started falls through to the failure at
            // the end.
            if (raw == "a4")
                c.a4.reset();
            else if (raw == "a6")
                c.a6.reset();
            else if (raw == "a7")
                c.a7.reset();
            else if (raw == "a8")
                c.a8.reset();
            else if (raw == "a9")
                c.a9.reset();
            else if (raw == "a10")
                c.a10.reset();
            else if ((raw == "a4.item" && c.a4) || (raw == "a6.item" && c.a6))
                (raw[1] == '4' ? c.a4 : c.a6)->push_back(std::nullopt);
            else
                fail("unknown null field: " + raw);
        } else if (key == "a4" || key == "a6") {
            // Starts an empty array for later item lines to fill, which keeps an array without
            // items distinct from NULL.
            if (raw != "array")
                fail(key + " must be \"array\"");
            (key == "a4" ? c.a4 : c.a6) = std::vector<OptString>{};
        } else if (key == "a7") {
            c.a7 = unescape(raw);
        } else if (key == "a8") {
            c.a8 = unescape(raw);
        } else if (key == "a9") {
            c.a9 = unescape(raw);
        } else if (key == "a10") {
            c.a10 = unescape(raw);
        } else if (key == "argv") {
            if (raw != "null")
                fail("argv must be \"null\"");
            c.argvNull = true;
        } else if (key == "argv_terminated") {
            c.argvTerminated = detail::toYesNo(raw, lineNo);
        } else if (key == "a7_is_a8") {
            c.a7IsA8 = detail::toYesNo(raw, lineNo);
        } else if (key == "a9_is_a10") {
            c.a9IsA10 = detail::toYesNo(raw, lineNo);
        } else if (key == "reenter.main") {
            reentry().foundMain = detail::toFound(raw, lineNo);
        } else if (key == "reenter.api") {
            reentry().foundApi = detail::toFound(raw, lineNo);
        } else if (key == "reenter.status") {
            reentry().nestedStatus = detail::toInt(raw, lineNo);
        } else {
            // Maps each plain int key to the member it fills, built once and shared by all calls.
            // pid is handled apart because it is a long and does not fit the map's type.
            static const std::map<std::string, int Call::*> ints = {
                {"seq", &Call::seq}, {"argc", &Call::argc}, {"a3", &Call::a3},
                {"a5", &Call::a5},   {"a11", &Call::a11},   {"a12", &Call::a12},
                {"a13", &Call::a13}, {"a14", &Call::a14},   {"status", &Call::status}};
            auto it = ints.find(key);
            if (key == "pid") {
                c.pid = detail::toLong(raw, lineNo);
            } else if (it != ints.end()) {
                c.*(it->second) = detail::toInt(raw, lineNo);
            } else {
                fail("unknown key: " + key);
            }
        }
    }
    // The text ended inside a record, as when the writing process died before its "end" line; the
    // complete calls before it are not returned either.
    if (cur)
        fail("record cut short (no \"end\")");
    return calls;
}

// Reads a record file; a file that does not exist means no call was made.
inline std::vector<Call> readRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::ifstream probe(path);
        if (!probe.good()) {
            return {};
        }
        throw std::runtime_error("record: cannot read " + path);
    }
    std::ostringstream ss;
    // Copies the bytes unchanged. An empty file gives empty text, which parseRecord answers with
    // no calls.
    ss << in.rdbuf();
    return parseRecord(ss.str());
}

// Describes how the twelve arguments after argv differ from what the launcher
// must pass (0, NULL, 0, NULL, "", same "", "java", same "java", 0, 0, 0, 0);
// empty when they match.
inline std::string fixedArgumentsMismatch(const Call& c) {
    std::ostringstream out;
    // Notes a failed check and goes on, so one result lists every difference: a3 of 1 and argc off
    // by one give "a3 != 0; argc does not match args; ".
    auto check = [&](bool ok, const char* what) {
        if (!ok)
            out << what << "; ";
    };
    check(c.a3 == 0, "a3 != 0");
    check(!c.a4, "a4 != NULL");
    check(c.a5 == 0, "a5 != 0");
    check(!c.a6, "a6 != NULL");
    // Comparing an optional with a string is false when it is unset, so a NULL argument is
    // reported here without being dereferenced.
    check(c.a7 == std::string(), "a7 != \"\"");
    check(c.a8 == std::string(), "a8 != \"\"");
    check(c.a7IsA8, "a7 and a8 are different pointers");
    check(c.a9 == std::string("java"), "a9 != \"java\"");
    check(c.a10 == std::string("java"), "a10 != \"java\"");
    check(c.a9IsA10, "a9 and a10 are different pointers");
    check(c.a11 == 0 && c.a12 == 0 && c.a13 == 0 && c.a14 == 0, "a11..a14 not all 0");
    check(!c.argvNull, "argv is NULL");
    check(c.argvTerminated, "argv[argc] is not NULL");
    check(c.argc == static_cast<int>(c.args.size()), "argc does not match args");
    return out.str();
}

namespace detail {
// NULL is printed without quotes, which tells it from a string that holds the text NULL.
inline void printOpt(std::ostream& os, const OptString& s) {
    if (s)
        os << '"' << escape(*s) << '"';
    else
        os << "NULL";
}
inline void printArr(std::ostream& os, const OptArray& a) {
    if (!a) {
        os << "NULL";
        return;
    }
    os << '[';
    for (size_t i = 0; i < a->size(); ++i) {
        os << (i ? ", " : "");
        printOpt(os, (*a)[i]);
    }
    os << ']';
}
} // namespace detail

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
    os << "Call{pid=" << c.pid << " seq=" << c.seq << " argc=" << c.argc << " args=[";
    // Long argument lists are reduced to their count to keep a failure message readable; exactly
    // 50 are still printed in full.
    if (c.args.size() > 50) {
        os << c.args.size() << " args";
    } else {
        for (size_t i = 0; i < c.args.size(); ++i) {
            std::string e = escape(c.args[i]);
            // The limit applies to the escaped text, while the size given is that of the original.
            // An argument of 101 newlines escapes to 202 characters, so it is cut to 200 and
            // marked as 101 bytes.
            if (e.size() > 200)
                e = e.substr(0, 200) + "...(" + std::to_string(c.args[i].size()) + " bytes)";
            os << (i ? ", " : "") << '"' << e << '"';
        }
    }
    os << "]" << (c.argvNull ? " argv=NULL" : "")
       << " terminated=" << (c.argvTerminated ? "yes" : "no") << " a3=" << c.a3 << " a4=";
    detail::printArr(os, c.a4);
    os << " a5=" << c.a5 << " a6=";
    detail::printArr(os, c.a6);
    os << " a7=";
    detail::printOpt(os, c.a7);
    os << " a8=";
    detail::printOpt(os, c.a8);
    os << " a9=";
    detail::printOpt(os, c.a9);
    os << " a10=";
    detail::printOpt(os, c.a10);
    os << " a7_is_a8=" << c.a7IsA8 << " a9_is_a10=" << c.a9IsA10 << " a11..a14=" << c.a11 << ','
       << c.a12 << ',' << c.a13 << ',' << c.a14 << " env={";
    bool first = true;
    for (const auto& [k, v] : c.env) {
        os << (first ? "" : ", ") << k << '=';
        detail::printOpt(os, v);
        first = false;
    }
    os << '}';
    if (c.reentry) {
        os << " reentry{main=" << c.reentry->foundMain << " api=" << c.reentry->foundApi
           << " status=";
        // Prints "none" when the nested main was not run, so that it cannot be read as status 0.
        if (c.reentry->nestedStatus)
            os << *c.reentry->nestedStatus;
        else
            os << "none";
        os << '}';
    }
    os << " status=" << c.status << '}';
    return os;
}

// Lets GoogleTest print a Call in assertion messages.
inline void PrintTo(const Call& c, std::ostream* os) {
    *os << c;
}

} // namespace standin
