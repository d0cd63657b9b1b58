#include "station/list/StudyListModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLocale>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "foundation/ConstList.h"
#include "station/list/StudyListText.h"

namespace vl {
namespace {

// A local wall-clock date-time as a number that orders like it; invalid (zero) values first.
// Date and time are read directly, with no time-zone work, so that sorting many rows stays cheap.
std::int64_t WallClockKey(const QDateTime& aTime) {
  if (!aTime.isValid()) return std::numeric_limits<std::int64_t>::min();
  return aTime.date().toJulianDay() * 86400000 + aTime.time().msecsSinceStartOfDay();
}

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

QString ListDateTimeText(const QDateTime& aTime) {
  if (!aTime.isValid()) return {};
  return QLocale().toString(aTime.date(), QLocale::ShortFormat) + u' ' + aTime.time().toString(QStringLiteral("hh:mm:ss"));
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

int CompareByColumn(const TFileItem& aA, const TFileItem& aB, int aColumn) {
  switch (aColumn) {
    case 0: return Order(WallClockKey(aA.ReceivedTime), WallClockKey(aB.ReceivedTime));
    case 1: return Order(WallClockKey(aA.StartRecordTime), WallClockKey(aB.StartRecordTime));
    case 2: return CompareTexts(aA.Organization, aB.Organization);
    case 3: return CompareTexts(aA.DoctorName, aB.DoctorName);
    case 4: return CompareTexts(aA.Name, aB.Name);
    case 5: return Order(aA.EcgLength, aB.EcgLength);
    case 6: return Order(aA.CableCode, aB.CableCode);
    case 7: return Order(aA.StartCode, aB.StartCode);
    case 8: return CompareJoined(aA.RecorderModel, aA.RecorderNo, aB.RecorderModel, aB.RecorderNo);
    case 9: return Order(StatusKey(aA), StatusKey(aB));
    case 10: return Order(MessageKey(aA), MessageKey(aB));
    case 11: return Order(aA.Priority, aB.Priority);
    case 12: return Order(int(aA.Important), int(aB.Important));
    default: return 0;
  }
}

void SortFileItems(TFileItems& aItems, int aColumn, bool aAscending) {
  if (aColumn < 0 || aColumn >= cStudyListColumns) return;
  std::sort(aItems.begin(), aItems.end(), [aColumn](const auto& aA, const auto& aB) {
    const int order = CompareByColumn(*aA, *aB, aColumn);
    if (order != 0) return order < 0;
    return WallClockKey(aA->StartRecordTime) < WallClockKey(aB->StartRecordTime);
  });
  if (!aAscending) std::reverse(aItems.begin(), aItems.end());
}

TStudyListModel::TStudyListModel(QObject* aParent) : QAbstractTableModel(aParent) {}

TStudyListModel::~TStudyListModel() = default;

void TStudyListModel::SetItems(TFileItems aItems) {
  beginResetModel();
  fItems = std::move(aItems);
  endResetModel();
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
