#include "station/list/StudyListModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHashFunctions>
#include <QLocale>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <utility>
#include <vector>

#include "foundation/ConstList.h"
#include "station/list/StudyListText.h"

namespace vl {
namespace {

template <typename T>
int Order(const T& aA, const T& aB) {
  return aA < aB ? -1 : aB < aA ? 1 : 0;
}

int CompareTexts(QStringView aA, QStringView aB) { return Order(aA.compare(aB, Qt::CaseSensitive), 0); }

// aA1 + aA2 against aB1 + aB2, without building the joined texts.
int CompareJoined(QStringView aA1, QStringView aA2, QStringView aB1, QStringView aB2) {
  const qsizetype lengthA = aA1.size() + aA2.size();
  const qsizetype lengthB = aB1.size() + aB2.size();
  const qsizetype common = std::min(lengthA, lengthB);
  for (qsizetype i = 0; i < common; ++i) {
    const char16_t a = i < aA1.size() ? aA1[i].unicode() : aA2[i - aA1.size()].unicode();
    const char16_t b = i < aB1.size() ? aB1[i].unicode() : aB2[i - aB1.size()].unicode();
    if (a != b) return a < b ? -1 : 1;
  }
  return Order(lengthA, lengthB);
}

int StatusKey(const TFileItem& aItem) { return int(aItem.Loaded) + 2 * int(aItem.New); }
int MessageKey(const TFileItem& aItem) { return int(aItem.Draft) + 2 * int(aItem.HasMessage); }

}  // namespace

QString ListDateTimeText(const TWallClock& aTime) {
  if (!aTime.IsValid()) return {};
  return QLocale().toString(aTime.Date(), QLocale::ShortFormat) + u' ' + aTime.Time().toString(QStringLiteral("hh:mm:ss"));
}

QString StudyListCellText(const TFileItem& aItem, int aColumn) {
  switch (aColumn) {
    case 0: return ListDateTimeText(aItem.ReceivedTime);
    case 1: return ListDateTimeText(aItem.StartRecordTime);
    case 2: return aItem.Organization;
    case 3: return aItem.DoctorName;
    case 4: return aItem.Name;
    case 5: return DurationText(aItem.EcgLength);
    case 6: return CableCodeText(aItem.CableCode);
    case 7: return StartCodeText(aItem.StartCode);
    case 8: return RecorderText(aItem.RecorderModel, aItem.RecorderNo);
    case 9: return StatusText(aItem.Loaded, aItem.New);
    case 10: return MessageMarkText(aItem.Draft, aItem.HasMessage);
    case 11: return PriorityText(aItem.Priority);
    case 12: return aItem.Important ? QString::fromStdU16String(ConstText(55)) : QString();
    default: return {};
  }
}

namespace {

bool IsTextColumn(int aColumn) { return aColumn == 2 || aColumn == 3 || aColumn == 4 || aColumn == 8; }

// The key of a column that is a number (every column but the texts).
std::int64_t NumberKey(const TFileItem& aItem, int aColumn) {
  switch (aColumn) {
    case 0: return aItem.ReceivedTime.Key();
    case 1: return aItem.StartRecordTime.Key();
    case 5: return aItem.EcgLength;
    case 6: return aItem.CableCode;
    case 7: return aItem.StartCode;
    case 9: return StatusKey(aItem);
    case 10: return MessageKey(aItem);
    case 11: return aItem.Priority;
    case 12: return aItem.Important ? 1 : 0;
    default: return 0;
  }
}

}  // namespace

int CompareByColumn(const TFileItem& aA, const TFileItem& aB, int aColumn) {
  switch (aColumn) {
    case 2: return CompareTexts(aA.Organization, aB.Organization);
    case 3: return CompareTexts(aA.DoctorName, aB.DoctorName);
    case 4: return CompareTexts(aA.Name, aB.Name);
    case 8: return CompareJoined(aA.RecorderModel, aA.RecorderNo, aB.RecorderModel, aB.RecorderNo);
    default: return Order(NumberKey(aA, aColumn), NumberKey(aB, aColumn));
  }
}

namespace {

// The text of a text column (the recorder column: model and number) as the rows hold it.
struct TTextOf {
  QStringView First;
  QStringView Second;
  bool operator==(const TTextOf& aOther) const { return First == aOther.First && Second == aOther.Second; }
};

TTextOf TextOf(const TFileItem& aItem, int aColumn) {
  switch (aColumn) {
    case 2: return {aItem.Organization, {}};
    case 3: return {aItem.DoctorName, {}};
    case 4: return {aItem.Name, {}};
    default: return {aItem.RecorderModel, aItem.RecorderNo};
  }
}

// For a text column, each row's rank among the column's texts in their order (CompareByColumn;
// equal texts share a rank), so that the sort compares numbers. The rows are grouped by their
// text (an open-addressing table), and only one row of each group is compared.
std::vector<std::int64_t> TextRanks(const TFileItems& aItems, int aColumn) {
  struct TSlot {
    TTextOf Text;
    std::size_t Hash = 0;
    std::int64_t Group = -1;
  };
  std::size_t size = 16;
  while (size < aItems.size() * 2) size *= 2;
  std::vector<TSlot> table(size);
  std::vector<std::int64_t> ranks(aItems.size());  // first the group of each row
  std::vector<const TFileItem*> groups;              // one row of each group
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    const TTextOf text = TextOf(*aItems[i], aColumn);
    const std::size_t hash = qHash(text.First) * 0x9E3779B97F4A7C15ULL ^ qHash(text.Second);
    std::size_t at = hash & (size - 1);
    while (table[at].Group >= 0 && (table[at].Hash != hash || !(table[at].Text == text))) at = (at + 1) & (size - 1);
    if (table[at].Group < 0) {
      table[at] = {text, hash, static_cast<std::int64_t>(groups.size())};
      groups.push_back(aItems[i].get());
    }
    ranks[i] = table[at].Group;
  }
  std::vector<std::size_t> order(groups.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return CompareByColumn(*groups[a], *groups[b], aColumn) < 0; });
  // Groups whose texts compare equal (the recorder's model and number read as one text, letters
  // that differ only in case) share a rank, as CompareByColumn has them equal.
  std::vector<std::int64_t> groupRank(groups.size());
  std::int64_t rank = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && CompareByColumn(*groups[order[k - 1]], *groups[order[k]], aColumn) != 0) ++rank;
    groupRank[order[k]] = rank;
  }
  for (std::int64_t& r : ranks) r = groupRank[static_cast<std::size_t>(r)];
  return ranks;
}

}  // namespace

