// Which peers may connect to the responder: FCGI_WEB_SERVER_ADDRS, when it
// is set, lists the web servers' IP addresses, and a connection from an IP
// address it does not list is closed as soon as it is taken. A peer without
// an IP address (over a Unix socket) is never refused.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "system/system.h"

/// The most addresses FCGI_WEB_SERVER_ADDRS lists that are kept; the rest
/// are left out, so that they refuse their peers.
constexpr uint32_t kMostServerAddresses = 32;

/// The addresses FCGI_WEB_SERVER_ADDRS lists.
struct ServerAddresses {
  bool listed;     ///< the variable is set: only the addresses below connect
  uint32_t count;  ///< of `addresses`
  PeerAddress addresses[kMostServerAddresses];
};

/// Leaves in *address the IP address of the `length` bytes of `text`: IPv4
/// as four decimal numbers of at most 255 split by dots, none with a
/// leading zero, or IPv6 as up to eight groups of 1 to 4 hex digits split
/// by colons, one "::" standing for one or more groups of zeros, the last
/// two groups perhaps as IPv4. Returns false, *address untouched, for any
/// other text.
bool ParseIpAddress(const char* text, size_t length, PeerAddress* address);

/// Leaves in *list the addresses of `text`, FCGI_WEB_SERVER_ADDRS's value
/// (null when it is unset): addresses split by commas and spaces, of which
/// any text that is no IP address is left out, as are those beyond the
/// first kMostServerAddresses.
void ParseServerAddresses(const char* text, ServerAddresses* list);

/// Whether a connection from `peer` may stay: one without an IP address,
/// any when nothing is listed, else one whose address the list holds (an
/// IPv4 address also in the IPv6 form that maps it).
bool PeerListed(const ServerAddresses& list, const PeerAddress& peer);

/// Reads FCGI_WEB_SERVER_ADDRS through `layer`, for every later
/// `AcceptListed`.
void ReadServerAddresses(const SystemLayer& layer);

/// Needs `ReadServerAddresses`. Takes a connection that waits on `listener`
/// through `layer`, as its `Accept` does, but closes at once each one from
/// a peer the list does not allow and takes the next, so that only allowed
/// ones (or -1, when none waits) are left in *handle.
int32_t AcceptListed(const SystemLayer& layer, int32_t listener, int32_t* handle);
