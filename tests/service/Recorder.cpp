#include "Recorder.h"

#include <algorithm>

#include "Json.h"

namespace Mossquill {

void Recorder::Record(const HttpRequest& request) {
  requests_.push_back(request);
  Q_EMIT Recorded();
}

void Recorder::Clear() {
  requests_.clear();
}

std::vector<HttpRequest> Recorder::Requests(std::optional<std::string_view> path) const {
  if (!path) return requests_;
  std::vector<HttpRequest> out;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
               [&](const HttpRequest& r) { return r.Path == *path; });
  return out;
}

std::size_t Recorder::Count(std::optional<std::string_view> path) const {
  if (!path) return requests_.size();
  return std::size_t(std::count_if(requests_.begin(), requests_.end(),
                                   [&](const HttpRequest& r) { return r.Path == *path; }));
}

std::string Recorder::ToJson(const std::vector<HttpRequest>& requests) {
  Core::JsonWriter json;
  json.StartObject();
  json.Key("requests");
  json.StartArray();
  for (const auto& request : requests) {
    json.StartObject();
    json.String("method", request.Method);
    json.String("path", request.Path);
    json.String("query", request.Query);
    json.Key("headers");
    json.StartArray();
    for (const auto& [name, value] : request.Headers) {
      json.StartObject();
      json.String("name", name);
      json.String("value", value);
      json.EndObject();
    }
    json.EndArray();
    // Bodies that are not UTF-8 show U+FFFD in place of the bad bytes.
    json.String("body", request.Body);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Take();
}

}  // namespace Mossquill
