#include "GooglePages.h"

#include <openssl/evp.h>

#include <QUuid>

#include <array>
#include <map>
#include <memory>
#include <string>

#include "Base64.h"
#include "Service.h"
#include "SignInPages.h"

namespace Mossquill {

namespace {

struct Started {
  std::string State;
  std::string Return;
};

std::string Challenge(const std::string& proof) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(proof.data(), proof.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return Core::Base64Url::Encode(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace

void GooglePages::Register(Router& router, Sessions& sessions) {
  const auto started = std::make_shared<std::map<std::string, Started>>();
  router.Add("GET", Core::Service::GoogleStartPath, [started](Exchange e) {
    const auto state = e.Request().QueryValue("state");
    const std::string back = e.Request().QueryValue("return").value_or("/inbox");
    if (!state || state->size() != 43) return e.ReplyError(400, "bad_request", "A state is needed.");
    const std::string token = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    (*started)[token] = {*state, back};
    e.Reply(302, "", "",
            {{"Location", "mossquill-windows://signed-in?token=" + token +
                              "&return=" + Core::Service::DataString(back)}});
  });
  router.Add("GET", Core::Service::GoogleFinishPath, [started, &sessions](Exchange e) {
    const auto token = e.Request().QueryValue("token");
    const auto proof = e.Request().QueryValue("proof");
    const std::string back = e.Request().QueryValue("return").value_or("/inbox");
    if (!token || !proof || !SignInPages::IsOwnPath(back))
      return e.ReplyError(400, "bad_request",
                          "A token, a proof and a return path of this service are needed.");
    const auto found = started->find(*token);
    if (found == started->end()) return e.ReplyError(403, "bad_token", "No sign-in has this token.");
    const Started start = found->second;
    started->erase(found);
    if (Challenge(*proof) != start.State) return e.ReplyError(403, "bad_proof", "The proof doesn't match.");
    // The Google account stands for the demo user: the same kind of session as the sign-in form's.
    e.Reply(302, "", "", {{"Location", back}, {"Set-Cookie", Sessions::Cookie(sessions.Start("ada"))}});
  });
}

}  // namespace Mossquill
