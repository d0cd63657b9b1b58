#pragma once
// Small POSIX file helpers shared by every layer: a descriptor guard, opening a path that must be
// a regular file without ever blocking on a FIFO or a device, reading a whole file with a size
// cap, the folder and name parts of a path, and error texts that name the file and the reason.

#include <cstddef>
#include <string>

namespace vl {

// Owns one descriptor and closes it once. Move-only.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int aFd) : fFd(aFd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& aOther) noexcept : fFd(aOther.Release()) {}
  TFd& operator=(TFd&& aOther) noexcept;
  ~TFd() { Reset(); }

  int Get() const { return fFd; }
  bool Valid() const { return fFd >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int Release();
  // Closes the held descriptor (if any) and holds aFd instead.
  void Reset(int aFd = -1);

 private:
  int fFd = -1;
};

// "<aWhat> <aPath>: <system reason>", e.g. "cannot open /x/y.kvf: Permission denied".
std::string ErrnoText(const std::string& aWhat, const std::string& aPath, int aErr);

// The folder of a path ("." when it has none, "/" for a file at the root) and its last part.
std::string FolderOf(const std::string& aPath);
std::string BaseNameOf(const std::string& aPath);
// The file-name limit of aFolder in bytes ("" is the current folder; 255 where the system does
// not say).
std::size_t MaxNameBytes(const std::string& aFolder);

// Opens aPath with aFlags (O_CLOEXEC and O_NOCTTY are added) without blocking on a FIFO, and
// refuses anything but a regular file. On failure the result is invalid, aErrno holds the
// system's reason (ENOENT for a missing file; EINVAL for a path that is not a regular file)
// and aError a text naming the path. The descriptor is left in blocking mode.
TFd OpenRegularFile(const std::string& aPath, int aFlags, std::string& aError, int* aErrno = nullptr,
                    int aMode = 0644);

// The one rule for writers that take an output path beside an input: whether aOutput names the
// file aInput. Both exist and are one file (same device and inode: a hard link, a symbolic link,
// "./x" or "dir/../x" all count), or one of them does not exist yet and both resolve to the same
// path (the folder resolved, the last part as given).
bool IsSameFile(const std::string& aInput, const std::string& aOutput);
// The refusal of such a write, naming both ("the output <aOutput> is the input file <aInput>;
// nothing was written"), or empty when aOutput is another file. Empty names are never the same.
std::string OutputIsInputError(const std::string& aInput, const std::string& aOutput);

// An error text as it leaves a command or reaches a window: aText when it names aPath already (or
// aPath is empty), else "<aPath>: <aText>". The fixed texts of exceptions stay as they are; this
// adds the file they concern where it is known.
std::string NamingFile(const std::string& aPath, const std::string& aText);

enum class TReadFileResult { rfOk, rfMissing, rfUnreadable };

// Reads a whole regular file into aData. rfMissing when it does not exist (aError empty);
// rfUnreadable with aError naming the path and the reason when it cannot be opened or read, is
// not a regular file, or is larger than aMaxSize bytes.
TReadFileResult ReadWholeFile(const std::string& aPath, std::string& aData, std::string& aError,
                              std::size_t aMaxSize);

}  // namespace vl
