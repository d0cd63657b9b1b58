/*
 * Implements byte streams over a file descriptor and over a growable memory block. Read and Write
 * may transfer less than asked; ReadBuffer and WriteBuffer repeat them until the whole count is
 * done or raise an error, and the copying, zero-filling and whole-file helpers build on those two.
 * Reading, writing and seeking share one position per stream, so the order of calls matters.
 */
#include "recordings/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/PosixFile.h"
#include "recordings/Errors.h"

namespace vl {

// ---- TStream ----

std::int64_t TStream::GetSize() {
  // Measures by seeking to the end and back, so the position is restored only if both later seeks
  // succeed.
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0) return;
  auto* p = static_cast<std::uint8_t*>(aBuffer);
  std::int64_t done = 0;
  while (done < aCount) {
    const std::int64_t n = Read(p + done, aCount - done);
    // A result of 0 must also raise, or a stream at its end would loop forever. Bytes already read
    // stay in aBuffer and the position stays advanced.
    if (n <= 0) throw EReadError();
    done += n;
  }
}

void TStream::WriteBuffer(const void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(aBuffer);
  std::int64_t done = 0;
  while (done < aCount) {
    const std::int64_t n = Write(p + done, aCount - done);
    if (n <= 0) throw EWriteError();
    done += n;
  }
}

std::int64_t TStream::CopyFrom(TStream& aSource, std::int64_t aCount) {
  // A count of zero or less means the whole source from its start, wherever its position was. An
  // explicit count copies from the current position.
  if (aCount <= 0) {
    aSource.SetPosition(0);
    aCount = aSource.Size();
  }
  // The buffer is capped at 1 MiB, so 2.5 MiB moves as 1, 1 and 0.5. If the source runs short,
  // EReadError is raised with the earlier chunks already written.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(aCount, 1 << 20)));
  std::int64_t left = aCount;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size()));
    aSource.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return aCount;
}

void TStream::WriteZeros(std::int64_t aCount) {
  static const std::uint8_t cZeros[4096] = {};
  while (aCount > 0) {
    // For example, 10000 zeros go out as 4096, 4096 and 1808.
    const std::int64_t n = std::min<std::int64_t>(aCount, sizeof cZeros);
    WriteBuffer(cZeros, n);
    aCount -= n;
  }
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& aFileName, TFileMode aMode) : fFileName(aFileName), fMode(aMode) {
  int flags = 0;
  switch (aMode) {
    case TFileMode::fmCreate: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmOpenRead: flags = O_RDONLY; break;
    case TFileMode::fmOpenReadWrite: flags = O_RDWR; break;
  }
  // Regular files only, and never waiting on a FIFO or a device that has the name.
  std::string error;
  int err = 0;
  TFd fd = OpenRegularFile(aFileName, flags, error, &err);
  if (!fd.Valid())
    throw EFOpenError(aFileName, err == EINVAL ? std::string("Not a regular file") : std::string(std::strerror(err)));
  // Release hands the descriptor to this object, whose destructor closes it; otherwise fd would
  // close it on leaving the constructor.
  fHandle = fd.Release();
}

TFileStream::~TFileStream() {
  if (fHandle >= 0) ::close(fHandle);
}

