#pragma once
// The HTTP client in one include: requests, responses, errors, sessions and tasks, URL checks, transport settings.
#include "platform/http/Error.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"
#include "platform/http/Session.h"
#include "platform/http/TransportSettings.h"
#include "platform/http/URL.h"
