#pragma once

#include <QColor>
#include <QVariantList>
#include <optional>
#include <string>
#include <vector>

namespace Mossquill {

// The still picture of an inbox that the page overlay shows while the page loads, as records the markup's
// repeaters draw: a side column (a heading, a wide button, two groups of short lines) and a main column (a
// heading and five message rows). Sizes are device-independent pixels. Plain values; nothing here fails.

enum class SkeletonKind { Bar, Ellipse, Spacer };
enum class SkeletonAlignment { Left, Stretch };

// A rounded bar, a round picture or an empty gap.
struct SkeletonShape {
  SkeletonKind Kind = SkeletonKind::Bar;
  QColor Fill;                  // invalid for a gap
  std::optional<double> Width;  // none: automatic (a stretched bar fills the panel's width)
  double Height = 0;
  double Radius = 0;  // both corner radii
  SkeletonAlignment Alignment = SkeletonAlignment::Left;
  double MarginBottom = 0;

  bool operator==(const SkeletonShape&) const = default;
  std::string ToString() const;
};

// One text line of a message row: a bar over Fraction of the text column's width.
struct SkeletonLine {
  double Fraction = 0;
  double Opacity = 1;
  double Height = 0;
  double Radius = 0;
  QColor Fill;

  bool operator==(const SkeletonLine&) const = default;
  std::string ToString() const;
};

// A message row: the round picture, then a column of text lines.
struct SkeletonRow {
  SkeletonShape Picture;
  double ColumnSpacing = 0;  // between the picture and the text column
  double LineSpacing = 0;
  double TopMargin = 0;  // of the text column
  std::vector<SkeletonLine> Lines;

  bool operator==(const SkeletonRow&) const = default;
  std::string ToString() const;
};

struct Skeleton {
  static const QColor SideInk;
  static const QColor LineInk;
  static const QColor PictureInk;
  static constexpr double SideColumnWidth = 289;
  // Narrower overlays drop the side column.
  static constexpr double NarrowBelow = 768;

  std::vector<SkeletonShape> Side;
  SkeletonShape Heading;
  std::vector<SkeletonRow> Rows;

  // A bar aligned left; no width leaves it automatic.
  static SkeletonShape Bar(const QColor& fill, std::optional<double> width, double height, double radius);
  static Skeleton Build();

  // The records as the markup reads them: lists of maps with the members' names in lower camel case.
  static QVariantList ToVariant(const std::vector<SkeletonShape>& shapes);
  static QVariantList ToVariant(const std::vector<SkeletonRow>& rows);

  bool operator==(const Skeleton&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill
