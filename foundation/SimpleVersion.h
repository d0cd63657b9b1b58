#pragma once
// File-version text of a program file. The build writes each program's version into the ELF
// section ".vl_version" as NUL-terminated key/value texts ("FileVersion", NUL, version, NUL);
// DetectModuleVersion reads it back from the file on disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vl {

// The "FileVersion" text of the file, or "N/A" when the file is missing or unreadable, is not an
// ELF file, or has no such section or text. Never raises.
std::u16string DetectModuleVersion(const std::filesystem::path& aFileName) noexcept;

// The parser behind it, over any byte source: aRead(offset, size, buffer) returns whether all
// bytes could be read. aFileSize bounds every offset. Every header field is checked against the
// size before use; a malformed file gives nothing.
using TElfReadFunc = std::function<bool(uint64_t aOffset, std::size_t aSize, void* aBuffer)>;
std::optional<std::string> ReadElfVersionString(const TElfReadFunc& aRead, uint64_t aFileSize,
                                                const std::string& aKey = "FileVersion");

}  // namespace vl
