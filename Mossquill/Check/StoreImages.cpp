#include "Check/StoreImages.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Check/Scenes.h"
#include "Errors.h"
#include "NotificationText.h"
#include "Platform/Runtime/Delay.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/Views/AppIcon.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/Markup.h"
#include "Platform/Views/MarkupView.h"
#include "UI/SettingsView.h"
#include "UI/WindowFrame.h"
#include "Web/PanelBand.h"

namespace Mossquill {

namespace {

using Core::NotificationText;

constexpr char CaptionsAddress[] = "ms-appx:///UI/StoreCaptions.xaml";
constexpr char TrayAddress[] = "ms-appx:///UI/StoreTray.xaml";
constexpr char MenuAddress[] = "ms-appx:///UI/StoreMenu.xaml";
constexpr char NotificationAddress[] = "ms-appx:///UI/StoreNotification.xaml";

// Segoe Fluent Icons code points.
constexpr char16_t CloseGlyph = 0xE8BB;
constexpr char16_t MinimizeGlyph = 0xE921;

QString Glyph(char16_t code) {
  return QString(QChar(code));
}

int Round(double value) {
  return static_cast<int>(std::nearbyint(value));
}

std::string Hex8(std::int32_t code) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<std::uint32_t>(code));
  return text;
}

std::string FailureLine(const std::string& name, std::exception_ptr error) {
  const Core::ErrorFacts facts = Core::Describe(error);
  const auto colon = facts.Kind.rfind("::");
  const std::string kind = colon == std::string::npos ? facts.Kind : facts.Kind.substr(colon + 2);
  return "store shot " + name + " failed: " + kind + " 0x" + Hex8(facts.Code) + " " + facts.Message + "\n" +
         Faults::FullText(error);
}

double ImplicitHeight(const MarkupView& view) {
  return view.Root()->property("implicitHeight").toDouble();
}

// Caption buttons over the top right of a view's named element.
void AddCaptions(StoreElement& element, MarkupView& host, const QString& slot, QStringList glyphs) {
  auto captions = std::make_unique<StoreTexts>(QVariantMap{{QStringLiteral("Glyphs"), glyphs}});
  host.Present(slot, Markup::Resolve(CaptionsAddress), captions.get());
  element.ViewModels.push_back(std::move(captions));
}

StoreElement Mockup(const char* address, QVariantMap texts) {
  StoreElement element;
  auto model = std::make_unique<StoreTexts>(std::move(texts));
  auto view = std::make_unique<MarkupView>(address, model.get());
  element.Element = view.get();
  element.Height = [view = view.get()] { return ImplicitHeight(*view); };
  element.ViewModels.push_back(std::move(model));
  element.Views.push_back(std::move(view));
  return element;
}

QVariantMap Item(const QString& text, const QString& shortcut, bool bold, bool highlighted) {
  return {{QStringLiteral("text"), text},
          {QStringLiteral("shortcut"), shortcut},
          {QStringLiteral("bold"), bold},
          {QStringLiteral("highlighted"), highlighted},
          {QStringLiteral("separator"), false}};
}

QVariantMap Separator() {
  return {{QStringLiteral("text"), QString()},
          {QStringLiteral("shortcut"), QString()},
          {QStringLiteral("bold"), false},
          {QStringLiteral("highlighted"), false},
          {QStringLiteral("separator"), true}};
}

QVariantMap Icon(char16_t glyph, double centre, double size) {
  return {{QStringLiteral("glyph"), Glyph(glyph)},
          {QStringLiteral("center"), centre},
          {QStringLiteral("size"), size}};
}

