#pragma once

#include "Router.h"
#include "Sessions.h"

namespace Mossquill {

class LiveService;

// The service's HTTP API for the program, keyed by the session cookie that every sign-in sets (Sessions).
// Every API request without a known session answers 401; what a session registers and drafts is its own.
// Ids handed out are letters, digits and "-"; ids in paths are read percent-decoded. Errors are
// {"error":…,"message":…}.
//   POST  /api/me/windows-device     {"install":I} → {"device":{"id":D,"install":I}}; one id per install
//   POST  /api/me/push-devices/test  {} or {"deviceId":D} → {"sent":n}; 404 for a device of no one here.
//                                    A test notice goes live to every device of the session, naming D when
//                                    the request did (the others drop it); n counts the connections it
//                                    reached.
//   POST  /api/businesses/B/threads/T/notification-action
//                                    {"action":"done"|"read"|"unsubscribe","messageId":M,"through":AT}
//                                    ("through" with "read" only) → {"action":A,"threadId":T}
//   POST  /api/businesses/B/drafts   {"mode":"reply","parentId":M} → 201 {"draft":{"id":R,"html":H}}
//   PATCH /api/businesses/B/drafts/R {"html":H} → {"draft":{"id":R,"html":H}}
//   POST  /api/businesses/B/drafts/R/send  {} → {"sent":{"id":R}}; the draft is gone afterwards
// A request whose body is not what the endpoint takes answers 400; an unknown draft 404.
class ApiPages {
 public:
  static void Register(Router& router, Sessions& sessions, LiveService& live);
};

}  // namespace Mossquill
