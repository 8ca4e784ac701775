#pragma once
// The program's version, shown in the paper state's `app` object.
namespace qv {

inline constexpr const char* VERSION = "0.3.0";

}  // namespace qv