// A scaled grab is drawn over pixels nobody cleared (the software scene graph leaves them as it found
// them), so a rounded card's corners and its translucent outline come out dark. Both are drawn again here
// from the card's own shape and colours, over a transparent ground; the grab supplies what lies within the
// outline. An element whose root is not a rounded rectangle is left as drawn.
QImage ClearCorners(const QImage& grab, const QObject& root) {
  const double radius = root.property("radius").toDouble();
  const double width = root.property("width").toDouble();
  const auto* border = qvariant_cast<QObject*>(root.property("border"));
  if (!(radius > 0) || !(width > 0) || !border || grab.isNull()) return grab;
  // In the grab's own pixels.
  const double scale = grab.width() / width;
  const double line = std::max(border->property("width").toDouble(), 0.0) * scale;
  const QRectF outer(0, 0, grab.width(), grab.height());
  const QRectF inner = outer.adjusted(line, line, -line, -line);
  const double innerRadius = std::max(radius * scale - line, 0.0);
  QPainterPath fill;
  fill.addRoundedRect(inner, innerRadius, innerRadius);
  // Two outlines under the even-odd rule: the ring between them.
  QPainterPath ring;
  ring.addRoundedRect(outer, radius * scale, radius * scale);
  ring.addRoundedRect(inner, innerRadius, innerRadius);
  QPainterPath trusted;
  trusted.addRoundedRect(inner.adjusted(1, 1, -1, -1), std::max(innerRadius - 1, 0.0),
                         std::max(innerRadius - 1, 0.0));

  QImage source = grab;
  source.setDevicePixelRatio(1);
  QImage image(grab.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // As the scene graph draws a rectangle: the fill within the outline, the outline beside it, not over it.
  // Added rather than laid over, so that the pixels the two edges share come out whole.
  painter.fillPath(fill, root.property("color").value<QColor>());
  painter.setCompositionMode(QPainter::CompositionMode_Plus);
  painter.fillPath(ring, border->property("color").value<QColor>());
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The grab is trusted a pixel inside the outline, where nothing but the fill lay under it.
  painter.setClipPath(trusted);
  painter.drawImage(QPointF(0, 0), source);
  painter.end();
  image.setDevicePixelRatio(grab.devicePixelRatio());
  return image;
}

}  // namespace

std::string StoreShots::Image::FileName() const {
  return Name + "@" + std::to_string(Scale) + "x.png";
}

std::string StoreShots::Image::ToString() const {
  return "Image { Name = " + Name + ", Build = " + (Build ? "set" : "none") +
         ", Width = " + std::to_string(Width) + ", Scale = " + std::to_string(Scale) + " }";
}

std::vector<StoreShots::Image> StoreShots::Images() {
  return {
      {"band", Band, 1040, 2}, {"settings", Settings, 600, 2},         {"tray", Tray, 640, 6},
      {"menu", Menu, 236, 6},  {"notification", Notification, 364, 6},
  };
}

std::unique_ptr<AppModel> StoreShots::Model() {
  auto model = AppModel::Staged();
  model->SetShortcut(Core::Shortcut{73, Core::Modifiers::Win | Core::Modifiers::Ctrl});
  Shots::Everything(*model);
  return model;
}

StoreElement StoreShots::Band() {
  StoreElement element;
  element.Model = Model();
  auto band = std::make_unique<PanelBand>(*element.Model);
  MarkupView& view = band->View();
  // As on the panel, the band's buttons leave the caption button its place.
  view.Find(QString::fromLatin1(PanelBand::ButtonRowName))->setProperty("marginRight", 46);
  AddCaptions(element, view, QString::fromLatin1(PanelBand::DragAreaName), {Glyph(CloseGlyph)});
  element.Element = &view;
  element.Height = [] { return 32.0; };
  // The band owns its markup, which reads the captions' texts: it ends first.
  element.Views.push_back(std::move(band));
  return element;
}

StoreElement StoreShots::Settings() {
  StoreElement element;
  element.Model = Model();
  auto settings = std::make_unique<SettingsView>(*element.Model);
  auto frame = std::make_unique<WindowFrame>();
  frame->SetIcon(AppIcon::Load(QStringLiteral("AppIcon-small.png")).value_or(QUrl()));
  frame->SetTitle(QStringLiteral("Mossquill Settings"));
  frame->SetView(WindowView{Markup::Resolve(SettingsView::Markup), settings.get()});
  frame->InitializeComponent();
  AddCaptions(element, frame->Markup(), QString::fromLatin1(WindowFrame::DragAreaName),
              {Glyph(MinimizeGlyph), Glyph(CloseGlyph)});
  element.Element = &frame->Markup();
  element.Height = [frame = frame.get()] { return 32 + std::ceil(frame->ViewPart().DesiredHeight()); };
  element.ViewModels.push_back(std::move(settings));
  element.Views.push_back(std::move(frame));
  return element;
}

