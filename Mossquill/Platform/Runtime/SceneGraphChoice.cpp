/*
 * Decides once whether Qt Quick should draw in software. It does so only when the environment
 * chose no renderer and the platform is xcb. It then makes a throwaway OpenGL context on an
 * offscreen surface, reads GL_RENDERER, and switches to the software scene graph when the name
 * contains a known software rasterizer.
 */
#include "Platform/Runtime/SceneGraphChoice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "Platform/Runtime/LogSink.h"
#include "Text.h"

namespace Mossquill {

namespace {

// The environment chose a renderer (handed over by the entry).
std::atomic<bool> rendererChosen{false};

std::string RendererName() {
  QOpenGLContext context;
  if (QOpenGLContext* shared = QOpenGLContext::globalShareContext()) context.setShareContext(shared);
  // An empty name from any failed step counts as hardware, so Apply keeps the default.
  if (!context.create()) return {};
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::string renderer = name ? name : "";
  context.doneCurrent();
  return renderer;
}

}  // namespace

bool SceneGraphChoice::IsSoftwareRenderer(std::string_view renderer) {
  // Lower-casing makes the substring match ignore case; for example, "Software Rasterizer" still
  // matches.
  const std::string name = Core::Text::ToLowerAscii(renderer);
  static constexpr std::array<std::string_view, 4> Software{"llvmpipe", "softpipe", "swr",
                                                            "software rasterizer"};
  return std::any_of(Software.begin(), Software.end(),
                     [&name](std::string_view word) { return name.find(word) != std::string::npos; });
}

void SceneGraphChoice::KeepChosen(bool chosen) {
  rendererChosen = chosen;
}

void SceneGraphChoice::Apply() {
  // The entry's KeepChosen(true) leaves the environment's pick untouched.
  if (rendererChosen) return;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  const std::string renderer = RendererName();
  if (!IsSoftwareRenderer(renderer)) return;
  // Qt reads this when the first Quick window is made, so Apply must run before any window exists.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  LogSink::Info("scenes drawn in software: OpenGL here is " + renderer);
}

}  // namespace Mossquill
