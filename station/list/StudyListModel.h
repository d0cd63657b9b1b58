#pragma once
// The study list as a Qt model: the rows of a refill (TFileItem, owned here) in their sorted
// order, thirteen columns of texts made on demand for the visible rows only, the row fonts and
// colours, and the column captions (the language resources set them through setHeaderData).
// The sort of the rows by a column lives here too: the column's key, ties by the start of the
// recording ascending, and a descending sort is the ascending one reversed as a whole.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <array>
#include <future>
#include <memory>
#include <vector>

#include "station/archive/FileItem.h"

namespace vl {

using TFileItems = std::vector<std::unique_ptr<TFileItem>>;

inline constexpr int cStudyListColumns = 13;
// Background of the odd rows (the even ones are white).
inline constexpr unsigned cOddRowColour = 0xF5F5F5;

// A date-time as the list shows it: the locale's short date, a blank and hh:mm:ss; empty for an
// invalid (zero) value.
QString ListDateTimeText(const TWallClock& aTime);
// The text of one cell of the list (columns 0..12); empty for another column.
QString StudyListCellText(const TFileItem& aItem, int aColumn);
// Negative, 0 or positive as the key of aColumn orders aA before, with or after aB (texts by
// UTF-16 code units with letter case, numbers, flags and date-times by value; the recorder
// column compares model and number as one text). 0 for a column outside 0..12.
int CompareByColumn(const TFileItem& aA, const TFileItem& aB, int aColumn);
// Sorts by aColumn (0..12; any other value keeps the order as it is): the column's key, ties by
// StartRecordTime ascending, then by the order the rows had; then, when not aAscending, the whole
// list is reversed. Each row's key is worked out once.
void SortFileItems(TFileItems& aItems, int aColumn, bool aAscending);

class TStudyListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TStudyListModel(QObject* aParent = nullptr);
  ~TStudyListModel() override;

  // The rows of a refill replace every row (a model reset). The rows of a large list that they
  // replace are released on a thread of their own.
  void SetItems(TFileItems aItems);
  const TFileItems& Items() const { return fItems; }
  TFileItems& Items() { return fItems; }
  // The item of a row, or null outside the rows.
  TFileItem* Item(int aRow) const;
  // The row of the first item with exactly this file name, or -1.
  int RowOf(const QString& aFileName) const;
  // Tells the views that the texts and looks of a row changed (after a change of its flags).
  void RowChanged(int aRow);

  int rowCount(const QModelIndex& aParent = {}) const override;
  int columnCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole = Qt::DisplayRole) const override;
  bool setHeaderData(int aSection, Qt::Orientation aOrientation, const QVariant& aValue,
                     int aRole = Qt::EditRole) override;

 private:
  // Lists of this many rows or more are released beside the window thread.
  static constexpr std::size_t cReleaseAside = 10000;
  TFileItems fItems;
  std::array<QString, cStudyListColumns> fCaptions;
  std::future<void> fReleasing;
};

}  // namespace vl
