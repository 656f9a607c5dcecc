/*
 * Plans the grid from a bitmap's unmarked rows, then re-stores the bitmap in the format or palette
 * the plan asks for and marks it in place, row by row from the top.
 */
#include "reference/DrawGrid.h"

namespace tramelka {

namespace {

// A bitmap's rows, straight from its buffer.
class BitmapRows final : public UnmarkedRows {
 public:
  explicit BitmapRows(const TBitmap& bitmap) : bitmap_(bitmap) {}
  const std::uint8_t* Row(std::int32_t y) override { return bitmap_.ScanLine(y); }
  const std::uint8_t* ScanRow(std::int32_t y) override { return bitmap_.ScanLine(y); }

 private:
  const TBitmap& bitmap_;
};

}  // namespace

GridPlan PlanGrid(const TBitmap& unmarked) {
  BitmapRows rows(unmarked);
  return PlanGrid(unmarked.Data(), rows);
}

void DrawGrid(TBitmap& bitmap, const GridPlan& plan, const RowNotification& onRow) {
  if (plan.output == GridPlan::Output::As24Bit) {
    bitmap.ConvertTo24Bit();
  } else if (plan.output == GridPlan::Output::Promoted) {
    const std::int32_t w = bitmap.Width();
    bitmap.ConvertRows(plan.format, [&](const std::uint8_t* from, std::uint8_t* to, std::size_t stride) {
      PromoteRow(plan, from, to, stride, w);
    });
    // ConvertRows keeps the old palette, so the grown one goes in afterwards, once the deeper
    // format has room for it.
    bitmap.SetPalette(plan.palette);
  } else if (plan.pass == GridPlan::Pass::Indexed && plan.palette != bitmap.Palette()) {
    bitmap.SetPalette(plan.palette);
  }
  const std::int32_t width = bitmap.Width();
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    // Called before the row is marked, and also for rows of zero width; if it throws, the rows
    // above y stay marked.
    if (onRow) onRow(y);
    if (width > 0) MarkRow(plan, bitmap.ScanLine(y), y, width);
  }
}

// The plan is complete before the first change to the bitmap, since the argument is evaluated
// before the call.
void DrawGrid(TBitmap& bitmap, const RowNotification& onRow) { DrawGrid(bitmap, PlanGrid(bitmap), onRow); }

}  // namespace tramelka
