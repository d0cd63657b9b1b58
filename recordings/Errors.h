#pragma once
// Exception types of the recording layer. The texts are the ones the recordings code has
// always reported (callers and logs compare them), so they stay as they are.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vl {

// Base of every error the recording layer raises on purpose.
class ERecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- streams ----

// A stream could not deliver or take the bytes asked for.
class EStreamError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
  using EStreamError::EStreamError;
};
// A file stream could not be opened; the text names the file and the system's reason.
class EFOpenError : public EStreamError {
 public:
  EFOpenError(const std::string& aFileName, const std::string& aReason)
      : EStreamError("Cannot open file \"" + aFileName + "\". " + aReason) {}
};

// ---- rings ----

// Ring stream misuse: a write larger than the ring, a read of bytes already overwritten.
class ECircularStreamError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
  static ECircularStreamError CountExceedsCapacity() {
    return ECircularStreamError("TCircularStream Error Count > fCapacity");
  }
  static ECircularStreamError Overrun() {
    return ECircularStreamError("TCircularStream Error (fSize - fPosition) > fCapacity");
  }
};

// An item ring read at an index it does not hold.
class EListIndexOutOfBounds : public ERecordingError {
 public:
  EListIndexOutOfBounds(std::int64_t aSlot, std::int64_t aStart, std::int64_t aEnd)
      : ERecordingError("List index out of bounds (" + std::to_string(aSlot) + "), start " +
                        std::to_string(aStart) + ", end " + std::to_string(aEnd)) {}
};

// ---- tagged container ----

// Base of the container's format errors: a corrupt or foreign file.
class EContainerError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};
class EFileSignCorrupted : public EContainerError {
 public:
  EFileSignCorrupted() : EContainerError("File Sign Corrupted") {}
};
class ETagMagicError : public EContainerError {
 public:
  explicit ETagMagicError(unsigned aMagic)
      : EContainerError("HeaderRec.Magic <> cTagMagic " + std::to_string(aMagic) + "!=38") {}
};
class ETagVersionError : public EContainerError {
 public:
  ETagVersionError() : EContainerError("Current version not support") {}
};
// A count or size read from a file that the bytes present cannot hold.
class ETruncatedError : public EContainerError {
 public:
  using EContainerError::EContainerError;
};

// ---- record file ----

// An internal consistency check of the recording failed (a block list with holes or overlaps).
class EAssertionFailed : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};
// A caller handed the record file something it cannot store (wrong channel count, a layout
// the writer does not produce).
class ERecordFileError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};

}  // namespace vl
