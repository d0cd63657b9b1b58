#pragma once
// The tagged container: a 15-byte file header, the index tag at offset 15, the header tags, the
// cluster tag that opens the data area, and the trailer tags (cue index and conclusion) at the
// end of the file. TContainer loads and stores the header and trailer tags; the data blocks are
// read and written by the record file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recordings/Stream.h"
#include "recordings/formats/ContainerTypes.h"
#include "recordings/formats/Tag.h"
#include "recordings/formats/TagData.h"

namespace vl {

// A tag that the last Load could not read: its id, the offset the index gave, and why.
struct TTagLoadFault {
  std::uint8_t TagId = 0;
  std::int64_t Offset = 0;
  std::string Reason;
};

class TContainer {
 public:
  TContainer();
  ~TContainer();
  TContainer(const TContainer&) = delete;
  TContainer& operator=(const TContainer&) = delete;

  // Frees every tag; HeaderIsLoad := false. The index keeps its entries.
  void Clear();
  // The first tag of the list with that id, or nullptr.
  TTag* FindTag(std::uint8_t aTagId) const;
  // FindTag, or a new tag from the factory appended to the list; nullptr for an unknown id.
  TTag* BuildTEG(std::uint8_t aTagId);
  template <typename T>
  T* BuildTEG() {
    return dynamic_cast<T*>(BuildTEG(T::cTagId));
  }
  template <typename T>
  T* FindTag() const {
    return dynamic_cast<T*>(FindTag(T::cTagId));
  }

  // Reads the file header (EFileSignCorrupted for a foreign file), the index tag at offset 15
  // (its errors propagate), then every indexed tag the factory knows at its offset. A tag whose
  // read fails keeps what it read before the error; loading goes on with the next entry.
  void Load(TStream& aInput);
  // Writes the file header, the index, the header tags in list order with the cluster tag last,
  // then the index again at offset 15 with the final offsets.
  void Store(TStream& aOutput);
  // Appends the trailer tags at the end of the stream, then Store.
  void StoreAdditional(TStream& aOutput);

  bool HeaderIsLoad() const { return fHeaderIsLoad; }
  // The tags the last Load could not read (each kept what it read before the error).
  const std::vector<TTagLoadFault>& LoadFaults() const { return fLoadFaults; }
  // The fault of that tag in the last Load, or nullptr.
  const TTagLoadFault* LoadFault(std::uint8_t aTagId) const;
  const TFileHeaderRec& FileHeaderRec() const { return fFileHeaderRec; }
  TMetaSeek& MetaSeek() { return *fMetaSeek; }
  const std::vector<std::unique_ptr<TTag>>& Tags() const { return fTags; }

 private:
  void UpdateIndex();

  TFileHeaderRec fFileHeaderRec;
  std::vector<std::unique_ptr<TTag>> fTags;
  std::unique_ptr<TMetaSeek> fMetaSeek;
  bool fHeaderIsLoad = false;
  std::vector<TTagLoadFault> fLoadFaults;
};

}  // namespace vl
