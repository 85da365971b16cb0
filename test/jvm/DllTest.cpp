// Dll and DllFunction against a small library that the test build makes (DllTestLib.c).
#include "Dll.h"
#include "ErrorMatch.h"
#include "Loader.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>
#include <string>

using testing_support::dlopenError;
using testing_support::dlsymError;
using testing_support::isResident;
using testing_support::TempDir;
using testing_support::throwsTarnwickError;

namespace {

typedef int (*IntFn)();

const std::string lib = DLL_TEST_LIB;

// The cast is unchecked, so fn must be the address of a function that takes nothing and returns
// int.
int call(void* fn) {
    return reinterpret_cast<IntFn>(fn)();
}

// Each test starts and ends with the library out of the process. This catches leaked handles and
// also lets the counter test rely on a first count of 1. Dll objects local to a test body are
// destroyed before TearDown looks.
class DllTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(isResident(lib)) << "an earlier test kept it loaded"; }
    void TearDown() override { EXPECT_FALSE(isResident(lib)) << "a handle was left open"; }
};

TEST_F(DllTest, LoadsByPathAndFindsFunctions) {
    const Dll dll(tstrings::any() << lib);
    EXPECT_EQ(lib, dll.path());
    EXPECT_TRUE(isResident(lib));

    void* fn = dll.getFunction("dllTestAnswer", true);
    ASSERT_NE(nullptr, fn);
    EXPECT_EQ(42, call(fn));
    // The flag decides only what happens when the symbol is missing; for one that exists, both
    // values give the same address.
    EXPECT_EQ(fn, dll.getFunction("dllTestAnswer", false));

    IntFn typed = nullptr;
    // This overload takes the function type from its output argument, so the caller needs no cast.
    // The name is joined from two pieces to show that a built-up string works as well.
    dll.getFunction(tstrings::any() << "dllTest"
                                    << "Answer",
                    typed);
    EXPECT_EQ(42, typed());
}

TEST_F(DllTest, LoadFailureQuotesTheLoader) {
    TempDir tmp;
    testing_support::writeFile(tmp / "text.so", "not a library\n");
    testing_support::makeDirs(tmp / "dir.so");
    // Four ways to fail: no such file, a file that is not a library, a directory, and a name
    // without a slash.
    const std::string cases[] = {
        tmp / "missing.so", tmp / "text.so", tmp / "dir.so",
        "libtarnwick-no-such-library.so", // a bare name goes to the loader's search as it is
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        const std::string text = dlopenError(path);
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(throwsTarnwickError(
            [&] { Dll dll(path); },
            {"UnixDll.cpp", "loadLibrary", "dlopen(" + path + ") failed. Error: " + text}));
    }
    const std::string missing = dlopenError(tmp / "missing.so");
    const std::string tail = "No such file or directory";
    // The min keeps the start position from wrapping below zero. If the text had 10 characters
    // against the tail's 25, the start would be 10 - 10 = 0 and the comparison would fail plainly,
    // where 10 - 25 would make substr throw.
    EXPECT_EQ(tail, missing.substr(missing.size() - std::min(missing.size(), tail.size())));
}

TEST_F(DllTest, MissingSymbol) {
    const Dll dll(lib);
    const std::string message =
        "dlsym(" + lib + ", noSuchFunction) failed. Error: " + dlsymError(lib, "noSuchFunction");
    // One expectation serves all three throwing forms below, so they must report the same source
    // file, function and text.
    const testing_support::ErrorParts expected = {"UnixDll.cpp", "getFunction", message};

    EXPECT_EQ(nullptr, dll.getFunction("noSuchFunction", false));
    EXPECT_TRUE(throwsTarnwickError([&] { dll.getFunction("noSuchFunction", true); }, expected));
    EXPECT_TRUE(throwsTarnwickError(
        [&] {
            // The overload with an output argument has no flag and treats a missing symbol as an
            // error.
            void* fn = nullptr;
            dll.getFunction(tstrings::any() << "noSuchFunction", fn);
        },
        expected));
    // At construction, not the "not available" message of a later conversion.
    EXPECT_TRUE(
        throwsTarnwickError([&] { DllFunction<void*> fn(dll, "noSuchFunction"); }, expected));
}