void SortFileItems(TFileItems& aItems, int aColumn, bool aAscending) {
  if (aColumn < 0 || aColumn >= cStudyListColumns) return;
  // Each row's key is worked out once, not at every comparison: a number, or for a text column
  // the rank of its text. Ties go by the start of the recording, then by the order the rows came
  // in.
  const std::size_t n = aItems.size();
  std::vector<std::int64_t> keys = IsTextColumn(aColumn) ? TextRanks(aItems, aColumn) : std::vector<std::int64_t>(n);
  if (!IsTextColumn(aColumn))
    for (std::size_t i = 0; i < n; ++i) keys[i] = NumberKey(*aItems[i], aColumn);
  std::vector<std::int64_t> starts(n);
  for (std::size_t i = 0; i < n; ++i) starts[i] = aItems[i]->StartRecordTime.Key();
  const auto startOf = [&](std::uint32_t aRow) { return starts[aRow]; };
  std::vector<std::uint32_t> order(n);
  if (IsTextColumn(aColumn) && std::is_sorted(starts.begin(), starts.end(), std::greater<>())) {
    // The database's order (newest first), read backwards, is already the order of the ties: one
    // counting pass by rank sorts the rows.
    std::vector<std::uint32_t> count(n + 1, 0);
    for (const std::int64_t k : keys) ++count[static_cast<std::size_t>(k) + 1];
    for (std::size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
    for (std::size_t i = n; i-- > 0;) order[count[static_cast<std::size_t>(keys[i])]++] = static_cast<std::uint32_t>(i);
    // Rows that started at the same moment keep the order they came in.
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && keys[order[j]] == keys[order[i]] && startOf(order[j]) == startOf(order[i])) ++j;
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      const std::int64_t sa = startOf(a), sb = startOf(b);
      return sa != sb ? sa < sb : a < b;
    });
  }
  TFileItems sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = std::move(aItems[order[i]]);
  aItems.swap(sorted);
  if (!aAscending) std::reverse(aItems.begin(), aItems.end());
}

