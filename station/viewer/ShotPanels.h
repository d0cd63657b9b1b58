#pragma once
// A sheet showing the signal view's controls over a piece of ECG grid, for `vltool shot panels`:
// the button bar with its panels (filters 13 down), the arrow row, a channel label and a ruler.

#include <QWidget>
#include <memory>

namespace vl {

std::unique_ptr<QWidget> MakeShotPanels();

}  // namespace vl
