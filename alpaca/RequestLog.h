// What the log says of one HTTP exchange: every PUT and setup POST with its
// form and outcome (a setup form's as its page's notice says it), every error answer (HTTP status, or the Alpaca error
// number and message) at Info; a GET answered without error only at Debug.
// Pure apart from the log it writes; any thread (the HTTP threads).
#pragma once

#include "alpaca/HttpMessage.h"
#include "alpaca/ServerLog.h"

namespace ambrel::alpaca {

void LogExchange(ServerLog& log, const HttpRequest& request, const HttpResponse& response);

}  // namespace ambrel::alpaca
