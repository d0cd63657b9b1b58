#pragma once
// File names on disk are bytes; the archive, the lists and the windows see texts. A name that is
// valid UTF-8 reads as UTF-8. Any other name reads in the ANSI code page (TextCodec), the 8-bit
// code page in which programs on Windows write names (Windows-1251 by default), byte for byte, so
// that a recording saved by a Windows mail client is listed and opened like any other. A byte the
// code page leaves undefined reads as the control character of its value (U+0080..U+009F), so
// every name has a text that leads back to its bytes.
//
// A path is read part by part: a folder in UTF-8 may hold a file named in the code page. Going
// back, LocalPathBytes finds the file that a text names. When one folder holds a name in UTF-8
// and the same name in the code page, both read as the same text and the text leads to the UTF-8
// one.

#include <string>
#include <string_view>

namespace vl {

// The text of one name or of a whole path (each part between '/' on its own), as UTF-8 or UTF-16.
// Valid UTF-8 comes back unchanged.
std::string LocalNameUtf8(std::string_view aBytes);
std::u16string LocalNameText(std::string_view aBytes);

// The bytes of the path that aText names (UTF-8 or UTF-16 text): its UTF-8 form when that is
// there, when the path is ASCII only, or when nothing else is there; otherwise, part by part,
// the code-page bytes of a part that is there under them. Looks at the file system only for a
// path with other characters than ASCII whose UTF-8 form is not there.
std::string LocalPathBytes(std::string_view aUtf8);
std::string LocalPathBytes(std::u16string_view aText);

}  // namespace vl
