#pragma once
// Diagnostics: one line per call, to stderr (the system's debugger output on this platform),
// optionally mirrored to a file; tests can capture the lines.

#include <functional>
#include <string>
#include <string_view>

namespace vl {

// Sends one line. Control characters (and a trailing newline) are escaped so a line stays a line.
void DebugMsg(std::string_view aTextUtf8);
void DebugMsg(std::u16string_view aText);

// Mirrors every line to a file as well (empty name: no file). Thread-safe.
void SetDebugFile(const std::string& aFileName);

// Test hook: while set, lines go to the hook instead of stderr. Returns the previous hook.
using TDebugHook = std::function<void(const std::string& aLine)>;
TDebugHook SetDebugHook(TDebugHook aHook);

// Escapes control characters as \n, \r, \t or \xNN.
std::string EscapeDebugLine(std::string_view aText);

}  // namespace vl
