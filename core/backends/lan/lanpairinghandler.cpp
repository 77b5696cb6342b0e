/*
 * Runs the pairing exchange as a small state machine driven by peer packets, local calls and one
 * timeout. Request and acceptance are the same packet with "pair" true, so the current status
 * decides what an incoming one means. Status changes go through changeState, which also runs the
 * timer and passes the trust state to the link.
 */
#include "lanpairinghandler.h"

#include "core/backends/devicelink.h"
#include "core/corelogging.h"
#include "core/protocol.h"

#include <KLocalizedString>

LanPairingHandler::LanPairingHandler(DeviceLink *link)
    : PairingHandler(link)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(Protocol::PairingTimeout);
    connect(&m_timeout, &QTimer::timeout, this, &LanPairingHandler::pairingTimeout);
}

void LanPairingHandler::packetReceived(const NetworkPacket &np)
{
    if (!np.bodyValue<bool>("pair")) {
        qCDebug(coreLoggingCategory) << "Unpair request";
        // Tested before changeState overwrites the status; only a request of ours that is still
        // open counts as canceled.
        if (m_status == RequestSent)
            Q_EMIT pairingError(i18n("Canceled by other peer"));
        changeState(Idle);
    } else if (m_status == RequestSent) {
        qCDebug(coreLoggingCategory) << "Pair answer";
        changeState(Trusted);
    } else {
        qCDebug(coreLoggingCategory) << "Pair request";
        // A peer that asks again while we are Trusted gets an immediate yes, without a new prompt.
        if (m_status == Trusted)
            acceptPairing();
        else
            changeState(RequestReceived);
    }
}

void LanPairingHandler::unpair()
{
    rejectPairing();
}

bool LanPairingHandler::requestPairing()
{
    if (m_status == Trusted) {
        Q_EMIT pairingError(i18n("%1: Already paired", deviceLink()->name()));
        return false;
    }
    if (m_status == RequestReceived) {
        qCDebug(coreLoggingCategory)
            << deviceLink()->name()
            << ": Pairing already started by the other end, accepting their request.";
        return acceptPairing();
    }

    // If sending fails, the status stays as it was and no timeout starts.
    if (!sendPairPacket(true))
        return false;
    changeState(RequestSent);
    return true;
}

bool LanPairingHandler::acceptPairing()
{
    if (!sendPairPacket(true))
        return false;
    changeState(Trusted);
    return true;
}

void LanPairingHandler::rejectPairing()
{
    // The result is ignored: trust ends on this side even if the peer can't be told.
    sendPairPacket(false);
    changeState(Idle);
}

void LanPairingHandler::pairingTimeout()
{
    rejectPairing();
    Q_EMIT pairingError(i18n("Timed out"));
}

bool LanPairingHandler::sendPairPacket(bool pair)
{
    NetworkPacket np(PacketType::Pair, {{"pair", pair}});
    return deviceLink()->sendPacket(np);
}

void LanPairingHandler::changeState(Status status)
{
    if (status == RequestSent || status == RequestReceived) {
        m_timeout.start();
        if (status == RequestReceived)
            Q_EMIT deviceLink()->pairingRequest(this);
    } else {
        m_timeout.stop();
        // m_status still holds the old state here, so the expiry signal goes out only when a
        // received request is being left.
        if (m_status == RequestReceived)
            Q_EMIT deviceLink()->pairingRequestExpired(this);
    }

    m_status = status;
    deviceLink()->applyPairState(status == Trusted ? DeviceLink::Trusted : DeviceLink::NotTrusted);
}
