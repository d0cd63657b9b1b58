#include "recordings/formats/Container.h"

#include <new>

#include "recordings/Errors.h"

namespace vl {

TContainer::TContainer() : fMetaSeek(std::make_unique<TMetaSeek>()) {}

TContainer::~TContainer() { Clear(); }

void TContainer::Clear() {
  fTags.clear();
  fHeaderIsLoad = false;
}

TTag* TContainer::FindTag(std::uint8_t aTagId) const {
  for (const auto& t : fTags)
    if (t->TagId() == aTagId) return t.get();
  return nullptr;
}

TTag* TContainer::BuildTEG(std::uint8_t aTagId) {
  if (TTag* t = FindTag(aTagId)) return t;
  std::unique_ptr<TTag> tag = TagFactory().BuildTag(aTagId);
  if (!tag) return nullptr;
  fTags.push_back(std::move(tag));
  return fTags.back().get();
}

void TContainer::Load(TStream& aInput) {
  aInput.SetPosition(0);
  std::uint8_t b[TFileHeaderRec::cSize] = {};
  const std::int64_t got = aInput.Read(b, sizeof b);
  const TFileHeaderRec header = TFileHeaderRec::FromBytes(b);
  if (got < 4 || !header.SignOk()) throw EFileSignCorrupted();
  if (got < static_cast<std::int64_t>(sizeof b)) throw ETruncatedError("File header truncated");
  fFileHeaderRec = header;
  fLoadFaults.clear();
  // The index always follows the file header; MetaseekOffset is not consulted.
  fMetaSeek->ReadExternal(aInput);
  // A copy: reading tags must not disturb the walk over the index.
  const std::map<std::uint8_t, std::int64_t> entries = fMetaSeek->MetaMap();
  for (const auto& [id, offset] : entries) {
    TTag* tag = BuildTEG(id);
    if (!tag) continue;
    if (tag->IsClusters()) fHeaderIsLoad = true;
    if (offset == 0) continue;
    try {
      aInput.SetPosition(offset);
      tag->ReadExternal(aInput);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // A damaged tag keeps what it read; the other tags still load.
      fLoadFaults.push_back(TTagLoadFault{id, offset, e.what()});
    }
  }
}

const TTagLoadFault* TContainer::LoadFault(std::uint8_t aTagId) const {
  for (const auto& i : fLoadFaults)
    if (i.TagId == aTagId) return &i;
  return nullptr;
}

void TContainer::UpdateIndex() {
  for (const auto& t : fTags) fMetaSeek->SetOffset(t->TagId(), t->Position());
}

void TContainer::Store(TStream& aOutput) {
  // The index's size is known from its entries, so the header tags are written first, behind
  // where it goes, and the file header and the index come last: a reader that does not wait for
  // the recording's lock sees either the old or the new index, each over whole tags.
  UpdateIndex();
  aOutput.SetPosition(cFileHeaderSize + fMetaSeek->GetSize());
  TTag* clusters = nullptr;
  for (const auto& t : fTags) {
    if (t->IsClusters()) {
      clusters = t.get();
      continue;
    }
    if (t->IsHeaderTag()) t->WriteExternal(aOutput);
  }
  if (clusters) clusters->WriteExternal(aOutput);
  const std::int64_t end = aOutput.Position();
  aOutput.SetPosition(0);
  std::uint8_t b[TFileHeaderRec::cSize];
  fFileHeaderRec.ToBytes(b);
  aOutput.WriteBuffer(b, sizeof b);
  UpdateIndex();
  fMetaSeek->WriteExternal(aOutput);
  // Callers continue behind the header tags (the record file pads from there).
  aOutput.SetPosition(end);
}

void TContainer::StoreAdditional(TStream& aOutput) {
  aOutput.Seek(0, TSeekOrigin::soEnd);
  for (const auto& t : fTags)
    if (t->IsTrailerTag()) t->WriteExternal(aOutput);
  // The trailer reaches the disk before the index points at it.
  if (auto* f = dynamic_cast<TFileStream*>(&aOutput)) f->Flush();
  Store(aOutput);
}

}  // namespace vl
