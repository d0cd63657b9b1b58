#pragma once
// Replacing a whole file so that readers, and a crash at any moment, see either the old or the
// new content: a unique temporary file beside the target, fsync, rename, fsync of the folder.

#include <stdexcept>
#include <string>
#include <string_view>

namespace vl {

class EAtomicWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// aMode >= 0: the new file gets exactly that mode. aMode < 0: it keeps the mode of the file it
// replaces, or gets 0644 (less the umask) when there was none. Raises EAtomicWriteError with a
// text naming the file and the system's reason; the target is then untouched.
void WriteFileAtomically(const std::string& aFileName, std::string_view aData, int aMode = -1);

}  // namespace vl
