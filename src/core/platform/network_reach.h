#pragma once

#include <QUrl>

// Why a server did not answer, as the user is told: the computer is off the network ("no
// internet"), or the network is up (or the server runs on this computer) and the server itself
// does not answer ("can't reach the server").
enum class Unreachable { noNetwork, serverDown };

// Whether this computer is on a network: an interface other than loopback is up and running with
// an address that is not link-local.
[[nodiscard]] bool isOnNetwork();

// The reason for a server at `server` that did not answer, given whether the computer is on a
// network. A server on this computer (a loopback host) needs no network.
[[nodiscard]] Unreachable whyUnreachable(const QUrl& server, bool onNetwork);
