#pragma once
// TAsyncStreamHelper: one source stream (not owned) shared by a writer thread and a reader
// thread. Each gets a TPostitionStream with a position of its own; every seek-and-transfer pair
// on the source runs under one lock. A reader that asks beyond what the writer has written gets
// fewer bytes (or none): the helper does not wait for the writer.

#include <cstdint>
#include <memory>
#include <mutex>

#include "recordings/Stream.h"

namespace vl::link {

class TAsyncStreamHelper;

class TPostitionStream : public TStream {
 public:
  explicit TPostitionStream(TAsyncStreamHelper& aOwner) : fOwnerStream(aOwner) {}

  std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t GetSize() override;

 private:
  std::int64_t fPosition = 0;  // used by one thread only
  TAsyncStreamHelper& fOwnerStream;
};

class TAsyncStreamHelper {
 public:
  explicit TAsyncStreamHelper(TStream& aSrcStream);
  TAsyncStreamHelper(const TAsyncStreamHelper&) = delete;
  TAsyncStreamHelper& operator=(const TAsyncStreamHelper&) = delete;

  std::int64_t ReadPos(std::int64_t aPos, void* aBuffer, std::int64_t aCount);
  std::int64_t WritePos(std::int64_t aPos, const void* aBuffer, std::int64_t aCount);
  std::int64_t Size();

  TPostitionStream& ReadStream() { return *fReadStream; }
  TPostitionStream& WriteStream() { return *fWriteStream; }

 private:
  std::mutex fCriticalSection;
  TStream& fSrcStream;
  std::unique_ptr<TPostitionStream> fReadStream, fWriteStream;
};

}  // namespace vl::link
