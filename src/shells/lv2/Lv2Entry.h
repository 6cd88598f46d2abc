#pragma once

#include <cstdint>

namespace vnx::lv2
{
/** The port of the first parameter: the framework's wrapper numbers its own ports first (the
    two audio outputs, the atom input and output, latency, free-wheeling, enabled), and the
    parameters follow in table order (kParamSpecs). The description writer checks this against
    the wrapper's ports, and instantiate against the processor's channels. */
constexpr uint32_t kFirstParameterPort = 7;
}
