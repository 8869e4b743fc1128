#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace Mossquill {

// A theme asked of an element; Default follows the desktop.
enum class ElementTheme : std::int32_t { Default = 0, Light = 1, Dark = 2 };

// The desktop's light or dark theme: the freedesktop appearance portal's "color-scheme" over D-Bus when the
// portal answers with a preference, else the emulated registry's "AppsUseLightTheme" (light unless it is the
// number 0). Changed is raised, on the UI thread, when either source changes what Current gives. Reading
// failures count as light; nothing here throws. UI thread only.
class SystemTheme : public QObject {
  Q_OBJECT

 public:
  static constexpr char PersonalizeKey[] =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  static constexpr char AppsValue[] = "AppsUseLightTheme";

  // Created on first use; watches both sources from then on.
  static SystemTheme& Shared();

  // Light or Dark, never Default.
  ElementTheme Current() const { return current_; }

  // The portal's "color-scheme": 1 prefers dark, 2 prefers light, anything else states no preference.
  static std::optional<ElementTheme> FromColorScheme(std::uint32_t scheme);
  // The registry's answer alone.
  static ElementTheme FromRegistry();

  // Test seam: a theme of its own that asks the portal on the bus at that address (the registry as ever).
  static std::unique_ptr<SystemTheme> OnBusForTests(const QString& address);
  ~SystemTheme() override;

  // Test seam: this theme in place of the desktop's (nothing: the desktop's again), raising Changed when
  // that changes Current.
  void StageForTests(std::optional<ElementTheme> theme);

 Q_SIGNALS:
  void Changed(Mossquill::ElementTheme theme);

 private:
  class Sources;
  // The session bus without an address.
  explicit SystemTheme(const QString& busAddress);
  void Refresh();

  ElementTheme current_ = ElementTheme::Light;
  std::optional<ElementTheme> staged_;
  std::optional<ElementTheme> portal_;
  Sources* sources_ = nullptr;
};

// The theme an element draws in: the one asked of it, else the desktop's; for markup as its "dark". The
// desktop is asked at the first read. UI thread only; nothing here throws.
class ThemeScope : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ Dark NOTIFY DarkChanged)

 public:
  explicit ThemeScope(QObject* parent = nullptr);

  ElementTheme Requested() const { return requested_; }
  void SetRequested(ElementTheme theme);
  // Light or Dark.
  ElementTheme Actual() const;
  bool Dark() const { return Actual() == ElementTheme::Dark; }

 Q_SIGNALS:
  void DarkChanged();
  // The actual theme changed, by request or by the desktop.
  void ActualChanged(Mossquill::ElementTheme theme);

 private:
  void Follow();

  ElementTheme requested_ = ElementTheme::Default;
  bool following_ = false;
  ElementTheme last_ = ElementTheme::Light;
};

}  // namespace Mossquill
