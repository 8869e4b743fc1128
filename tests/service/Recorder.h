#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Exchange.h"

namespace Mossquill {

// Every request the service received outside its control interface, in order of arrival, for tests to
// read back.
class Recorder : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  void Record(const HttpRequest& request);
  void Clear();
  // All requests, or those of one path (without the query).
  std::vector<HttpRequest> Requests(std::optional<std::string_view> path = std::nullopt) const;
  std::size_t Count(std::optional<std::string_view> path = std::nullopt) const;

  // {"requests":[{"method","path","query","headers":[{"name","value"}...],"body"}...]}
  static std::string ToJson(const std::vector<HttpRequest>& requests);

 Q_SIGNALS:
  void Recorded();

 private:
  std::vector<HttpRequest> requests_;
};

}  // namespace Mossquill
