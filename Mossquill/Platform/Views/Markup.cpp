/*
 * Maps a markup's package address to the qrc URL of its compiled QML file. Anything other than
 * exactly one listed view under /UI/ throws FormatError.
 */
#include "Platform/Views/Markup.h"

#include <algorithm>
#include <string>

#include "Errors.h"
#include "Text.h"
#include "Uri.h"

namespace Mossquill {

QUrl Markup::Resolve(std::string_view address) {
  // Declared to return QUrl so that return fail() compiles, even though the lambda always throws.
  const auto fail = [&]() -> QUrl {
    throw Core::FormatError("\"" + std::string(address) +
                            "\" is not the address of any markup of the program.");
  };
  const auto uri = Core::Uri::TryParse(address);
  if (!uri || uri->Scheme != "ms-appx" || !uri->HasAuthority() || !uri->Host.empty() ||
      !uri->UserInfo.empty() || uri->Port != -1 || !uri->Query.empty() || !uri->Fragment.empty()) {
    return fail();
  }
  const std::string_view path = uri->AbsolutePath;
  constexpr std::string_view folder = "/UI/", extension = ".xaml";
  if (!Core::Text::StartsWith(path, folder) || !Core::Text::EndsWith(path, extension)) return fail();
  // "/UI/PanelBand.xaml" gives "PanelBand"; "/UI/a/b.xaml" gives "a/b", which is not in Views and
  // fails.
  const auto name = path.substr(folder.size(), path.size() - folder.size() - extension.size());
  if (std::find(Views.begin(), Views.end(), name) == Views.end()) return fail();
  const std::string file = "UI/" + std::string(name) + ".qml";
  return QUrl(QString::fromUtf8(ResourceRoot.data(), qsizetype(ResourceRoot.size())) +
              QString::fromStdString(file));
}

}  // namespace Mossquill
