#include "Router.h"

namespace Mossquill {

void Router::Add(std::string_view method, std::string_view pattern, Handler handler) {
  routes_.push_back({std::string(method), Split(pattern), std::move(handler)});
}

void Router::Dispatch(Exchange exchange) const {
  const auto& request = exchange.Request();
  const auto segments = Split(request.Path);
  bool pathKnown = false;
  const Route* chosen = nullptr;
  std::vector<std::string> chosenCaptures;
  for (const auto& route : routes_) {
    std::vector<std::string> captures;
    if (!Matches(route, segments, captures)) continue;
    pathKnown = true;
    const bool methodFits =
        route.Method == request.Method || (route.Method == "GET" && request.Method == "HEAD");
    // The route that names more of the path itself wins; of equals, the first added.
    if (!methodFits || (chosen && captures.size() >= chosenCaptures.size())) continue;
    chosen = &route;
    chosenCaptures = std::move(captures);
  }
  if (chosen) {
    exchange.SetCaptures(std::move(chosenCaptures));
    chosen->Handle(std::move(exchange));
  } else if (pathKnown) {
    exchange.ReplyError(405, "method_not_allowed",
                        request.Method + " is not served at " + request.Path + ".");
  } else {
    exchange.ReplyError(404, "not_found", "Nothing is served at " + request.Path + ".");
  }
}

std::vector<std::string> Router::Split(std::string_view path) {
  // "/a/b/" and "/a/b" are different addresses: the empty last segment is kept.
  std::vector<std::string> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const auto end = path.find('/', start);
    segments.emplace_back(
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return segments;
}

bool Router::Matches(const Route& route, const std::vector<std::string>& segments,
                     std::vector<std::string>& captures) {
  if (route.Segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (route.Segments[i] == "*") {
      if (segments[i].empty()) return false;
      captures.push_back(segments[i]);
    } else if (route.Segments[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace Mossquill
