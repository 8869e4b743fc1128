#pragma once

#include "Router.h"

namespace Mossquill {

// Pages the panel meets besides the application's own (the web view's own test pages, WebPages, cover
// cookies and frames of the other host; slow and failing answers come from the control interface):
//   GET /attachments/<id>/<name>  a small file to download
//   GET /inbox/export.csv         the inbox as a file to download
//   GET /elsewhere                another site's page (served as "localhost" to a page of "127.0.0.1"): it
//                                 asks the page bridge, which must refuse it
class ShellPages {
 public:
  static void Register(Router& router);

 private:
  static void Serve(Exchange& exchange, const char* resource);
};

}  // namespace Mossquill
