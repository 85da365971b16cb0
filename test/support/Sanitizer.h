// Whether this build runs under AddressSanitizer, for the few tests whose set-up the sanitizer's
// own memory use rules out (an address-space limit, a deliberate leak).
#ifndef TARNWICK_TEST_SANITIZER_H
#define TARNWICK_TEST_SANITIZER_H

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#else
inline constexpr bool underAddressSanitizer = false;
#endif

} // namespace testing_support

#endif
