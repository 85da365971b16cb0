// Matches the launcher's errors: a TarnwickError whose rawMessage() is the message and whose
// what() is "file(line) at function(): message".
//
//     EXPECT_TRUE(throwsTarnwickError([&] { CfgFile::load(path); }, "Error opening ..."));
//     EXPECT_TRUE(throwsTarnwickError([&] { ... }, {"UnixDll.cpp", "loadLibrary", "dlopen(...)"}));
//
// An empty file or function takes any; tests name them only where the place is what they check.
#ifndef TARNWICK_TEST_ERROR_MATCH_H
#define TARNWICK_TEST_ERROR_MATCH_H

#include "Errors.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace testing_support {

struct ErrorParts {
    std::string file;
    std::string function;
    std::string message;
};

inline ::testing::AssertionResult isTarnwickError(const std::exception& e,
                                                  const ErrorParts& expected) {
    const auto* base = dynamic_cast<const TarnwickErrorBase*>(&e);
    if (!base) {
        return ::testing::AssertionFailure() << "not a TarnwickError: " << e.what();
    }
    if (expected.message != base->rawMessage()) {
        return ::testing::AssertionFailure() << "message \"" << base->rawMessage()
                                             << "\", expected \"" << expected.message << "\"";
    }
    const std::string what = e.what();
    const std::string tail = ") at " + expected.function + "(): " + expected.message;
    const auto fail = [&] {
        return ::testing::AssertionFailure()
               << "what() \"" << what << "\", expected \""
               << (expected.file.empty() ? "<file>" : expected.file) << "(<line>) at "
               << (expected.function.empty() ? "<function>" : expected.function)
               << "(): " << expected.message << "\"";
    };
    const size_t open = what.find('(');
    if (open == std::string::npos || open == 0 ||
        (!expected.file.empty() && what.compare(0, open, expected.file) != 0)) {
        return fail();
    }
    size_t digits = open + 1;
    while (digits < what.size() && what[digits] >= '0' && what[digits] <= '9') {
        ++digits;
    }
    if (digits == open + 1) {
        return fail();
    }
    if (expected.function.empty()) {
        const std::string at = ") at ";
        const std::string end = "(): " + expected.message;
        if (what.compare(digits, at.size(), at) != 0 ||
            what.size() < digits + at.size() + end.size() + 1 ||
            what.compare(what.size() - end.size(), end.size(), end) != 0) {
            return fail();
        }
    } else if (what.compare(digits, std::string::npos, tail) != 0) {
        return fail();
    }
    return ::testing::AssertionSuccess();
}

// fn throws the launcher's error with these parts.
template <class F>
::testing::AssertionResult throwsTarnwickError(F&& fn, const ErrorParts& expected) {
    try {
        fn();
    } catch (const std::exception& e) {
        return isTarnwickError(e, expected);
    } catch (...) {
        return ::testing::AssertionFailure() << "something not a std::exception thrown";
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

// fn throws the launcher's error with this message, raised anywhere.
template <class F>
::testing::AssertionResult throwsTarnwickError(F&& fn, const std::string& message) {
    return throwsTarnwickError(std::forward<F>(fn), ErrorParts{"", "", message});
}

} // namespace testing_support

#endif
