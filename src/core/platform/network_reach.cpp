/*
 * Decides whether this computer can reach a network and, from that answer and the server's host,
 * which of two reasons to give for a server that did not answer. whyUnreachable() does not probe
 * anything itself; it takes the result of isOnNetwork() as an argument.
 */
#include "platform/network_reach.h"

#include <QHostAddress>
#include <QNetworkInterface>

bool isOnNetwork() {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        // An interface that is down, not running, or loopback cannot carry traffic off this
        // machine, so its addresses are never looked at.
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            // A link-local address (169.254.x.x or fe80::) on its own shows no configured network,
            // so it does not count.
            if (!address.isNull() && !address.isLoopback() && !address.isLinkLocal())
                return true;
        }
    }
    return false;
}

Unreachable whyUnreachable(const QUrl& server, bool onNetwork) {
    const QString host = server.host();
    // "localhost" is compared by name because QHostAddress only parses literal addresses: a host
    // name gives a null address, which is not loopback.
    const bool local = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                       QHostAddress(host).isLoopback();
    return onNetwork || local ? Unreachable::serverDown : Unreachable::noNetwork;
}
