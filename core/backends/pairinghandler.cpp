/*
 * The link is both the parent, which deletes the handler, and deviceLink().
 */
#include "pairinghandler.h"

#include "devicelink.h"

PairingHandler::PairingHandler(DeviceLink *parent)
    : QObject(parent)
    , m_link(parent)
{
}
