// The FastCGI responder: the page served on every request of every
// connection a listening socket brings, in one process, as one more layer
// over the platform's.
#pragma once

#include "runtime/command_line.h"

/// Needs the program started, a `page` that ends the program, and the
/// command line's `options`. When they name an address to listen on, makes
/// the listener there (an address or owner the system refuses as such ends
/// the program through `UsageStop`, any other failure as a service that
/// cannot start) and serves, in the workers `StartWorkers` starts when the
/// options ask for them; else, when the process was started as a FastCGI
/// application (`ServiceListener` gives a listener), serves. Serving, each
/// request's page is a run of `page` whose standard output becomes the
/// request's FCGI_STDOUT, whose report becomes its FCGI_STDERR, and whose
/// status becomes its appStatus; the program ends with status 0 once a stop
/// was asked for and what was received before it is answered. A processor
/// fault answers its request and ends the program with its code; a service
/// that cannot start ends it with a run-time error stop, the system's code.
/// Otherwise returns at once, having asked the system nothing more than
/// `ServiceListener` does.
void ServeFastCgi(void (*page)(), const ServiceOptions& options = {});
