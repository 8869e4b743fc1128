#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Exchange.h"

namespace Mossquill {

// Maps a method and a path to the handler that answers it. A pattern is a path whose "*" segments match
// any one segment; the matched segments reach the handler as the exchange's captures. Where several patterns
// match, the one with the fewest "*" answers ("/inbox/compose" before "/inbox/*"), whatever the order they
// were added in. A GET route also answers HEAD.
class Router {
 public:
  using Handler = std::function<void(Exchange)>;

  void Add(std::string_view method, std::string_view pattern, Handler handler);
  // Answers 404 when no pattern matches the path and 405 when one matches but not for this method.
  void Dispatch(Exchange exchange) const;

 private:
  struct Route {
    std::string Method;
    std::vector<std::string> Segments;
    Handler Handle;
  };
  static std::vector<std::string> Split(std::string_view path);
  static bool Matches(const Route& route, const std::vector<std::string>& segments,
                      std::vector<std::string>& captures);
  std::vector<Route> routes_;
};

}  // namespace Mossquill
