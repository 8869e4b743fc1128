#include "SignInPages.h"

#include <optional>
#include <string>

#include "Service.h"
#include "Text.h"

namespace Mossquill {

namespace {

// A field of the form when the request posts one, else of the query.
std::optional<std::string> Field(const HttpRequest& request, std::string_view name) {
  return request.Method == "POST" ? FormField(request.Body, name) : request.QueryValue(name);
}

std::string ReturnOf(const HttpRequest& request) {
  const auto back = Field(request, "return");
  return back && SignInPages::IsOwnPath(*back) ? *back : std::string(Core::Service::StartPage);
}

// After a form's POST the browser is sent on with 303, so that it fetches the next page.
int RedirectStatus(const HttpRequest& request) {
  return request.Method == "POST" ? 303 : 302;
}

void SignIn(Sessions& sessions, Exchange e) {
  std::string user(Core::Text::Trim(Field(e.Request(), "user").value_or("")));
  if (user.empty()) user = "ada";
  if (user.size() > 64) return e.ReplyError(400, "bad_request", "A name is at most 64 characters.");
  const std::string token = sessions.Start(std::move(user));
  e.Reply(RedirectStatus(e.Request()), "", "",
          {{"Location", ReturnOf(e.Request())}, {"Set-Cookie", Sessions::Cookie(token)}});
}

void SignOut(Sessions& sessions, Exchange e) {
  sessions.End(e.Request());
  e.Reply(RedirectStatus(e.Request()), "", "",
          {{"Location", ReturnOf(e.Request())}, {"Set-Cookie", Sessions::Removal()}});
}

}  // namespace

bool SignInPages::IsOwnPath(std::string_view path) {
  return !path.empty() && path.front() == '/' && !path.starts_with("//") &&
         path.find('\\') == std::string_view::npos;
}

void SignInPages::Register(Router& router, Sessions& sessions) {
  for (const char* method : {"GET", "POST"}) {
    router.Add(method, "/signin", [&sessions](Exchange e) { SignIn(sessions, std::move(e)); });
    router.Add(method, "/signout", [&sessions](Exchange e) { SignOut(sessions, std::move(e)); });
  }
}

}  // namespace Mossquill