std::int64_t TFileStream::Read(void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0) return 0;
  auto* p = static_cast<std::uint8_t*>(aBuffer);
  std::int64_t done = 0;
  while (done < aCount) {
    // Capping each request at 1 GiB keeps the result within ssize_t even where that is 32 bits.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(aCount - done, 1 << 30));
    const ssize_t n = ::read(fHandle, p + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are reported as a short count rather than lost behind an exception; an
      // error raises only when nothing was transferred. Write follows the same rule.
      if (done > 0) break;
      throw EReadError(std::string("Stream read error: ") + std::strerror(errno));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(aBuffer);
  std::int64_t done = 0;
  while (done < aCount) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(aCount - done, 1 << 30));
    const ssize_t n = ::write(fHandle, p + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  int whence = SEEK_SET;
  if (aOrigin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (aOrigin == TSeekOrigin::soEnd) whence = SEEK_END;
  const off_t r = ::lseek(fHandle, static_cast<off_t>(aOffset), whence);
  if (r < 0) throw EStreamError(std::string("Stream seek error: ") + std::strerror(errno));
  return static_cast<std::int64_t>(r);
}

// Asks the descriptor, so unlike the TStream version it never moves the position.
std::int64_t TFileStream::GetSize() {
  struct stat st {};
  if (::fstat(fHandle, &st) != 0) throw EStreamError(std::string("Stream size error: ") + std::strerror(errno));
  return static_cast<std::int64_t>(st.st_size);
}

// ftruncate fills growth with zeros and leaves the position alone, so after shrinking it may lie
// past the end.
void TFileStream::SetSize(std::int64_t aNewSize) {
  if (aNewSize < 0 || ::ftruncate(fHandle, static_cast<off_t>(aNewSize)) != 0)
    throw EStreamError(std::string("Stream size error: ") + std::strerror(errno));
}

void TFileStream::Flush() {
  if (::fsync(fHandle) != 0) throw EWriteError(std::string("Stream flush error: ") + std::strerror(errno));
}

// ---- TMemoryStream ----

TMemoryStream::TMemoryStream(const void* aData, std::size_t aSize)
    : fData(static_cast<const std::uint8_t*>(aData), static_cast<const std::uint8_t*>(aData) + aSize) {}

std::int64_t TMemoryStream::Read(void* aBuffer, std::int64_t aCount) {
  const auto size = static_cast<std::int64_t>(fData.size());
  // Seek may have put the position past the end; that reads as end of data, not as an error.
  if (aCount <= 0 || fPosition < 0 || fPosition >= size) return 0;
  const std::int64_t n = std::min(aCount, size - fPosition);
  std::memcpy(aBuffer, fData.data() + fPosition, static_cast<std::size_t>(n));
  fPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0 || fPosition < 0) return 0;
  const std::int64_t end = fPosition + aCount;
  // Writing past the end zero-fills the gap: with 4 bytes held and the position at 6, writing 2
  // gives 8 bytes, with bytes 4 and 5 zero.
  if (end > static_cast<std::int64_t>(fData.size())) fData.resize(static_cast<std::size_t>(end));
  std::memcpy(fData.data() + fPosition, aBuffer, static_cast<std::size_t>(aCount));
  fPosition = end;
  return aCount;
}

std::int64_t TMemoryStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  std::int64_t base = 0;
  if (aOrigin == TSeekOrigin::soCurrent) base = fPosition;
  if (aOrigin == TSeekOrigin::soEnd) base = static_cast<std::int64_t>(fData.size());
  // The first test runs before the addition so that the sum cannot overflow. base is never
  // negative, so a negative offset needs only the check below zero.
  if ((aOffset > 0 && base > std::numeric_limits<std::int64_t>::max() - aOffset) || base + aOffset < 0)
    throw EStreamError("Stream seek error: invalid position");
  fPosition = base + aOffset;
  return fPosition;
}

void TMemoryStream::SetSize(std::int64_t aNewSize) {
  if (aNewSize < 0) throw EStreamError("Stream size error: negative size");
  fData.resize(static_cast<std::size_t>(aNewSize));
  // Pulls the position back so that the next write appends at the new end instead of regrowing the
  // block.
  if (fPosition > aNewSize) fPosition = aNewSize;
}

void TMemoryStream::Clear() {
  fData.clear();
  fPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& aFileName) {
  // If reading raises, the assignment never happens, and the old contents and position remain.
  fData = ReadFileBytes(aFileName);
  fPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& aFileName) const {
  // Written under a temporary name and renamed, so a crash never leaves half a file.
  const std::string tmp = aFileName + ".tmp";
  {
    TFileStream out(tmp, TFileMode::fmCreate);
    out.WriteBuffer(fData.data(), static_cast<std::int64_t>(fData.size()));
    // The data is forced to disk, and the file closed by the end of this block, before the rename
    // makes it visible under the final name.
    out.Flush();
  }
  if (std::rename(tmp.c_str(), aFileName.c_str()) != 0) {
    // Saved first because remove may overwrite errno.
    const std::string reason = std::strerror(errno);
    std::remove(tmp.c_str());
    throw EFOpenError(aFileName, reason);
  }
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& aFileName) {
  TFileStream in(aFileName, TFileMode::fmOpenRead);
  // The size is taken once: a file that shrinks before the read raises EReadError, and bytes
  // appended later are not included.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.Size()));
  in.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

}  // namespace vl
