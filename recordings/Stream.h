#pragma once
// The byte stream shared by the recording formats: read, write, 64-bit seek and size, with
// file and memory implementations (the ring streams live in StreamCircular.h). Positions and
// counts are 64-bit throughout. None of the streams locks: one thread uses a stream at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"

namespace vl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to aCount bytes at the position and advances it; returns the count read (0 at or
  // past the end, for a negative count or position).
  virtual std::int64_t Read(void* aBuffer, std::int64_t aCount) = 0;
  // Writes aCount bytes at the position and advances it; returns the count written.
  virtual std::int64_t Write(const void* aBuffer, std::int64_t aCount) = 0;
  // Moves the position and returns the new one.
  virtual std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) = 0;
  virtual std::int64_t GetSize();
  // Not every stream can change its size; those raise EStreamError.
  virtual void SetSize(std::int64_t aNewSize);

  std::int64_t Size() { return GetSize(); }
  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t aPosition) { Seek(aPosition, TSeekOrigin::soBeginning); }

  // All-or-nothing forms: a short read raises EReadError, a short write EWriteError.
  void ReadBuffer(void* aBuffer, std::int64_t aCount);
  void WriteBuffer(const void* aBuffer, std::int64_t aCount);
  // Copies aCount bytes from aSource's position (aCount <= 0: the whole source from its start).
  std::int64_t CopyFrom(TStream& aSource, std::int64_t aCount);
  // Writes aCount zero bytes.
  void WriteZeros(std::int64_t aCount);

  // Little-endian fields at the position.
  template <typename T>
  T ReadLE() {
    unsigned char b[sizeof(T)];
    ReadBuffer(b, sizeof(T));
    return GetLE<T>(b);
  }
  template <typename T>
  void WriteLE(T aValue) {
    unsigned char b[sizeof(T)];
    PutLE<T>(b, aValue);
    WriteBuffer(b, sizeof(T));
  }
};

enum class TFileMode {
  fmCreate,         // created or truncated; read and write
  fmOpenRead,       // existing file, read only
  fmOpenReadWrite,  // existing file, read and write
};

// A file on disk, unbuffered (every call is one system call), so the size always reflects what
// another writer has appended meanwhile.
class TFileStream : public TStream {
 public:
  // aFileName is UTF-8. Raises EFOpenError, also for anything but a regular file (a FIFO is
  // refused without waiting for a writer).
  TFileStream(const std::string& aFileName, TFileMode aMode);
  ~TFileStream() override;

  std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t aNewSize) override;
  // Pushes written data to the disk; raises EWriteError when the system cannot.
  void Flush();
  int Fd() const { return fHandle; }

  const std::string& FileName() const { return fFileName; }
  TFileMode Mode() const { return fMode; }

 private:
  std::string fFileName;
  TFileMode fMode;
  int fHandle = -1;
};

// A growable block of memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> aBytes) : fData(std::move(aBytes)) {}
  TMemoryStream(const void* aData, std::size_t aSize);

  std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(fData.size()); }
  void SetSize(std::int64_t aNewSize) override;

  void Clear();
  const std::vector<std::uint8_t>& Bytes() const { return fData; }
  std::uint8_t* Memory() { return fData.data(); }
  void LoadFromFile(const std::string& aFileName);
  void SaveToFile(const std::string& aFileName) const;

 private:
  std::vector<std::uint8_t> fData;
  std::int64_t fPosition = 0;
};

// Reads a whole file into memory (raises EFOpenError / EReadError).
std::vector<std::uint8_t> ReadFileBytes(const std::string& aFileName);

}  // namespace vl