TEST_F(DllTest, LookupIgnoresAStaleLoaderError) {
    const Dll dll(lib);
    ::dlopen("/no/such/dir/libstale.so", RTLD_LAZY); // leaves its text pending in dlerror
    // dlerror keeps its text until it is read, so a lookup that judged success by dlerror alone,
    // without clearing it first, would fail here on the earlier dlopen's message.
    EXPECT_NE(nullptr, dll.getFunction("dllTestAnswer", true));

    ::dlopen("/no/such/dir/libstale.so", RTLD_LAZY);
    EXPECT_TRUE(throwsTarnwickError([&] { dll.getFunction("noSuchFunction", true); },
                                    {"UnixDll.cpp", "getFunction",
                                     "dlsym(" + lib + ", noSuchFunction) failed. Error: " +
                                         dlsymError(lib, "noSuchFunction")}));
}

// A library-side counter shows one loaded instance shared by both handles, and the loader's
// residency check shows that each object closes only its own handle.
TEST_F(DllTest, CopyOpensTheLibraryAgain) {
    // Held by pointer so that the test can choose which of the two objects is destroyed first.
    std::unique_ptr<Dll> original(new Dll(lib));
    EXPECT_EQ(1, call(original->getFunction("dllTestCount", true)));
    {
        const Dll copy(*original);
        EXPECT_EQ(lib, copy.path());
        // A count of 2 shows that the copy reached the instance already loaded; a separate one
        // would have answered 1.
        EXPECT_EQ(2, call(copy.getFunction("dllTestCount", true)));
    }
    EXPECT_TRUE(isResident(lib));
    EXPECT_EQ(3, call(original->getFunction("dllTestCount", true)));

    std::unique_ptr<Dll> copy(new Dll(*original));
    original.reset(); // the original goes first this time
    EXPECT_TRUE(isResident(lib));
    EXPECT_EQ(4, call(copy->getFunction("dllTestCount", true)));
    copy.reset();
    EXPECT_FALSE(isResident(lib));

    // Loaded afresh, the library starts counting again.
    const Dll again(lib);
    EXPECT_EQ(1, call(again.getFunction("dllTestCount", true)));
}

TEST_F(DllTest, FunctionStaysCallableAfterItsDllIsGone) {
    // Declared outside the block so that it outlives the Dll, and held by pointer so that it can
    // be released before the last check.
    std::unique_ptr<DllFunction<void*>> fn;
    {
        const Dll dll(lib);
        fn.reset(new DllFunction<void*>(dll, tstrings::any() << "dllTestAnswer"));
    }
    // The Dll is already destroyed, so what keeps the library loaded is a handle held by the
    // DllFunction.
    ASSERT_TRUE(isResident(lib));
    void* address = *fn;
    EXPECT_EQ(42, call(address));

    // Opening a loaded library again yields the same instance, so the addresses can be compared.
    // This extra handle has to be closed before the residency check at the end, which would
    // otherwise fail.
    void* h = ::dlopen(lib.c_str(), RTLD_LAZY);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(::dlsym(h, "dllTestAnswer"), address);
    ::dlclose(h);

    fn.reset();
    EXPECT_FALSE(isResident(lib));
}

TEST_F(DllTest, FreeLibrary) {
    Dll::freeLibrary(nullptr); // nothing to close, nothing happens

    // A raw handle, with no Dll object to close it, so the unload can come only from freeLibrary.
    void* h = ::dlopen(lib.c_str(), RTLD_LAZY);
    ASSERT_NE(nullptr, h);
    Dll::freeLibrary(h);
    EXPECT_FALSE(isResident(lib));
}

} // namespace
