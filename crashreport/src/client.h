#pragma once

namespace crashreport {

// Name and version this layer reports to collectors.
inline constexpr const char *kClientName = "vireozkit-crashreport/1.0";

} // namespace crashreport
