#pragma once
// Diagnostics: one line per call, to stderr (the system's debugger output on this platform),
// optionally mirrored to a file; tests can capture the lines.
//
// Each line reaches its outputs whole, in one write, before DebugMsg returns: nothing is held in
// a buffer of the process, so a crash leaves every line sent before it, and a redirection of
// stderr is followed from the next line on. A line costs no allocation and no formatting beyond
// its own text, and takes no lock: lines from several threads stay whole, each one write.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vl {

// Sends one line. Control characters (and a trailing newline) are escaped so a line stays a line.
void DebugMsg(std::string_view aTextUtf8);
void DebugMsg(std::u16string_view aText);
// Sends aText followed by aValue in decimal, formatted on the stack.
void DebugMsgInt(std::string_view aText, std::int64_t aValue);
// Formats with printf rules (on the stack for lines of up to 255 bytes) and sends the line.
void DebugMsgF(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));

// Mirrors every line to a file as well (empty name: no file). Thread-safe.
void SetDebugFile(const std::string& aFileName);

// Test hook: while set, lines go to the hook instead of stderr. Returns the previous hook.
using TDebugHook = std::function<void(const std::string& aLine)>;
TDebugHook SetDebugHook(TDebugHook aHook);

// Escapes control characters as \n, \r, \t or \xNN.
std::string EscapeDebugLine(std::string_view aText);

}  // namespace vl
