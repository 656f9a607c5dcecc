#pragma once
// The grid drawn on a whole bitmap in memory, by the plan and row routine the job marks
// with: the picture the streamed marking must write, byte for byte, once saved.

#include "grid/DrawGrid.h"
#include "reference/Bitmap.h"

namespace tramelka {

// The plan for marking this image, which is not changed.
GridPlan PlanGrid(const TBitmap& unmarked);

// Marks the bitmap by the plan PlanGrid gave for it: re-stores it as 24 bits per pixel or
// at the larger indexed depth, or gives it the grown palette, as the plan says, then marks
// every row.
void DrawGrid(TBitmap& bitmap, const GridPlan& plan, const RowNotification& onRow);
void DrawGrid(TBitmap& bitmap, const RowNotification& onRow);

}  // namespace tramelka
