#pragma once

#include <cstdint>

namespace vnx::lv2
{
/** The port of the first parameter: the framework's wrapper numbers its own ports first (the
    two audio outputs, the atom input and output, latency, free-wheeling, enabled), and the
    parameters follow in table order (kParamSpecs). The description writer checks this against
    the wrapper's ports, and instantiate against the processor's channels. */
constexpr uint32_t kFirstParameterPort = 7;

/** The library's own extension (no instance) for the description writer: it makes a processor,
    loads each of its programs in turn and writes one line per program to the file at path,
    "PROGRAM VALUE..." with the plain value of every parameter in table order. 0 on success. */
struct ProgramValues
{
    int (*write) (const char* path);
};

#define VNX_LV2_PROGRAM_VALUES_URI "urn:hollowtide:vornex:program-values"
}