StoreElement StoreShots::Tray() {
  return Mockup(TrayAddress,
                {{QStringLiteral("Icons"), QVariantList{Icon(0xE70E, 428, 12), Icon(0xE839, 496, 16),
                                                        Icon(0xE767, 522, 16), Icon(0xEA8F, 618, 16)}},
                 {QStringLiteral("Time"), QStringLiteral("10:24 AM")},
                 {QStringLiteral("Date"), QStringLiteral("12/8/2026")}});
}

StoreElement StoreShots::Menu() {
  const auto model = Model();
  const QVariantList items{
      Item(QStringLiteral("Open Mossquill"), QString::fromStdString(model->ShortcutText()), true, true),
      Item(QStringLiteral("New message"), QString(), false, false),
      Separator(),
      Item(QStringLiteral("Settings"), QString(), false, false),
      Item(QStringLiteral("About Mossquill"), QString(), false, false),
      Separator(),
      Item(QStringLiteral("Quit Mossquill"), QString(), false, false),
  };
  return Mockup(MenuAddress, {{QStringLiteral("Items"), items}});
}

StoreElement StoreShots::Notification() {
  const NotificationText::MailText mail = NotificationText::Mail(
      "Lena Harwick", "lena@alderway.example", "Alderway Goods", "Favours for our wedding",
      "Could you make sixty small candles in Sea Salt, ready to ship by 12 June?");
  const QStringList buttons{QStringLiteral("Send"),
                            QString::fromStdString(NotificationText::Title(NotificationText::Action::Done)),
                            QString::fromStdString(NotificationText::Title(NotificationText::Action::Read))};
  return Mockup(NotificationAddress,
                {{QStringLiteral("Icon"), AppIcon::Load(QStringLiteral("AppIcon.png")).value_or(QUrl())},
                 {QStringLiteral("App"), QStringLiteral("Mossquill")},
                 {QStringLiteral("Title"), QString::fromStdString(mail.Title)},
                 {QStringLiteral("Subject"), QString::fromStdString(mail.Subject)},
                 {QStringLiteral("Body"), QString::fromStdString(mail.Body)},
                 {QStringLiteral("Reply"), QStringLiteral("Yes, we can make sixty by 12 June.")},
                 {QStringLiteral("Buttons"), buttons}});
}

QCoro::Task<void> StoreShots::Draw(StoreElement& element, double width, int scale,
                                   std::filesystem::path path) {
  if (!element.Element) throw Core::InvalidOperationError("The picture has no element to draw.");
  MarkupView& view = *element.Element;
  view.Theme().SetRequested(ElementTheme::Light);
  auto window = std::make_unique<AppWindow>();
  std::exception_ptr failure;
  try {
    window->SetTitle(QStringLiteral("Mossquill"));
    view.PlaceOver(*window);
    const double rasterization = window->RasterizationScale();
    const auto fit = [&] {
      const double height = element.Height ? element.Height() : 0;
      window->ResizeClient(QSize(Round(width * rasterization), Round(std::max(height, 1.0) * rasterization)));
    };
    fit();
    window->Show(true);
    window->Activate();
    co_await Delay(SettleWait);
    // The view's height follows its content once laid out at the final width.
    fit();
    co_await Delay(std::chrono::milliseconds(50));
    QImage image = co_await view.Render(scale * rasterization);
    image.setDevicePixelRatio(rasterization);
    Shots::Save(ClearCorners(image, *view.Root()), path);
  } catch (...) {
    failure = std::current_exception();
  }
  window->Close();
  window.reset();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<int> StoreShots::Run(std::filesystem::path folder) {
  co_return co_await Run(std::move(folder), Images());
}

QCoro::Task<int> StoreShots::Run(std::filesystem::path folder, std::vector<Image> images) {
  std::filesystem::create_directories(folder);
  int drawn = 0;
  for (const Image& image : images) {
    std::exception_ptr failure;
    try {
      StoreElement element = image.Build();
      co_await Draw(element, image.Width, image.Scale, folder / image.FileName());
      ++drawn;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) Log::Warn(FailureLine(image.Name, failure));
  }
  Log::Info("store shots: " + std::to_string(drawn) + " of " + std::to_string(images.size()) + " drawn in " +
            folder.string());
  co_return drawn;
}

}  // namespace Mossquill