TStudyListModel::TStudyListModel(QObject* aParent) : QAbstractTableModel(aParent) {}

TStudyListModel::~TStudyListModel() {
  if (fReleasing.valid()) fReleasing.wait();
}

void TStudyListModel::SetItems(TFileItems aItems) {
  beginResetModel();
  TFileItems old = std::exchange(fItems, std::move(aItems));
  endResetModel();
  // Releasing the rows of a large list keeps the window thread for long (a hundred thousand rows
  // and their texts scattered in memory): it is done on a thread beside it, which the next
  // release and the model's end wait for.
  if (fReleasing.valid()) fReleasing.wait();
  if (old.size() >= cReleaseAside)
    fReleasing = std::async(std::launch::async, [rows = std::move(old)]() mutable { rows.clear(); });
}

TFileItem* TStudyListModel::Item(int aRow) const {
  return aRow >= 0 && static_cast<std::size_t>(aRow) < fItems.size() ? fItems[aRow].get() : nullptr;
}

int TStudyListModel::RowOf(const QString& aFileName) const {
  for (std::size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i]->FileName == aFileName) return static_cast<int>(i);
  return -1;
}

void TStudyListModel::RowChanged(int aRow) {
  if (!Item(aRow)) return;
  emit dataChanged(index(aRow, 0), index(aRow, cStudyListColumns - 1));
}

int TStudyListModel::rowCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : static_cast<int>(fItems.size());
}

int TStudyListModel::columnCount(const QModelIndex& aParent) const { return aParent.isValid() ? 0 : cStudyListColumns; }

QVariant TStudyListModel::data(const QModelIndex& aIndex, int aRole) const {
  const TFileItem* item = Item(aIndex.row());
  if (!item || aIndex.column() < 0 || aIndex.column() >= cStudyListColumns) return {};
  switch (aRole) {
    case Qt::DisplayRole: return StudyListCellText(*item, aIndex.column());
    case Qt::FontRole: {
      if (!item->New) return {};
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    case Qt::ForegroundRole: return item->HasError ? QVariant(QBrush(Qt::red)) : QVariant();
    case Qt::BackgroundRole: return QBrush(QColor::fromRgb(aIndex.row() % 2 ? cOddRowColour : 0xFFFFFFu));
    default: return {};
  }
}

QVariant TStudyListModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
  const bool caption = aOrientation == Qt::Horizontal && aRole == Qt::DisplayRole;
  return caption && aSection >= 0 && aSection < cStudyListColumns ? QVariant(fCaptions[aSection]) : QVariant();
}

// The language resources set the captions (no hints: the list's columns have none).
bool TStudyListModel::setHeaderData(int aSection, Qt::Orientation aOrientation, const QVariant& aValue, int aRole) {
  const bool caption = aOrientation == Qt::Horizontal && (aRole == Qt::DisplayRole || aRole == Qt::EditRole);
  if (!caption || aSection < 0 || aSection >= cStudyListColumns) return false;
  fCaptions[aSection] = aValue.toString();
  emit headerDataChanged(aOrientation, aSection, aSection);
  return true;
}

}  // namespace vl
