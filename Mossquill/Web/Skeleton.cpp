#include "Web/Skeleton.h"

#include <QVariantMap>
#include <array>
#include <sstream>

namespace Mossquill {

namespace {

const char* NameOf(SkeletonKind kind) {
  switch (kind) {
    case SkeletonKind::Bar:
      return "Bar";
    case SkeletonKind::Ellipse:
      return "Ellipse";
    case SkeletonKind::Spacer:
      return "Spacer";
  }
  return "?";
}

std::string ColorText(const QColor& color) {
  return color.isValid() ? color.name(QColor::HexArgb).toStdString() : "none";
}

QVariantMap ToMap(const SkeletonShape& shape) {
  QVariantMap map{{"kind", QString::fromLatin1(NameOf(shape.Kind)).toLower()},
                  {"height", shape.Height},
                  {"radius", shape.Radius},
                  {"stretch", shape.Alignment == SkeletonAlignment::Stretch},
                  {"marginBottom", shape.MarginBottom}};
  if (shape.Fill.isValid()) map.insert("fill", shape.Fill);
  if (shape.Width) map.insert("width", *shape.Width);
  return map;
}

// A message row's text lines: one per fraction, the third one fainter.
SkeletonRow Row(std::array<double, 3> fractions) {
  SkeletonRow row;
  row.Picture = {SkeletonKind::Ellipse, Skeleton::PictureInk, 36, 36, 0, SkeletonAlignment::Left, 0};
  row.ColumnSpacing = 14;
  row.LineSpacing = 9;
  row.TopMargin = 2;
  for (std::size_t i = 0; i < fractions.size(); ++i)
    row.Lines.push_back({fractions[i], i < 2 ? 1.0 : 0.7, 12, 6, Skeleton::LineInk});
  return row;
}

}  // namespace

const QColor Skeleton::SideInk(235, 230, 220);
const QColor Skeleton::LineInk(239, 237, 232);
const QColor Skeleton::PictureInk(241, 238, 232);

std::string SkeletonShape::ToString() const {
  std::ostringstream out;
  out << "SkeletonShape { Kind = " << NameOf(Kind) << ", Fill = " << ColorText(Fill)
      << ", Width = " << (Width ? std::to_string(*Width) : "auto") << ", Height = " << Height
      << ", Radius = " << Radius
      << ", Alignment = " << (Alignment == SkeletonAlignment::Left ? "Left" : "Stretch")
      << ", MarginBottom = " << MarginBottom << " }";
  return out.str();
}

std::string SkeletonLine::ToString() const {
  std::ostringstream out;
  out << "SkeletonLine { Fraction = " << Fraction << ", Opacity = " << Opacity << ", Height = " << Height
      << ", Radius = " << Radius << ", Fill = " << ColorText(Fill) << " }";
  return out.str();
}

std::string SkeletonRow::ToString() const {
  std::ostringstream out;
  out << "SkeletonRow { Picture = " << Picture.ToString() << ", ColumnSpacing = " << ColumnSpacing
      << ", LineSpacing = " << LineSpacing << ", TopMargin = " << TopMargin << ", Lines = [";
  for (std::size_t i = 0; i < Lines.size(); ++i) out << (i ? ", " : "") << Lines[i].ToString();
  out << "] }";
  return out.str();
}

std::string Skeleton::ToString() const {
  std::ostringstream out;
  out << "Skeleton { Side = [";
  for (std::size_t i = 0; i < Side.size(); ++i) out << (i ? ", " : "") << Side[i].ToString();
  out << "], Heading = " << Heading.ToString() << ", Rows = [";
  for (std::size_t i = 0; i < Rows.size(); ++i) out << (i ? ", " : "") << Rows[i].ToString();
  out << "] }";
  return out.str();
}

SkeletonShape Skeleton::Bar(const QColor& fill, std::optional<double> width, double height, double radius) {
  return {SkeletonKind::Bar, fill, width, height, radius, SkeletonAlignment::Left, 0};
}

Skeleton Skeleton::Build() {
  Skeleton skeleton;
  auto& side = skeleton.Side;
  side.push_back(Bar(SideInk, 180, 26, 8));
  SkeletonShape button = Bar(SideInk, std::nullopt, 34, 10);
  button.Alignment = SkeletonAlignment::Stretch;
  button.MarginBottom = 8;
  side.push_back(button);
  for (double width : {156, 117, 104, 130, 109}) side.push_back(Bar(SideInk, width, 12, 6));
  side.push_back({SkeletonKind::Spacer, QColor(), std::nullopt, 16, 0, SkeletonAlignment::Left, 0});
  for (double width : {143, 125, 114}) side.push_back(Bar(SideInk, width, 12, 6));

  skeleton.Heading = Bar(LineInk, 160, 22, 8);
  for (const auto& fractions : std::array<std::array<double, 3>, 5>{
           {{0.34, 0.62, 0.8}, {0.28, 0.7, 0.74}, {0.4, 0.55, 0.84}, {0.3, 0.66, 0.7}, {0.36, 0.58, 0.78}}})
    skeleton.Rows.push_back(Row(fractions));
  return skeleton;
}

QVariantList Skeleton::ToVariant(const std::vector<SkeletonShape>& shapes) {
  QVariantList list;
  for (const auto& shape : shapes) list.push_back(ToMap(shape));
  return list;
}

QVariantList Skeleton::ToVariant(const std::vector<SkeletonRow>& rows) {
  QVariantList list;
  for (const auto& row : rows) {
    QVariantList lines;
    for (const auto& line : row.Lines)
      lines.push_back(QVariantMap{{"fraction", line.Fraction},
                                  {"opacity", line.Opacity},
                                  {"height", line.Height},
                                  {"radius", line.Radius},
                                  {"fill", line.Fill}});
    list.push_back(QVariantMap{{"picture", ToMap(row.Picture)},
                               {"columnSpacing", row.ColumnSpacing},
                               {"lineSpacing", row.LineSpacing},
                               {"topMargin", row.TopMargin},
                               {"lines", lines}});
  }
  return list;
}

}  // namespace Mossquill
