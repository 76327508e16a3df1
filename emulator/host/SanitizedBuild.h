// Whether this build runs under the address or undefined-behaviour sanitizer: the fault trap
// then hands faults outside the image on to the sanitizer, and tests expect its report.
#pragma once

namespace orvik::emu {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace orvik::emu
